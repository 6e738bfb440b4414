// SQL templates read from a fixture file and formatted.
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "sql_exporter.h"

using CBB::CSQLExporter;

namespace {

// Falls back to "." when the directory can't be read, so paths built from the result stay relative
// and still resolve.
std::string CurrentDir()
{
    // The buffer comes from malloc and belongs to the caller; it is copied into a string before
    // being freed, and free accepts the null of a failed call.
    char *cwd = get_current_dir_name();
    const std::string dir = cwd != nullptr ? cwd : ".";
    free(cwd);
    return dir;
}

const std::string kTemplates = std::string(KPZ_SOURCE_DIR) + "/sqlexporter/tests/fixtures/templates.xml";
// The library keeps its codes private to its source file, so they are repeated here; changing a
// value there fails these tests.
const int kNotInitialised = 109100003;
const int kDoesNotFit = 109100006;

// Checked by the compiler, so a change that makes the class copyable stops the build instead of
// failing a test at run time.
static_assert(!std::is_copy_constructible<CSQLExporter>::value, "not copyable");
static_assert(!std::is_copy_assignable<CSQLExporter>::value, "not assignable");

// Reaches the va_list overload with a real argument list: a va_list matches that form better than
// the ellipsis, so the call does not go back through the variadic one.
int Forward(const CSQLExporter &s, const char *id, char *buf, int len, ...)
{
    va_list args;
    va_start(args, len);
    const int r = s.GetSQL(id, buf, len, args);
    va_end(args);
    return r;
}

class SqlExporter : public ::testing::Test {
protected:
    std::string Write(const std::string &name, const std::string &text)
    {
        const std::string path = CurrentDir() + "/" + name;
        // The stream is a temporary, destroyed at the end of the statement, so the text is flushed
        // and closed before the path is returned. An existing file of that name is overwritten.
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(SqlExporter, TemplatesReadAndFormatted)
{
    CSQLExporter s;
    ASSERT_TRUE(s.Init(kTemplates.c_str()));
    char buf[256];
    ASSERT_EQ(0, s.GetSQL("user.byName", buf, sizeof buf, "alice", 30));
    EXPECT_STREQ("select id, name from users where name = 'alice' and age > 30", buf);
    ASSERT_EQ(0, Forward(s, "cdata", buf, sizeof buf, 1, 2));
    EXPECT_STREQ("select * from t where a < 1 and b > 2", buf);
    // With nothing after len only the variadic overload is viable, so a template without
    // conversions needs no dummy argument.
    ASSERT_EQ(0, s.GetSQL("trimmed", buf, sizeof buf));
    EXPECT_STREQ("select 1", buf); // the first of the two, trimmed
    ASSERT_EQ(0, s.GetSQL("empty", buf, sizeof buf));
    EXPECT_STREQ("", buf);
    ASSERT_EQ(0, s.GetSQL("percent", buf, sizeof buf, 7u));
    EXPECT_STREQ("update quota set used = 100% where id = 7", buf);
    ASSERT_EQ(0, s.GetSQL("literal.n", buf, sizeof buf));
    EXPECT_STREQ("select '%n'", buf);
    ASSERT_EQ(0, s.GetSQL("tab", buf, sizeof buf));
    EXPECT_STREQ("\tselect tab\t", buf); // only spaces are trimmed
    // Values go in unquoted: escaping is the caller's.
    ASSERT_EQ(0, s.GetSQL("user.byName", buf, sizeof buf, "x' or '1'='1", 0));
    EXPECT_STREQ("select id, name from users where name = 'x' or '1'='1' and age > 0", buf);

    EXPECT_EQ(2, s.GetSQL("second.list", buf, sizeof buf)); // only the first sqllist
    EXPECT_EQ(2, s.GetSQL("missing", buf, sizeof buf));
    // Init trims the identifiers it stores, but GetSQL looks up its id as given, so padding makes
    // the lookup miss.
    EXPECT_EQ(2, s.GetSQL("  trimmed  ", buf, sizeof buf));
    EXPECT_EQ(2, s.GetSQL(nullptr, buf, sizeof buf));
    EXPECT_EQ(2, s.GetSQL("empty", nullptr, 10));
    EXPECT_EQ(2, s.GetSQL("empty", buf, 0));
    EXPECT_EQ(2, s.GetSQL("empty", buf, -5));
}

// A "%n" conversion would write through the caller's arguments: such a
// template is not stored, and a later one under the same id neither.
TEST_F(SqlExporter, TemplatesThatWriteThroughArgumentsAreRefused)
{
    CSQLExporter s;
    ASSERT_TRUE(s.Init(kTemplates.c_str()));
    char buf[64];
    // A refused id gives the same 2 as an unknown one, so the fixture must go on defining these
    // ids for the check to mean anything.
    for (const char *id : {"count", "count.width", "count.hh", "count.positional", "count.flags"}) {
        EXPECT_EQ(2, s.GetSQL(id, buf, sizeof buf, "a", "b")) << id;
    }
}

// Every conversion of type n, in whatever form, is refused; "%%n" is text.
TEST_F(SqlExporter, EveryFormOfTheCountConversionIsRefused)
{
    // A percent sign consumes the one after it. In "%%%n" the first two pair up and the third
    // starts a conversion that ends in n, so it is refused; in "%%%%n" both pairs are literal and
    // the n is plain text.
    const struct {
        const char *text;
        const char *formatted; // nullptr: refused
    } forms[] = {
        {"%n", nullptr},     {"%hhn", nullptr},         {"%hn", nullptr},        {"%ln", nullptr},  {"%lln", nullptr},
        {"%jn", nullptr},    {"%zn", nullptr},          {"%Zn", nullptr},        {"%tn", nullptr},  {"%Ln", nullptr},
        {"%qn", nullptr},    {"%1$n", nullptr},         {"%*n", nullptr},        {"%-5n", nullptr}, {"%.3n", nullptr},
        {"%*.*n", nullptr},  {"%2$*1$n", nullptr},      {"% n", nullptr},        {"%'n", nullptr},  {"%In", nullptr},
        {"%#0+Zn", nullptr}, {"%%%n", nullptr},         {"a %s b %Zn", nullptr}, {"%%n", "%n"},     {"%%%%n", "%%n"},
        {"%%5n", "%5n"},     {"%%Zn done", "%Zn done"},
    };
    std::string xml = "<sqllist>";
    for (size_t i = 0; i < sizeof forms / sizeof forms[0]; ++i) {
        // Each form gets its own id from its index, f0 to f26, because one refused template would
        // keep out later ones sharing its id.
        xml += "<sql id=\"f" + std::to_string(i) + "\">" + forms[i].text + "</sql>";
    }
    const std::string path = Write("forms.xml", xml + "</sqllist>");
    CSQLExporter s;
    ASSERT_TRUE(s.Init(path.c_str()));
    for (size_t i = 0; i < sizeof forms / sizeof forms[0]; ++i) {
        SCOPED_TRACE(forms[i].text);
        const std::string id = "f" + std::to_string(i);
        // Were the template stored, its conversion would write here.
        long long sink = 0;
        char buf[64];
        // The accepted forms have no conversions, so printf rules let the surplus pointers be
        // ignored.
        const int r = s.GetSQL(id.c_str(), buf, sizeof buf, &sink, &sink, &sink);
        if (forms[i].formatted == nullptr) {
            EXPECT_EQ(2, r);
        } else {
            ASSERT_EQ(0, r);
            EXPECT_STREQ(forms[i].formatted, buf);
        }
        EXPECT_EQ(0, sink);
    }
}

// A literal 0 or NULL after len selects the argument-list form.
TEST_F(SqlExporter, NullArgumentListIsRefused)
{
    CSQLExporter s;
    ASSERT_TRUE(s.Init(kTemplates.c_str()));
    char buf[16] = "unchanged";
    // A literal 0 converts to a null pointer, which outranks the ellipsis in overload resolution;
    // the null list is rejected before anything is formatted, so buf keeps its text.
    EXPECT_EQ(2, s.GetSQL("ten", buf, sizeof buf, 0));
    EXPECT_EQ(2, s.GetSQL("ten", buf, sizeof buf, nullptr));
    EXPECT_STREQ("unchanged", buf);
    // The cast yields an ordinary int, not a null pointer constant, so the variadic form is
    // chosen.
    ASSERT_EQ(0, s.GetSQL("ten", buf, sizeof buf, static_cast<int>(0)));
    EXPECT_STREQ("0123456789", buf);
}

TEST_F(SqlExporter, StatementMustFitWithItsTerminator)
{
    CSQLExporter s;
    ASSERT_TRUE(s.Init(kTemplates.c_str()));
    // Ten characters plus the NUL need exactly 11 bytes: a len of 10 fails and 11 succeeds.
    char buf[11];
    EXPECT_EQ(kDoesNotFit, s.GetSQL("ten", buf, 10));
    ASSERT_EQ(0, s.GetSQL("ten", buf, 11));
    EXPECT_STREQ("0123456789", buf);
    char small[8];
    EXPECT_EQ(kDoesNotFit, s.GetSQL("user.byName", small, sizeof small, "alice", 1));
}

TEST_F(SqlExporter, InitialisationStates)
{
    CSQLExporter s;
    char buf[64];
    EXPECT_EQ(kNotInitialised, s.GetSQL("ten", buf, sizeof buf));
    EXPECT_EQ(2, s.GetSQL("ten", nullptr, 64)); // arguments are checked first
    ASSERT_TRUE(s.Init(kTemplates.c_str()));
    EXPECT_EQ(0, s.GetSQL("ten", buf, sizeof buf));
    s.Clean();
    EXPECT_EQ(kNotInitialised, s.GetSQL("ten", buf, sizeof buf));
    // A second Clean finds the store uninitialised and does nothing; Init must still work
    // afterwards.
    s.Clean();
    ASSERT_TRUE(s.Init(kTemplates.c_str()));
    EXPECT_FALSE(s.Init("/nonexistent/templates.xml")); // drops what it had
    EXPECT_EQ(kNotInitialised, s.GetSQL("ten", buf, sizeof buf));
    EXPECT_FALSE(s.Init(nullptr));

    const struct {
        const char *name, *text;
        bool ok;
    } files[] = {
        {"other.xml", "<templates><sql id=\"a\">x</sql></templates>", false},
        {"nochild.xml", "<sqllist/>", false},
        {"textfirst.xml", "<sqllist>text<sql id=\"a\">x</sql></sqllist>", false},
        {"noid.xml", "<sqllist><sql>x</sql><sql name=\"a\">y</sql></sqllist>", true},
        {"broken.xml", "<sqllist><sql id=\"a\">x</sqllist>", false},
    };
    // One exporter serves all cases because Init starts by dropping the previous state.
    for (const auto &f : files) {
        const std::string path = Write(f.name, f.text);
        EXPECT_EQ(f.ok, s.Init(path.c_str())) << f.name;
        // After a successful Init the missing "a" gives 2, since elements without an id are
        // skipped but the store still counts as initialised; after a failed one the state check
        // answers first.
        EXPECT_EQ(f.ok ? 2 : kNotInitialised, s.GetSQL("a", buf, sizeof buf)) << f.name;
    }
}

TEST_F(SqlExporter, TrimBlank)
{
    // For "  a b  " the tail is cut after index 4, then the two leading spaces go, leaving the
    // inner one. Tabs and newlines stop the trimming.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\tx ", "\tx"}, {" x\n", "x\n"}, {"x", "x"},
    };
    for (const auto &c : cases) {
        std::string s = c.in;
        CBB::TrimBlank(s);
        EXPECT_EQ(c.out, s) << '"' << c.in << '"';
    }
}

} // namespace
