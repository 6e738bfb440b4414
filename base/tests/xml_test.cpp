// CBB::CXml: loading, walking, editing and saving documents; paths; the
// checked saves.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <type_traits>

#include <gtest/gtest.h>

#include "RestTestSupport.h"

#include "kpz_xml.h"

using CBB::CXml;

// Callers compile against the layout: seven fields, no virtual member.
static_assert(!std::is_polymorphic<CXml>::value, "no virtual member");
static_assert(sizeof(CXml) == 6 * sizeof(void *) + sizeof(std::string), "seven fields");
static_assert(!std::is_copy_constructible<CXml>::value && !std::is_copy_assignable<CXml>::value, "one owner");

namespace {

std::string ReadText(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Stream(CXml &x)
{
    unsigned int len = 0;
    const char *s = x.GetXMLStream(len);
    return s ? s : "(null)";
}

class XmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch = std::make_unique<resttest::TempDir>(resttest::CurrentDir() + "/xml");
        m_dir = m_scratch->path();
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { EXPECT_TRUE(m_scratch->Remove()); }
    std::string Path(const std::string &name) const { return m_dir + "/" + name; }

    std::unique_ptr<resttest::TempDir> m_scratch;
    std::string m_dir;
};

const std::string kFixture = std::string(KPZ_SOURCE_DIR) + "/base/tests/fixtures/services.xml";

TEST_F(XmlTest, LoadWalkEditSave)
{
    CXml x(kFixture.c_str());
    ASSERT_TRUE(x.Load());
    EXPECT_STREQ("Services", x.GetElem());
    EXPECT_STREQ("2", x.GetAttributeValue("version"));
    ASSERT_TRUE(x.IntoElem());
    EXPECT_STREQ("Service", x.GetElem());
    EXPECT_STREQ("alarm", x.GetAttributeValue("name"));
    EXPECT_EQ(nullptr, x.GetAttributeValue("missing"));
    ASSERT_TRUE(x.IntoElem());
    EXPECT_STREQ("Path", x.GetElem());
    EXPECT_STREQ("/opt/alarm", x.GetElemValue());
    ASSERT_TRUE(x.NextElem()); // over the comment
    EXPECT_STREQ("Agent", x.GetElem());
    EXPECT_STREQ("127.0.0.1", x.GetElemValue());
    EXPECT_FALSE(x.NextElem());
    x.OutOfElem();
    ASSERT_TRUE(x.NextElem());
    EXPECT_STREQ("config", x.GetAttributeValue("name"));
    EXPECT_STREQ("a < b && c", x.GetElemValueEx("Services/Service[1]/Note"));
    EXPECT_STREQ("  two  spaces & a <tag>  ", x.GetElemValueEx("/Service[1]/Motto"));
    EXPECT_STREQ("", x.GetElemValueEx("/Empty"));
    EXPECT_EQ(nullptr, x.GetElemValueEx("/Service[2]"));
    EXPECT_EQ(nullptr, x.GetElemValueEx(nullptr));

    // Edit: a value, an attribute, a new element, a removed one.
    ASSERT_TRUE(x.SetElemValueEx("/Service/Agent", "10.0.0.7"));
    ASSERT_TRUE(x.FindElemEx("/Service[1]"));
    x.OutOfElem(); // FindElemEx left the cursor on the first child
    x.AddAttribute("port", "9000");
    x.ModifyAttributeValue("name", "cfg");
    x.ModifyAttributeValue("absent", "x");
    EXPECT_EQ(nullptr, x.GetAttributeValue("absent"));
    ASSERT_TRUE(x.FindElemEx("/Empty"));
    ASSERT_TRUE(x.AddElem("Added"));
    ASSERT_TRUE(x.SetElemValue("new"));
    ASSERT_TRUE(x.FindElemEx("/Empty"));
    ASSERT_TRUE(x.RemoveElem());
    EXPECT_STREQ("Service", x.GetElem()); // the previous sibling element

    const std::string saved = Path("saved.xml");
    ASSERT_TRUE(x.Save(saved.c_str()));
    const std::string text = ReadText(saved);
    EXPECT_NE(std::string::npos, text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_NE(std::string::npos, text.find("\n    <Service")); // indented
    EXPECT_NE(std::string::npos, text.find("<![CDATA[a < b && c]]>"));
    EXPECT_NE(std::string::npos, text.find("&amp; a &lt;tag&gt;"));
    EXPECT_EQ(std::string::npos, text.find("<Empty"));

    CXml y(nullptr);
    ASSERT_TRUE(y.Load(saved.c_str()));
    EXPECT_STREQ("10.0.0.7", y.GetElemValueEx("/Service/Agent"));
    EXPECT_STREQ("new", y.GetElemValueEx("/Added"));
    ASSERT_TRUE(y.FindElemEx("/Service[1]"));
    y.OutOfElem();
    EXPECT_STREQ("9000", y.GetAttributeValue("port"));
    EXPECT_STREQ("cfg", y.GetAttributeValue("name"));
    EXPECT_STREQ("  two  spaces & a <tag>  ", y.GetElemValueEx("/Service[1]/Motto"));
}

TEST_F(XmlTest, Paths)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<CloudConfig><WorkMode><WorkMode>cluster</WorkMode></WorkMode>"
                        "<Net><Face id=\"1\"/><Face id=\"2\"/><Ip>1.2.3.4</Ip></Net></CloudConfig>"));
    const struct {
        const char *path;
        const char *value; // NULL: not found
    } cases[] = {
        {"CloudConfig/WorkMode/WorkMode", "cluster"},
        {"/WorkMode/WorkMode", "cluster"},
        {"WorkMode/WorkMode", nullptr},
        {"//WorkMode//WorkMode/", "cluster"},
        {"CloudConfig/Net/Ip", "1.2.3.4"},
        {"CloudConfig/Net/Face[1]", ""},
        {"CloudConfig/Net/Face[2]", nullptr},
        {"CloudConfig/Nothing", nullptr},
        {"Other", nullptr},
    };
    for (const auto &c : cases) {
        const char *v = x.GetElemValueEx(c.path);
        if (c.value == nullptr) {
            EXPECT_EQ(nullptr, v) << c.path;
        } else {
            ASSERT_NE(nullptr, v) << c.path;
            EXPECT_STREQ(c.value, v) << c.path;
        }
    }
    ASSERT_TRUE(x.FindElemEx("CloudConfig/Net/Face[1]"));
    EXPECT_STREQ("2", x.GetAttributeValue("id"));
    // An element with element children: the cursor ends on its first child.
    ASSERT_TRUE(x.FindElemEx("/Net"));
    EXPECT_STREQ("Face", x.GetElem());
    EXPECT_STREQ("1", x.GetAttributeValue("id"));

    // A base position: relative paths start there.
    ASSERT_TRUE(x.SetBaseElem("/Net"));
    EXPECT_STREQ("1.2.3.4", x.GetElemValueEx("Ip"));
    EXPECT_STREQ("", x.GetElemValueEx("Face[1]"));
    EXPECT_STREQ("cluster", x.GetElemValueEx("/WorkMode/WorkMode"));
    ASSERT_TRUE(x.GetBasePos());
    EXPECT_STREQ("1", x.GetAttributeValue("id"));
}

TEST_F(XmlTest, IndexedStepsAndCreatingPaths)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<R><A>1</A><A>2</A><B/></R>"));
    EXPECT_STREQ("2", x.GetElemValueEx("R/A[1]"));
    EXPECT_EQ(nullptr, x.GetElemValueEx("R/A[2]"));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(x.MkAndFindElemEx("R/A[2]"));
    EXPECT_EQ("FALSE:A 1 A\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("<R><A>1</A><A>2</A><B/><A/></R>", Stream(x));
    EXPECT_TRUE(x.MkAndFindElemEx(nullptr));

    // Building a document from nothing.
    CXml y;
    ASSERT_TRUE(y.MkAndSetElemValueEx("Root/A/B", "v"));
    ASSERT_TRUE(y.MkAndSetElemValueEx("Root/A/C", "w"));
    ASSERT_TRUE(y.MkAndSetElemValueEx("Root/A/C", "w2")); // replaces
    EXPECT_EQ("<Root><A><B>v</B><C>w2</C></A></Root>", Stream(y));
}

// Every element made gets its trace line, counting on from the ones found.
TEST_F(XmlTest, MakingSeveralSiblingsTracesEach)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<R><A>1</A><A>2</A><B/></R>"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(x.MkAndFindElemEx("R/A[3]"));
    EXPECT_EQ("FALSE:A 1 A\nFALSE:A 2 A\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("<R><A>1</A><A>2</A><B/><A/><A/></R>", Stream(x));
}

// Where a failed NextElem and a GetRootPos without root leave the cursor,
// seen through the edits made there.
TEST_F(XmlTest, CursorAfterFailedMoves)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<r><a/><!--c1--><!--c2--></r>"));
    ASSERT_TRUE(x.IntoElem());
    EXPECT_FALSE(x.NextElem()); // on the last comment passed
    ASSERT_TRUE(x.AddElemBeforeCurNode("n"));
    EXPECT_EQ("<r><a/><!--c1--><n/><!--c2--></r>", Stream(x));

    CXml y;
    ASSERT_TRUE(y.Parse("<?xml version=\"1.0\"?><r/>"));
    ASSERT_TRUE(y.RemoveElem()); // the cursor on the document
    ASSERT_TRUE(y.IntoElem());   // on the declaration
    y.GetRootPos();              // no root: an empty cursor
    EXPECT_FALSE(y.RemoveElem());
    EXPECT_EQ("<?xml version=\"1.0\"?>", Stream(y));
}

TEST_F(XmlTest, CursorMoves)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<r><a/><!--c--><b>t</b>text<c k=\"v\"/></r>"));
    ASSERT_TRUE(x.IntoElem());
    EXPECT_STREQ("a", x.GetElem());
    EXPECT_FALSE(x.FindElem("zzz")); // last sibling is an element: cursor back on a
    EXPECT_STREQ("a", x.GetElem());
    ASSERT_TRUE(x.FindElem("c"));
    EXPECT_STREQ("v", x.GetAttributeValue("k"));
    ASSERT_TRUE(x.FindElem("a"));
    ASSERT_TRUE(x.NextElem()); // over the comment onto b
    EXPECT_STREQ("t", x.GetElemValue());
    EXPECT_FALSE(x.IntoElem()); // first child is text
    ASSERT_TRUE(x.NextElem());  // stops on the text sibling
    EXPECT_EQ(nullptr, x.GetAttributeValue("k"));
    EXPECT_STREQ("", x.GetElemValue());
    EXPECT_STREQ("c", x.GetElem()); // moves on to the next element
    EXPECT_FALSE(x.NextElem());
    ASSERT_TRUE(x.FindElem("a"));
    EXPECT_TRUE(x.FindElemValue("c"));
    EXPECT_FALSE(x.FindElemValue("a")); // forward only
    ASSERT_TRUE(x.FindElem("a"));
    EXPECT_FALSE(x.NextElemEx(1)); // a is followed by b
    ASSERT_TRUE(x.FindElem("a"));
    EXPECT_TRUE(x.NextElemEx(0));
    x.OutOfElem();
    EXPECT_STREQ("r", x.GetElem());
    x.OutOfElem(); // the document
    EXPECT_EQ(nullptr, x.GetElem());
    x.OutOfElem(); // no parent: nothing
    x.GetRootPos();
    EXPECT_STREQ("r", x.GetElem());

    // Nothing loaded: every operation fails cleanly.
    CXml empty;
    EXPECT_EQ(nullptr, empty.GetElem());
    EXPECT_FALSE(empty.IntoElem());
    EXPECT_FALSE(empty.NextElem());
    EXPECT_FALSE(empty.FindElem("a"));
    EXPECT_FALSE(empty.FindElemEx("/a"));
    EXPECT_FALSE(empty.NextElemEx(1));
    EXPECT_STREQ("", empty.GetElemValue());
    EXPECT_EQ(nullptr, empty.GetAttributeValue("a"));
    EXPECT_FALSE(empty.SetElemValue("x"));
    EXPECT_FALSE(empty.RemoveElem());
    EXPECT_FALSE(empty.AddChildElem("x"));
    EXPECT_FALSE(empty.Save());
    EXPECT_FALSE(empty.safeSave());
    EXPECT_FALSE(empty.Load());
    EXPECT_FALSE(empty.Parse(nullptr));
    empty.ModifyElemName("x");
    empty.ModifyElemValue("x");
    empty.AddAttribute("a", "b");
    empty.Print();
}

TEST_F(XmlTest, EditingTheTree)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<r><b/></r>"));
    ASSERT_TRUE(x.IntoElem());
    ASSERT_TRUE(x.AddElemBeforeCurNode("a")); // first child
    ASSERT_TRUE(x.AddChildElem("a1"));
    ASSERT_TRUE(x.FindElem("b"));
    ASSERT_TRUE(x.AddElemBeforeCurNode("ab")); // between a and b
    ASSERT_TRUE(x.AddElem("z"));               // last child of r
    ASSERT_TRUE(x.SetElemValueCDATA("x<y"));
    ASSERT_TRUE(x.FindElem("a"));
    ASSERT_TRUE(x.SetChildData("child"));
    ASSERT_TRUE(x.AddChildAttribute("k", "v"));
    EXPECT_FALSE(x.FindElem("b") && x.SetChildData("none")); // b has no child
    ASSERT_TRUE(x.FindElem("ab"));
    x.ModifyElemName("renamed");
    x.ModifyElemValue("filled"); // no child: a text is added
    x.ModifyElemValue("refilled");
    x.ModifyElemValueCDATA("c&d");
    EXPECT_EQ("<r><a><a1 k=\"v\">child</a1></a><renamed><![CDATA[c&d]]></renamed><b/><z><![CDATA[x<y]]></z></r>",
              Stream(x));
    x.RemoveAttribute("none");
    ASSERT_TRUE(x.FindElemEx("/a/a1"));
    x.RemoveAttribute("k");
    EXPECT_EQ(nullptr, x.GetAttributeValue("k"));

    // Removing: previous element, else next element, else the parent.
    ASSERT_TRUE(x.FindElemEx("/b"));
    ASSERT_TRUE(x.RemoveElem());
    EXPECT_STREQ("renamed", x.GetElem());
    ASSERT_TRUE(x.FindElemEx("/a"));
    x.OutOfElem();
    ASSERT_TRUE(x.RemoveElem()); // a: no previous element
    EXPECT_STREQ("renamed", x.GetElem());
    CXml y;
    ASSERT_TRUE(y.Parse("<p><only/></p>"));
    ASSERT_TRUE(y.IntoElem());
    ASSERT_TRUE(y.RemoveElem());
    EXPECT_STREQ("p", y.GetElem());
    ASSERT_TRUE(y.RemoveElem()); // the root: the cursor is on the document
    EXPECT_EQ(nullptr, y.GetElem());
    EXPECT_EQ(nullptr, y.GetAttributeValue("a"));
    EXPECT_FALSE(y.RemoveElem());
    EXPECT_FALSE(y.AddElem("orphan")); // the document has no parent
}

// A base position inside a removed subtree is dropped, not left dangling.
TEST_F(XmlTest, RemovingTheBaseSubtree)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<r><a><b/><c>1</c></a><d>2</d></r>"));
    ASSERT_TRUE(x.SetBaseElem("/a"));
    EXPECT_STREQ("b", x.GetElem());
    ASSERT_TRUE(x.FindElemEx("/a"));
    x.OutOfElem();
    ASSERT_TRUE(x.RemoveElem());
    EXPECT_TRUE(x.GetBasePos()); // the root again
    EXPECT_STREQ("r", x.GetElem());
    EXPECT_STREQ("2", x.GetElemValueEx("r/d"));
}

// The base node outside the removed subtree, the base element inside it: the
// element goes, and later edits at the base land nowhere, not on a recycled node.
TEST_F(XmlTest, RemovingTheBaseElementOnly)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<r><a><x/></a><!--c--></r>"));
    ASSERT_TRUE(x.IntoElem());
    EXPECT_FALSE(x.NextElem());          // onto the comment; the element view stays on a
    ASSERT_TRUE(x.SetBaseElem(nullptr)); // base node the comment, base element a
    ASSERT_TRUE(x.FindElem("a"));
    ASSERT_TRUE(x.RemoveElem());
    EXPECT_STREQ("r", x.GetElem());
    ASSERT_TRUE(x.AddChildElem("b")); // tinyxml2 hands out a's freed place again
    ASSERT_TRUE(x.GetBasePos());
    x.AddAttribute("k", "v");
    EXPECT_EQ(nullptr, x.GetAttributeValue("k"));
    EXPECT_EQ("<r><!--c--><b/></r>", Stream(x));
}

// Names that are not XML names would be saved as a document nobody loads.
TEST_F(XmlTest, NamesMustBeXmlNames)
{
    const struct {
        const char *name;
        bool ok;
    } names[] = {
        {"a", true},
        {"_x", true},
        {"ns:el", true},
        {"a-b.c9", true},
        {"\xc3\xa9"
         "t\xc3\xa9",
         true},
        {"\xe5\x90\x8d", true},
        {"a\xc2\xb7"
         "b",
         true},
        {"", false},
        {"1a", false},
        {"-a", false},
        {".a", false},
        {"a b", false},
        {"a<b", false},
        {"a>", false},
        {"a\"", false},
        {"a=b", false},
        {"a&b", false},
        {"a/b", false},
        {"\xc2\xb7"
         "a",
         false},
        {"\xff", false},
        {"a\xc3", false},
        {"\xc0\xaf", false},
        {"\xed\xa0\x80", false},
    };
    for (const auto &n : names) {
        SCOPED_TRACE(n.name);
        CXml x;
        ASSERT_TRUE(x.Parse("<r><s/></r>"));
        ASSERT_TRUE(x.IntoElem());
        EXPECT_EQ(n.ok, x.AddChildElem(n.name));
        EXPECT_EQ(n.ok, x.AddElemBeforeCurNode(n.name));
        ASSERT_TRUE(x.FindElem("s"));
        EXPECT_EQ(n.ok, x.AddElem(n.name));
        ASSERT_TRUE(x.FindElem("s"));
        x.AddAttribute(n.name, "v");
        EXPECT_EQ(n.ok, x.GetAttributeValue(n.name) != nullptr);
        if (n.name[0] != '\0' && strchr(n.name, '/') == nullptr) { // else a path of other steps
            EXPECT_EQ(n.ok, x.MkAndSetElemValueEx((std::string("r/s/") + n.name).c_str(), "t"));
        }
        x.GetRootPos();
        x.ModifyElemName(n.name);
        EXPECT_EQ(n.ok, x.GetElem() != nullptr && std::string(n.name) == x.GetElem());
        const std::string text = Stream(x);
        if (!n.ok) {
            EXPECT_EQ("<r><s/></r>", text);
        }
        CXml again;
        EXPECT_TRUE(again.Parse(text.c_str())) << text;
    }
}

// tinyxml2 prints and destroys recursively: a tree is kept within the depth
// the parser loads, and what was built can be loaded again.
TEST_F(XmlTest, NestingStopsAtTheDepthTheParserLoads)
{
    CXml x;
    ASSERT_TRUE(x.AddElem("d"));
    int depth = 1;
    while (depth < 200000 && x.AddChildElem("d")) {
        ASSERT_TRUE(x.IntoElem());
        ++depth;
    }
    EXPECT_EQ(98, depth);
    EXPECT_TRUE(x.AddElem("e")); // a sibling at the same depth
    EXPECT_TRUE(x.AddElemBeforeCurNode("f"));
    EXPECT_FALSE(x.AddChildElem("g"));
    ASSERT_TRUE(x.SetElemValue("deepest"));
    CXml again;
    EXPECT_TRUE(again.Parse(Stream(x).c_str()));

    // Paths that create elements stop there too.
    std::string path = "n1";
    for (int i = 2; i <= 98; ++i) {
        path += "/n" + std::to_string(i);
    }
    CXml y;
    ASSERT_TRUE(y.MkAndSetElemValueEx(path.c_str(), "v"));
    CXml z;
    EXPECT_FALSE(z.MkAndSetElemValueEx((path + "/n99").c_str(), "v"));
    EXPECT_EQ(std::string::npos, Stream(z).find("v")) << "no value at a shallower element";
    CXml loaded;
    ASSERT_TRUE(loaded.Parse(Stream(y).c_str()));
    ASSERT_TRUE(loaded.FindElemEx(path.c_str()));
    EXPECT_STREQ("v", loaded.GetElemValue());
    EXPECT_FALSE(loaded.AddChildElem("q")); // a loaded tree at the limit
}

TEST_F(XmlTest, DeclarationAndStream)
{
    CXml a;
    unsigned int len = 77;
    const char *s = a.GetXMLStream(len);
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("", s);
    EXPECT_EQ(0u, len);
    ASSERT_TRUE(a.AddElem("a"));
    s = a.GetXMLStream(len);
    EXPECT_STREQ("<a/>", s);
    EXPECT_EQ(5u, len);
    ASSERT_TRUE(a.AddDeclaration("ignored", "ignored", "ignored"));
    EXPECT_EQ("<a/><?xml version=\"1.0\" encoding=\"UTF-8\"?>", Stream(a));

    const std::string path = Path("new.xml");
    CXml b(path.c_str());
    ASSERT_TRUE(b.AddDeclaration(nullptr, nullptr, nullptr));
    ASSERT_TRUE(b.AddElem("root"));
    ASSERT_TRUE(b.AddChildElem("child"));
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><child/></root>", Stream(b));
    ASSERT_TRUE(b.Save());
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n    <child/>\n</root>\n", ReadText(path));
}

TEST_F(XmlTest, WhitespaceAndEntities)
{
    EXPECT_TRUE(CXml::IsWhiteSpaceCondensed());
    EXPECT_FALSE(CXml::SetCondenseWhiteSpace(false)); // objects exist already
    EXPECT_TRUE(CXml::IsWhiteSpaceCondensed());
    CXml x;
    ASSERT_TRUE(x.Parse("<a t=\"&lt;1&amp;2&gt;\"><w>  x  \n\t y  </w><b>&#65;&#x42;&quot;&apos;</b></a>"));
    EXPECT_STREQ("<1&2>", x.GetAttributeValue("t"));
    EXPECT_STREQ("  x  \n\t y  ", x.GetElemValueEx("/w"));
    EXPECT_STREQ("AB\"'", x.GetElemValueEx("/b"));
    x.GetRootPos();
    x.AddAttribute("u", "a\"<&");
    EXPECT_EQ("<a t=\"&lt;1&amp;2&gt;\" u=\"a&quot;&lt;&amp;\"><w>  x  \n\t y  </w><b>AB\"'</b></a>", Stream(x));
}

TEST_F(XmlTest, BadDocumentsAreRefused)
{
    const auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) {
            s += "<e>";
        }
        for (int i = 0; i < depth; ++i) {
            s += "</e>";
        }
        return s;
    };
    CXml x;
    EXPECT_TRUE(x.Parse(nested(50).c_str()));
    EXPECT_FALSE(x.Parse(nested(150).c_str()));
    EXPECT_FALSE(x.Parse(nested(200000).c_str())); // no stack exhaustion
    EXPECT_EQ(nullptr, x.GetElem());               // a failed parse leaves an empty document
    std::ofstream(Path("deep.xml")) << nested(5000);
    EXPECT_FALSE(x.Load(Path("deep.xml").c_str()));
    for (const char *bad : {"", "<a>", "<a></b>", "<a x=1/>", "text"}) {
        EXPECT_FALSE(x.Parse(bad)) << bad;
    }
    EXPECT_FALSE(x.Load(Path("missing.xml").c_str()));
    EXPECT_FALSE(x.Load(nullptr));
}

TEST_F(XmlTest, LoadReplacesTheDocument)
{
    std::ofstream(Path("one.xml")) << "<one><x>1</x></one>";
    std::ofstream(Path("two.xml")) << "<two><y>2</y></two>";
    const std::string one = Path("one.xml"), two = Path("two.xml");
    CXml x(one.c_str());
    ASSERT_TRUE(x.Load());
    ASSERT_TRUE(x.SetBaseElem("one/x"));
    ASSERT_TRUE(x.Load(two.c_str()));
    ASSERT_TRUE(x.GetBasePos()); // base cleared: the new root
    EXPECT_STREQ("two", x.GetElem());
    EXPECT_EQ("<two><y>2</y></two>", Stream(x));
}

TEST_F(XmlTest, SavesCheckEveryWrite)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<a><b>text</b></a>"));
    EXPECT_FALSE(x.Save("/dev/full"));
    EXPECT_FALSE(x.Save(Path("no/such/dir.xml").c_str()));
    EXPECT_FALSE(x.Save(nullptr));

    // safeSave: y.xml_bk is written, then renamed over y.xml.
    const std::string y = Path("y.xml");
    std::ofstream(y) << "<old/>";
    ASSERT_TRUE(x.Save(y.c_str()));
    ASSERT_TRUE(x.Parse("<a><b>new</b></a>"));
    ASSERT_TRUE(x.Load(y.c_str()));
    ASSERT_TRUE(x.SetElemValueEx("/b", "changed"));
    ASSERT_TRUE(x.safeSave());
    EXPECT_FALSE(Exists(y + "_bk"));
    EXPECT_NE(std::string::npos, ReadText(y).find("<b>changed</b>"));

    // A file-size limit that the backup passes: the original is untouched.
    const std::string before = ReadText(y);
    std::string big(100000, 'v');
    ASSERT_TRUE(x.SetElemValueEx("/b", big.c_str()));
    struct rlimit old, small = {4096, 0};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    small.rlim_max = old.rlim_max;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const bool safe = x.safeSave();
    const bool plain = x.Save(Path("plain.xml").c_str());
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(safe);
    EXPECT_FALSE(plain);
    EXPECT_EQ(before, ReadText(y));
}

TEST_F(XmlTest, SafeSaveBackupNameMustFit)
{
    ASSERT_EQ(0, mkdir(Path("d").c_str(), 0755));
    ASSERT_EQ(0, chdir(m_dir.c_str()));
    CXml x;
    ASSERT_TRUE(x.Parse("<a/>"));
    const std::string fits = "d/" + std::string(251, 'f'); // backup name: 256 characters
    const std::string tooLong = "d/" + std::string(252, 'g');
    EXPECT_TRUE(x.Save(fits.c_str()));
    EXPECT_TRUE(x.safeSave());
    EXPECT_TRUE(Exists(fits));
    EXPECT_FALSE(Exists(fits + "_bk"));
    EXPECT_FALSE(x.Save(nullptr));
    x.Save(tooLong.c_str());
    ASSERT_EQ(0, unlink(tooLong.c_str()));
    EXPECT_FALSE(x.safeSave());
    EXPECT_FALSE(Exists(tooLong));
    // Nothing written under a shortened name either.
    EXPECT_FALSE(Exists(tooLong + "_b"));
    EXPECT_FALSE(Exists(tooLong + "_"));
    ASSERT_EQ(0, chdir(".."));
}

// Objects of their own on many threads at once share nothing but the
// class-wide flags.
TEST_F(XmlTest, ObjectsOnManyThreads)
{
    std::vector<std::thread> threads;
    std::vector<int> found(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &found] {
            for (int i = 0; i < 50; ++i) {
                CXml x;
                const std::string text = "<r><v>" + std::to_string(t * 1000 + i) + "</v></r>";
                if (x.Parse(text.c_str()) && std::to_string(t * 1000 + i) == x.GetElemValueEx("/v")) {
                    ++found[t];
                }
                CXml::IsWhiteSpaceCondensed();
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    for (int n : found) {
        EXPECT_EQ(50, n);
    }
    EXPECT_FALSE(CXml::SetCondenseWhiteSpace(true));
}

} // namespace
