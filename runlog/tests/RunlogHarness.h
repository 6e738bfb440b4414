// Test harness for the run log. The run log is started once per process and
// never stops, so every scenario that starts it runs in a forked child with
// a scratch directory as its working directory and its standard output (the
// run log's diagnostics) captured in that directory.
#ifndef RUNLOG_HARNESS_H
#define RUNLOG_HARNESS_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runlog_interface.h"

namespace runlog_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string &path, const std::string &content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Polls `pred` until it holds or the deadline passes.
inline bool WaitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::vector<std::string> FilesIn(const std::string &dir, const std::string &suffix)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out.push_back(e.path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The single live file of a log directory ("" when there is not exactly one).
inline std::string LiveFile(const std::string &dir)
{
    auto files = FilesIn(dir, ".log");
    return files.size() == 1 ? files[0] : std::string();
}

inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// Lines that carry a record (the empty line closing each group left out).
inline std::vector<std::string> RecordLines(const std::string &text)
{
    std::vector<std::string> out;
    for (auto &l : Lines(text)) {
        if (!l.empty()) {
            out.push_back(l);
        }
    }
    return out;
}

// Gives the calling process a mount namespace of its own with an empty
// tmpfs on /opt, where the run log's default directory lies, so that a test
// of the defaults writes nothing under the machine's /opt.
inline bool MountPrivateOpt()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/opt", "tmpfs", 0, "size=64m") == 0;
}

// Whether MountPrivateOpt works here (it needs the right to mount).
inline bool PrivateOptAvailable()
{
    pid_t pid = fork();
    if (pid == 0) {
        _exit(MountPrivateOpt() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct ParsedLine {
    std::string level, instance, text;
};

inline bool ParseLine(const std::string &line, ParsedLine &out)
{
    static const std::regex re(R"(^\[([ A-Z]{6})\] \[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}\] \[([^\]]*)\] (.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, re)) {
        return false;
    }
    out.level = m[1];
    out.instance = m[2];
    out.text = m[3];
    return true;
}

inline std::string Gunzip(const std::string &path)
{
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) {
        return "<cannot open " + path + ">";
    }
    std::string out;
    char buf[65536];
    int n;
    while ((n = gzread(in, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    gzclose(in);
    return out;
}

inline std::string LogJson(const std::string &service, const std::string &size, const std::string &path, int num)
{
    return "{\"" + service + "\": {\"size\": \"" + size + "\", \"path\": \"" + path +
           "\", \"num\": " + std::to_string(num) + "}}";
}

struct Scenario {
    std::string dir;    // scratch directory, the child's working directory
    std::string logDir; // dir + "/logs/"; the log directory of WriteLogJson
    std::string Stdout() const { return ReadFile(dir + "/stdout.txt"); }
    // Points the service's log files into the scratch directory.
    void WriteLogJson(const std::string &service, const std::string &size = "20M", int num = 10) const
    {
        WriteFile(dir + "/log.json", LogJson(service, size, logDir, num));
    }
};

// Runs `body` in a forked child. `env` is applied in the child first (a
// null value unsets). The child's gtest failures make it exit 1; the parent
// then reports the child's captured output.
inline void RunInChild(const std::function<void(Scenario &)> &body,
                       const std::vector<std::pair<std::string, const char *>> &env = {},
                       std::chrono::seconds timeout = std::chrono::seconds(120))
{
    char tmpl[] = "/tmp/runlog-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    Scenario sc{tmpl, std::string(tmpl) + "/logs/"};
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (auto &kv : env) {
            if (kv.second == nullptr) {
                unsetenv(kv.first.c_str());
            } else {
                setenv(kv.first.c_str(), kv.second, 1);
            }
        }
        if (chdir(sc.dir.c_str()) != 0) {
            _exit(3);
        }
        FILE *out = freopen((sc.dir + "/stdout.txt").c_str(), "w", stdout);
        if (out == nullptr) {
            _exit(4);
        }
        setvbuf(stdout, nullptr, _IONBF, 0);
        body(sc);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::string output = sc.Stdout();
    if (output.size() > 6000) {
        output = "...\n" + output.substr(output.size() - 6000);
    }
    EXPECT_TRUE(ended) << "child timed out\n" << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child failed (status " << status << "), its output:\n"
        << output;
    std::error_code ec;
    fs::remove_all(sc.dir, ec);
}

} // namespace runlog_test

#endif // RUNLOG_HARNESS_H
