// How records travel from the callers to the file and the send function:
// lines come out byte for byte whatever the record's length and whatever
// an earlier, longer record left in the same slot, and records already
// queued survive a long rotation.
#include <sys/syscall.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "RunlogHarness.h"

using namespace runlog_test;

namespace {

const char *const kLevelNames[] = {"DEBUG", "DEBUG", "INFO", "NOTICE", "WARN", "ERR", "CRITIC", "ALERT", "EMER"};

// The line a record must give, made with printf as an independent reference.
std::string ExpectedLine(const LOG_RECORD_STRU &r, const std::string &instance)
{
    const LOG_SYS_TIME_STRU &t = r.stLogHeader.stLogTime;
    char head[128];
    int n = snprintf(head, sizeof head, "[%6s] [%4d-%02d-%02d %02d:%02d:%02d:%03d] [%s] ",
                     kLevelNames[r.stLogHeader.ulLevel], t.usYear, t.ucMonth, t.ucDate, t.ucHour, t.ucMinute,
                     t.ucSecond, t.ucMSecond, instance.c_str());
    return std::string(head, static_cast<size_t>(n)) + reinterpret_cast<const char *>(r.aucValue);
}

// A record of `len` characters whose text differs from its neighbours', so
// stale bytes of an earlier record in the same slot would show.
LOG_RECORD_STRU MakeRecord(size_t len, int serial, uint32_t level)
{
    LOG_RECORD_STRU r;
    memset(&r, 'Z', sizeof r); // garbage beyond the used bytes must never matter
    memset(&r.stLogHeader, 0, sizeof r.stLogHeader);
    r.stLogHeader.ulLength = static_cast<uint32_t>(len) + LOG_RECORD_HEADER_LEN;
    r.stLogHeader.ulLevel = level;
    r.stLogHeader.ulLogType = DEBUG_LOG;
    LOG_SYS_TIME_STRU &t = r.stLogHeader.stLogTime;
    t.usYear = static_cast<uint16_t>(serial % 2 ? 987 : 2024); // "%4d" pads with blanks
    t.ucMonth = static_cast<uint8_t>(1 + serial % 12);
    t.ucDate = static_cast<uint8_t>(serial % 2 ? 199 : 5); // three digits where "%02d" gives two
    t.ucHour = 9;
    t.ucMinute = static_cast<uint8_t>(serial % 60);
    t.ucSecond = 7;
    t.ucMSecond = static_cast<uint16_t>(serial % 1000);
    char *text = reinterpret_cast<char *>(r.aucValue);
    for (size_t i = 0; i < len; ++i) {
        text[i] = static_cast<char>('a' + (serial + static_cast<int>(i)) % 26);
    }
    text[len] = '\0';
    r.aucValue[LOG_RECORD_VALUE_LEN - 1] = 0;
    return r;
}

const size_t kLengths[] = {4066, 0, 4065, 1, 64, 4066, 1, 0};

// Queues every length many times, long and short records alternating, over
// several mover passes of uneven sizes, so that each slot of both buffers
// gets records of other lengths than before; returns the lines they must give.
std::vector<std::string> QueueEveryLength(const std::string &instance)
{
    const int perPass[] = {29, 35, 31, 37, 27, 33};
    std::vector<std::string> expected;
    int serial = 0;
    for (int count : perPass) {
        for (int i = 0; i < count; ++i) {
            size_t len = kLengths[static_cast<size_t>(serial) % (sizeof kLengths / sizeof kLengths[0])];
            LOG_RECORD_STRU r = MakeRecord(len, serial, static_cast<uint32_t>(serial % 9));
            if (serial % 7 == 3 && len > 1) {
                // A host's record whose length stops short of its terminator
                // still gives its whole text.
                r.stLogHeader.ulLength = static_cast<uint32_t>(len / 2) + LOG_RECORD_HEADER_LEN;
            }
            EXPECT_EQ(0u, LOG_Write_to_Buffer(r));
            expected.push_back(ExpectedLine(r, instance));
            ++serial;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // let a mover pass take them
    }
    return expected;
}

TEST(RunlogMoves, EveryLengthReachesTheFileByteForByte)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc");
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        std::vector<std::string> expected = QueueEveryLength("10.1.2.3");
        ASSERT_TRUE(WaitUntil([&] { return RecordLines(ReadFile(LiveFile(sc.logDir))).size() >= expected.size(); }));
        EXPECT_EQ(expected, RecordLines(ReadFile(LiveFile(sc.logDir))));
    }, {{"COMMONIP", "10.1.2.3"}, {"Centralized_Log", "/nonexistent"}});
}

std::mutex g_mutex;
std::string g_sent;

uint32_t Collect(char *batch)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sent += strchr(batch, ':') + 1; // the prefix off
    return 1;
}

std::vector<std::string> SentLines()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return Lines(g_sent);
}

TEST(RunlogMoves, EveryLengthReachesTheSendFunctionByteForByte)
{
    RunInChild([](Scenario &sc) {
        std::string path = sc.dir + "/central.json";
        WriteFile(path, "{\"Centralized_Storage\": \"true\", \"Dir\": \"svc\", \"RootDir\": \"logs\"}");
        setenv("Centralized_Log", path.c_str(), 1);
        sc.WriteLogJson("svc");
        ASSERT_EQ(0u, LOG_RegisterSendMgr(Collect));
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        std::vector<std::string> expected = QueueEveryLength("10.1.2.4");
        ASSERT_TRUE(WaitUntil([&] { return SentLines().size() >= expected.size(); }));
        EXPECT_EQ(expected, SentLines());
    }, {{"COMMONIP", "10.1.2.4"}});
}

TEST(RunlogMoves, ThreadIdPrefixNamesEachCallingThread)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc");
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        auto logTwice = [](int tag) {
            Runlog_TextAdapt(ERR, "f.cpp", 1, "from %d", tag);
            Runlog_TextAdapt(ERR, "f.cpp", 2, "from %d", tag);
            return static_cast<long>(syscall(SYS_gettid));
        };
        long mainTid = logTwice(0);
        long otherTid = 0;
        std::thread t([&] { otherTid = logTwice(1); });
        t.join();
        LOG_Buffer_to_File_When_Exit();
        std::multiset<std::string> texts;
        for (auto &l : RecordLines(ReadFile(LiveFile(sc.logDir)))) {
            ParsedLine p;
            ASSERT_TRUE(ParseLine(l, p)) << l;
            texts.insert(p.text);
        }
        for (int line = 1; line <= 2; ++line) {
            EXPECT_EQ(1u, texts.count("(LWP " + std::to_string(mainTid) + ")  from 0\t in f.cpp(" +
                                      std::to_string(line) + ")"));
            EXPECT_EQ(1u, texts.count("(LWP " + std::to_string(otherTid) + ")  from 1\t in f.cpp(" +
                                      std::to_string(line) + ")"));
        }
    }, {{"Centralized_Log", "/nonexistent"}});
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

// Callers copy their records into the read buffer while the mover takes
// it: every record that comes out must be whole, once, and in its thread's
// order. Callers log flat out, so the buffer overflows (dropped records are
// allowed) and the mover's passes meet copies under way all the time.
TEST(RunlogMoves, RecordsCopiedWhileTheMoverTakesThemComeOutWhole)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc", "100M", 2);
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        constexpr int kThreads = 8;
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &stop] {
                // A length that changes with every record, so that a slot read
                // before its copy is complete shows a mismatched end.
                std::string pad(700, 'a' + t);
                for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                    int len = (i * 37) % 700;
                    LOG_TextAdapt(ERR, 0, DEBUG_LOG, "t%d-%d %.*s end%d-%d", t, i, len, pad.c_str(), t, i);
                }
            });
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowBuild ? 2500 : 1200);
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop = true;
        for (auto &th : threads) {
            th.join();
        }
        // The buffers are full: fillers are dropped until the drains have
        // caught up. Once one is written, ten more fill a group of the file
        // drain; when the last is written everything before it is (the exit
        // flush would write the newer read buffer before the save buffer).
        int fillers = 0;
        ASSERT_TRUE(WaitUntil([&] {
            LOG_TextAdapt(ERR, 0, DEBUG_LOG, "filler %d", fillers++);
            return ReadFile(LiveFile(sc.logDir)).find("] filler ") != std::string::npos;
        }));
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "filler last %d", i));
        }
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(LiveFile(sc.logDir)).find("] filler last 9\n") != std::string::npos; }));
        std::vector<int> last(kThreads, -1);
        size_t records = 0;
        for (const std::string &l : RecordLines(ReadFile(LiveFile(sc.logDir)))) {
            ParsedLine p;
            ASSERT_TRUE(ParseLine(l, p)) << l.substr(0, 200);
            if (p.text.rfind("filler ", 0) == 0) {
                continue;
            }
            int t = -1, i = -1, n = 0;
            ASSERT_EQ(2, sscanf(p.text.c_str(), "t%d-%d%n", &t, &i, &n)) << p.text.substr(0, 200);
            ASSERT_TRUE(t >= 0 && t < kThreads) << p.text.substr(0, 200);
            int len = (i * 37) % 700;
            std::string want = " " + std::string(static_cast<size_t>(len), static_cast<char>('a' + t)) + " end" +
                               std::to_string(t) + "-" + std::to_string(i);
            ASSERT_EQ(want, p.text.substr(static_cast<size_t>(n))) << "record t" << t << "-" << i << " not whole";
            ASSERT_GT(i, last[static_cast<size_t>(t)]) << "record t" << t << "-" << i << " twice or out of order";
            last[static_cast<size_t>(t)] = i;
            ++records;
        }
        EXPECT_GT(records, 3u * 2048u) << "the mover must have taken several passes";
    }, {{"Centralized_Log", "/nonexistent"}});
}


// Incompressible bytes, so that compressing them takes a while.
std::string RandomBytes(size_t n)
{
    std::mt19937_64 rng(42);
    std::string out(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t v = rng();
        memcpy(&out[i], &v, 8);
    }
    return out;
}

// Seconds that zlib's default level takes over `data`, as the rotation does.
double GzipSeconds(const std::string &data)
{
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    auto t0 = std::chrono::steady_clock::now();
    deflate(&zs, Z_FINISH);
    auto t1 = std::chrono::steady_clock::now();
    deflateEnd(&zs);
    return std::chrono::duration<double>(t1 - t0).count();
}

// A live file far over its limit rotates at once, and its compression keeps
// the file drain away from the save buffer. The records that arrive
// meanwhile, more than the save buffer holds but fewer than both buffers
// hold, must all reach the files.
TEST(RunlogMoves, RecordsQueuedDuringALongRotationAreKept)
{
    std::string filler = RandomBytes(kSlowBuild ? 24u << 20 : 48u << 20);
    double stall = GzipSeconds(filler);
    // 3000 records while the compression runs, within its first half: more
    // than the save buffer holds (2048), fewer than both buffers hold, so a
    // longer compression than measured changes nothing.
    constexpr int kTotal = 3000;
    const int ticks = std::max(2, static_cast<int>(stall * 0.5 * 10));
    RunInChild([&](Scenario &sc) {
        sc.WriteLogJson("svc", "1M", 5);
        WriteFile(sc.logDir + "svc_20240101000000.log", filler);
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        int total = 0;
        auto tick = std::chrono::steady_clock::now();
        for (int t = 0; t < ticks; ++t) {
            int until = kTotal * (t + 1) / ticks;
            while (total < until) {
                ASSERT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "record %d", total++));
            }
            tick += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(tick);
        }
        // The rotation is over once the filler has become an archive.
        ASSERT_TRUE(WaitUntil([&] { return !FilesIn(sc.logDir, ".gz").empty(); }));
        ASSERT_TRUE(WaitUntil([&] { return !fs::exists(sc.logDir + "svc_20240101000000.log"); }));
        LOG_Buffer_to_File_When_Exit();
        std::string all;
        for (auto &gz : FilesIn(sc.logDir, ".gz")) {
            all += Gunzip(gz);
        }
        all += ReadFile(LiveFile(sc.logDir));
        std::vector<int> seen(static_cast<size_t>(total), 0);
        size_t pos = 0;
        while ((pos = all.find("] record ", pos)) != std::string::npos) {
            pos += 9;
            int n = atoi(all.c_str() + pos);
            if (n >= 0 && n < total) {
                seen[static_cast<size_t>(n)]++;
            }
        }
        int lost = 0;
        for (int i = 0; i < total; ++i) {
            lost += seen[static_cast<size_t>(i)] == 0;
            EXPECT_LE(seen[static_cast<size_t>(i)], 1) << "record " << i << " written twice";
        }
        EXPECT_EQ(0, lost) << "of " << total << " records over " << ticks << " ticks (compression of " << stall
                           << " s)";
    }, {{"Centralized_Log", "/nonexistent"}});
}

} // namespace
