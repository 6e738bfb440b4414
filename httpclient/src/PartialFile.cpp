#include "PartialFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace kpzft {

namespace {

const size_t kMaxBaseInTempName = 200;  // keeps the temporary name below NAME_MAX

std::string RandomSuffix()
{
    unsigned char raw[8] = {0};
    if (getrandom(raw, sizeof(raw), 0) != static_cast<ssize_t>(sizeof(raw))) {
        // Without the kernel's generator a clock value still avoids most
        // collisions; O_EXCL catches the rest.
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long long v = static_cast<unsigned long long>(ts.tv_nsec) ^
                               (static_cast<unsigned long long>(getpid()) << 32);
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

}  // namespace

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
    struct stat st;
    bool exists = false;
    if (stat(target, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        exists = true;
    }
    std::string path(target);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > kMaxBaseInTempName) {
        base.resize(kMaxBaseInTempName);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = dir + "." + base + ".part-" + RandomSuffix();
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newMode);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        if (exists && fchmod(fd, st.st_mode & 07777) != 0) {
            int saved = errno;
            close(fd);
            unlink(temp.c_str());
            errno = saved;
            return false;
        }
        m_fd = fd;
        m_target = path;
        m_temp = temp;
        return true;
    }
    return false;
}

bool CPartialFile::Commit()
{
    if (m_fd < 0) {
        return false;
    }
    int rc = close(m_fd);
    m_fd = -1;
    if (rc != 0 || rename(m_temp.c_str(), m_target.c_str()) != 0) {
        int saved = errno;
        unlink(m_temp.c_str());
        m_temp.clear();
        errno = saved;
        return false;
    }
    m_temp.clear();
    return true;
}

void CPartialFile::Discard()
{
    int saved = errno;
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        unlink(m_temp.c_str());
        m_temp.clear();
    }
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

}  // namespace kpzft
