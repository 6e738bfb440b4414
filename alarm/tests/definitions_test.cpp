// The definition XML and the language files. Definitions load once per
// process, so every load runs in a child process of its own.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "AlarmReadConfFile.h"
#include "AlarmTestSupport.h"

using alarm_test::InChild;
using alarm_test::ReadFile;
using alarm_test::TempDir;
using alarm_test::WriteFile;

namespace {

const std::string kData = std::string(KPZ_SOURCE_DIR) + "/alarm/tests/data";

// Gives the empty text for a key that is not stored, so it can't tell a missing key from an empty
// value; the cases pair it with Has for that.
std::string Var(const std::string &key, bool en = true)
{
    // ALM_GetConfigVar takes the key as a writable char pointer, so it gets a local copy instead
    // of the caller's const string.
    std::string k = key;
    return ALM_GetConfigVar(nullptr, &k[0], en);
}

// Looks in the library's map directly, without a lock, so it suits only cases in which no other
// thread is loading or looking up texts.
bool Has(const std::string &key, bool en = true)
{
    const LanguageMap &m = en ? g_ENLanguageDatas : g_ZHLanguageDatas;
    return m.count(key) != 0;
}

// ---------------- language files ----------------

TEST(LanguageFile, LineRules)
{
    // This case loads into the test process itself, not a child, so its entries stay in the global
    // English map afterwards. The lr_ prefix keeps them apart from other keys.
    TempDir dir;
    // The two sides of the key limit: 127 characters are stored, 128 make the line drop out.
    std::string key127(127, 'K');
    std::string key128(128, 'L');
    // 806 characters before the line break, too long to be stored. It stands before the last line
    // on purpose: lr_slash_eof is found only if reading picks up again at the next line start.
    std::string longLine = "lng = " + std::string(800, 'a') + "\n";
    // The order matters at the end: lr_slash_eof must be the last line and have no line break.
    // There the final slash is dropped and "ends/" gives "ends", while lr_slash_lf, with its line
    // break, keeps "ends/". For values, 510 characters are kept and 512 are not.
    std::string text = "lr_blank =   two words\n"
                       "lr_eq==value\n"
                       "lr_keyonly\n"
                       "   # lr_comment = x\n"
                       "\n"
                       "\t  lr_lead = leading blanks skipped\n"
                       "lr_slash_lf = ends/\n"
                       "lr_dup = first\n"
                       "lr_dup = second\n"
                       "lr_tabs\t=\tv\n"
                       "lr_trail = kept  \n"
                       "lr_crlf = crlf\r\n"
                       "lr_many = a=b c\n" +
                       key127 + " = k127\n" + key128 + " = k128\n" + "lr_v511 = " + std::string(510, 'v') + "\n" +
                       "lr_v512 = " + std::string(512, 'w') + "\n" + longLine + "lr_slash_eof = ends/";
    WriteFile(dir.file("l.properties"), text);
    // The map is shared by the whole process, so the count of new keys is taken as a difference
    // from this size.
    size_t before = g_ENLanguageDatas.size();
    ALM_INT32 n = ALM_ParseConfigFile((dir.file("l.properties")).c_str(), true);
    // The return value is the size of the whole map after the load, not the number of lines taken
    // from this file.
    EXPECT_EQ(static_cast<size_t>(n), g_ENLanguageDatas.size());
    EXPECT_TRUE(g_bInitLangFileFlagEN);

    // A row with present false also expects the empty text from Var. The "#" row makes sure that
    // an indented comment line is not split into a key named "#".
    struct Case {
        std::string key;
        bool present;
        std::string value;
    } cases[] = {
        {"lr_blank", true, "two words"},
        {"lr_eq", true, "value"},
        {"lr_keyonly", false, ""},
        {"#", false, ""},
        {"lr_lead", true, "leading blanks skipped"},
        {"lr_slash_lf", true, "ends/"},
        {"lr_slash_eof", true, "ends"},
        {"lr_dup", true, "second"},
        {"lr_tabs", true, "v"},
        {"lr_trail", true, "kept  "},
        {"lr_crlf", true, "crlf"},
        {"lr_many", true, "a=b c"},
        {key127, true, "k127"},
        {key128, false, ""},
        {"lr_v511", true, std::string(510, 'v')},
        {"lr_v512", false, ""},
        {"lng", false, ""},
    };
    for (const Case &c : cases) {
        // Only the first 20 characters of a key go into the message, as the 127 and 128 character
        // keys would bury it.
        EXPECT_EQ(Has(c.key), c.present) << c.key.substr(0, 20);
        EXPECT_EQ(Var(c.key), c.value) << c.key.substr(0, 20);
    }
    // 12 stored keys: the duplicate counts once.
    EXPECT_EQ(g_ENLanguageDatas.size(), before + 12);
    // A load with the English flag must not put its keys into the Chinese map.
    EXPECT_FALSE(Has("lr_blank", false));
}

TEST(LanguageFile, MissingFileChangesNothing)
{
    // Size and flag are compared with their values before the call, not with zero and false,
    // because this state is process-wide and an earlier load may have set it.
    size_t before = g_ZHLanguageDatas.size();
    bool flag = g_bInitLangFileFlagZH;
    EXPECT_EQ(ALM_ParseConfigFile("/nonexistent/zh_CN/language.properties", false), 0);
    EXPECT_EQ(g_ZHLanguageDatas.size(), before);
    EXPECT_EQ(g_bInitLangFileFlagZH, flag);
    // A null path is treated like a file that cannot be opened: 0 is returned.
    EXPECT_EQ(ALM_ParseConfigFile(nullptr, false), 0);
}

TEST(LanguageFile, RemoveTrailingChar)
{
    // The function edits the text in place, so each input is an array and not a literal. It takes
    // off the whole run of trailing characters, must stop at the start when nothing else is left
    // ("////" gives ""), leaves inner ones alone, and ignores null.
    char a[] = "path///";
    ALM_RemoveTrailingChar(a, '/');
    EXPECT_STREQ(a, "path");
    char b[] = "////";
    ALM_RemoveTrailingChar(b, '/');
    EXPECT_STREQ(b, "");
    char c[] = "a/b";
    ALM_RemoveTrailingChar(c, '/');
    EXPECT_STREQ(c, "a/b");
    ALM_RemoveTrailingChar(nullptr, '/');
}

// ---------------- definitions ----------------

std::string LoadFrom(const std::string &xml)
{
    std::vector<char> path(xml.begin(), xml.end());
    path.push_back('\0');
    // realpath writes up to PATH_MAX bytes, 4096 on Linux, into a buffer the caller provides.
    char resolved[4096];
    // The error text reports only a path that does not resolve. A load that fails still returns
    // the empty text, so callers have to check g_uiInitFlag or look a definition up.
    if (realpath(path.data(), resolved) == nullptr) {
        return "no such file " + xml;
    }
    // The path has to be set before ALM_ConfInit, which takes no argument and loads from the path
    // stored here.
    ALM_SetConfFilePath(resolved);
    ALM_ConfInit();
    return "";
}

// Returns the library's own entry, which callers must not free, or null when there is no such
// definition. The lookup is not passive: if nothing is loaded yet, it starts a load itself.
stAlarmItems *Def(long id)
{
    stAlarmItems *item = nullptr;
    (void)ALM_GetAlarmConfigInfo(id, &item);
    return item;
}

TEST(Definitions, FixtureFileLoadsWhole)
{
    // The return type is spelled out because CHILD_EXPECT returns a std::string while the last
    // line returns a literal; without it the two would not deduce to one type.
    EXPECT_CHILD_OK(InChild([]() -> std::string {
        std::string err = LoadFrom(kData + "/defs.xml");
        CHILD_EXPECT(err.empty(), err);
        CHILD_EXPECT(g_uiInitFlag == 1, "not loaded");
        stAlarmItems *d = Def(1001);
        CHILD_EXPECT(d != nullptr, "1001 missing");
        CHILD_EXPECT(std::string(d->AlarmIDNameDesc) == "EN:Disk full##ZH:磁盘满##", d->AlarmIDNameDesc);
        CHILD_EXPECT(std::string(d->ServiceType) == "diskService", d->ServiceType);
        CHILD_EXPECT(d->AlarmType == 1 && d->AlarmLevel == 2 && d->IsGlobal == 1 && d->EventType == 3 &&
                         d->IsAutoClean == 1 && d->IsCheck == 1,
                     "numbers");
        // The four toggle values differ from each other, so two fields filled from each other's
        // tags would show up here.
        CHILD_EXPECT(d->sToggleParams.TransientPeriod == 5 && d->sToggleParams.ToggleStartPeriod == 6 &&
                         d->sToggleParams.ToggleEndPeriod == 7 && d->sToggleParams.ToggleThreshold == 8,
                     "toggles");
        CHILD_EXPECT(d->ParaNum == 5, d->ParaNum);
        const stParaDef &count = d->pObjPara[1];
        CHILD_EXPECT(std::string(count.ParamName) == "count" && std::string(count.ParamType) == "UINT" &&
                         count.ParamLen == 1 && count.ParamClass == 0,
                     count.ParamName);
        CHILD_EXPECT(std::string(count.ParamNameDetailByLangEn) == "Count", count.ParamNameDetailByLangEn);
        // From the CRLF file: no carriage return stays in the names.
        CHILD_EXPECT(std::string(count.ParamNameDetailByLangCh) == "计数", count.ParamNameDetailByLangCh);
        const stParaDef &state = d->pObjPara[3];
        CHILD_EXPECT(state.iEnumBitParNum == 2, state.iEnumBitParNum);
        // Together with the -1 below, this needs a signed field wider than 16 bits: a 16-bit one
        // could not hold both 65535 and -1.
        CHILD_EXPECT(state.pEnumBitPar[1].iEnumBitVlaue == 65535, state.pEnumBitPar[1].iEnumBitVlaue);
        CHILD_EXPECT(std::string(state.pEnumBitPar[1].aEnumBitNameEn) == "broken", "");
        CHILD_EXPECT(std::string(state.pEnumBitPar[1].aEnumBitNameCh) == "损坏", "");
        const stParaDef &level = d->pObjPara[4]; // the "Bit" spelling
        CHILD_EXPECT(level.iEnumBitParNum == 2 && level.pEnumBitPar[0].iEnumBitVlaue == -1, "");
        CHILD_EXPECT(std::string(level.pEnumBitPar[0].aEnumBitNameEn) == "minus one", "");

        std::list<std::string> ids = ALM_GetAlarmIds();
        // The extra parentheses keep the commas of the braced list from being read as macro
        // argument separators. The comparison includes the order of the ids.
        CHILD_EXPECT((ids == std::list<std::string>{"1001", "1002", "1003"}), ids.size());
        std::list<std::string> names = ALM_GetServiceNames();
        // One name per definition, not a set: netService serves two alarms and is listed twice.
        CHILD_EXPECT((names == std::list<std::string>{"diskService", "netService", "netService"}), "");
        CHILD_EXPECT(ALM_GetAlarmMaxAlarmId() == 1003, "");
        CHILD_EXPECT(ALM_GetAlarmParaLengthbyAlarmId(1001) == 8, "");
        CHILD_EXPECT(ALM_GetAlarmParaLengthbyAlarmId(4242) == -1, "");
        // A null output pointer gives the error code 1 even though the id exists.
        CHILD_EXPECT(ALM_GetAlarmConfigInfo(1001, nullptr) == 1, "");

        // Sets known values first, so that the next call can show which of them it changes.
        ALM_RsetConf("sid", "sins", 1);
        CHILD_EXPECT(std::string(Def(1003)->ServiceID) == "sid" && Def(1003)->RsetClear == 1, "");
        std::string id128(128, 'i');
        // One call covers two kinds of input with different results: the 128-character service id
        // wipes "sid" instead of being cut short, and the null instance id leaves "sins" as it
        // was.
        ALM_RsetConf(id128.c_str(), nullptr, 0);
        CHILD_EXPECT(std::string(Def(1003)->ServiceID).empty(), "too long leaves it empty");
        CHILD_EXPECT(std::string(Def(1003)->ServiceInsID) == "sins", "NULL leaves it unchanged");
        return "";
    }));
}

// Writes a definition directory: the XML and both language files.
void WriteDefs(const TempDir &dir, const std::string &xml, bool withZh = true)
{
    // The result is ignored because a case may write the same directory twice; the second mkdir
    // then fails on the existing directory and the files are simply written again.
    mkdir((dir.file("en_US")).c_str(), 0700);
    WriteFile(dir.file("en_US/language.properties"), ReadFile(kData + "/en_US/language.properties"));
    if (withZh) {
        mkdir((dir.file("zh_CN")).c_str(), 0700);
        WriteFile(dir.file("zh_CN/language.properties"), ReadFile(kData + "/zh_CN/language.properties"));
    }
    WriteFile(dir.file("defs.xml"), xml);
}

std::string AlarmXml(const std::string &id, const std::string &body)
{
    // Both texts are inserted as they are, with no escaping, so the caller supplies well-formed
    // XML or breaks it on purpose.
    return "<Alarm><AlarmID>" + id + "</AlarmID>" + body + "</Alarm>";
}

// Each alarm element gives its own values: one lacking a tag gets 0 for it,
// and its neighbours keep theirs.
TEST(Definitions, EachAlarmReadsItsOwnElement)
{
    TempDir dir;
    // The alarm without an AlarmType sits between one with 7 and one with 9. If the search for a
    // tag ran on into a neighbour, or a value were carried over from the alarm before, it would
    // show 7 or 9 instead of 0.
    WriteDefs(dir, "<R>" + AlarmXml("1", "<AlarmType>7</AlarmType><ServiceType>a</ServiceType>") +
                       AlarmXml("2", "<ServiceType>b</ServiceType>") + AlarmXml("3", "<AlarmType>9</AlarmType>") +
                       "</R>");
    std::string xml = dir.file("defs.xml");
    // Capturing by reference is fine here: the child works on its forked copy of these variables,
    // and InChild does not return before the child has ended.
    EXPECT_CHILD_OK(InChild([&]() -> std::string {
        std::string err = LoadFrom(xml);
        CHILD_EXPECT(err.empty(), err);
        CHILD_EXPECT(Def(1) && Def(1)->AlarmType == 7, "");
        CHILD_EXPECT(Def(2) && Def(2)->AlarmType == 0, Def(2)->AlarmType);
        CHILD_EXPECT(Def(3) && Def(3)->AlarmType == 9, "");
        CHILD_EXPECT(std::string(Def(2)->ServiceType) == "b", "");
        CHILD_EXPECT(std::string(Def(3)->ServiceType).empty(), Def(3)->ServiceType);
        return "";
    }));
}

// The ids' texts: nine characters, the sign counted, are given whole; a
// longer id gives the empty text.
TEST(Definitions, IdTextsHaveAtMostNineCharacters)
{
    struct Case {
        const char *id;
        const char *text;
    } cases[] = {
        {"7", "7"}, {"123456789", "123456789"}, {"1234567890", ""}, {"-12345678", "-12345678"}, {"-123456789", ""},
    };
    std::string defs = "<R>";
    std::list<std::string> expected;
    for (const Case &c : cases) {
        defs += AlarmXml(c.id, "");
        // An id that is too long still keeps its place in the list. The expected texts are "7",
        // "123456789", "", "-12345678" and "", in file order.
        expected.emplace_back(c.text);
    }
    TempDir dir;
    WriteDefs(dir, defs + "</R>");
    std::string xml = dir.file("defs.xml");
    EXPECT_CHILD_OK(InChild([&]() -> std::string {
        std::string err = LoadFrom(xml);
        CHILD_EXPECT(err.empty(), err);
        std::list<std::string> ids = ALM_GetAlarmIds();
        std::string got;
        for (const std::string &id : ids) {
            // The brackets make empty texts visible in the report, as in
            // "[7][123456789][][-12345678][]".
            got += "[" + id + "]";
        }
        CHILD_EXPECT(ids == expected, got);
        return "";
    }));
}

TEST(Definitions, EnumTypeAfterValuesIsNotSeen)
{
    TempDir dir;
    // Names are looked up under id_type_value. The values come before EnumType here, so the type
    // is still empty when the value 3 is read, and the key becomes "5__3" instead of "5_late_3".
    WriteDefs(dir, "<R>" +
                       AlarmXml("5", "<Params><P><ParamName>e</ParamName><ParamType>ENUM</ParamType>"
                                     "<ParamLen>4</ParamLen><ENUM><Values><V><X>3</X></V></Values>"
                                     "<EnumType>late</EnumType></ENUM></P></Params>") +
                       "</R>");
    // Must follow WriteDefs, as it replaces the English file copied there. Both possible keys are
    // present with different texts, so the name found tells which key was used.
    WriteFile(dir.file("en_US/language.properties"), "5__3 = three\n5_late_3 = wrong\n");
    std::string xml = dir.file("defs.xml");
    EXPECT_CHILD_OK(InChild([&]() -> std::string {
        std::string err = LoadFrom(xml);
        CHILD_EXPECT(err.empty(), err);
        stAlarmItems *d = Def(5);
        CHILD_EXPECT(d && d->ParaNum == 1 && d->pObjPara[0].iEnumBitParNum == 1, "");
        CHILD_EXPECT(d->pObjPara[0].pEnumBitPar[0].iEnumBitVlaue == 3, "");
        CHILD_EXPECT(std::string(d->pObjPara[0].pEnumBitPar[0].aEnumBitNameEn) == "three",
                     d->pObjPara[0].pEnumBitPar[0].aEnumBitNameEn);
        return "";
    }));
}

// Two lists in one parameter: the later one is kept and the earlier one
// released (the leak check runs where the build has one).
TEST(Definitions, SecondEnumOfAParameterReplacesTheFirst)
{
    TempDir dir;
    // The first list has two values and the second has one, so the count tells the outcomes apart:
    // 1 for replaced, 2 if the first were kept, 3 if they were joined.
    WriteDefs(dir,
              "<R>" +
                  AlarmXml("6", "<Params><P><ParamName>e</ParamName><ParamType>ENUM</ParamType>"
                                "<ParamLen>4</ParamLen>"
                                "<ENUM><EnumType>a</EnumType><Values><V><X>1</X></V><V><X>2</X></V></Values></ENUM>"
                                "<Bit><EnumType>b</EnumType><Values><V><X>7</X></V></Values></Bit>"
                                "</P></Params>") +
                  "</R>");
    WriteFile(dir.file("en_US/language.properties"), "6_a_1 = one\n6_b_7 = seven\n");
    std::string xml = dir.file("defs.xml");
    EXPECT_CHILD_OK(InChild([&]() -> std::string {
        std::string err = LoadFrom(xml);
        CHILD_EXPECT(err.empty(), err);
        stAlarmItems *d = Def(6);
        CHILD_EXPECT(d && d->ParaNum == 1 && d->pObjPara[0].iEnumBitParNum == 1,
                     (d ? d->pObjPara[0].iEnumBitParNum : -1));
        CHILD_EXPECT(d->pObjPara[0].pEnumBitPar[0].iEnumBitVlaue == 7, d->pObjPara[0].pEnumBitPar[0].iEnumBitVlaue);
        CHILD_EXPECT(std::string(d->pObjPara[0].pEnumBitPar[0].aEnumBitNameEn) == "seven",
                     d->pObjPara[0].pEnumBitPar[0].aEnumBitNameEn);
#ifdef __SANITIZE_ADDRESS__
        // The check has to run here, inside the child: the child ends through _exit, which skips
        // the leak check normally made at exit.
        CHILD_EXPECT(__lsan_do_recoverable_leak_check() == 0, "the first list leaked");
#endif
        return "";
    }));
}

// A definition whose id element holds levels more elements, one in the
// other: the document nests levels + 3 deep.
std::string Nested(size_t levels)
{
    // R, Alarm and AlarmID are the three levels around the nested ones. The id text "1" comes
    // before the first nested element, so it remains readable as the alarm's id.
    std::string xml = "<R><Alarm><AlarmID>1";
    // Each level adds 7 characters, 3 to open and 4 to close, so a million levels take 7 MB.
    // Reserving that up front spares the loops repeated regrowth.
    xml.reserve(xml.size() + levels * 7 + 64);
    for (size_t i = 0; i < levels; ++i) {
        xml += "<n>";
    }
    for (size_t i = 0; i < levels; ++i) {
        xml += "</n>";
    }
    return xml + "</AlarmID><ServiceType>s</ServiceType></Alarm></R>";
}

TEST(Definitions, NestingUpToTheBoundLoads)
{
    TempDir dir;
    // With three outer levels this document is exactly ALM_MAX_XML_DEPTH deep; the refused case in
    // the next test, with bound - 2 levels, is one deeper.
    WriteDefs(dir, Nested(ALM_MAX_XML_DEPTH - 3));
    std::string xml = dir.file("defs.xml");
    EXPECT_CHILD_OK(InChild([&]() -> std::string {
        std::string err = LoadFrom(xml);
        CHILD_EXPECT(err.empty(), err);
        CHILD_EXPECT(g_uiInitFlag == 1, "not loaded");
        CHILD_EXPECT(Def(1) != nullptr && std::string(Def(1)->ServiceType) == "s", "");
        return "";
    }));
}

// A file with a fatal parse error, or nested deeper than the bound, loads
// nothing, and no file but the definition file and the language files is
// opened.
TEST(Definitions, MalformedFilesLoadNothing)
{
    TempDir secretDir;
    // Both files are written before the watch is added, since writing them opens them and would
    // itself raise an event.
    WriteFile(secretDir.file("secret.txt"), "SECRET-CONTENT");
    WriteFile(secretDir.file("ext.dtd"), "<!ENTITY leak \"FROM-DTD\">");
    // Every open of a file there is seen: the parser must open none.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // A watch on the directory reports opens of the files in it by any process, so the parent sees
    // what the parser does in the child processes.
    ASSERT_GE(inotify_add_watch(watch, secretDir.path().c_str(), IN_OPEN | IN_ACCESS), 0);
    std::string good = "<R>" + AlarmXml("1", "<ServiceType>s</ServiceType>") + "</R>";
    // Each entity repeats the one before ten times: a is 10 characters, b is 100 and c would be
    // 1000. Even this small expansion has to stop the load.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY a \"aaaaaaaaaa\">"
                       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                       "<R><Alarm><AlarmID>1</AlarmID><ServiceType>&c;</ServiceType></Alarm></R>";
    std::string external = "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x SYSTEM \"file://" +
                           (secretDir.file("secret.txt")) +
                           "\">]><R><Alarm><AlarmID>1</AlarmID><ServiceType>&x;</ServiceType></Alarm></R>";
    // The entity leak is declared only in the external DTD, so its text could come from nowhere
    // but that file.
    std::string externalDtd = "<?xml version=\"1.0\"?><!DOCTYPE R SYSTEM \"" + (secretDir.file("ext.dtd")) +
                              "\"><R><Alarm><AlarmID>1</AlarmID><ServiceType>&leak;</ServiceType></Alarm></R>";
    // The truncated case cuts 6 characters, which ends the text inside "</Alarm>". The missing
    // zh_CN case uses the well-formed XML, so the absent language file alone must prevent the
    // load.
    struct Case {
        const char *name;
        std::string xml;
        bool withZh;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 6), true},
        {"entity bomb", bomb, true},
        {"external entity", external, true},
        {"external DTD", externalDtd, true},
        {"not XML", "this is not XML at all", true},
        {"missing zh_CN", good, false},
        // The text reads recurse per level: this deep they overran the stack.
        {"nested 1,000,000 levels", Nested(1000000), true},
        {"nested 100,000 levels", Nested(100000), true},
        {"one level past the bound", Nested(ALM_MAX_XML_DEPTH - 2), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteDefs(dir, c.xml, c.withZh);
        std::string xml = dir.file("defs.xml");
        std::string dirPath = dir.path();
        EXPECT_CHILD_OK(InChild([&]() -> std::string {
            std::string err = LoadFrom(xml);
            // This only shows that the file exists; whether it was loaded is checked next.
            CHILD_EXPECT(err.empty(), err);
            CHILD_EXPECT(g_uiInitFlag == 0, "loaded");
            // Definitions read before the error must not stay behind in the list.
            CHILD_EXPECT(g_stCfgParaInfo.head == nullptr, "a partial list");
            // This lookup starts another load, which meets the same bad file and must fail again.
            CHILD_EXPECT(Def(1) == nullptr, "a definition");
            // A later lookup tries the load again and finds the repaired file.
            WriteDefs(dir, good, true);
            if (c.withZh) {
                // No path is set again here: the lookup alone has to reload from the path stored
                // by LoadFrom.
                CHILD_EXPECT(Def(1) != nullptr, "not retried");
                CHILD_EXPECT(std::string(Def(1)->ServiceType) == "s", Def(1)->ServiceType);
            } else {
                // The definition path was never set: every load fails.
                CHILD_EXPECT(Def(1) == nullptr, "loaded without its zh_CN file");
            }
            return "";
        }));
    }
    char events[4096];
    // The descriptor is non-blocking, so with no events read returns -1 at once instead of
    // waiting. Any event would give a positive length.
    EXPECT_LE(read(watch, events, sizeof(events)), 0) << "a file beside the definitions was opened";
    close(watch);
}

// Lookups from several threads start the load at once; it runs once.
TEST(Definitions, ConcurrentLookupsLoadOnce)
{
    EXPECT_CHILD_OK(InChild([]() -> std::string {
        char resolved[4096];
        CHILD_EXPECT(realpath((kData + "/defs.xml").c_str(), resolved) != nullptr, "");
        // LoadFrom is not used here because it would call ALM_ConfInit and finish the load before
        // the threads start. Only the path is set, so the first lookups have to trigger it.
        ALM_SetConfFilePath(resolved);
        std::atomic<int> found{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // The index is captured by value because the loop changes it while threads run; found
            // is shared by reference and outlives them through the joins below.
            threads.emplace_back([&found, i] {
                stAlarmItems *d = nullptr;
                (void)ALM_GetAlarmConfigInfo(1001 + i % 3, &d);
                // The threads share three ids: 1001 goes to threads 0, 3 and 6, 1002 to 1, 4 and
                // 7, and 1003 to 2 and 5. Checking the id as well catches a lookup that returns
                // another thread's entry.
                if (d != nullptr && d->AlarmID == 1001 + i % 3) {
                    ++found;
                }
                (void)ALM_GetServiceNames();
                (void)Var("1001_host", i % 2 == 0);
            });
        }
        for (std::thread &t : threads) {
            t.join();
        }
        // A lookup that arrives while another thread is loading must wait for the result; if it
        // came back empty, the count would stay below 8.
        CHILD_EXPECT(found == 8, found.load());
        return "";
    }));
}

} // namespace
