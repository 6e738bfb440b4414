// A REST server in a child process of the test, configured from a given
// environment and serving until it is killed.
#ifndef REST_SERVER_CHILD_H
#define REST_SERVER_CHILD_H

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <string>
#include <utility>
#include <vector>

#include "RestServerExtern.h"
#include "RestTestSupport.h"

namespace resttest {

using Env = std::vector<std::pair<std::string, const char *>>; // NULL value: unset

// A server process: configured with env, then serving until killed.
class ServerChild {
public:
    ServerChild(const Env &env, const std::string &stderrPath, void (*registerRoutes)(), bool ssl = true,
                const char *ip = "127.0.0.1", unsigned short port = 0, unsigned backlog = 128)
    {
        m_ip = ip;
        m_port = port != 0 ? port : FreeLoopbackPort(ip);
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        fflush(stdout);
        fflush(stderr);
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) {
                dup2(err, 2);
            }
            for (const auto &e : env) {
                if (e.second != nullptr) {
                    setenv(e.first.c_str(), e.second, 1);
                } else {
                    unsetenv(e.first.c_str());
                }
            }
            // Room for the connections hostile peers open.
            struct rlimit lim;
            if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
                lim.rlim_cur = lim.rlim_max;
                setrlimit(RLIMIT_NOFILE, &lim);
            }
            InitRestServer();
            registerRoutes();
            configRestSsl(ssl ? 1 : 0);
            REST_CONF conf = {const_cast<char *>(ip), m_port, ssl ? 1u : 0u, backlog};
            int rc = configServer(&conf);
            (void)!write(fds[1], &rc, sizeof(rc));
            if (rc == 0) {
                rc = startServer();
            }
            _exit(rc);
        }
        close(fds[1]);
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) == 1 &&
            read(fds[0], &m_configResult, sizeof(m_configResult)) != static_cast<ssize_t>(sizeof(m_configResult))) {
            m_configResult = -1;
        }
        close(fds[0]);
    }
    ~ServerChild()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ServerChild(const ServerChild &) = delete;
    ServerChild &operator=(const ServerChild &) = delete;

    int configResult() const { return m_configResult; }
    pid_t pid() const { return m_pid; }
    unsigned short port() const { return m_port; }
    std::string url(const std::string &path, const char *scheme = "https") const
    {
        return std::string(scheme) + "://" + m_ip + ":" + std::to_string(m_port) + path;
    }

private:
    pid_t m_pid = -1;
    std::string m_ip;
    unsigned short m_port = 0;
    int m_configResult = -1;
};

// Mutual TLS with the certificates of make_test_pki.sh in dir: the values
// stay valid until the next call.
inline Env MutualTlsEnv(const std::string &dir)
{
    static std::string cert, key, ca;
    cert = dir + "/server.pem";
    key = dir + "/server.key";
    ca = dir + "/ca.pem";
    return {{"REST_TLS_CERT", cert.c_str()},
            {"REST_TLS_KEY", key.c_str()},
            {"REST_TLS_CLIENT_CA", ca.c_str()},
            {"REST_TLS_VERIFY_CLIENT", nullptr}};
}

// Peak resident memory of a process in KiB (VmHWM), -1 when unknown.
inline long PeakRssKib(pid_t pid)
{
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10);
}

} // namespace resttest

#endif // REST_SERVER_CHILD_H
