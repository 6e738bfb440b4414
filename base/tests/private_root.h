// Runs a test body in a child process whose root is a private, writable
// overlay of "/": the library reads and writes its fixed paths there, and
// nothing outside the child's mount namespace changes. Needs root.
#ifndef KPZ_TESTS_PRIVATE_ROOT_H
#define KPZ_TESTS_PRIVATE_ROOT_H

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace kpztest {

inline bool HavePrivateRoots()
{
    return geteuid() == 0;
}

// mkdir -p
inline void MakeDirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
}

inline void WriteText(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

inline std::string ReadText(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Failures inside body are gtest failures of the child, printed on its
// output; the child's exit status carries them back to this test.
inline void InPrivateRoot(const std::function<void()> &body)
{
    if (!HavePrivateRoots()) GTEST_SKIP() << "private mount namespaces need root";
    char base[] = "private_root_XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string dir = std::string(cwd) + "/" + base;
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto die = [](const char *what) {
            fprintf(stdout, "private root: %s failed: %s\n", what, strerror(errno));
            fflush(stdout);
            _exit(2);
        };
        if (unshare(CLONE_NEWNS) != 0) die("unshare");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("mount private");
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) die("tmpfs");
        std::string upper = dir + "/upper", work = dir + "/work", merged = dir + "/merged";
        mkdir(upper.c_str(), 0755);
        mkdir(work.c_str(), 0755);
        mkdir(merged.c_str(), 0755);
        std::string opts = "lowerdir=/,upperdir=" + upper + ",workdir=" + work;
        if (mount("overlay", merged.c_str(), "overlay", 0, opts.c_str()) != 0) die("overlay");
        if (chroot(merged.c_str()) != 0 || chdir("/") != 0) die("chroot");
        MakeDirs("/tmp");
        body();
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    rmdir(dir.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test body failed in its private root (status " << status << ")";
}

// A tiny tmpfs mounted at dir (inside the private root): a full disk.
inline bool MountSmallTmpfs(const std::string &dir, const char *size)
{
    MakeDirs(dir);
    std::string opts = std::string("size=") + size + ",mode=0755";
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

inline bool BindMount(const std::string &from, const std::string &to)
{
    return mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

} // namespace kpztest

#endif // KPZ_TESTS_PRIVATE_ROOT_H
