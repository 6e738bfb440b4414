// Run log: the read and save buffers, their locks, the mover,
// the two drains and the exit flush.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "RunlogInternal.h"

LOCAL_SAVE_BUFFER_STRU *gLocalReadBuffer = nullptr;
LOCAL_SAVE_BUFFER_STRU *gLocalSaveBuffer = nullptr;
char *g_outputString = nullptr;
size_t g_outputLength = 0;
unsigned char *gInbuffer = nullptr;
LOG_RECORD_STRU *stLoclog = nullptr;
uint32_t gReadBufferLock = LOG_READ_BUFFER;
uint32_t gSaveBufferLock = LOG_SAVE_BUFFER;
pthread_mutex_t g_RotateLock = PTHREAD_MUTEX_INITIALIZER;

namespace {

pthread_mutex_t g_LogMutexInfo[LOG_MAX_SEM];
std::atomic<bool> g_bLocksReady{false};
uint32_t g_sendOpsFailureTimes = 0; // touched with the save lock held only

constexpr useconds_t kMoverPeriodUs = 100 * 1000;
constexpr useconds_t kFileDrainPeriodUs = 100 * 1000;
constexpr useconds_t kSenderPeriodUs = 500 * 1000;
constexpr uint32_t kSenderFallbackCount = RUNLOG_BUFFER_RECORDS - 2; // more than 2046 held
constexpr uint32_t kSenderFailureLimit = 20;
constexpr size_t kPrefixSize = 200;

void *AllocCleared(size_t size)
{
    return calloc(1, size);
}

// The read and save buffers: 2048 slots of 4 KB, so every record lands on
// a page of its own. They are asked for huge pages (with small ones each
// record would cost the caller a TLB miss) and touched once at the start
// (otherwise a record landing in a never-used slot pays a page fault on
// the caller's thread). They live as long as the process.
void *AllocBuffer(size_t size)
{
    constexpr size_t kHugePage = 2 * 1024 * 1024;
    size_t span = (size + kHugePage - 1) / kHugePage * kHugePage;
    void *raw = mmap(nullptr, span + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    uintptr_t first = reinterpret_cast<uintptr_t>(raw);
    uintptr_t start = (first + kHugePage - 1) & ~(kHugePage - 1);
    if (start > first) {
        munmap(raw, start - first);
    }
    uintptr_t end = first + span + kHugePage;
    if (end > start + span) {
        munmap(reinterpret_cast<void *>(start + span), end - (start + span));
    }
    void *area = reinterpret_cast<void *>(start);
    madvise(area, span, MADV_HUGEPAGE); // advice only: small pages work too
    memset(area, 0, size);
    return area;
}

// Removes the first `count` records, keeping the rest in order.
void DropFront(LOCAL_SAVE_BUFFER_STRU *buffer, uint32_t count)
{
    uint32_t held = buffer->ulWritePos;
    if (count >= held) {
        buffer->ulWritePos = 0;
        return;
    }
    memmove(&buffer->stLogStru[0], &buffer->stLogStru[count],
            static_cast<size_t>(held - count) * sizeof(LOG_RECORD_STRU));
    buffer->ulWritePos = held - count;
}

// Builds one central batch: the prefix and as many of the held records'
// lines as the batch text can take. Returns how many records it covered.
uint32_t BuildCentralBatch(const char *prefix, uint32_t held)
{
    RunlogClearBatch();
    size_t prefixLen = strlen(prefix);
    memcpy(g_outputString, prefix, prefixLen + 1);
    g_outputLength = prefixLen;
    uint32_t covered = 0;
    for (; covered < held; ++covered) {
        LineResult r = RunlogAppendLine(&gLocalSaveBuffer->stLogStru[covered]);
        if (r == LineResult::NoRoom) {
            break;
        }
        if (r == LineResult::Skipped) {
            RUNLOG_DIAG(ERR, "[PID_LOG]%s(%d): Save one log to local fail, ulWritePos = %d, index = %d. ",
                        static_cast<int>(held), static_cast<int>(covered));
        }
    }
    return covered;
}

// Moves the read buffer's records to the save buffer, both locks held. An
// empty save buffer simply changes places with the read buffer. Records
// that find the save buffer full stay in the read buffer, in order, for the
// next pass: a record the caller was told is queued is never discarded.
void MoveReadToSave(uint32_t held)
{
    LOCAL_SAVE_BUFFER_STRU *read = gLocalReadBuffer;
    LOCAL_SAVE_BUFFER_STRU *save = gLocalSaveBuffer;
    if (save->ulWritePos == 0) {
        std::swap(read->ulSendStatus, save->ulSendStatus); // the statuses belong to the roles
        read->ulWritePos = held;
        save->ulReadPos = 0;
        gLocalSaveBuffer = read;
        gLocalReadBuffer = save;
        return;
    }
    uint32_t saved = save->ulWritePos;
    uint32_t room = saved < RUNLOG_BUFFER_RECORDS ? RUNLOG_BUFFER_RECORDS - saved : 0;
    uint32_t moved = held < room ? held : room;
    for (uint32_t i = 0; i < moved; ++i) {
        RunlogCopyRecord(&save->stLogStru[saved + i], &read->stLogStru[i]);
    }
    save->ulWritePos = saved + moved;
    if (moved == 0) {
        return; // the save buffer is full: the records stay where they are
    }
    for (uint32_t i = moved; i < held; ++i) {
        RunlogCopyRecord(&read->stLogStru[i - moved], &read->stLogStru[i]);
    }
    read->ulWritePos = held - moved;
}

// In a forked child, whose only thread is the one that forked: the threads
// that held the run log's locks or were copying records are gone. The locks
// are made anew, and the read buffer keeps the records whose copy was
// complete, in order, so that the child's exit flush ends and writes them.
void ResetInForkedChild()
{
    for (pthread_mutex_t &m : g_LogMutexInfo) {
        pthread_mutex_init(&m, nullptr);
    }
    pthread_mutex_init(&g_RotateLock, nullptr);
    if (gLocalReadBuffer != nullptr) {
        RunlogSlotsInForkedChild();
    }
}

} // namespace

bool RunlogLocksReady()
{
    return g_bLocksReady.load(std::memory_order_acquire);
}

uint32_t RunlogHeldCount(LOCAL_SAVE_BUFFER_STRU *buffer, const char *caller)
{
    uint32_t held = buffer->ulWritePos;
    if (held > RUNLOG_BUFFER_RECORDS) {
        LOG_Printf(ERR, "[RUN_LOG]%s(%d): ulWritePos is out of range, ulWritePos = %d", caller, __LINE__,
                   static_cast<int>(held));
        held = RUNLOG_BUFFER_RECORDS;
    }
    return held;
}

void RunlogWriteRecords(LOCAL_SAVE_BUFFER_STRU *buffer, uint32_t count, const char *caller)
{
    RunlogClearBatch();
    for (uint32_t i = 0; i < count; ++i) {
        LineResult r = RunlogAppendLine(&buffer->stLogStru[i]);
        if (r == LineResult::NoRoom) {
            // A group of long records outgrows the batch text: write what it
            // holds and go on with the rest of the group.
            if (RunlogSaveBatch(false) != 0) {
                LOG_Printf(ERR, "[PID_LOG]%s(%d): Save all logs to local fail", caller, __LINE__);
            }
            r = RunlogAppendLine(&buffer->stLogStru[i]);
        }
        if (r != LineResult::Added) {
            LOG_Printf(ERR, "[PID_LOG]%s(%d): Save one log to local fail, ulWritePos = %d, index = %d. ", caller,
                       __LINE__, static_cast<int>(count), static_cast<int>(i));
        }
    }
    if (RunlogSaveBatch(true) != 0) {
        LOG_Printf(ERR, "[PID_LOG]%s(%d): Save all logs to local fail", caller, __LINE__);
    }
}

extern "C" {

LOG_API uint32_t LOG_SmBCreate(const char *acSmName, uint32_t ulSmInit, uint32_t ulFlags, uint32_t *pulSmID)
{
    (void)acSmName;
    (void)ulSmInit;
    (void)ulFlags;
    if (pulSmID == nullptr || *pulSmID >= LOG_MAX_SEM) {
        return 1;
    }
    return static_cast<uint32_t>(pthread_mutex_init(&g_LogMutexInfo[*pulSmID], nullptr));
}

LOG_API uint32_t LOG_Lock(uint32_t ulSmID, uint32_t ulTimeOutInMillSec)
{
    (void)ulTimeOutInMillSec;
    if (ulSmID >= LOG_MAX_SEM) {
        return 1;
    }
    return static_cast<uint32_t>(pthread_mutex_lock(&g_LogMutexInfo[ulSmID]));
}

LOG_API uint32_t LOG_UnLock(uint32_t ulSmID)
{
    if (ulSmID >= LOG_MAX_SEM) {
        return 1;
    }
    return static_cast<uint32_t>(pthread_mutex_unlock(&g_LogMutexInfo[ulSmID]));
}

LOG_API uint32_t LOG_RunlogLocalFileCfgInitial(void)
{
    // A failed start may be repeated: what was allocated stays.
    if (gLocalSaveBuffer == nullptr) {
        gLocalSaveBuffer = static_cast<LOCAL_SAVE_BUFFER_STRU *>(AllocBuffer(sizeof(LOCAL_SAVE_BUFFER_STRU)));
        if (gLocalSaveBuffer == nullptr) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): fail to alloc memory for gLocalSaveBuffer. ");
            return 1;
        }
    }
    if (gLocalReadBuffer == nullptr) {
        gLocalReadBuffer = static_cast<LOCAL_SAVE_BUFFER_STRU *>(AllocBuffer(sizeof(LOCAL_SAVE_BUFFER_STRU)));
        if (gLocalReadBuffer == nullptr) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): fail to alloc memory for gLocalReadBuffer. ");
            return 1;
        }
    }
    if (g_outputString == nullptr) {
        g_outputString = static_cast<char *>(AllocCleared(RUNLOG_BATCH_SIZE));
        if (g_outputString == nullptr) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): fail to alloc memory for g_outputString. ");
            return 1;
        }
    }
    if (gInbuffer == nullptr) {
        gInbuffer = static_cast<unsigned char *>(AllocCleared(RUNLOG_GZ_AREA_SIZE));
        if (gInbuffer == nullptr) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): fail to alloc memory for gInbuffer. ");
            return 1;
        }
    }
    gLocalSaveBuffer->ulWritePos = 0;
    gLocalSaveBuffer->ulReadPos = 0;
    gLocalSaveBuffer->ulSendStatus = 0;
    gLocalReadBuffer->ulWritePos = 0;
    gLocalReadBuffer->ulReadPos = 0;
    gLocalReadBuffer->ulSendStatus = 1;
    RunlogResetSlots();
    g_outputLength = 0;
    if (stLoclog == nullptr) {
        stLoclog = static_cast<LOG_RECORD_STRU *>(malloc(sizeof(LOG_RECORD_STRU)));
        if (stLoclog == nullptr) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): fail to alloc memory for stLoclog. ");
            return 1;
        }
    }
    if (memset_s(stLoclog, sizeof(LOG_RECORD_STRU), 0, sizeof(LOG_RECORD_STRU)) != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): fail to memory set for stLoclog. ");
        return 1;
    }
    return 0;
}

LOG_API uint32_t LOG_RunlogLockInit(void)
{
    if (RunlogLocksReady()) {
        return 0; // a repeated start keeps the locks it made
    }
    if (LOG_SmBCreate("gReadBufferLock", 1, 0, &gReadBufferLock) != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Unvaliable configure value:gReadBufferLock. ");
        return 1;
    }
    if (LOG_SmBCreate("gSaveBufferLock", 1, 0, &gSaveBufferLock) != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Unvaliable configure value:gSaveBufferLock. ");
        return 1;
    }
    if (pthread_atfork(nullptr, nullptr, ResetInForkedChild) != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): fail to register the fork handler. ");
        return 1;
    }
    g_bLocksReady.store(true, std::memory_order_release);
    return 0;
}

LOG_API uint32_t LOG_Write_to_Buffer(LOG_RECORD_STRU record)
{
    return RunlogQueueRecord(&record);
}

LOG_API void *LOG_Buffer_to_Buffer(void)
{
    if (g_ulRunlogStarted.load() == 0) {
        RUNLOG_DIAG(WARNING, "[RUN_LOG]%s(%d): Runlog not init.");
    }
    while (g_ulRunlogStarted.load() != 0) {
        if (!RunlogLocksReady()) {
            RUNLOG_DIAG(WARNING, "[RUN_LOG]%s(%d): BufferLock not init success.");
            return nullptr;
        }
        LOG_Lock(gSaveBufferLock, 0);
        LOG_Lock(gReadBufferLock, 0);
        uint32_t held = RunlogCloseReadBuffer();
        if (held > 0) {
            MoveReadToSave(held);
        }
        RunlogOpenReadBuffer();
        LOG_UnLock(gReadBufferLock);
        LOG_UnLock(gSaveBufferLock);
        usleep(kMoverPeriodUs);
    }
    return nullptr;
}

LOG_API void *LOG_Buffer_to_File(void)
{
    if (g_ulRunlogStarted.load() == 0) {
        RUNLOG_DIAG(WARNING, "[RUN_LOG]%s(%d): Runlog not init.");
    }
    uint32_t idlePasses = 0;
    while (g_ulRunlogStarted.load() != 0) {
        LOG_Lock(gSaveBufferLock, 0);
        uint32_t held = gLocalSaveBuffer->ulWritePos;
        bool flushed = false;
        if (held >= RUNLOG_FLUSH_THRESHOLD || (idlePasses >= RUNLOG_IDLE_PASSES && held > 0)) {
            idlePasses = 0;
            held = RunlogHeldCount(gLocalSaveBuffer, __FUNCTION__);
            RunlogWriteRecords(gLocalSaveBuffer, held, __FUNCTION__);
            gLocalSaveBuffer->ulWritePos = 0;
            flushed = true;
        }
        idlePasses++;
        LOG_UnLock(gSaveBufferLock);
        // The pause after a write keeps the drain's cadence, but without the
        // save buffer's lock: the mover goes on placing records meanwhile
        // instead of letting the read buffer fill up.
        if (flushed) {
            usleep(kFileDrainPeriodUs);
        }
        LOG_CheckFileMaxSize(g_RunlogFullName);
        usleep(kFileDrainPeriodUs);
    }
    return nullptr;
}

LOG_API uint32_t LOG_Buffer_to_File_With_Failure_Status(void)
{
    if (g_ulRunlogStarted.load() == 0) {
        RUNLOG_DIAG(WARNING, "[RUN_LOG]%s(%d): Runlog not init.");
        return 1;
    }
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): enter LOG_Buffer_to_File_With_Failure_Status.");
    if (!RunlogLocksReady()) {
        RUNLOG_DIAG(WARNING, "[RUN_LOG]%s(%d): BufferLock not init success.");
        return 1;
    }
    uint32_t held = RunlogHeldCount(gLocalSaveBuffer, __FUNCTION__);
    RunlogWriteRecords(gLocalSaveBuffer, held, __FUNCTION__);
    gLocalSaveBuffer->ulWritePos = 0;
    return 0;
}

LOG_API void *LOG_Buffer_to_Ops(void)
{
    if (g_ulRunlogStarted.load() == 0) {
        RUNLOG_DIAG(WARNING, "[RUN_LOG]%s(%d): Runlog not init.");
    }
    char *prefix = static_cast<char *>(malloc(kPrefixSize));
    if (prefix == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d) malloc err. ");
        return nullptr;
    }
    snprintf_s(prefix, kPrefixSize, kPrefixSize - 1, "%d_%s_%s:", static_cast<int>(g_ulAppID), g_ServiceGroup,
               g_scServiceName_new);

    while (g_ulRunlogStarted.load() != 0) {
        if (!RunlogLocksReady()) {
            RUNLOG_DIAG(WARNING, "[RUN_LOG]%s(%d): BufferLock not init success.");
            break;
        }
        LOG_Lock(gSaveBufferLock, 0);
        uint32_t status = gLocalSaveBuffer->ulSendStatus;
        bool skipPass = false;
        bool attempted = false;
        // A batch that does not fit the batch text goes out in several
        // calls; a failed call keeps it and everything after it queued.
        while (gLocalSaveBuffer->ulWritePos > 0) {
            uint32_t held = RunlogHeldCount(gLocalSaveBuffer, __FUNCTION__);
            gLocalSaveBuffer->ulWritePos = held;
            LOG_SEND_MSG_TO_OPS send = g_pfnSendMsgToOps.load();
            attempted = true;
            if (send == nullptr) {
                status = 0;
                gLocalSaveBuffer->ulSendStatus = 0;
                RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Functio LOG_SendMsgToLogPLugin is null");
                break;
            }
            uint32_t covered = BuildCentralBatch(prefix, held);
            char *copy = static_cast<char *>(malloc(g_outputLength + 1));
            if (copy == nullptr) {
                RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):malloc err.");
                RunlogClearBatch();
                skipPass = true; // try again next pass
                break;
            }
            memcpy(copy, g_outputString, g_outputLength + 1);
            status = send(copy);
            gLocalSaveBuffer->ulSendStatus = status;
            if (status != 1) {
                g_sendOpsFailureTimes++;
            }
            free(copy);
            RunlogClearBatch();
            if (status != 1) {
                break;
            }
            if (g_ulDual != 0) {
                g_sendOpsFailureTimes = 0;
                if (covered == held) {
                    LOG_Buffer_to_File_With_Failure_Status();
                } else {
                    RunlogWriteRecords(gLocalSaveBuffer, covered, __FUNCTION__); // only what this call delivered
                }
                LOG_CheckFileMaxSize(g_RunlogFullName);
            }
            DropFront(gLocalSaveBuffer, covered);
        }
        if (attempted && !skipPass && status == 0 &&
            (gLocalSaveBuffer->ulWritePos > kSenderFallbackCount || g_sendOpsFailureTimes >= kSenderFailureLimit)) {
            g_sendOpsFailureTimes = 0;
            LOG_Buffer_to_File_With_Failure_Status();
            LOG_CheckFileMaxSize(g_RunlogFullName);
        }
        LOG_UnLock(gSaveBufferLock);
        usleep(kSenderPeriodUs);
    }
    free(prefix);
    return nullptr;
}

LOG_API void LOG_Buffer_to_File_When_Exit(void)
{
    if (g_ulRunlogStarted.load() == 0 || !RunlogLocksReady()) {
        return;
    }
    // The rotation lock comes before the read buffer's: callers must never
    // wait on the read lock while a rotation compresses the live file.
    LOG_Lock(gSaveBufferLock, 0);
    pthread_mutex_lock(&g_RotateLock);
    LOG_Lock(gReadBufferLock, 0);
    RunlogCloseReadBuffer();
    // The read buffer's records first, then the older ones of the save buffer.
    LOCAL_SAVE_BUFFER_STRU *buffers[] = {gLocalReadBuffer, gLocalSaveBuffer};
    for (LOCAL_SAVE_BUFFER_STRU *buffer : buffers) {
        uint32_t held = RunlogHeldCount(buffer, __FUNCTION__);
        if (held > 0) {
            RunlogWriteRecords(buffer, held, __FUNCTION__);
            buffer->ulWritePos = 0;
        }
    }
    RunlogOpenReadBuffer();
    LOG_UnLock(gReadBufferLock);
    pthread_mutex_unlock(&g_RotateLock);
    LOG_UnLock(gSaveBufferLock);
}

} // extern "C"
