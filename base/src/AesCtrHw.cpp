// Counter mode on the processor's AES instructions: the key stream is made
// and XORed into the data in one pass over registers, with enough blocks in
// flight to cover the latency of the round instruction. The functions carry
// their own target attributes so that the library still builds and loads on
// a baseline x86-64; the caller checks the processor first.
#include "AesCtrInternal.h"

#include <openssl/crypto.h>

#include <cpuid.h>
#include <immintrin.h>

namespace kpz_aes_ctr {

namespace {

constexpr int kMaxRounds = 14;

// The lanes of a batch are spelled out so that they stay in registers.
#define KPZ_UNROLL _Pragma("GCC unroll 16")

struct RoundKeys {
    __m128i k[kMaxRounds + 1];
    int rounds;
};

// x ^ (x << 32) ^ (x << 64) ^ (x << 96): each word of a new round key is
// the XOR of the words before it in the old one.
__attribute__((target("aes"))) inline __m128i PrefixXor(__m128i x)
{
    x = _mm_xor_si128(x, _mm_slli_si128(x, 4));
    x = _mm_xor_si128(x, _mm_slli_si128(x, 4));
    return _mm_xor_si128(x, _mm_slli_si128(x, 4));
}

// aeskeygenassist takes its round constant as an immediate.
template <int Rcon>
__attribute__((target("aes"))) inline __m128i Step128(__m128i key)
{
    __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, Rcon), 0xff);
    return _mm_xor_si128(PrefixXor(key), t);
}

__attribute__((target("aes"))) void Expand128(const unsigned char *key, __m128i *k)
{
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
    k[1] = Step128<0x01>(k[0]);
    k[2] = Step128<0x02>(k[1]);
    k[3] = Step128<0x04>(k[2]);
    k[4] = Step128<0x08>(k[3]);
    k[5] = Step128<0x10>(k[4]);
    k[6] = Step128<0x20>(k[5]);
    k[7] = Step128<0x40>(k[6]);
    k[8] = Step128<0x80>(k[7]);
    k[9] = Step128<0x1b>(k[8]);
    k[10] = Step128<0x36>(k[9]);
}

// One step of the 192-bit schedule: six new words, four in a and the low
// two in b.
template <int Rcon>
__attribute__((target("aes"))) inline void Step192(__m128i &a, __m128i &b)
{
    __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, Rcon), 0x55);
    a = _mm_xor_si128(PrefixXor(a), t);
    b = _mm_xor_si128(_mm_xor_si128(b, _mm_slli_si128(b, 4)), _mm_shuffle_epi32(a, 0xff));
}

// The low half of x, then the low half of y.
__attribute__((target("aes"))) inline __m128i Low2(__m128i x, __m128i y)
{
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(x), _mm_castsi128_pd(y), 0));
}
// The high half of x, then the low half of y.
__attribute__((target("aes"))) inline __m128i HighLow(__m128i x, __m128i y)
{
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(x), _mm_castsi128_pd(y), 1));
}

// Two steps make three round keys: the old b's low half with the new a's
// low half, the rest of a with b's low half, then the next a.
template <int Rcon1, int Rcon2>
__attribute__((target("aes"))) inline void TwoSteps192(__m128i &a, __m128i &b, __m128i *k)
{
    __m128i prev = b;
    Step192<Rcon1>(a, b);
    k[0] = Low2(prev, a);
    k[1] = HighLow(a, b);
    Step192<Rcon2>(a, b);
    k[2] = a;
}

__attribute__((target("aes"))) void Expand192(const unsigned char *key, __m128i *k)
{
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
    // Only eight key bytes are left: the high half of b never reaches a
    // round key.
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(key + 16));
    k[0] = a;
    TwoSteps192<0x01, 0x02>(a, b, k + 1);
    TwoSteps192<0x04, 0x08>(a, b, k + 4);
    TwoSteps192<0x10, 0x20>(a, b, k + 7);
    TwoSteps192<0x40, 0x80>(a, b, k + 10);
}

// The two halves of a 256-bit step: a from b's last word rotated through
// the S-box with the round constant, b from a's last word through the
// S-box alone.
template <int Rcon>
__attribute__((target("aes"))) inline __m128i Step256A(__m128i a, __m128i b)
{
    __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, Rcon), 0xff);
    return _mm_xor_si128(PrefixXor(a), t);
}
__attribute__((target("aes"))) inline __m128i Step256B(__m128i a, __m128i b)
{
    __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(a, 0), 0xaa);
    return _mm_xor_si128(PrefixXor(b), t);
}

// Two round keys from the two before them.
template <int Rcon>
__attribute__((target("aes"))) inline void Steps256(__m128i *k)
{
    k[0] = Step256A<Rcon>(k[-2], k[-1]);
    k[1] = Step256B(k[0], k[-1]);
}

__attribute__((target("aes"))) void Expand256(const unsigned char *key, __m128i *k)
{
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
    k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
    Steps256<0x01>(k + 2);
    Steps256<0x02>(k + 4);
    Steps256<0x04>(k + 6);
    Steps256<0x08>(k + 8);
    Steps256<0x10>(k + 10);
    Steps256<0x20>(k + 12);
    k[14] = Step256A<0x40>(k[12], k[13]);
}

void ExpandKey(const unsigned char *key, int keyBits, RoundKeys &rk)
{
    switch (keyBits) {
    case 128:
        Expand128(key, rk.k);
        rk.rounds = 10;
        break;
    case 192:
        Expand192(key, rk.k);
        rk.rounds = 12;
        break;
    default:
        Expand256(key, rk.k);
        rk.rounds = 14;
        break;
    }
}

// Only the round keys the key length used.
void Wipe(RoundKeys &rk)
{
    OPENSSL_cleanse(rk.k, sizeof(__m128i) * static_cast<size_t>(rk.rounds + 1));
}

inline __m128i Block(const Counter &ctr)
{
    return _mm_set_epi64x(static_cast<long long>(ctr.hi), static_cast<long long>(ctr.lo));
}

// n counter blocks from ctr upward one by one, for a run in which the low
// half wraps; ctr ends n further on.
void CountersWrapping(__m128i *dst, int n, Counter &ctr)
{
    for (int i = 0; i < n; ++i) {
        dst[i] = Block(ctr);
        ctr.Increment();
    }
}

__attribute__((target("aes"))) inline __m128i EncryptBlock(const RoundKeys &rk, __m128i b)
{
    b = _mm_xor_si128(b, rk.k[0]);
    for (int r = 1; r < rk.rounds; ++r) b = _mm_aesenc_si128(b, rk.k[r]);
    return _mm_aesenclast_si128(b, rk.k[rk.rounds]);
}

inline __m128i Load(const unsigned char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void Store(unsigned char *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// What the wide loops leave: whole blocks one at a time, then a partial
// block on the current counter, which it does not advance.
__attribute__((target("aes"))) void CtrTail(const RoundKeys &rk, const unsigned char *in, size_t len,
                                            unsigned char *out, Counter &ctr)
{
    for (; len >= 16; len -= 16, in += 16, out += 16) {
        __m128i k = EncryptBlock(rk, Block(ctr));
        ctr.Increment();
        Store(out, _mm_xor_si128(Load(in), k));
    }
    if (len > 0) {
        unsigned char buf[16] = {};
        memcpy(buf, in, len);
        Store(buf, _mm_xor_si128(Load(buf), EncryptBlock(rk, Block(ctr))));
        memcpy(out, buf, len);
        OPENSSL_cleanse(buf, sizeof buf);
    }
}

// On buffers that do not stay in the caches, asks for the input and output
// lines a little way ahead, so that memory keeps up with the cipher.
constexpr size_t kPrefetchFrom = 1024 * 1024;
constexpr size_t kPrefetchAhead = 2048;

inline void PrefetchAhead(const unsigned char *in, unsigned char *out, size_t bytes)
{
    for (size_t i = 0; i < bytes; i += 64) {
        __builtin_prefetch(in + kPrefetchAhead + i, 0, 0);
        __builtin_prefetch(out + kPrefetchAhead + i, 1, 0);
    }
}

// Whole batches of blocks with the round count fixed, so that the rounds
// are spelled out too; the pointers and the length move past them.
using BulkFn = void (*)(const __m128i *k, const unsigned char *&in, size_t &len, unsigned char *&out, Counter &ctr);

void OnePass(BulkFn bulk10, BulkFn bulk12, BulkFn bulk14, const unsigned char *key, int keyBits,
             const unsigned char *in, size_t len, unsigned char *out, Counter &ctr)
{
    RoundKeys rk;
    ExpandKey(key, keyBits, rk);
    BulkFn bulk = rk.rounds == 10 ? bulk10 : rk.rounds == 12 ? bulk12 : bulk14;
    bulk(rk.k, in, len, out, ctr);
    CtrTail(rk, in, len, out, ctr);
    Wipe(rk);
}

uint64_t EnabledStateComponents()
{
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

struct CpuFeatures {
    bool aesNi = false;
    bool vaes = false; // with AVX2 and the ymm state saved by the OS
};

CpuFeatures Detect()
{
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.aesNi = (c & bit_AES) != 0;
    const bool osSavesYmm =
        (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0 && (EnabledStateComponents() & 0x6) == 0x6; // xmm and ymm state
    if (!f.aesNi || !osSavesYmm || __get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    const unsigned vaesBit = 1u << 9; // leaf 7, ECX
    f.vaes = (b & bit_AVX2) != 0 && (c & vaesBit) != 0;
    return f;
}

const CpuFeatures &Cpu()
{
    static const CpuFeatures features = Detect();
    return features;
}

} // namespace

bool CpuHasAesNi()
{
    return Cpu().aesNi;
}
bool CpuHasVaes()
{
    return Cpu().vaes;
}

namespace {

// Eight blocks in flight cover the latency of the round instruction.
constexpr int kAesNiLanes = 8;

template <int Rounds>
__attribute__((target("aes"))) void AesNiBulk(const __m128i *k, const unsigned char *&in, size_t &len,
                                              unsigned char *&out, Counter &ctr)
{
    constexpr int kLanes = kAesNiLanes;
    const bool prefetch = len > kPrefetchFrom;
    for (; len >= 16 * kLanes; len -= 16 * kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        if (prefetch) PrefetchAhead(in, out, 16 * kLanes);
        __m128i b[kLanes];
        if (ctr.lo <= UINT64_MAX - (kLanes - 1)) {
            const __m128i base = Block(ctr);
            KPZ_UNROLL
            for (int i = 0; i < kLanes; ++i) b[i] = _mm_add_epi64(base, _mm_set_epi64x(0, i));
            ctr.Add(kLanes);
        } else {
            CountersWrapping(b, kLanes, ctr);
        }
        KPZ_UNROLL
        for (int i = 0; i < kLanes; ++i) b[i] = _mm_xor_si128(b[i], k[0]);
        KPZ_UNROLL
        for (int r = 1; r < Rounds; ++r) {
            KPZ_UNROLL
            for (int i = 0; i < kLanes; ++i) b[i] = _mm_aesenc_si128(b[i], k[r]);
        }
        KPZ_UNROLL
        for (int i = 0; i < kLanes; ++i) {
            b[i] = _mm_aesenclast_si128(b[i], k[Rounds]);
            Store(out + 16 * i, _mm_xor_si128(Load(in + 16 * i), b[i]));
        }
    }
}

} // namespace

void CtrAesNi(const unsigned char *key, int keyBits, const unsigned char *in, size_t len, unsigned char *out,
              Counter &ctr)
{
    OnePass(AesNiBulk<10>, AesNiBulk<12>, AesNiBulk<14>, key, keyBits, in, len, out, ctr);
}

namespace {

#define KPZ_VAES_INLINE __attribute__((target("aes,vaes,avx2"), always_inline)) inline

// Two blocks per register; eight registers keep the round units busy.
constexpr int kVaesRegs = 8;

// Counter blocks for regs registers of two blocks each; ctr moves past them.
KPZ_VAES_INLINE void VaesCounters(__m256i *b, int regs, Counter &ctr)
{
    if (ctr.lo <= UINT64_MAX - static_cast<uint64_t>(2 * regs - 1)) {
        const __m256i base = _mm256_set_epi64x(static_cast<long long>(ctr.hi), static_cast<long long>(ctr.lo + 1),
                                               static_cast<long long>(ctr.hi), static_cast<long long>(ctr.lo));
        KPZ_UNROLL
        for (int i = 0; i < regs; ++i) {
            b[i] = _mm256_add_epi64(base, _mm256_set_epi64x(0, 2 * i, 0, 2 * i));
        }
        ctr.Add(static_cast<uint64_t>(2 * regs));
    } else {
        __m128i blocks[2 * kVaesRegs];
        CountersWrapping(blocks, 2 * regs, ctr);
        KPZ_UNROLL
        for (int i = 0; i < regs; ++i) {
            b[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(blocks + 2 * i));
        }
    }
}

// Encrypts the counter blocks in b and XORs them into 32 * regs bytes. The
// round keys are broadcast as they are needed, which costs no more than
// loading them, and no wide copy of the key schedule is left behind.
KPZ_VAES_INLINE void VaesXorKeyStream(const __m128i *rk, int rounds, __m256i *b, int regs, const unsigned char *in,
                                      unsigned char *out)
{
    __m256i k = _mm256_broadcastsi128_si256(rk[0]);
    KPZ_UNROLL
    for (int i = 0; i < regs; ++i) b[i] = _mm256_xor_si256(b[i], k);
    KPZ_UNROLL
    for (int r = 1; r < rounds; ++r) {
        k = _mm256_broadcastsi128_si256(rk[r]);
        KPZ_UNROLL
        for (int i = 0; i < regs; ++i) b[i] = _mm256_aesenc_epi128(b[i], k);
    }
    k = _mm256_broadcastsi128_si256(rk[rounds]);
    KPZ_UNROLL
    for (int i = 0; i < regs; ++i) {
        b[i] = _mm256_aesenclast_epi128(b[i], k);
        __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * i), _mm256_xor_si256(data, b[i]));
    }
}

template <int Rounds>
__attribute__((target("aes,vaes,avx2"))) void VaesBulk(const __m128i *k, const unsigned char *&in, size_t &len,
                                                       unsigned char *&out, Counter &ctr)
{
    const bool prefetch = len > kPrefetchFrom;
    for (; len >= 32 * kVaesRegs; len -= 32 * kVaesRegs, in += 32 * kVaesRegs, out += 32 * kVaesRegs) {
        if (prefetch) PrefetchAhead(in, out, 32 * kVaesRegs);
        __m256i b[kVaesRegs];
        VaesCounters(b, kVaesRegs, ctr);
        VaesXorKeyStream(k, Rounds, b, kVaesRegs, in, out);
    }
    for (; len >= 32; len -= 32, in += 32, out += 32) {
        __m256i b[1];
        VaesCounters(b, 1, ctr);
        VaesXorKeyStream(k, Rounds, b, 1, in, out);
    }
}

} // namespace

void CtrVaes(const unsigned char *key, int keyBits, const unsigned char *in, size_t len, unsigned char *out,
             Counter &ctr)
{
    OnePass(VaesBulk<10>, VaesBulk<12>, VaesBulk<14>, key, keyBits, in, len, out, ctr);
}

} // namespace kpz_aes_ctr
