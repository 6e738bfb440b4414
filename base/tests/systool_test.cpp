#include "kpz_systool.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using CBB::CSysTool;

namespace {

const char *kChild = SYSTOOL_CHILD;

std::vector<std::string> V(const std::list<std::string> &l)
{
    return {l.begin(), l.end()};
}

int RunChildTool(std::list<std::string> args, std::list<std::string> &out, const char *workDir = ".",
                 bool capture = true)
{
    args.push_front("systool_child");
    return CSysTool::ShellExecutiveCmd(kChild, args, out, workDir, capture, true);
}

void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

TEST(ShellExecutiveCmd, ExitCodeAndLines)
{
    std::list<std::string> out;
    EXPECT_EQ(RunChildTool({"lines", "3", "3"}, out), 3);
    EXPECT_EQ(V(out), (std::vector<std::string>{"line 0", "line 1", "line 2"}));
    out.clear();
    // Output that ends without a line end still gives its last line.
    EXPECT_EQ(RunChildTool({"lines", "2", "0", "noeol"}, out), 0);
    EXPECT_EQ(V(out), (std::vector<std::string>{"line 0", "line 1", "tail"}));
}

TEST(ShellExecutiveCmd, ArgumentsEscapedEnvironmentEmpty)
{
    std::list<std::string> out;
    EXPECT_EQ(RunChildTool({"args", "a;b", "back\\slash", "`|();&$><!\\", "plain text"}, out), 0);
    EXPECT_EQ(V(out), (std::vector<std::string>{"systool_child", "args", "a\\;b", "back\\\\slash",
                                                "\\`\\|\\(\\)\\;\\&\\$\\>\\<\\!\\\\", "plain text"}));
    out.clear();
    ASSERT_EQ(setenv("KPZ_SYSTOOL_PROBE", "1", 1), 0);
    EXPECT_EQ(RunChildTool({"env"}, out), 0);
    EXPECT_EQ(V(out), (std::vector<std::string>{"env 0"}));
}

TEST(ShellExecutiveCmd, ChildStartsClean)
{
    // A descriptor the caller left inheritable must not reach the program,
    // nor the ignored SIGPIPE; standard input is closed; workDir applies.
    int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    mkdir("state_dir", 0755);
    std::list<std::string> out;
    EXPECT_EQ(RunChildTool({"state"}, out, "state_dir"), 0);
    close(leaked);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(V(out),
              (std::vector<std::string>{"fds 1 2", "sigpipe default", std::string("cwd ") + cwd + "/state_dir"}));
    // The caller's own process keeps SIGPIPE ignored afterwards.
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
}

TEST(ShellExecutiveCmd, BothOutputsCapturedWhenTheCallerHasNone)
{
    // A host with descriptors 1 and 2 closed: the pipe itself gets them.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int keep = dup(1);
        close(1);
        close(2);
        std::list<std::string> out;
        int rc = RunChildTool({"stderr"}, out);
        bool ok = rc == 0 && V(out) == std::vector<std::string>{"out line", "err line"};
        if (!ok) {
            dprintf(keep, "rc %d, %zu lines:", rc, out.size());
            for (const std::string &l : out) dprintf(keep, " [%s]", l.c_str());
            dprintf(keep, "\n");
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ShellExecutiveCmd, TooMuchOutputKillsTheProgram)
{
    std::list<std::string> out;
    // 2000 short lines fit the pipe: the program may finish before the kill.
    int rc = RunChildTool({"lines", "2000", "0"}, out);
    EXPECT_TRUE(rc == 0 || rc == 137) << rc;
    EXPECT_GT(out.size(), 1024u);
    out.clear();
    // 100000 lines block on the pipe: killed once the list passes 1024.
    EXPECT_EQ(RunChildTool({"lines", "100000", "0"}, out), 137);
    EXPECT_GT(out.size(), 1024u);
    EXPECT_LT(out.size(), 100000u);
}

// Runs body in a forked process (its signal settings and reaper role stay
// there); body returns the failure text, empty on success.
void InChildProcess(std::string (*body)())
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        std::string failure = body();
        if (write(fds[1], failure.data(), failure.size()) < 0) _exit(2);
        _exit(failure.empty() ? 0 : 1);
    }
    close(fds[1]);
    std::string failure;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) failure.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << failure;
}

std::string BackgroundWriterEnded()
{
    // Orphans of the program become this process's children: the writer's
    // end can be waited for and read.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return "no subreaper";
    unlink("bgwriter.pid");
    std::list<std::string> out;
    int rc = RunChildTool({"bgwriter", "bgwriter.pid", "1000000"}, out);
    std::ostringstream failure;
    // Stored: the cap and at most one read's worth of lines past it.
    if (out.size() <= 1024 || out.size() > 1024 + 10240) failure << "lines " << out.size() << "; ";
    pid_t writer = 0, group = 0;
    std::ifstream("bgwriter.pid") >> writer >> group;
    if (writer <= 0 || group <= 0) return failure.str() + "no pid file";
    if (group == getpgrp()) failure << "program not in a group of its own; ";
    // Every orphan of the group is reaped here, the writer among them.
    bool writerReaped = false;
    int status = 0, s = 0;
    for (pid_t r; (r = waitpid(-1, &s, 0)) > 0 || errno == EINTR;) {
        if (r == writer) {
            writerReaped = true;
            status = s;
        }
    }
    if (!writerReaped) {
        failure << "writer not reaped; ";
    } else if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
        failure << "writer not killed, status " << status << "; ";
    }
    if (kill(-group, 0) == 0 || errno != ESRCH) failure << "group still there; ";
    if (rc != 0 && rc != 137) failure << "rc " << rc;
    return failure.str();
}

TEST(ShellExecutiveCmd, TooMuchOutputEndsTheWholeGroup)
{
    // The program exits at once and leaves a process writing a million
    // lines to the pipe: once past the cap nothing more is stored, and the
    // writer is ended with the program's group.
    InChildProcess(BackgroundWriterEnded);
}

TEST(ShellExecutiveCmd, HostSignalSettingsDoNotReachTheResult)
{
    struct Case {
        const char *name;
        std::string (*body)();
    };
    static const Case cases[] = {
        {"SIGCHLD ignored",
         [] {
             signal(SIGCHLD, SIG_IGN);
             std::list<std::string> out;
             int rc = RunChildTool({"lines", "3", "3"}, out);
             return rc == 3 && out.size() == 3 ? std::string() : "rc " + std::to_string(rc);
         }},
        {"SIGCHLD with SA_NOCLDWAIT",
         [] {
             struct sigaction sa;
             memset(&sa, 0, sizeof sa);
             sa.sa_handler = SIG_DFL;
             sa.sa_flags = SA_NOCLDWAIT;
             sigaction(SIGCHLD, &sa, nullptr);
             std::list<std::string> out;
             int rc = RunChildTool({"lines", "3", "3"}, out);
             return rc == 3 && out.size() == 3 ? std::string() : "rc " + std::to_string(rc);
         }},
        {"SIGTERM blocked by the caller",
         [] {
             sigset_t set;
             sigemptyset(&set);
             sigaddset(&set, SIGTERM);
             sigprocmask(SIG_BLOCK, &set, nullptr);
             std::list<std::string> out;
             int rc = RunChildTool({"signal", "15"}, out);
             return rc == 128 + SIGTERM ? std::string() : "rc " + std::to_string(rc);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChildProcess(c.body);
    }
}

TEST(ShellExecutiveCmd, LongLineComesInPiecesNothingLost)
{
    for (size_t n : {10239ul, 10240ul, 10241ul, 25000ul}) {
        SCOPED_TRACE(n);
        std::list<std::string> out;
        EXPECT_EQ(RunChildTool({"long", std::to_string(n)}, out), 0);
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out.back(), "end");
        out.pop_back();
        std::string joined;
        for (const std::string &piece : out) {
            EXPECT_LE(piece.size(), 10240u);
            joined += piece;
        }
        EXPECT_EQ(out.size(), (n + 10239) / 10240);
        ASSERT_EQ(joined.size(), n);
        for (size_t i = 0; i < n; ++i) {
            if (joined[i] != static_cast<char>('a' + i % 26)) {
                FAIL() << "byte " << i;
            }
        }
    }
}

TEST(ShellExecutiveCmd, ExitBySignalAndFailedStart)
{
    std::list<std::string> out;
    EXPECT_EQ(RunChildTool({"signal", "15"}, out), 128 + 15);
    EXPECT_EQ(RunChildTool({"lines", "1", "0"}, out, "/nonexistent-directory"), 127);
}

TEST(ShellExecutiveCmd, RefusedWithoutStartingAChild)
{
    std::list<std::string> out;
    WriteFile("not_executable", "#!/bin/sh\necho hi\n", 0644);
    EXPECT_EQ(CSysTool::ShellExecutiveCmd(nullptr, {"x"}, out, ".", true, true), 1);
    EXPECT_EQ(CSysTool::ShellExecutiveCmd("not_executable", {"x"}, out, ".", true, true), 1);
    EXPECT_EQ(CSysTool::ShellExecutiveCmd(kChild, {"x", "lines", "1", "0"}, out, nullptr, true, true), 1);
    std::list<std::string> many(1025, "a");
    EXPECT_EQ(CSysTool::ShellExecutiveCmd(kChild, many, out, ".", true, false), 1);
    EXPECT_TRUE(out.empty());
}

TEST(ShellExecutiveCmd, RelativePathRunsTheCheckedFile)
{
    mkdir("rel", 0755);
    mkdir("rel/work", 0755);
    WriteFile("rel/prog", "#!/bin/sh\necho outer\n", 0755);
    WriteFile("rel/work/prog", "#!/bin/sh\necho inner\n", 0755);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("rel"), 0);
    std::list<std::string> out;
    int rc = CSysTool::ShellExecutiveCmd("prog", {"prog"}, out, "work", true, true);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(V(out), (std::vector<std::string>{"outer"}));
}

void OnAlarm(int) {}

TEST(ShellExecutiveCmd, InterruptedSystemCallsAreRetried)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnAlarm; // no SA_RESTART: read and waitpid fail with EINTR
    sigemptyset(&sa.sa_mask);
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    struct itimerval tv = {{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &tv, nullptr), 0);
    std::list<std::string> out;
    int rc = RunChildTool({"slow", "20", "15"}, out);
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(rc, 5);
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(out.back(), "slow 19");
}

TEST(ShellExecutiveCmd, DetachedStartKeepsRunning)
{
    unlink("detached.pid");
    std::list<std::string> out;
    EXPECT_EQ(RunChildTool({"detached", "detached.pid"}, out, ".", false), 0);
    // The caller's working directory holds the file: workDir is "." here.
    // The program runs 30 s after writing it: still running below means the
    // call came back without waiting for the program.
    pid_t pid = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream f("detached.pid");
        if (f >> pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(pid, 0);
    // An ended program nobody reaped yet still takes signals: its state says.
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    const size_t state = stat.rfind(") ");
    ASSERT_NE(state, std::string::npos) << "the program should still run";
    EXPECT_NE(stat[state + 2], 'Z') << "the program should still run";
    EXPECT_EQ(kill(pid, 0), 0) << "the program should still run";
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1); // not the caller's child
    kill(pid, SIGKILL);
}

TEST(ShellWaitPid, StatusOfTheChild)
{
    pid_t pid = fork();
    if (pid == 0) _exit(9);
    int status = -1;
    CSysTool::ShellWaitPid(pid, status);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
    CSysTool::ShellWaitPid(pid, status); // already reaped
    EXPECT_EQ(status, 0);
}

TEST(ShellExecutivePopen, RunsTheShellCommand)
{
    FILE *f = CSysTool::ShellExecutivePopen("echo popen-$((20+22))", "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "popen-42\n");
    EXPECT_EQ(pclose(f), 0);
    EXPECT_EQ(CSysTool::ShellExecutivePopen(nullptr, "r"), nullptr);
}

TEST(CopyFileAttribute, CopiesModeAndOwner)
{
    WriteFile("attr_from", "a", 0640);
    WriteFile("attr_to", "b", 0600);
    ASSERT_EQ(chown("attr_from", getuid(), getgid()), 0);
    EXPECT_EQ(CSysTool::CopyFileAttribute("attr_from", "attr_to"), 0);
    struct stat st;
    ASSERT_EQ(stat("attr_to", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(CSysTool::CopyFileAttribute("attr_missing", "attr_to"), 0);
    EXPECT_EQ(CSysTool::CopyFileAttribute("attr_from", "attr_missing_target"), ENOENT);
}

} // namespace
