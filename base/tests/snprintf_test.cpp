#include "kpz_platform_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(KpzSnprintf, CountAtOrAboveTheSizeIsCutToSizeMinusOne)
{
    char buf[32];
    memset(buf, 'x', sizeof buf);
    // destMax 16, count 100: at most 15 characters, the text is cut, -1.
    EXPECT_EQ(KPZ_SNPRINTF(buf, 16, 100, "%s", "0123456789abcdefghij"), -1);
    EXPECT_STREQ(buf, "0123456789abcde");
    EXPECT_EQ(buf[16], 'x'); // nothing past the destination size
    EXPECT_EQ(KPZ_SNPRINTF(buf, 16, 16, "%d-%s", 42, "abc"), 6);
    EXPECT_STREQ(buf, "42-abc");
}

TEST(KpzSnprintf, FitsCountAndSize)
{
    char buf[16];
    EXPECT_EQ(KPZ_SNPRINTF(buf, sizeof buf, 15, "%u.%u.%u.%u", 10u, 0u, 0u, 1u), 8);
    EXPECT_STREQ(buf, "10.0.0.1");
    // A smaller count cuts the text and reports it.
    EXPECT_EQ(KPZ_SNPRINTF(buf, sizeof buf, 3, "%s", "abcdef"), -1);
    EXPECT_STREQ(buf, "abc");
    // Exactly size - 1 characters fit.
    EXPECT_EQ(KPZ_SNPRINTF(buf, sizeof buf, sizeof buf, "%s", "123456789012345"), 15);
    EXPECT_STREQ(buf, "123456789012345");
}

TEST(KpzSnprintf, RefusesEmptyOrMissingDestination)
{
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(KPZ_SNPRINTF(buf, 0, 0, "%s", "x"), -1);
    EXPECT_EQ(buf[0], 'a');
    EXPECT_EQ(KPZ_SNPRINTF(nullptr, 4, 3, "%s", "x"), -1);
}

} // namespace
