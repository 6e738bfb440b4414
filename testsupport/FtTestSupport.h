// Helpers shared by the file-transfer client tests and benchmarks, beside
// the scratch directories, commands and deadlines of RestTestSupport.h.
#ifndef FT_TEST_SUPPORT_H
#define FT_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RestTestSupport.h"

namespace fttest {

using resttest::ReadFile;
using resttest::RunCommand;
using resttest::TempDir;
using resttest::WaitUntil;
using resttest::WriteFile;

// The loopback address every peer of these tests binds.
inline const char *LoopbackAddress()
{
    const char *a = getenv("KPZ_FT_TEST_ADDR");
    return a != nullptr && *a != '\0' ? a : "127.0.0.34";
}

inline std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(gen() & 0xff);
    }
    return s;
}

inline std::string RandomToken(size_t n)
{
    static const char alnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += alnum[rd() % 36];
    }
    return s;
}

inline bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline unsigned ModeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffffu;
}

inline std::string Sha256Of(const std::string &path)
{
    std::string out = RunCommand("sha256sum '" + path + "' 2>/dev/null");
    return out.substr(0, out.find(' '));
}

// Entries of a directory whose names contain the text (temporary files left over).
inline std::vector<std::string> Entries(const std::string &dir)
{
    std::string out = RunCommand("ls -A '" + dir + "'");
    std::vector<std::string> names;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    return names;
}

// A port on the loopback address that was free a moment ago.
inline int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, LoopbackAddress(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool PortAccepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, LoopbackAddress(), &a.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
}

// A child process (argv run directly), stopped and reaped on destruction.
class Child {
public:
    Child() = default;
    ~Child() { Stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool Start(const std::vector<std::string> &argv, const std::string &outFile = "/dev/null")
    {
        Stop();
        pid_t pid = fork();
        if (pid < 0) {
            return false;
        }
        if (pid == 0) {
            int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<char *> args;
            for (const auto &a : argv) {
                args.push_back(const_cast<char *>(a.c_str()));
            }
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        m_pid = pid;
        return true;
    }
    bool Running()
    {
        if (m_pid <= 0) {
            return false;
        }
        int status;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status;
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m_pid = -1;
        }
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A listening socket that completes TCP handshakes but never speaks; with
// fillBacklog it also stops completing them, so a connect hangs.
class SilentListener {
public:
    explicit SilentListener(bool fillBacklog = false)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, LoopbackAddress(), &a.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        listen(m_fd, 0);
        socklen_t len = sizeof(a);
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        if (fillBacklog) {
            // The accept queue of backlog 0 holds one connection; later SYNs are dropped.
            for (int i = 0; i < 4; ++i) {
                int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                connect(c, reinterpret_cast<sockaddr *>(&a), sizeof(a));
                m_fillers.push_back(c);
            }
        }
    }
    ~SilentListener()
    {
        for (int c : m_fillers) {
            close(c);
        }
        close(m_fd);
    }
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

} // namespace fttest

#endif
