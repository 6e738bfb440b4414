#include "kpz_systool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kReadBufferSize = 10240;
constexpr size_t kMaxArguments = 1024;
constexpr size_t kMaxLines = 1024;
constexpr int kCannotStart = 127;

const char kEscaped[] = "`|();&$><!\\";

std::string EscapeArgument(const std::string &arg)
{
    std::string out;
    out.reserve(arg.size());
    for (char c : arg) {
        if (c != '\0' && strchr(kEscaped, c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

// Closes every descriptor from `from` up; one system call where the kernel
// has close_range, so that a limit of 2^30 descriptors costs nothing.
// Async-signal-safe: runs between fork and exec.
void CloseFrom(int from, long limit)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(from), ~0U, 0U) == 0) return;
#endif
    for (long fd = from; fd < limit; ++fd) close(static_cast<int>(fd));
}

// The caller's handlers must not run in the child, and the program must
// not inherit the caller's blocked signals: handled signals go back to the
// default, and so do SIGPIPE (which this class ignores) and SIGCHLD (the
// waiter below waits for the program); then the mask is emptied. The
// parent blocked everything around the fork, so nothing arrives in between.
void ResetSignals()
{
    struct sigaction sa;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigaction(sig, nullptr, &sa) != 0) continue;
        bool forced = sig == SIGPIPE || sig == SIGCHLD;
        if (!forced && (sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL)) continue;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// fork with exit signal 0 instead of SIGCHLD: the kernel reaps a SIGCHLD
// child on its own when the host ignores SIGCHLD (or sets SA_NOCLDWAIT),
// and its status is lost; a child without exit signal is left for waitpid
// (with __WALL), and no host SIGCHLD handler reaps it first. An exec gives
// a process SIGCHLD back, so this child never execs: it waits for the
// program and hands its result on as its own exit code.
pid_t ForkWithoutExitSignal()
{
    return static_cast<pid_t>(syscall(SYS_clone, 0UL, nullptr, nullptr, nullptr, 0UL));
}

// Only async-signal-safe calls from here to execve: the parent may have
// other threads, and one of them may hold the allocator's or syslog's lock.
// _Fork runs no atfork handler, whose locks a vanished thread of the parent
// may hold.
[[noreturn]] void RunChild(const char *path, char *const argv[], int pipeWrite, bool capture, const char *workDir,
                           long fdLimit)
{
    static char *const emptyEnv[] = {nullptr};
    ResetSignals();
    if (capture) {
        // A group of its own, so that the whole of it, background
        // processes the program left on the pipe included, can be ended.
        setpgid(0, 0);
        dup2(pipeWrite, 1);
        dup2(pipeWrite, 2);
        // When the pipe itself got descriptor 1 or 2, dup2 left its
        // close-on-exec flag set.
        fcntl(1, F_SETFD, 0);
        fcntl(2, F_SETFD, 0);
    }
    close(0);
    CloseFrom(3, fdLimit);
    if (chdir(workDir) != 0) _exit(kCannotStart);
    if (capture) {
        for (int i = 0; i < 3; ++i) {
            struct pollfd p = {1, POLLOUT, 0};
            if (poll(&p, 1, 1) > 0) break;
        }
    }
    pid_t program = _Fork();
    if (program == 0) {
        execve(path, argv, emptyEnv);
        _exit(kCannotStart);
    }
    // Detached: this child ends at once so that the caller's wait returns.
    if (!capture || program < 0) _exit(program > 0 ? 0 : kCannotStart);
    // Only the program and what it leaves behind hold the pipe now.
    close(1);
    close(2);
    int status = 0;
    while (waitpid(program, &status, 0) < 0) {
        if (errno != EINTR) _exit(kCannotStart);
    }
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 0);
}

// Cuts the buffered bytes into lines; keeps an unfinished one at the front.
void TakeLines(char *buf, size_t &used, std::list<std::string> &outLines)
{
    size_t start = 0;
    for (size_t i = 0; i < used; ++i) {
        if (buf[i] == '\n') {
            if (i > start) outLines.emplace_back(buf + start, i - start);
            start = i + 1;
        }
    }
    if (start > 0) {
        memmove(buf, buf + start, used - start);
        used -= start;
    }
    if (used == kReadBufferSize) {
        // A line longer than the buffer goes out in pieces, in order.
        outLines.emplace_back(buf, used);
        used = 0;
    }
}

// After the line cap: the program's whole group is ended, and the pipe is
// read and dropped until it closes or, once the program is reaped, until
// its group is gone (a process outside the group may still hold the pipe).
// Returns true when it reaped the child, with its status.
bool EndAndDrain(int fd, pid_t pid, char *buf, int &status)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    bool reaped = false;
    for (;;) {
        if (!reaped) {
            int s = 0;
            pid_t r = waitpid(pid, &s, WNOHANG | __WALL);
            if (r == pid) {
                status = s;
                reaped = true;
            } else if (r < 0 && errno != EINTR) {
                break;
            }
        }
        if (reaped && kill(-pid, 0) != 0 && errno == ESRCH) break;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t n = read(fd, buf, kReadBufferSize);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    return reaped;
}

// Returns true when it reaped the child, with its status.
bool ReadOutput(int fd, pid_t pid, char *buf, std::list<std::string> &outLines, int &status)
{
    size_t used = 0;
    for (;;) {
        ssize_t n = read(fd, buf + used, kReadBufferSize - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
        TakeLines(buf, used, outLines);
        if (outLines.size() > kMaxLines) {
            syslog(LOG_ERR, "executive cmd Too much line, kill pid(%d)!", pid);
            return EndAndDrain(fd, pid, buf, status);
        }
    }
    if (used > 0) outLines.emplace_back(buf, used);
    return false;
}

int ResultOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

std::string AbsolutePath(const char *path)
{
    if (path[0] == '/') return path;
    std::string cwd;
    std::vector<char> buf(4096);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buf.resize(buf.size() * 2);
    }
    cwd = buf.data();
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd + path;
}

} // namespace

namespace CBB {

int CSysTool::ShellExecutiveCmd(const char *path, const std::list<std::string> &args, std::list<std::string> &outLines,
                                const char *workDir, bool capture, bool logArgs)
{
    if (path == nullptr || workDir == nullptr || access(path, X_OK) != 0) return 1;
    if (args.size() > kMaxArguments) return 1;

    // Resolved here: the child's chdir must not change which file runs.
    std::string program;
    try {
        program = AbsolutePath(path);
    } catch (const std::bad_alloc &) {
        return 1;
    }
    if (program.empty()) return 1;

    std::vector<std::string> escaped;
    std::vector<char *> argv;
    std::string argText;
    try {
        for (const std::string &a : args) {
            escaped.push_back(EscapeArgument(a));
            argText += ' ';
            argText += escaped.back();
        }
        for (std::string &a : escaped) argv.push_back(&a[0]);
        argv.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        syslog(LOG_ERR, "Executive Cmd Failed.Alloc memory failed.");
        return 1;
    }

    std::unique_ptr<char[]> buf(new (std::nothrow) char[kReadBufferSize + 1]);
    if (!buf) {
        syslog(LOG_ERR, "chbufferdata fail");
        return 1;
    }

    int fds[2] = {-1, -1};
    if (capture && pipe2(fds, O_CLOEXEC) != 0) {
        syslog(LOG_ERR, "executive cmd create pipe error!");
        return 1;
    }
    struct rlimit rl;
    long fdLimit =
        getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? static_cast<long>(rl.rlim_cur) : 65536;

    signal(SIGPIPE, SIG_IGN);
    sigset_t all, callerMask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callerMask);
    pid_t pid = ForkWithoutExitSignal();
    if (pid != 0) pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    if (pid < 0) {
        syslog(LOG_ERR, "executive cmd fork error, return pid(%d)!", pid);
        if (capture) {
            close(fds[0]);
            close(fds[1]);
        }
        return 1;
    }
    if (pid == 0) {
        RunChild(program.c_str(), argv.data(), fds[1], capture, workDir, fdLimit);
    }
    syslog(LOG_INFO, "executive cmd fork result %d,command path %s", pid, path);
    int status = 0;
    if (capture) {
        setpgid(pid, pid); // also done by the child: whichever runs first
        close(fds[1]);
        if (!ReadOutput(fds[0], pid, buf.get(), outLines, status)) ShellWaitPid(pid, status);
        close(fds[0]);
    } else {
        ShellWaitPid(pid, status);
    }
    int result = ResultOf(status);
    if (logArgs) {
        syslog(LOG_INFO, "executive cmd process cmd[%s],args[%s],id[%d],result[%d]", path, argText.c_str(), pid,
               result);
    } else {
        syslog(LOG_INFO, "executive cmd process cmd[%s],id[%d],result[%d]", path, pid, result);
    }
    return result;
}

void CSysTool::ShellWaitPid(int pid, int &status)
{
    status = 0;
    int s = 0;
    for (int calls = 1;; ++calls) {
        pid_t r = waitpid(pid, &s, __WALL);
        syslog(LOG_INFO, "waitpid fail ipid[%d] iCount[%d] iClosePid[%d] ", pid, calls, r);
        if (r == pid) {
            status = s;
            return;
        }
        if (r < 0 && errno == EINTR) continue; // a host's signal, not the child
        return;
    }
}

FILE *CSysTool::ShellExecutivePopen(const char *command, const char *mode)
{
    if (command == nullptr || mode == nullptr) return nullptr;
    return popen(command, mode);
}

int CSysTool::CopyFileAttribute(const char *from, const char *to)
{
    struct stat st;
    if (from == nullptr || to == nullptr || stat(from, &st) != 0) return 0;
    int ret1 = chmod(to, st.st_mode & 07777);
    int err1 = ret1 != 0 ? errno : 0;
    int ret2 = chown(to, st.st_uid, st.st_gid);
    int err = ret2 != 0 ? errno : err1;
    if (ret1 != 0 || ret2 != 0) {
        syslog(LOG_ERR, "CopyFileAttribute iRet1(%d), iRet2(%d), errno(%d)!", ret1, ret2, err);
        return err;
    }
    return 0;
}

} // namespace CBB
