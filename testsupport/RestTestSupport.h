// Helpers for every test suite: scratch directories, descriptor counts,
// commands, child processes and deadlines, and for tests that run real TLS
// peers on loopback, a throw-away PKI and free ports.
#ifndef REST_TEST_SUPPORT_H
#define REST_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace resttest {

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Entries of a directory, "." and ".." included (0 when it cannot be read):
// of /proc/self/task the threads, of /proc/self/fd the open descriptors.
inline size_t DirEntries(const char *dir)
{
    size_t n = 0;
    DIR *d = opendir(dir);
    if (d == nullptr) {
        return 0;
    }
    while (readdir(d) != nullptr) {
        ++n;
    }
    closedir(d);
    return n;
}

inline size_t OpenDescriptors()
{
    return DirEntries("/proc/self/fd");
}

// The working directory ("." when it cannot be told).
inline std::string CurrentDir()
{
    char *cwd = get_current_dir_name();
    const std::string dir = cwd != nullptr ? cwd : ".";
    free(cwd);
    return dir;
}

// A scratch directory, removed with everything in it; made under /tmp, or
// where `prefix` (a path ending in the start of the directory's name) says.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "/tmp/resttest.")
    {
        std::string tmpl = prefix + "XXXXXX";
        const char *p = mkdtemp(&tmpl[0]);
        m_path = p != nullptr ? p : "";
    }
    ~TempDir() { Remove(); }
    // Removes it now; false when something of it could not be removed.
    bool Remove()
    {
        if (m_path.empty()) {
            return true;
        }
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
        m_path.clear();
        return !ec;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command; its standard output, and the exit code in *code.
inline std::string RunCommand(const std::string &cmd, int *code = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        if (code != nullptr) {
            *code = -1;
        }
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    int st = pclose(p);
    if (code != nullptr) {
        *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return out;
}

// CA, server and client certificates of make_test_pki.sh in dir.
inline bool MakePki(const std::string &dir)
{
    int code = -1;
    RunCommand("bash '" KPZ_TESTSUPPORT_DIR "/make_test_pki.sh' '" + dir + "' 2>&1", &code);
    return code == 0;
}

// A test suite with a throw-away CA, server and client certificates,
// made once for the suite.
class PkiSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        ASSERT_TRUE(MakePki(s_dir->path()));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string Pki(const std::string &name) { return s_dir->file(name); }
    // curl's options for the test CA and the client certificate.
    static std::string CurlClientCert()
    {
        return "--cacert '" + Pki("ca.pem") + "' --cert '" + Pki("client.pem") + "' --key '" + Pki("client.key") + "'";
    }

    static inline TempDir *s_dir = nullptr;
};

// Polls pred until it holds or the deadline passes.
inline bool WaitUntil(const std::function<bool()> &pred, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

const int kChildSkipped = 77;

// Runs fn in a forked child with its own process-wide state; the child's
// exit code is 0 when none of its assertions failed, kChildSkipped when it
// skipped.
inline int RunInChild(const std::function<void()> &fn)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        fn();
        fflush(stdout);
        fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : (::testing::Test::IsSkipped() ? kChildSkipped : 0));
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) {
        return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A port on a loopback address that was free a moment ago.
inline unsigned short FreeLoopbackPort(const char *address = "127.0.0.1")
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t len = sizeof(a);
    unsigned short port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

// A listening socket on address:port; -1 when it cannot be had.
inline int HoldPort(unsigned short port, const char *address = "127.0.0.1")
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Ports left in TIME_WAIT by earlier connections can still be had.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A process started with /bin/sh -c whose standard output's first line is
// read; killed with its process group when destroyed.
class Process {
public:
    explicit Process(const std::string &cmd)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        fflush(stdout);
        fflush(stderr);
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        m_out = fds[0];
    }
    ~Process()
    {
        if (m_pid > 0) {
            kill(-m_pid, SIGKILL);
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            close(m_out);
        }
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // The first line of output, waiting up to the deadline.
    std::string FirstLine(std::chrono::milliseconds deadline = std::chrono::seconds(20))
    {
        std::string line;
        auto end = std::chrono::steady_clock::now() + deadline;
        fcntl(m_out, F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < end) {
            char c;
            ssize_t n = read(m_out, &c, 1);
            if (n == 1) {
                if (c == '\n') {
                    return line;
                }
                line += c;
            } else if (n == 0) {
                return line;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return line;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

// Runs a scenario in a child and reports its outcome in the calling test.
#define EXPECT_CHILD_PASSES(...)                                                                                       \
    do {                                                                                                               \
        int childRc_ = ::resttest::RunInChild(__VA_ARGS__);                                                            \
        if (childRc_ == ::resttest::kChildSkipped) {                                                                   \
            GTEST_SKIP() << "skipped in the child process";                                                            \
        }                                                                                                              \
        EXPECT_EQ(childRc_, 0) << "the child process failed";                                                          \
    } while (0)

} // namespace resttest

#endif // REST_TEST_SUPPORT_H
