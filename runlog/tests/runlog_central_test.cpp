// Central storage: batches handed to the host's send function, the rules
// that fall back to the local file, and the batch text's limit.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "RunlogHarness.h"

using namespace runlog_test;

namespace {

// What the host's send function saw, and what it answers.
std::mutex g_mutex;
std::vector<std::string> g_batches;
std::atomic<uint32_t> g_answer{1};
std::atomic<int> g_calls{0};
std::atomic<size_t> g_lines{0};

uint32_t Send(char *batch)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_batches.emplace_back(batch);
        g_lines += static_cast<size_t>(std::count(g_batches.back().begin(), g_batches.back().end(), '\n'));
    }
    g_calls++;
    return g_answer.load();
}

std::vector<std::string> Batches()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_batches;
}

// Record lines of every batch so far, the prefix of each taken off.
std::vector<std::string> CentralLines()
{
    std::vector<std::string> out;
    for (auto &b : Batches()) {
        for (auto &l : Lines(b.substr(b.find(':') + 1))) {
            out.push_back(l);
        }
    }
    return out;
}

void StartCentral(Scenario &sc, const std::string &extra = "", bool registerSend = true)
{
    std::string path = sc.dir + "/central.json";
    WriteFile(path, "{\"Centralized_Storage\": \"true\", \"Dir\": \"svc\", \"RootDir\": \"logs\"" + extra + "}");
    setenv("Centralized_Log", path.c_str(), 1);
    sc.WriteLogJson("svc");
    if (registerSend) {
        ASSERT_EQ(0u, LOG_RegisterSendMgr(Send));
    }
    ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
}

void LogMany(int count, const char *tag)
{
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "%s %d", tag, i));
    }
}

// The diagnostic of a local write of the save buffer.
const char *const kLocalWrite = "enter LOG_Buffer_to_File_With_Failure_Status.";

size_t LocalRecords(const Scenario &sc)
{
    return RecordLines(ReadFile(LiveFile(sc.logDir))).size();
}

TEST(RunlogCentral, DeliveredBatchesCarryThePrefixAndStayOffTheLocalFile)
{
    RunInChild([](Scenario &sc) {
        StartCentral(sc);
        LogMany(3, "central");
        // The mover may split the three records over two passes.
        ASSERT_TRUE(WaitUntil([] { return CentralLines().size() >= 3; }));
        auto lines = CentralLines();
        ASSERT_EQ(3u, lines.size());
        ParsedLine p;
        ASSERT_TRUE(ParseLine(lines[2], p));
        EXPECT_EQ("central 2", p.text);
        for (auto &b : Batches()) {
            EXPECT_EQ(0u, b.find("12_logs_svc:[   ERR] [")) << b;
            EXPECT_EQ('\n', b.back());
            EXPECT_EQ(std::string::npos, b.find("\n\n")); // no closing empty line
        }
        int before = g_calls.load();
        // Delivered once: the next batch holds only newer records.
        LogMany(1, "later");
        ASSERT_TRUE(WaitUntil([&] { return g_calls.load() > before; }));
        EXPECT_EQ(std::string::npos, Batches().back().find("central"));
        EXPECT_EQ(4u, CentralLines().size());
        LOG_RegisterSendMgr(nullptr); // the drain already running carries on
        EXPECT_EQ(0u, LocalRecords(sc));
        EXPECT_EQ(std::string::npos, sc.Stdout().find(kLocalWrite));
    });
}

TEST(RunlogCentral, DualAlsoWritesDeliveredRecordsLocally)
{
    RunInChild([](Scenario &sc) {
        StartCentral(sc, ", \"Dual\": \"true\"");
        LogMany(4, "dual");
        ASSERT_TRUE(WaitUntil([&] { return LocalRecords(sc) == 4; }));
        EXPECT_EQ(4u, CentralLines().size());
        EXPECT_NE(std::string::npos, sc.Stdout().find(kLocalWrite)); // the same local write as a fallback
    });
}

TEST(RunlogCentral, RefusedBatchesFallBackOrStayQueued)
{
    // 0: offered again every pass, written locally after the 20th failure,
    // then the count starts over. 2: offered again, never written locally.
    // The sender passes every half second: the waits below (the default
    // minute) leave several times the 10 to 12 s those passes take.
    for (uint32_t answer : {0u, 2u}) {
        RunInChild([answer](Scenario &sc) {
            g_answer = answer;
            StartCentral(sc);
            LogMany(5, "refused");
            if (answer == 0) {
                ASSERT_TRUE(WaitUntil([&] { return LocalRecords(sc) == 5; }));
                EXPECT_EQ(20, g_calls.load());
                EXPECT_EQ(5u, Lines(Batches().back()).size()); // offered again in full
                g_answer = 1;
                LogMany(1, "after");
                ASSERT_TRUE(WaitUntil([] { return g_calls.load() >= 21; }));
                EXPECT_EQ(std::string::npos, Batches().back().find("refused"));
            } else {
                ASSERT_TRUE(WaitUntil([] { return g_calls.load() >= 24; }));
                EXPECT_EQ(0u, LocalRecords(sc));
                EXPECT_NE(std::string::npos, Batches().back().find("refused 4"));
            }
        });
    }
}

TEST(RunlogCentral, WithoutASendFunctionFullBuffersGoToTheFile)
{
    RunInChild([](Scenario &sc) {
        StartCentral(sc, "", false);
        // Each pass that finds records reports the missing function once.
        auto passes = [&sc] {
            const std::string missing = "Functio LOG_SendMsgToLogPLugin is null";
            std::string out = sc.Stdout();
            size_t n = 0;
            for (size_t at = out.find(missing); at != std::string::npos; at = out.find(missing, at + 1)) {
                n++;
            }
            return n;
        };
        LogMany(2046, "nosend");
        // Three more passes: the later ones saw all 2046 records.
        size_t seen = passes();
        ASSERT_TRUE(WaitUntil([&] { return passes() >= seen + 3; }));
        EXPECT_EQ(0u, LocalRecords(sc)) << "2046 records stay queued";
        LogMany(1, "last");
        ASSERT_TRUE(WaitUntil([&] { return LocalRecords(sc) == 2047; }));
    });
}

TEST(RunlogCentral, OversizedBatchesGoOutInSeveralCalls)
{
    RunInChild([](Scenario &sc) {
        StartCentral(sc);
        std::string text(4060, 'c');
        for (int i = 0; i < 2048; ++i) {
            ASSERT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "%05d:%s", i, text.c_str()));
        }
        ASSERT_TRUE(WaitUntil([] { return g_lines.load() >= 2048; }, std::chrono::seconds(120)));
        auto all = CentralLines();
        size_t lines = all.size();
        std::set<int> ids;
        for (auto &l : all) {
            ParsedLine p;
            if (ParseLine(l, p)) {
                ids.insert(std::stoi(p.text.substr(0, 5)));
            }
        }
        EXPECT_EQ(2048u, ids.size());
        EXPECT_EQ(2048u, lines) << "a record was delivered twice";
        auto batches = Batches();
        EXPECT_GE(batches.size(), 2u);
        for (auto &b : batches) {
            EXPECT_EQ(0u, b.find("12_logs_svc:"));
            EXPECT_LT(b.size(), 8388708u);
        }
        EXPECT_EQ(0u, LocalRecords(sc));
    });
}

} // namespace
