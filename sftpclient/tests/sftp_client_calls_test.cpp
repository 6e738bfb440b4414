// What the client asks of libssh2, seen through stand-ins for some of its
// functions that this program defines (the client's calls resolve to them
// first) and that forward to libssh2: the sizes of the reads and writes, a
// write that takes nothing, a close that fails, and libssh2's global set-up.
#include <dlfcn.h>

#include <atomic>
#include <future>
#include <mutex>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "SftpTestSupport.h"

namespace {

std::mutex g_callsMutex;
std::vector<size_t> g_writeSizes;
std::vector<size_t> g_readSizes;
std::atomic<bool> g_zeroEveryOtherWrite{false};
std::atomic<bool> g_failClose{false};
std::atomic<int> g_initsRunning{0};
std::atomic<int> g_inits{0};
std::atomic<int> g_exits{0};
std::atomic<bool> g_initsOverlapped{false};

template <typename Fn>
Fn Next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void ClearCalls()
{
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_writeSizes.clear();
    g_readSizes.clear();
}

} // namespace

extern "C" {

ssize_t libssh2_sftp_write(LIBSSH2_SFTP_HANDLE *handle, const char *buf, size_t count)
{
    static auto real = Next<ssize_t (*)(LIBSSH2_SFTP_HANDLE *, const char *, size_t)>("libssh2_sftp_write");
    static std::atomic<unsigned> calls{0};
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_writeSizes.push_back(count);
    }
    if (g_zeroEveryOtherWrite && calls++ % 2 == 0) {
        return 0;
    }
    return real(handle, buf, count);
}

ssize_t libssh2_sftp_read(LIBSSH2_SFTP_HANDLE *handle, char *buf, size_t count)
{
    static auto real = Next<ssize_t (*)(LIBSSH2_SFTP_HANDLE *, char *, size_t)>("libssh2_sftp_read");
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        g_readSizes.push_back(count);
    }
    return real(handle, buf, count);
}

int libssh2_sftp_close_handle(LIBSSH2_SFTP_HANDLE *handle)
{
    static auto real = Next<int (*)(LIBSSH2_SFTP_HANDLE *)>("libssh2_sftp_close_handle");
    int rc = real(handle);
    // As when the server reports a late write error at the close.
    return g_failClose ? LIBSSH2_ERROR_SFTP_PROTOCOL : rc;
}

int libssh2_init(int flags)
{
    static auto real = Next<int (*)(int)>("libssh2_init");
    if (++g_initsRunning > 1) {
        g_initsOverlapped = true;
    }
    ++g_inits;
    // Gives a second, concurrent set-up the time to come in.
    fttest::WaitUntil([] { return g_initsRunning > 1; }, std::chrono::seconds(2));
    int rc = real(flags);
    --g_initsRunning;
    return rc;
}

void libssh2_exit(void)
{
    static auto real = Next<void (*)(void)>("libssh2_exit");
    ++g_exits;
    real();
}

} // extern "C"

namespace {

using namespace fttest;

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

// Uploads and downloads move 4096 bytes per call; a write that takes
// nothing is continued; a failed close of the remote file fails the upload.
TEST(SftpCalls, PiecesZeroWritesAndClose)
{
    TempDir local;
    const std::string data = RandomBytes(3 * 4096 + 100, 11);
    WriteFile(local.file("src"), data);
    CBB::CSftpClient client;
    Configure(client);
    ASSERT_TRUE(client.Login());

    ClearCalls();
    ASSERT_TRUE(client.UploadFile(local.file("src").c_str(), "pieces", false));
    ASSERT_TRUE(client.DownloadFile("pieces", local.file("back").c_str()));
    EXPECT_TRUE(data == ReadFile(local.file("back")));
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        EXPECT_EQ((std::vector<size_t>{4096, 4096, 4096, 100}), g_writeSizes);
        ASSERT_FALSE(g_readSizes.empty());
        EXPECT_EQ(std::vector<size_t>(g_readSizes.size(), 4096), g_readSizes);
    }

    ClearCalls();
    g_zeroEveryOtherWrite = true;
    const bool zeroOk = client.UploadFile(local.file("src").c_str(), "zeros", false);
    g_zeroEveryOtherWrite = false;
    EXPECT_TRUE(zeroOk) << "a write that took nothing failed the upload";
    EXPECT_TRUE(data == ReadFile(g_sshd->home() + "/zeros"));
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        EXPECT_EQ((std::vector<size_t>{4096, 4096, 4096, 4096, 4096, 4096, 100, 100}), g_writeSizes);
    }

    g_failClose = true;
    const bool closeOk = client.UploadFile(local.file("src").c_str(), "closed", false);
    g_failClose = false;
    EXPECT_FALSE(closeOk) << "the close's error was lost";
    // The session stays usable.
    EXPECT_TRUE(client.UploadFile(local.file("src").c_str(), "closed", false));
}

// libssh2's global set-up is not safe to run twice at once: two clients
// starting together make it run once, and it is given back only when the
// last client exits.
TEST(SftpCalls, GlobalSetUpOnceForConcurrentClients)
{
    g_inits = 0;
    g_exits = 0;
    g_initsOverlapped = false;
    std::atomic<int> ready{0};
    std::atomic<int> inited{0};
    std::promise<void> exitFirst;
    std::shared_future<void> firstMayExit = exitFirst.get_future().share();
    auto start = [&](bool first) {
        return std::async(std::launch::async, [&, first] {
            CBB::CSftpClient client;
            ++ready;
            WaitUntil([&] { return ready == 2; }, std::chrono::seconds(10));
            bool ok = client.Init();
            ++inited;
            WaitUntil([&] { return inited == 2; }, std::chrono::seconds(10));
            if (!first) {
                firstMayExit.wait();
            }
            client.Exit();
            return ok;
        });
    };
    auto a = start(true);
    auto b = start(false);
    EXPECT_TRUE(a.get());
    EXPECT_FALSE(g_initsOverlapped);
    EXPECT_EQ(1, g_inits.load());
    EXPECT_EQ(0, g_exits.load()) << "given back while another client holds it";
    exitFirst.set_value();
    EXPECT_TRUE(b.get());
    EXPECT_EQ(1, g_exits.load());
}

} // namespace
