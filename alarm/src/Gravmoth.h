// Internal enumerations and the queued legacy alarm record.
#ifndef GRAVMOTH_H
#define GRAVMOTH_H

#include "AlarmTypeDef.h"

// Names the small integer states of alarms and defines a fixed-size record holding a legacy alarm
// with its texts inline, so copying the record copies the texts. The enumerators are unscoped, so
// names such as CLEAR and AUTO enter the global scope of each includer.
typedef enum { EU_GEN_CLEAR_ERROR = -1, GENERATE = 0, CLEAR = 1 } EU_GEN_CLEAR_TYPE;
typedef enum { EU_ERROT_TPYE = -1, EU_EVENT = 0, EU_FAULT = 1, EU_RECOVERY = 2 } EU_ALARM_TYPE;
typedef enum { AUTO = 0, MAMUAL = 1, NOTCLEAR = 2 } EU_ALARM_CLEAR_TYPE;
typedef enum { NO_RSET = 0, YES_RSET = 1 } RSET_CLEAR_TYPE;
typedef enum { ALM_NOT_INIT = 0, ALM_FINSH_INIT = 1 } InitStatus;

#pragma pack(push, 1)
// Packed to one byte, so there is no padding and the wide integers may be unaligned; access them
// through the record, not through plain pointers to members.
typedef struct _AlarmModel {
    ALM_INT64 lSerialNo;
    ALM_CHAR strAppId[64];
    ALM_CHAR appName[64];
    ALM_CHAR serviceName[64];
    ALM_CHAR strAlarmId[10];
    ALM_CHAR nodeID[256];
    ALM_CHAR serviceID[256];
    ALM_CHAR serviceInsID[256];
    ALM_INT64 rsetClear;
    ALM_INT64 euAlarmEventType;
    ALM_INT64 euGenClearAlarmType;
    ALM_CHAR strAlarmName[256];
    ALM_INT64 euAlarmLevel;
    ALM_INT64 alarmGenTime;
    ALM_INT64 alarmClearTime;
    ALM_INT64 euAlarmClearType;
    ALM_INT64 euIsCanAutoClearType;
    ALM_INT64 euIsGlobal;
    ALM_INT64 euEventType;
    ALM_CHAR probableCause[512];
    ALM_CHAR location[2048];
    ALM_CHAR appendInfo[2048];
    ALM_INT64 transientPeriod;
    ALM_INT64 toggleStartPeriod;
    ALM_INT64 toggleEndPeriod;
    ALM_INT64 toggleThreshold;
} AlarmModel;
#pragma pack(pop)

#endif // GRAVMOTH_H
