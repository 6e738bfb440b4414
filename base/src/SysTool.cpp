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
#include <mutex>
#include <vector>

namespace {

constexpr size_t kReadBufferSize = 10240;
constexpr size_t kMaxArguments = 1024;
constexpr size_t kMaxLines = 1024;
constexpr int kCannotStart = 127;

const char kEscaped[] = "`|();&$><!\\";

const char kOdbcFile[] = "/usr/local/etc/odbc.ini";
const char kOdbcStaging[] = "/tmp/odbc.ini.bak";
const char kJdbcFile[] =
    "/home/kpz_quorp/trellm-apache-tomcat/webapps/QUORP/WEB-INF/classes/db.properties";
const char kJdbcStaging[] = "/tmp/db.properties.bak";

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
[[noreturn]] void RunChild(const char *path, char *const argv[], int pipeWrite, bool capture,
                           const char *workDir, long fdLimit)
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

// ---- database address rewriting ----------------------------------------

// host[:port], host of letters, digits, dots and hyphens, port 1..65535.
// Anything else could add lines (a driver path among them) to the file.
bool ValidDbAddress(const char *address)
{
    if (address == nullptr) return false;
    const char *p = address;
    size_t hostLen = 0;
    for (; *p != '\0' && *p != ':'; ++p, ++hostLen) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-';
        if (!ok) return false;
    }
    if (hostLen == 0) return false;
    if (*p == '\0') return true;
    ++p;
    size_t digits = 0;
    long port = 0;
    for (; *p != '\0'; ++p, ++digits) {
        if (*p < '0' || *p > '9' || digits >= 5) return false;
        port = port * 10 + (*p - '0');
    }
    return digits > 0 && port >= 1 && port <= 65535;
}

std::recursive_mutex &RewriteLock()
{
    // The ODBC rewrite calls the JDBC one while it holds the lock.
    static std::recursive_mutex lock;
    return lock;
}

bool ReadLines(const char *path, std::vector<std::string> &lines, int &err)
{
    FILE *f = fopen(path, "re");
    if (f == nullptr) {
        err = errno;
        return false;
    }
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    errno = 0;
    while ((n = getline(&line, &cap, f)) >= 0) lines.emplace_back(line, static_cast<size_t>(n));
    err = ferror(f) ? (errno != 0 ? errno : EIO) : 0;
    free(line);
    fclose(f);
    return err == 0;
}

int WriteAll(int fd, const std::string &text)
{
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        off += static_cast<size_t>(n);
    }
    return 0;
}

int SyncAndClose(int fd)
{
    int err = 0;
    if (fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    return err;
}

// The staging copy: created anew (an entry at its path, a planted symbolic
// link included, is removed first), exclusively, never through a link,
// owner-only; left in place.
int WriteStaging(const char *path, const std::string &text)
{
    if (unlink(path) != 0 && errno != ENOENT) return errno;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = fchmod(fd, 0600) != 0 ? errno : 0;
    if (err == 0) err = WriteAll(fd, text);
    int closeErr = SyncAndClose(fd);
    return err != 0 ? err : closeErr;
}

// Rewrites a file that is mounted on its own, where no rename can replace
// it: overwrite from the start, then cut to the new length.
int RewriteInPlace(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    size_t off = 0;
    int err = 0;
    while (off < text.size()) {
        ssize_t n = pwrite(fd, text.data() + off, text.size() - off, static_cast<off_t>(off));
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        off += static_cast<size_t>(n);
    }
    if (err == 0 && ftruncate(fd, static_cast<off_t>(text.size())) != 0) err = errno;
    int closeErr = SyncAndClose(fd);
    return err != 0 ? err : closeErr;
}

// Replaces path by text without ever leaving it truncated: a new file
// beside it, with its mode and owner, synced, renamed over it. A symbolic
// link stays a link: the file it leads to is the one replaced. Where no
// file can be made beside it (a directory the caller may not write) the
// file is rewritten in place.
int ReplaceFile(const char *linkPath, const std::string &text)
{
    std::unique_ptr<char, decltype(&free)> real(realpath(linkPath, nullptr), &free);
    if (!real) return errno;
    const char *path = real.get();
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    std::string tmpl = path;
    size_t slash = tmpl.rfind('/');
    tmpl.insert(slash + 1, ".");
    tmpl += ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno == EACCES ? RewriteInPlace(path, text) : errno;
    int err = 0;
    if (fchmod(fd, st.st_mode & 07777) != 0) err = errno;
    if (err == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) err = errno;
    if (err == 0) err = WriteAll(fd, text);
    int closeErr = SyncAndClose(fd);
    if (err == 0) err = closeErr;
    if (err == 0 && rename(name.data(), path) != 0) {
        err = errno;
        if (err == EBUSY || err == EXDEV) err = RewriteInPlace(path, text);
        unlink(name.data());
        return err;
    }
    if (err != 0) unlink(name.data());
    return err;
}

std::string Join(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &l : lines) text += l;
    return text;
}

struct RewriteNames {
    const char *tag;      // "UpdateOdbc" / "UpdateJdbc"
    const char *file;     // name in the messages
    const char *path;
    const char *staging;
};

// Stages the new text, then replaces the file with it; every failure is
// logged and returned as its errno (stagingFailed tells which step).
int StageAndReplace(const RewriteNames &n, const std::vector<std::string> &lines,
                    bool &stagingFailed)
{
    std::string text = Join(lines);
    stagingFailed = false;
    int err = WriteStaging(n.staging, text);
    if (err != 0) {
        stagingFailed = true;
        syslog(LOG_ERR, "%s, fopen %s.bak errno(%d)!", n.tag, n.file, err);
        return err;
    }
    err = ReplaceFile(n.path, text);
    if (err != 0) syslog(LOG_ERR, "%s 2, fopen %s errno(%d)!", n.tag, n.file, err);
    return err;
}

bool Contains(const std::string &line, const char *what) { return line.find(what) != std::string::npos; }

std::string TrimLeadingBlanks(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

// Value after the first '=' of the first line containing key, from the
// section's marker on.
bool FindOdbcValue(const std::string &section, const std::string &key, std::string &value)
{
    std::vector<std::string> lines;
    int err = 0;
    if (!ReadLines(kOdbcFile, lines, err)) {
        syslog(LOG_ERR, "UpdateOdbc, fopen odbc.ini errno(%d)!", err);
        return false;
    }
    std::string marker = "[" + section;
    bool inSection = false;
    for (const std::string &line : lines) {
        if (!inSection && Contains(line, marker.c_str())) inSection = true;
        if (inSection && Contains(line, key.c_str())) {
            size_t eq = line.find('=');
            value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
            return true;
        }
    }
    return false;
}

}  // namespace

namespace CBB {

int CSysTool::ShellExecutiveCmd(const char *path, const std::list<std::string> &args,
                                std::list<std::string> &outLines, const char *workDir,
                                bool capture, bool logArgs)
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
    long fdLimit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                       ? static_cast<long>(rl.rlim_cur)
                       : 65536;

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
        setpgid(pid, pid);  // also done by the child: whichever runs first
        close(fds[1]);
        if (!ReadOutput(fds[0], pid, buf.get(), outLines, status)) ShellWaitPid(pid, status);
        close(fds[0]);
    } else {
        ShellWaitPid(pid, status);
    }
    int result = ResultOf(status);
    if (logArgs) {
        syslog(LOG_INFO, "executive cmd process cmd[%s],args[%s],id[%d],result[%d]", path,
               argText.c_str(), pid, result);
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
        if (r < 0 && errno == EINTR) continue;  // a host's signal, not the child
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

int CSysTool::UpdateOdbcSourceInfo(int runMode, const char *dbAddress, const char *, const char *)
{
    syslog(LOG_INFO, "UpdateOdbc, dbSysRunMode=%d,dbIpaddr=%s!", runMode,
           ValidDbAddress(dbAddress) ? dbAddress : "(invalid)");
    if (!ValidDbAddress(dbAddress)) return EINVAL;
    std::lock_guard<std::recursive_mutex> guard(RewriteLock());

    std::vector<std::string> lines;
    int err = 0;
    if (!ReadLines(kOdbcFile, lines, err)) {
        syslog(LOG_ERR, "UpdateOdbc, fopen odbc.ini errno(%d)!", err);
        return err;
    }
    std::string address = dbAddress;
    size_t colon = address.find(':');
    std::string host = address.substr(0, colon);
    bool havePort = false;
    std::string port;
    bool inSection = false;
    for (std::string &line : lines) {
        if (runMode == 0 &&
            (Contains(line, "[zeph]") || Contains(line, "[kolv]") || Contains(line, "[brix]"))) {
            inSection = true;
            UpdateJdbcSourceInfo(dbAddress, nullptr, nullptr);
        } else if (runMode == 1 && (Contains(line, "[centerV") || Contains(line, "[center]"))) {
            inSection = true;
        } else if (inSection && Contains(line, "Servername")) {
            line = "Servername\t= " + host + "\n";
            if (colon != std::string::npos) {
                port = address.substr(colon + 1);
                havePort = true;
            }
        } else if (inSection && Contains(line, "Port")) {
            if (havePort) line = "Port\t= " + port + "\n";
            inSection = false;
        }
    }
    bool stagingFailed = false;
    return StageAndReplace({"UpdateOdbc", "odbc.ini", kOdbcFile, kOdbcStaging}, lines,
                           stagingFailed);
}

int CSysTool::UpdateJdbcSourceInfo(const char *dbAddress, const char *, const char *)
{
    if (!ValidDbAddress(dbAddress)) return EINVAL;
    std::lock_guard<std::recursive_mutex> guard(RewriteLock());

    std::vector<std::string> lines;
    int err = 0;
    if (!ReadLines(kJdbcFile, lines, err)) return 1;
    std::string address = dbAddress;
    size_t colon = address.find(':');
    if (colon != std::string::npos) {
        std::string url = "db.url=jdbc\\:postgresql\\://" + address.substr(0, colon) + "\\:" +
                          address.substr(colon + 1) + "/brix\n";
        for (std::string &line : lines) {
            if (Contains(line, "db.url")) line = url;
        }
    }
    bool stagingFailed = false;
    err = StageAndReplace({"UpdateJdbc", "db.properties", kJdbcFile, kJdbcStaging}, lines,
                          stagingFailed);
    return stagingFailed ? 1 : err;
}

std::string CSysTool::ReadOdbcSourceInfo(const std::string &section)
{
    std::string value;
    if (!FindOdbcValue(section, "Servername", value)) return std::string();
    // Leading and trailing blanks go; the line end stays.
    value = TrimLeadingBlanks(value);
    size_t e = value.find_last_not_of(" \t");
    return e == std::string::npos ? std::string() : value.substr(0, e + 1);
}

std::string CSysTool::ReadOdbcSourceInfo(const std::string &section, const std::string &key)
{
    std::string value;
    if (!FindOdbcValue(section, key, value)) return std::string();
    value = TrimLeadingBlanks(value);
    size_t e = value.find_last_not_of(" \t\r\n");
    return e == std::string::npos ? std::string() : value.substr(0, e + 1);
}

}  // namespace CBB
