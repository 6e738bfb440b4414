// The legacy alarm manager: checks alarms against their definitions,
// renders their bilingual texts and posts them in batches to the agent.
#ifndef ALARM_MANAGER_H
#define ALARM_MANAGER_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>

#include "Alarm.h"
#include "AlarmReadConfFile.h"
#include "Gravmoth.h"
#include "RestTypeDef.h"

// The values are written out, and 29 to 49 are free before DATA_TYPE_BUTT, so a type can be added
// there without renumbering the others.
typedef enum {
    DATA_TYPE_LONG = 1,
    DATA_TYPE_FLOAT = 2,
    DATA_TYPE_UNSIGNED_LONG = 3,
    DATA_TYPE_STR = 4,
    DATA_TYPE_ENUM = 5,
    DATA_TYPE_BCD = 6,
    DATA_TYPE_BIT = 7,
    DATA_TYPE_DATE = 8,
    DATA_TYPE_IP = 9,
    DATA_TYPE_PWD = 10,
    DATA_TYPE_BIN = 11,
    DATA_TYPE_OUTPUT_FIELD = 12,
    DATA_TYPE_SHORTDATE = 13,
    DATA_TYPE_TIME = 14,
    DATA_TYPE_SHORTTIME = 15,
    DATA_TYPE_LONGLONG = 16,
    DATA_TYPE_LONGDATE = 17,
    DATA_TYPE_DOUBLE = 18,
    DATA_TYPE_IPMASK = 19,
    DATA_TYPE_PSIIMPU = 20,
    DATA_TYPE_IMPI = 21,
    DATA_TYPE_SIPURI = 22,
    DATA_TYPE_TELURI = 23,
    DATA_TYPE_DIAMETERIDENTITY = 24,
    DATA_TYPE_DIAMETERURI = 25,
    DATA_TYPE_UNKNOW = 26,
    DATA_TYPE_INVALID = 27,
    DATA_TYPE_ANY = 28,
    DATA_TYPE_BUTT = 50
} DATA_TYPE_DEF;

const size_t ALM_JSON_PARA_BUF = 1024;

// One rendered text with its English and Chinese parts.
struct ALM_Json_Para_def {
    // Sets just the first byte of the name, which makes it an empty C string; the other 127 bytes
    // stay uninitialised, so read the name up to its terminator and never as a whole block.
    ALM_Json_Para_def()
        : Json_para_type(0), Json_para_Len(0), Json_para_Value(nullptr), Json_para_Value_En(nullptr),
          Json_para_Value_Ch(nullptr)
    {
        Json_para_Name[0] = '\0';
    }
    ALM_CHAR Json_para_Name[128];
    ALM_INT32 Json_para_type;
    ALM_INT32 Json_para_Len;
    // These three are raw pointers, null until filled. The struct has no destructor and no copy
    // constructor of its own: leaving scope frees nothing, and a plain copy points at the same
    // texts.
    ALM_CHAR *Json_para_Value;
    ALM_CHAR *Json_para_Value_En;
    ALM_CHAR *Json_para_Value_Ch;
};
typedef ALM_Json_Para_def ALM_Json_Para;

void deleteALM_Json_ParaPtr(ALM_Json_Para_def *pJson);
void ALM_ContructLocationAndAppendParainfo(Alarm *alarm, stAlarmItems *item, ALM_Json_Para_def *location,
                                           ALM_Json_Para_def *appendInfo);
bool CHECK_ALARMODEL(Alarm *alarm, stAlarmItems *item);
void deleteAlarmModels(std::list<AlarmModel *> &models);
void ALM_ContructOnlineSetBigIntPara(ALM_Json_Para_def *para, const ALM_CHAR *name, ALM_INT64 value);
void ALM_ContructOnlineSetStringPara(ALM_Json_Para_def *para, const ALM_CHAR *name, const ALM_CHAR *value);

// The constructor is private, so code outside the class gets its manager from GetInstance.
class AlarmManager {
public:
    static AlarmManager *GetInstance();
    void InitXML(const ALM_CHAR *xmlFilePath, const ALM_CHAR *serviceID, const ALM_CHAR *serviceInsID,
                 ALM_INT64 rsetClear);
    bool SendAlarm(Alarm *alarm);
    int RegisterRsetClear();
    void SetAlarmSource(const ALM_CHAR *pAlarmSource);
    void AcquireLock();
    void ReleaseLock();
    void getSendAlarmDatas(std::list<AlarmModel *> &out);
    int getSendAlarmJsonData(std::list<AlarmModel *> &batch, char *&body, char *&bodyEncode, int &result);
    int processRestResponse(std::list<AlarmModel *> &batch, ST_REST_RESPONSE *response);
    int initSendThread();
    // Static because pthread_create takes a plain function; there is no implicit object, and
    // per-thread context has to come through arg.
    static void *sendAlarmToFMThreadFun(void *arg);

    // Waits up to 1 s for an alarm to be queued.
    void WaitForAlarms();
    size_t QueueSize();
    // With batches of 50, a queue at this limit needs 21 of them: 20 full ones and a last one of
    // 24.
    static const size_t kQueueLimit = 1024;
    static const size_t kBatchSize = 50;
    // The request text carries the build time and "APPID" as then set:
    // built again for every post.
    static const bool kStableBody = false;

private:
    AlarmManager();

    static AlarmManager *m_pInstance;
    // Atomic, so the state can be tested without holding m_mutex.
    std::atomic<int> m_nIs_init;
    std::string appId;
    std::string appName;
    std::string nodeId;
    // Holds raw pointers: erasing an entry or clearing the list does not delete the alarm, so
    // whoever takes a pointer out must see to its release.
    std::list<AlarmModel *> alarmList;
    pthread_t m_nTid;
    std::mutex m_mutex;
    // Waiting on it needs a std::unique_lock on a std::mutex, and all concurrent waiters have to
    // use the same one.
    std::condition_variable m_queued;
    // Fixed buffer: a path can have at most 4095 characters plus its terminator.
    ALM_CHAR xmlFile[4096];
    std::string alarmSource;
};

#endif // ALARM_MANAGER_H
