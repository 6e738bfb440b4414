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

// Runs transfer on a thread of its own: its result and how long it took.
template <typename F>
std::future<std::pair<int, double>> Timed(F transfer)
{
    return std::async(std::launch::async, [transfer] {
        auto start = std::chrono::steady_clock::now();
        int rc = transfer();
        return std::make_pair(rc, Seconds(start));
    });
}

TEST(HttpTimeLimits, StallNonReaderAndSilentServer)
{
    TempDir d;
    WriteFile(d.file("big"), RandomBytes(64 * 1024 * 1024, 9));
    WriteFile(d.file("small"), "hello");
    WriteFile(d.file("target"), "keep");
    const std::string k200 = "HTTP/1.1 200 OK\r\n";
    WirePeer stall(
        List({List({RecvHead(), Send(k200 + "Content-Length: 10\r\n\r\nhello"), Hold(90000), Send("world")})}));
    WirePeer deaf(List({List({RecvHead(), Hold(150000)})}));
    WirePeer silent(List({List({RecvHead(), Recv(5), Send(k200 + "\r\n")})}));

    auto stalled = Timed([&] {
        return KPZ_Http_Client_DownloadFile(d.file("target").c_str(), stall.Url("/f").c_str(), nullptr, nullptr);
    });
    auto notReading = Timed(
        [&] { return KPZ_Http_Client_UploadFile(d.file("big").c_str(), deaf.Url("/u").c_str(), nullptr, nullptr); });
    auto delayed = Timed([&] {
        int status = 0;
        int rc = KPZ_Http_Client_UploadFileWithStateCode(d.file("small").c_str(), silent.Url("/u").c_str(), nullptr,
                                                         nullptr, &status);
        return rc * 1000 + status;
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

// Peers that trickle a response head a byte at a time: each head has one
// limit, 10 s (60 s for the final status of an upload), however often a
// byte comes. The trickles last far longer than any limit.
TEST(HttpTimeLimits, TrickledHeads)
{
    TempDir d;
    WriteFile(d.file("small"), "hello");
    const std::string pad(60, 'a');
    WirePeer download(List({List({RecvHead(), Trickle("HTTP/1.1 200 OK\r\nX-Pad: " + pad, 1500)})}));
    WirePeer early(List({List({RecvHead(), Trickle("HTTP/1.1 200 OK\r\nX-Pad: " + pad, 1500)})}));
    // The status line is in after 33 s, the head would be after 198 s.
    WirePeer status(
        List({List({RecvHead(), Recv(5), Trickle("HTTP/1.1 201 Created\r\nX-Pad: " + std::string(110, 'a'), 1500)})}));

    auto downloaded = Timed([&] {
        return KPZ_Http_Client_DownloadFile(d.file("target").c_str(), download.Url("/f").c_str(), nullptr, nullptr);
    });
    auto uploaded = Timed(
        [&] { return KPZ_Http_Client_UploadFile(d.file("small").c_str(), early.Url("/u").c_str(), nullptr, nullptr); });
    auto statusRead = Timed([&] {
        int code = 0;
        int rc = KPZ_Http_Client_UploadFileWithStateCode(d.file("small").c_str(), status.Url("/u").c_str(), nullptr,
                                                         nullptr, &code);
        return rc * 1000 + code;
    });

    auto g = downloaded.get();
    EXPECT_EQ(109100056, g.first);
    EXPECT_GE(g.second, 9.5);
    EXPECT_LT(g.second, 45.0) << "held by the trickle, not ended by the head's limit";
    EXPECT_FALSE(Exists(d.file("target")));

    auto u = uploaded.get();
    EXPECT_EQ(109100056, u.first) << "an early answer cut off by the limit refuses the upload";
    EXPECT_GE(u.second, 9.5);
    EXPECT_LT(u.second, 45.0);
    EXPECT_EQ(std::string::npos, early.Received(0).find("hello")) << "the body went out";

    // 10 s for an early answer that does not come, then 60 s for the status.
    auto q = statusRead.get();
    EXPECT_EQ(1201, q.first) << "result 1, status 201 from the status line that arrived in time";
    EXPECT_GE(q.second, 69.0);
    EXPECT_LT(q.second, 140.0);
}

} // namespace
