// The "syncfg" resynchronisation: work orders, their thread and the
// sync-state reports to the centre.
#ifndef TIVRA_SYNC_CMD_PROCESS_H
#define TIVRA_SYNC_CMD_PROCESS_H

#include <cjson/cJSON.h>

#include <atomic>
#include <string>
#include <vector>

#include "TivraDefine.h"

struct ObjectSyncInfo {
    std::string returnCode;
    std::string objectName;
};

struct ServiceSyncInfo {
    std::string serviceName;
    std::vector<ObjectSyncInfo> objectSyncInfoVector;
};

class ReportStateInfo {
public:
    static bool setBaseReportStateInfoFromJson(cJSON *atom, ReportStateInfo &info);
    void setCurrentState(const std::string &type, const std::string &code);
    std::string syncStateToJsonString() const;
    cJSON *servicesSyncState2JsonArray() const;

    std::string instanceid;
    std::string resource;
    std::string resource_zh;
    std::string appid;
    std::string taskid;
    std::string returncode;
    std::string type;
    std::vector<ServiceSyncInfo> serviceSyncInfoArray;

    static const char *const oprtype;
    static const char *const cmdtype;
    static const char *const service;
    static const char *const object;
    static const char *const source;
};

class SyncConfigArgs {
public:
    SyncConfigArgs(ReportStateInfo &info, const std::string &serviceName, ConfigObject *object,
                   const std::string &oprType, bool isCfgNeeded, bool isCrcOk, int syncCount);
    ~SyncConfigArgs();
    SyncConfigArgs(const SyncConfigArgs &) = delete;
    SyncConfigArgs &operator=(const SyncConfigArgs &) = delete;

    ReportStateInfo reportStateInfo;
    std::string serviceName;
    std::string strOprType;
    bool isCfgNeeded;
    bool isCrcOk;
    int syncCount;
    ConfigObject *pConfigObject;
};

class SyncCmdProcess {
public:
    static bool executeSyncCommond(cJSON *service, cJSON *atom, cJSON *reply);
    static int syncReportState(SyncConfigArgs *args);
    static int syncQueryConfigData(SyncConfigArgs *args);
    static int reportSyncStateToCmcenter(ReportStateInfo info, const std::string &type, const std::string &code);
    // One step of progress over a resynchronisation's items: every 102nd
    // item is preceded by a "continue" report.
    static void ProgressStep(SyncConfigArgs *args);

    // Resynchronisation threads started so far, and those still running
    // (diagnostics; a thread runs one work order after another).
    static std::atomic<int> m_iThreadsStarted;
    static std::atomic<int> m_iThreadsRunning;

private:
    // Queues a work order; a thread takes it at once when fewer than eight
    // run and none runs for its object, else a thread that ends takes it.
    static void Submit(SyncConfigArgs *args);
    static void *SyncThread(void *arg);
};

#endif
