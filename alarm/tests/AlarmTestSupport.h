// Helpers shared by the alarm SDK's tests: child processes (the definitions
// and the managers exist once per process, so every case that needs a fresh
// library state runs in one of its own) and deadlines.
#ifndef ALARM_TEST_SUPPORT_H
#define ALARM_TEST_SUPPORT_H

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "RestTestSupport.h"

namespace alarm_test {

using resttest::ReadFile;
using resttest::TempDir;
using resttest::WriteFile;

// Runs fn in a child process and returns what it reports: the empty text
// for success, else a description of the failure. A child that does not
// finish within timeoutSec is killed.
inline std::string InChild(const std::function<std::string()> &fn, int timeoutSec = 60)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return "fork failed";
    }
    if (pid == 0) {
        close(fds[0]);
        std::string r;
        try {
            r = fn();
        } catch (...) {
            r = "exception in child";
        }
        r = (r.empty() ? "OK" : "FAIL ") + r;
        size_t off = 0;
        while (off < r.size()) {
            ssize_t n = write(fds[1], r.data() + off, r.size() - off);
            if (n <= 0) {
                break;
            }
            off += static_cast<size_t>(n);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            out += " [child timed out]";
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(left));
        if (rc <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    if (out == "OK") {
        return "";
    }
    if (out.compare(0, 5, "FAIL ") == 0) {
        return out.substr(5);
    }
    return "child ended without a result: " + out + " status " + std::to_string(status);
}

// Checks inside a child: the first failure ends the case with its text.
#define CHILD_EXPECT(cond, what)                                                                                       \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::ostringstream os_;                                                                                    \
            os_ << __FILE__ << ":" << __LINE__ << ": " << #cond << ": " << what;                                       \
            return os_.str();                                                                                          \
        }                                                                                                              \
    } while (0)

// Runs a child case (an InChild call) and fails the test with its report.
#define EXPECT_CHILD_OK(...)                                                                                           \
    do {                                                                                                               \
        std::string child_report_ = (__VA_ARGS__);                                                                     \
        EXPECT_TRUE(child_report_.empty()) << child_report_;                                                           \
    } while (0)

template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

} // namespace alarm_test

#endif // ALARM_TEST_SUPPORT_H
