/*
 * Random data, passwords and hexadecimal texts (libkpz_base).
 *
 * Results: 0 success, 1 failure, unless stated. Buffers belong to the
 * caller; nothing here allocates, keeps state or logs, and every function
 * may be called from any thread.
 */
#ifndef KPZ_RANDOM_H
#define KPZ_RANDOM_H

#include "kpz_base_export.h"

/* Password class mask; only the low four bits count. */
#define KPZ_PWD_UPPER 8u
#define KPZ_PWD_LOWER 4u
#define KPZ_PWD_DIGIT 2u
#define KPZ_PWD_SPECIAL 1u

/* Cryptographic random bytes (OpenSSL). Use these for keys and challenges. */
KPZ_BASE_C_API int GenerateRandom(unsigned char *buf, int len);
KPZ_BASE_C_API int GenerateRandomChars(unsigned char *buf, int len);
KPZ_BASE_C_API int MakeRandomFromSys(unsigned char *buf, int len);
KPZ_BASE_C_API int MakeRandomCharsFromSys(unsigned char *buf, int len);

/*
 * Bytes copied from the kernel's random UUID text, at most 8 per read of
 * /proc/sys/kernel/random/uuid. They are lower-case hexadecimal digit
 * characters, 4 bits of entropy each: NOT for keys, salts or challenges
 * (use GenerateRandom).
 */
KPZ_BASE_C_API int MakeRandomFromLib(unsigned char *buf, int len);
KPZ_BASE_C_API int MakeRandomCharsFromLib(unsigned char *buf, int len);

/* buf[i] ^= key[i % keyLen], in place. */
KPZ_BASE_C_API int KPZ_XOR(unsigned char *buf, int len, const unsigned char *key, int keyLen);

/* Each byte, in place, becomes "0-9A-Za-z+-"[byte & 63]; no terminator. */
KPZ_BASE_C_API void KPZ_BinaryToChars(unsigned char *buf, int len);

/* Lower-case hexadecimal, high nibble first, no terminator written. */
KPZ_BASE_C_API void KPZ_UCharToHexes(unsigned char byte, char *out);
KPZ_BASE_C_API int KPZ_HexesToUChar(const char *hexes, unsigned char *out);
KPZ_BASE_C_API void KPZ_BinaryToHexes(const unsigned char *bytes, int count, char *out);
KPZ_BASE_C_API int KPZ_HexesToBinary(const char *hexes, int count, unsigned char *out);

/* Strength 0..3 of a NUL-terminated text (0 for NULL). */
KPZ_BASE_C_API int GetPasswordReliability(const char *text);

/*
 * 0 when text holds only letters, digits and the 32 special characters,
 * has minLen..maxLen characters (maxLen -1: no maximum) and holds every
 * class of mask; 1 otherwise.
 */
KPZ_BASE_C_API int CheckPassword(const char *text, unsigned int mask, int minLen, int maxLen);

/*
 * Writes a NUL-terminated password of len - 1 characters (len at least 7)
 * drawn uniformly from the classes of mask, at least one of each, with the
 * cryptographic generator. 1 and an empty text on failure.
 */
KPZ_BASE_C_API int GeneratePassword(char *buf, int len, unsigned int mask);

#endif /* KPZ_RANDOM_H */
