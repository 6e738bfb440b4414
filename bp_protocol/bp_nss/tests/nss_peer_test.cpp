// The plug-in's engine over real loopback TCP against an NSS peer that is
// not ours (tests/nss_peer.py, Python's socket, struct, hmac, zlib and
// base64), in both roles.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "NssHarness.h"

namespace {

using namespace nsstest;

// Both sides use this loopback address: the peer gets it as an argument, the engine through
// Loopback().
const char *const HOST = "127.0.0.32";
const char *const KEY = "loopback-key-0123456789abcdefXYZ";

std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // The i / 251 term shifts the sequence by one every 251 bytes, so misplaced blocks are
        // noticed. With seed 3, byte 250 is 238 and byte 251 is 242. The values depend on n and
        // seed alone, so the expected body can be built again for the comparison.
        s[i] = static_cast<char>((i * seed + i / 251) % 256);
    }
    return s;
}

// The Python peer as a child process; its report is read from its output.
class PythonPeer {
public:
    explicit PythonPeer(const std::string &args)
    {
        // The peer's error output is merged into its report, so a Python traceback appears in the
        // message of a failing check.
        std::string cmd =
            "python3 " + std::string(KPZ_SOURCE_DIR) + "/bp_protocol/bp_nss/tests/nss_peer.py " + args + " 2>&1";
        m_pipe = popen(cmd.c_str(), "r");
    }
    // This covers a test that an ASSERT ends before Finish. pclose waits for the child to exit.
    ~PythonPeer()
    {
        if (m_pipe != nullptr) {
            pclose(m_pipe);
        }
    }
    // An empty string means the end of the output or no pipe. A blank line still holds its
    // newline, so it does not end the loop in Finish.
    std::string ReadLine()
    {
        char buf[4096];
        if (m_pipe == nullptr || fgets(buf, sizeof(buf), m_pipe) == nullptr) {
            return std::string();
        }
        return buf;
    }
    // Every line up to its exit, and its exit status.
    int Finish(std::string &report)
    {
        // Reading to the end before pclose keeps the child from blocking on a full pipe. Call this
        // once, on a started peer, since it gives up the pipe.
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) {
            report += line;
        }
        int status = pclose(m_pipe);
        m_pipe = nullptr;
        // A peer ended by a signal has no exit status. The -1 cannot be mistaken for one, as those
        // run from 0 to 255.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // True once the shell was launched, which does not prove that the script runs. Its first line
    // of output or its connection shows that.
    bool Started() const { return m_pipe != nullptr; }

private:
    FILE *m_pipe = nullptr;
};

sockaddr_in Loopback(unsigned short port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, HOST, &a.sin_addr);
    return a;
}

// The framework's side of one TCP link: the engine from the plug-in's
// creater on a TcpLink, driven by poll with a deadline.
struct TcpEndpoint {
    // The members are built in the order of their declaration, and each needs the one before: the
    // link points to the element, the engine takes the link, and proto comes from the engine.
    TcpEndpoint(bool client, int fd, const std::string &localId, const Settings &s)
        : element(9, client, localId), link(&element, fd, client ? "tcp-c" : "tcp-s", localId), engine(link, s),
          proto(engine.proto)
    {
    }
    // Receives until done() holds or the deadline passes.
    bool PumpUntil(const std::function<bool()> &done, int seconds = 30)
    {
        // The deadline uses the steady clock, so it does not depend on the value of time().
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline || link.Fd() < 0) {
                return false;
            }
            // The wait is cut into short slices, so that done() and the deadline are looked at
            // again even when no data arrives.
            if (link.WaitReadable(100)) {
                proto->NotifyRecv();
            }
        }
        return true;
    }
    void Send(unsigned short type, const std::string &body, unsigned trace, bool compress)
    {
        BP::CCmd cmd;
        std::string m = RawMessage(type, body);
        cmd.SetMsgBlock(BP::NewDataBlock(m.data(), m.size()));
        ++g_bp_memstat[200];
        cmd.SetTraceID(trace);
        cmd.SetCompress(compress);
        proto->HandleCmd(&cmd);
    }
    void Close()
    {
        link.Close();
        proto->NotifyClose();
    }
    BPStandin::NetElement element;
    BPStandin::TcpLink link;
    Engine engine;
    BP::CNSSP *proto;
};

std::vector<BPStandin::InRecord> g_in;

// Each call drains the dispatcher's messages into g_in, so nothing is lost when PumpUntil asks
// repeatedly. It returns true from n messages on, so tests check the exact count afterwards.
bool Collected(size_t n)
{
    for (BPStandin::InRecord &r : BPStandin::TakeInMessages()) {
        g_in.push_back(std::move(r));
    }
    return g_in.size() >= n;
}

class PeerTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // g_in outlives a test, and messages left from an earlier one would count towards
        // Collected.
        g_in.clear();
    }
};

TEST_F(PeerTest, EngineClientAgainstPythonServer)
{
    PythonPeer peer(std::string("server --host ") + HOST + " --key " + KEY);
    ASSERT_TRUE(peer.Started());
    std::string first = peer.ReadLine();
    unsigned port = 0;
    // The read blocks until the peer has announced its port, so connect is not tried before the
    // number is known.
    ASSERT_EQ(1, sscanf(first.c_str(), "PORT %u", &port)) << first;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(static_cast<unsigned short>(port));
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    Settings s;
    s.key = KEY;
    TcpEndpoint e(true, fd, "CPPCLI", s);
    e.proto->NotifyOpen();
    ASSERT_TRUE(e.PumpUntil([&] { return e.proto->GetLoginFlag() == 4u; }));
    EXPECT_EQ("PYSRV", e.link.GetId());
    EXPECT_EQ(24u, e.proto->GetNonce().size());
    // Five messages reach the dispatcher; the bomb between them does not.
    ASSERT_TRUE(
        e.PumpUntil([] { return Collected(5) && BPStandin::CountLogsMentioning("send Heartbeat Rsp 0x9002") > 0; }));
    // The wait above ends at five messages or more. This check makes sure that the bomb did not
    // arrive as a sixth.
    ASSERT_EQ(5u, g_in.size());
    // The length of 13 is given because the body starts with a NUL, at which a plain C string
    // would end: 6 bytes in front and 7 of JSON.
    EXPECT_EQ(RawMessage(0x0300, std::string("\x00\x01\x00\x00\x00\x07{\"n\":1}", 13), "PY-A", 11), g_in[0].bytes);
    EXPECT_EQ(11u, g_in[0].traceId);
    // Large bodies are compared inside EXPECT_TRUE, so that a failure does not print them in full.
    EXPECT_TRUE(g_in[1].bytes.substr(116) == Pattern(65536, 3));
    EXPECT_TRUE(g_in[2].bytes.substr(116) == Pattern(3 * 1048576, 5));
    EXPECT_EQ(0x0303, g_in[3].msgType);
    EXPECT_EQ(0, g_in[3].bytes[80]);
    EXPECT_TRUE(g_in[3].bytes.substr(116) == Pattern(65536, 7));
    // The header handed on must fit the plain body: byte 80 is 0 and the length is 116 + 65536 =
    // 65652.
    EXPECT_EQ(116u + 65536, GetBe32(g_in[3].bytes, 112));
    EXPECT_EQ("PY-F", g_in[4].transNo);
    // This message follows the bomb, so its arrival shows that the bomb was dropped without losing
    // the link or the place in the stream.
    EXPECT_EQ("after the bomb", g_in[4].bytes.substr(116));
    EXPECT_EQ(1u, BPStandin::CountLogs("UnZip Msg Block", "Get UnZip Buffer Length from cbb fail"));

    e.Send(0x0400, Pattern(65536, 9), 0x51, true);
    std::string report;
    // The peer reads our message, then waits for the close.
    e.Close();
    // Finish reads until the peer exits, and the peer waits for our close. Called before Close, it
    // would block.
    EXPECT_EQ(0, peer.Finish(report)) << report;
    EXPECT_EQ(std::string::npos, report.find("FAIL")) << report;
    EXPECT_NE(std::string::npos, report.find("CHECK second-digest-over-nonce ok")) << report;
    EXPECT_NE(std::string::npos, report.find("CHECK heartbeat-response ok")) << report;
    EXPECT_NE(std::string::npos, report.find("CHECK compressed-from-engine ok")) << report;
    EXPECT_NE(std::string::npos, report.find("CHECK engine-closed ok")) << report;
    EXPECT_NE(std::string::npos, report.find("DONE 0")) << report;
    (void)BPStandin::TakeCommands();
}

class PythonClient : public PeerTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(PythonClient, EngineServerAgainstPythonClient)
{
    const std::string mode = GetParam();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free one. getsockname reads it back before the peer is started
    // with it.
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    // The socket listens before the peer starts, so its connection is not refused for coming
    // early.
    ASSERT_EQ(0, listen(listener, 1));
    socklen_t len = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    PythonPeer peer(std::string("client --host ") + HOST + " --port " + std::to_string(ntohs(a.sin_port)) + " --key " +
                    KEY + " --mode " + mode);
    pollfd p{listener, POLLIN, 0};
    // accept would wait without limit if the script failed to start, so the wait for a connection
    // is bounded to 20 seconds first.
    ASSERT_EQ(1, poll(&p, 1, 20000));
    int fd = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(fd, 0);

    Settings s;
    s.authType = BP::AUTH_TYPE_DIGEST;
    s.key = KEY;
    s.authMessages = {0x0600};
    TcpEndpoint e(false, fd, "CPPSRV", s);
    // With the wrong key the unauthenticated business request is not handed over, so the scripted
    // busy result would fall on the 0x0600 message instead.
    if (mode != "wrong") {
        BPStandin::ScriptInWithoutResults({0x3A5D641C}); // the first business request: busy
    }
    e.proto->NotifyOpen();
    ASSERT_TRUE(e.PumpUntil([&] { return e.proto->GetLoginFlag() == 4u; }));
    EXPECT_EQ("PYCLI", e.link.GetId());
    EXPECT_EQ(mode != "wrong", e.proto->IsAuthed());
    // The wrong key leaves one message, the listed type; the other modes deliver both business
    // requests.
    const size_t want = mode == "wrong" ? 1 : 2;
    ASSERT_TRUE(e.PumpUntil(
        [want] { return Collected(want) && BPStandin::CountLogsMentioning("send Heartbeat Rsp 0x9002") > 0; }));
    ASSERT_EQ(want, g_in.size());
    if (mode == "wrong") {
        EXPECT_EQ(0x0600, g_in[0].msgType); // only the listed type got through
    } else {
        EXPECT_EQ(0x0500, g_in[0].msgType); // handed over, then answered busy
        EXPECT_EQ(0x0501, g_in[1].msgType);
        EXPECT_TRUE(g_in[1].bytes.substr(116) == Pattern(1048576, 11));
    }
    e.Send(0x0502, Pattern(65536, 13), 0, true);
    std::string report;
    // Unlike in the client test, the link is closed after Finish: the peer ends by itself once it
    // has read the message sent above.
    int status = peer.Finish(report);
    EXPECT_EQ(0, status) << report;
    EXPECT_EQ(std::string::npos, report.find("FAIL")) << report;
    EXPECT_NE(std::string::npos, report.find("CHECK login ok")) << report;
    EXPECT_NE(std::string::npos, report.find(mode == "wrong" ? "CHECK not-authenticated ok" : "CHECK busy-answer ok"))
        << report;
    EXPECT_NE(std::string::npos, report.find("CHECK compressed-from-engine ok")) << report;
    EXPECT_NE(std::string::npos, report.find("DONE 0")) << report;
    e.Close();
    (void)BPStandin::TakeCommands();
}

// The modes "challenge" and "old" both end authenticated, while "wrong" logs in without
// authentication.
INSTANTIATE_TEST_SUITE_P(Modes, PythonClient, ::testing::Values("challenge", "old", "wrong"));

} // namespace
