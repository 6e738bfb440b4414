// The REST server against peers that are slow, silent, numerous or
// oversized, played by Python's ssl and socket modules and curl from
// outside the server's process.
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "RestHeader.h"
#include "RestServerChild.h"
#include "RestTestSupport.h"

using namespace resttest;
using Clock = std::chrono::steady_clock;

namespace {

// TLS objects built by this process and the server children it forks: a
// count in memory that stays shared across fork.
std::atomic<long> *TlsObjects()
{
    static std::atomic<long> *count = [] {
        void *p = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : new (p) std::atomic<long>(0);
    }();
    return count;
}

} // namespace

// OpenSSL's SSL_new, seen first by the server: counts what it builds.
extern "C" SSL *SSL_new(SSL_CTX *ctx)
{
    static const auto next = reinterpret_cast<SSL *(*)(SSL_CTX *)>(dlsym(RTLD_NEXT, "SSL_new"));
    if (TlsObjects() != nullptr) {
        TlsObjects()->fetch_add(1);
    }
    return next(ctx);
}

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
    static std::string PeerPki()
    {
        return " '" + Pki("ca.pem") + "' '" + Pki("client.pem") + "' '" + Pki("client.key") + "'";
    }
    static std::string SlowPeer(const std::string &mode, const ServerChild &server)
    {
        return "python3 '" KPZ_TESTSUPPORT_DIR "/slow_peer.py' " + mode + " " + kAddress + " " +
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

    // The TLS objects built so far, once a request answered has shown that
    // the count sees the server's.
    static void CountTlsObjectsAfterARequest(const ServerChild &server, long *count)
    {
        ASSERT_EQ(CurlStatus(server, "/echo"), "200");
        *count = TlsObjects()->load();
        ASSERT_GT(*count, 0) << "the count must see the server's TLS objects";
    }

    // A plain TCP connection to the server's port; -1 when it cannot be had.
    static int ConnectTo(const ServerChild &server)
    {
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.port());
        if (inet_pton(AF_INET, kAddress, &to.sin_addr) != 1) {
            return -1;
        }
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&to), sizeof to) != 0) {
            int err = errno; // for the caller's message
            close(fd);
            fd = -1;
            errno = err;
        }
        return fd;
    }

    // Waits until the server has closed every one of fds (each read sees its
    // end or an error); closes them all either way.
    static bool ClosedByServer(std::vector<int> &fds, std::chrono::milliseconds deadline)
    {
        std::vector<bool> closed(fds.size(), false);
        bool all = WaitUntil(
            [&] {
                bool done = true;
                for (size_t i = 0; i < fds.size(); ++i) {
                    char c;
                    if (!closed[i]) {
                        ssize_t got = recv(fds[i], &c, 1, MSG_DONTWAIT);
                        closed[i] = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                    }
                    done = done && closed[i];
                }
                return done;
            },
            deadline);
        for (int fd : fds) {
            close(fd);
        }
        fds.clear();
        return all;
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
    // Trickling peers send a byte every fifth of the handshake and head
    // deadlines: a deadline that each read renewed would never cut them,
    // and the peer would report them open.
    const double kDeadline = 10;
    const std::string interval = " " + std::to_string(kDeadline / 5);
    struct Case {
        const char *mode;
        double atLeast;
        double atMost;
    } cases[] = {
        {"silent", 9.5, 30},  // accept to handshake: 10 s
        {"trickle", 9.5, 30}, // a byte every interval does not extend it
        {"head", 9.5, 30},    // handshake to a whole head: 10 s
        {"body", 10.5, 33},   // head to a body of 100,000 bytes: 10 s + 1 s at 64 KiB/s
        {"stall", 9.5, 30},   // the last byte of 16 MiB: 10 s + its own at 64 KiB/s, not the whole length's
        {"idle", 59.0, 180},  // a response to the next request: 60 s
    };
    std::vector<std::future<std::string>> runs;
    for (const Case &c : cases) {
        std::string cmd = SlowPeer("deadline", server) + " " + c.mode + interval + PeerPki() + " 2>&1";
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

// Bodies being received at once have room for 64 MiB of declared length
// together: a head announcing more than is left is answered 503 at once,
// and the room of a connection that ends is free again.
TEST_F(RestHostileTest, BodiesReceivedAtOnceAreBounded)
{
    ServerChild server(MutualTls(), StderrPath(), RegisterEcho, true, kAddress);
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    // Four of 16 MiB - 1 fit; the fifth does not, nor the sixth until the first is gone.
    std::string out = RunCommand("python3 '" KPZ_TESTSUPPORT_DIR "/slow_peer.py' bodies " + std::string(kAddress) +
                                 " " + std::to_string(server.port()) + PeerPki() + " 6 2>&1");
    EXPECT_EQ(out, "100 100 100 100 503 503 100\n");
    EXPECT_EQ(CurlStatus(server, "/echo"), "200");
}

// Connections that close without a byte, as port probes make them, get no
// TLS state built, as little as those that stay silent.
TEST_F(RestHostileTest, ConnectionsClosedWithoutAByteBuildNoTlsState)
{
    // Mapped before the server forks, so that it counts there too.
    ASSERT_NE(TlsObjects(), nullptr);
    ServerChild server(MutualTls(), StderrPath(), RegisterEcho, true, kAddress);
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    long before = 0;
    ASSERT_NO_FATAL_FAILURE(CountTlsObjectsAfterARequest(server, &before));
    std::vector<int> fds;
    for (int i = 0; i < 300; ++i) {
        int fd = ConnectTo(server);
        ASSERT_GE(fd, 0) << strerror(errno);
        fds.push_back(fd);
        ASSERT_EQ(shutdown(fd, SHUT_WR), 0) << strerror(errno);
    }
    // Each is closed by the server once it has seen the end.
    ASSERT_TRUE(ClosedByServer(fds, std::chrono::seconds(60))) << "the server kept connections whose peer had ended";
    EXPECT_EQ(TlsObjects()->load(), before) << "TLS objects were built for connections that sent nothing";
    EXPECT_EQ(CurlStatus(server, "/echo"), "200");
}

// Connections that stay silent get no TLS state until their first byte
// comes, however long they are held: none of them builds any before the
// handshake deadline closes it, while each of a few that send one byte
// builds its own. The server closing them all shows it took them all, so
// the count is read after every accept whatever the machine's pace.
TEST_F(RestHostileTest, SilentConnectionsBuildNoTlsStateUntilTheirFirstByte)
{
    // Mapped before the server forks, so that it counts there too.
    ASSERT_NE(TlsObjects(), nullptr);
    ServerChild server(MutualTls(), StderrPath(), RegisterEcho, true, kAddress);
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    long before = 0;
    ASSERT_NO_FATAL_FAILURE(CountTlsObjectsAfterARequest(server, &before));
    const int kSilent = 500;
    const int kSpeaking = 5;
    std::vector<int> fds;
    for (int i = 0; i < kSilent + kSpeaking; ++i) {
        int fd = ConnectTo(server);
        ASSERT_GE(fd, 0) << strerror(errno);
        fds.push_back(fd);
    }
    for (int i = kSilent; i < kSilent + kSpeaking; ++i) {
        // The first byte of a ClientHello: the type of a handshake record.
        ASSERT_EQ(send(fds[i], "\x16", 1, MSG_NOSIGNAL), 1) << strerror(errno);
    }
    // The handshake deadline counts from the accept, so however slowly the
    // server takes them, each is closed about 10 s after.
    ASSERT_TRUE(ClosedByServer(fds, std::chrono::seconds(180))) << "the server kept connections past their handshake";
    EXPECT_EQ(TlsObjects()->load() - before, kSpeaking)
        << "TLS objects other than one for each connection that sent a byte";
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
    // The limit's worth must be open at once, each within 10 s of its
    // accept. With the system's longest accept queue the peer's connects
    // never wait for a full queue to drain (a dropped handshake costs a
    // retransmission of a second or more), so what it takes is the server's
    // own pace of accepting.
    ServerChild server(MutualTls(), StderrPath(), RegisterEcho, true, kAddress, 0, 0);
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    std::string out = RunCommand(SlowPeer("limit", server) + " 10000 20 2>&1");
    size_t tookAt = out.find(" took ");
    EXPECT_EQ(out.substr(0, tookAt), "refused 20 open 10000")
        << out << "(an accept queue of at most "
        << strtol(ReadFile("/proc/sys/net/core/somaxconn").c_str(), nullptr, 10)
        << " connections; the first ones meet their handshake deadline when opening takes 10 s or more)";
    std::string err = ReadFile(StderrPath());
    const std::string line = "10000 connections open, refusing new ones until some end";
    size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
    // The peer has gone, and its connections with it.
    EXPECT_TRUE(WaitUntil([&] { return CurlStatus(server, "/echo") == "200"; }, std::chrono::seconds(30)));
}

} // namespace
