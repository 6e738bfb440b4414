// The REST server against peers that are slow, silent, numerous or
// oversized, played by Python's ssl and socket modules and curl from
// outside the server's process.
#include <string.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RestHeader.h"
#include "RestServerChild.h"
#include "RestTestSupport.h"

using namespace resttest;
using Clock = std::chrono::steady_clock;

namespace {

const char *const kAddress = "127.0.0.31"; // apart from the alarm tests, which run the transport server on .29

REST_INT Echo(ST_REST_REQUEST *req, ST_REST_RESPONSE *rsp)
{
    if (allocRspBody(&rsp->body, req->body_len + 1) != 0) {
        return 1;
    }
    memcpy(rsp->body, req->body, req->body_len);
    rsp->body_len = req->body_len;
    return 0;
}
REST_RESOURCE g_echo = {Echo, Echo, nullptr, nullptr};
void RegisterEcho()
{
    regResource("/echo", &g_echo);
}

class RestHostileTest : public PkiSuite {
protected:
    static Env MutualTls() { return MutualTlsEnv(s_dir->path()); }
    static std::string StderrPath() { return s_dir->file("server.stderr"); }
    static std::string PeerPki() { return " '" + Pki("ca.pem") + "' '" + Pki("client.pem") + "' '" + Pki("client.key") + "'"; }
    static std::string SlowPeer(const std::string &mode, const ServerChild &server)
    {
        return "python3 '" KPZ_SOURCE_DIR "/platform/rest/tests/slow_peer.py' " + mode + " " + kAddress + " " +
               std::to_string(server.port());
    }

    // curl with the client certificate; the status, "000" without an answer.
    static std::string CurlStatus(const ServerChild &server, const std::string &path, Clock::duration *took = nullptr)
    {
        auto start = Clock::now();
        std::string status = RunCommand("curl -sS --noproxy '*' --max-time 20 -o /dev/null -w '%{http_code}' " +
                                        CurlClientCert() + " '" + server.url(path) + "' 2>/dev/null");
        if (took != nullptr) {
            *took = Clock::now() - start;
        }
        return status;
    }

    // "closed S" or "open S" of a slow_peer.py deadline run; S in seconds, -1 when unreadable.
    static double ClosedAfter(const std::string &line)
    {
        if (line.compare(0, 7, "closed ") != 0) {
            return -1;
        }
        return strtod(line.c_str() + 7, nullptr);
    }
};

TEST_F(RestHostileTest, HeadLimitsAnswer431AndClose)
{
    ServerChild server(MutualTls(), StderrPath(), RegisterEcho, true, kAddress);
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    struct Case {
        const char *name;
        int fields;
        int valueBytes;
        const char *want;
    } cases[] = {
        {"98 more header lines (100 with Host and the last)", 98, 10, "200 kept"},
        {"101 header lines", 100, 10, "431 closed"},
        {"a head just under 64 KiB", 60, 1000, "200 kept"},
        {"a head over 64 KiB", 70, 1000, "431 closed"},
        {"one header line over 64 KiB", 1, 70000, "431 closed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = RunCommand(SlowPeer("fields", server) + PeerPki() + " " + std::to_string(c.fields) + " " +
                                     std::to_string(c.valueBytes) + " 2>&1");
        EXPECT_EQ(out, std::string(c.want) + "\n");
    }
    EXPECT_EQ(CurlStatus(server, "/echo"), "200");
}

// The header flood and the endless header line of peers with a valid
// certificate: each connection is cut, and the server's peak memory grows
// by little, however many there are at once.
TEST_F(RestHostileTest, HeaderFloodsAreCutWithBoundedMemory)
{
    ServerChild server(MutualTls(), StderrPath(), RegisterEcho, true, kAddress);
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    ASSERT_EQ(CurlStatus(server, "/echo"), "200");
    long before = PeakRssKib(server.pid());
    ASSERT_GT(before, 0);

    const int kPeers = 16;
    std::vector<std::future<std::string>> peers;
    for (int i = 0; i < kPeers; ++i) {
        std::string cmd = "python3 '" KPZ_SOURCE_DIR "/platform/rest/tests/hostile_peer.py' " +
                          std::to_string(server.port()) + (i % 2 == 0 ? " longline" : " manyheaders") + PeerPki() +
                          " " + kAddress + " 2>&1";
        peers.push_back(std::async(std::launch::async, [cmd] { return RunCommand(cmd); }));
    }
    for (auto &p : peers) {
        std::string out = p.get();
        EXPECT_EQ(out.compare(0, 4, "cut "), 0) << out;
    }
    long after = PeakRssKib(server.pid());
    EXPECT_LT(after - before, 64 * 1024) << "peak resident memory grew from " << before << " to " << after << " KiB";
    EXPECT_EQ(CurlStatus(server, "/echo"), "200");
}

// Each deadline counts from its event, whatever the peer trickles in the
// meantime; they run side by side. The server's timers decide when a
// connection goes, so it never goes before its deadline; the upper bounds
// are three times the deadline, for a slow or loaded machine.
TEST_F(RestHostileTest, DeadlinesPerConnection)
{
    ServerChild server(MutualTls(), StderrPath(), RegisterEcho, true, kAddress);
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    struct Case {
        const char *mode;
        double atLeast;
        double atMost;
    } cases[] = {
        {"silent", 9.5, 30},   // accept to handshake: 10 s
        {"trickle", 9.5, 30},  // a byte every 2 s does not extend it
        {"head", 9.5, 30},     // handshake to a whole head: 10 s
        {"body", 10.5, 33},    // head to a body of 100,000 bytes: 10 s + 1 s at 64 KiB/s
        {"idle", 59.0, 180},   // a response to the next request: 60 s
    };
    std::vector<std::future<std::string>> runs;
    for (const Case &c : cases) {
        std::string cmd = SlowPeer("deadline", server) + " " + c.mode + PeerPki() + " 2>&1";
        runs.push_back(std::async(std::launch::async, [cmd] { return RunCommand(cmd); }));
    }
    // And a client whose whole TLS stack is another's: openssl s_client
    // completes the handshake and then sends nothing; it ends when the
    // server closes the connection.
    auto sClient = std::async(std::launch::async, [&] {
        auto start = Clock::now();
        Process p("sleep 90 | { openssl s_client -quiet -connect " + std::string(kAddress) + ":" +
                  std::to_string(server.port()) + " -CAfile '" + Pki("ca.pem") + "' -cert '" + Pki("client.pem") +
                  "' -key '" + Pki("client.key") + "' >/dev/null 2>&1; echo ended; }");
        EXPECT_EQ(p.FirstLine(std::chrono::seconds(90)), "ended");
        return std::chrono::duration<double>(Clock::now() - start).count();
    });
    double sClientSeconds = sClient.get();
    EXPECT_GE(sClientSeconds, 9.5);
    EXPECT_LE(sClientSeconds, 30);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].mode);
        std::string out = runs[i].get();
        double s = ClosedAfter(out);
        EXPECT_GE(s, cases[i].atLeast) << out;
        EXPECT_LE(s, cases[i].atMost) << out;
    }
    EXPECT_EQ(CurlStatus(server, "/echo"), "200");
}

// Beyond the limit of open connections new ones are closed at accept, with
// one log line (the peer tells a refused connection by its ClientHello going
// unanswered); the open ones are kept, and once they go, clients are served.
TEST_F(RestHostileTest, ConnectionLimitRefusesAtAccept)
{
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max < 10100) {
        GTEST_SKIP() << "the descriptor limit (" << lim.rlim_max << ") is below the connection limit";
    }
    ServerChild server(MutualTls(), StderrPath(), RegisterEcho, true, kAddress);
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    std::string out = RunCommand(SlowPeer("limit", server) + " 10000 20 2>&1");
    double took = -1;
    size_t tookAt = out.find(" took ");
    if (tookAt != std::string::npos) {
        took = strtod(out.c_str() + tookAt + 6, nullptr);
    }
    if (took >= 9) {
        // The first connections met their handshake deadline before the
        // last were open: this machine (or build) is too slow to hold the
        // limit's worth at once.
        GTEST_SKIP() << "opening the connections took " << took << " s: " << out;
    }
    EXPECT_EQ(out.substr(0, tookAt), "refused 20 open 10000") << out;
    std::string err = ReadFile(StderrPath());
    const std::string line = "10000 connections open, refusing new ones until some end";
    size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
    // The peer has gone, and its connections with it.
    EXPECT_TRUE(WaitUntil([&] { return CurlStatus(server, "/echo") == "200"; }, std::chrono::seconds(30)));
}

} // namespace
