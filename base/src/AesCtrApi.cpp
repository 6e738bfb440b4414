// The exported AES-CTR functions; the work is in AesCtr.cpp and AesCtrHw.cpp.
#include "kpz_aes.h"

#include "AesCtrInternal.h"
#include "kpz_base_export.h"

using namespace kpz_aes_ctr;

extern "C" {

// Counter mode XORs a key stream into the data, so this one call both encrypts and decrypts, given
// the same key and starting counter.
KPZ_BASE_API void AesCtrCry(const unsigned char *in, int len, unsigned char *out, unsigned char counter[16],
                            const unsigned char *key, int keyBits)
{
    // Cry must be given a path that runs on this processor, and Chosen() returns one that does.
    Cry(Chosen(), in, len, out, counter, key, keyBits);
}

KPZ_BASE_API void AesCtrSelectiveEncry(const unsigned char *in, int len, unsigned char *out, unsigned char counter[16],
                                       const unsigned char *key, int keyBits, double ratio)
{
    Selective(in, len, out, counter, key, keyBits, ratio, Direction::Encrypt);
}

// Differs from AesCtrSelectiveEncry only in the Direction handed to Selective.
KPZ_BASE_API void AesCtrSelectiveDecry(const unsigned char *in, int len, unsigned char *out, unsigned char counter[16],
                                       const unsigned char *key, int keyBits, double ratio)
{
    Selective(in, len, out, counter, key, keyBits, ratio, Direction::Decrypt);
}

} // extern "C"
