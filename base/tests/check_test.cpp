// Length, character and forbidden-substring checks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kpz_string_check.h"

namespace {

TEST(StringChecks, Length)
{
    const struct {
        const char *text;
        unsigned int maxLen, minLen;
        int result;
    } cases[] = {
        {"", 8, 1, 1}, {"a", 8, 1, 0}, {"abcdefgh", 8, 1, 0}, {"abcdefghi", 8, 1, 1}, {"", 0, 0, 0}, {"ab", 1, 3, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, CheckStringLength(c.text, c.maxLen, c.minLen)) << c.text;
    }
    EXPECT_EQ(1, CheckStringLength(nullptr, 8, 0));
}

TEST(StringChecks, NormalCharacters)
{
    const struct {
        const char *text, *extra;
        int result;
    } cases[] = {
        {"abc_XYZ-019", nullptr, 0},
        {"", nullptr, 0},
        {"a b", nullptr, 1},
        {"a b", " ", 0},
        {"a.b", "", 1},
        {"a.b", ".,", 0},
        {"caf\xc3\xa9", nullptr, 1},
        {"caf\xc3\xa9", "\xc3\xa9", 0},
        {"a;b", ".", 1},
        {"a\tb", " ", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, CheckNormalString(c.text, c.extra)) << c.text;
    }
    EXPECT_EQ(1, CheckNormalString(nullptr, "x"));
}

TEST(StringChecks, NumberCharacters)
{
    const char *digits = "0123456789";
    const struct {
        const char *text, *set1, *set2;
        int result;
    } cases[] = {
        {"12345", digits, nullptr, 0},
        {"12a45", digits, nullptr, 1},
        {"", digits, nullptr, 1},
        {"12", nullptr, nullptr, 1},
        {"12", "", "", 1},
        {"1.5", digits, ".", 0},
        {"ff", nullptr, "abcdef", 0},
        {"-1", digits, nullptr, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, CheckNumberString(c.text, c.set1, c.set2)) << c.text;
    }
    EXPECT_EQ(1, CheckNumberString(nullptr, digits, nullptr));
}

TEST(StringChecks, SpecialStrings)
{
    using List = std::vector<std::string>;
    const struct {
        const char *text;
        List ignore, special;
        int result;
    } cases[] = {
        {"a--b", {"---"}, {"--"}, 1},
        {"a---b", {"---"}, {"--"}, 0},
        {"a----b", {"---"}, {"--"}, 0},
        {"a-b--", {"---"}, {"--"}, 1},
        {"x;y", {}, {";"}, 1},
        {"x;y", {";"}, {";"}, 0},           // ignored special string
        {"k=a;b", {"a;b"}, {";"}, 0},       // covered by an allowed longer text
        {"a;b and c;d", {"a;b"}, {";"}, 1}, // the second ";" is not covered
        {"a;b", {"b;a"}, {";"}, 1},
        {"select", {}, {"drop", ""}, 0}, // empty special strings are skipped
        {"", {}, {";"}, 0},
        {"1 or 1", {"or"}, {" or ", "--"}, 1}, // ignore shorter than the hit
        {"a' or 'b", {}, {"'", " or "}, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, CheckSpecialString(c.text, c.ignore, c.special)) << c.text;
    }
    EXPECT_EQ(1, CheckSpecialString(nullptr, {}, {}));
}

} // namespace
