// Second-generation alarm managers: the default one of the process and one
// per co-process; each stamps its service's identity on the alarms it
// queues and posts them from its own send thread. The alarm-check endpoint
// is shared by all managers.
#ifndef ALARM_MANAGER_EX_H
#define ALARM_MANAGER_EX_H

#include <cjson/cJSON.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "AlarmEx.h"
#include "AlarmInterface.h"
#include "Gravmoth.h"
#include "RestTypeDef.h"

class AlarmManagerEx {
public:
    static AlarmManagerEx *getInstance();
    AlarmManagerEx();
    explicit AlarmManagerEx(int);

    int initManager();
    int initManager(const char *pStrAppId, const char *pStrServiceName, const char *pStrNodeIp,
                    const char *pStrServiceIp);
    int sendAlarm(AlarmEx *alarm);
    // Queues an alarm that the caller hands over (no copy is made).
    int sendOwnedAlarm(std::unique_ptr<AlarmEx> alarm);
    int addServiceInfo(const ALM_CHAR *pServiceName, const ALM_CHAR *pServiceID, const ALM_CHAR *pServiceInsId,
                       ALM_INT64 nRsetClear);
    int RegisterInfo(std::string strServiceName, std::string strServiceLabel);
    int RegisterRsetClear();
    int processRsetAction();

    void setServiceName(const char *v);
    void setAppId(const char *v);
    void setNodeIp(const char *v);
    void setServiceIp(const char *v);
    void setServiceLabel(std::string v);
    void setAlarmSource(std::string v);
    std::string getServiceName();
    std::string getAppId();
    std::string getNodeIp();
    std::string getServiceIp();
    std::string getServiceLabel();
    ALM_UINT16 getServicePort();

    void acquireLock();
    void releaseLock();
    void getSendAlarmDatas(std::list<AlarmEx *> &out);
    int getSendAlarmJsonData(std::list<AlarmEx *> &batch, char *&body, char *&bodyEncode, int &result);
    int processRestResponse(std::list<AlarmEx *> &batch, ST_REST_RESPONSE *response);
    int InitSendThread();
    static void *SendAlarmToFMThreadFun(void *manager);
    void fillAlarmSouce2Alarm(AlarmEx *src, AlarmEx *dest);
    void fillNodIp2Alarm(AlarmEx *alarm);
    static void deleteAlarms(std::list<AlarmEx *> &alarms);
    // Waits up to 1 s for an alarm to be queued.
    void WaitForAlarms();
    size_t QueueSize();

    // ---- alarm check, shared by all managers ----
    int RegAlarmCheckInterface(std::string szServiceName, AlarmCheckFun callbackFun);
    static REST_INT ProcessAlarmCheckInterface(ST_REST_REQUEST *request, ST_REST_RESPONSE *response);
    static int GenCallBackResponse(ST_REST_RESPONSE *response);
    static int InitAlarmCheckThread();
    static void *ProcessAlarmCheckToUsersThreadFun(void *);
    static AlarmManagerEx *GetCallBackInstance(cJSON *request);
    static std::string GetAlarmCheckInfo(cJSON *request);
    static void AcquireAlarmCheckQueueLock();
    static void ReleaseAlarmCheckQueueLock();

    static const size_t kQueueLimit = 1024;
    static const size_t kBatchSize = 50;
    // The request text depends on the batch alone: a refused batch is
    // posted again with the text built first.
    static const bool kStableBody = true;
    // Requests that may wait for the check thread, and the bytes of their
    // bodies (a body's text is decoded into a buffer of its length).
    static const size_t kCheckQueueLimit = 1024;
    static const size_t kCheckQueueBytes = 64 * 1024 * 1024;

private:
    AlarmManagerEx(const AlarmManagerEx &) = delete;
    AlarmManagerEx &operator=(const AlarmManagerEx &) = delete;
    // The port while the transport server has not bound one is 1: read it
    // again, at most once a second (each such read logs a warning).
    ALM_UINT16 CurrentPort();
    int QueueStamped(std::unique_ptr<AlarmEx> copy, const std::string &callerSource);
    static void CheckLoop();

    static AlarmManagerEx *m_pInstance;
    std::atomic<int> m_nIs_init;
    std::string appId;
    std::string m_strAppName;
    std::string m_strAlarmSource;
    std::string m_strNodeIp;
    pthread_t m_nTid;
    bool m_bThreadStarted;
    std::mutex m_mutex; // the queue and the identity texts
    std::condition_variable m_queued;
    std::deque<AlarmEx *> m_AlarmList; // a deque: queueing rarely allocates under the lock
    std::string m_serviceIp;
    std::string serviceName;
    AlarmCheckFun alarmCallBackFunc; // under m_CheckMutex
    ALM_INT64 m_nIsRsetClear;
    bool m_bIsRsetClear;
    std::string m_strServiceId;
    std::string m_strServiceInsId;
    std::atomic<ALM_UINT16> servicePort;
    // When CurrentPort last read the port (steady clock, ms); kNeverRead before.
    static const long long kNeverRead = -1;
    std::atomic<long long> m_portReadMs;
    std::string serviceLabel;

public:
    static std::atomic<int> alarmCheckInitStatus;
    static pthread_t m_nAlarmCheckTid;
    static std::mutex &m_CheckMutex;
    static std::deque<std::string> &m_CheckList;
    static REST_RESOURCE *restResAlmSdk;
    static std::map<std::string, AlarmManagerEx *> &alarmCheckMap;
};

#endif // ALARM_MANAGER_EX_H
