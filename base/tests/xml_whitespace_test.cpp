// The class-wide whitespace setting, which only holds before the first
// CBB::CXml exists: a process of its own.
#include <gtest/gtest.h>

#include "kpz_xml.h"

TEST(XmlWhitespaceSetting, OnlyBeforeTheFirstObject)
{
    EXPECT_TRUE(CBB::CXml::IsWhiteSpaceCondensed());
    ASSERT_TRUE(CBB::CXml::SetCondenseWhiteSpace(false));
    EXPECT_FALSE(CBB::CXml::IsWhiteSpaceCondensed());
    ASSERT_TRUE(CBB::CXml::SetCondenseWhiteSpace(true));
    EXPECT_TRUE(CBB::CXml::IsWhiteSpaceCondensed());
    {
        CBB::CXml x;
        // Whitespace is kept whatever the setting says.
        ASSERT_TRUE(x.Parse("<a>  a   b  </a>"));
        EXPECT_STREQ("  a   b  ", x.GetElemValue());
    }
    EXPECT_FALSE(CBB::CXml::SetCondenseWhiteSpace(false));
    EXPECT_TRUE(CBB::CXml::IsWhiteSpaceCondensed());
}
