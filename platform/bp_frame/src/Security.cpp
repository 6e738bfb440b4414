// Key and digest services of the test stand-in, over OpenSSL.
#include "BPFrameStandin.h"

#include <atomic>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {
std::atomic<bool> g_hmacFails{false};

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

CWDQ::CWDQ() {}
CWDQ::~CWDQ() {}

// The stand-in's enciphered form is "wdq:" and the key in hex; anything
// else cannot be deciphered. At most 32 key characters fit the output.
bool CWDQ::getKey(unsigned char *enciphered, unsigned char *out)
{
    if (enciphered == nullptr || out == nullptr) {
        return false;
    }
    const char *text = reinterpret_cast<const char *>(enciphered);
    if (strncmp(text, "wdq:", 4) != 0) {
        return false;
    }
    text += 4;
    size_t n = strlen(text);
    if (n % 2 != 0 || n / 2 > 32) {
        return false;
    }
    unsigned char key[33] = {0};
    for (size_t i = 0; i < n / 2; ++i) {
        int hi = HexValue(text[2 * i]);
        int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
            return false;
        }
        key[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    memcpy(out, key, n / 2 + 1);
    memset(key, 0, sizeof(key));
    return true;
}

namespace CBB {

unsigned int CBase64::GetEncodeBinarySize(unsigned int len)
{
    return (len + 2) / 3 * 4 + 1;
}

bool CBase64::base64_encode(const unsigned char *in, unsigned int len, char *out)
{
    if (in == nullptr || out == nullptr) {
        return false;
    }
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out), in, static_cast<int>(len));
    return true;
}

} // namespace CBB

extern "C" int KPZ_Security_HMAC_SHA256_Hex(const char *a, unsigned int aLen, const char *b, unsigned int bLen,
                                            char *hexOut)
{
    if (a == nullptr || b == nullptr || hexOut == nullptr || g_hmacFails.load()) {
        return 0;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (HMAC(EVP_sha256(), a, static_cast<int>(aLen), reinterpret_cast<const unsigned char *>(b), bLen, mac, &macLen) ==
        nullptr) {
        return 0;
    }
    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < macLen; ++i) {
        hexOut[2 * i] = digits[mac[i] >> 4];
        hexOut[2 * i + 1] = digits[mac[i] & 15];
    }
    hexOut[2 * macLen] = '\0';
    return static_cast<int>(2 * macLen);
}

namespace BPStandin {

std::string EncipherKey(const std::string &key)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "wdq:";
    for (unsigned char c : key) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void SetHmacFails(bool fails)
{
    g_hmacFails.store(fails);
}

} // namespace BPStandin
