// The lock-out map is the one state the links of a process share: logins
// on several framework threads at once, each engine on its own thread.
#include <thread>

#include "NssHarness.h"

// The framework's allocation counters are plain unlocked increments by
// design; only the races on them are expected here.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:g_bp_memstat\n";
}

namespace {

using namespace nsstest;

const char *const KEY = "threaded-key";

std::string Request(const std::string &trans, const std::string &digest)
{
    std::string m =
        RawHeader(0x0000, static_cast<unsigned>(156 + digest.size()), trans) + "DEV" + std::string(37, '\0') + digest;
    return m;
}

// One login on a link of its own; true when it was refused (locked).
bool Login(const std::string &peer, const std::string &trans, bool correct, bool *authed = nullptr)
{
    Settings s;
    s.authType = BP::AUTH_TYPE_DIGEST;
    s.key = KEY;
    Endpoint server(false, "s", "SRV", s);
    server.link.SetAddresses("10.60.0.1", 6000, peer, 5000);
    server.proto->NotifyOpen();
    server.link.Inject(Request(trans, correct ? Digest("DEV", KEY, trans) : std::string(64, 'w')));
    server.proto->NotifyRecv();
    bool refused = server.link.closeCount > 0 && server.link.sent.empty();
    if (authed != nullptr) {
        *authed = server.proto->IsAuthed();
    }
    server.proto->NotifyClose();
    return refused;
}

TEST(LockoutThreads, PeersCountApartAndTogether)
{
    ASSERT_TRUE(Plugin::Get().Loaded()) << Plugin::Get().error;
    BPStandin::Reset();
    const int threads = 8;
    std::vector<std::thread> pool;
    std::vector<int> ok(threads, 0);
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &ok] {
            const std::string own = "10.61.0." + std::to_string(t + 1);
            bool authed = false;
            bool fine = true;
            for (int round = 0; round < 2; ++round) {
                // Nine failures of its own, then a correct digest: never locked.
                for (int i = 0; i < 9; ++i) {
                    fine = !Login(own, "T" + std::to_string(i), false) && fine;
                }
                fine = !Login(own, "G", true, &authed) && authed && fine;
            }
            // Two failures from the address every thread shares.
            for (int i = 0; i < 2; ++i) {
                (void)Login("10.62.0.1", "S" + std::to_string(t * 10 + i), false);
            }
            ok[t] = fine ? 1 : 0;
        });
    }
    for (std::thread &th : pool) {
        th.join();
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(1, ok[t]) << t;
    }
    // Sixteen wrong digests from one address: counted under the lock, so
    // the address is locked, and every attempt either counted or was refused.
    size_t counted = BPStandin::CountLogs("nss client login", "check digest fail") - threads * 2 * 9;
    size_t refused = BPStandin::CountLogs("nss client login", "Client IP or link id is locked.");
    EXPECT_EQ(16u, counted + refused);
    EXPECT_GE(counted, 10u);
    EXPECT_TRUE(Login("10.62.0.1", "LAST", true));
    (void)BPStandin::TakeCommands();
}

} // namespace
