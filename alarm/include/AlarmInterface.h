/* Alarm SDK (libgravmoth): legacy alarms defined in the service's alarm
 * definition XML (results 1 success, 0 failure) and second-generation free
 * alarms with name/value parameters (results 0 success, -1 failure, NULL
 * for a failed pointer). Every send queues a copy; the caller releases its
 * buffer or record with the matching free function in every case. */
#ifndef ALARM_INTERFACE_H
#define ALARM_INTERFACE_H

#include "AlarmTypeDef.h"

#define ALARM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef enum _GEN_CLEAR_TYPE { GEN_ALARM = 0, CLEAR_ALARM = 1 } GenClearType;
typedef enum IS_RETCLEAR { N = 0, Y = 1 } IsRetClear;

/* Alarm-check callback: the JSON text of the alarms to check; the text is
 * the library's and is released when the callback returns. */
typedef void (*AlarmCheckFun)(char *);

#define ALARM_APPID_MAXLEN 64
#define ALARM_SERVICENAME_MAXLEN 64
#define ALARM_SERVICEIP_MAXLEN 64
#define ALARM_NODEIP_MAXLEN 256
#define ALARM_SERVICEID_MAXLEN 256
#define ALARM_SERVICEINSID_MAXLEN 256
#define ALARM_SERVICELABEL_MAXLEN 256

#pragma pack(push, 1)
typedef struct _AlarmParam {
    ALM_CHAR paramName[128];
    ALM_CHAR paramValue[128];
} AlarmParam;

/* One allocation: this 22-byte header, then paramMaxNum slots. */
typedef struct _AlarmObject {
    ALM_CHAR alarmId[10];
    GenClearType alarmType;
    ALM_UINT32 paramMaxNum;
    ALM_UINT32 paramActNum;
    AlarmParam alarmParam[];
} AlarmObject;

typedef struct _TZOAlarmParam {
    ALM_CHAR paramName[128];
    ALM_CHAR paramValue[128];
    struct _TZOAlarmParam *pNextNode;
} TZOAlarmParam;

typedef struct _TZOAlarm {
    ALM_CHAR alarmId[10];
    ALM_INT32 nClearAlarmType;      /* 1: a clear; anything else: an alarm */
    ALM_INT64 uOccurAlarmTime;      /* ms since the epoch; 0: not set */
    TZOAlarmParam *pAlarmParamRoot; /* first parameter, in append order */
    ALM_CHAR serviceName[128];
} TZOAlarm;
#pragma pack(pop)

/* ---- legacy generation ---- */
ALARM_API int InitAlarm(char *xmlFile, char *serviceId, char *serviceInsId, IsRetClear isRetClear);
ALARM_API AlarmObject *AllocAlarmObject(char *inAlarmId, GenClearType typeCode, unsigned int paramNum);
ALARM_API void FreeAlarmObject(AlarmObject *pAlarmObject);
ALARM_API int AppendParam(AlarmObject *pAlarmObject, char *paramName, char *paramValue);
ALARM_API int SendAlarm(AlarmObject *pAlarmObject);

/* ---- second generation, default manager ---- */
ALARM_API int TZOInitGravmoth(void);
ALARM_API int TZORegisterRsetClearInfo(const char *pStrServiceName, const char *pStrServiceId,
                                       const char *pStrServiceInsId, int nRsetClear);
ALARM_API int TZORegisterInfo(const char *pStrServiceName, const char *pServiceLabel);
ALARM_API TZOAlarm *TZOAllocAlarm(const char *pStrAlarmId, int nAlarmType);
ALARM_API int TZOSetAlarmServiceName(TZOAlarm *pAlarm, char *pStrServiceName);
ALARM_API int TZOAppendAlarmParam(TZOAlarm *pTZOAlarmObject, const char *pStrParamName, const char *pStrParamValue);
ALARM_API int TZOResetAlarmTime(TZOAlarm *pTZOAlarmObject, long long uOccurAlarmTime);
ALARM_API int TZOSendAlarm(TZOAlarm *pAlarmEx);
ALARM_API int TZOFreeAlarm(TZOAlarm *pTZOAlarmObject);
ALARM_API int TZORegisterAlarmCheckCallBackFun(const char *szServiceName, AlarmCheckFun callbackFun);

/* ---- second generation, co-process managers (the handle lives for the
 * life of the process) ---- */
ALARM_API void *TZOInitGravmoth4CoProcess(const char *pStrAppId, const char *pStrServiceName, const char *pStrNodeIp,
                                          const char *pStrServiceIp);
ALARM_API int TZORegisterRsetClearInfo4CoProcess(void *pAlarmManagerInstance, const char *pStrServiceName,
                                                 const char *pStrServiceId, const char *pStrServiceInsId,
                                                 int nRsetClear);
ALARM_API int TZORegisterRsetClear(void *pAlarmManagerInstance);
ALARM_API int TZORegisterInfo4CoProcess(void *pAlarmManagerInstance, const char *pStrServiceLabel);
ALARM_API int TZOSendAlarm4CoProcess(void *pAlarmManagerInstance, TZOAlarm *pAlarmEx);
ALARM_API int TZORegisterAlarmCheckCallBackFun4CoProcess(void *pAlarmManagerInstance, AlarmCheckFun callbackFun);

#ifdef __cplusplus
}
#endif

#endif /* ALARM_INTERFACE_H */
