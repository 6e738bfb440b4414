// Peers that never answer must not hang the caller: the connect is bounded
// at 10 s and every blocking libssh2 call at 30 s.
#include <future>

#include "SftpClient.h"
#include "FtTestSupport.h"

using namespace fttest;

namespace {

double SecondsToLogin(int port)
{
    auto start = std::chrono::steady_clock::now();
    CBB::CSftpClient client;
    client.SetHostname(LoopbackAddress());
    client.SetHostPort(static_cast<unsigned short>(port));
    client.SetUsername("nobody");
    client.SetPassword("x");
    bool ok = client.Login();
    EXPECT_FALSE(ok);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SftpTimeouts, SilentServerAndUnansweredConnect)
{
    SilentListener silent;
    SilentListener full(true);
    // Both at once: the two limits are independent.
    auto handshake = std::async(std::launch::async, [&] { return SecondsToLogin(silent.port()); });
    auto connect = std::async(std::launch::async, [&] { return SecondsToLogin(full.port()); });
    const double c = connect.get();
    const double h = handshake.get();
    // Never before the limit; after it by no more than a loaded host may
    // take, the connect's bound kept below the 30 s of the other calls.
    EXPECT_GE(c, 9.0);
    EXPECT_LT(c, 25.0);
    EXPECT_GE(h, 29.0);
    EXPECT_LT(h, 90.0);
}

}  // namespace
