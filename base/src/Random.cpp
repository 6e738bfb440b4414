// Random bytes, printable random characters, hexadecimal texts and
// passwords.
#include "kpz_random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kLower[] = "abcdefghijklmnopqrstuvwxyz";
const char kDigits[] = "0123456789";
const char kSpecial[] = "`~!@#$%^&*()-_=+\\|[{}];:'\",<.>/?";
const char kPrintable[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+-";
const char kHex[] = "0123456789abcdef";

const size_t kSpecialCount = sizeof kSpecial - 1;
static_assert(sizeof kSpecial - 1 == 32, "special set");
static_assert(sizeof kPrintable - 1 == 64, "printable alphabet");

const int kRandBytesAttempts = 16;
const int kUuidChunk = 8;
const char kUuidSource[] = "/proc/sys/kernel/random/uuid";

bool IsSpecial(char c)
{
    return c != '\0' && memchr(kSpecial, c, kSpecialCount) != nullptr;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

int FromSource(unsigned char *buf, int len, int (*source)(unsigned char *, int))
{
    if (source(buf, len) != 0) {
        return 1;
    }
    KPZ_BinaryToChars(buf, len);
    return 0;
}

// Uniform draws from the cryptographic generator. Rejection sampling keeps
// every value equally likely (a plain modulo favours the low values).
class UniformDraw {
public:
    ~UniformDraw() { OPENSSL_cleanse(m_pool, sizeof m_pool); }

    // A value in [0, bound), bound > 0.
    bool Next(uint32_t bound, uint32_t &value)
    {
        if (bound <= 256) {
            const uint32_t limit = 256 - 256 % bound;
            for (;;) {
                unsigned char b;
                if (!Take(&b, 1)) {
                    return false;
                }
                if (b < limit) {
                    value = b % bound;
                    return true;
                }
            }
        }
        const uint64_t limit = (uint64_t(1) << 32) - (uint64_t(1) << 32) % bound;
        for (;;) {
            unsigned char b[4];
            if (!Take(b, 4)) {
                return false;
            }
            const uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
            if (v < limit) {
                value = v % bound;
                return true;
            }
        }
    }

private:
    bool Take(unsigned char *out, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            if (m_used == sizeof m_pool) {
                if (GenerateRandom(m_pool, sizeof m_pool) != 0) {
                    return false;
                }
                m_used = 0;
            }
            out[i] = m_pool[m_used++];
        }
        return true;
    }

    unsigned char m_pool[64] = {};
    size_t m_used = sizeof m_pool;
};

struct CharClass {
    unsigned int bit;
    const char *chars;
    uint32_t size;
};

const CharClass kClasses[] = {
    {KPZ_PWD_UPPER, kUpper, sizeof kUpper - 1},
    {KPZ_PWD_LOWER, kLower, sizeof kLower - 1},
    {KPZ_PWD_DIGIT, kDigits, sizeof kDigits - 1},
    {KPZ_PWD_SPECIAL, kSpecial, kSpecialCount},
};

bool FillPassword(char *buf, int len, unsigned int mask)
{
    UniformDraw draw;
    uint32_t total = 0;
    int pos = 0;
    uint32_t j;
    // One character of each selected class first, so each occurs.
    for (const CharClass &c : kClasses) {
        if ((mask & c.bit) == 0) {
            continue;
        }
        if (!draw.Next(c.size, j)) {
            return false;
        }
        buf[pos++] = c.chars[j];
        total += c.size;
    }
    // The rest from the selected classes laid end to end.
    for (int i = len - 2; i >= pos; --i) {
        if (!draw.Next(total, j)) {
            return false;
        }
        for (const CharClass &c : kClasses) {
            if ((mask & c.bit) == 0) {
                continue;
            }
            if (j < c.size) {
                buf[i] = c.chars[j];
                break;
            }
            j -= c.size;
        }
    }
    // Shuffle, so the forced characters stand anywhere.
    for (int i = 1; i <= len - 1; ++i) {
        if (!draw.Next(uint32_t(i), j)) {
            return false;
        }
        const char t = buf[i - 1];
        buf[i - 1] = buf[j];
        buf[j] = t;
    }
    return true;
}

} // namespace

extern "C" {

int MakeRandomFromSys(unsigned char *buf, int len)
{
    if (buf == nullptr || len <= 0) {
        return 1;
    }
    for (int attempt = 0; attempt < kRandBytesAttempts; ++attempt) {
        if (RAND_bytes(buf, len) > 0) {
            return 0;
        }
    }
    return 1;
}

int GenerateRandom(unsigned char *buf, int len)
{
    if (buf == nullptr || len <= 0) {
        return 1;
    }
    return MakeRandomFromSys(buf, len);
}

int GenerateRandomChars(unsigned char *buf, int len)
{
    return FromSource(buf, len, GenerateRandom);
}

int MakeRandomCharsFromSys(unsigned char *buf, int len)
{
    return FromSource(buf, len, MakeRandomFromSys);
}

int MakeRandomFromLib(unsigned char *buf, int len)
{
    if (buf == nullptr || len <= 0) {
        return 1;
    }
    int done = 0;
    while (done < len) {
        FILE *f = fopen(kUuidSource, "r");
        if (f == nullptr) {
            return 1;
        }
        const size_t want = size_t(len - done < kUuidChunk ? len - done : kUuidChunk);
        const size_t got = fread(buf + done, 1, want, f);
        fclose(f);
        if (got != want) {
            return 1;
        }
        done += int(want);
    }
    return 0;
}

int MakeRandomCharsFromLib(unsigned char *buf, int len)
{
    return FromSource(buf, len, MakeRandomFromLib);
}

int KPZ_XOR(unsigned char *buf, int len, const unsigned char *key, int keyLen)
{
    if (buf == nullptr || key == nullptr || len <= 0 || keyLen <= 0) {
        return 1;
    }
    for (int i = 0; i < len; ++i) {
        buf[i] ^= key[i % keyLen];
    }
    return 0;
}

void KPZ_BinaryToChars(unsigned char *buf, int len)
{
    if (buf == nullptr || len <= 0) {
        return;
    }
    for (int i = 0; i < len; ++i) {
        buf[i] = static_cast<unsigned char>(kPrintable[buf[i] & 63]);
    }
}

void KPZ_UCharToHexes(unsigned char byte, char *out)
{
    if (out == nullptr) {
        return;
    }
    out[0] = kHex[byte >> 4];
    out[1] = kHex[byte & 15];
}

int KPZ_HexesToUChar(const char *hexes, unsigned char *out)
{
    if (hexes == nullptr || out == nullptr) {
        return 1;
    }
    const int hi = HexValue(hexes[0]);
    if (hi < 0) {
        return 1;
    }
    const int lo = HexValue(hexes[1]);
    if (lo < 0) {
        return 1;
    }
    *out = static_cast<unsigned char>(hi << 4 | lo);
    return 0;
}

void KPZ_BinaryToHexes(const unsigned char *bytes, int count, char *out)
{
    if (bytes == nullptr || out == nullptr || count <= 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        KPZ_UCharToHexes(bytes[i], out + 2 * i);
    }
}

int KPZ_HexesToBinary(const char *hexes, int count, unsigned char *out)
{
    if (hexes == nullptr || out == nullptr || count % 2 != 0) {
        return 1;
    }
    for (int i = 0; i + 1 < count; i += 2) {
        if (KPZ_HexesToUChar(hexes + i, out + i / 2) != 0) {
            return 1;
        }
    }
    return 0;
}

int GetPasswordReliability(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    const size_t len = strlen(text);
    if (len < 7) {
        return 0;
    }
    bool digit = false, lower = false, upper = false, special = false;
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c >= 'a' && c <= 'z') {
            lower = true;
        } else if (c >= 'A' && c <= 'Z') {
            upper = true;
        } else if (IsSpecial(c)) {
            special = true;
        }
    }
    const int classes = int(digit) + int(lower) + int(upper) + int(special);
    if (classes < 2) {
        return 0;
    }
    if (classes == 2) {
        return len == 7 ? 1 : 2;
    }
    return len == 7 ? 2 : 3;
}

int CheckPassword(const char *text, unsigned int mask, int minLen, int maxLen)
{
    if (text == nullptr) {
        return 1;
    }
    const size_t len = strlen(text);
    if (minLen > 0 && len < size_t(minLen)) {
        return 1;
    }
    if (maxLen != -1 && (maxLen < 0 || len > size_t(maxLen))) {
        return 1;
    }
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            mask &= ~KPZ_PWD_UPPER;
        } else if (c >= 'a' && c <= 'z') {
            mask &= ~KPZ_PWD_LOWER;
        } else if (c >= '0' && c <= '9') {
            mask &= ~KPZ_PWD_DIGIT;
        } else if (IsSpecial(c)) {
            mask &= ~KPZ_PWD_SPECIAL;
        } else {
            return 1;
        }
    }
    return (mask & 15u) == 0 ? 0 : 1;
}

int GeneratePassword(char *buf, int len, unsigned int mask)
{
    if (buf == nullptr) {
        return 1;
    }
    if (len <= 6 || (mask & 15u) == 0) {
        buf[0] = '\0';
        return 1;
    }
    if (!FillPassword(buf, len, mask & 15u)) {
        // Leave no part of a half-made password behind.
        OPENSSL_cleanse(buf, size_t(len));
        return 1;
    }
    buf[len - 1] = '\0';
    return 0;
}

} // extern "C"
