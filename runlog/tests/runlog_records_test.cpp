// Text entries, the start and the level settings of a started run log,
// observed in the log file the way an operator reads it.
#include <atomic>
#include <cstring>
#include <map>

#include "RunlogHarness.h"

using namespace runlog_test;

namespace {

const std::vector<std::pair<std::string, const char *>> kNodeEnv = {{"COMMONIP", "10.0.0.5"}};

void StartService(Scenario &sc, const char *service = "svc", int appId = 12)
{
    sc.WriteLogJson(service);
    ASSERT_EQ(0u, LOG_QuimbrelInit(service, appId));
}

// Pads the group so the file drain writes at once (it waits for 10 records).
void FillGroup(int already)
{
    for (int i = already; i < 10; ++i) {
        LOG_TextAdapt(EMERGENCY, 0, DEBUG_LOG, "filler %d", i);
    }
}

// Record lines of the live file once at least `count` have arrived.
std::vector<std::string> WaitLines(const Scenario &sc, size_t count)
{
    std::vector<std::string> lines;
    WaitUntil([&] {
        std::string live = LiveFile(sc.logDir);
        lines = live.empty() ? std::vector<std::string>() : RecordLines(ReadFile(live));
        return lines.size() >= count;
    });
    return lines;
}

std::vector<ParsedLine> Parsed(const std::vector<std::string> &lines)
{
    std::vector<ParsedLine> out;
    for (auto &l : lines) {
        ParsedLine p;
        EXPECT_TRUE(ParseLine(l, p)) << l;
        out.push_back(p);
    }
    return out;
}

TEST(RunlogRecords, LinesCarryLevelStampInstanceAndText)
{
    RunInChild(
        [](Scenario &sc) {
            StartService(sc);
            EXPECT_EQ(0u, LOG_TextAdapt(INFORMATIONAL, 7, DEBUG_LOG, "started %s", "now"));
            EXPECT_EQ(0u, LOG_TextAdapt(CRITICAL, 0, DEBUG_LOG, "critical"));
            EXPECT_EQ(0u, LOG_TextAdapt(12, 0, DEBUG_LOG, "level twelve"));    // taken as 8
            EXPECT_EQ(0u, LOG_TextAdapt(WARNING, 0, 20, "type twenty"));       // type taken as DEBUG_LOG
            EXPECT_EQ(0u, LOG_TextAdapt(DEBUGGING, 0, DEBUG_LOG, "filtered")); // below the default level
            EXPECT_EQ(0u, LOG_PlatAdaptText(NOTIFICATION, "plat %d", 1));
            EXPECT_EQ(0u, LOG_Text(ALERT, SYS_I, "text"));
            EXPECT_EQ(0u, LOG_TextEx(ERR, 3, DEBUG_LOG, "textex"));
            DISPLAY("display %d", 2);
            LevelPrintf(DISPLAY_PRINT, "print display");
            LevelPrintf(WARNING_PRINT, "print warning");
            LevelPrintf(ERROR_PRINT, "print error");
            LevelPrintf(INFO_PRINT, "print info"); // level 1: filtered
            LevelPrintf(7, "print seven");         // level 1: filtered
            LOG_Buffer_to_File_When_Exit();

            auto lines = Parsed(WaitLines(sc, 11));
            ASSERT_EQ(11u, lines.size());
            const std::pair<const char *, const char *> want[] = {
                {"  INFO", "started now"},   {"CRITIC", "critical"},    {"  EMER", "level twelve"},
                {"  WARN", "type twenty"},   {"NOTICE", "plat 1"},      {" ALERT", "text"},
                {"   ERR", "textex"},        {"  INFO", "display 2"},   {"NOTICE", "print display"},
                {"  WARN", "print warning"}, {"   ERR", "print error"},
            };
            // The exit flush writes the newer records of the read buffer
            // first, so compare without regard to order.
            std::map<std::string, std::string> levelOf;
            for (auto &l : lines) {
                levelOf[l.text] = l.level;
                EXPECT_EQ("10.0.0.5", l.instance);
            }
            for (auto &w : want) {
                EXPECT_EQ(w.first, levelOf[w.second]) << w.second;
            }
            EXPECT_EQ(0640u, static_cast<unsigned>(fs::status(LiveFile(sc.logDir)).permissions() & fs::perms::all));
        },
        kNodeEnv);
}

TEST(RunlogRecords, LowestLevelsNameDebug)
{
    RunInChild(
        [](Scenario &sc) {
            StartService(sc);
            ASSERT_EQ(0u, LOG_SetPIDLevel(0, TRACE, 0));
            LOG_TextAdapt(TRACE, 0, DEBUG_LOG, "trace");
            LOG_TextAdapt(DEBUGGING, 0, DEBUG_LOG, "debugging");
            LevelPrintf(INFO_PRINT, "print info");
            FillGroup(3);
            auto lines = Parsed(WaitLines(sc, 10));
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(" DEBUG", lines[0].level);
            EXPECT_EQ(" DEBUG", lines[1].level);
            EXPECT_EQ(" DEBUG", lines[2].level);
            EXPECT_EQ("print info", lines[2].text);
            EXPECT_EQ("None", lines[0].instance); // no COMMONIP
        },
        {{"COMMONIP", nullptr}});
}

uint32_t TextAdaptEx(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    uint32_t rc = LOG_TextAdaptEx(ERR, 0, DEBUG_LOG, format, ap);
    va_end(ap);
    return rc;
}

uint32_t PrintToFile(uint32_t level, uint32_t type, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    uint32_t rc = LOG_PrintToFile(level, type, const_cast<char *>(format), ap);
    va_end(ap);
    return rc;
}

TEST(RunlogRecords, RecordMakingOnItsOwnCorrectsToErr)
{
    RunInChild([](Scenario &sc) {
        StartService(sc);
        // Unlike the text entries, which take a level above 8 as 8.
        EXPECT_EQ(0u, PrintToFile(12, 20, "direct %d", 1));
        EXPECT_EQ(0u, PrintToFile(DEBUGGING, DEBUG_LOG, "filtered"));
        EXPECT_EQ(1u, PrintToFile(ERR, DEBUG_LOG, nullptr));
        FillGroup(1);
        auto lines = Parsed(WaitLines(sc, 10));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("direct 1", lines[0].text);
        EXPECT_EQ("   ERR", lines[0].level);
        EXPECT_EQ("filler 1", lines[1].text);
    });
}

TEST(RunlogRecords, TextLengthLimits)
{
    RunInChild([](Scenario &sc) {
        StartService(sc);
        std::string longest(4066, 'a');
        EXPECT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "%s", longest.c_str()));
        std::string tooLong(4067, 'b');
        EXPECT_EQ(1u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "%s", tooLong.c_str()));
        EXPECT_EQ(1u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "%s", ""));
        EXPECT_EQ(1u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, nullptr));
        EXPECT_EQ(1u, TextAdaptEx(nullptr));

        // The format check counts the format itself: "%%" pairs shrink to
        // half in the text, so 4068 characters of format pass, 4069 do not.
        std::string format(4068, '%');
        EXPECT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, format.c_str()));
        std::string overLong = format + "x";
        EXPECT_EQ(1u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, overLong.c_str()));
        EXPECT_NE(std::string::npos, sc.Stdout().find("The Message is too Long."));

        FillGroup(2);
        auto lines = Parsed(WaitLines(sc, 10));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(longest, lines[0].text);
        EXPECT_EQ(std::string(2034, '%'), lines[1].text);
    });
}

TEST(RunlogRecords, OverloadDropsTheNewestRecordsSilently)
{
    RunInChild([](Scenario &sc) {
        StartService(sc);
        // While the host holds the save buffer's lock (id 5) the mover cannot
        // empty the read buffer: all 3000 records meet between two passes.
        ASSERT_EQ(0u, LOG_Lock(5, 0));
        size_t quietFrom = sc.Stdout().size();
        uint32_t failed = 0;
        for (int i = 0; i < 3000; ++i) {
            failed += LOG_TextAdapt(ERR, 0, DEBUG_LOG, "n%04d", i);
        }
        std::string said = sc.Stdout().substr(quietFrom);
        ASSERT_EQ(0u, LOG_UnLock(5));
        EXPECT_EQ(0u, failed);
        EXPECT_EQ("", said) << "overload must not be reported";

        LOG_Buffer_to_File_When_Exit();
        auto lines = Parsed(RecordLines(ReadFile(LiveFile(sc.logDir))));
        ASSERT_EQ(2048u, lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            char want[32];
            snprintf(want, sizeof want, "n%04zu", i);
            ASSERT_EQ(want, lines[i].text) << "the first 2048 are kept, in order";
        }
    });
}

TEST(RunlogRecords, SourcePositionTextsAreCutWithAnEllipsis)
{
    RunInChild([](Scenario &sc) {
        StartService(sc);
        std::string huge(10000, 'x');
        Runlog_TextAdapt(ERR, "alarm/AlarmManager.cpp", 321, "%s", huge.c_str());
        Runlog_TextAdapt(ERR, "short.cpp", 5, "value %d", 42);
        std::string longName(600, 'f');
        Runlog_TextAdapt(ERR, longName.c_str(), 1, "long file name");
        Runlog_TextAdapt(ERR, nullptr, 1, "no file"); // refused, nothing recorded
        const char *noFormat = nullptr;
        Runlog_TextAdapt(ERR, "f.cpp", 1, noFormat); // refused, nothing recorded
        FillGroup(3);

        auto lines = Parsed(WaitLines(sc, 10));
        ASSERT_GE(lines.size(), 3u);
        const std::string &cut = lines[0].text;
        const std::string suffix = "\t in alarm/AlarmManager.cpp(321)";
        EXPECT_EQ(4066u, cut.size());
        EXPECT_EQ(0u, cut.rfind("(LWP ", 0));
        ASSERT_GT(cut.size(), suffix.size() + 3);
        EXPECT_EQ(suffix, cut.substr(cut.size() - suffix.size()));
        EXPECT_EQ("...", cut.substr(cut.size() - suffix.size() - 3, 3));

        EXPECT_TRUE(std::regex_match(lines[1].text, std::regex(R"(\(LWP \d+\)  value 42\t in short\.cpp\(5\))")))
            << lines[1].text;
        // A file name beyond the suffix limit is cut to 511 characters of suffix.
        size_t tab = lines[2].text.find('\t');
        ASSERT_NE(std::string::npos, tab);
        EXPECT_EQ(511u, lines[2].text.size() - tab);
        EXPECT_EQ("filler 3", lines[3].text);
    });
}

std::atomic<int> g_levelCalls{0};
std::atomic<int> g_lastPid{-1};
std::atomic<int> g_lastLevel{-1};
void OnLevel(uint32_t pid, uint8_t level)
{
    g_lastPid = static_cast<int>(pid);
    g_lastLevel = level;
    g_levelCalls++;
}

TEST(RunlogLevels, SettingsAndCallbacks)
{
    RunInChild([](Scenario &sc) {
        StartService(sc);
        EXPECT_EQ(1u, RegisterSetLogLevelHandler(nullptr));
        EXPECT_EQ(0u, RegisterSetLogLevelHandler(OnLevel));
        EXPECT_EQ(INFORMATIONAL, LOG_GetCurrentLogLevel());
        EXPECT_EQ(2u, LOG_GetRunlogLevel(0));

        EXPECT_EQ(1u, LOG_SetPIDLevel(1024, 3, 0));
        EXPECT_EQ(0, g_levelCalls.load());
        EXPECT_EQ(0u, LOG_SetPIDLevel(65535, 3, 1));
        EXPECT_EQ(1, g_levelCalls.load());
        EXPECT_EQ(0, g_lastPid.load());
        EXPECT_EQ(3, g_lastLevel.load());
        EXPECT_EQ(NOTIFICATION, LOG_GetCurrentLogLevel());
        EXPECT_EQ(1u, LOG_SetPIDLevel(0, 10, 0));
        EXPECT_EQ(3u, LOG_GetRunlogLevel(0));
        EXPECT_EQ(9u, LOG_GetRunlogLevel(1024));

        EXPECT_EQ(0u, LOG_SetPIDCycle(5, 30, 0));
        EXPECT_EQ(1u, LOG_SetPIDCycle(2000, 30, 0));
        EXPECT_EQ(0u, RegisterSetLogCycleHandler(reinterpret_cast<SetLogCycle>(OnLevel)));
        EXPECT_EQ(1u, RegisterSetLogCycleHandler(nullptr));
        EXPECT_EQ(1, g_levelCalls.load()); // the cycle never calls back

        // Level 9 drops every record and silences the diagnostics too.
        ASSERT_EQ(0u, LOG_SetPIDLevel(0, 9, 0));
        size_t quietFrom = sc.Stdout().size();
        EXPECT_EQ(0u, LOG_TextAdapt(EMERGENCY, 0, DEBUG_LOG, "dropped"));
        EXPECT_EQ(DEBUGGING, LOG_GetCurrentLogLevel());
        EXPECT_EQ(9u, LOG_GetRunlogLevel(0));
        EXPECT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        EXPECT_EQ(quietFrom, sc.Stdout().size());

        ASSERT_EQ(0u, LOG_SetPIDLevel(0, INFORMATIONAL, 0));
        LOG_TextAdapt(ERR, 0, DEBUG_LOG, "after quiet");
        FillGroup(1);
        auto lines = Parsed(WaitLines(sc, 10));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("after quiet", lines[0].text);
    });
}

TEST(RunlogStart, RefusedArgumentsLeaveItStopped)
{
    const struct {
        const char *name;
        int appId;
    } cases[] = {{"", 12}, {nullptr, 12}, {"svc", -1}};
    for (const auto &c : cases) {
        RunInChild([&c](Scenario &sc) {
            sc.WriteLogJson("svc");
            EXPECT_EQ(1u, LOG_QuimbrelInit(c.name, c.appId));
            EXPECT_EQ(1u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "not started"));
            EXPECT_NE(std::string::npos, sc.Stdout().find("serviceName/appID is err"));
            // A later good start works.
            EXPECT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            EXPECT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "started"));
        });
    }
}

TEST(RunlogStart, SecondStartKeepsTheFirstName)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc");
        WriteFile(sc.dir + "/log2.json", "");
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        EXPECT_EQ(0u, LOG_QuimbrelInit("other", 13));
        EXPECT_NE(std::string::npos, sc.Stdout().find("Runlog has already Init!"));
        FillGroup(0);
        WaitLines(sc, 10);
        std::string live = LiveFile(sc.logDir);
        EXPECT_EQ(0u, fs::path(live).filename().string().rfind("svc_", 0)) << live;
    });
}

TEST(RunlogStart, InstanceIdFromCommonIp)
{
    const struct {
        const char *commonIp;
        const char *instance;
    } cases[] = {{"abcdefghijklmnopqrst", "abcdefghijklmno"}, {"", "None"}, {"10.1.2.3", "10.1.2.3"}};
    for (const auto &c : cases) {
        RunInChild(
            [&c](Scenario &sc) {
                StartService(sc);
                FillGroup(0);
                auto lines = Parsed(WaitLines(sc, 10));
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(c.instance, lines[0].instance);
            },
            {{"COMMONIP", c.commonIp}});
    }
}

TEST(RunlogStart, LongServiceNameIsCut)
{
    RunInChild([](Scenario &sc) {
        std::string name(60, 's');
        std::string cut(50, 's');
        sc.WriteLogJson(cut);
        ASSERT_EQ(0u, LOG_QuimbrelInit(name.c_str(), 1));
        std::string live = LiveFile(sc.logDir);
        EXPECT_EQ(0u, fs::path(live).filename().string().rfind(cut + "_", 0)) << live;
        EXPECT_EQ(cut.size() + 19, fs::path(live).filename().string().size());
    });
}

TEST(RunlogStart, ManyThreadsLogAtOnce)
{
    RunInChild([](Scenario &sc) {
        StartService(sc);
        constexpr int kThreads = 8;
        constexpr int kEach = 200; // well below what one mover pass takes
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; ++i) {
                    EXPECT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "t%d-%d", t, i));
                }
            });
        }
        for (auto &th : threads) {
            th.join();
        }
        // Ten more make sure the last records reach a full group (the exit
        // flush would write the newer read buffer first).
        FillGroup(0);
        auto lines = Parsed(WaitLines(sc, kThreads * kEach + 10));
        ASSERT_EQ(static_cast<size_t>(kThreads * kEach + 10), lines.size());
        // Each thread's records keep their order.
        std::vector<int> next(kThreads, 0);
        for (auto &l : lines) {
            if (l.text.rfind("filler", 0) == 0) {
                continue;
            }
            int t = -1, i = -1;
            ASSERT_EQ(2, sscanf(l.text.c_str(), "t%d-%d", &t, &i)) << l.text;
            EXPECT_EQ(next[t], i);
            next[t] = i + 1;
        }
    });
}

} // namespace
