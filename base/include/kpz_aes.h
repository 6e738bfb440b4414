/*
 * AES in counter mode with a 16-byte little-endian counter block (byte 0 is
 * the least significant) that the caller owns and that is advanced in place,
 * so that consecutive calls continue one key stream. A final partial block
 * leaves the counter where it is.
 *
 * Keys are 128, 192 or 256 bits. A bad key length or ratio encrypts nothing:
 * the output is zeroed and the counter is left unchanged. NULL pointers or a
 * negative length do nothing.
 *
 * The selective forms run the block cipher once per chunk of n = 1 / ratio
 * blocks (a ratio within 1e-7 of zero counts as 0.1) and mask block j > 0 of
 * a chunk with plaintext block j - 1. That is obfuscation for bulk media,
 * not confidentiality: use AesCtrCry where secrecy matters.
 */
#ifndef KPZ_AES_CTR_H
#define KPZ_AES_CTR_H

#ifdef __cplusplus
extern "C" {
#endif

void AesCtrCry(const unsigned char *in, int len, unsigned char *out, unsigned char counter[16],
               const unsigned char *key, int keyBits);

/* in and out may be the same buffer here too. */
void AesCtrSelectiveEncry(const unsigned char *in, int len, unsigned char *out, unsigned char counter[16],
                          const unsigned char *key, int keyBits, double ratio);

void AesCtrSelectiveDecry(const unsigned char *in, int len, unsigned char *out, unsigned char counter[16],
                          const unsigned char *key, int keyBits, double ratio);

#ifdef __cplusplus
}
#endif

#endif /* KPZ_AES_CTR_H */
