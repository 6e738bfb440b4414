// Run log: start, level and cycle settings, registrations and exit.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "RunlogInternal.h"

// Starts the run log and holds the process-wide state that the other sources read: level, cycle,
// names, ids and storage mode. LOG_QuimbrelInit checks its arguments, fills these globals, runs
// four setup steps in order, sets the started flag and then launches detached threads. The setters
// and getters work on atomics, so a level or cycle changed later reaches threads that are already
// running. Callbacks are kept as atomic pointers for the same reason.
std::atomic<uint32_t> g_ulProcessLevel{INFORMATIONAL};
// Counted in days: LOG_DeleteOverTimeFile multiplies it by 86400, so 7 keeps an archive for a
// week.
std::atomic<uint32_t> g_ulLogCycle{7};
std::atomic<uint32_t> g_ulRunlogStarted{0};
char g_scServiceName[RUNLOG_SERVICE_NAME_MAX + 1];
uint32_t g_ulAppID = 0;
LOG_APPTYPE g_enAppType = NORMAL;
// Allocated on the first start attempt and reused by a later one if that attempt failed.
char *g_ServiceInstanceId = nullptr;
std::atomic<LOG_SEND_MSG_TO_OPS> g_pfnSendMsgToOps{nullptr};
// Nonzero makes the start launch LOG_Buffer_to_Ops, zero LOG_Buffer_to_File.
std::atomic<uint32_t> gCentralizedStorage{0};

namespace {

std::atomic<SetLogLevel> g_pfnSetLogLevel{nullptr};
std::atomic<SetLogCycle> g_pfnSetLogCycle{nullptr};

// Level and cycle are process-wide; the pid is only checked.
bool PidAccepted(uint32_t pid, const char *caller)
{
    // The pid is unsigned, so 1023 passes and 1024 is refused.
    if (pid < 1024 || pid == RUNLOG_PID_ANY) {
        return true;
    }
    LOG_Printf(ERR, "[RUN_LOG]%s(%d): PID %d invalid(0~1024) . ", caller, __LINE__, static_cast<int>(pid));
    return false;
}

// pthread_create wants a function taking a pointer, while the worker bodies take nothing. The
// body's address therefore travels as the argument and is cast back to its true type before the
// call.
void *ThreadEntry(void *arg)
{
    auto body = reinterpret_cast<void *(*)(void)>(arg);
    return body();
}

// Nobody joins these threads, so they are created detached and the system frees their resources
// when they end.
bool StartDetached(void *(*body)(void))
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, ThreadEntry, reinterpret_cast<void *>(body));
    pthread_attr_destroy(&attr);
    return rc == 0;
}

} // namespace

extern "C" {

// ---- start ----

LOG_API uint32_t LOG_QuimbrelInit(const char *pServiceName, int32_t iAppID)
{
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):enter");
    // Checked before any global is written, so a refused call leaves the settings as they were. An
    // app id of 0 is accepted.
    if (pServiceName == nullptr || pServiceName[0] == '\0' || iAppID < 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):serviceName/appID is err, AppID = %d", iAppID);
        return 1;
    }
    // A repeated start reports success but keeps the first name and id. The acquire load pairs
    // with the release store below.
    if (g_ulRunlogStarted.load(std::memory_order_acquire) != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Runlog has already Init!");
        return 0;
    }
    g_enAppType = NORMAL;
    g_ulAppID = static_cast<uint32_t>(iAppID);
    if (g_ServiceInstanceId == nullptr) {
        g_ServiceInstanceId = static_cast<char *>(calloc(RUNLOG_INSTANCE_ID_MAX + 1, 1));
        if (g_ServiceInstanceId == nullptr) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d) malloc err. ");
            return 1;
        }
    }
    // A longer name is cut to the 50 characters the field holds.
    strncpy_s(g_scServiceName, sizeof g_scServiceName, pServiceName, RUNLOG_SERVICE_NAME_MAX);

    // An unset variable and an empty one are treated alike: both give "None".
    const char *commonIp = getenv("COMMONIP");
    if (commonIp != nullptr && commonIp[0] != '\0') {
        strncpy_s(g_ServiceInstanceId, RUNLOG_INSTANCE_ID_MAX + 1, commonIp, RUNLOG_INSTANCE_ID_MAX);
    } else {
        strcpy_s(g_ServiceInstanceId, RUNLOG_INSTANCE_ID_MAX + 1, "None");
    }
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d):g_scServiceName is [%s]!", g_scServiceName);
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):g_ServiceInstanceId is [%s]!", g_ServiceInstanceId);

    // These four steps run before the started flag is set. If one fails, the flag stays 0 and a
    // later call runs them all again.
    if (LOG_RunlogLocalFileCfgInitial() != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):RunlogLock Init when Configuring... ");
        return 1;
    }
    if (LOG_RunlogLockInit() != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):RunlogLock Init Failed Falied When Init... ");
        return 1;
    }
    if (LOG_RunlogCfgInitial() != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):LOG_RunlogCfgInitial when Init... ");
        return 1;
    }
    if (LOG_CreateInitlogFile() != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):LOG_CreateInitlogFile err. ");
        return 1;
    }
    // Set before any worker exists: every worker loops only while it is set.
    g_ulRunlogStarted.store(1, std::memory_order_release);
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Init Runlog Compoment Successfully!");

    // This worker runs in both storage modes; the second one depends on the mode.
    if (!StartDetached(LOG_Buffer_to_Buffer)) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Buffer_to_Buffer Thread Create failed When Init... ");
        return 1;
    }
    // The mode is read once here, so changing it later does not swap the worker. The send status
    // is reset before the thread that could use it exists.
    if (gCentralizedStorage.load() != 0) {
        gLocalSaveBuffer->ulSendStatus = 0;
        if (!StartDetached(LOG_Buffer_to_Ops)) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Buffer_to_Ops Thread Create failed When Init... ");
            return 1;
        }
    } else if (!StartDetached(LOG_Buffer_to_File)) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Buffer_to_File Thread Create failed When Init... ");
        return 1;
    }
    // The result is not checked: a cleaner that cannot be created does not fail the start.
    StartCheckOverTimeFile();
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):leave.");
    return 0;
}

// ---- level, cycle, callbacks ----

LOG_API uint32_t LOG_SetPIDLevel(uint32_t ulPid, uint32_t ulLogLevel, uint32_t bFlag)
{
    (void)bFlag;
    // A refused pid returns before the level is stored or the callback runs.
    if (!PidAccepted(ulPid, __FUNCTION__)) {
        return 1;
    }
    if (ulLogLevel > LOG_LEVEL_BUTT) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Level %d invalid(0~7). ", static_cast<int>(ulLogLevel));
        return 1;
    }
    g_ulProcessLevel.store(ulLogLevel, std::memory_order_relaxed);
    // Loaded once, so the null test and the call use the same pointer even if another handler is
    // registered in between. The new level is already stored when the handler runs on the caller's
    // thread.
    SetLogLevel callback = g_pfnSetLogLevel.load();
    if (callback != nullptr) {
        callback(0, static_cast<uint8_t>(ulLogLevel));
    }
    return 0;
}

LOG_API uint32_t LOG_SetPIDCycle(uint32_t ulPid, uint32_t ulLogCycle, uint32_t bFlag)
{
    (void)bFlag;
    if (!PidAccepted(ulPid, __FUNCTION__)) {
        return 1;
    }
    // The cleaner reads this on its next daily pass; 3 then removes archives older than 259200
    // seconds.
    g_ulLogCycle.store(ulLogCycle, std::memory_order_relaxed);
    return 0;
}

LOG_API uint32_t LOG_GetRunlogLevel(uint32_t ulPid)
{
    if (!PidAccepted(ulPid, __FUNCTION__)) {
        return LOG_LEVEL_BUTT;
    }
    uint32_t level = g_ulProcessLevel.load(std::memory_order_relaxed);
    if (level == LOG_LEVEL_BUTT) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Get LOGLEVEL Invalid(0-7). ");
        return LOG_LEVEL_BUTT;
    }
    return level;
}

// Takes no pid and falls back to DEBUGGING when the stored value lies above EMERGENCY.
LOG_API LOG_LEVEL LOG_GetCurrentLogLevel(void)
{
    uint32_t level = g_ulProcessLevel.load(std::memory_order_relaxed);
    if (level > EMERGENCY) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Get LOGLEVEL Invalid(0-8), ulLogLevel is %d.", static_cast<int>(level));
        return DEBUGGING;
    }
    return static_cast<LOG_LEVEL>(level);
}

// Null is refused and leaves the earlier handler in place, so a handler can be replaced but not
// removed.
LOG_API uint32_t RegisterSetLogLevelHandler(SetLogLevel pFun)
{
    if (pFun == nullptr) {
        return 1;
    }
    g_pfnSetLogLevel.store(pFun);
    return 0;
}

LOG_API uint32_t RegisterSetLogCycleHandler(SetLogCycle pFun)
{
    if (pFun == nullptr) {
        return 1;
    }
    g_pfnSetLogCycle.store(pFun);
    return 0;
}

// Null clears gCentralizedStorage and returns 1, but keeps a handler stored earlier.
LOG_API uint32_t LOG_RegisterSendMgr(LOG_SEND_MSG_TO_OPS pFun)
{
    if (pFun == nullptr) {
        gCentralizedStorage.store(0);
        return 1;
    }
    g_pfnSendMsgToOps.store(pFun);
    return 0;
}

// Writes one diagnostic and stops nothing: the started flag stays set and the threads run on.
LOG_API uint32_t LOG_RunlogExit(void)
{
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d):enter.");
    return 0;
}

} // extern "C"
