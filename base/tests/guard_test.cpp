// The request-rate guard, with the clocks under the test's control: the
// executable's clock_gettime and time stand in front of the C library's.
#include <dlfcn.h>
#include <malloc.h>
#include <sys/time.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kpz_avoid_dos.h"

namespace {
std::atomic<long> g_monoNow{-1}; // -1: the real clock
std::atomic<long> g_wallShift{0};
} // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec *ts) noexcept
{
    using Fn = int (*)(clockid_t, struct timespec *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int r = real(id, ts);
    if (r == 0 && id == CLOCK_MONOTONIC && g_monoNow >= 0) {
        ts->tv_sec = g_monoNow;
        ts->tv_nsec = 0;
    } else if (r == 0 && id == CLOCK_REALTIME) {
        ts->tv_sec += g_wallShift;
    }
    return r;
}

extern "C" time_t time(time_t *out) noexcept
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out != nullptr) {
        *out = ts.tv_sec;
    }
    return ts.tv_sec;
}

extern "C" int gettimeofday(struct timeval *tv, void *) noexcept
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

namespace {

using CBB::CAvoidDoSAttack;

class RateGuard : public ::testing::Test {
protected:
    void TearDown() override
    {
        g_monoNow = -1;
        g_wallShift = 0;
    }
    // Accepted calls among n for key.
    static int Accepted(unsigned int key, int n)
    {
        int accepted = 0;
        for (int i = 0; i < n; ++i) {
            accepted += CAvoidDoSAttack::GetInstance()->Check(key) ? 0 : 1;
        }
        return accepted;
    }
};

TEST_F(RateGuard, WindowEdge)
{
    CAvoidDoSAttack *g = CAvoidDoSAttack::GetInstance();
    ASSERT_EQ(g, CAvoidDoSAttack::GetInstance());
    g_monoNow = 1000;
    EXPECT_EQ(384, Accepted(1, 384));
    EXPECT_TRUE(g->Check(1)); // the 385th
    EXPECT_TRUE(g->Check(1));
    g_monoNow = 1004;
    EXPECT_TRUE(g->Check(1));
    g_monoNow = 1005; // a new window, counted from 1
    EXPECT_FALSE(g->Check(1));
    EXPECT_EQ(383, Accepted(1, 383));
    EXPECT_TRUE(g->Check(1));
    EXPECT_EQ(CAvoidDoSAttack::LOCK_UP_TIME_SLICE, 5u);
    EXPECT_EQ(CAvoidDoSAttack::MAX_ACCESS_TIMES_PER_TIME_SLICE, 384u);
}

TEST_F(RateGuard, KeysAreCountedApart)
{
    g_monoNow = 2000;
    EXPECT_EQ(384, Accepted(2, 400));
    EXPECT_EQ(384, Accepted(3, 400));
    EXPECT_TRUE(CAvoidDoSAttack::GetInstance()->Check(2));
}

// The windows follow the monotonic clock: a step of the wall clock back
// does not lock a key out, nor does a step forward open a new window.
TEST_F(RateGuard, WallClockStepsChangeNothing)
{
    CAvoidDoSAttack *g = CAvoidDoSAttack::GetInstance();
    g_monoNow = 3000;
    EXPECT_EQ(384, Accepted(4, 385));
    g_wallShift = -3600;
    g_monoNow = 3005;
    EXPECT_FALSE(g->Check(4));

    g_wallShift = 0;
    EXPECT_EQ(384, Accepted(5, 385));
    g_wallShift = 3600;
    EXPECT_TRUE(g->Check(5));
    g_monoNow = 3009;
    EXPECT_TRUE(g->Check(5));
    g_monoNow = 3010;
    EXPECT_FALSE(g->Check(5));
}

TEST_F(RateGuard, ConcurrentCallsAreCountedExactly)
{
    g_monoNow = 4000;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&accepted] {
            for (int i = 0; i < 100; ++i) {
                if (!CAvoidDoSAttack::GetInstance()->Check(6)) {
                    ++accepted;
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(384, accepted.load());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Keys from outside cannot grow the table without bound: once it has
// doubled, the expired windows are swept out. Measured by the heap in use
// (the sanitizers' allocators do not report it).
TEST_F(RateGuard, ExpiredWindowsAreSwept)
{
    const unsigned kRound = 65536;
    long now = 5000;
    g_monoNow = now;
    const size_t base = mallinfo2().uordblks;
    size_t afterFirst = 0;
    for (unsigned round = 0; round < 4; ++round) {
        for (unsigned k = 0; k < kRound; ++k) {
            ASSERT_FALSE(CAvoidDoSAttack::GetInstance()->Check(1000000 + round * kRound + k));
        }
        if (round == 0) {
            afterFirst = mallinfo2().uordblks - base;
        }
        now += 5;
        g_monoNow = now;
    }
    const size_t afterFour = mallinfo2().uordblks - base;
    ASSERT_GT(afterFirst, size_t(kRound) * 32); // a map node each
    EXPECT_LT(afterFour, afterFirst * 3 / 2);
    // A key swept out starts a fresh window.
    EXPECT_EQ(384, Accepted(1000000, 385));
}
#endif

} // namespace
