// Run log: the text entries, record making and the library's diagnostics.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "RunlogInternal.h"

namespace {

constexpr size_t kFormatLimit = 4069;  // formats this long are refused
constexpr size_t kComposeSize = 4067;  // composed text and terminator
constexpr size_t kPositionLimit = 511; // prefix and suffix of a composed text
constexpr size_t kDiagTextMax = 4093;

// Per-thread cache of the kernel thread id, its "(LWP %d)  " prefix and the
// local time of the current second. Initial-exec TLS: the general model
// costs a call on every access from a shared library.
struct ThreadCache {
    pid_t tid;
    size_t prefixLen;
    char prefix[32];
    time_t sec;
    struct tm local;
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache t_cache = {0, 0, {0}, -1, {}};

// A forked child's thread has a new id.
void ForgetThreadId()
{
    t_cache.tid = 0;
    t_cache.prefixLen = 0;
}

pid_t KernelThreadId()
{
    static const int registered = pthread_atfork(nullptr, nullptr, ForgetThreadId);
    (void)registered;
    if (t_cache.tid == 0) {
        t_cache.tid = static_cast<pid_t>(syscall(SYS_gettid));
        t_cache.prefixLen = 0;
    }
    return t_cache.tid;
}

// Writes "(LWP %d)  " with the calling thread's id; returns its length.
// `out` has room for the whole cached area: a copy of constant size is a
// few moves, and what lies beyond the prefix is overwritten by the text.
size_t ThreadPrefix(char *out)
{
    pid_t tid = KernelThreadId();
    if (t_cache.prefixLen == 0) {
        int n = snprintf(t_cache.prefix, sizeof t_cache.prefix, "(LWP %d)  ", static_cast<int>(tid));
        t_cache.prefixLen = n > 0 ? static_cast<size_t>(n) : 0;
    }
    memcpy(out, t_cache.prefix, sizeof t_cache.prefix);
    return t_cache.prefixLen;
}

// Local time of a second, cached per thread: converting it afresh costs a
// look at the time zone on every record.
const struct tm &LocalTimeOf(time_t sec)
{
    if (sec != t_cache.sec) {
        localtime_r(&sec, &t_cache.local);
        t_cache.sec = sec;
    }
    return t_cache.local;
}

// "\t in <file>(<line>)", cut to kPositionLimit characters, made without
// printf: every source-position record has one. Measured first, so that
// the text before it knows its room, then written straight into the record.
class SourceSuffix {
public:
    SourceSuffix(const char *file, unsigned line) : m_file(file)
    {
        char *t = m_tail + sizeof m_tail;
        *--t = ')';
        t = RunlogDigits(t, line);
        *--t = '(';
        m_tailStart = t;
        size_t tailLen = static_cast<size_t>(m_tail + sizeof m_tail - t);
        size_t fileLen = strnlen(file, kPositionLimit);
        m_fileTake = fileLen < kPositionLimit - kHeadLen ? fileLen : kPositionLimit - kHeadLen;
        size_t left = kPositionLimit - kHeadLen - m_fileTake;
        m_tailTake = tailLen < left ? tailLen : left;
    }

    size_t Length() const { return kHeadLen + m_fileTake + m_tailTake; }

    // Writes the suffix and its terminator at `out`.
    void WriteTo(char *out) const
    {
        memcpy(out, "\t in ", kHeadLen);
        memcpy(out + kHeadLen, m_file, m_fileTake);
        memcpy(out + kHeadLen + m_fileTake, m_tailStart, m_tailTake);
        out[Length()] = '\0';
    }

private:
    static constexpr size_t kHeadLen = 5;
    const char *m_file;
    char m_tail[16]; // "(" digits ")", built backwards
    const char *m_tailStart;
    size_t m_fileTake;
    size_t m_tailTake;
};

// Standard output may be a pipe whose reader has gone: the write then fails
// with EPIPE, and the SIGPIPE it raises on this thread is blocked and then
// taken back, so that the host never dies of its own log.
void WriteWithoutSigpipe(const char *text, size_t len)
{
    sigset_t pipeSet;
    sigset_t old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    bool pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    bool blocked = pthread_sigmask(SIG_BLOCK, &pipeSet, &old) == 0;
    ssize_t n = write(STDOUT_FILENO, text, len);
    if (n < 0 && errno == EPIPE && blocked && !pendingBefore) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {}
    }
    if (blocked) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
}

// The last step of record making: the record's text (of `textLen`
// characters, terminated) is in place and its header zeroed; stamp it and
// queue it.
uint32_t StampAndQueue(LOG_RECORD_STRU &record, uint32_t level, uint32_t type, size_t textLen)
{
    LOG_GetLocalTime(&record.stLogHeader.stLogTime);
    record.stLogHeader.ulLevel = level;
    record.stLogHeader.ulLogType = type;
    record.stLogHeader.ulLength = static_cast<uint32_t>(textLen) + LOG_RECORD_HEADER_LEN;
    if (RunlogQueueRecord(&record) != 0) {
        LOG_Printf(ERR, "[RUN_LOG]%s(%d): Read to Buffer Failed.", "LOG_PrintToFile", __LINE__);
        return 1;
    }
    return 0;
}

} // namespace

extern "C" {

LOG_API uint32_t LOG_Printf(uint32_t ulLevel, const char *pucFormat, ...)
{
    if (ulLevel < g_ulProcessLevel.load(std::memory_order_relaxed)) {
        return 0;
    }
    if (pucFormat == nullptr) {
        return 1;
    }
    char text[kDiagTextMax + 1];
    va_list ap;
    va_start(ap, pucFormat);
    int n = vsnprintf_s(text, sizeof text, kDiagTextMax, pucFormat, ap);
    va_end(ap);
    if (n <= 0) {
        return 1;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmNow;
    localtime_r(&tv.tv_sec, &tmNow);
    char line[kDiagTextMax + 64];
    int len = snprintf(line, sizeof line, "[%d/%d/%d %d:%d:%d]%s\n", tmNow.tm_year + 1900, tmNow.tm_mon + 1,
                       tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec, text);
    if (len > 0) {
        // One write per diagnostic so that lines of two threads never mix.
        WriteWithoutSigpipe(line, static_cast<size_t>(len));
    }
    return 1;
}

LOG_API uint32_t LOG_GetLocalTime(LOG_SYS_TIME_STRU *pstTime)
{
    if (pstTime == nullptr) {
        LOG_Printf(ERR, "NULL Time pointer!");
        return 1;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const struct tm &tmNow = LocalTimeOf(tv.tv_sec);
    memset(pstTime, 0, sizeof *pstTime);
    pstTime->usYear = static_cast<uint16_t>(tmNow.tm_year + 1900);
    pstTime->ucMonth = static_cast<uint8_t>(tmNow.tm_mon + 1);
    pstTime->ucDate = static_cast<uint8_t>(tmNow.tm_mday);
    pstTime->ucHour = static_cast<uint8_t>(tmNow.tm_hour);
    pstTime->ucMinute = static_cast<uint8_t>(tmNow.tm_min);
    pstTime->ucSecond = static_cast<uint8_t>(tmNow.tm_sec);
    pstTime->ucMSecond = static_cast<uint16_t>(tv.tv_usec / 1000);
    return 0;
}

// ---- record making ----

LOG_API uint32_t LOG_PrintToFile(uint32_t ulLevel, uint32_t ulLogType, char *pMessage, va_list pa)
{
    if (ulLogType > SGSN_LOG) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Invalid log type %d. ", static_cast<int>(ulLogType));
        ulLogType = DEBUG_LOG;
    }
    if (ulLevel > EMERGENCY) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Invalid Level %d. ", static_cast<int>(ulLevel));
        ulLevel = ERR;
    }
    if (pMessage == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Meet null ptr: pMessage = 0x%x. ", 0U);
        return 1;
    }
    if (ulLevel < g_ulProcessLevel.load(std::memory_order_relaxed)) {
        RUNLOG_DIAG(DEBUGGING, "[RUN_LOG]%s(%d): Lower Level %d.", static_cast<int>(ulLevel));
        return 0;
    }

    LOG_RECORD_STRU record;
    memset(&record.stLogHeader, 0, sizeof record.stLogHeader);
    record.aucValue[0] = '\0';
    char *text = reinterpret_cast<char *>(record.aucValue);
    va_list ap;
    va_copy(ap, pa);
    int n = RunlogFormat(text, LOG_RECORD_MAX_TEXT + 1, LOG_RECORD_MAX_TEXT, pMessage, ap);
    va_end(ap);
    if (n <= 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Format string err, err num:%d.", n);
        return 1;
    }
    return StampAndQueue(record, ulLevel, ulLogType, static_cast<size_t>(n));
}

// ---- text entries ----

LOG_API uint32_t LOG_TextAdaptEx(uint32_t ulLevel, uint32_t ulModule, uint32_t ulLogType, const char *pMessage,
                                 va_list args)
{
    (void)ulModule;
    if (g_ulRunlogStarted.load(std::memory_order_acquire) == 0) {
        return 1;
    }
    if (pMessage == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): pMessage err.");
        return 1;
    }
    if (ulLevel > EMERGENCY) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): ulInLevel err %d.", static_cast<int>(ulLevel));
        ulLevel = EMERGENCY;
    }
    if (ulLogType > SGSN_LOG) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): ulInLogType err.");
        ulLogType = DEBUG_LOG;
    }
    if (LOG_PrintToFile(ulLevel, ulLogType, const_cast<char *>(pMessage), args) != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): fail PrintToFile.");
        return 1;
    }
    return 0;
}

LOG_API uint32_t LOG_TextAdapt(uint32_t ulLevel, uint32_t ulModule, uint32_t ulLogType, const char *pMessage, ...)
{
    if (pMessage == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Input Pointer NUll.");
        return 1;
    }
    if (strnlen(pMessage, kFormatLimit) >= kFormatLimit) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): The Message is too Long.");
        return 1;
    }
    va_list ap;
    va_start(ap, pMessage);
    uint32_t rc = LOG_TextAdaptEx(ulLevel, ulModule, ulLogType, pMessage, ap);
    va_end(ap);
    return rc;
}

LOG_API void Runlog_TextAdaptEx(uint32_t uLogLevel, const char *lpFileName, int32_t uLine, const char *lpFormat,
                                va_list args)
{
    if (lpFileName == nullptr || lpFormat == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): null input param error. ");
        return;
    }
    // Decide before composing anything: the record is handed on as
    // LOG_TextAdapt(level, tid, DEBUG_LOG, "%s", text) would take it.
    if (g_ulRunlogStarted.load(std::memory_order_acquire) == 0) {
        return;
    }
    uint32_t level = uLogLevel;
    if (level > EMERGENCY) {
        LOG_Printf(ERR, "[RUN_LOG]%s(%d): ulInLevel err %d.", "LOG_TextAdaptEx", __LINE__, static_cast<int>(level));
        level = EMERGENCY;
    }
    if (level < g_ulProcessLevel.load(std::memory_order_relaxed)) {
        LOG_Printf(DEBUGGING, "[RUN_LOG]%s(%d): Lower Level %d.", "LOG_PrintToFile", __LINE__, static_cast<int>(level));
        return;
    }

    // "\t in %s(%u)", cut to 511 characters like the other limits.
    SourceSuffix suffix(lpFileName, static_cast<unsigned>(uLine));
    size_t suffixLen = suffix.Length();

    // The composition is the record's text itself: prefix, text and suffix
    // are written in place, once.
    LOG_RECORD_STRU record;
    char *composed = reinterpret_cast<char *>(record.aucValue);
    size_t prefixLen = ThreadPrefix(composed);
    size_t room = kComposeSize - prefixLen - suffixLen - 1; // characters left for the text
    char *text = composed + prefixLen;
    va_list ap;
    va_copy(ap, args);
    RunlogFormat(text, kComposeSize - prefixLen, room, lpFormat, ap);
    va_end(ap);
    size_t textLen = strnlen(text, room);
    if (textLen >= room) {
        textLen = room;
        memcpy(text + room - 3, "...", 3);
    }
    suffix.WriteTo(text + textLen);

    memset(&record.stLogHeader, 0, sizeof record.stLogHeader);
    if (StampAndQueue(record, level, DEBUG_LOG, prefixLen + textLen + suffixLen) != 0) {
        LOG_Printf(ERR, "[RUN_LOG]%s(%d): fail PrintToFile.", "LOG_TextAdaptEx", __LINE__);
    }
}

LOG_API void Runlog_TextAdapt(uint32_t uLogLevel, const char *lpFileName, int32_t uLine, const char *lpFormat, ...)
{
    va_list ap;
    va_start(ap, lpFormat);
    Runlog_TextAdaptEx(uLogLevel, lpFileName, uLine, lpFormat, ap);
    va_end(ap);
}

LOG_API uint32_t LOG_PlatAdaptText(uint32_t enLevel, const char *pszFmtString, ...)
{
    if (pszFmtString == nullptr) {
        return 1;
    }
    va_list ap;
    va_start(ap, pszFmtString);
    uint32_t rc = LOG_TextAdaptEx(enLevel, 0, DEBUG_LOG, pszFmtString, ap);
    va_end(ap);
    return rc;
}

LOG_API uint32_t LOG_Text(uint32_t enLevel, uint32_t enLogType, const char *pMessage, ...)
{
    if (pMessage == nullptr) {
        return 1;
    }
    va_list ap;
    va_start(ap, pMessage);
    uint32_t rc = LOG_TextAdaptEx(enLevel, 0, enLogType, pMessage, ap);
    va_end(ap);
    return rc;
}

LOG_API uint32_t LOG_TextEx(uint32_t enLevel, uint32_t ulModule, uint32_t enLogType, const char *pMessage, ...)
{
    if (pMessage == nullptr) {
        return 1;
    }
    va_list ap;
    va_start(ap, pMessage);
    uint32_t rc = LOG_TextAdaptEx(enLevel, ulModule, enLogType, pMessage, ap);
    va_end(ap);
    return rc;
}

LOG_API void DISPLAY(const char *pucInfo, ...)
{
    if (pucInfo == nullptr) {
        return;
    }
    va_list ap;
    va_start(ap, pucInfo);
    LOG_TextAdaptEx(INFORMATIONAL, 0, DEBUG_LOG, pucInfo, ap);
    va_end(ap);
}

LOG_API void LevelPrintf(uint32_t enPrintLevel, const char *pucInfo, ...)
{
    if (pucInfo == nullptr) {
        return;
    }
    uint32_t level;
    switch (enPrintLevel) {
    case DISPLAY_PRINT: level = NOTIFICATION; break;
    case INFO_PRINT: level = DEBUGGING; break;
    case NORMAL_PRINT: level = INFORMATIONAL; break;
    case WARNING_PRINT: level = WARNING; break;
    case ERROR_PRINT: level = ERR; break;
    default: level = DEBUGGING; break;
    }
    va_list ap;
    va_start(ap, pucInfo);
    LOG_TextAdaptEx(level, 0, DEBUG_LOG, pucInfo, ap);
    va_end(ap);
}

} // extern "C"
