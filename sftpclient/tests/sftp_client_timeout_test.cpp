// Peers that never answer must not hang the caller: the connect is bounded
// at 10 s and every blocking libssh2 call at 30 s; a session that died is
// torn down without waiting again.
#include <dirent.h>

#include <future>

#include "SftpClient.h"
#include "SshdPeer.h"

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

// The processes whose real user is uid.
std::vector<pid_t> ProcessesOf(uid_t uid)
{
    std::vector<pid_t> pids;
    DIR *d = opendir("/proc");
    while (struct dirent *e = d != nullptr ? readdir(d) : nullptr) {
        const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        std::istringstream status(ReadFile("/proc/" + std::string(e->d_name) + "/status"));
        std::string line;
        while (pid > 0 && std::getline(status, line)) {
            unsigned real = 0;
            if (sscanf(line.c_str(), "Uid: %u", &real) == 1) {
                if (real == uid) {
                    pids.push_back(pid);
                }
                break;
            }
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return pids;
}

off_t SizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The largest file in dir.
off_t LargestIn(const std::string &dir)
{
    off_t most = -1;
    for (const std::string &name : Entries(dir)) {
        most = std::max(most, SizeOf(dir + "/" + name));
    }
    return most;
}

// The account's server session dies while an upload and a download are
// under way: killed (the connection closes) or stopped (the connection stays
// and nothing answers, as with a server host that hangs). Both transfers
// fail within one time-out of the calls, not after a time-out for each of
// the calls that tear the session down as well.
TEST(SftpTimeouts, SessionDiesMidTransfer)
{
    const struct {
        const char *name;
        int signal;
        double atLeast; // seconds after the signal
    } cases[] = {{"killed", SIGKILL, 0.0}, {"stopped", SIGSTOP, 29.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SshdPeer server;
        ASSERT_TRUE(server.Start()) << server.error();
        TempDir local;
        WriteFile(local.file("fingerprints"), std::string(LoopbackAddress()) + " " + std::to_string(server.port()) +
                                                  " " + server.fingerprint() + "\n");
        setenv("SFTP_HOST_FINGERPRINTS", local.file("fingerprints").c_str(), 1);
        // Sparse files far larger than can move before the signal.
        const off_t big = 8LL << 30;
        WriteFile(local.file("up.bin"), "");
        ASSERT_EQ(0, truncate(local.file("up.bin").c_str(), big));
        const std::string remote = server.home() + "/down.bin";
        WriteFile(remote, "");
        ASSERT_EQ(0, truncate(remote.c_str(), big));
        ASSERT_EQ(0, chown(remote.c_str(), server.uid(), 65534));
        const std::string into = local.file("into");
        ASSERT_EQ(0, mkdir(into.c_str(), 0755));
        WriteFile(into + "/target", "keep");

        auto transfer = [&](bool up) {
            return std::async(std::launch::async, [&, up] {
                const int rc =
                    up ? KPZ_Sftp_Client_UploadFile(LoopbackAddress(), server.port(), server.user().c_str(),
                                                    server.password().c_str(), local.file("up.bin").c_str(), "up.bin")
                       : KPZ_Sftp_Client_DownloadFile(LoopbackAddress(), server.port(), server.user().c_str(),
                                                      server.password().c_str(), "down.bin",
                                                      (into + "/target").c_str());
                return std::make_pair(rc, std::chrono::steady_clock::now());
            });
        };
        auto upload = transfer(true);
        auto download = transfer(false);
        ASSERT_TRUE(
            WaitUntil([&] { return SizeOf(server.home() + "/up.bin") > (4 << 20) && LargestIn(into) > (4 << 20); },
                      std::chrono::seconds(60)))
            << "both transfers under way";
        const std::vector<pid_t> session = ProcessesOf(server.uid());
        ASSERT_FALSE(session.empty());
        // Taken before the first signal: a killed session can fail a
        // transfer before the last process is signalled.
        const auto signalled = std::chrono::steady_clock::now();
        for (pid_t pid : session) {
            kill(pid, c.signal);
        }
        const auto up = upload.get();
        const auto down = download.get();
        for (pid_t pid : session) {
            kill(pid, SIGKILL);
        }
        EXPECT_EQ(1, up.first);
        EXPECT_EQ(1, down.first);
        for (const auto &at : {up.second, down.second}) {
            const double after = std::chrono::duration<double>(at - signalled).count();
            EXPECT_GE(after, c.atLeast);
            // Tearing down waited a time-out for each call before.
            EXPECT_LT(after, 60.0);
        }
        EXPECT_EQ("keep", ReadFile(into + "/target"));
        EXPECT_EQ(std::vector<std::string>{"target"}, Entries(into));
        unsetenv("SFTP_HOST_FINGERPRINTS");
    }
}

} // namespace
