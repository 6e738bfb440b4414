/* Run log: levels, types and the record that the text entries queue. */
#ifndef RUNLOG_TYPES_H
#define RUNLOG_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tagLOG_LEVEL {
    TRACE = 0,
    DEBUGGING = 1,
    INFORMATIONAL = 2,
    NOTIFICATION = 3,
    WARNING = 4,
    ERR = 5,
    CRITICAL = 6,
    ALERT = 7,
    EMERGENCY = 8,
    LOG_LEVEL_BUTT = 9 /* as the process level it drops every record */
} LOG_LEVEL;

typedef enum _LOG_TYPE {
    DEBUG_LOG = 0,
    DW_LOG = 1,
    IS_LOG = 2,
    OS_LOG = 3,
    SD_LOG = 4,
    SYS_I = 5,
    SYS_N = 6,
    UPGRD_LOG = 7,
    SGSN_LOG = 8,
    LOG_TYPE_BUTT = 9
} LOG_TYPE;

typedef enum enumPRINT {
    DISPLAY_PRINT = 0,
    INFO_PRINT = 1,
    NORMAL_PRINT = 2,
    WARNING_PRINT = 3,
    ERROR_PRINT = 4
} PRINT_LEVEL;

typedef enum tagLOG_APPTYPE { NORMAL = 0, SNM = 1, SMA = 2, APPTYPE_BUTT = 3 } LOG_APPTYPE;

typedef struct tagLOG_SYS_TIME_STRU {
    uint16_t usYear;
    uint8_t ucMonth;
    uint8_t ucDate;
    uint8_t ucHour;
    uint8_t ucMinute;
    uint8_t ucSecond;
    uint16_t ucMSecond;
    uint8_t ucUtcSign;   /* not filled */
    uint8_t ucUtcHour;   /* not filled */
    uint8_t ucUtcMinute; /* not filled */
    uint8_t ucReserve[2];
} LOG_SYS_TIME_STRU;

typedef struct tagLOG_RECORD_HEADER_STRU {
    uint32_t ulLength; /* text length + 28 (the header); 28..4096 */
    uint32_t ulLogType;
    uint32_t ulLevel;
    LOG_SYS_TIME_STRU stLogTime;
} LOG_RECORD_HEADER_STRU;

#define LOG_RECORD_HEADER_LEN 28U
#define LOG_RECORD_VALUE_LEN 4068U
#define LOG_RECORD_MAX_TEXT 4066U /* characters of text in one record */

typedef struct _LOG_RECORD {
    LOG_RECORD_HEADER_STRU stLogHeader;
    uint8_t aucValue[LOG_RECORD_VALUE_LEN]; /* NUL-terminated; last byte always 0 */
} LOG_RECORD_STRU;

#ifdef __cplusplus
static_assert(sizeof(LOG_SYS_TIME_STRU) == 16, "time stamp layout");
static_assert(offsetof(LOG_SYS_TIME_STRU, ucSecond) == 6, "time stamp layout");
static_assert(offsetof(LOG_SYS_TIME_STRU, ucMSecond) == 8, "time stamp layout");
static_assert(offsetof(LOG_SYS_TIME_STRU, ucUtcSign) == 10, "time stamp layout");
static_assert(offsetof(LOG_SYS_TIME_STRU, ucReserve) == 13, "time stamp layout");
static_assert(sizeof(LOG_RECORD_HEADER_STRU) == LOG_RECORD_HEADER_LEN, "record header layout");
static_assert(offsetof(LOG_RECORD_HEADER_STRU, ulLogType) == 4, "record header layout");
static_assert(offsetof(LOG_RECORD_HEADER_STRU, ulLevel) == 8, "record header layout");
static_assert(offsetof(LOG_RECORD_HEADER_STRU, stLogTime) == 12, "record header layout");
static_assert(offsetof(LOG_RECORD_STRU, aucValue) == LOG_RECORD_HEADER_LEN, "record layout");
static_assert(sizeof(LOG_RECORD_STRU) == 4096, "record layout");
#endif

/* Called with 0 and the new level after every accepted level change. */
typedef void (*SetLogLevel)(uint32_t ulPid, uint8_t ucLevel);
/* Can be registered; never called. */
typedef void (*SetLogCycle)(uint32_t ulPid, uint8_t ucCycle);
/* Central send function: 1 delivered, 0 not delivered (may fall back to the
 * local file), anything else not delivered (only resent). Runs on the
 * sender drain with the save buffer's lock held: it must copy what it keeps
 * and must not call LOG_Buffer_to_File_When_Exit. */
typedef uint32_t (*LOG_SEND_MSG_TO_OPS)(char *pBatch);

#ifdef __cplusplus
}
#endif

#endif /* RUNLOG_TYPES_H */
