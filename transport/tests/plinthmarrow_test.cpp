// The transport SDK with the real REST library, loaded as a host loads it:
// each scenario runs in a child process of its own, since the start is
// process-wide and never undone.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "PortRange.h"
#include "RestClientExtern.h"
#include "RestHeader.h"
#include "RestServerExtern.h"
#include "RestTestSupport.h"
#include "TransportRegister.h"
#include "plinthmarrow.h"

using namespace resttest;

namespace {

REST_INT EchoPost(ST_REST_REQUEST *req, ST_REST_RESPONSE *rsp)
{
    if (allocRspBody(&rsp->body, req->body_len + 1) != 0) {
        return 1;
    }
    memcpy(rsp->body, req->body, req->body_len);
    rsp->body_len = req->body_len;
    return 0;
}
REST_INT OtherPost(ST_REST_REQUEST *, ST_REST_RESPONSE *rsp)
{
    rsp->retCode = 202;
    return 0;
}
REST_RESOURCE g_echo = {nullptr, EchoPost, nullptr, nullptr};
REST_RESOURCE g_other = {nullptr, OtherPost, nullptr, nullptr};

// Loopback addresses of this suite's own: the node address of the servers it
// starts (whose port range it holds at times), and one for port searches
// without a server. Nothing of the suite touches the range elsewhere.
const char *const kNode = "127.0.0.28";
const char *const kSearchNode = "127.0.0.30";

class TransportTest : public PkiSuite {
protected:
    // What a host sets before it starts the SDK; called in the child.
    static void HostEnvironment()
    {
        setenv("COMMONIP", kNode, 1);
        setenv("REST_TLS_CERT", Pki("server.pem").c_str(), 1);
        setenv("REST_TLS_KEY", Pki("server.key").c_str(), 1);
        setenv("REST_TLS_CLIENT_CA", Pki("ca.pem").c_str(), 1);
        unsetenv("REST_TLS_VERIFY_CLIENT");
        setenv("REST_TLS_CA", Pki("ca.pem").c_str(), 1);
        setenv("REST_TLS_CLIENT_CERT", Pki("client.pem").c_str(), 1);
        setenv("REST_TLS_CLIENT_KEY", Pki("client.key").c_str(), 1);
    }

    static unsigned short WaitForPort()
    {
        unsigned short port = 1;
        WaitUntil([&] {
            port = GetSdkPort();
            return port != 1;
        });
        return port;
    }
};

TEST_F(TransportTest, GetSdkPortBeforeTheStartIsOneAndWarns)
{
    EXPECT_CHILD_PASSES([] {
        EXPECT_EQ(GetSdkPort(), 1);
        std::vector<logcap::Record> logs = logcap::Snapshot();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].level, 4u);
        EXPECT_TRUE(std::regex_match(logs[0].text, std::regex("\\[\\.\\./src/plinthmarrowImpl\\.cpp : [0-9]+ "
                                                              "<GetSdkPort>\\] GetSdkPort err ,Restserver has "
                                                              "not bind port!")))
            << logs[0].text;
    });
}

// The first interface with an IPv4 address other than 127.0.0.1, if any.
bool FirstExternalInterface(std::string *name, std::string *address)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (struct ifaddrs *p = list; p != nullptr && !found; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(p->ifa_addr)->sin_addr, text, sizeof(text));
        if (strcmp(text, "127.0.0.1") != 0 && strlen(p->ifa_name) < 32) {
            *name = p->ifa_name;
            *address = text;
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

TEST_F(TransportTest, GetSdkIPFindsTheNodeAddress)
{
    std::string ifName;
    std::string ifAddress;
    bool haveInterface = FirstExternalInterface(&ifName, &ifAddress);
    std::string longIp(70, '1');
    std::string ip63(63, '2');
    std::string ip64(64, '3');
    std::string eth32(32, 'e');
    std::string eth31(31, 'e');

    struct Case {
        const char *name;
        const char *commonIp; // NULL: unset
        const char *eth;      // NULL: unset
        std::string want;
        const char *logText;
        int logLevel;
    } cases[] = {
        {"COMMONIP", "10.0.0.5", nullptr, "10.0.0.5", "the CommAddress From ENV_VAR (COMMONIP) is: 10.0.0.5!", 2},
        {"COMMONIP wins over the interface", "10.0.0.6", "lo", "10.0.0.6", "GetSdkIP(), ip is 10.0.0.6.", 2},
        {"COMMONIP of 63 characters", ip63.c_str(), nullptr, ip63, nullptr, 0},
        {"COMMONIP of 64 characters does not fit", ip64.c_str(), nullptr, "", nullptr, 0},
        {"COMMONIP of 70 characters", longIp.c_str(), nullptr, "", "GetSdkIP(), ip is .", 2},
        {"loopback has only 127.0.0.1", nullptr, "lo", "", nullptr, 0},
        {"interface name of 32 characters", nullptr, eth32.c_str(), "", "mBase len(32), beyond max len(32), err!\n", 5},
        {"no such interface", nullptr, eth31.c_str(), "", nullptr, 0},
        {"interface with an address", nullptr, haveInterface ? ifName.c_str() : "lo", haveInterface ? ifAddress : "",
         haveInterface ? "GET NodeIP succ, IP is " : nullptr, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHILD_PASSES([&c] {
            if (c.commonIp != nullptr) {
                setenv("COMMONIP", c.commonIp, 1);
            } else {
                unsetenv("COMMONIP");
            }
            if (c.eth != nullptr) {
                setenv("MBASE_ETH", c.eth, 1);
            } else {
                unsetenv("MBASE_ETH");
            }
            char *ip = GetSdkIP();
            ASSERT_NE(ip, nullptr);
            EXPECT_EQ(std::string(ip), c.want);
            delete[] ip;
            if (c.logText != nullptr) {
                EXPECT_EQ(logcap::Count(c.logText, c.logLevel), 1u);
            }
        });
    }
}

TEST_F(TransportTest, PortSearchSkipsTakenPortsAndWraps)
{
    EXPECT_CHILD_PASSES([] {
        // No server here: a loopback address of its own keeps other
        // tests' connections out of the range it holds.
        setenv("COMMONIP", kSearchNode, 1);
        EXPECT_EQ(TransportRegister::GetTmpPort(), 65535);

        // Whatever the random start, the one port left free is found.
        for (unsigned short freePort : {40000, 41000, 40517, 40001}) {
            SCOPED_TRACE(freePort);
            PortRange held({freePort}, kSearchNode);
            logcap::Clear();
            TransportRegister::GeneratePort();
            unsigned short got = TransportRegister::GetTmpPort();
            EXPECT_TRUE(got == freePort || held.unheld().count(got) != 0) << got;
            EXPECT_EQ(logcap::Count("Port[" + std::to_string(got) + "] is available.", 2), 1u);
        }

        // Nothing free: the candidate stays, each port is probed once, none beyond.
        unsigned short before = TransportRegister::GetTmpPort();
        PortRange all({}, kSearchNode);
        if (!all.unheld().empty()) {
            GTEST_SKIP() << all.unheld().size() << " ports of the range are in use by others, e.g. "
                         << *all.unheld().begin();
        }
        logcap::Clear();
        TransportRegister::GeneratePort();
        EXPECT_EQ(TransportRegister::GetTmpPort(), before);
        EXPECT_EQ(logcap::Count("retry TransportRegister::GenPort!", 5), 1u);
        EXPECT_EQ(logcap::Count("has been used.", 5), 1001u);
        std::set<int> probed;
        std::regex portRe("Port\\[([0-9]+)\\] has been used\\.");
        for (const logcap::Record &r : logcap::Snapshot()) {
            std::smatch m;
            if (std::regex_search(r.text, m, portRe)) {
                probed.insert(std::stoi(m[1].str()));
            }
        }
        EXPECT_EQ(probed.size(), 1001u);
        EXPECT_EQ(*probed.begin(), 40000);
        EXPECT_EQ(*probed.rbegin(), 41000);
    });
}

TEST(TransportProbe, UnansweredProbeDoesNotHoldUpTheSearch)
{
    // A listener whose accept queue is full drops further SYNs: a connect to
    // it waits for the system's time-out, minutes long, unless the probe has
    // its own.
    unsigned short port = FreeLoopbackPort();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        fillers.push_back(fd);
    }
    ASSERT_TRUE(WaitUntil([&] {
        struct pollfd p = {fillers[0], POLLOUT, 0};
        return poll(&p, 1, 0) == 1;
    }));

    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([done, port] { done->set_value(TransportRegister::IsPortAvailable("127.0.0.1", port)); }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(result.get()); // no connection made: counted as free
    for (int fd : fillers) {
        close(fd);
    }
    close(listener);
}

TEST_F(TransportTest, FirstCandidateIsWithinTheFirstThousandPorts)
{
    EXPECT_CHILD_PASSES([] {
        setenv("COMMONIP", kNode, 1);
        TransportRegister::GeneratePort();
        std::regex startRe("uLocalPort is ([0-9]+)$");
        int start = -1;
        for (const logcap::Record &r : logcap::Snapshot()) {
            std::smatch m;
            if (r.level == 1 && std::regex_search(r.text, m, startRe)) {
                start = std::stoi(m[1].str());
            }
        }
        EXPECT_GE(start, 40000);
        EXPECT_LE(start, 40999);
        EXPECT_EQ(logcap::Count("retry TransportRegister::GenPort!"), 0u);
    });
}

TEST_F(TransportTest, ServerBindsThePortLeftFree)
{
    EXPECT_CHILD_PASSES([] {
        HostEnvironment();
        PortRange held({40000}, kNode, std::chrono::seconds(70));
        ASSERT_EQ(PlinthmarrowInit(), 0);
        unsigned short port = WaitForPort();
        EXPECT_TRUE(port == 40000 || held.unheld().count(port) != 0) << port;
    });
}

TEST_F(TransportTest, NoFreePortAtStartIsChosenAgainEachSecond)
{
    EXPECT_CHILD_PASSES([] {
        HostEnvironment();
        PortRange held({}, kNode, std::chrono::seconds(70));
        if (!held.unheld().empty()) {
            GTEST_SKIP() << held.unheld().size() << " ports of the range are in use by others, e.g. "
                         << *held.unheld().begin();
        }
        ASSERT_EQ(PlinthmarrowInit(), 0); // returns before any port is bound
        EXPECT_EQ(logcap::Count("m_tmpUsSdkPort = 65535.", 2), 1u);
        EXPECT_TRUE(WaitUntil(
            [] { return logcap::Count("TransportRegister::StartRestServer, InitLocalPort failed.", 5) >= 1; }));
        EXPECT_EQ(GetSdkPort(), 1);
        held.Release(40321);
        EXPECT_EQ(WaitForPort(), 40321);
    });
}

// Last: its TLS connections leave ports of the range in TIME_WAIT, which the
// scenarios above could then not hold.
TEST_F(TransportTest, EightThreadsStartOnceAndServeTestOverMutualTls)
{
    EXPECT_CHILD_PASSES([] {
        HostEnvironment();
        const int kThreads = 8;
        std::mutex mtx;
        std::condition_variable cv;
        bool go = false;
        std::atomic<int> zero(0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                {
                    std::unique_lock<std::mutex> lock(mtx);
                    cv.wait(lock, [&] { return go; });
                }
                if (PlinthmarrowInit() == 0) {
                    ++zero;
                }
            });
        }
        {
            std::lock_guard<std::mutex> lock(mtx);
            go = true;
        }
        cv.notify_all();
        for (auto &t : threads) {
            t.join();
        }
        EXPECT_EQ(zero.load(), kThreads);
        EXPECT_EQ(logcap::Count("PlinthmarrowInit() begin.", 1), 8u);
        EXPECT_EQ(logcap::Count("PlinthmarrowInit, generate port, m_tmpUsSdkPort = ", 2), 1u);
        EXPECT_EQ(logcap::Count("g_bStartOk=ture!", 2), 7u);

        unsigned short port = WaitForPort();
        ASSERT_GE(port, 40000);
        ASSERT_LE(port, 41000);
        EXPECT_EQ(logcap::Count("TransportRegister::StartRestServer, config success, iret=0.", 2), 1u);
        EXPECT_EQ(logcap::Count("GetSdkPort(), port is " + std::to_string(port) + ".", 1), 1u);
        EXPECT_EQ(PlinthmarrowInit(), 0);
        EXPECT_EQ(logcap::Count("g_bStartOk=ture!", 2), 8u);

        // "/test" through a client that is not ours.
        std::string url = "https://" + std::string(kNode) + ":" + std::to_string(port) + "/test";
        std::string hdrs = s_dir->file("test.headers." + std::to_string(getpid()));
        std::string base = "curl -sS --noproxy '*' --max-time 20 -D '" + hdrs + "' --cacert '" + Pki("ca.pem") + "' ";
        int code = -1;
        std::string body = RunCommand(
            base + "--cert '" + Pki("client.pem") + "' --key '" + Pki("client.key") + "' '" + url + "' 2>&1", &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(body, "default url response.");
        std::string headers = ReadFile(hdrs);
        EXPECT_EQ(headers.compare(0, 15, "HTTP/1.1 200 OK"), 0) << headers;
        EXPECT_NE(headers.find("\r\nkey1: vlaue1\r\n"), std::string::npos) << headers;
        EXPECT_NE(headers.find("\r\nkey: vlaue2\r\n"), std::string::npos) << headers;
        EXPECT_NE(headers.find("\r\nContent-Length: 21\r\n"), std::string::npos) << headers;
        EXPECT_TRUE(WaitUntil([] { return logcap::Count("key1:vlaue1\n", 5) == 1; }));
        EXPECT_EQ(logcap::Count("key:vlaue2\n", 5), 1u);

        // A client without a certificate is refused at the handshake.
        RunCommand(base + "'" + url + "' >/dev/null 2>&1", &code);
        EXPECT_NE(code, 0);

        // A URL registered later, posted to with the library's client.
        EXPECT_EQ(RegisterUrl(const_cast<char *>("/alpha/v1/callback"), &g_echo), 0);
        EXPECT_EQ(logcap::Count("path /alpha/v1/callback register success.", 2), 1u);
        std::string cbUrl = "https://" + std::string(kNode) + ":" + std::to_string(port) + "/alpha/v1/callback";
        std::string payload = "eyJjbWQiOiJzZXQifQ==";
        ST_REST_REQUEST req = {};
        req.url = &cbUrl[0];
        req.body = reinterpret_cast<REST_UCHAR *>(&payload[0]);
        req.body_len = payload.size();
        req.header = tzo_restHeadContentCreate();
        tzo_restHeadContentAdd(req.header, "Content-Type", "application/json");
        ST_REST_RESPONSE *rsp = nullptr;
        ASSERT_EQ(sendRequest("", 2, &req, &rsp), 0);
        EXPECT_EQ(rsp->retCode, 200);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(rsp->body), rsp->body_len), payload);
        freeRestResponse(&rsp);

        // Registering the path again replaces its table.
        EXPECT_EQ(RegisterUrl(const_cast<char *>("/alpha/v1/callback"), &g_other), 0);
        ASSERT_EQ(sendRequest("", 2, &req, &rsp), 0);
        EXPECT_EQ(rsp->retCode, 202);
        freeRestResponse(&rsp);
        tzo_restHeadContentDestory(req.header);

        EXPECT_NE(RegisterUrl(const_cast<char *>("no-slash"), &g_echo), 0);
        EXPECT_EQ(logcap::Count("path no-slash register fail.", 5), 1u);
        EXPECT_NE(RegisterUrl(nullptr, &g_echo), 0);
    });
}

} // namespace
