// Counter mode over libcrypto's ECB, for processors without AES
// instructions and as the yardstick of the one-pass paths; the selective
// forms; and the choice of path.
#include "AesCtrInternal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kpz_aes_ctr {

namespace {

// The counter is little-endian, which no EVP counter mode speaks: the key
// stream is the ECB encryption of a batch of counter blocks. EVP keeps the
// hardware AES path and avoids the table lookups of the old block API.
constexpr int kBatchBlocks = 64;

const EVP_CIPHER *EcbCipher(int keyBits)
{
    // Fetched once: an implicit fetch on every call costs a lookup.
    static EVP_CIPHER *const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    static EVP_CIPHER *const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr);
    static EVP_CIPHER *const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    switch (keyBits) {
    case 128: return aes128;
    case 192: return aes192;
    case 256: return aes256;
    default: return nullptr;
    }
}

// count counter blocks from (lo, hi) upward, when lo does not wrap on the way.
__attribute__((target("avx2"))) void FillAvx2(unsigned char *dst, uint64_t lo, uint64_t hi, int count)
{
    __m256i c = _mm256_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo + 1),
                                  static_cast<long long>(hi), static_cast<long long>(lo));
    const __m256i two = _mm256_set_epi64x(0, 2, 0, 2);
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 16 * i), c);
        c = _mm256_add_epi64(c, two);
    }
    if (i < count) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * i), _mm256_castsi256_si128(c));
    }
}

// Encrypts consecutive counter values into key-stream blocks.
class KeyStream {
public:
    KeyStream(const unsigned char *key, int keyBits)
    {
        const EVP_CIPHER *cipher = EcbCipher(keyBits);
        if (cipher == nullptr) return;
        ctx_ = EVP_CIPHER_CTX_new();
        if (ctx_ == nullptr) return;
        if (EVP_EncryptInit_ex2(ctx_, cipher, key, nullptr, nullptr) != 1 || EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1) {
            EVP_CIPHER_CTX_free(ctx_);
            ctx_ = nullptr;
        }
    }
    ~KeyStream()
    {
        OPENSSL_cleanse(stream_, used_);
        EVP_CIPHER_CTX_free(ctx_);
    }
    KeyStream(const KeyStream &) = delete;
    KeyStream &operator=(const KeyStream &) = delete;

    bool Ok() const { return ctx_ != nullptr; }

    // Key stream for the counter values start, start + 1, ... (count of
    // them, at most kBatchBlocks), or NULL when the cipher fails.
    const unsigned char *Next(Counter start, int count)
    {
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2 && start.lo <= UINT64_MAX - static_cast<uint64_t>(count)) {
            FillAvx2(stream_, start.lo, start.hi, count);
        } else {
            for (int i = 0; i < count; ++i) {
                start.Store(stream_ + 16 * i);
                start.Increment();
            }
        }
        int bytes = 16 * count;
        if (bytes > used_) used_ = bytes;
        int outLen = 0;
        if (EVP_EncryptUpdate(ctx_, stream_, &outLen, stream_, bytes) != 1 || outLen != bytes) {
            return nullptr;
        }
        return stream_;
    }

private:
    EVP_CIPHER_CTX *ctx_ = nullptr;
    int used_ = 0;
    alignas(16) unsigned char stream_[16 * kBatchBlocks];
};

void XorBytesSse2(unsigned char *out, const unsigned char *in, const unsigned char *mask, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_xor_si128(a, b));
    }
    for (; i < n; ++i) out[i] = in[i] ^ mask[i];
}

__attribute__((target("avx2"))) void XorBytesAvx2(unsigned char *out, const unsigned char *in,
                                                  const unsigned char *mask, size_t n)
{
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mask + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_xor_si256(a, b));
    }
    XorBytesSse2(out + i, in + i, mask + i, n - i);
}

inline void Xor16(unsigned char *out, const unsigned char *in, const unsigned char *mask)
{
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_xor_si128(a, b));
}

// Starts loading the next batch's input and output lines while the cipher
// runs on this one, so that memory and the cipher overlap on buffers that
// do not stay in the caches.
constexpr size_t kPrefetchFrom = 1024 * 1024;
constexpr size_t kPrefetchBatches = 1;
inline void Prefetch(const unsigned char *in, unsigned char *out, size_t n)
{
    for (size_t i = 0; i < n; i += 64) {
        __builtin_prefetch(in + i, 0, 0);
        __builtin_prefetch(out + i, 1, 0);
    }
}

// The XOR pass is the other half of the work beside the cipher.
inline void XorBytes(unsigned char *out, const unsigned char *in, const unsigned char *mask, size_t n)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && n >= 64) {
        XorBytesAvx2(out, in, mask, n);
    } else {
        XorBytesSse2(out, in, mask, n);
    }
}

bool BasicArgumentsOk(const unsigned char *in, int len, unsigned char *out, unsigned char *counter,
                      const unsigned char *key)
{
    return in != nullptr && out != nullptr && counter != nullptr && key != nullptr && len > 0;
}

// Nothing may be left where the caller expects ciphertext.
void Refuse(unsigned char *out, int len)
{
    memset(out, 0, static_cast<size_t>(len));
}

// Blocks per chunk for a ratio, or 0 when the ratio cannot be used.
long ChunkBlocks(double ratio)
{
    if (std::isnan(ratio) || ratio > 1.0 || ratio < -1e-7) return 0;
    if (ratio <= 1e-7) return 10;
    return static_cast<long>(1.0 / ratio);
}

// The next batch of key-stream blocks: `needed` blocks in all, of which the
// first `stepping` advance the counter (a partial last block or chunk does
// not); `done` are behind us.
void PlanBatch(size_t needed, size_t stepping, size_t done, int &count, int &advance)
{
    size_t left = needed - done;
    count = static_cast<int>(left < kBatchBlocks ? left : kBatchBlocks);
    size_t steppingLeft = stepping > done ? stepping - done : 0;
    advance = static_cast<int>(steppingLeft < static_cast<size_t>(count) ? steppingLeft : count);
}

// Batches of counter blocks through ECB, then a XOR pass over the data.
void CryEvp(const unsigned char *in, int len, unsigned char *out, unsigned char counter[16], const unsigned char *key,
            int keyBits)
{
    if (!BasicArgumentsOk(in, len, out, counter, key)) return;
    KeyStream ks(key, keyBits);
    if (!ks.Ok()) {
        Refuse(out, len);
        return;
    }
    const size_t total = static_cast<size_t>(len);
    const size_t needed = (total + 15) / 16; // a partial tail uses one more block
    const size_t full = total / 16;          // only whole blocks advance the counter
    Counter ctr(counter);
    size_t pos = 0;
    for (size_t done = 0; done < needed;) {
        int count = 0, advance = 0;
        PlanBatch(needed, full, done, count, advance);
        size_t bytes = total - pos < 16 * static_cast<size_t>(count) ? total - pos : 16 * static_cast<size_t>(count);
        if (total > kPrefetchFrom) {
            size_t ahead = kPrefetchBatches * bytes;
            if (total - pos > ahead) {
                size_t rest = total - pos - ahead;
                Prefetch(in + pos + ahead, out + pos + ahead, rest < bytes ? rest : bytes);
            }
        }
        const unsigned char *stream = ks.Next(ctr, count);
        if (stream == nullptr) {
            Refuse(out, len);
            return;
        }
        ctr.Add(static_cast<uint64_t>(advance));
        XorBytes(out + pos, in + pos, stream, bytes);
        pos += bytes;
        done += static_cast<size_t>(count);
    }
    ctr.Store(counter);
}

bool ValidKeyBits(int keyBits)
{
    return keyBits == 128 || keyBits == 192 || keyBits == 256;
}

} // namespace

bool Runs(CtrPath path)
{
    switch (path) {
    case CtrPath::Evp: return true;
    case CtrPath::AesNi: return CpuHasAesNi();
    case CtrPath::Vaes: return CpuHasVaes();
    }
    return false;
}

CtrPath Chosen()
{
    static const CtrPath chosen = Runs(CtrPath::Vaes)    ? CtrPath::Vaes
                                  : Runs(CtrPath::AesNi) ? CtrPath::AesNi
                                                         : CtrPath::Evp;
    return chosen;
}

const char *Name(CtrPath path)
{
    switch (path) {
    case CtrPath::Evp: return "evp-ecb";
    case CtrPath::AesNi: return "aes-ni";
    case CtrPath::Vaes: return "vaes-256";
    }
    return "?";
}

void Cry(CtrPath path, const unsigned char *in, int len, unsigned char *out, unsigned char counter[16],
         const unsigned char *key, int keyBits)
{
    if (path == CtrPath::Evp) {
        CryEvp(in, len, out, counter, key, keyBits);
        return;
    }
    if (!BasicArgumentsOk(in, len, out, counter, key)) return;
    if (!ValidKeyBits(keyBits)) {
        Refuse(out, len);
        return;
    }
    Counter ctr(counter);
    if (path == CtrPath::Vaes) {
        CtrVaes(key, keyBits, in, static_cast<size_t>(len), out, ctr);
    } else {
        CtrAesNi(key, keyBits, in, static_cast<size_t>(len), out, ctr);
    }
    ctr.Store(counter);
}

void Selective(const unsigned char *in, int len, unsigned char *out, unsigned char counter[16],
               const unsigned char *key, int keyBits, double ratio, Direction dir)
{
    if (!BasicArgumentsOk(in, len, out, counter, key)) return;
    long n = ChunkBlocks(ratio);
    KeyStream ks(key, keyBits);
    if (n <= 0 || !ks.Ok()) {
        Refuse(out, len);
        return;
    }
    const size_t total = static_cast<size_t>(len);
    const size_t chunkBytes = 16 * static_cast<size_t>(n);
    const size_t chunks = (total + chunkBytes - 1) / chunkBytes;
    const size_t fullChunks = total / chunkBytes;
    Counter ctr(counter);
    size_t pos = 0;
    for (size_t done = 0; done < chunks;) {
        int count = 0, advance = 0;
        PlanBatch(chunks, fullChunks, done, count, advance);
        const unsigned char *stream = ks.Next(ctr, count);
        if (stream == nullptr) {
            Refuse(out, len);
            return;
        }
        ctr.Add(static_cast<uint64_t>(advance));
        for (int k = 0; k < count; ++k) {
            size_t c = total - pos < chunkBytes ? total - pos : chunkBytes;
            unsigned char r[16];
            memcpy(r, stream + 16 * k, 16);
            size_t blocks = c / 16;
            for (size_t j = 0; j < blocks; ++j) {
                const unsigned char *src = in + pos + 16 * j;
                unsigned char *dst = out + pos + 16 * j;
                unsigned char plain[16];
                if (dir == Direction::Encrypt) {
                    memcpy(plain, src, 16); // read before dst may overwrite it
                    Xor16(dst, plain, r);
                } else {
                    Xor16(plain, src, r);
                    memcpy(dst, plain, 16);
                }
                memcpy(r, plain, 16);
            }
            size_t tail = c % 16;
            XorBytes(out + pos + 16 * blocks, in + pos + 16 * blocks, r, tail);
            OPENSSL_cleanse(r, sizeof r);
            pos += c;
        }
        done += static_cast<size_t>(count);
    }
    ctr.Store(counter);
}

} // namespace kpz_aes_ctr
