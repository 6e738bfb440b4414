// State shared by the run log's sources. Everything here lives for the
// life of the process: the start allocates it and nothing frees it.
#ifndef RUNLOG_INTERNAL_H
#define RUNLOG_INTERNAL_H

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runlog_interface.h"
#include "vestolk.h"

// Diagnostics that begin with the reporting function and line.
#define RUNLOG_DIAG(level, fmt, ...) LOG_Printf((level), fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

constexpr uint32_t RUNLOG_BUFFER_RECORDS = 2048;
constexpr uint32_t RUNLOG_FLUSH_THRESHOLD = 10; // gReadtoFile
constexpr uint32_t RUNLOG_IDLE_PASSES = 10000;
constexpr size_t RUNLOG_BATCH_SIZE = 8388708;   // 8 MiB + 100
constexpr size_t RUNLOG_GZ_AREA_SIZE = 1048576; // 1 MiB
constexpr size_t RUNLOG_SERVICE_NAME_MAX = 50;
constexpr size_t RUNLOG_INSTANCE_ID_MAX = 15;
constexpr size_t RUNLOG_FULL_NAME_SIZE = 3122;
constexpr size_t RUNLOG_GZ_NAME_SIZE = 512;
constexpr size_t RUNLOG_LOG_PATH_SIZE = 1024;
constexpr size_t RUNLOG_JSON_AREA_SIZE = 4096;
constexpr uint32_t RUNLOG_PID_ANY = 0xFFFF;

typedef struct tag_LOCAL_SAVE_BUFFER_STRU {
    uint32_t ulWritePos;   // records held, in slots 0..ulWritePos-1
    uint32_t ulReadPos;    // kept at 0
    uint32_t ulSendStatus; // last result of the central send function
    LOG_RECORD_STRU stLogStru[RUNLOG_BUFFER_RECORDS];
} LOCAL_SAVE_BUFFER_STRU;

typedef enum tag_LOG_SEM_TYPE {
    LOG_SEM_KERNEL = 1,
    LOG_SEM_BUFFER = 2,
    LOG_READ_BUFFER = 3,
    LOG_SEM_SOCKET = 4,
    LOG_SAVE_BUFFER = 5,
    LOG_MAX_SEM = 6
} LOG_SEM_TYPE;

typedef struct _LOG_CONFIG_INFO {
    char strLogPath[RUNLOG_LOG_PATH_SIZE];
    uint32_t ulLogFileSize;
    uint32_t ulLogFileNum;
} LOG_CONFIG_INFO_STRU;

// ---- process-wide state (RunlogStart.cpp) ----
extern std::atomic<uint32_t> g_ulProcessLevel;
extern std::atomic<uint32_t> g_ulLogCycle;
extern std::atomic<uint32_t> g_ulRunlogStarted;
extern char g_scServiceName[RUNLOG_SERVICE_NAME_MAX + 1];
extern uint32_t g_ulAppID;
extern LOG_APPTYPE g_enAppType;
extern char *g_ServiceInstanceId; // 16 bytes once the start has reserved it
extern std::atomic<LOG_SEND_MSG_TO_OPS> g_pfnSendMsgToOps;
extern std::atomic<uint32_t> gCentralizedStorage;

// ---- buffers and locks (RunlogBuffer.cpp) ----
extern LOCAL_SAVE_BUFFER_STRU *gLocalReadBuffer;
extern LOCAL_SAVE_BUFFER_STRU *gLocalSaveBuffer;
extern char *g_outputString;
extern size_t g_outputLength; // characters in g_outputString
extern unsigned char *gInbuffer;
extern LOG_RECORD_STRU *stLoclog;
extern uint32_t gReadBufferLock;
extern uint32_t gSaveBufferLock;

// ---- centralized settings (RunlogConfig.cpp) ----
extern LOG_CONFIG_INFO_STRU gstLogConfigInfo;
extern char g_scServiceName_new[RUNLOG_SERVICE_NAME_MAX + 1]; // centralized "Dir"
extern char g_ServiceGroup[33];                               // centralized "RootDir"
extern uint32_t g_ulDual;
extern char g_runlogNodeIP[32];

// ---- live file (RunlogFile.cpp) ----
extern char g_RunlogFullName[RUNLOG_FULL_NAME_SIZE];

// Serialises rotation of the live file with the exit flush, which may run
// on the host's thread while the file drain compresses outside the buffer
// locks. Taken after the save buffer's lock and before the read buffer's.
extern pthread_mutex_t g_RotateLock;

// Result of appending one record's line to the batch text.
enum class LineResult { Added, Skipped, NoRoom };
LineResult RunlogAppendLine(LOG_RECORD_STRU *record);
void RunlogClearBatch();
// Appends the batch text to the live file; with `groupEnd` the group's
// closing empty line follows. The batch text is cleared either way.
uint32_t RunlogSaveBatch(bool groupEnd);
// Writes the first `count` records of `buffer` to the live file as one group,
// in as many appends as the batch text needs. Caller holds the save lock.
void RunlogWriteRecords(LOCAL_SAVE_BUFFER_STRU *buffer, uint32_t count, const char *caller);
// Takes the held count of a buffer, reporting and capping a corrupt one.
uint32_t RunlogHeldCount(LOCAL_SAVE_BUFFER_STRU *buffer, const char *caller);

bool RunlogLocksReady();

// Bytes of a record that carry data: the header, the text and the
// terminator its length points at. Records move by these bytes, never by
// the unused tail; a record whose length does not end at a terminator moves
// whole. Readers bound the text by the record, so nothing beyond the copied
// bytes is ever read.
inline size_t RunlogUsedBytes(const LOG_RECORD_STRU *record)
{
    uint32_t length = record->stLogHeader.ulLength;
    if (length < LOG_RECORD_HEADER_LEN || length >= sizeof(LOG_RECORD_STRU) ||
        reinterpret_cast<const unsigned char *>(record)[length] != 0) {
        return sizeof(LOG_RECORD_STRU);
    }
    return static_cast<size_t>(length) + 1;
}

// Copies the used bytes of a record into a slot. The slot's tail keeps
// whatever an earlier record left there: touching it would cost the caller
// a cold cache line and page for every record.
inline void RunlogCopyRecord(LOG_RECORD_STRU *slot, const LOG_RECORD_STRU *record)
{
    memcpy(slot, record, RunlogUsedBytes(record));
}

// Writes the digits of `value` in `base` (10 or 16) backwards, ending just
// before `end`; returns where they start. Records, their suffixes and the
// lines' heads all carry numbers made without printf.
inline char *RunlogDigits(char *end, unsigned long long value, unsigned base = 10, bool upper = false)
{
    const char *digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        *--end = digitSet[value % base];
        value /= base;
    } while (value != 0);
    return end;
}

// Formats a record's text exactly as vsnprintf_s(dest, destMax, count,
// format, args) does (same text, same result), the common conversions
// without the general printf machinery.
int RunlogFormat(char *dest, size_t destMax, size_t count, const char *format, va_list args);

// Producer behind every text entry: queues the used bytes of `record`.
// 0 queued or dropped because the read buffer is full, 1 failure.
uint32_t RunlogQueueRecord(const LOG_RECORD_STRU *record);

// The read buffer's slots (RunlogSlots.cpp). With the read buffer's lock
// held, the close stops callers from taking slots, waits for the copies
// under way and leaves the records taken in slots 0..held-1 of the read
// buffer, in order; returns held. The open lets callers in again, after
// the records still held in the read buffer (its ulWritePos).
void RunlogResetSlots();
uint32_t RunlogCloseReadBuffer();
void RunlogOpenReadBuffer();
// In a forked child: keeps the records whose copy was complete and opens.
void RunlogSlotsInForkedChild();

#endif // RUNLOG_INTERNAL_H
