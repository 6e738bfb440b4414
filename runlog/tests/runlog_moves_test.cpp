// How records travel from the callers to the file and the send function:
// lines come out byte for byte whatever the record's length and whatever
// an earlier, longer record left in the same slot, and records already
// queued survive a long rotation.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "RunlogHarness.h"

using namespace runlog_test;

namespace {

// Passes the mover has completed: it sleeps once after every pass, and the
// sleep below counts those made from the mover's loop.
std::atomic<unsigned> g_moverPasses{0};

// The file drain's pauses still to check, and those during which another
// thread could not take the save buffer's lock (5, as the run log numbers
// its locks): the drain pauses without it, so the mover is never held up.
constexpr uint32_t kSaveBufferLock = 5;
std::atomic<int> g_drainPausesToCheck{0};
std::atomic<int> g_drainPausesChecked{0};
std::atomic<int> g_drainPausesLocked{0};

// While the drain is in its pause, another thread takes and gives back the
// save buffer's lock; the pause waits for that, up to a generous deadline.
void CheckDrainPause()
{
    auto got = std::make_shared<std::atomic<bool>>(false);
    std::thread([got] {
        LOG_Lock(kSaveBufferLock, 0);
        *got = true;
        LOG_UnLock(kSaveBufferLock);
    }).detach(); // when the drain holds the lock, the thread ends once it lets go
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!got->load() && std::chrono::steady_clock::now() < end) {
        sched_yield();
    }
    if (!got->load()) {
        g_drainPausesLocked.fetch_add(1);
    }
    g_drainPausesChecked.fetch_add(1);
}

} // namespace

// The C library's usleep, seen first by the run log: passes the call on and
// counts the mover's ones, so that the tests pace themselves by the mover's
// passes instead of by a time they guess.
extern "C" int usleep(useconds_t us) noexcept
{
    static const auto next = reinterpret_cast<int (*)(useconds_t)>(dlsym(RTLD_NEXT, "usleep"));
    Dl_info caller;
    if (dladdr(__builtin_return_address(0), &caller) != 0 && caller.dli_sname != nullptr &&
        strcmp(caller.dli_sname, "LOG_Buffer_to_Buffer") == 0) {
        g_moverPasses.fetch_add(1);
    }
    if (caller.dli_sname != nullptr && strcmp(caller.dli_sname, "LOG_Buffer_to_File") == 0 &&
        g_drainPausesToCheck.load() > 0) {
        g_drainPausesToCheck.fetch_sub(1);
        CheckDrainPause();
    }
    return next(us);
}

namespace {

// Copies of a record onto itself made by the run log: a pass that finds
// the save buffer full must leave the read buffer's records where they are.
std::atomic<unsigned> g_selfCopies{0};

// One copy of a record held under way: the next record copy whose text is
// kHeldText waits in the middle (nothing copied yet) until it is let go.
constexpr char kHeldText[] = "record whose copy is under way";
std::atomic<bool> g_holdArmed{false};
std::atomic<bool> g_copyHeld{false};
std::atomic<bool> g_copyLetGo{false};

bool IsHeldRecord(const void *src, size_t n)
{
    constexpr size_t kLen = sizeof kHeldText - 1;
    if (n < LOG_RECORD_HEADER_LEN + kLen) {
        return false;
    }
    return strncmp(static_cast<const char *>(src) + LOG_RECORD_HEADER_LEN, kHeldText, kLen) == 0;
}

} // namespace

// The C library's memcpy, seen first by the run log: counts the copies onto
// themselves made from the run log's code and holds the copy of one marked
// record. The copy itself is memmove's, which never comes back here.
extern "C" void *memcpy(void *dst, const void *src, size_t n) noexcept
{
    if (dst == src && n > 0) {
        Dl_info where;
        if (dladdr(__builtin_return_address(0), &where) != 0 && where.dli_fname != nullptr &&
            strstr(where.dli_fname, "quimbrel") != nullptr) {
            g_selfCopies.fetch_add(1);
        }
    }
    if (g_holdArmed.load(std::memory_order_relaxed) && IsHeldRecord(src, n) && g_holdArmed.exchange(false)) {
        g_copyHeld = true;
        while (!g_copyLetGo.load()) {
            sched_yield();
        }
    }
    return memmove(dst, src, n);
}

namespace {

// Waits until a mover pass that began after the call has ended: every
// record queued before the call has then been taken by the mover, into the
// save buffer or, when that is full, kept at the read buffer's front.
bool WaitForMoverPass()
{
    unsigned seen = g_moverPasses.load();
    // The pass under way may have closed the read buffer before the last
    // record came; the one after it took everything.
    return WaitUntil([&] { return g_moverPasses.load() >= seen + 2; });
}

// Waits until every record queued before the call is in the live file of
// `logDir`. While the buffers are full, fillers are dropped until the
// drains have caught up. Once one is written, ten more fill a group of the
// file drain; when the last is written everything before it is (the exit
// flush would write the newer read buffer before the save buffer).
bool WaitUntilAllWritten(const std::string &logDir)
{
    int fillers = 0;
    bool flowing = WaitUntil([&] {
        LOG_TextAdapt(ERR, 0, DEBUG_LOG, "filler %d", fillers++);
        return ReadFile(LiveFile(logDir)).find("] filler ") != std::string::npos;
    });
    for (int i = 0; i < 10; ++i) {
        LOG_TextAdapt(ERR, 0, DEBUG_LOG, "filler last %d", i);
    }
    return flowing &&
           WaitUntil([&] { return ReadFile(LiveFile(logDir)).find("] filler last 9\n") != std::string::npos; });
}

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
        EXPECT_TRUE(WaitForMoverPass()); // one pass per group, whatever the build's speed
    }
    return expected;
}

TEST(RunlogMoves, EveryLengthReachesTheFileByteForByte)
{
    RunInChild(
        [](Scenario &sc) {
            sc.WriteLogJson("svc");
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            std::vector<std::string> expected = QueueEveryLength("10.1.2.3");
            ASSERT_TRUE(
                WaitUntil([&] { return RecordLines(ReadFile(LiveFile(sc.logDir))).size() >= expected.size(); }));
            EXPECT_EQ(expected, RecordLines(ReadFile(LiveFile(sc.logDir))));
        },
        {{"COMMONIP", "10.1.2.3"}, {"Centralized_Log", "/nonexistent"}});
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
    RunInChild(
        [](Scenario &sc) {
            std::string path = sc.dir + "/central.json";
            WriteFile(path, "{\"Centralized_Storage\": \"true\", \"Dir\": \"svc\", \"RootDir\": \"logs\"}");
            setenv("Centralized_Log", path.c_str(), 1);
            sc.WriteLogJson("svc");
            ASSERT_EQ(0u, LOG_RegisterSendMgr(Collect));
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            std::vector<std::string> expected = QueueEveryLength("10.1.2.4");
            ASSERT_TRUE(WaitUntil([&] { return SentLines().size() >= expected.size(); }));
            EXPECT_EQ(expected, SentLines());
        },
        {{"COMMONIP", "10.1.2.4"}});
}

TEST(RunlogMoves, ThreadIdPrefixNamesEachCallingThread)
{
    RunInChild(
        [](Scenario &sc) {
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
        },
        {{"Centralized_Log", "/nonexistent"}});
}

// A forked child's records name the child's thread, not the one of the
// parent that forked it (whose id the parent's records had).
TEST(RunlogMoves, ThreadIdPrefixNamesAForkedChildsThread)
{
    RunInChild(
        [](Scenario &sc) {
            sc.WriteLogJson("svc");
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            Runlog_TextAdapt(ERR, "f.cpp", 1, "from the parent");
            pid_t pid = fork();
            if (pid == 0) {
                Runlog_TextAdapt(ERR, "f.cpp", 2, "from the child");
                LOG_Buffer_to_File_When_Exit();
                _exit(0);
            }
            ASSERT_GT(pid, 0);
            int status = 0;
            ASSERT_TRUE(WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            std::string want = "(LWP " + std::to_string(pid) + ")  from the child\t in f.cpp(2)";
            std::string parentTid = "(LWP " + std::to_string(static_cast<long>(syscall(SYS_gettid))) + ")  ";
            int found = 0;
            for (auto &l : RecordLines(ReadFile(LiveFile(sc.logDir)))) {
                ParsedLine p;
                ASSERT_TRUE(ParseLine(l, p)) << l;
                if (p.text.find("from the child") != std::string::npos) {
                    EXPECT_EQ(want, p.text);
                    ++found;
                }
                if (p.text.find("from the parent") != std::string::npos) {
                    EXPECT_EQ(0u, p.text.rfind(parentTid, 0)) << p.text;
                }
            }
            EXPECT_EQ(1, found);
        },
        {{"Centralized_Log", "/nonexistent"}});
}

// The file drain writes a group and pauses: during its pauses the save
// buffer's lock is free, so the mover can go on placing records.
TEST(RunlogMoves, FileDrainPausesWithoutTheSaveLock)
{
    RunInChild(
        [](Scenario &sc) {
            sc.WriteLogJson("svc");
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            g_drainPausesToCheck = 1000000; // every pause from now on
            for (int i = 0; i < 20; ++i) {  // over the group the drain writes at once
                ASSERT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "record %d", i));
            }
            ASSERT_TRUE(
                WaitUntil([&] { return ReadFile(LiveFile(sc.logDir)).find("record 19") != std::string::npos; }));
            // The pause after that write, and the one after it.
            int seen = g_drainPausesChecked.load();
            ASSERT_TRUE(WaitUntil([&] { return g_drainPausesChecked.load() >= seen + 2; }));
            g_drainPausesToCheck = 0;
            EXPECT_EQ(0, g_drainPausesLocked.load()) << "the drain paused with the save buffer's lock held";
        },
        {{"Centralized_Log", "/nonexistent"}});
}

// Callers copy their records into the read buffer while the mover takes
// it: every record that comes out must be whole, once, and in its thread's
// order. Callers log flat out, so the buffer overflows (dropped records are
// allowed) and the mover's passes meet copies under way all the time; they
// go on until the file shows that the mover has taken several passes.
TEST(RunlogMoves, RecordsCopiedWhileTheMoverTakesThemComeOutWhole)
{
    RunInChild(
        [](Scenario &sc) {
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
            constexpr size_t kSeveralPasses = 3u * 2048u;
            bool passes = WaitUntil([&] { return RecordLines(ReadFile(LiveFile(sc.logDir))).size() > kSeveralPasses; });
            stop = true;
            for (auto &th : threads) {
                th.join();
            }
            ASSERT_TRUE(passes) << "the mover must take several passes";
            ASSERT_TRUE(WaitUntilAllWritten(sc.logDir));
            std::vector<int> last(kThreads, -1);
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
            }
        },
        {{"Centralized_Log", "/nonexistent"}});
}

// The live file grows far over its limit, and its rotation keeps the file
// drain away from the save buffer for as long as the test holds it: a write
// lease on the live file makes the compression's open wait until the test
// lets go. The records that arrive meanwhile, more than the save buffer
// holds but fewer than both buffers hold, must all reach the files, once
// and in order. They come in groups, each taken by a mover pass before the
// next: the first fills the save buffer part way, the second beyond what it
// takes, the third meets it full.
TEST(RunlogMoves, RecordsQueuedDuringALongRotationAreKept)
{
    RunInChild(
        [](Scenario &sc) {
            signal(SIGIO, SIG_IGN); // the lease's break notice; the test polls for it instead
            sc.WriteLogJson("svc", "1M", 5);
            const std::string live = sc.logDir + "svc_20240101000000.log";
            WriteFile(live, "");
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            ASSERT_EQ(live, LiveFile(sc.logDir));
            // The run log only looks at the file's size until it is over the
            // limit, so the lease can be taken now and the file grown through it.
            int fd = open(live.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0) << strerror(errno);
            ASSERT_EQ(0, fcntl(fd, F_SETLEASE, F_WRLCK)) << strerror(errno);
            std::string archived;
            while (archived.size() < (2u << 20)) {
                archived += "archived line, no record\n";
            }
            ASSERT_EQ(static_cast<ssize_t>(archived.size()), write(fd, archived.data(), archived.size()));
            // A reader waiting on the lease turns it into a read lease to come.
            ASSERT_TRUE(WaitUntil([&] { return fcntl(fd, F_GETLEASE) == F_RDLCK; })) << "the rotation never began";

            const int groups[] = {1500, 1000, 500};
            int total = 0;
            for (int count : groups) {
                for (int i = 0; i < count; ++i) {
                    ASSERT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "record %d", total++));
                }
                ASSERT_TRUE(WaitForMoverPass());
            }
            // The last group met the save buffer full, for a pass or more.
            EXPECT_EQ(0u, g_selfCopies.load()) << "records copied onto themselves while the save buffer was full";
            EXPECT_EQ(F_RDLCK, fcntl(fd, F_GETLEASE)) << "the rotation ended before every record was queued";
            EXPECT_EQ(0, fcntl(fd, F_SETLEASE, F_UNLCK));
            close(fd);

            // The rotation ends and the drain writes both buffers' records.
            ASSERT_TRUE(WaitUntil([&] { return !fs::exists(live); })) << "the rotation never ended";
            ASSERT_TRUE(WaitUntilAllWritten(sc.logDir));
            std::string all;
            for (auto &gz : FilesIn(sc.logDir, ".gz")) {
                all += Gunzip(gz);
            }
            all += ReadFile(LiveFile(sc.logDir));
            EXPECT_EQ(1u, FilesIn(sc.logDir, ".gz").size());
            EXPECT_EQ(0u, all.find(archived)) << "the archive must hold the live file as it was";
            std::vector<int> order;
            size_t pos = 0;
            while ((pos = all.find("] record ", pos)) != std::string::npos) {
                pos += 9;
                order.push_back(atoi(all.c_str() + pos));
            }
            EXPECT_EQ(static_cast<size_t>(total), order.size()) << "records lost or written twice";
            for (size_t i = 0; i < order.size(); ++i) {
                ASSERT_EQ(static_cast<int>(i), order[i]) << "the records' order breaks at the " << i << "th";
            }
        },
        {{"Centralized_Log", "/nonexistent"}});
}

// A child forked while another thread is copying a record into the read
// buffer: that thread does not exist in the child, so its copy never
// completes there. The child's exit flush must still end, and write the
// records that were complete before the fork and not the one under way.
TEST(RunlogMoves, ExitFlushOfAChildForkedDuringACopyEnds)
{
    RunInChild(
        [](Scenario &sc) {
            sc.WriteLogJson("svc");
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            ASSERT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "complete before the fork"));
            g_holdArmed = true;
            std::thread copier([] {
                LOG_RECORD_STRU r = MakeRecord(0, 0, ERR);
                strcpy(reinterpret_cast<char *>(r.aucValue), kHeldText);
                r.stLogHeader.ulLength = static_cast<uint32_t>(sizeof kHeldText - 1) + LOG_RECORD_HEADER_LEN;
                EXPECT_EQ(0u, LOG_Write_to_Buffer(r));
            });
            bool held = WaitUntil([] { return g_copyHeld.load(); });
            pid_t pid = held ? fork() : -1;
            if (pid == 0) {
                LOG_Buffer_to_File_When_Exit();
                std::string written = ReadFile(LiveFile(sc.logDir));
                bool ok = written.find("complete before the fork") != std::string::npos &&
                          written.find(kHeldText) == std::string::npos;
                _exit(ok ? 0 : 3);
            }
            int status = 0;
            bool ended = pid > 0 && WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
            if (pid > 0 && !ended) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            g_copyLetGo = true;
            copier.join();
            ASSERT_TRUE(held) << "the copy was never under way";
            ASSERT_TRUE(ended) << "the child's exit flush never ended";
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(0, WEXITSTATUS(status)) << "the child wrote the wrong records";
        },
        {{"Centralized_Log", "/nonexistent"}});
}

} // namespace
