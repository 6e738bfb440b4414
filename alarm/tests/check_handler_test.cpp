// The alarm-check handler at librest's handler ABI: the body checks, the
// bounded decoding, the fixed reply and the bound on waiting requests.
// No check thread runs in this process, so queued requests stay queued.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "AlarmManagerEx.h"
#include "RestHeader.h"

namespace {

// The largest block the calling thread asked the C++ allocator for while
// it watched.
thread_local bool t_watching = false;
thread_local size_t t_largest = 0;

void *Allocate(size_t n) noexcept
{
    if (t_watching && n > t_largest) {
        t_largest = n;
    }
    return malloc(n == 0 ? 1 : n);
}

// Not inlined: the compiler would take the free of a block from operator
// new, which this file defines over malloc, for a mismatch.
__attribute__((noinline)) void Release(void *p) noexcept
{
    free(p);
}

} // namespace

void *operator new(size_t n)
{
    void *p = Allocate(n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void *operator new[](size_t n)
{
    return operator new(n);
}
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    return Allocate(n);
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
    return Allocate(n);
}
void operator delete(void *p) noexcept
{
    Release(p);
}
void operator delete[](void *p) noexcept
{
    Release(p);
}
void operator delete(void *p, size_t) noexcept
{
    Release(p);
}
void operator delete[](void *p, size_t) noexcept
{
    Release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    Release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    Release(p);
}

namespace {

struct Exchange {
    explicit Exchange(const std::string &body, size_t bodyLen) : m_body(body.begin(), body.end())
    {
        m_body.push_back('\0');
        request.body = reinterpret_cast<REST_UCHAR *>(m_body.data());
        request.body_len = bodyLen;
        response.header = tzo_restHeadContentCreate();
    }
    ~Exchange()
    {
        free(response.body);
        tzo_restHeadContentDestory(response.header);
    }
    int Run() { return AlarmManagerEx::ProcessAlarmCheckInterface(&request, &response); }

    std::vector<char> m_body;
    ST_REST_REQUEST request = {};
    ST_REST_RESPONSE response = {};
};

size_t Queued()
{
    std::lock_guard<std::mutex> lock(AlarmManagerEx::m_CheckMutex);
    return AlarmManagerEx::m_CheckList.size();
}

std::string Last()
{
    std::lock_guard<std::mutex> lock(AlarmManagerEx::m_CheckMutex);
    return AlarmManagerEx::m_CheckList.empty() ? "" : AlarmManagerEx::m_CheckList.back();
}

void TakeOldest()
{
    std::lock_guard<std::mutex> lock(AlarmManagerEx::m_CheckMutex);
    AlarmManagerEx::m_CheckList.pop_front();
}

void ClearQueue()
{
    std::lock_guard<std::mutex> lock(AlarmManagerEx::m_CheckMutex);
    AlarmManagerEx::m_CheckList.clear();
}

TEST(CheckHandler, ValidBodyIsQueuedAndAnsweredWithTheFixedReply)
{
    ClearQueue();
    Exchange ex("eyJhIjoxfQ==", 12); // {"a":1}
    ASSERT_EQ(ex.Run(), 0);
    EXPECT_EQ(ex.response.retCode, 200);
    ASSERT_EQ(ex.response.body_len, 53u);
    // {"retCode": "0","retDesc": "success"} in Base64, and its terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ex.response.body), 53),
              std::string("eyJyZXRDb2RlIjogIjAiLCJyZXREZXNjIjogInN1Y2Nlc3MifQ==\0", 53));
    const char *ct = tzo_restHeadContentValueGet(ex.response.header, "Content-Type");
    ASSERT_NE(ct, nullptr);
    EXPECT_STREQ(ct, "text/plain");
    EXPECT_EQ(Queued(), 1u);
    EXPECT_EQ(Last(), "{\"a\":1}");
}

TEST(CheckHandler, MalformedBodiesAreRefusedAndNotQueued)
{
    ClearQueue();
    struct Case {
        const char *name;
        std::string body;
        size_t len;
    } cases[] = {
        {"empty", "", 0},
        {"zero bytes", std::string(4, '\0'), 4},
        {"not Base64", "!!!!", 4},
        {"length not a multiple of 4", "YWJ", 3},
        {"line break making up the length", "YWJ\n", 4 + 1},
        {"byte of 128 or more", "YW\xc3\xa9", 4},
    };
    for (const Case &c : cases) {
        Exchange ex(c.body, c.len);
        EXPECT_EQ(ex.Run(), -1) << c.name;
        EXPECT_EQ(ex.response.body, nullptr) << c.name;
    }
    Exchange noBody("", 4);
    noBody.request.body = nullptr;
    EXPECT_EQ(noBody.Run(), -1);
    Exchange ok("YWJj", 4);
    EXPECT_EQ(AlarmManagerEx::ProcessAlarmCheckInterface(nullptr, &ok.response), -1);
    EXPECT_EQ(AlarmManagerEx::ProcessAlarmCheckInterface(&ok.request, nullptr), -1);
    EXPECT_EQ(Queued(), 0u);
}

// librest hands the handler body_len bytes: what lies beyond them is not read.
TEST(CheckHandler, DecodingStopsAtTheBodyLength)
{
    ClearQueue();
    Exchange ex("YWJjZGVm", 4);
    ASSERT_EQ(ex.Run(), 0);
    EXPECT_EQ(Last(), "abc");
}

// At most 1024 requests wait for the check thread; the next one gets the
// handler's failure and is not queued.
TEST(CheckHandler, WaitingRequestsAreBounded)
{
    ClearQueue();
    for (size_t i = 0; i < AlarmManagerEx::kCheckQueueLimit; ++i) {
        Exchange ex("YWJj", 4);
        ASSERT_EQ(ex.Run(), 0) << i;
    }
    Exchange full("YWJj", 4);
    EXPECT_EQ(full.Run(), -1);
    EXPECT_EQ(full.response.body, nullptr);
    EXPECT_EQ(Queued(), 1024u);
    ClearQueue();
    Exchange again("YWJj", 4);
    EXPECT_EQ(again.Run(), 0);
}

// The waiting requests' bodies take at most 64 MiB: a request past that is
// refused like the 1025th, before a buffer for its text is allocated.
TEST(CheckHandler, WaitingBytesAreBounded)
{
    ClearQueue();
    const size_t limit = AlarmManagerEx::kCheckQueueBytes;
    std::string big;
    for (size_t i = 0; i < 16 * 1024 * 1024 / 4; ++i) {
        big += "YWJj";
    }
    const size_t fit = limit / big.size();
    ASSERT_GE(fit, 1u);
    for (size_t i = 0; i < fit; ++i) {
        Exchange ex(big, big.size());
        ASSERT_EQ(ex.Run(), 0) << i;
    }
    EXPECT_EQ(Queued(), fit);
    EXPECT_EQ(Last().size(), big.size() / 4 * 3);
    Exchange over(big, big.size());
    t_largest = 0;
    t_watching = true;
    int rc = over.Run();
    t_watching = false;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(over.response.body, nullptr);
    EXPECT_LT(t_largest, big.size() / 2) << "a buffer for the refused body was allocated";
    // The bodies fill the bound: no byte more is taken, whatever the count.
    Exchange small("YWJj", 4);
    EXPECT_EQ(small.Run(), -1);
    EXPECT_EQ(Queued(), fit);
    // Once the check thread has taken a text its bytes are free again.
    TakeOldest();
    Exchange again(big, big.size());
    EXPECT_EQ(again.Run(), 0);
    EXPECT_EQ(Queued(), fit);
    ClearQueue();
}

} // namespace
