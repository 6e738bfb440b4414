// Run log: trimming of the gzip archives, by count (the oldest go first)
// and by age (the daily cleaner thread).
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "RunlogFiles.h"
#include "RunlogInternal.h"

namespace {

// Removes archives from a log directory, judging their age by the 14-character stamp in front of
// the suffix and not by the file system's times. For the count limit, LOG_DeleteGzLogFile counts
// the ".gz" names and calls LOG_DeleteFarestFile once for each one too many. For the age limit,
// StartCheckOverTimeFile launches a detached thread that runs LOG_DeleteOverTimeFile once a day on
// the configured directory.
constexpr size_t kArchiveMinLen = 21;
constexpr size_t kArchiveSuffixLen = 7; // ".log.gz" or ".tar.gz"
// A keep count of 2000 is the largest accepted; 2001 is refused.
constexpr uint32_t kMaxArchiveLimit = 2000;
constexpr unsigned kCleanPeriodSec = 86400;

bool IsArchiveName(const char *name, size_t len)
{
    // The length test protects ArchiveStamp: at 21 characters its start offset is 21 - 7 - 14 = 0,
    // and a shorter name would put it before the string.
    return len >= kArchiveMinLen && (EndsWith(name, len, ".tar.gz") || EndsWith(name, len, ".log.gz"));
}

// The 14 characters before an archive's 7-character suffix.
std::string ArchiveStamp(const char *name, size_t len)
{
    // For "other_20230101000000.tar.gz", 27 characters long, the stamp starts at 27 - 7 - 14 = 6.
    // A name with two stamps yields the second.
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

void *CleanOldFileEntry(void *)
{
    return CleanOldFile();
}

} // namespace

extern "C" {

// Counts every name ending in ".gz", with or without a stamp. A missing directory counts as 0,
// while a null path gives 0xFFFFFFFF.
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

// Works in two passes: the first finds the smallest stamp, the second removes a file that carries
// it. A missing directory, or one without archives, is not an error.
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
    // Tells "no archive seen yet" apart from a stamp whose value is 0.
    bool any = false;
    unsigned long long oldest = 0;
    while (struct dirent *entry = readdir(dir)) {
        size_t len = strlen(entry->d_name);
        if (!IsArchiveName(entry->d_name, len)) {
            continue;
        }
        // Full stamps run from year to second at a fixed width, so comparing them as numbers
        // orders them by time.
        unsigned long long stamp = strtoull(ArchiveStamp(entry->d_name, len).c_str(), nullptr, 10);
        if (!any || stamp < oldest) {
            oldest = stamp;
            any = true;
        }
    }
    // The second pass needs the entries from the start again; without this, readdir would still be
    // at the end.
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
        // One file goes per call, even when several share the stamp, because LOG_DeleteGzLogFile
        // counts its calls.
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
    // The path is known to be non-null here, so the count cannot be the 0xFFFFFFFF error value.
    uint32_t count = LOG_GetGzFileNumFromDir(pstDirPath);
    if (count <= uiGzFileMaxNum) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): gz file is not exceed the max num. uiGzFileNum = %d, uiGzFileMaxNum = %d",
                    static_cast<int>(count), static_cast<int>(uiGzFileMaxNum));
        return 0;
    }
    // With 4 names and a limit of 2 this makes 4 - 2 = 2 calls. The early return above keeps the
    // subtraction from wrapping.
    for (uint32_t i = 0; i < count - uiGzFileMaxNum; ++i) {
        LOG_DeleteFarestFile(pstDirPath);
    }
    RUNLOG_DIAG(WARNING, "[PID_LOG]%s(%d): Success LOG_DeleteGzLogFile! ");
    return 0;
}
// Unlike the trimming by count, a directory that cannot be opened is an error here.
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
    // The cast comes before the multiplication so that the product is computed as time_t, not in
    // 32 bits. A cycle of 7 puts the limit 604800 seconds back.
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
        // An archive stamped exactly at the limit is kept.
        if (made < limit) {
            std::string path = JoinPath(pstDirPath, name);
            remove(path.c_str());
            RUNLOG_DIAG(WARNING, "[PID_LOG]%s(%d): Delete gzfile:%s! ", path.c_str());
        }
    }
    closedir(dir);
    return 0;
}

// Loops for the life of the process. The path is copied once, so a later change of the configured
// directory is not followed.
LOG_API void *CleanOldFile(void)
{
    char dir[RUNLOG_LOG_PATH_SIZE];
    memcpy(dir, gstLogConfigInfo.strLogPath, sizeof dir);
    for (;;) {
        if (LOG_DeleteOverTimeFile(dir) != 0) {
            // A failed pass is only reported; the next one comes a day later.
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Delete overtime file fail");
        }
        sleep(kCleanPeriodSec);
    }
    return nullptr;
}

// Call it after the configuration is loaded, because the new thread copies the log path. It
// returns 0 even if no thread could be created.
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

} // extern "C"
