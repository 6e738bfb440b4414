#include "kpz_systool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char kOdbcFile[] = "/usr/local/etc/odbc.ini";
const char kOdbcStaging[] = "/tmp/odbc.ini.bak";
const char kJdbcFile[] = "/home/kpz_quorp/trellm-apache-tomcat/webapps/QUORP/WEB-INF/classes/db.properties";
const char kJdbcStaging[] = "/tmp/db.properties.bak";

// host[:port], host of letters, digits, dots and hyphens, port 1..65535.
// Anything else could add lines (a driver path among them) to the file.
bool ValidDbAddress(const char *address)
{
    if (address == nullptr) return false;
    const char *p = address;
    size_t hostLen = 0;
    for (; *p != '\0' && *p != ':'; ++p, ++hostLen) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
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
    const char *tag;  // "UpdateOdbc" / "UpdateJdbc"
    const char *file; // name in the messages
    const char *path;
    const char *staging;
};

// Stages the new text, then replaces the file with it; every failure is
// logged and returned as its errno (stagingFailed tells which step).
int StageAndReplace(const RewriteNames &n, const std::vector<std::string> &lines, bool &stagingFailed)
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

bool Contains(const std::string &line, const char *what)
{
    return line.find(what) != std::string::npos;
}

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

} // namespace

namespace CBB {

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
        if (runMode == 0 && (Contains(line, "[zeph]") || Contains(line, "[kolv]") || Contains(line, "[brix]"))) {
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
    return StageAndReplace({"UpdateOdbc", "odbc.ini", kOdbcFile, kOdbcStaging}, lines, stagingFailed);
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
        std::string url =
            "db.url=jdbc\\:postgresql\\://" + address.substr(0, colon) + "\\:" + address.substr(colon + 1) + "/brix\n";
        for (std::string &line : lines) {
            if (Contains(line, "db.url")) line = url;
        }
    }
    bool stagingFailed = false;
    err = StageAndReplace({"UpdateJdbc", "db.properties", kJdbcFile, kJdbcStaging}, lines, stagingFailed);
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

} // namespace CBB
