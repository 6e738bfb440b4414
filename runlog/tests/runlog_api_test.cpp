// Run-log utilities that need no start, and the library's behaviour before
// the host has started it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "RunlogHarness.h"

using namespace runlog_test;

namespace {

// Checks the helpers, stamps, directory trimming, lock ids and diagnostics, and what the entry
// points do before a start. Cases that start the run log, redirect its output or change mounts go
// through RunInChild, because such changes would last for the rest of the process. The others
// share the test process and must not start the run log, since the before-start cases rely on
// that. RunlogDirs supplies a scratch directory, and StampTable feeds the same texts to the
// library and to reference readers written here.
TEST(RunlogUtilities, RiskStrings)
{
    const struct {
        const char *text;
        uint32_t risky;
    } cases[] = {
        {"plain text", 0}, {"a|b", 0}, {"a||b", 1}, {"a&b", 1}, {"a;b", 1}, {"|x|y|", 0}, {"", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.risky, isRiskString(c.text)) << c.text;
    }
    EXPECT_EQ(1u, isRiskString(nullptr));
}

// The buffer is filled with 'x' first, so a byte the copy did not touch can be recognised.
TEST(RunlogUtilities, PartStrCopyStopsAfterTerminator)
{
    char dest[8];
    memset(dest, 'x', sizeof dest);
    // The count allows 6 bytes, but "ab" and its terminator take 3, so index 3 must keep its 'x'.
    EXPECT_EQ(dest, PartStrCopy(dest, "ab", 6));
    EXPECT_STREQ("ab", dest);
    EXPECT_EQ('x', dest[3]); // nothing copied after the terminator
    memset(dest, 'x', sizeof dest);
    PartStrCopy(dest, "abcdef", 3);
    // Compared as bytes because the copy stops at the count and writes no terminator. The fourth
    // byte shows that the count was obeyed.
    EXPECT_EQ(0, memcmp(dest, "abcx", 4));
    EXPECT_EQ(nullptr, PartStrCopy(nullptr, "a", 1));
    EXPECT_EQ(nullptr, PartStrCopy(dest, nullptr, 1));
}

TEST(RunlogUtilities, InsertUpChar)
{
    // Position 3 equals the length of "abc" and appends; 4 lies beyond it and changes nothing. An
    // empty text stays empty even at position 0.
    const struct {
        const char *text;
        uint32_t pos;
        const char *want;
    } cases[] = {
        {"abc", 0, "Xabc"}, {"abc", 1, "aXbc"}, {"abc", 3, "abcX"}, {"abc", 4, "abc"}, {"", 0, ""},
    };
    for (const auto &c : cases) {
        char buf[16];
        strcpy(buf, c.text);
        // The count only limits the search for the terminator. The longest result, four characters
        // and a terminator, fits the buffer easily.
        LOG_InsertUpChar(buf, sizeof buf - 1, 'X', c.pos);
        EXPECT_STREQ(c.want, buf) << c.text << " at " << c.pos;
    }
    LOG_InsertUpChar(nullptr, 4, 'X', 0); // reported, no crash
}

TEST(RunlogUtilities, BoundedFormatAndCopy)
{
    char buf[8];
    // "12-ab" needs 6 of the 8 bytes with its terminator. The text two lines below needs 9, so it
    // must fail and leave an empty string.
    EXPECT_EQ(0u, LOGOM_vsprintf(buf, sizeof buf, "%d-%s", 12, "ab"));
    EXPECT_STREQ("12-ab", buf);
    EXPECT_EQ(1u, LOGOM_vsprintf(buf, sizeof buf, "%s", "12345678"));
    EXPECT_STREQ("", buf);
    char dest[4] = "zzz";
    // The count of 3 takes in the terminator, which is why dest can be compared as a string.
    EXPECT_EQ(0u, Runlog_Memcpy_s(dest, "ab", 3));
    EXPECT_STREQ("ab", dest);
}

TEST(RunlogUtilities, LocalTime)
{
    LOG_SYS_TIME_STRU t;
    ASSERT_EQ(0u, LOG_GetLocalTime(&t));
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // struct tm counts years from 1900, while usYear holds the full year.
    EXPECT_EQ(local.tm_year + 1900, t.usYear);
    EXPECT_GE(t.ucMonth, 1);
    EXPECT_LE(t.ucMonth, 12);
    EXPECT_LT(t.ucMSecond, 1000);
    EXPECT_EQ(0, t.ucUtcSign);
    EXPECT_EQ(1u, LOG_GetLocalTime(nullptr));
}

TEST(RunlogUtilities, LevelNames)
{
    // Indexed by level. Levels 0 and 1 share a name, 8 is the last one, and 9 is refused below.
    const char *want[] = {"DEBUG", "DEBUG", "INFO", "NOTICE", "WARN", "ERR", "CRITIC", "ALERT", "EMER"};
    for (uint16_t level = 0; level <= 8; ++level) {
        char *name = nullptr;
        ASSERT_EQ(0u, LOG_GetLogLevelStr(level, &name));
        EXPECT_STREQ(want[level], name);
    }
    char *name = nullptr;
    EXPECT_EQ(1u, LOG_GetLogLevelStr(9, &name));
    EXPECT_EQ(1u, LOG_GetLogLevelStr(2, nullptr));
}

TEST(RunlogConfigText, SizeTexts)
{
    // A result of 0 means refused. "20M" is 20 * 1024 * 1024 = 20971520, and "102400K" equals the
    // accepted maximum of "100M". A lower-case or missing unit is refused, "5xM" is read as 5M,
    // and a number too long for the type must give 0 and not a wrapped value.
    const struct {
        const char *text;
        uint32_t bytes;
    } cases[] = {
        {"1K", 1024}, {"20M", 20971520}, {"100M", 104857600}, {"102400K", 104857600},
        {"101M", 0},  {"1G", 0},         {"10m", 0},          {"10", 0},
        {"", 0},      {"K", 0},          {"5xM", 5242880},    {"99999999999999999999M", 0},
    };
    for (const auto &c : cases) {
        // The parser takes a writable char pointer, so each literal is copied first. For the empty
        // text, &text[0] points at the terminator.
        std::string text = c.text;
        EXPECT_EQ(c.bytes, LOG_ParseLogConfFileSize(&text[0])) << c.text;
    }
    EXPECT_EQ(0u, LOG_ParseLogConfFileSize(nullptr));
}

TEST(RunlogConfigText, Replace)
{
    // Both occurrences are replaced in the same buffer. "12" is shorter than the marker, so the
    // text only shrinks.
    char buf[64] = "/data/{APPID}/x/{APPID}";
    char oldText[] = "{APPID}";
    char newText[] = "12";
    EXPECT_EQ(buf, strrpc(buf, oldText, newText));
    EXPECT_STREQ("/data/12/x/12", buf);
    char none[16] = "plain";
    strrpc(none, oldText, newText);
    EXPECT_STREQ("plain", none);
}

TEST(RunlogTimes, ValidStamps)
{
    // After the valid first row, each row breaks one rule: year before 2000, month 13, day 0, hour
    // 24, minute 60, second 60, a letter, and a length other than 14.
    const struct {
        const char *text;
        uint32_t len;
        uint32_t valid;
    } cases[] = {
        {"20240105090307", 14, 1}, {"19991231235959", 14, 0}, {"20241305090307", 14, 0},
        {"20240100090307", 14, 0}, {"20240105240307", 14, 0}, {"20240105096007", 14, 0},
        {"20240105090360", 14, 0}, {"2024010509030a", 14, 0}, {"20240105090307", 13, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.valid, LOG_IsValidTime(c.text, c.len)) << c.text;
    }
    char stamp[] = "20240105090307";
    struct tm t = {};
    // Years count from 1900 and months from 0, so January 2024 is 124 and 0.
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 3;
    t.tm_sec = 7;
    // A negative value lets mktime decide whether daylight saving applies; 0 would put summer
    // stamps an hour off in zones that use it.
    t.tm_isdst = -1;
    EXPECT_EQ(mktime(&t), LOG_GetLogTimeStamp(stamp));
    // Fourteen digits and the terminator.
    char now[15];
    ASSERT_EQ(0u, LOG_GetLogTime(now));
    EXPECT_EQ(1u, LOG_IsValidTime(now, 14));
    // The two clock readings are taken at different moments, so a difference of up to 2 seconds is
    // allowed.
    EXPECT_LE(std::llabs(static_cast<long long>(LOG_GetLogTimeStamp(now) - LOG_GetCurrentTimeStamp())), 2);
}

// The reading every stamp has always had, written out field by field with
// atoi: out-of-range fields (month 13, second 99) are left to mktime. The
// library must read each stamp the same.
time_t StampTimeAsBefore(const char *text)
{
    // The search stops at 14 characters: a shorter text gives 0, and anything after the fourteenth
    // is ignored.
    if (text == nullptr || strnlen(text, 14) < 14) {
        return 0;
    }
    // atoi would accept a leading blank or sign, so " 202" would pass as a year without this
    // check.
    for (int i = 0; i < 14; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
    }
    // Each field is copied out first, because atoi on the whole text would run on into the
    // following digits.
    auto field = [text](size_t at, size_t n) { return atoi(std::string(text + at, n).c_str()); };
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = field(0, 4) - 1900;
    t.tm_mon = field(4, 2) - 1;
    t.tm_mday = field(6, 2);
    t.tm_hour = field(8, 2);
    t.tm_min = field(10, 2);
    t.tm_sec = field(12, 2);
    t.tm_isdst = -1;
    return mktime(&t);
}

// Stricter than the time reading: the length must be exactly 14 and each field must be in range.
// The day is checked only against 31, so "20240431000000" is valid although April has 30 days.
uint32_t ValidTimeAsBefore(const char *text, uint32_t len)
{
    if (text == nullptr || len != 14 || strnlen(text, 14) < 14) {
        return 0;
    }
    for (int i = 0; i < 14; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
    }
    auto field = [text](size_t at, size_t n) { return atoi(std::string(text + at, n).c_str()); };
    return field(0, 4) >= 2000 && field(4, 2) >= 1 && field(4, 2) <= 12 && field(6, 2) >= 1 && field(6, 2) <= 31 &&
                   field(8, 2) <= 23 && field(10, 2) <= 59 && field(12, 2) <= 59
               ? 1
               : 0;
}

// Stamps of every shape: each field through every value its digits can
// hold (a month 13 or a second 99 included), short, long and non-digit texts.
std::vector<std::string> StampTable()
{
    const std::string base = "20240105090307";
    // The fixed rows cover the extremes, the second after a signed 32-bit time ends in UTC,
    // February 29 in a leap year and in a common one, and texts with a blank, sign, newline, tab
    // or "0x" where a digit belongs.
    std::vector<std::string> table = {base,
                                      "00000000000000",
                                      "99999999999999",
                                      "19700101000000",
                                      "20380119031408",
                                      "20240229120000",
                                      "20230229120000",
                                      "20240431000000",
                                      "2024010509030",
                                      "",
                                      "2024010509030a",
                                      " 2024010509030",
                                      "+2024010509030",
                                      "-2024010509030",
                                      "2024 105090307",
                                      "202401050903077",
                                      "20240105090307xyz",
                                      "2024\n105090307",
                                      "0x240105090307",
                                      "20240105\t90307"};
    // Years on both sides of 1900, 1970, 2000 and 2038, where a reading is most likely to change.
    // The "%04d" pads year 1 to "0001", which keeps the stamp at 14 characters.
    for (int year : {0, 1, 99, 999, 1000, 1899, 1900, 1901, 1969, 1970, 1999, 2000, 2001, 2037, 2038, 2100, 9999}) {
        char digits[5];
        snprintf(digits, sizeof digits, "%04d", year);
        table.push_back(digits + base.substr(4));
    }
    // Five two-digit fields with 100 values each add 500 rows. The other fields keep the base
    // value, so a mismatch points at one field; v = 7 is written as "07".
    for (size_t at = 4; at < 14; at += 2) {
        for (int v = 0; v <= 99; ++v) {
            std::string s = base;
            s[at] = static_cast<char>('0' + v / 10);
            s[at + 1] = static_cast<char>('0' + v % 10);
            table.push_back(s);
        }
    }
    return table;
}

TEST(RunlogTimes, StampsReadAsBefore)
{
    for (const std::string &stamp : StampTable()) {
        std::string text = stamp;
        EXPECT_EQ(StampTimeAsBefore(text.c_str()), LOG_GetLogTimeStamp(&text[0])) << stamp;
        // Only 14 can be valid; 13 and 15 check that the length argument counts and not just the
        // text.
        for (uint32_t len : {13u, 14u, 15u}) {
            EXPECT_EQ(ValidTimeAsBefore(stamp.c_str(), len), LOG_IsValidTime(stamp.c_str(), len))
                << stamp << " of length " << len;
        }
    }
    // Null cannot be a row of a table of strings, so it is tested apart.
    EXPECT_EQ(0, LOG_GetLogTimeStamp(nullptr));
    EXPECT_EQ(0u, LOG_IsValidTime(nullptr, 14));
}

// Each test gets a new directory, so the counts and existence checks see only files it created
// itself.
class RunlogDirs : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/runlog-dirs-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }
    // The one byte of content lets a test show that a file was left unchanged.
    void Touch(const std::string &name) { WriteFile(root + "/" + name, "x"); }
    std::string root;
};

TEST_F(RunlogDirs, MakeNestedDirectories)
{
    // The escape stands for one backslash, giving a path with both kinds of separator and a
    // trailing one.
    std::string path = root + "/a/b\\c/d/";
    EXPECT_EQ(0u, LOG_MkDir(&path[0]));
    // This directory exists only if the backslash was taken as a separator; the next check accepts
    // either spelling of the level below it.
    EXPECT_TRUE(fs::is_directory(root + "/a/b"));
    EXPECT_TRUE(fs::is_directory(root + "/a/b\\c") || fs::is_directory(root + "/a/b/c"));
    EXPECT_EQ(0u, LOG_MkDir(&path[0])); // existing path
    // The usual umask of 022 takes nothing away from 0750.
    EXPECT_EQ(0750u, static_cast<unsigned>(fs::status(root + "/a").permissions() & fs::perms::all));
    std::string empty;
    EXPECT_EQ(1u, LOG_MkDir(&empty[0]));
    std::string tooLong = root + "/" + std::string(1100, 'x');
    EXPECT_EQ(1u, LOG_MkDir(&tooLong[0]));

    // Starts at 7, neither of the two answers, so the check proves that the call wrote the result.
    uint32_t isDir = 7;
    EXPECT_EQ(0u, LOG_IsDir(root.c_str(), &isDir));
    EXPECT_EQ(1u, isDir);
    Touch("file");
    EXPECT_EQ(0u, LOG_IsDir((root + "/file").c_str(), &isDir));
    EXPECT_EQ(0u, isDir);
    EXPECT_NE(0u, LOG_IsDir((root + "/missing").c_str(), &isDir));
    EXPECT_EQ(1u, LOG_IsDir(nullptr, &isDir));
}

TEST_F(RunlogDirs, CountTrimmingRemovesOldestArchives)
{
    // The "svc" archives share their first stamp, so only the second can order them. They are not
    // created in age order, so picking the first file made would fail.
    for (const char *name : {"svc_20240101000000_20240103000000.log.gz", "svc_20240101000000_20240102000000.log.gz",
                             "svc_20240101000000_20240104000000.log.gz", "other_20230101000000.tar.gz", "notes.gz",
                             "svc_20240101000000.log"}) {
        Touch(name);
    }
    std::string dir = root + "/";
    // Five of the six names end in ".gz"; the plain ".log" file does not.
    EXPECT_EQ(5u, LOG_GetGzFileNumFromDir(&dir[0]));
    EXPECT_EQ(0xFFFFFFFFu, LOG_GetGzFileNumFromDir(nullptr));

    // The tar archive has the smallest stamp: it goes first.
    ASSERT_EQ(0u, LOG_DeleteFarestFile(&dir[0]));
    EXPECT_FALSE(fs::exists(root + "/other_20230101000000.tar.gz"));
    EXPECT_EQ(0u, LOG_DeleteGzLogFile(&dir[0], 2)); // 4 ".gz" names, keep 2: two oldest removed
    EXPECT_FALSE(fs::exists(root + "/svc_20240101000000_20240102000000.log.gz"));
    EXPECT_FALSE(fs::exists(root + "/svc_20240101000000_20240103000000.log.gz"));
    EXPECT_TRUE(fs::exists(root + "/svc_20240101000000_20240104000000.log.gz"));
    EXPECT_TRUE(fs::exists(root + "/notes.gz")); // counted, never removed
    EXPECT_TRUE(fs::exists(root + "/svc_20240101000000.log"));

    // One above the largest keep count of 2000.
    EXPECT_EQ(1u, LOG_DeleteGzLogFile(&dir[0], 2001));
    EXPECT_EQ(1u, LOG_DeleteGzLogFile(&dir[0], 0xFFFFFFFFu)); // a file count of 0
    EXPECT_EQ(1u, LOG_DeleteGzLogFile(nullptr, 3));
    std::string missing = root + "/missing/";
    // For this call a missing directory counts as nothing to do, and only a null path is an error.
    EXPECT_EQ(0u, LOG_DeleteFarestFile(&missing[0]));
    EXPECT_EQ(1u, LOG_DeleteFarestFile(nullptr));
}

TEST_F(RunlogDirs, AgeCleaningHonoursTheCycle)
{
    // Builds the stamp in local time, the way the library reads it back.
    auto stampAgo = [](long seconds) {
        time_t t = time(nullptr) - seconds;
        struct tm local;
        localtime_r(&t, &local);
        char buf[16];
        strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
        return std::string(buf);
    };
    // The cycle is 7 * 86400 = 604800 seconds. One archive lies an hour past it and one an hour
    // short of it, which leaves ample margin for the time the test takes.
    std::string old = "svc_20240101000000_" + stampAgo(604800 + 3600) + ".log.gz";
    std::string young = "svc_20240101000000_" + stampAgo(604800 - 3600) + ".log.gz";
    std::string oldTar = "x_" + stampAgo(30 * 86400) + ".tar.gz";
    std::string oldLive = "svc_" + stampAgo(30 * 86400) + ".log";
    for (auto &n : {old, young, oldTar, oldLive}) {
        Touch(n);
    }
    std::string dir = root + "/";
    ASSERT_EQ(0u, LOG_DeleteOverTimeFile(&dir[0])); // default cycle: 7 days
    EXPECT_FALSE(fs::exists(root + "/" + old));
    EXPECT_FALSE(fs::exists(root + "/" + oldTar));
    EXPECT_TRUE(fs::exists(root + "/" + young));
    EXPECT_TRUE(fs::exists(root + "/" + oldLive)); // live files are never aged out
    std::string missing = root + "/missing/";
    EXPECT_EQ(1u, LOG_DeleteOverTimeFile(&missing[0]));
    EXPECT_EQ(1u, LOG_DeleteOverTimeFile(nullptr));
}

TEST_F(RunlogDirs, RotationBeforeTheStartLeavesTheFile)
{
    // The compression area exists only once the run log has started.
    Touch("svc_20240101000000.log");
    std::string live = root + "/svc_20240101000000.log";
    // The call must fail without touching the source: the content is still there and no archive
    // has appeared.
    EXPECT_EQ(1u, LOG_GzipLogFile(&live[0], 1));
    EXPECT_EQ("x", ReadFile(live));
    EXPECT_TRUE(FilesIn(root, ".gz").empty());
}

TEST(RunlogUtilities, DefaultDirectoryIsComposedOfAppIdAndService)
{
    char dir[1024];
    ASSERT_EQ(0u, LOG_RunlogGetDefaulPath("svc", 12, dir));
    EXPECT_STREQ("/opt/tzolog/12/svc/", dir);
    // An app id of 0 is written out as a directory of its own and not left out.
    ASSERT_EQ(0u, LOG_RunlogGetDefaulPath("a-b", 0, dir));
    EXPECT_STREQ("/opt/tzolog/0/a-b/", dir);
}

TEST(RunlogUtilities, FullNameOfAServiceCutsItsNameLikeTheStart)
{
    // The probe tries the mount in a forked child, so asking does not change the mounts of the
    // test process.
    if (!PrivateOptAvailable()) {
        GTEST_SKIP() << "no private mount namespace here for the default directory under /opt";
    }
    RunInChild([](Scenario &) {
        ASSERT_TRUE(MountPrivateOpt());
        std::string cut = "runlog-fullname";
        // Pads the 15 characters with 'n' to exactly 50, the length at which the start cuts a
        // service name.
        cut.resize(50, 'n');
        std::string name = cut + "-beyond-fifty";
        std::string dir = "/opt/tzolog/12/" + cut + "/";
        char out[3122];
        ASSERT_EQ(0u, LOG_GetRunlogFullName(name.c_str(), 12, out));
        std::string full = out;
        // With position 0, rfind matches only at the beginning, which makes this a prefix test.
        EXPECT_EQ(0u, full.rfind(dir + cut + "_", 0)) << full;
        // The 19 characters are the underscore, the 14 digits of the stamp and ".log".
        EXPECT_EQ(dir.size() + cut.size() + 19, full.size()) << full;
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_FALSE(fs::exists(full)); // the file itself is not created
    });
}

TEST(RunlogUtilities, FullNameRefusesBadArguments)
{
    char out[3122];
    // Each row has one bad argument: null name, empty name, negative app id, null output.
    const struct {
        const char *name;
        int appId;
        bool out;
    } refused[] = {{nullptr, 12, true}, {"", 12, true}, {"svc", -1, true}, {"svc", 12, false}};
    for (const auto &r : refused) {
        // A null name is replaced in the message, since it cannot be streamed as text.
        EXPECT_EQ(1u, LOG_GetRunlogFullName(r.name, r.appId, r.out ? out : nullptr)) << (r.name ? r.name : "NULL");
    }
}

// A host whose standard output is a pipe without a reader: the diagnostics
// fail quietly instead of killing it with SIGPIPE, and leave no SIGPIPE
// pending or blocked behind them.
TEST(RunlogDiagnostics, ClosedStdoutPipeDoesNotKillTheHost)
{
    // Run with SIGPIPE open and blocked, because the library must leave either mask as it found
    // it.
    for (bool hostBlocksSigpipe : {false, true}) {
        SCOPED_TRACE(hostBlocksSigpipe);
        RunInChild([hostBlocksSigpipe](Scenario &sc) {
            // Written before the start, so that the log files land in the scratch directory.
            sc.WriteLogJson("svc");
            int fds[2];
            ASSERT_EQ(0, pipe(fds));
            // With the read end closed, any write to the pipe fails with EPIPE and raises SIGPIPE.
            close(fds[0]);
            // Replaces descriptor 1 beneath stdio. The harness made stdout unbuffered, so each
            // diagnostic reaches the pipe at once.
            ASSERT_EQ(1, dup2(fds[1], 1));
            sigset_t pipeSet;
            sigemptyset(&pipeSet);
            sigaddset(&pipeSet, SIGPIPE);
            // Set explicitly, because a forked child inherits whatever mask the test process had.
            ASSERT_EQ(0, pthread_sigmask(hostBlocksSigpipe ? SIG_BLOCK : SIG_UNBLOCK, &pipeSet, nullptr));
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12)); // its diagnostics go to the pipe
            EXPECT_EQ(1u, LOG_Printf(5, "a diagnostic nobody reads"));
            // Each thread has its own signal mask, and SIGPIPE goes to the thread that wrote, so
            // the protection must work in a second thread too. The join makes sure it has run
            // before the checks.
            std::thread([] { LOG_Printf(5, "and one from another thread"); }).join();
            sigset_t now;
            // With a null set the call changes nothing and only reads the current mask.
            ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, nullptr, &now));
            EXPECT_EQ(hostBlocksSigpipe ? 1 : 0, sigismember(&now, SIGPIPE));
            sigset_t pending;
            // If the host blocks SIGPIPE, one left pending would strike later, when the host
            // unblocks it.
            ASSERT_EQ(0, sigpending(&pending));
            EXPECT_EQ(0, sigismember(&pending, SIGPIPE));
        });
    }
}

TEST(RunlogUtilities, LockIdsBeyondTheTableAreRefused)
{
    // The first id past the table; ids up to 5 remain below the limit.
    uint32_t id = 6;
    EXPECT_EQ(1u, LOG_SmBCreate("x", 1, 0, &id));
    EXPECT_EQ(1u, LOG_SmBCreate("x", 1, 0, nullptr));
    EXPECT_EQ(1u, LOG_Lock(6, 0));
    EXPECT_EQ(1u, LOG_UnLock(0xFFFFFFFFu));
    id = 1; // a slot the run log itself never uses
    // The slot is created before it is locked and unlocked.
    ASSERT_EQ(0u, LOG_SmBCreate("x", 1, 0, &id));
    EXPECT_EQ(0u, LOG_Lock(1, 0));
    EXPECT_EQ(0u, LOG_UnLock(1));
}

TEST(RunlogDiagnostics, OnStandardOutputWithTheLocalTime)
{
    RunInChild([](Scenario &sc) {
        EXPECT_EQ(1u, LOG_Printf(ERR, "hello %d", 5));
        // A return of 0 here means the level filtered the text out, not that printing failed.
        EXPECT_EQ(0u, LOG_Printf(DEBUGGING, "below the level"));
        const char *empty = "";
        EXPECT_EQ(1u, LOG_Printf(ERR, "%s", empty)); // nothing to print
        EXPECT_EQ(0u, LOG_RunlogExit());             // level 2: shown at the default level
        // Raises the level above INFORMATIONAL, so the same exit call prints nothing the second
        // time. The change is made in the child and does not reach other tests.
        ASSERT_EQ(0u, LOG_SetPIDLevel(0, NOTIFICATION, 0));
        EXPECT_EQ(0u, LOG_RunlogExit()); // now suppressed
        auto lines = Lines(sc.Stdout());
        // Five calls came before, but only "hello 5" and the first exit message may show.
        ASSERT_EQ(2u, lines.size()) << sc.Stdout();
        const std::regex stamp(R"(^\[\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}\])");
        EXPECT_TRUE(
            std::regex_match(lines[0], std::regex(R"(^\[\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}\]hello 5$)")))
            << lines[0];
        EXPECT_TRUE(std::regex_search(lines[1], stamp)) << lines[1];
        EXPECT_NE(std::string::npos, lines[1].find("[RUN_LOG]LOG_RunlogExit(")) << lines[1];
        const std::string end = "):enter.";
        // The last match must start exactly where the text would if it closed the line, so this
        // tests the ending.
        EXPECT_EQ(lines[1].size() - end.size(), lines[1].rfind(end)) << lines[1];
    });
}

TEST(RunlogBeforeStart, EntriesRecordNothing)
{
    // Entries with a result must return 1 before the start; those without one must simply come
    // back.
    EXPECT_EQ(1u, LOG_TextAdapt(INFORMATIONAL, 0, DEBUG_LOG, "dropped %d", 1));
    EXPECT_EQ(1u, LOG_PlatAdaptText(INFORMATIONAL, "dropped"));
    EXPECT_EQ(1u, LOG_Text(ERR, DEBUG_LOG, "dropped"));
    EXPECT_EQ(1u, LOG_TextEx(ERR, 0, DEBUG_LOG, "dropped"));
    EXPECT_EQ(1u, LOG_PlatAdaptText(INFORMATIONAL, nullptr));
    Runlog_TextAdapt(ERR, __FILE__, __LINE__, "dropped");
    DISPLAY("dropped");
    LevelPrintf(ERROR_PRINT, "dropped");
    LOG_Buffer_to_File_When_Exit(); // does nothing before the start
    EXPECT_EQ(0u, LOG_RunlogExit());
    EXPECT_EQ(0u, LOG_GetNewstFileNo(const_cast<char *>("/tmp"), DEBUG_LOG));
    // An empty directory and a log type of 9 both give the error value 0xFFFFFFFF.
    EXPECT_EQ(0xFFFFFFFFu, LOG_GetNewstFileNo(const_cast<char *>(""), DEBUG_LOG));
    EXPECT_EQ(0xFFFFFFFFu, LOG_GetNewstFileNo(const_cast<char *>("/tmp"), 9));
}

TEST(RunlogBeforeStart, LoadedByNameAsAHostWould)
{
    RunInChild([](Scenario &) {
        // RTLD_NOW resolves function symbols at once, so an unresolved one fails here and not at a
        // later call.
        void *lib = dlopen(KPZ_LIB_DIR "/libquimbrel.so", RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(nullptr, lib) << dlerror();
        for (const char *name : {"LOG_QuimbrelInit", "LOG_TextAdapt", "Runlog_TextAdapt", "LOG_RegisterSendMgr",
                                 "LOG_Buffer_to_File_When_Exit", "LOG_SetPIDLevel", "LOG_SetPIDCycle"}) {
            EXPECT_NE(nullptr, dlsym(lib, name)) << name;
        }
        EXPECT_EQ(nullptr, dlsym(lib, "gLocalReadBuffer")); // internals stay hidden
        // dlsym returns an untyped address. The cast must repeat the exact signature, variadic
        // part included, or the call would be undefined.
        auto textAdapt = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t, uint32_t, const char *, ...)>(
            dlsym(lib, "LOG_TextAdapt"));
        ASSERT_NE(nullptr, textAdapt);
        // The run log was not started in this child, so the entry loaded by name refuses the text
        // like the linked one.
        EXPECT_EQ(1u, textAdapt(INFORMATIONAL, 0, DEBUG_LOG, "not started"));
    });
}

} // namespace
