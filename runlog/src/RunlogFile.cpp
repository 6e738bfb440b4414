// Run log: the live file, line making, appends, rotation into gzip
// archives, count trimming and the daily age cleaner.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "RunlogInternal.h"

char g_RunlogFullName[RUNLOG_FULL_NAME_SIZE];

namespace {

constexpr size_t kStampLen = 14;
constexpr size_t kLiveNameExtra = 19; // "_" + stamp + ".log"
constexpr size_t kArchiveMinLen = 21;
constexpr size_t kArchiveSuffixLen = 7; // ".log.gz" or ".tar.gz"
constexpr size_t kLineHeadSize = 58;
constexpr uint32_t kMaxArchiveLimit = 2000;
constexpr unsigned kCleanPeriodSec = 86400;

const char *const kLevelNames[] = {"DEBUG", "DEBUG", "INFO", "NOTICE", "WARN", "ERR", "CRITIC", "ALERT", "EMER"};
const char *const kTypeNames[] = {"DEBUG", "DW", "IS", "OS", "SD", "SYS_I", "SYS_N", "UPGRADE", "SGSN"};

// Decimal digits of `value`, at least `width` of them, padded with `pad`.
char *PutNumber(char *out, unsigned value, int width, char pad)
{
    char digits[10];
    char *start = RunlogDigits(digits + sizeof digits, value);
    int n = static_cast<int>(digits + sizeof digits - start);
    for (int i = n; i < width; ++i) {
        *out++ = pad;
    }
    memcpy(out, start, static_cast<size_t>(n));
    return out + n;
}

// The line head "[%6s] [%4d-%02d-%02d %02d:%02d:%02d:%03d] [%s] " without
// printf: the drain writes one per record. Returns its length, or 0 when it
// would not fit the 58-byte area the head is made in. Everything before the
// instance id takes at most 44 bytes (16-bit year and milliseconds, 8-bit
// fields), so only the id needs a check.
size_t FormatLineHead(char (&out)[kLineHeadSize], const LOG_RECORD_HEADER_STRU &head)
{
    char *p = out;
    const char *level = kLevelNames[head.ulLevel];
    size_t levelLen = strlen(level);
    *p++ = '[';
    for (size_t i = levelLen; i < 6; ++i) {
        *p++ = ' ';
    }
    memcpy(p, level, levelLen);
    p += levelLen;
    memcpy(p, "] [", 3);
    p += 3;
    const LOG_SYS_TIME_STRU &t = head.stLogTime;
    p = PutNumber(p, t.usYear, 4, ' ');
    *p++ = '-';
    p = PutNumber(p, t.ucMonth, 2, '0');
    *p++ = '-';
    p = PutNumber(p, t.ucDate, 2, '0');
    *p++ = ' ';
    p = PutNumber(p, t.ucHour, 2, '0');
    *p++ = ':';
    p = PutNumber(p, t.ucMinute, 2, '0');
    *p++ = ':';
    p = PutNumber(p, t.ucSecond, 2, '0');
    *p++ = ':';
    p = PutNumber(p, t.ucMSecond, 3, '0');
    memcpy(p, "] [", 3);
    p += 3;
    const char *id = g_ServiceInstanceId != nullptr ? g_ServiceInstanceId : "(null)";
    size_t idLen = strnlen(id, RUNLOG_INSTANCE_ID_MAX + 1);
    size_t used = static_cast<size_t>(p - out);
    if (used + idLen + 2 >= kLineHeadSize) {
        return 0;
    }
    memcpy(p, id, idLen);
    p += idLen;
    *p++ = ']';
    *p++ = ' ';
    *p = '\0';
    return static_cast<size_t>(p - out);
}

bool EndsWith(const char *name, size_t len, const char *suffix)
{
    size_t n = strlen(suffix);
    return len >= n && memcmp(name + len - n, suffix, n) == 0;
}

bool AllDigits(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
    }
    return true;
}

bool IsArchiveName(const char *name, size_t len)
{
    return len >= kArchiveMinLen && (EndsWith(name, len, ".tar.gz") || EndsWith(name, len, ".log.gz"));
}

// The 14 characters before an archive's 7-character suffix.
std::string ArchiveStamp(const char *name, size_t len)
{
    return std::string(name + len - kArchiveSuffixLen - kStampLen, kStampLen);
}

// Directory entries are named relative to the directory, which the
// configuration gives as a prefix that normally ends in "/".
std::string JoinPath(const char *dir, const char *name)
{
    std::string path(dir);
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + name;
}

bool IsDirectory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeLiveName(char *out, size_t outSize, const char *dir, const char *name)
{
    return snprintf_s(out, outSize, outSize - 1, "%s%s", dir, name) >= 0;
}

// Greatest stamp of the live files of `service` in `dir` ("" when none);
// false when the directory cannot be opened.
bool NewestLiveStamp(const char *dirPath, const char *service, bool report, std::string &best)
{
    best.clear();
    DIR *dir = opendir(dirPath);
    if (dir == nullptr) {
        return false;
    }
    size_t serviceLen = strlen(service);
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        size_t len = strlen(name);
        if (len <= kLiveNameExtra || !EndsWith(name, len, ".log")) {
            continue;
        }
        if (len - kLiveNameExtra != serviceLen || memcmp(name, service, serviceLen) != 0) {
            if (report) {
                LOG_Printf(DEBUGGING, "%s is not log tzo serviceName . ignore it", name);
            }
            continue;
        }
        const char *stamp = name + len - 4 - kStampLen;
        if (!AllDigits(stamp, kStampLen)) {
            if (report) {
                LOG_Printf(DEBUGGING, "%s is not log tzo_runlog timestamp. ignore it", name);
            }
            continue;
        }
        std::string s(stamp, kStampLen);
        if (best.empty() || s > best) {
            best = s; // on equal stamps the first found stays
        }
    }
    closedir(dir);
    return true;
}

void *CleanOldFileEntry(void *)
{
    return CleanOldFile();
}

} // namespace

void RunlogClearBatch()
{
    if (g_outputLength > 0) {
        memset(g_outputString, 0, g_outputLength);
    }
    g_outputString[0] = '\0';
    g_outputLength = 0;
}

LineResult RunlogAppendLine(LOG_RECORD_STRU *pOneLogMsg)
{
    if (g_ulRunlogStarted.load() == 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Runlog init fail.");
        return LineResult::Skipped;
    }
    if (pOneLogMsg == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Met null ptr: pOneLogMsg = %p. ", static_cast<void *>(pOneLogMsg));
        return LineResult::Skipped;
    }
    // The record is read in place: its text ends at its terminator or, at
    // the latest, before the record's last byte.
    const LOG_RECORD_HEADER_STRU &head = pOneLogMsg->stLogHeader;
    if (head.ulLength > sizeof(LOG_RECORD_STRU) || head.ulLength < LOG_RECORD_HEADER_LEN) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): logmsg len is wrong: %d. ", static_cast<int>(head.ulLength));
        return LineResult::Skipped;
    }
    if (head.ulLevel > EMERGENCY) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): invalid log level: %d. ", static_cast<int>(head.ulLevel));
        return LineResult::Skipped;
    }
    if (head.ulLogType > SGSN_LOG) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): invalid log type: %d. ", static_cast<int>(head.ulLogType));
        return LineResult::Skipped;
    }
    if (g_enAppType >= APPTYPE_BUTT) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): invalid app type: %d. ", static_cast<int>(g_enAppType));
        return LineResult::Skipped;
    }
    char lineHead[kLineHeadSize];
    size_t headLen = FormatLineHead(lineHead, head);
    if (headLen == 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):malloc err.");
        return LineResult::Skipped;
    }
    const char *text = reinterpret_cast<const char *>(pOneLogMsg->aucValue);
    size_t textLen = strnlen(text, LOG_RECORD_VALUE_LEN - 1);
    size_t need = headLen + textLen + 1;
    if (g_outputLength + need >= RUNLOG_BATCH_SIZE) {
        return LineResult::NoRoom; // never overrun the batch text
    }
    char *end = g_outputString + g_outputLength;
    memcpy(end, lineHead, headLen);
    memcpy(end + headLen, text, textLen);
    end[headLen + textLen] = '\n';
    end[need] = '\0';
    g_outputLength += need;
    return LineResult::Added;
}

uint32_t RunlogSaveBatch(bool groupEnd)
{
    if (g_ulRunlogStarted.load() == 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Runlog init fail.");
        return 1;
    }
    FILE *fp = fopen(g_RunlogFullName, "a");
    if (fp == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Open log file err. Write log into file fail!");
        RunlogClearBatch();
        return 1;
    }
    bool ok = fwrite(g_outputString, 1, g_outputLength, fp) == g_outputLength;
    RunlogClearBatch();
    if (groupEnd) {
        ok = fputc('\n', fp) != EOF && ok;
    }
    ok = fflush(fp) == 0 && ok;
    ok = fclose(fp) == 0 && ok;
    return ok ? 0 : 1;
}

extern "C" {

LOG_API uint32_t LOG_SaveOneLogToString(LOG_RECORD_STRU *pOneLogMsg)
{
    return RunlogAppendLine(pOneLogMsg) == LineResult::Added ? 0 : 1;
}

LOG_API uint32_t LOG_SaveAllLogToLocal(void)
{
    return RunlogSaveBatch(true);
}

LOG_API uint32_t LOG_GetLogLevelStr(uint16_t ulLevel, char **pscLevel)
{
    if (ulLevel > EMERGENCY || pscLevel == nullptr) {
        LOG_Printf(ERR, "ulLevel/pscLevel err. ulLevel = %d", static_cast<int>(ulLevel));
        return 1;
    }
    *pscLevel = const_cast<char *>(kLevelNames[ulLevel]);
    return 0;
}

LOG_API uint32_t LOG_MkDir(char *strFName)
{
    if (strFName == nullptr) {
        return 1;
    }
    size_t len = strlen(strFName);
    if (len == 0 || len > 1024) {
        return 1;
    }
    auto isSep = [](char c) { return c == '/' || c == '\\'; };
    size_t end = len;
    while (end > 1 && isSep(strFName[end - 1])) {
        --end; // trailing separators
    }
    size_t lastSep = 0; // separator before the last component
    for (size_t i = 1; i < end; ++i) {
        if (!isSep(strFName[i]) || strFName[i - 1] == ':') {
            continue;
        }
        lastSep = i;
        std::string prefix(strFName, i);
        if (!IsDirectory(prefix)) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): strDir = %s", prefix.c_str());
            mkdir(prefix.c_str(), 0750);
        }
    }
    std::string whole(strFName, end);
    if (mkdir(whole.c_str(), 0750) == 0) {
        return 0;
    }
    int err = errno;
    if (lastSep > 0 && IsDirectory(std::string(strFName, lastSep))) {
        return 0;
    }
    if (lastSep == 0 && IsDirectory(whole)) {
        return 0;
    }
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Dir:%s !", strFName);
    return static_cast<uint32_t>(err != 0 ? err : 1);
}

LOG_API uint32_t LOG_IsDir(const char *strDir, uint32_t *bYes)
{
    if (strDir == nullptr || bYes == nullptr) {
        return 1;
    }
    struct stat st;
    int rc = stat(strDir, &st);
    if (rc != 0) {
        return static_cast<uint32_t>(rc);
    }
    *bYes = S_ISDIR(st.st_mode) ? 1 : 0;
    return 0;
}

LOG_API uint32_t LOG_GetLogTime(char *scDateAndTime)
{
    if (scDateAndTime == nullptr) {
        return 1;
    }
    time_t now = time(nullptr);
    struct tm tmNow;
    if (localtime_r(&now, &tmNow) == nullptr) {
        return 1;
    }
    int n = snprintf_s(scDateAndTime, kStampLen + 1, kStampLen, "%04d%02d%02d%02d%02d%02d", tmNow.tm_year + 1900,
                       tmNow.tm_mon + 1, tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec);
    return n == static_cast<int>(kStampLen) ? 0 : 1;
}

LOG_API time_t LOG_GetLogTimeStamp(char *fileTime)
{
    if (fileTime == nullptr || strnlen(fileTime, kStampLen) < kStampLen || !AllDigits(fileTime, kStampLen)) {
        return 0;
    }
    auto field = [fileTime](size_t at, size_t n) { return atoi(std::string(fileTime + at, n).c_str()); };
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = field(0, 4) - 1900;
    t.tm_mon = field(4, 2) - 1;
    t.tm_mday = field(6, 2);
    t.tm_hour = field(8, 2);
    t.tm_min = field(10, 2);
    t.tm_sec = field(12, 2);
    t.tm_isdst = -1; // daylight saving decided by the system
    return mktime(&t);
}

LOG_API time_t LOG_GetCurrentTimeStamp(void)
{
    return time(nullptr);
}

LOG_API uint32_t LOG_RunlogFindLogFile(char *pstDirPath, char *scFileName)
{
    if (pstDirPath == nullptr || scFileName == nullptr) {
        return 1;
    }
    std::string best;
    if (!NewestLiveStamp(pstDirPath, g_scServiceName, true, best)) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): DIR %s not exist. return ERR!", pstDirPath);
        return 1;
    }
    if (best.empty()) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): fail to find tzo log file.");
        return 1;
    }
    // The caller's area holds a service name (at most 50), "_", a stamp and ".log".
    snprintf(scFileName, RUNLOG_SERVICE_NAME_MAX + kLiveNameExtra + 1, "%s_%s.log", g_scServiceName, best.c_str());
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d): Success find tzo standard type log file.logfile: %s!", scFileName);
    return 0;
}

LOG_API uint32_t LOG_CreateInitlogFile(void)
{
    char *dir = gstLogConfigInfo.strLogPath;
    if (LOG_MkDir(dir) != 0) {
        LOG_Printf(ERR, "pscFolderPath is [%s] ", dir);
        LOG_Printf(ERR, "mkdir fail. ");
        return 1;
    }
    char found[RUNLOG_SERVICE_NAME_MAX + kLiveNameExtra + 1];
    char fullName[RUNLOG_FULL_NAME_SIZE];
    if (LOG_RunlogFindLogFile(dir, found) == 0) {
        if (!MakeLiveName(fullName, sizeof fullName, dir, found)) {
            return 1;
        }
    } else {
        char stamp[kStampLen + 1];
        if (LOG_GetLogTime(stamp) != 0) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Get system time err.");
            return 1;
        }
        if (snprintf_s(fullName, sizeof fullName, sizeof fullName - 1, "%s%s_%s.log", dir, g_scServiceName,
                       stamp) < 0) {
            return 1;
        }
    }
    memcpy(g_RunlogFullName, fullName, sizeof fullName);
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Get Init Path!pRunlogFullName:%s ", g_RunlogFullName);
    FILE *fp = fopen(g_RunlogFullName, "a");
    if (fp == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Open Initfile err! ");
        return 1;
    }
    fclose(fp);
    chmod(g_RunlogFullName, 0640);
    return 0;
}

LOG_API uint32_t LOG_GetGzFileNumFromDir(char *pstDirPath)
{
    if (pstDirPath == nullptr) {
        return 0xFFFFFFFFU;
    }
    DIR *dir = opendir(pstDirPath);
    if (dir == nullptr) {
        LOG_Printf(ERR, "DIR %s not exist. return ERR", pstDirPath);
        return 0;
    }
    uint32_t count = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (EndsWith(entry->d_name, strlen(entry->d_name), ".gz")) {
            count++;
        }
    }
    closedir(dir);
    return count;
}

LOG_API uint32_t LOG_DeleteFarestFile(char *pstDirPath)
{
    if (pstDirPath == nullptr) {
        RUNLOG_DIAG(ERR, "[PID_LOG]%s(%d): pstDirPath NULL. ");
        return 1;
    }
    DIR *dir = opendir(pstDirPath);
    if (dir == nullptr) {
        LOG_Printf(ERR, "DIR %s not exist. return OK", pstDirPath);
        return 0;
    }
    bool any = false;
    unsigned long long oldest = 0;
    while (struct dirent *entry = readdir(dir)) {
        size_t len = strlen(entry->d_name);
        if (!IsArchiveName(entry->d_name, len)) {
            continue;
        }
        unsigned long long stamp = strtoull(ArchiveStamp(entry->d_name, len).c_str(), nullptr, 10);
        if (!any || stamp < oldest) {
            oldest = stamp;
            any = true;
        }
    }
    rewinddir(dir);
    while (any) {
        struct dirent *entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        size_t len = strlen(entry->d_name);
        if (!IsArchiveName(entry->d_name, len) ||
            strtoull(ArchiveStamp(entry->d_name, len).c_str(), nullptr, 10) != oldest) {
            continue;
        }
        std::string path = JoinPath(pstDirPath, entry->d_name);
        remove(path.c_str());
        RUNLOG_DIAG(WARNING, "[PID_LOG]%s(%d): Delete gzfile:%s! ", path.c_str());
        break;
    }
    closedir(dir);
    return 0;
}

LOG_API uint32_t LOG_DeleteGzLogFile(char *pstDirPath, uint32_t uiGzFileMaxNum)
{
    if (pstDirPath == nullptr || uiGzFileMaxNum > kMaxArchiveLimit) {
        LOG_Printf(ERR, "param err. uiGzFileMaxNum = %d", static_cast<int>(uiGzFileMaxNum));
        return 1;
    }
    uint32_t count = LOG_GetGzFileNumFromDir(pstDirPath);
    if (count <= uiGzFileMaxNum) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): gz file is not exceed the max num. uiGzFileNum = %d, uiGzFileMaxNum = %d",
                    static_cast<int>(count), static_cast<int>(uiGzFileMaxNum));
        return 0;
    }
    for (uint32_t i = 0; i < count - uiGzFileMaxNum; ++i) {
        LOG_DeleteFarestFile(pstDirPath);
    }
    RUNLOG_DIAG(WARNING, "[PID_LOG]%s(%d): Success LOG_DeleteGzLogFile! ");
    return 0;
}

LOG_API uint32_t LOG_GzipLogFile(char *pscFileLocation, uint32_t size)
{
    (void)size;
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d): Start LOG_GzipLogFile. ");
    if (pscFileLocation == nullptr || gInbuffer == nullptr) { // no compression area before the start
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):param err.");
        return 1;
    }
    // The live name is replaced below; work on a copy.
    std::string live(pscFileLocation);
    char stamp[kStampLen + 1];
    if (LOG_GetLogTime(stamp) != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Get system time err.");
        return 1;
    }
    if (live.size() <= 4) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):len err.");
        return 1;
    }
    char archive[RUNLOG_GZ_NAME_SIZE];
    if (snprintf_s(archive, sizeof archive, sizeof archive - 1, "%s_%s.log.gz",
                   live.substr(0, live.size() - 4).c_str(), stamp) < 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):len err.");
        return 1;
    }
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):pGzipLogFile =%s.", archive);

    FILE *in = fopen(live.c_str(), "rb");
    if (in == nullptr) {
        return 1;
    }
    // Never overwrite an archive: two rotations within one second would
    // otherwise give the second the first one's name.
    int fd = open(archive, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    gzFile out = fd >= 0 ? gzdopen(fd, "wb") : nullptr;
    if (out == nullptr) {
        if (fd >= 0) {
            close(fd);
            remove(archive);
        }
        fclose(in);
        return 1;
    }
    bool ok = true;
    size_t n;
    while ((n = fread(gInbuffer, 1, RUNLOG_GZ_AREA_SIZE, in)) > 0) {
        if (gzwrite(out, gInbuffer, static_cast<unsigned>(n)) != static_cast<int>(n)) {
            ok = false;
            break;
        }
    }
    ok = ok && ferror(in) == 0;
    fclose(in);
    ok = gzclose(out) == Z_OK && ok;
    if (!ok) {
        // Keep the live file; a partial archive would pass for a complete one.
        remove(archive);
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): compress %s failed, live file kept.", live.c_str());
        return 1;
    }
    remove(live.c_str());
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):after pGzipLogFile =%s.", archive);
    chmod(archive, 0440);
    if (LOG_CreateInitlogFile() != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):LOG_CreateInitlogFile err. ");
        return 1;
    }
    return 0;
}

LOG_API uint32_t LOG_CheckFileMaxSize(char *pscFileLocation)
{
    if (pscFileLocation == nullptr) {
        return 1;
    }
    pthread_mutex_lock(&g_RotateLock);
    uint32_t rc = 0;
    struct stat st;
    if (stat(pscFileLocation, &st) != 0) {
        LOG_Printf(ERR, "get stStatbuf fail. ");
        rc = 1;
    } else if (static_cast<uint64_t>(st.st_size) >= gstLogConfigInfo.ulLogFileSize) {
        RUNLOG_DIAG(INFORMATIONAL,
                    "[RUN_LOG]%s(%d): File size is exceed the config value.config_value = %d, actual_value = %d ",
                    static_cast<int>(gstLogConfigInfo.ulLogFileSize), static_cast<int>(st.st_size));
        uint32_t ret = LOG_DeleteGzLogFile(gstLogConfigInfo.strLogPath, gstLogConfigInfo.ulLogFileNum - 1);
        if (ret != 0) {
            LOG_Printf(ERR, "LOG_DeleteGzLogFile fail. uiRet = %d", static_cast<int>(ret));
            rc = 1;
        } else if ((ret = LOG_GzipLogFile(pscFileLocation, static_cast<uint32_t>(st.st_size))) != 0) {
            LOG_Printf(ERR, "LOG_GzipLogFile fail. uiRet = %d", static_cast<int>(ret));
            rc = 1;
        }
    }
    pthread_mutex_unlock(&g_RotateLock);
    return rc;
}

LOG_API uint32_t LOG_DeleteOverTimeFile(char *pstDirPath)
{
    if (pstDirPath == nullptr) {
        RUNLOG_DIAG(ERR, "[PID_LOG]%s(%d): pstDirPath NULL. ");
        return 1;
    }
    DIR *dir = opendir(pstDirPath);
    if (dir == nullptr) {
        LOG_Printf(ERR, "DIR %s not exist. return ERR", pstDirPath);
        return 1;
    }
    time_t limit = time(nullptr) - static_cast<time_t>(g_ulLogCycle.load()) * 86400;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        size_t len = strlen(name);
        if (!IsArchiveName(name, len)) {
            continue;
        }
        std::string stamp = ArchiveStamp(name, len);
        time_t made = LOG_GetLogTimeStamp(&stamp[0]);
        if (made < limit) {
            std::string path = JoinPath(pstDirPath, name);
            remove(path.c_str());
            RUNLOG_DIAG(WARNING, "[PID_LOG]%s(%d): Delete gzfile:%s! ", path.c_str());
        }
    }
    closedir(dir);
    return 0;
}

LOG_API void *CleanOldFile(void)
{
    char dir[RUNLOG_LOG_PATH_SIZE];
    memcpy(dir, gstLogConfigInfo.strLogPath, sizeof dir);
    for (;;) {
        if (LOG_DeleteOverTimeFile(dir) != 0) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Delete overtime file fail");
        }
        sleep(kCleanPeriodSec);
    }
    return nullptr;
}

LOG_API uint32_t StartCheckOverTimeFile(void)
{
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d):Enter LogLevelAndCycleInterface::StartCheckOverTimeFile.");
    pthread_attr_t attr;
    pthread_t tid;
    bool started = pthread_attr_init(&attr) == 0;
    if (started) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&tid, &attr, CleanOldFileEntry, nullptr) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Check Thread Create failed When check overtime file");
    }
    return 0;
}

LOG_API uint32_t LOG_GetRunlogFullName(const char *pServiceName, int32_t iAppID, char *pRunlogFullName)
{
    if (pServiceName == nullptr || pServiceName[0] == '\0' || iAppID < 0 || pRunlogFullName == nullptr) {
        return 1;
    }
    // The start cuts the service name to 50 characters; so does the directory.
    std::string service(pServiceName, strnlen(pServiceName, RUNLOG_SERVICE_NAME_MAX));
    char dir[RUNLOG_LOG_PATH_SIZE];
    if (LOG_RunlogGetDefaulPath(service.c_str(), iAppID, dir) != 0 || LOG_MkDir(dir) != 0) {
        return 1;
    }
    // Newest live file of that service, else a new name with the current stamp.
    std::string best;
    NewestLiveStamp(dir, service.c_str(), false, best);
    if (best.empty()) {
        char stamp[kStampLen + 1];
        if (LOG_GetLogTime(stamp) != 0) {
            return 1;
        }
        best = stamp;
    }
    return snprintf_s(pRunlogFullName, RUNLOG_FULL_NAME_SIZE, RUNLOG_FULL_NAME_SIZE - 1, "%s%s_%s.log", dir,
                      service.c_str(), best.c_str()) < 0
               ? 1
               : 0;
}

LOG_API uint32_t LOG_IsValidTime(const char *pscDateAndTime, uint32_t uiLength)
{
    if (pscDateAndTime == nullptr || uiLength != kStampLen || strnlen(pscDateAndTime, kStampLen) < kStampLen) {
        LOG_Printf(ERR, "pscDateAndTime err.uiLength = %d", static_cast<int>(uiLength));
        return 0;
    }
    auto field = [pscDateAndTime](size_t at, size_t n) {
        return atoi(std::string(pscDateAndTime + at, n).c_str());
    };
    bool ok = AllDigits(pscDateAndTime, kStampLen) && field(0, 4) >= 2000 && field(4, 2) >= 1 &&
              field(4, 2) <= 12 && field(6, 2) >= 1 && field(6, 2) <= 31 && field(8, 2) <= 23 &&
              field(10, 2) <= 59 && field(12, 2) <= 59;
    if (!ok) {
        LOG_Printf(ERR, "date/time format err.pscDateAndTime:%s", pscDateAndTime);
        return 0;
    }
    return 1;
}

LOG_API uint32_t LOG_GetNewstFileNo(char *strLocalDirPath, uint32_t ulLogType)
{
    if (strLocalDirPath == nullptr || strLocalDirPath[0] == '\0' || ulLogType > SGSN_LOG) {
        return 0xFFFFFFFFU;
    }
    if (g_ulRunlogStarted.load() == 0) {
        return 0;
    }
    uint32_t newest = 0;
    time_t newestTime = 0;
    for (uint32_t no = 1; no <= 10; ++no) {
        char path[RUNLOG_FULL_NAME_SIZE];
        if (snprintf_s(path, sizeof path, sizeof path - 1, "%s/%s_%03u.log", strLocalDirPath, kTypeNames[ulLogType],
                       no) < 0) {
            break;
        }
        struct stat st;
        if (stat(path, &st) != 0) {
            break;
        }
        if (newest == 0 || st.st_mtime > newestTime) {
            newest = no;
            newestTime = st.st_mtime;
        }
    }
    return newest;
}

} // extern "C"
