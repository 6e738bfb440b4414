// Inside the AES-CTR code of libkpz_base (hidden names, not in the export
// map): the ways plain counter mode can run, so that the library picks the
// fastest one the processor has and the tests can hold every one of them to
// the others.
#ifndef KPZ_AES_CTR_INTERNAL_H
#define KPZ_AES_CTR_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kpz_aes_ctr {

enum class CtrPath {
    Evp,   // batches of counter blocks through libcrypto's ECB, then a XOR pass
    AesNi, // AES-NI, eight blocks in flight, key stream and XOR in one pass
    Vaes,  // VAES on 256-bit vectors, sixteen blocks in flight
};

// Whether the processor and the operating system can run the path.
bool Runs(CtrPath path);
// The path AesCtrCry takes: the fastest one that runs, decided once.
CtrPath Chosen();
const char *Name(CtrPath path);

// AesCtrCry through the given path, which must run here.
void Cry(CtrPath path, const unsigned char *in, int len, unsigned char *out, unsigned char counter[16],
         const unsigned char *key, int keyBits);

enum class Direction { Encrypt, Decrypt };

void Selective(const unsigned char *in, int len, unsigned char *out, unsigned char counter[16],
               const unsigned char *key, int keyBits, double ratio, Direction dir);

struct Counter {
    uint64_t lo;
    uint64_t hi;

    // Byte 0 is the least significant: on a little-endian host the two
    // halves are plain loads and stores.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host expected");
    explicit Counter(const unsigned char bytes[16])
    {
        memcpy(&lo, bytes, 8);
        memcpy(&hi, bytes + 8, 8);
    }
    void Store(unsigned char bytes[16]) const
    {
        memcpy(bytes, &lo, 8);
        memcpy(bytes + 8, &hi, 8);
    }
    void Increment()
    {
        if (++lo == 0) ++hi; // a carry out of byte 15 is dropped
    }
    void Add(uint64_t n)
    {
        uint64_t before = lo;
        lo += n;
        if (lo < before) ++hi;
    }
};

// The one-pass paths, for a valid key length (128, 192 or 256): len bytes
// from in to out, the counter advanced by the whole blocks.
bool CpuHasAesNi();
bool CpuHasVaes();
void CtrAesNi(const unsigned char *key, int keyBits, const unsigned char *in, size_t len, unsigned char *out,
              Counter &ctr);
void CtrVaes(const unsigned char *key, int keyBits, const unsigned char *in, size_t len, unsigned char *out,
             Counter &ctr);

} // namespace kpz_aes_ctr

#endif // KPZ_AES_CTR_INTERNAL_H
