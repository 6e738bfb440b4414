#include "PartialFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace kpzft {

namespace {

const size_t kMaxBaseInTempName = 200; // keeps the temporary name below NAME_MAX

std::string RandomSuffix()
{
    unsigned char raw[8] = {0};
    if (getrandom(raw, sizeof(raw), 0) != static_cast<ssize_t>(sizeof(raw))) {
        // Without the kernel's generator a clock value still avoids most
        // collisions; O_EXCL catches the rest.
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long long v =
            static_cast<unsigned long long>(ts.tv_nsec) ^ (static_cast<unsigned long long>(getpid()) << 32);
        for (size_t i = 0; i < sizeof(raw); ++i) {
            raw[i] = static_cast<unsigned char>(v >> (8 * i));
        }
    }
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : raw) {
        s += hex[c >> 4];
        s += hex[c & 0x0f];
    }
    return s;
}

// The prefix of the temporary names of target base name base.
std::string TempPrefix(const std::string &base)
{
    return "." + base + ".part-";
}

bool IsTempSuffix(const char *s)
{
    size_t n = 0;
    for (; s[n] != '\0'; ++n) {
        if (!((s[n] >= '0' && s[n] <= '9') || (s[n] >= 'a' && s[n] <= 'f'))) {
            return false;
        }
    }
    return n == 16;
}

// A temporary file in use is locked by its writer for as long as it lives,
// so one that can be locked was left by a process that died.
void RemoveStaleTemps(const std::string &dir, const std::string &prefix)
{
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
        return;
    }
    const int dfd = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 || !IsTempSuffix(e->d_name + prefix.size())) {
            continue;
        }
        struct stat named;
        // Only regular files are opened: opening a device can act on it.
        if (fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) {
            continue;
        }
        int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            continue;
        }
        struct stat held;
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            // Removed while locked: a writer that made it and locks it
            // after this sees its name gone and picks another.
            unlinkat(dfd, e->d_name, 0);
        }
        close(fd);
    }
    closedir(d);
}

// Makes and locks a temporary file; -1 with errno when none can be made.
int MakeTemp(const std::string &dir, const std::string &prefix, mode_t mode, std::string *name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = dir + prefix + RandomSuffix();
        int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return -1;
        }
        struct stat held;
        struct stat named;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && stat(temp.c_str(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            *name = temp;
            return fd;
        }
        // Another download took it for a stale one between the open and the lock.
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

} // namespace

CPartialFile::~CPartialFile()
{
    Discard();
}

bool CPartialFile::Open(const char *target, mode_t newMode)
{
    Discard();
    if (target == nullptr || *target == '\0') {
        errno = EINVAL;
        return false;
    }
    const std::string path(target);
    struct stat st;
    const bool exists = stat(target, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A FIFO or a device stays what it is; it is opened when data comes.
        if (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) {
            return false;
        }
        m_kind = Kind::Through;
        m_target = path;
        return true;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > kMaxBaseInTempName) {
        base.resize(kMaxBaseInTempName);
    }
    const std::string prefix = TempPrefix(base);
    RemoveStaleTemps(dir, prefix);

    std::string temp;
    int fd = MakeTemp(dir, prefix, newMode, &temp);
    if (fd < 0) {
        // Nothing can be made beside the target (a directory the process
        // may not write): the target itself, truncated once data comes.
        fd = open(target, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, newMode);
        if (fd < 0) {
            return false;
        }
        m_kind = Kind::InPlace;
        m_fd = fd;
        m_target = path;
        return true;
    }
    m_fd = fd;
    m_temp = temp;
    m_target = path;
    m_kind = Kind::Rename;
    if (!exists) {
        return true;
    }
    // A rename would cut the target's other links or lose an owner or group
    // this process cannot give the new file: copy into the target instead.
    struct stat made;
    bool keepsAttributes = st.st_nlink == 1 && fstat(fd, &made) == 0;
    if (keepsAttributes && (made.st_uid != st.st_uid || made.st_gid != st.st_gid)) {
        keepsAttributes = fchown(fd, st.st_uid, st.st_gid) == 0;
    }
    if (keepsAttributes && fchmod(fd, st.st_mode & 07777) == 0) {
        return true;
    }
    m_targetFd = open(target, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (m_targetFd < 0) {
        Discard();
        return false;
    }
    m_kind = Kind::CopyBack;
    // The copy holds the target's data before the target does: no wider open.
    fchmod(fd, S_IRUSR | S_IWUSR);
    return true;
}

bool CPartialFile::Begin()
{
    if (m_begun) {
        return true;
    }
    if (m_kind == Kind::InPlace && ftruncate(m_fd, 0) != 0) {
        return false;
    }
    if (m_kind == Kind::Through) {
        m_fd = open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (m_fd < 0) {
            return false;
        }
    }
    m_begun = true;
    return true;
}

bool CPartialFile::Write(const char *buf, size_t len)
{
    return m_kind != Kind::None && Begin() && WriteAll(m_fd, buf, len);
}

bool CPartialFile::CopyIntoTarget()
{
    if (ftruncate(m_targetFd, 0) != 0) {
        return false;
    }
    char buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = pread(m_fd, buf, sizeof(buf), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!WriteAll(m_targetFd, buf, static_cast<size_t>(n))) {
            return false;
        }
        at += n;
    }
}

bool CPartialFile::Commit()
{
    if (m_kind == Kind::None || !Begin()) {
        Discard();
        return false;
    }
    bool ok = true;
    if (m_kind == Kind::CopyBack) {
        ok = CopyIntoTarget();
        ok = close(m_targetFd) == 0 && ok;
        m_targetFd = -1;
    }
    ok = close(m_fd) == 0 && ok;
    m_fd = -1;
    if (ok && m_kind == Kind::Rename) {
        ok = rename(m_temp.c_str(), m_target.c_str()) == 0;
        if (ok) {
            m_temp.clear();
        }
    }
    Discard();
    return ok;
}

void CPartialFile::Discard()
{
    int saved = errno;
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_targetFd >= 0) {
        close(m_targetFd);
        m_targetFd = -1;
    }
    if (!m_temp.empty()) {
        unlink(m_temp.c_str());
        m_temp.clear();
    }
    m_kind = Kind::None;
    m_begun = false;
    errno = saved;
}

bool WriteAll(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void Wipe(std::string &secret)
{
    if (!secret.empty()) {
        OPENSSL_cleanse(&secret[0], secret.size());
    }
    secret.clear();
}

} // namespace kpzft
