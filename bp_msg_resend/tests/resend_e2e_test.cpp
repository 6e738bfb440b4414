// End to end: the resend service's requests go through the NSS plug-in's
// client engine over real loopback TCP to an NSS server in Python that
// answers with scripted response codes; the responses come back through
// the engine to the service. The test process plays the framework: it
// loads the libraries the way a host does (the NSS plug-in into the global
// scope first, so that the resend plug-in binds its DecodeRspCode) and
// routes the messages between the dispatcher and the link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BPFrameStandin.h"
#include "BPServiceStandin.h"
#include "NSSP.h"
#include "bp_msg_resend_service.h"
#include "resend_test_support.h"

namespace {

const char *const HOST = "127.0.0.33";
const char *const KEY = "resend-e2e-key-0123456789abcdef";
const time_t T0 = 1700000000;

// Loads the libraries once per process and looks up the two factories. A failure is kept in error
// for SetUp to report, because a constructor has no other way to fail the test.
struct Libraries {
    Libraries()
    {
        // RTLD_GLOBAL makes the symbols of each library available to those loaded after it.
        for (const char *name : {"libvestolk.so", "libkpz_base.so", "libcompression.so", "libbp_nss.so"}) {
            std::string path = std::string(KPZ_LIB_DIR) + "/" + name;
            if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
                error = dlerror();
                return;
            }
        }
        // RTLD_NOLOAD loads nothing; it returns a handle to the library opened in the loop, which
        // dlsym needs below.
        void *nss = dlopen((std::string(KPZ_LIB_DIR) + "/libbp_nss.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        void *resend = dlopen((std::string(KPZ_LIB_DIR) + "/libbp_msg_resend.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (nss == nullptr || resend == nullptr) {
            error = dlerror();
            return;
        }
        linkCreater = reinterpret_cast<void *(*)()>(dlsym(nss, "CreateLinkCreater"));
        service = reinterpret_cast<BP::IService *(*)()>(dlsym(resend, "CreateBusinessService"));
    }
    static Libraries &Get()
    {
        // Built on the first call and shared by later ones, so the libraries are opened a single
        // time.
        static Libraries libs;
        return libs;
    }
    std::string error;
    void *(*linkCreater)() = nullptr;
    BP::IService *(*service)() = nullptr;
};

// Runs the Python server as a child process and reads its output through a pipe. Stderr is merged
// in, so a Python traceback ends up in the report.
class PythonPeer {
public:
    explicit PythonPeer(const std::string &args)
    {
        std::string cmd =
            "python3 " + std::string(KPZ_SOURCE_DIR) + "/bp_msg_resend/tests/resend_peer.py " + args + " 2>&1";
        m_pipe = popen(cmd.c_str(), "r");
    }
    ~PythonPeer()
    {
        if (m_pipe != nullptr) {
            // Reached when a test ends early, without Finish; pclose then waits for the child.
            pclose(m_pipe);
        }
    }
    // An empty string means end of output or no pipe. A blank line still holds its newline, so it
    // does not end the loop in Finish.
    std::string ReadLine()
    {
        char buf[4096];
        if (m_pipe == nullptr || fgets(buf, sizeof(buf), m_pipe) == nullptr) {
            return std::string();
        }
        return buf;
    }
    int Finish(std::string &report)
    {
        // Reads to the end before pclose, so the peer cannot block on a full pipe or lose output.
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) {
            report += line;
        }
        int status = pclose(m_pipe);
        m_pipe = nullptr;
        // Gives the exit code, or -1 if the process did not exit normally, for instance when
        // killed by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    FILE *m_pipe = nullptr;
};

// The client end of the link, as the framework holds it.
struct ClientLink {
    // The link keeps the address of element, so element must be built first; the order of the
    // member declarations ensures that.
    explicit ClientLink(int fd) : element(9, true, "RESENDCLI"), link(&element, fd, "tcp-c", "RESENDCLI")
    {
        creater = static_cast<BP::ILinkCreater *>(Libraries::Get().linkCreater());
        creater->m_uiRecvBufferSize = 1048576;
        creater->m_uiHeartbeatInterval = 3600;
        creater->m_uiLoginTimeout = 3600;
        creater->m_authKey = BPStandin::EncipherKey(KEY);
        proto = static_cast<BP::CNSSP *>(creater->BuildProtocol());
        proto->m_pILink = &link;
        proto->m_pMsgHandle = creater->BuildMsgHandle();
        link.SetNeedSwitchId(true);
    }
    // The decrements balance the counts for the two deleted objects; without them the comparison
    // in TearDown would fail.
    ~ClientLink()
    {
        delete proto;
        --g_bp_memstat[200];
        delete creater;
        --g_bp_memstat[200];
    }
    bool PumpUntil(const std::function<bool()> &done, int seconds = 20)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline || link.Fd() < 0) {
                return false;
            }
            // Waits in short slices so that the condition and the deadline are checked again even
            // when nothing arrives.
            if (link.WaitReadable(100)) {
                proto->NotifyRecv();
            }
        }
        return true;
    }
    BPStandin::NetElement element;
    BPStandin::TcpLink link;
    BP::ILinkCreater *creater = nullptr;
    BP::CNSSP *proto = nullptr;
};

std::string Sha256Hex(const std::string &bytes)
{
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), d);
    // Two digits for each byte plus the terminator. Each snprintf writes 3 characters, and the
    // next one overwrites the previous terminator.
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", d[i]);
    }
    return hex;
}

class ResendEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Libraries::Get().error, "");
        BPStandin::Reset();
        BPStandin::ResetServices();
        BPStandin::UseStandinClockForTime(true);
        BPStandin::SetTime(T0);
        // Taken last, after the resets, so that the comparison in TearDown covers just what the
        // test itself allocates.
        baseline_ = BPStandin::MemStat();
    }
    void TearDown() override
    {
        BPStandin::UseStandinClockForTime(false);
        (void)BPStandin::TakeCommands();
        // The locals of the test body are already destroyed here, so counters that differ from the
        // baseline point to an unbalanced creation or release.
        EXPECT_EQ(BPStandin::MemStat(), baseline_);
    }

    // The framework's dispatcher: the service's sends go out on the link.
    void RouteOut(ClientLink &c, std::vector<std::string> &sent)
    {
        for (const BPStandin::OutRecord &r : BPStandin::TakeOutRequests()) {
            // Kept before sending, so the test can compare each dispatched message with the
            // original request.
            sent.push_back(r.bytes);
            BP::CCmd cmd;
            cmd.SetMsgBlock(BP::NewDataBlock(r.bytes.data(), r.bytes.size()));
            // Accounts for the block now held by the command, which releases it when it goes out
            // of scope.
            ++g_bp_memstat[200];
            c.proto->HandleCmd(&cmd);
        }
    }
    // Responses from the link go to the service under their transaction id.
    size_t RouteIn(BP::IService *svc, std::vector<BPStandin::InRecord> &seen)
    {
        size_t n = 0;
        for (BPStandin::InRecord &r : BPStandin::TakeInMessages()) {
            BP::CCmd *cmd = resendtest::MakeCmd(r.msgType, r.transNo, "tcp-c", 9, &r.bytes);
            svc->HandleCmd(cmd);
            resendtest::FreeCmd(cmd);
            // Moved only after the command has been built from its bytes and handled.
            seen.push_back(std::move(r));
            ++n;
        }
        return n;
    }
    std::vector<unsigned int> baseline_;
};

// Scripts two failing answers and a success, then checks the timing of the resends, the emptied
// store and the bytes that reached the peer.
TEST_F(ResendEndToEnd, ResentUntilThePeerAnswersSuccess)
{
    PythonPeer peer(std::string("--host ") + HOST + " --key " + KEY + " --codes 109100065,0x3A5D641B,0");
    // The first line of the peer's output announces its port, so reading it also waits until the
    // port is known.
    std::string first = peer.ReadLine();
    unsigned port = 0;
    ASSERT_EQ(1, sscanf(first.c_str(), "PORT %u", &port)) << first;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    inet_pton(AF_INET, HOST, &a.sin_addr);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));

    ClientLink c(fd);
    c.proto->NotifyOpen();
    // The login must be finished before the first request is routed to the link.
    ASSERT_TRUE(c.PumpUntil([&] { return c.proto->GetLoginFlag() == 4u; }));

    BP::IService *svc = Libraries::Get().service();
    ASSERT_NE(svc, nullptr);
    svc->m_uiResendInterval = 5;
    svc->m_uiResendTimes = 10;
    BPStandin::SetServiceID(svc, 31);
    ASSERT_EQ(svc->Init(), 0);

    std::string request = resendtest::NssMessage(0x0321, "RESEND-TX-1", 0, std::string(300, 'r'));
    BP::CCmd *cmd = resendtest::MakeCmd(0x0321, "RESEND-TX-1", "tcp-c", 9, &request);
    // Sends the request right away, which is why the first round of the loop below needs no
    // Routing call.
    svc->HandleCmd(cmd);
    // Freed while the request is still open: the service must work from its own copies from here
    // on.
    resendtest::FreeCmd(cmd);

    std::vector<std::string> sent;
    std::vector<BPStandin::InRecord> seen;
    // Answer 1 (not authenticated) at T0: due 5 s later; answer 2 (refused)
    // at T0 + 6: due 10 s later; answer 3 (success) ends it. Each pair is a
    // pass before the record is due and the pass that resends it.
    const time_t early[] = {0, 4, 15};
    // Failure at 0 with a 5 s wait: not due at 4, due at 6. Failure at 6 with a 10 s wait: not due
    // at 15, due at 17. Each pair lies 2 s apart because Routing skips a pass that comes within 1
    // s of the last.
    const time_t due[] = {0, 6, 17};
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            BPStandin::SetTime(T0 + early[i]);
            // Routing returns the number of records read, so it is 1 here although nothing is
            // resent.
            EXPECT_EQ(svc->Routing(), 1);
            EXPECT_TRUE(BPStandin::TakeOutRequests().empty()) << "resent before it was due";
            BPStandin::SetTime(T0 + due[i]);
            EXPECT_EQ(svc->Routing(), 1);
        }
        RouteOut(c, sent);
        ASSERT_EQ(sent.size(), i + 1);
        // The response reaches the service inside the condition, while the clock still shows the
        // send time, so the next wait starts from that time.
        ASSERT_TRUE(c.PumpUntil([&] { return RouteIn(svc, seen) > 0 || seen.size() > i; })) << "answer " << i;
        ASSERT_EQ(seen.size(), i + 1);
        // The response type is the request's 0x0321 plus 0x9000; the service matches it by
        // transaction, not by type.
        EXPECT_EQ(seen[i].msgType, 0x9321);
        EXPECT_EQ(seen[i].transNo, "RESEND-TX-1");
    }
    EXPECT_EQ(static_cast<BP::CMsgResendService *>(svc)->GetMsgResendRecordMgr()->GetRecordCount(), 0);
    // One entry for each of the two failing answers; the final success logs none.
    EXPECT_EQ(BPStandin::CountLogs("", "DecodeRspCode failed(MsgType:0x9321"), 2u);
    // Nothing more after the good answer.
    BPStandin::SetTime(T0 + 200);
    // A third failure would have been due 20 s after 17, so at 200 a record left in the store
    // would be resent.
    svc->Routing();
    EXPECT_TRUE(BPStandin::TakeOutRequests().empty());

    // Closed before Finish, which reads until the peer ends; the peer also reports that it saw the
    // client close.
    c.link.Close();
    c.proto->NotifyClose();
    std::string report;
    EXPECT_EQ(peer.Finish(report), 0) << report;
    EXPECT_EQ(report.find("FAIL"), std::string::npos) << report;
    // The peer got the stored request three times, byte for byte.
    std::string line = "REQUEST 0321 RESEND-TX-1 " + std::to_string(request.size()) + " " + Sha256Hex(request);
    size_t count = 0;
    for (size_t pos = report.find(line); pos != std::string::npos; pos = report.find(line, pos + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 3u) << report;
    EXPECT_NE(report.find("CHECK client-closed ok"), std::string::npos) << report;
    for (const std::string &s : sent) {
        EXPECT_EQ(s, request);
    }
    // Releases the service and its store before TearDown compares the counters.
    delete svc;
}

} // namespace
