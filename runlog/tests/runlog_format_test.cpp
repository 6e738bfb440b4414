// The record text's formatter gives exactly what vsnprintf_s gives (same
// characters, same result, same cut) for every format, whether it formats
// the conversions itself or hands them on.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "RunlogInternal.h"

namespace {

using Formatter = int (*)(char *, size_t, size_t, const char *, ...);

template <int (*Impl)(char *, size_t, size_t, const char *, va_list)>
int Through(char *dest, size_t destMax, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = Impl(dest, destMax, count, format, ap);
    va_end(ap);
    return n;
}

const Formatter Ours = Through<RunlogFormat>;
const Formatter Reference = Through<vsnprintf_s>;

struct Case {
    const char *name;
    int (*call)(Formatter f, char *dest, size_t destMax, size_t count);
};

const std::string kLong(5000, 'q');

const Case kCases[] = {
    {"literal", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "plain text only"); }},
    {"empty", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, ""); }},
    {"string", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "<%s>", "abc"); }},
    {"empty string", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "<%s>", ""); }},
    {"null string", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "<%s>", (const char *)nullptr); }},
    {"int limits",
     [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "%d %d %i %d", INT_MIN, INT_MAX, 0, -1); }},
    {"unsigned and hex", [](Formatter f, char *d, size_t m,
                            size_t c) { return f(d, m, c, "%u %x %X %u", UINT_MAX, 0xdeadbeefU, 0xabcdef01U, 0U); }},
    {"long", [](Formatter f, char *d, size_t m,
                size_t c) { return f(d, m, c, "%ld %lu %lx %li", LONG_MIN, ULONG_MAX, 255UL, 7L); }},
    {"long long", [](Formatter f, char *d, size_t m,
                     size_t c) { return f(d, m, c, "%lld %llu %llX", LLONG_MIN, ULLONG_MAX, 0x1234ABCDULL); }},
    {"size", [](Formatter f, char *d, size_t m,
                size_t c) { return f(d, m, c, "%zu %zd %zx", SIZE_MAX, (ssize_t)-5, (size_t)4096); }},
    {"chars", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "%c%c%c", 'A', 200, '~'); }},
    {"nul char", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "a%cb", 0); }},
    {"percent", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "100%% of %d%%", 5); }},
    {"mixed",
     [](Formatter f, char *d, size_t m, size_t c) {
         return f(d, m, c, "[%s:%d] %s sent %u bytes to %x", "file.cpp", 120, "peer", 4096U, 0x7f000001U);
     }},
    {"long text", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "%s|%d", kLong.c_str(), 42); }},
    // Conversions handed on to vsnprintf_s, also after common ones.
    {"width", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "%s [%5d]", "x", 42); }},
    {"left justified", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "%d %-10s|", 1, "ab"); }},
    {"precision", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "%.3s %.2f", "abcdef", 3.14159); }},
    {"zero padded", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "%08x", 0xbeefU); }},
    {"pointer",
     [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "%p %p", (void *)0x1234, (void *)nullptr); }},
    {"short",
     [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "%hd %hhu", (short)-3, (unsigned char)250); }},
    {"double after string",
     [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "%s=%g", "ratio", 0.25); }},
    {"sign flag", [](Formatter f, char *d, size_t m, size_t c) { return f(d, m, c, "%+d % d", 5, 6); }},
};

// Runs a case into a heap area of exactly destMax bytes, so that a write
// past it shows under the address sanitizer.
struct Result {
    int n;
    std::string text; // the bytes a reader may look at: up to and with the terminator
};

Result RunCase(const Case &c, Formatter f, size_t destMax, size_t count)
{
    std::vector<char> area(destMax, '#');
    int n = c.call(f, area.data(), destMax, count);
    size_t shown = n >= 0 ? static_cast<size_t>(n) + 1 : (count < destMax ? count + 1 : 1);
    return {n, std::string(area.data(), shown)};
}

TEST(RunlogFormat, SameAsVsnprintfSForEveryCountAndFormat)
{
    for (const Case &c : kCases) {
        std::vector<char> probe(8192);
        int full = c.call(Reference, probe.data(), probe.size(), probe.size() - 1);
        ASSERT_GE(full, 0) << c.name;
        std::vector<size_t> counts;
        for (size_t k = 0; k <= static_cast<size_t>(full) + 2 && k < 80; ++k) {
            counts.push_back(k);
        }
        for (size_t k :
             {static_cast<size_t>(full) - 1, static_cast<size_t>(full), static_cast<size_t>(full) + 1, size_t(4066)}) {
            if (k < 100000) {
                counts.push_back(k);
            }
        }
        for (size_t count : counts) {
            for (size_t destMax : {count + 1, count + 40}) {
                Result want = RunCase(c, Reference, destMax, count);
                Result got = RunCase(c, Ours, destMax, count);
                EXPECT_EQ(want.n, got.n) << c.name << " count " << count << " destMax " << destMax;
                EXPECT_EQ(want.text, got.text) << c.name << " count " << count << " destMax " << destMax;
            }
        }
    }
}

TEST(RunlogFormat, CountNotBelowTheAreaBehavesAsVsnprintfS)
{
    // A count that leaves no room for the terminator, or no area at all.
    for (const Case &c : kCases) {
        for (size_t destMax : {size_t(1), size_t(5), size_t(64)}) {
            Result want = RunCase(c, Reference, destMax, destMax);
            Result got = RunCase(c, Ours, destMax, destMax);
            EXPECT_EQ(want.n, got.n) << c.name << " destMax " << destMax;
            EXPECT_EQ(want.text, got.text) << c.name << " destMax " << destMax;
        }
    }
    char area[8];
    EXPECT_EQ(-1, Ours(nullptr, 8, 4, "x"));
    EXPECT_EQ(-1, Ours(area, 8, 4, nullptr));
}

} // namespace
