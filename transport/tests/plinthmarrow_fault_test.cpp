// The transport SDK against a scripted REST server: this executable defines
// the server calls itself, so the library binds to them instead of the REST
// library's, and each failure of the server can be played.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "RestHeader.h"
#include "RestServerExtern.h"
#include "RestTestSupport.h"
#include "TransportRegister.h"
#include "plinthmarrow.h"

using namespace resttest;
using Clock = std::chrono::steady_clock;

namespace {

struct Script {
    std::mutex mtx;
    int initRc = 0;
    int regRc = 0;
    int sslRc = 0;
    int configRejects = 0; // the first this many configurations are rejected
    int rejectRc = 4;      // with this result
    int startRc = 0;
    std::vector<std::string> regPaths;
    std::vector<REST_RESOURCE *> regTables;
    std::vector<unsigned short> configPorts;
    std::vector<std::string> configIps;
    std::vector<Clock::time_point> configTimes;
    std::vector<Clock::time_point> startTimes;
};
Script g_script;

size_t StartCalls()
{
    std::lock_guard<std::mutex> lock(g_script.mtx);
    return g_script.startTimes.size();
}
size_t ConfigCalls()
{
    std::lock_guard<std::mutex> lock(g_script.mtx);
    return g_script.configTimes.size();
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) REST_INT InitRestServer(void)
{
    return g_script.initRc;
}

__attribute__((visibility("default"))) REST_INT regResource(const REST_CHAR *path, REST_RESOURCE *resource)
{
    std::lock_guard<std::mutex> lock(g_script.mtx);
    g_script.regPaths.push_back(path != nullptr ? path : "");
    g_script.regTables.push_back(resource);
    return g_script.regRc;
}

__attribute__((visibility("default"))) REST_INT configRestSsl(REST_INT)
{
    return g_script.sslRc;
}

__attribute__((visibility("default"))) REST_INT configServer(REST_CONF *conf)
{
    std::lock_guard<std::mutex> lock(g_script.mtx);
    g_script.configPorts.push_back(conf->port);
    g_script.configIps.push_back(conf->ip);
    g_script.configTimes.push_back(Clock::now());
    EXPECT_EQ(conf->isSsl, 1u);
    EXPECT_EQ(conf->uiBacklog, 1024u);
    if (g_script.configRejects > 0) {
        --g_script.configRejects;
        return g_script.rejectRc;
    }
    return 0;
}

__attribute__((visibility("default"))) REST_INT startServer(void)
{
    bool runaway;
    {
        std::lock_guard<std::mutex> lock(g_script.mtx);
        g_script.startTimes.push_back(Clock::now());
        runaway = g_script.startTimes.size() > 10;
    }
    if (runaway) {
        // A busy loop is what the test looks for; this only keeps it from
        // starving the checking thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return g_script.startRc;
}

} // extern "C"

namespace {

// No server socket is ever opened here, and with a node address that is no
// IP address every probe finds its port free at once: the scenarios do not
// depend on who holds ports of the range on this machine.
const char *const kNode = "node-under-test";

// The first three passes of the server thread.
void ExpectPassesAtLeastASecondApart(const std::vector<Clock::time_point> &times)
{
    for (size_t i = 1; i < times.size() && i < 3; ++i) {
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(950)) << "pass " << i;
    }
}

TEST(TransportFaults, ServerStoppingAtOnceIsNoBusyLoop)
{
    for (int startRc : {0, 6}) {
        SCOPED_TRACE(startRc);
        EXPECT_CHILD_PASSES([startRc] {
            setenv("COMMONIP", kNode, 1);
            g_script.startRc = startRc;
            ASSERT_EQ(PlinthmarrowInit(), 0);
            ASSERT_TRUE(WaitUntil([] { return StartCalls() >= 3; }));
            std::lock_guard<std::mutex> lock(g_script.mtx);
            ExpectPassesAtLeastASecondApart(g_script.startTimes);
            // The same port is configured again on every pass.
            for (unsigned short p : g_script.configPorts) {
                EXPECT_EQ(p, g_script.configPorts[0]);
            }
            EXPECT_EQ(g_script.configIps[0], kNode);
            if (startRc != 0) {
                EXPECT_GE(logcap::Count("TransportRegister::StartRestServer, start failed, iret=6.", 5), 1u);
            }
        });
    }
}

TEST(TransportFaults, RejectedConfigurationMovesTheCandidateOn)
{
    EXPECT_CHILD_PASSES([] {
        setenv("COMMONIP", kNode, 1);
        g_script.configRejects = 2;
        ASSERT_EQ(PlinthmarrowInit(), 0);
        EXPECT_EQ(GetSdkPort(), 1);
        ASSERT_TRUE(WaitUntil([] { return StartCalls() >= 1; }));
        std::lock_guard<std::mutex> lock(g_script.mtx);
        ASSERT_GE(g_script.configPorts.size(), 3u);
        EXPECT_NE(g_script.configPorts[1], g_script.configPorts[0]);
        EXPECT_NE(g_script.configPorts[2], g_script.configPorts[1]);
        for (unsigned short p : g_script.configPorts) {
            EXPECT_GE(p, 40000);
            EXPECT_LE(p, 41000);
        }
        EXPECT_EQ(GetSdkPort(), g_script.configPorts[2]);
        // Every probe finds its port free here, so each search takes the
        // start it reports, the first within 40000 + 0..999.
        std::vector<unsigned int> starts;
        std::regex startRe("TransportRegister::GenPort, uLocalPort is ([0-9]+)$");
        for (const logcap::Record &r : logcap::Snapshot()) {
            std::smatch m;
            if (r.level == 1 && std::regex_search(r.text, m, startRe)) {
                starts.push_back(std::stoul(m[1].str()));
            }
        }
        ASSERT_GE(starts.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(starts[i], g_script.configPorts[i]);
        }
        EXPECT_LE(starts[0], 40999u);
        EXPECT_EQ(logcap::Count("TransportRegister::StartRestServer, config failed, iret=4.", 5), 2u);
        EXPECT_EQ(logcap::Count("retry TransportRegister::GenPort!", 5), 2u);
        ExpectPassesAtLeastASecondApart(g_script.configTimes);
    });
}

TEST(TransportFaults, MissingClientCaIsSaidOnceAndKeepsTheCandidate)
{
    EXPECT_CHILD_PASSES([] {
        setenv("COMMONIP", kNode, 1);
        g_script.configRejects = 3;
        g_script.rejectRc = REST_ERR_NO_CLIENT_CA;
        ASSERT_EQ(PlinthmarrowInit(), 0);
        ASSERT_TRUE(WaitUntil([] { return StartCalls() >= 1; }));
        EXPECT_EQ(logcap::Count("TransportRegister::StartRestServer, config failed, iret=11: client "
                                "certificate verification is on and REST_TLS_CLIENT_CA is not set; "
                                "the server does not start.",
                                5),
                  1u);
        EXPECT_EQ(logcap::Count("retry TransportRegister::GenPort!"), 0u);
        std::lock_guard<std::mutex> lock(g_script.mtx);
        ASSERT_EQ(g_script.configPorts.size(), 4u);
        for (unsigned short p : g_script.configPorts) {
            EXPECT_EQ(p, g_script.configPorts[0]);
        }
        ExpectPassesAtLeastASecondApart(g_script.configTimes);
    });
}

TEST(TransportFaults, FailedStartReturnsOneAndTheNextCallStartsOver)
{
    struct Case {
        const char *name;
        int Script::*step;
        const char *log;
    } cases[] = {
        {"InitRestServer", &Script::initRc, "TransportRegister::StartRestServer, InitRestServer failed,iret=7."},
        {"regResource /test", &Script::regRc, "TransportRegister::StartRestServer, regResource /test failed,iret=7."},
        {"configRestSsl", &Script::sslRc, "TransportRegister::StartRestServer, configRestSsl failed,iret=7."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHILD_PASSES([&c] {
            setenv("COMMONIP", kNode, 1);
            g_script.*c.step = 7;
            EXPECT_EQ(PlinthmarrowInit(), 1);
            EXPECT_EQ(logcap::Count(c.log, 5), 1u);
            EXPECT_EQ(logcap::Count("PlinthmarrowInit, start rest server failed!", 5), 1u);
            EXPECT_EQ(ConfigCalls(), 0u); // no server thread
            unsigned short first = TransportRegister::GetTmpPort();

            g_script.*c.step = 0;
            EXPECT_EQ(PlinthmarrowInit(), 0);
            EXPECT_EQ(logcap::Count("retry TransportRegister::GenPort!", 5), 1u);
            EXPECT_NE(TransportRegister::GetTmpPort(), first);
            EXPECT_EQ(PlinthmarrowInit(), 0);
            EXPECT_EQ(logcap::Count("g_bStartOk=ture!", 2), 1u);

            std::lock_guard<std::mutex> lock(g_script.mtx);
            ASSERT_FALSE(g_script.regTables.empty());
            REST_RESOURCE *table = g_script.regTables.back();
            EXPECT_EQ(g_script.regPaths.back(), "/test");
            EXPECT_EQ(table->pfnHandleGet, &handleGet);
            EXPECT_EQ(table->pfnHandlePost, nullptr);
            EXPECT_EQ(table->pfnHandleDelete, nullptr);
            EXPECT_EQ(table->pfnHandlePut, nullptr);
        });
    }
}

TEST(TransportFaults, NoNodeAddressIsRetriedEachSecond)
{
    EXPECT_CHILD_PASSES([] {
        setenv("COMMONIP", "", 1);
        ASSERT_EQ(PlinthmarrowInit(), 0);
        ASSERT_TRUE(
            WaitUntil([] { return logcap::Count("TransportRegister::StartRestServer, strNodeIP is NULL.", 5) >= 2; }));
        EXPECT_EQ(ConfigCalls(), 0u);
        EXPECT_EQ(GetSdkPort(), 1);
        char *ip = GetSdkIP();
        EXPECT_STREQ(ip, "");
        delete[] ip;
    });
}

TEST(TransportFaults, ServerConfiguredWithTheFirst64CharactersOfALongAddress)
{
    EXPECT_CHILD_PASSES([] {
        std::string longIp(70, '7');
        setenv("COMMONIP", longIp.c_str(), 1);
        ASSERT_EQ(PlinthmarrowInit(), 0);
        ASSERT_TRUE(WaitUntil([] { return StartCalls() >= 1; }));
        std::lock_guard<std::mutex> lock(g_script.mtx);
        EXPECT_EQ(g_script.configIps[0], longIp.substr(0, 64));
    });
}

TEST(TransportHandler, TestResourceAnswer)
{
    EXPECT_EQ(handleGet(nullptr, nullptr), 1);
    EXPECT_EQ(logcap::Count("response is NULL.", 5), 1u);

    ST_REST_RESPONSE rsp = {};
    rsp.header = tzo_restHeadContentCreate();
    ASSERT_EQ(handleGet(nullptr, &rsp), 0);
    EXPECT_EQ(rsp.retCode, 200);
    EXPECT_EQ(rsp.body_len, 21u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rsp.body), 22), std::string("default url response.", 22));
    EXPECT_STREQ(tzo_restHeadContentValueGet(rsp.header, "key1"), "vlaue1");
    EXPECT_STREQ(tzo_restHeadContentValueGet(rsp.header, "key"), "vlaue2");
    EXPECT_EQ(logcap::Count("key1:vlaue1\n", 5), 1u);
    EXPECT_EQ(logcap::Count("key:vlaue2\n", 5), 1u);
    free(rsp.body); // allocRspBody outside a server call: the caller's
    tzo_restHeadContentDestory(rsp.header);
}

} // namespace
