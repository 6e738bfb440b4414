// Bounded copies and formatted writes: results, what the destination holds,
// and that nothing lands past the destination size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vestolk.h"

namespace {

// Exercises the bounded copy, append, memory, format and scan functions, mostly through tables of
// cases. Each table row gets a fresh Guarded buffer whose first bytes act as the destination and
// whose remaining bytes hold this canary value. After the call a test compares the result, the
// text left in the destination and the guard bytes. Error cases check that the call fails, not
// which error code it returns.
constexpr char kCanary = '\x5a';

// A destination of `size` bytes followed by guard bytes that must survive.
struct Guarded {
    // size must stay below 64, or no guard bytes remain. The order matters: the whole array gets
    // the canary first, then the destination part is overwritten with fill. The visible fill means
    // that a terminator found there was written by the call under test.
    explicit Guarded(size_t size, char fill = '#') : size(size)
    {
        memset(buf, kCanary, sizeof buf);
        memset(buf, fill, size);
    }
    bool GuardIntact() const
    {
        // Starts at the first byte past the destination, so changes inside it are ignored.
        for (size_t i = size; i < sizeof buf; ++i) {
            if (buf[i] != kCanary) {
                return false;
            }
        }
        return true;
    }
    char buf[64];
    size_t size;
};

// One row for both the copy and the append table; want is the text the destination must hold
// afterwards, also on failure.
struct StrCase {
    const char *name;
    size_t destMax;
    const char *src;
    size_t count; // SIZE_MAX: the unbounded form
    bool ok;
    const char *want;
};

TEST(VestolkStrings, CopyTable)
{
    // A copy needs the text length plus one byte. "abc" fits in 4 but not in 3. With count 4 and
    // size 4, "abcdef" still measures 4 characters, which leaves no room for the terminator, so
    // the call is refused rather than cut.
    const StrCase cases[] = {
        {"fits", 8, "abc", SIZE_MAX, true, "abc"},
        {"fills exactly", 4, "abc", SIZE_MAX, true, "abc"},
        {"one too long", 3, "abc", SIZE_MAX, false, ""},
        {"empty source", 1, "", SIZE_MAX, true, ""},
        {"count cuts", 8, "abcdef", 3, true, "abc"},
        {"count equals size, source longer", 4, "abcdef", 4, false, ""},
        {"count above size, source short", 4, "ab", 10, true, "ab"},
        {"field-size count, text too long", 4, "abcd", 4, false, ""},
    };
    for (const auto &c : cases) {
        Guarded g(c.destMax);
        // SIZE_MAX selects the function without a count, so one table covers both.
        errno_t rc =
            c.count == SIZE_MAX ? strcpy_s(g.buf, c.destMax, c.src) : strncpy_s(g.buf, c.destMax, c.src, c.count);
        EXPECT_EQ(c.ok, rc == 0) << c.name;
        EXPECT_STREQ(c.want, g.buf) << c.name;
        EXPECT_TRUE(g.GuardIntact()) << c.name;
    }
}

TEST(VestolkStrings, ConcatTable)
{
    // The destination already holds 3 characters. Appending 2 needs 6 bytes in total, so size 6
    // passes and size 5 fails. A failure also wipes the "abc" that was there before.
    const StrCase cases[] = {
        {"fits", 8, "de", SIZE_MAX, true, "abcde"},
        {"fills exactly", 6, "de", SIZE_MAX, true, "abcde"},
        {"one too long", 5, "de", SIZE_MAX, false, ""},
        {"count cuts", 8, "defgh", 2, true, "abcde"},
        {"count cut still too long", 5, "defgh", 2, false, ""},
    };
    for (const auto &c : cases) {
        Guarded g(c.destMax);
        // Copies the terminator too, which the append needs to find the end of the text. The
        // smallest row has 5 bytes, so the 4 always fit.
        memcpy(g.buf, "abc", 4);
        errno_t rc =
            c.count == SIZE_MAX ? strcat_s(g.buf, c.destMax, c.src) : strncat_s(g.buf, c.destMax, c.src, c.count);
        EXPECT_EQ(c.ok, rc == 0) << c.name;
        EXPECT_STREQ(c.want, g.buf) << c.name;
        EXPECT_TRUE(g.GuardIntact()) << c.name;
    }
}

TEST(VestolkStrings, BadArgumentsFail)
{
    char buf[8] = "xyz";
    EXPECT_NE(0, strcpy_s(nullptr, 8, "a"));
    EXPECT_NE(0, strcpy_s(buf, 0, "a"));
    EXPECT_STREQ("xyz", buf); // a zero size touches nothing
    EXPECT_NE(0, strcpy_s(buf, sizeof buf, nullptr));
    EXPECT_STREQ("", buf);
    // No terminator within the 4 bytes, so the append cannot tell where the text ends and refuses.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_NE(0, strcat_s(unterminated, sizeof unterminated, "e"));
    EXPECT_EQ('\0', unterminated[0]);
}

TEST(VestolkMemory, CopyMoveSet)
{
    {
        Guarded g(8);
        EXPECT_EQ(0, memcpy_s(g.buf, 8, "12345678", 8));
        // The 8 bytes have no terminator, so they are compared as memory, not as a string.
        EXPECT_EQ(0, memcmp(g.buf, "12345678", 8));
        EXPECT_TRUE(g.GuardIntact());
    }
    {
        Guarded g(8);
        EXPECT_NE(0, memcpy_s(g.buf, 8, "123456789", 9));
        // A refused memory copy zeroes the whole destination, where a refused string copy sets
        // only its first byte.
        EXPECT_EQ(std::string(8, '\0'), std::string(g.buf, 8)); // left empty
        EXPECT_TRUE(g.GuardIntact());
    }
    {
        Guarded g(8);
        EXPECT_NE(0, memcpy_s(g.buf, 8, nullptr, 4));
        EXPECT_TRUE(g.GuardIntact());
        // A count of 0 is accepted before the source is looked at, so null passes here.
        EXPECT_EQ(0, memcpy_s(g.buf, 8, nullptr, 0)); // nothing to copy
    }
    {
        char buf[16] = "abcdefgh";
        // Source bytes 0 to 3 and destination bytes 2 to 5 share bytes 2 and 3.
        EXPECT_NE(0, memcpy_s(buf + 2, 8, buf, 4)); // overlap refused
        char mv[16] = "abcdefgh";
        EXPECT_EQ(0, memmove_s(mv + 2, 8, mv, 4));
        // "abcd" lands at index 2, between the old "ab" and the old "gh".
        EXPECT_STREQ("ababcdgh", mv);
    }
    {
        Guarded g(8);
        EXPECT_EQ(0, memset_s(g.buf, 8, 'q', 8));
        EXPECT_EQ(std::string(8, 'q'), std::string(g.buf, 8));
        // Unlike the copy, an oversized set still fills the 8 bytes that fit and then reports the
        // error.
        EXPECT_NE(0, memset_s(g.buf, 8, 'r', 9));
        EXPECT_EQ(std::string(8, 'r'), std::string(g.buf, 8));
        EXPECT_TRUE(g.GuardIntact());
    }
}

// want is the returned length, or -1 when the text was cut or refused.
struct FmtCase {
    const char *name;
    size_t destMax;
    size_t count;
    const char *arg;
    int want;
    const char *text;
};

TEST(VestolkFormat, SnprintfTable)
{
    // A count below the size cuts: "abcdef" with count 2 leaves "ab" and returns -1. Once the
    // count reaches the size, text that does not fit is dropped entirely, so count 4 with size 4
    // leaves "".
    const FmtCase cases[] = {
        {"fits", 8, 7, "abc", 3, "abc"},
        {"fills destination", 4, 3, "abc", 3, "abc"},
        {"count cuts", 8, 2, "abcdef", -1, "ab"},
        {"count at size, text too long", 4, 4, "abcdef", -1, ""},
        {"count beyond size, text fits", 4, 100, "abc", 3, "abc"},
        {"count beyond size, text too long", 4, 100, "abcd", -1, ""},
        {"empty text", 4, 3, "", 0, ""},
    };
    for (const auto &c : cases) {
        Guarded g(c.destMax);
        EXPECT_EQ(c.want, snprintf_s(g.buf, c.destMax, c.count, "%s", c.arg)) << c.name;
        EXPECT_STREQ(c.text, g.buf) << c.name;
        EXPECT_TRUE(g.GuardIntact()) << c.name;
    }
}

TEST(VestolkFormat, SprintfTable)
{
    // sprintf_s takes no count, so that column is 0 and goes unread.
    const FmtCase cases[] = {
        {"fits", 8, 0, "abc", 3, "abc"},
        {"fills destination", 4, 0, "abc", 3, "abc"},
        {"one too long", 4, 0, "abcd", -1, ""},
    };
    for (const auto &c : cases) {
        Guarded g(c.destMax);
        EXPECT_EQ(c.want, sprintf_s(g.buf, c.destMax, "%s", c.arg)) << c.name;
        EXPECT_STREQ(c.text, g.buf) << c.name;
        EXPECT_TRUE(g.GuardIntact()) << c.name;
    }
    char buf[8];
    EXPECT_EQ(-1, sprintf_s(nullptr, 8, "x"));
    // buf is still uninitialised, which is fine because a zero size returns before touching it.
    EXPECT_EQ(-1, sprintf_s(buf, 0, "x"));
    EXPECT_EQ(-1, snprintf_s(buf, sizeof buf, 7, nullptr));
    EXPECT_EQ(5, sprintf_s(buf, sizeof buf, "%d-%c", 123, 'x'));
    EXPECT_STREQ("123-x", buf);
}

TEST(VestolkScan, FieldsAndBounds)
{
    int a = 0;
    unsigned long b = 0;
    char word[8];
    char rest[4];
    // Each %s, %c or %[ destination is followed by its size. The cast is needed because the size
    // is read as unsigned int from the variable arguments, while sizeof yields size_t.
    EXPECT_EQ(3, sscanf_s("12 34 hello", "%d %lu %s", &a, &b, word, (unsigned)sizeof word));
    EXPECT_EQ(12, a);
    EXPECT_EQ(34UL, b);
    EXPECT_STREQ("hello", word);

    // A field too long for its destination ends the scan and leaves it empty.
    memcpy(word, "zzz", 4);
    // Eight characters plus the terminator need 9 bytes and word has 8; the result of 1 counts
    // only the number.
    EXPECT_EQ(1, sscanf_s("7 abcdefgh", "%d %s", &a, word, (unsigned)sizeof word));
    EXPECT_STREQ("", word);

    // "key" plus its terminator exactly fills the 4 bytes of rest, then the literal '=' is matched
    // before the second field.
    EXPECT_EQ(2, sscanf_s("key=val", "%3[^=]=%3s", rest, (unsigned)sizeof rest, word, (unsigned)sizeof word));
    EXPECT_STREQ("key", rest);
    EXPECT_STREQ("val", word);

    int used = 0;
    char c = 0;
    // %d takes 1, %*d skips 25 without storing it, and %c takes 'x' with a size of 1, as it adds
    // no terminator. %n stores the 6 characters consumed but is not counted, hence 2.
    EXPECT_EQ(2, sscanf_s("v1.25x", "v%d.%*d%c%n", &a, &c, 1u, &used));
    EXPECT_EQ(1, a);
    EXPECT_EQ('x', c);
    EXPECT_EQ(6, used);

    // Input that does not match gives 0, while input that ends before the first conversion gives
    // -1.
    EXPECT_EQ(0, sscanf_s("abc", "%d", &a));
    EXPECT_EQ(-1, sscanf_s("", "%d", &a));
    EXPECT_EQ(-1, sscanf_s(nullptr, "%d", &a));
}

} // namespace
