// The time limits: a download that stalls, a server that stops reading and
// one that gives no early answer. The three run at once. A limit ends a
// transfer no sooner than it says and well before the peer would have: the
// peers hold out for much longer than any host takes past the limit.
#include <future>

#include "HttpClient.h"
#include "WirePeer.h"

using namespace fttest;

namespace {

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(HttpTimeLimits, StallNonReaderAndSilentServer)
{
    TempDir d;
    WriteFile(d.file("big"), RandomBytes(64 * 1024 * 1024, 9));
    WriteFile(d.file("small"), "hello");
    WriteFile(d.file("target"), "keep");
    const std::string k200 = "HTTP/1.1 200 OK\r\n";
    WirePeer stall(List({List({RecvHead(), Send(k200 + "Content-Length: 10\r\n\r\nhello"), Hold(90000),
                               Send("world")})}));
    WirePeer deaf(List({List({RecvHead(), Hold(150000)})}));
    WirePeer silent(List({List({RecvHead(), Recv(5), Send(k200 + "\r\n")})}));

    auto stalled = std::async(std::launch::async, [&] {
        auto start = std::chrono::steady_clock::now();
        int rc = KPZ_Http_Client_DownloadFile(d.file("target").c_str(), stall.Url("/f").c_str(), nullptr, nullptr);
        return std::make_pair(rc, Seconds(start));
    });
    auto notReading = std::async(std::launch::async, [&] {
        auto start = std::chrono::steady_clock::now();
        int rc = KPZ_Http_Client_UploadFile(d.file("big").c_str(), deaf.Url("/u").c_str(), nullptr, nullptr);
        return std::make_pair(rc, Seconds(start));
    });
    auto delayed = std::async(std::launch::async, [&] {
        auto start = std::chrono::steady_clock::now();
        int status = 0;
        int rc = KPZ_Http_Client_UploadFileWithStateCode(d.file("small").c_str(), silent.Url("/u").c_str(), nullptr,
                                                         nullptr, &status);
        return std::make_pair(rc * 1000 + status, Seconds(start));
    });

    auto s = stalled.get();
    EXPECT_EQ(109100022, s.first);
    EXPECT_GE(s.second, 9.5);
    EXPECT_LT(s.second, 45.0) << "failed by the receive limit, not by the peer";
    EXPECT_EQ("keep", ReadFile(d.file("target")));

    auto n = notReading.get();
    EXPECT_EQ(109100021, n.first);
    // 10 s waiting for an early answer, then 10 s without progress once the buffers are full.
    EXPECT_GE(n.second, 19.0);
    EXPECT_LT(n.second, 75.0) << "failed by its own limits, not by the peer";

    auto q = delayed.get();
    EXPECT_EQ(200, q.first) << "result 0, status 200";
    EXPECT_GE(q.second, 9.5);
    EXPECT_LT(q.second, 40.0);
    EXPECT_EQ("hello", silent.Received(0).substr(silent.Received(0).size() - 5));
}

}  // namespace
