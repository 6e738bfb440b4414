// Key management and digest services that the process offers the plug-ins.
#ifndef BP_SECURITY_H
#define BP_SECURITY_H

// Deciphers a configured link key.
class CWDQ {
public:
    CWDQ();
    ~CWDQ();
    // Writes the key, NUL-terminated, into out (33 bytes); true when it did.
    bool getKey(unsigned char *enciphered, unsigned char *out);
};

namespace CBB {
class CBase64 {
public:
    static unsigned int GetEncodeBinarySize(unsigned int len);
    static bool base64_encode(const unsigned char *in, unsigned int len, char *out);
};
} // namespace CBB

// HMAC-SHA256 keyed with a over the message b, as 64 lower-case hex
// characters into hexOut (65 bytes); the count written, 0 on failure.
extern "C" int KPZ_Security_HMAC_SHA256_Hex(const char *a, unsigned int aLen, const char *b, unsigned int bLen,
                                            char *hexOut);

#endif
