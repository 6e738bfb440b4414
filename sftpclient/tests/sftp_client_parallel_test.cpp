// Exported transfers on several threads at once, each with a client of its
// own, sharing libssh2's process-wide initialisation.
#include "SftpTestSupport.h"

using namespace fttest;

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

// Each thread sends and fetches a file of its own three times, so clients can start and exit while
// others are in mid-transfer.
TEST(SftpParallel, ExportedTransfersOnThreads)
{
    TempDir local;
    const int kThreads = 6;
    std::vector<std::string> data;
    for (int i = 0; i < kThreads; ++i) {
        // Sizes run from 300000 to 320485 and the seeds from 100 to 105, so data mixed up between
        // threads shows in the final comparison.
        data.push_back(RandomBytes(300000 + 4097 * i, 100 + i));
        WriteFile(local.file("in" + std::to_string(i)), data.back());
    }
    // -1 is not a result of the exported functions, so a transfer that never ran counts as failed.
    // Each thread writes only its own elements of vectors that keep their size, so no lock is
    // needed.
    std::vector<int> up(kThreads, -1), down(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const std::string remote = "par" + std::to_string(i);
            for (int round = 0; round < 3; ++round) {
                up[i] = KPZ_Sftp_Client_UploadFile(LoopbackAddress(), g_sshd->port(), g_sshd->user().c_str(),
                                                   g_sshd->password().c_str(),
                                                   local.file("in" + std::to_string(i)).c_str(), remote.c_str());
                down[i] = KPZ_Sftp_Client_DownloadFile(LoopbackAddress(), g_sshd->port(), g_sshd->user().c_str(),
                                                       g_sshd->password().c_str(), remote.c_str(),
                                                       local.file("out" + std::to_string(i)).c_str());
                // Stops at the first failure, before a later round could overwrite the code with
                // 0.
                if (up[i] != 0 || down[i] != 0) {
                    return;
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(0, up[i]) << i;
        EXPECT_EQ(0, down[i]) << i;
        EXPECT_EQ(data[i], ReadFile(local.file("out" + std::to_string(i)))) << i;
    }
}

// One client's Exit must not tear libssh2 down under another one's session.
TEST(SftpParallel, ExitWhileAnotherClientIsLoggedIn)
{
    TempDir local;
    WriteFile(local.file("a"), RandomBytes(100000, 5));
    CBB::CSftpClient first;
    Configure(first);
    ASSERT_TRUE(first.Login());
    // first holds one count of g_libUsers; each round takes it to 2 and back to 1, so libssh2_exit
    // does not run.
    for (int i = 0; i < 3; ++i) {
        CBB::CSftpClient other;
        ASSERT_TRUE(other.Init());
        other.Exit();
    }
    EXPECT_TRUE(first.UploadFile(local.file("a").c_str(), "after-exit", false));
    EXPECT_TRUE(first.DownloadFile("after-exit", local.file("b").c_str()));
    EXPECT_EQ(ReadFile(local.file("a")), ReadFile(local.file("b")));
}

} // namespace
