// Random bytes, printable characters, hexadecimal texts and passwords.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kpz_random.h"

// Interposed in front of OpenSSL and the C library: counts the calls and,
// on request, lets the first `pass` of them through and fails the next
// `fail`.
namespace {
std::atomic<int> g_randCalls{0};
std::atomic<int> g_randPass{0};
std::atomic<int> g_randFail{0};
std::atomic<int> g_uuidOpens{0};
std::atomic<int> g_uuidOpenFailAt{-1}; // open number (0-based) that fails
} // namespace

extern "C" int RAND_bytes(unsigned char *buf, int num)
{
    using Fn = int (*)(unsigned char *, int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "RAND_bytes"));
    ++g_randCalls;
    if (g_randPass > 0) {
        --g_randPass;
        return real(buf, num);
    }
    if (g_randFail > 0) {
        --g_randFail;
        return 0;
    }
    return real(buf, num);
}

extern "C" FILE *fopen(const char *path, const char *mode)
{
    using Fn = FILE *(*)(const char *, const char *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fopen"));
    if (path != nullptr && strcmp(path, "/proc/sys/kernel/random/uuid") == 0) {
        if (g_uuidOpens++ == g_uuidOpenFailAt) {
            return nullptr;
        }
    }
    return real(path, mode);
}

namespace {

const std::string kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string kLower = "abcdefghijklmnopqrstuvwxyz";
const std::string kDigits = "0123456789";
const std::string kSpecial = "`~!@#$%^&*()-_=+\\|[{}];:'\",<.>/?";
const std::string kPrintable = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+-";

class RandomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_randCalls = 0;
        g_randPass = 0;
        g_randFail = 0;
        g_uuidOpens = 0;
        g_uuidOpenFailAt = -1;
    }
};

using Source = int (*)(unsigned char *, int);
const struct {
    const char *name;
    Source fn;
} kSources[] = {
    {"GenerateRandom", GenerateRandom},       {"GenerateRandomChars", GenerateRandomChars},
    {"MakeRandomFromSys", MakeRandomFromSys}, {"MakeRandomCharsFromSys", MakeRandomCharsFromSys},
    {"MakeRandomFromLib", MakeRandomFromLib}, {"MakeRandomCharsFromLib", MakeRandomCharsFromLib},
};

TEST_F(RandomTest, SourcesRejectBadArguments)
{
    for (const auto &s : kSources) {
        unsigned char buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(1, s.fn(nullptr, 4)) << s.name;
        EXPECT_EQ(1, s.fn(buf, 0)) << s.name;
        EXPECT_EQ(1, s.fn(buf, -1)) << s.name;
        for (unsigned char b : buf) {
            EXPECT_EQ(0xAA, b) << s.name;
        }
        unsigned char ok[16];
        EXPECT_EQ(0, s.fn(ok, sizeof ok)) << s.name;
    }
    EXPECT_EQ(0, g_uuidOpens.load() % 2); // 16 bytes: two opens per Lib call
}

TEST_F(RandomTest, CryptographicBytesFillTheWholeBuffer)
{
    std::vector<unsigned char> a(4096, 0xAA), b(4096, 0xAA);
    ASSERT_EQ(0, GenerateRandom(a.data(), int(a.size())));
    ASSERT_EQ(0, MakeRandomFromSys(b.data(), int(b.size())));
    EXPECT_NE(a, b);
    // About 16 of 4096 random bytes equal the fill value; far more would
    // mean part of the buffer was left alone.
    size_t same = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        same += a[i] == 0xAA;
    }
    EXPECT_LT(same, 64u);
    // The last byte is written too (a length off by one would leave it).
    int lastSame = 0;
    for (int round = 0; round < 8; ++round) {
        unsigned char c[3] = {0, 0, 0x5A};
        ASSERT_EQ(0, GenerateRandom(c, 3));
        lastSame += c[2] == 0x5A;
    }
    EXPECT_LT(lastSame, 3);
}

TEST_F(RandomTest, GeneratorFailureIsRetriedSixteenTimes)
{
    unsigned char buf[16];
    g_randFail = 15;
    EXPECT_EQ(0, GenerateRandom(buf, sizeof buf));
    EXPECT_EQ(16, g_randCalls.load());

    g_randCalls = 0;
    g_randFail = 1000;
    EXPECT_EQ(1, MakeRandomFromSys(buf, sizeof buf));
    EXPECT_EQ(16, g_randCalls.load());
    g_randCalls = 0;
    EXPECT_EQ(1, GenerateRandomChars(buf, sizeof buf));
    EXPECT_EQ(16, g_randCalls.load());
    g_randFail = 0;
}

TEST_F(RandomTest, PrintableCharactersUseTheWholeAlphabet)
{
    std::vector<unsigned char> buf(64 * 256);
    ASSERT_EQ(0, GenerateRandomChars(buf.data(), int(buf.size())));
    std::set<char> seen;
    for (unsigned char c : buf) {
        ASSERT_NE(std::string::npos, kPrintable.find(char(c))) << int(c);
        seen.insert(char(c));
    }
    EXPECT_EQ(64u, seen.size());
}

TEST_F(RandomTest, UuidSourceReadsAtMostEightBytesPerOpen)
{
    unsigned char buf[21];
    buf[20] = 0x5A;
    ASSERT_EQ(0, MakeRandomFromLib(buf, 20));
    EXPECT_EQ(3, g_uuidOpens.load());
    EXPECT_EQ(0x5A, buf[20]);
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE((buf[i] >= '0' && buf[i] <= '9') || (buf[i] >= 'a' && buf[i] <= 'f')) << i;
    }
    // Each chunk starts a fresh UUID: the chunks differ.
    EXPECT_NE(0, memcmp(buf, buf + 8, 8));

    // Printable form: only the sixteen letters the hex digits map to.
    const std::string allowed = "mnopqrstuvXYZabc";
    unsigned char chars[64];
    ASSERT_EQ(0, MakeRandomCharsFromLib(chars, sizeof chars));
    for (unsigned char c : chars) {
        EXPECT_NE(std::string::npos, allowed.find(char(c))) << c;
    }
}

TEST_F(RandomTest, UuidSourceOpenFailure)
{
    unsigned char buf[20];
    g_uuidOpenFailAt = 1; // the second chunk
    EXPECT_EQ(1, MakeRandomFromLib(buf, 20));
    EXPECT_EQ(2, g_uuidOpens.load());
    g_uuidOpens = 0;
    g_uuidOpenFailAt = 0;
    EXPECT_EQ(1, MakeRandomCharsFromLib(buf, 20));
}

TEST_F(RandomTest, BinaryToChars)
{
    unsigned char b[] = {0x00, 0x3F, 0x40, 0xFF, 0x0A, 0x24};
    KPZ_BinaryToChars(b, sizeof b);
    EXPECT_EQ(0, memcmp(b, "0-0-Aa", 6));
    KPZ_BinaryToChars(nullptr, 4); // no effect, no crash
    unsigned char keep = 0x3F;
    KPZ_BinaryToChars(&keep, 0);
    EXPECT_EQ(0x3F, keep);
}

TEST_F(RandomTest, HexConversions)
{
    char two[3] = {'x', 'x', 'x'};
    KPZ_UCharToHexes(0x9c, two);
    EXPECT_EQ(0, memcmp(two, "9cx", 3));
    KPZ_UCharToHexes(0x9c, nullptr);

    const struct {
        const char *text;
        int result;
        unsigned char value;
    } pairs[] = {
        {"ff", 0, 0xff}, {"00", 0, 0x00}, {"a5", 0, 0xa5}, {"FF", 1, 0x77}, {"fF", 1, 0x77},
        {"g0", 1, 0x77}, {"0g", 1, 0x77}, {"0", 1, 0x77},  {" 1", 1, 0x77},
    };
    for (const auto &p : pairs) {
        unsigned char out = 0x77;
        EXPECT_EQ(p.result, KPZ_HexesToUChar(p.text, &out)) << p.text;
        EXPECT_EQ(p.value, out) << p.text;
    }
    unsigned char out = 0;
    EXPECT_EQ(1, KPZ_HexesToUChar(nullptr, &out));
    EXPECT_EQ(1, KPZ_HexesToUChar("ff", nullptr));

    const unsigned char bytes[] = {0x01, 0xAB};
    char text[5] = {'x', 'x', 'x', 'x', 'x'};
    KPZ_BinaryToHexes(bytes, 2, text);
    EXPECT_EQ(0, memcmp(text, "01abx", 5));
    KPZ_BinaryToHexes(bytes, 0, text);
    KPZ_BinaryToHexes(nullptr, 2, text);
    KPZ_BinaryToHexes(bytes, 2, nullptr);
    EXPECT_EQ(0, memcmp(text, "01abx", 5));

    unsigned char bin[2] = {0x77, 0x77};
    EXPECT_EQ(1, KPZ_HexesToBinary("0a0", 3, bin));
    EXPECT_EQ(0x77, bin[0]);
    EXPECT_EQ(1, KPZ_HexesToBinary("0a0g", 4, bin));
    EXPECT_EQ(0x0A, bin[0]);
    EXPECT_EQ(0x77, bin[1]);
    EXPECT_EQ(0, KPZ_HexesToBinary("", 0, bin));
    EXPECT_EQ(1, KPZ_HexesToBinary(nullptr, 2, bin));
    EXPECT_EQ(1, KPZ_HexesToBinary("00", 2, nullptr));

    // Every byte value round-trips.
    unsigned char all[256], back[256];
    char hex[512];
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<unsigned char>(i);
    }
    KPZ_BinaryToHexes(all, 256, hex);
    ASSERT_EQ(0, KPZ_HexesToBinary(hex, 512, back));
    EXPECT_EQ(0, memcmp(all, back, 256));
}

TEST_F(RandomTest, Xor)
{
    const unsigned char key[3] = {0x01, 0x02, 0x04};
    unsigned char buf[7] = {0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(0, KPZ_XOR(buf, 7, key, 3));
    const unsigned char want[7] = {1, 2, 4, 1, 2, 4, 1};
    EXPECT_EQ(0, memcmp(buf, want, 7));
    ASSERT_EQ(0, KPZ_XOR(buf, 7, key, 3));
    EXPECT_EQ(0, memcmp(buf, "\0\0\0\0\0\0\0", 7));
    EXPECT_EQ(1, KPZ_XOR(nullptr, 7, key, 3));
    EXPECT_EQ(1, KPZ_XOR(buf, 7, nullptr, 3));
    EXPECT_EQ(1, KPZ_XOR(buf, 0, key, 3));
    EXPECT_EQ(1, KPZ_XOR(buf, 7, key, 0));
    EXPECT_EQ(0, memcmp(buf, "\0\0\0\0\0\0\0", 7));
}

TEST_F(RandomTest, PasswordReliability)
{
    const struct {
        const char *text;
        int rating;
    } cases[] = {
        {"aB3$%x", 0},   {"abc1234", 1},  {"abcd1234", 2}, {"aBc1234", 2}, {"aBcd1234", 3},
        {"abcdefgh", 0}, {"abc def1", 2}, {"a b c d", 0},  {"aB$%^&*", 2}, {"ab\x80\x81\x82\x83\x84", 0},
        {"ABCDEFG1", 2}, {"`~!@#$%a", 2}, {"", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.rating, GetPasswordReliability(c.text)) << c.text;
    }
    EXPECT_EQ(0, GetPasswordReliability(nullptr));
}

TEST_F(RandomTest, CheckPassword)
{
    const std::string longText(500, 'a');
    const struct {
        const char *text;
        unsigned int mask;
        int minLen, maxLen, result;
    } cases[] = {
        {"Abc123", 15, 1, -1, 1},        {"Abc123!", 15, 1, -1, 0}, {"abc", 0, 1, -1, 0},    {"ab c", 0, 1, -1, 1},
        {"ab c", 0, 0, 100, 1},          {"abc", 0, 4, -1, 1},      {"abcd", 0, 4, 4, 0},    {"abcde", 0, 4, 4, 1},
        {longText.c_str(), 4, 1, -1, 0}, {"ABC", 8, 1, -1, 0},      {"ABC", 4, 1, -1, 1},    {"a1", 6, 1, -1, 0},
        {"a\x80", 0, 1, -1, 1},          {"~", 1, 1, -1, 0},        {"abc", 0x14, 1, -1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, CheckPassword(c.text, c.mask, c.minLen, c.maxLen)) << c.text << " " << c.mask;
    }
    EXPECT_EQ(1, CheckPassword(nullptr, 0, 0, -1));
}

int ClassesOf(const std::string &s)
{
    int m = 0;
    for (char c : s) {
        m |= kUpper.find(c) != std::string::npos     ? 8
             : kLower.find(c) != std::string::npos   ? 4
             : kDigits.find(c) != std::string::npos  ? 2
             : kSpecial.find(c) != std::string::npos ? 1
                                                     : 0x100;
    }
    return m;
}

TEST_F(RandomTest, GeneratedPasswordsFollowTheRules)
{
    for (unsigned int mask = 1; mask <= 15; ++mask) {
        for (int len : {7, 8, 33, 200}) {
            std::vector<char> buf(len + 1, 'x');
            ASSERT_EQ(0, GeneratePassword(buf.data(), len, mask)) << mask << " " << len;
            const std::string pw(buf.data());
            EXPECT_EQ(size_t(len - 1), pw.size());
            EXPECT_EQ(int(mask), ClassesOf(pw)) << pw;
            EXPECT_EQ('x', buf[len]);
            EXPECT_EQ(0, CheckPassword(pw.c_str(), mask, len - 1, len - 1)) << pw;
        }
    }
    // The upper bits of the mask are ignored.
    char buf[9];
    ASSERT_EQ(0, GeneratePassword(buf, sizeof buf, 0x10 | 2));
    EXPECT_EQ(2, ClassesOf(buf));
}

TEST_F(RandomTest, PasswordFailures)
{
    const struct {
        int len;
        unsigned int mask;
    } cases[] = {{6, 15}, {0, 15}, {-3, 15}, {7, 0}, {7, 16}};
    for (const auto &c : cases) {
        char buf[8] = "secret";
        EXPECT_EQ(1, GeneratePassword(buf, c.len, c.mask)) << c.len << " " << c.mask;
        EXPECT_EQ('\0', buf[0]);
    }
    EXPECT_EQ(1, GeneratePassword(nullptr, 8, 15));

    char buf[16];
    memset(buf, 'x', sizeof buf);
    g_randFail = 1000;
    EXPECT_EQ(1, GeneratePassword(buf, sizeof buf, 15));
    g_randFail = 0;
    EXPECT_EQ('\0', buf[0]);

    // The generator fails half-way: none of the characters drawn so far
    // stays in the buffer.
    std::vector<char> longBuf(200, 'x');
    g_randPass = 2;
    g_randFail = 1000;
    EXPECT_EQ(1, GeneratePassword(longBuf.data(), int(longBuf.size()), 15));
    g_randFail = 0;
    EXPECT_EQ(0, g_randPass.load()); // it did fail after drawing
    EXPECT_EQ(std::vector<char>(longBuf.size(), '\0'), longBuf);
}

double ChiSquare(const std::vector<long> &counts)
{
    long total = 0;
    for (long c : counts) {
        total += c;
    }
    const double expected = double(total) / double(counts.size());
    double chi = 0;
    for (long c : counts) {
        chi += (double(c) - expected) * (double(c) - expected) / expected;
    }
    return chi;
}

// Within each class every character is equally likely. A plain byte modulo
// 94 over the whole set makes the first six special characters half as
// likely again as the other 26; the chi-square value would run into the
// thousands.
TEST_F(RandomTest, PasswordCharactersAreUniform)
{
    const std::string *classes[] = {&kUpper, &kLower, &kDigits, &kSpecial};
    std::vector<long> counts[4];
    for (int k = 0; k < 4; ++k) {
        counts[k].assign(classes[k]->size(), 0);
    }
    char buf[65];
    for (int n = 0; n < 4000; ++n) {
        ASSERT_EQ(0, GeneratePassword(buf, sizeof buf, 15));
        for (int i = 0; i < 64; ++i) {
            for (int k = 0; k < 4; ++k) {
                const size_t at = classes[k]->find(buf[i]);
                if (at != std::string::npos) {
                    ++counts[k][at];
                }
            }
        }
    }
    for (int k = 0; k < 4; ++k) {
        const double dof = double(counts[k].size() - 1);
        // About 1e-7 of chance to exceed these bounds.
        EXPECT_LT(ChiSquare(counts[k]), 3 * dof + 20) << *classes[k];
    }
}

// The forced characters (one of each class, placed first) are shuffled:
// every position holds a special character equally often.
TEST_F(RandomTest, PasswordShuffleSpreadsForcedCharacters)
{
    std::vector<long> perPosition(6, 0);
    char buf[7];
    for (int n = 0; n < 20000; ++n) {
        ASSERT_EQ(0, GeneratePassword(buf, sizeof buf, 8 | 1));
        for (int i = 0; i < 6; ++i) {
            perPosition[i] += kSpecial.find(buf[i]) != std::string::npos;
        }
    }
    EXPECT_LT(ChiSquare(perPosition), 40.0);
}

TEST_F(RandomTest, PasswordsLeaveTheProcessGeneratorAlone)
{
    srand(4242);
    int want[6];
    for (int &w : want) {
        w = rand();
    }
    srand(4242);
    EXPECT_EQ(want[0], rand());
    EXPECT_EQ(want[1], rand());
    char buf[32];
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(0, GeneratePassword(buf, sizeof buf, 15));
    }
    for (int i = 2; i < 6; ++i) {
        EXPECT_EQ(want[i], rand());
    }
}

} // namespace
