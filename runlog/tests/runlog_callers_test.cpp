// Callers on several threads: a thread takes the read buffer's slots a few
// at a time, and the mover or the exit flush may take the buffer while a
// thread has used only some of them. Whatever the moment, every record a
// caller was told is queued comes out once, in its thread's order, and
// between two takings at most 2048 are kept.
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "RunlogHarness.h"

using namespace runlog_test;

namespace {

const std::vector<std::pair<std::string, const char *>> kEnv = {{"Centralized_Log", "/nonexistent"}};

// A thread that runs the steps it is given one at a time, so that the same
// thread logs before and after the read buffer is taken.
class StepThread {
public:
    StepThread() : m_thread([this] { Loop(); }) {}
    ~StepThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void Run(std::function<void()> step)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_step = std::move(step);
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !m_step; });
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_quit || m_step; });
            if (m_quit) {
                return;
            }
            m_step();
            m_step = nullptr;
            m_cv.notify_all();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_step;
    bool m_quit = false;
    std::thread m_thread; // last: it starts once the rest is made
};

// Queues records "<tag><from>" .. "<tag><to - 1>" from the calling thread.
void Log(char tag, int from, int to)
{
    for (int i = from; i < to; ++i) {
        EXPECT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "%c%d", tag, i));
    }
}

bool FileHas(const Scenario &sc, const std::string &text)
{
    return ReadFile(LiveFile(sc.logDir)).find("] " + text + "\n") != std::string::npos;
}

// The record texts of the live file, per tag, in file order.
std::map<char, std::vector<int>> RecordsByTag(const Scenario &sc)
{
    std::map<char, std::vector<int>> out;
    for (const std::string &l : RecordLines(ReadFile(LiveFile(sc.logDir)))) {
        ParsedLine p;
        EXPECT_TRUE(ParseLine(l, p)) << l;
        char tag = 0;
        int i = -1;
        EXPECT_EQ(2, sscanf(p.text.c_str(), "%c%d", &tag, &i)) << p.text;
        out[tag].push_back(i);
    }
    return out;
}

std::vector<int> Serials(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i) {
        out.push_back(i);
    }
    return out;
}

// Thread a has used 3 of its slots when the mover takes the read buffer;
// its next records go into the other buffer, after the first three.
TEST(RunlogCallers, ThreadWithSlotsLeftWhenTheMoverPassesKeepsItsOrder)
{
    RunInChild(
        [](Scenario &sc) {
            sc.WriteLogJson("svc");
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            StepThread a, b;
            a.Run([] { Log('a', 0, 3); });
            // Ten of b's reach the file together once the mover has taken them,
            // and with them a's three, queued before.
            b.Run([] { Log('b', 0, 10); });
            ASSERT_TRUE(WaitUntil([&] { return FileHas(sc, "b9"); }));
            a.Run([] { Log('a', 3, 6); });
            b.Run([] { Log('b', 10, 20); });
            ASSERT_TRUE(WaitUntil([&] { return FileHas(sc, "b19"); }));
            auto records = RecordsByTag(sc);
            EXPECT_EQ(Serials(0, 6), records['a']) << "a's records lost, twice or out of order";
            EXPECT_EQ(Serials(0, 20), records['b']) << "b's records lost, twice or out of order";
            EXPECT_EQ(2u, records.size());
        },
        kEnv);
}

// The exit flush takes the read buffer while a has slots left; afterwards
// a logs on alone, and then after b has taken slots again.
TEST(RunlogCallers, ThreadWithSlotsLeftAtTheExitFlushKeepsItsOrder)
{
    RunInChild(
        [](Scenario &sc) {
            sc.WriteLogJson("svc");
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            StepThread a, b;
            a.Run([] { Log('a', 0, 3); });
            LOG_Buffer_to_File_When_Exit();
            a.Run([] { Log('a', 3, 6); });
            LOG_Buffer_to_File_When_Exit();
            a.Run([] { Log('a', 6, 9); });
            LOG_Buffer_to_File_When_Exit();
            b.Run([] { Log('b', 0, 20); });
            a.Run([] { Log('a', 9, 12); });
            LOG_Buffer_to_File_When_Exit();
            auto records = RecordsByTag(sc);
            EXPECT_EQ(Serials(0, 12), records['a']) << "a's records lost, twice or out of order";
            EXPECT_EQ(Serials(0, 20), records['b']) << "b's records lost, twice or out of order";
            EXPECT_EQ(2u, records.size());
        },
        kEnv);
}

// Four threads log far more than 2048 records between two takings of the
// read buffer: exactly 2048 are kept, and those of each thread are its
// first ones, in order; all calls succeed.
TEST(RunlogCallers, OverloadFromSeveralThreadsKeepsThe2048FirstOfEach)
{
    RunInChild(
        [](Scenario &sc) {
            sc.WriteLogJson("svc");
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            // While the host holds the save buffer's lock (id 5) the mover cannot
            // take the read buffer.
            ASSERT_EQ(0u, LOG_Lock(5, 0));
            constexpr int kThreads = 4;
            constexpr int kEach = 3000; // each more than the buffer holds
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([t, &ready] {
                    ready.fetch_add(1);
                    while (ready.load() < kThreads) {
                        std::this_thread::yield();
                    }
                    Log(static_cast<char>('a' + t), 0, kEach);
                });
            }
            for (auto &th : threads) {
                th.join();
            }
            ASSERT_EQ(0u, LOG_UnLock(5));
            LOG_Buffer_to_File_When_Exit();
            auto records = RecordsByTag(sc);
            size_t total = 0;
            for (auto &kv : records) {
                ASSERT_GE(kv.first, 'a');
                ASSERT_LT(kv.first, 'a' + kThreads);
                EXPECT_EQ(Serials(0, static_cast<int>(kv.second.size())), kv.second)
                    << "thread " << kv.first << " kept other records than its first, in order";
                total += kv.second.size();
            }
            EXPECT_EQ(2048u, total);
        },
        kEnv);
}

// While the read buffer is full the calls keep returning at once, however
// many they are: the buffer's count of slots taken never runs into the
// state the mover keeps beside it.
TEST(RunlogCallers, CallersNeverWaitOnAFullReadBuffer)
{
    RunInChild(
        [](Scenario &sc) {
            sc.WriteLogJson("svc");
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            ASSERT_EQ(0u, LOG_Lock(5, 0)); // the mover cannot take the read buffer
            std::atomic<bool> done{false};
            std::atomic<uint32_t> failed{0};
            std::thread caller([&] {
                for (int i = 0; i < 300000; ++i) {
                    failed += LOG_TextAdapt(ERR, 0, DEBUG_LOG, "n%d", i);
                }
                done = true;
            });
            bool returned = WaitUntil([&] { return done.load(); }, std::chrono::seconds(60));
            ASSERT_EQ(0u, LOG_UnLock(5));
            caller.join();
            ASSERT_TRUE(returned) << "a caller waited on the full read buffer";
            EXPECT_EQ(0u, failed.load());
            // Once the buffer was taken, records are queued again.
            LOG_Buffer_to_File_When_Exit();
            ASSERT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "after"));
            LOG_Buffer_to_File_When_Exit();
            EXPECT_TRUE(FileHas(sc, "after"));
        },
        kEnv);
}

} // namespace
