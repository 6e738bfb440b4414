// A host with the transport SDK and the configuration SDK, as a service runs
// them, under a flood of connections that never become requests: its "/test"
// and a configuration push are still answered while every stalled connection
// is open. The flood and the clients are peers that are not ours (Python's
// socket module and curl).
#include <sys/resource.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "RestTestSupport.h"
#include "plinthmarrow.h"
#include "tivra.h"

using namespace resttest;

namespace {

const char *const kNode = "127.0.0.28";

class TransportFloodTest : public PkiSuite {
protected:
    // A curl run against the host; its standard output (the body, then the
    // status).
    static std::string Curl(const std::string &args, unsigned short port, const std::string &path)
    {
        return RunCommand("curl -sS --noproxy '*' --max-time 20 -w ' %{http_code}' " + CurlClientCert() + " " + args +
                          " 'https://" + kNode + ":" + std::to_string(port) + path + "' 2>&1");
    }
};

TEST_F(TransportFloodTest, TestAndPushAreServedWhileTwoThousandConnectionsStall)
{
    EXPECT_CHILD_PASSES([] {
        struct rlimit lim;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
        if (lim.rlim_max < 4200) {
            GTEST_SKIP() << "the descriptor limit (" << lim.rlim_max << ") is too low for the flood";
        }
        lim.rlim_cur = lim.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
        setenv("COMMONIP", kNode, 1);
        setenv("REST_TLS_CERT", Pki("server.pem").c_str(), 1);
        setenv("REST_TLS_KEY", Pki("server.key").c_str(), 1);
        setenv("REST_TLS_CLIENT_CA", Pki("ca.pem").c_str(), 1);
        unsetenv("REST_TLS_VERIFY_CLIENT");

        ASSERT_EQ(TivraInit(), 0);
        unsigned short port = 1;
        ASSERT_TRUE(WaitUntil([&] {
            port = GetSdkPort();
            return port != 1 && logcap::Count("path /alpha/v1/callback register success.", 2) == 1;
        }));

        size_t before = OpenDescriptors();
        Process flood("python3 '" KPZ_TESTSUPPORT_DIR "/slow_peer.py' flood " + std::string(kNode) + " " +
                      std::to_string(port) + " 1000 1000");
        ASSERT_EQ(flood.FirstLine(std::chrono::seconds(60)), "ready 2000");
        // Accepted, each holding a descriptor of this process; the server's
        // handshake deadline (10 s from accept) bounds the wait.
        ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors() >= before + 2000; }, std::chrono::seconds(10)))
            << OpenDescriptors() - before;

        std::string test = Curl("", port, "/test");
        EXPECT_EQ(test, "default url response. 200");

        // A push with no command in it: the configuration SDK answers it
        // with its failure reply (Base64 JSON), as the centre would see.
        std::string push = Curl("-H 'Content-Type: application/json' --data-binary 'e30='", port, "/alpha/v1/callback");
        EXPECT_EQ(push.substr(push.size() - 4), " 200") << push;
        EXPECT_GT(push.size(), 8u) << push;

        // The flood was still there while both were served: none of its
        // connections had reached its handshake deadline, so neither answer
        // waited for the server to be rid of them.
        EXPECT_GE(OpenDescriptors(), before + 2000);
    });
}

} // namespace
