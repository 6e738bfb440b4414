// Run log: the live file, line making and appends (the drain's side), the
// directory and time utilities it uses. Rotation is in RunlogRotate.cpp,
// trimming of the archives in RunlogTrim.cpp.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "RunlogFiles.h"
#include "RunlogInternal.h"

// Turns log records into text lines, gathers them in a shared batch and appends the batch to the
// live file. LOG_CreateInitlogFile comes first: it makes the directory and sets the name,
// continuing the newest "service_stamp.log" or starting a new one. RunlogAppendLine then adds
// lines until one has no room, and RunlogSaveBatch writes them out and empties the batch. The
// batch and the file name are globals that these functions use without a lock, so appends and
// saves must not overlap. The rest reads and checks 14-digit stamps and makes or searches
// directories.
char g_RunlogFullName[RUNLOG_FULL_NAME_SIZE];

namespace {

constexpr size_t kLiveNameExtra = 19; // "_" + stamp + ".log"
constexpr size_t kLineHeadSize = 58;

// Indexed by level, so it needs an entry for each value up to EMERGENCY. No name is longer than 6
// characters; a longer one would break the 44-byte bound of the line head.
const char *const kLevelNames[] = {"DEBUG", "DEBUG", "INFO", "NOTICE", "WARN", "ERR", "CRITIC", "ALERT", "EMER"};
// Indexed by log type up to SGSN_LOG; the names become file name prefixes in LOG_GetNewstFileNo.
const char *const kTypeNames[] = {"DEBUG", "DW", "IS", "OS", "SD", "SYS_I", "SYS_N", "UPGRADE", "SGSN"};

// Decimal digits of `value`, at least `width` of them, padded with `pad`.
char *PutNumber(char *out, unsigned value, int width, char pad)
{
    // Ten bytes hold the largest 32-bit value, 4294967295. The digits are placed against the end
    // of the area, so their count is the distance from start to that end.
    char digits[10];
    char *start = RunlogDigits(digits + sizeof digits, value);
    int n = static_cast<int>(digits + sizeof digits - start);
    // Pads but never cuts: 7 with width 2 and pad '0' gives "07", while 12345 with width 4 keeps
    // its five digits.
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
    // The level is not checked here; RunlogAppendLine must have refused values above EMERGENCY
    // before.
    const char *level = kLevelNames[head.ulLevel];
    size_t levelLen = strlen(level);
    *p++ = '[';
    // Names are right-aligned in 6 places, so "INFO" gives "[  INFO]".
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
    // Leaves room for "] " and the terminator. With a four-digit year and three-digit
    // milliseconds, 36 bytes are used by now, so an id of 19 characters fits (36 + 19 + 2 = 57)
    // and one of 20 is refused.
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

// Compares with '0' to '9' directly, so the locale plays no part. The caller must make sure that n
// bytes can be read.
bool AllDigits(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
    }
    return true;
}

bool IsDirectory(const std::string &path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts as one.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeLiveName(char *out, size_t outSize, const char *dir, const char *name)
{
    // dir and name are joined without a separator, so dir must end with "/". A name that does not
    // fit gives false.
    return snprintf_s(out, outSize, outSize - 1, "%s%s", dir, name) >= 0;
}

// Greatest stamp of the live files of `service` in `dir` ("" when none);
// false when the directory cannot be opened.
bool NewestLiveStamp(const char *dirPath, const char *service, bool report, std::string &best)
{
    // Cleared before the directory is opened, so best is empty after a failed open as well;
    // LOG_GetRunlogFullName relies on that and ignores the result.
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
        // The name must be longer than "_", stamp and ".log" together, so at least one character
        // is left for the service and the subtractions below cannot wrap around.
        if (len <= kLiveNameExtra || !EndsWith(name, len, ".log")) {
            continue;
        }
        // Comparing the length first demands the whole service name: for service "abc", a file of
        // service "abcd" is passed over.
        if (len - kLiveNameExtra != serviceLen || memcmp(name, service, serviceLen) != 0) {
            if (report) {
                LOG_Printf(DEBUGGING, "%s is not log tzo serviceName . ignore it", name);
            }
            continue;
        }
        // Counted from the end: "abc_20240102030405.log" has 22 characters, so its stamp starts at
        // 22 - 4 - 14 = 4.
        const char *stamp = name + len - 4 - kStampLen;
        if (!AllDigits(stamp, kStampLen)) {
            if (report) {
                LOG_Printf(DEBUGGING, "%s is not log tzo_runlog timestamp. ignore it", name);
            }
            continue;
        }
        std::string s(stamp, kStampLen);
        // Stamps have a fixed width with the year first, so text order is time order.
        if (best.empty() || s > best) {
            best = s; // on equal stamps the first found stays
        }
    }
    closedir(dir);
    return true;
}

} // namespace

// Each field is read on its own with strptime's %Y, the one conversion that
// takes any value of its digits: %m, %d and the others refuse values beyond
// their range, which these stamps have always passed on to mktime.
bool RunlogReadStamp(const char *stamp, struct tm *out)
{
    // The length is tested first so that AllDigits does not read beyond the terminator of a short
    // text.
    if (strnlen(stamp, kStampLen) < kStampLen || !AllDigits(stamp, kStampLen)) {
        return false;
    }
    static const struct {
        size_t at;
        size_t len;
    } kFields[] = {{0, 4}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}};
    int value[6];
    for (size_t i = 0; i < 6; ++i) {
        char digits[5] = {};
        memcpy(digits, stamp + kFields[i].at, kFields[i].len);
        struct tm one;
        memset(&one, 0, sizeof one);
        // The end pointer must lie right behind the field, which proves that all its digits were
        // read. A month "02" is read as the year 2, and adding 1900 to tm_year gives back 2.
        if (strptime(digits, "%Y", &one) != digits + kFields[i].len) {
            return false;
        }
        value[i] = one.tm_year + 1900;
    }
    // Back to the ranges of struct tm: "20240315..." gives tm_year 124 and tm_mon 2. Only these
    // six members are written, so callers clear the struct beforehand.
    out->tm_year = value[0] - 1900;
    out->tm_mon = value[1] - 1;
    out->tm_mday = value[2];
    out->tm_hour = value[3];
    out->tm_min = value[4];
    out->tm_sec = value[5];
    return true;
}

// Empties the batch. Only the used part is zeroed, so the cost follows the length of the text and
// not the size of the area.
void RunlogClearBatch()
{
    if (g_outputLength > 0) {
        memset(g_outputString, 0, g_outputLength);
    }
    g_outputString[0] = '\0';
    g_outputLength = 0;
}

// Adds one record to the batch as a line. Skipped means the record or the state was refused and
// nothing was added; NoRoom means the record is good but the batch must be saved before it is
// offered again. In both cases the batch is unchanged.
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
    // Must stand before FormatLineHead, which uses the level as a table index without a check.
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
    // The one extra byte is the newline; the terminator is not counted, because the next line
    // overwrites it.
    size_t need = headLen + textLen + 1;
    // With ">=", one byte stays free for the terminator: the fullest batch is RUNLOG_BATCH_SIZE -
    // 1 characters long, and end[need] is then the last byte of the area.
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

// Appends the batch to the live file, then empties it. The file is opened by name on each call, so
// a changed g_RunlogFullName takes effect with the next batch. Once the log is started, the batch
// is emptied even after a failure, so lines that could not be written are not tried again.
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
    // Each line already ends with a newline, so this one leaves an empty line behind the group.
    if (groupEnd) {
        ok = fputc('\n', fp) != EOF && ok;
    }
    // The call stands left of "&&" so that it runs even after an earlier failure; the other way
    // round, fclose could be left out and the file would stay open.
    ok = fflush(fp) == 0 && ok;
    ok = fclose(fp) == 0 && ok;
    return ok ? 0 : 1;
}

extern "C" {

// Folds Skipped and NoRoom into 1, so a caller cannot see from the result whether saving the batch
// would help.
LOG_API uint32_t LOG_SaveOneLogToString(LOG_RECORD_STRU *pOneLogMsg)
{
    return RunlogAppendLine(pOneLogMsg) == LineResult::Added ? 0 : 1;
}

LOG_API uint32_t LOG_SaveAllLogToLocal(void)
{
    return RunlogSaveBatch(true);
}

// Hands out a pointer into the constant level table; the caller must neither change nor free the
// text.
LOG_API uint32_t LOG_GetLogLevelStr(uint16_t ulLevel, char **pscLevel)
{
    if (ulLevel > EMERGENCY || pscLevel == nullptr) {
        LOG_Printf(ERR, "ulLevel/pscLevel err. ulLevel = %d", static_cast<int>(ulLevel));
        return 1;
    }
    *pscLevel = const_cast<char *>(kLevelNames[ulLevel]);
    return 0;
}

// Makes the missing parents from left to right, then the directory itself. For "/a/b/c/" it looks
// at "/a" and "/a/b" and then makes "/a/b/c". Both "/" and "\" separate components. An empty name
// or one of more than 1024 characters gives 1.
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
    // Stopping at 1 keeps a lone "/" from becoming an empty name.
    while (end > 1 && isSep(strFName[end - 1])) {
        --end; // trailing separators
    }
    size_t lastSep = 0; // separator before the last component
    for (size_t i = 1; i < end; ++i) {
        // Starting at index 1 keeps a leading separator from giving an empty prefix. A separator
        // behind ":" is passed over, so "C:" is not taken for a directory to make.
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
    // Saved at once, because the stat calls inside IsDirectory may change errno before it is
    // returned.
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

// bYes is written only when stat succeeds. For a missing path the result is stat's -1 as an
// unsigned value, 4294967295, and bYes keeps what it held.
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

// Writes the local time as 14 digits, for example "20240315093005"; the caller's area must hold 15
// bytes.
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
    // Anything but exactly 14 characters is a failure, since the stamp readers depend on the fixed
    // width.
    return n == static_cast<int>(kStampLen) ? 0 : 1;
}

// Returns 0 for a stamp that cannot be read. Fields beyond their range are carried over by mktime:
// "20241301000000" counts as 1 January 2025.
LOG_API time_t LOG_GetLogTimeStamp(char *fileTime)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    if (fileTime == nullptr || !RunlogReadStamp(fileTime, &t)) {
        return 0;
    }
    t.tm_isdst = -1; // daylight saving decided by the system
    return mktime(&t);
}

LOG_API time_t LOG_GetCurrentTimeStamp(void)
{
    return time(nullptr);
}

// Writes only the file name, without the directory. A directory that cannot be opened and one
// without a matching file both give 1, on which LOG_CreateInitlogFile starts a new file.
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

// Chooses the live file at the start. Going on with the newest existing file means that a restart
// does not begin a new one each time.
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
        if (snprintf_s(fullName, sizeof fullName, sizeof fullName - 1, "%s%s_%s.log", dir, g_scServiceName, stamp) <
            0) {
            return 1;
        }
    }
    // The global name changes only after the new one was built in full, so the failures above
    // leave the former name in place.
    memcpy(g_RunlogFullName, fullName, sizeof fullName);
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Get Init Path!pRunlogFullName:%s ", g_RunlogFullName);
    // Mode "a" creates a missing file and leaves the content of an existing one alone.
    FILE *fp = fopen(g_RunlogFullName, "a");
    if (fp == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Open Initfile err! ");
        return 1;
    }
    fclose(fp);
    // fopen creates files with rights that depend on the umask; this sets them to the same value
    // in every case.
    chmod(g_RunlogFullName, 0640);
    return 0;
}

// Gives the name that the live file of a service has under the default directory, not under a
// configured one. It makes that directory but neither creates the file nor touches
// g_RunlogFullName.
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

// Returns 1 for a valid stamp and 0 otherwise, the reverse of the functions here that return 0 on
// success.
LOG_API uint32_t LOG_IsValidTime(const char *pscDateAndTime, uint32_t uiLength)
{
    if (pscDateAndTime == nullptr || uiLength != kStampLen || strnlen(pscDateAndTime, kStampLen) < kStampLen) {
        LOG_Printf(ERR, "pscDateAndTime err.uiLength = %d", static_cast<int>(uiLength));
        return 0;
    }
    struct tm t;
    memset(&t, 0, sizeof t);
    // RunlogReadStamp accepts any digits, so the ranges are checked here: "20241301000000" is
    // refused, though LOG_GetLogTimeStamp converts it. Digits cannot be negative, so hour, minute
    // and second need only an upper bound.
    bool ok = RunlogReadStamp(pscDateAndTime, &t) && t.tm_year + 1900 >= 2000 && t.tm_mon + 1 >= 1 &&
              t.tm_mon + 1 <= 12 && t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_hour <= 23 && t.tm_min <= 59 &&
              t.tm_sec <= 59;
    if (!ok) {
        LOG_Printf(ERR, "date/time format err.pscDateAndTime:%s", pscDateAndTime);
        return 0;
    }
    return 1;
}

// Returns the number of the most recently changed file among "IS_001.log" to "IS_010.log", with
// the prefix chosen by type. 0 means none was found or the log is not started; 0xFFFFFFFF means
// bad arguments.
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
        // The search ends at the first missing number: with 001, 002 and 004 present, 004 is not
        // looked at.
        if (stat(path, &st) != 0) {
            break;
        }
        // On equal times the lower number stays, because only a later time replaces it.
        if (newest == 0 || st.st_mtime > newestTime) {
            newest = no;
            newestTime = st.st_mtime;
        }
    }
    return newest;
}

} // extern "C"
