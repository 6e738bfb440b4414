// Hosts may return from main at any moment: the libraries' threads end with
// the process. Each case runs a host (exit_host, linked as a host links the
// libraries) many times, returning from main at moments spread over the
// first 600 ms after it started the threads (the start of the transport
// server thread, its first TLS set-up and retries, serving), and every run
// must end with status 0. The transport server runs on 127.0.0.28.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "RestTestSupport.h"

extern char **environ;

namespace {

constexpr int kRuns = 40;            // per case
constexpr int kSpreadMs = 600;       // run i returns from main after i * kSpreadMs / kRuns ms
constexpr int kParallel = 12;        // hosts running at once
constexpr int kHostDeadlineSec = 60; // after its start: a host still running then hangs
constexpr size_t kLogTail = 4000;    // of a failed run's output, in the report

struct Case {
    const char *name;
    const char *host;
    const char *mode;
    bool certFiles; // REST_TLS_CERT/KEY set, else the ephemeral certificate
    bool clientCa;  // REST_TLS_CLIENT_CA set, else the server thread retries every second
};

const Case kCases[] = {
    {"TransportWithCa", EXIT_HOST, "transport", true, true},
    {"TransportEphemeralWithCa", EXIT_HOST, "transport", false, true},
    {"TransportNoCa", EXIT_HOST, "transport", true, false},
    {"TransportEphemeralNoCa", EXIT_HOST, "transport", false, false},
    {"TransportServing", EXIT_HOST, "serve", true, true},
    {"AlarmCheckRegistration", EXIT_HOST_ALARM, "alarm", true, true},
    {"AlarmCheckRegistrationNoCa", EXIT_HOST_ALARM, "alarm", true, false},
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

resttest::TempDir *g_pki = nullptr;

std::string Pki(const char *name)
{
    return g_pki->file(name);
}

// The test's environment without the settings a case decides, plus the case's.
std::vector<std::string> HostEnv(const Case &c)
{
    static const char *const kDecided[] = {"COMMONIP", "MBASE_ETH", "APPID", "REST_"};
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        bool decided = false;
        for (const char *prefix : kDecided) {
            decided = decided || strncmp(*e, prefix, strlen(prefix)) == 0;
        }
        if (!decided) {
            env.emplace_back(*e);
        }
    }
    env.emplace_back("COMMONIP=127.0.0.28");
    env.emplace_back("APPID=exitapp");
    if (c.certFiles) {
        env.push_back("REST_TLS_CERT=" + Pki("server.pem"));
        env.push_back("REST_TLS_KEY=" + Pki("server.key"));
    }
    if (c.clientCa) {
        env.push_back("REST_TLS_CLIENT_CA=" + Pki("ca.pem"));
    }
    // The host's own client, in the serving case.
    env.push_back("REST_TLS_CA=" + Pki("ca.pem"));
    env.push_back("REST_TLS_CLIENT_CERT=" + Pki("client.pem"));
    env.push_back("REST_TLS_CLIENT_KEY=" + Pki("client.key"));
    return env;
}

struct HostRun {
    int index = 0;
    int delayMs = 0;
    pid_t pid = -1;
    int pidfd = -1;
    std::chrono::steady_clock::time_point deadline;
    std::string log;
};

std::string Tail(const std::string &path)
{
    std::string text = resttest::ReadFile(path);
    return text.size() > kLogTail ? "..." + text.substr(text.size() - kLogTail) : text;
}

std::string Name(const HostRun &r)
{
    return "run " + std::to_string(r.index) + " (return after " + std::to_string(r.delayMs) + " ms)";
}

std::string Describe(int status)
{
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

// Starts the host in dir with its output in run.log; false when it cannot start.
bool Start(const Case &c, const std::vector<std::string> &env, const std::string &dir, HostRun &run)
{
    run.log = dir + "/" + c.name + "-" + std::to_string(run.index) + ".log";
    std::string delay = std::to_string(run.delayMs);
    std::vector<char *> envp;
    for (const std::string &e : env) {
        envp.push_back(const_cast<char *>(e.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        int fd = open(run.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        char *argv[] = {const_cast<char *>(c.host), const_cast<char *>(c.mode), &delay[0], nullptr};
        execve(c.host, argv, envp.data());
        _exit(127);
    }
    run.pid = pid;
    run.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHostDeadlineSec);
    run.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return run.pidfd >= 0;
}

class HostExit : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        g_pki = new resttest::TempDir;
        ASSERT_TRUE(resttest::MakePki(g_pki->path()));
    }
    static void TearDownTestSuite()
    {
        delete g_pki;
        g_pki = nullptr;
    }
};

TEST_P(HostExit, EveryRunEndsWithStatusZero)
{
    const Case &c = GetParam();
    const std::vector<std::string> env = HostEnv(c);
    resttest::TempDir dir;
    std::vector<HostRun> waiting;
    for (int i = kRuns - 1; i >= 0; --i) {
        HostRun r;
        r.index = i;
        r.delayMs = i * kSpreadMs / kRuns;
        waiting.push_back(r);
    }
    std::map<int, HostRun> running; // by pidfd
    std::vector<std::string> failures;
    while (!waiting.empty() || !running.empty()) {
        while (!waiting.empty() && running.size() < static_cast<size_t>(kParallel)) {
            HostRun r = waiting.back();
            waiting.pop_back();
            ASSERT_TRUE(Start(c, env, dir.path(), r)) << strerror(errno);
            running[r.pidfd] = r;
        }
        std::vector<struct pollfd> fds;
        auto first = std::chrono::steady_clock::time_point::max();
        for (const auto &e : running) {
            fds.push_back({e.first, POLLIN, 0});
            first = std::min(first, e.second.deadline);
        }
        auto now = std::chrono::steady_clock::now();
        for (auto it = running.begin(); it != running.end();) {
            if (it->second.deadline > now) {
                ++it;
                continue;
            }
            kill(it->second.pid, SIGKILL);
            waitpid(it->second.pid, nullptr, 0);
            close(it->first);
            failures.push_back(Name(it->second) + " did not end\n" + Tail(it->second.log));
            it = running.erase(it);
        }
        if (first <= now) {
            continue;
        }
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(first - now).count() + 1;
        ASSERT_GE(poll(fds.data(), fds.size(), static_cast<int>(left)), 0) << strerror(errno);
        for (const struct pollfd &p : fds) {
            if ((p.revents & POLLIN) == 0) {
                continue;
            }
            HostRun r = running[p.fd];
            running.erase(p.fd);
            close(p.fd);
            int status = 0;
            ASSERT_EQ(waitpid(r.pid, &status, 0), r.pid);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                failures.push_back(Name(r) + ": " + Describe(status) + "\n" + Tail(r.log));
            }
        }
    }
    std::string report;
    for (const std::string &f : failures) {
        report += f + "\n";
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kRuns << " runs failed:\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostExit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
