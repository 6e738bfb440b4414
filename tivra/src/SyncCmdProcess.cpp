#include "SyncCmdProcess.h"

#include <pthread.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>

#include "DataModel.h"
#include "JsonParser.h"
#include "PmaInterface.h"
#include "RestClientExtern.h"

const char *const ReportStateInfo::oprtype = "syncfg";
const char *const ReportStateInfo::cmdtype = "reportstate";
const char *const ReportStateInfo::service = "tzo";
const char *const ReportStateInfo::object = "null";
const char *const ReportStateInfo::source = "internal";

std::atomic<int> SyncCmdProcess::m_iThreadsStarted{0};
std::atomic<int> SyncCmdProcess::m_iThreadsRunning{0};

namespace {

std::string StringMember(cJSON *atom, const char *name)
{
    const char *value = JsonString(atom, name);
    return value == nullptr ? "" : value;
}

const int kReportAttempts = 4;
const int kProgressEvery = 100;

// Resynchronisation threads that may run at once.
const int kMaxSyncThreads = 8;

// A work order and the object it resynchronises ("" when it names none and
// so cannot touch the store).
struct SyncJob {
    SyncConfigArgs *args;
    std::string key;
};

// Work orders wait here in arrival order until a thread is free and no
// other work order of their object runs. Threads still run at process exit,
// after static destruction: these are made once and never destroyed.
std::mutex &g_jobMutex = *new std::mutex;
std::deque<SyncJob> &g_waiting = *new std::deque<SyncJob>;
std::set<std::string> &g_busyObjects = *new std::set<std::string>;
int g_threads = 0;

std::string JobKey(const SyncConfigArgs *args)
{
    std::string key;
    const ConfigObject *object = args->pConfigObject;
    if (object == nullptr || !GetServiceKey(args->serviceName.c_str(), object, key)) {
        return "";
    }
    return ObjectKey(key, object);
}

// The first waiting work order whose object is free; g_jobMutex is held.
std::deque<SyncJob>::iterator FirstRunnable()
{
    for (auto it = g_waiting.begin(); it != g_waiting.end(); ++it) {
        if (it->key.empty() || g_busyObjects.count(it->key) == 0) {
            return it;
        }
    }
    return g_waiting.end();
}

// Takes a runnable work order off the queue for a thread; g_jobMutex is held.
bool TakeRunnable(SyncJob &job)
{
    auto it = FirstRunnable();
    if (it == g_waiting.end()) {
        return false;
    }
    job = *it;
    g_waiting.erase(it);
    if (!job.key.empty()) {
        g_busyObjects.insert(job.key);
    }
    return true;
}

} // namespace

bool ReportStateInfo::setBaseReportStateInfoFromJson(cJSON *atom, ReportStateInfo &info)
{
    if (atom == nullptr) {
        return false;
    }
    info.instanceid = StringMember(atom, "instanceid");
    info.resource = StringMember(atom, "resource");
    info.resource_zh = StringMember(atom, "resource_zh");
    info.taskid = StringMember(atom, "taskid");
    info.appid = StringMember(atom, "appid");
    info.returncode.clear();
    info.type.clear();
    ObjectSyncInfo obj;
    obj.returnCode = "0";
    obj.objectName = StringMember(cJSON_GetObjectItemCaseSensitive(atom, "object"), "name");
    ServiceSyncInfo svc;
    svc.serviceName = StringMember(atom, "service");
    svc.objectSyncInfoVector.push_back(obj);
    info.serviceSyncInfoArray.clear();
    info.serviceSyncInfoArray.push_back(svc);
    return true;
}

void ReportStateInfo::setCurrentState(const std::string &stateType, const std::string &code)
{
    type = stateType;
    if (!serviceSyncInfoArray.empty() && !serviceSyncInfoArray[0].objectSyncInfoVector.empty()) {
        serviceSyncInfoArray[0].objectSyncInfoVector[0].returnCode = code;
    }
    returncode = (code == "0") ? "0" : "574";
}

cJSON *ReportStateInfo::servicesSyncState2JsonArray() const
{
    cJSON *array = cJSON_CreateArray();
    if (array == nullptr) {
        return nullptr;
    }
    for (const ServiceSyncInfo &svc : serviceSyncInfoArray) {
        cJSON *entry = cJSON_CreateObject();
        cJSON *data = cJSON_CreateArray();
        if (entry == nullptr || data == nullptr) {
            cJSON_Delete(entry);
            cJSON_Delete(data);
            cJSON_Delete(array);
            return cJSON_CreateArray();
        }
        for (const ObjectSyncInfo &obj : svc.objectSyncInfoVector) {
            cJSON *o = cJSON_CreateObject();
            if (o == nullptr) {
                continue;
            }
            (void)cJSON_AddStringToObject(o, "returncode", obj.returnCode.c_str());
            (void)cJSON_AddStringToObject(o, "objectname", obj.objectName.c_str());
            cJSON_AddItemToArray(data, o);
        }
        (void)cJSON_AddStringToObject(entry, "service", svc.serviceName.c_str());
        cJSON_AddItemToObject(entry, "data", data);
        cJSON_AddItemToArray(array, entry);
    }
    return array;
}

std::string ReportStateInfo::syncStateToJsonString() const
{
    cJSON *root = cJSON_CreateObject();
    cJSON *payload = cJSON_CreateObject();
    if (root == nullptr || payload == nullptr) {
        cJSON_Delete(root);
        cJSON_Delete(payload);
        return "";
    }
    cJSON_AddItemToObject(root, "payload", payload);
    (void)cJSON_AddStringToObject(payload, "instanceid", instanceid.c_str());
    (void)cJSON_AddStringToObject(payload, "oprtype", oprtype);
    (void)cJSON_AddStringToObject(payload, "cmdtype", cmdtype);
    (void)cJSON_AddStringToObject(payload, "service", service);
    (void)cJSON_AddStringToObject(payload, "resource", resource.c_str());
    (void)cJSON_AddStringToObject(payload, "resource_zh", resource_zh.c_str());
    (void)cJSON_AddStringToObject(payload, "returncode", returncode.c_str());
    (void)cJSON_AddStringToObject(payload, "appid", appid.c_str());
    (void)cJSON_AddStringToObject(payload, "type", type.c_str());
    (void)cJSON_AddStringToObject(payload, "object", object);
    (void)cJSON_AddStringToObject(payload, "taskid", taskid.c_str());
    (void)cJSON_AddStringToObject(payload, "source", source);
    cJSON *services = servicesSyncState2JsonArray();
    if (services == nullptr) {
        services = cJSON_CreateArray();
    }
    if (services != nullptr) {
        cJSON_AddItemToObject(payload, "services", services);
    }
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (text == nullptr) {
        return "";
    }
    std::string result(text);
    cJSON_free(text);
    return result;
}

SyncConfigArgs::SyncConfigArgs(ReportStateInfo &info, const std::string &name, ConfigObject *object,
                               const std::string &oprType, bool cfgNeeded, bool crcOk, int count)
    : reportStateInfo(info), serviceName(name), strOprType(oprType), isCfgNeeded(cfgNeeded), isCrcOk(crcOk),
      syncCount(count), pConfigObject(nullptr)
{
    if (object != nullptr) {
        pConfigObject = AllocConfigObject(object->szVersion, object->eOwn, object->szName,
                                          static_cast<unsigned>(strlen(object->szName)));
    }
}

SyncConfigArgs::~SyncConfigArgs()
{
    if (pConfigObject != nullptr) {
        FreeConfigObject(pConfigObject);
    }
}

void SyncCmdProcess::ProgressStep(SyncConfigArgs *args)
{
    if (args == nullptr || args->strOprType != "syncfg") {
        return;
    }
    if (args->syncCount <= kProgressEvery) {
        ++args->syncCount;
        return;
    }
    args->syncCount = 0;
    (void)reportSyncStateToCmcenter(args->reportStateInfo, "continue", "0");
}

bool SyncCmdProcess::executeSyncCommond(cJSON *service, cJSON *atom, cJSON *reply)
{
    TIVRA_INFO("SyncCmdProcess::executeSyncCommond, entered.");
    if (reply == nullptr || !cJSON_IsString(service)) {
        return false;
    }
    const char *serviceName = service->valuestring;
    bool isCfgNeeded = true;
    std::string objectName;
    bool isCrcOk = PmaInterface::ProcCrcMsg(serviceName, atom, objectName, &isCfgNeeded);
    (void)cJSON_AddStringToObject(reply, "returncode", "0");
    (void)cJSON_AddStringToObject(reply, "returnmsg", "sync successfully");
    (void)cJSON_AddStringToObject(reply, "name", objectName.c_str());

    ReportStateInfo info;
    (void)ReportStateInfo::setBaseReportStateInfoFromJson(atom, info);
    ConfigObject *object = JsonParser::GetConfigObject(atom);
    SyncConfigArgs *args =
        new (std::nothrow) SyncConfigArgs(info, serviceName, object, "syncfg", isCfgNeeded, isCrcOk, 0);
    if (object != nullptr) {
        FreeConfigObject(object);
    }
    if (args == nullptr) {
        TIVRA_ERR("SyncCmdProcess::executeSyncCommond, pArgs is NULL.");
        return true;
    }
    Submit(args);
    TIVRA_INFO("SyncCmdProcess::executeSyncCommond,serviceName:%s,strCfgObjName=%s,isCrcOk=%d.", serviceName,
               objectName.c_str(), isCrcOk ? 1 : 0);
    return true;
}

void SyncCmdProcess::Submit(SyncConfigArgs *args)
{
    std::lock_guard<std::mutex> lock(g_jobMutex);
    g_waiting.push_back({args, JobKey(args)});
    SyncJob *job = new (std::nothrow) SyncJob();
    if (g_threads >= kMaxSyncThreads || job == nullptr || !TakeRunnable(*job)) {
        // Waits for a thread to end (its object's, or any when all are busy).
        TIVRA_INFO("SyncCmdProcess::executeSyncCommond, resynchronisation waits, %zu waiting.", g_waiting.size());
        delete job;
        return;
    }
    ++g_threads;
    ++m_iThreadsRunning;
    pthread_attr_t attr;
    pthread_t tid;
    int iRet = pthread_attr_init(&attr);
    if (iRet == 0) {
        (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        iRet = pthread_create(&tid, &attr, SyncThread, job);
        (void)pthread_attr_destroy(&attr);
    }
    if (iRet != 0) {
        TIVRA_ERR("PmaInterface::executeSyncCommond, syncReportState pthread_create error:%d.", iRet);
        --g_threads;
        --m_iThreadsRunning;
        g_busyObjects.erase(job->key);
        delete job->args;
        delete job;
        return;
    }
    ++m_iThreadsStarted;
}

void *SyncCmdProcess::SyncThread(void *arg)
{
    SyncJob job = *static_cast<SyncJob *>(arg);
    delete static_cast<SyncJob *>(arg);
    for (;;) {
        (void)syncReportState(job.args); // releases the work order
        std::lock_guard<std::mutex> lock(g_jobMutex);
        g_busyObjects.erase(job.key);
        // Go on with the next work order that may run, in arrival order.
        if (!TakeRunnable(job)) {
            --g_threads;
            break;
        }
    }
    --m_iThreadsRunning;
    return nullptr;
}

int SyncCmdProcess::syncReportState(SyncConfigArgs *args)
{
    TIVRA_INFO("SyncCmdProcess::syncReportState, entered.");
    if (args == nullptr) {
        return -1;
    }
    int result = 0;
    if (!args->isCfgNeeded) {
        TIVRA_ERR("SyncCmdProcess::syncReportState, No config, No need to SYNC.");
        (void)reportSyncStateToCmcenter(args->reportStateInfo, "end", "571");
        delete args;
    } else if (args->isCrcOk) {
        TIVRA_INFO("SyncCmdProcess::syncReportState, Crc is ok, No need to SYNC.");
        (void)reportSyncStateToCmcenter(args->reportStateInfo, "end", "0");
        delete args;
    } else {
        result = syncQueryConfigData(args); // releases args
    }
    return result;
}

int SyncCmdProcess::syncQueryConfigData(SyncConfigArgs *args)
{
    TIVRA_INFO("PmaInterface::QueryConfigData, entered.");
    if (args == nullptr) {
        return -1;
    }
    if (args->serviceName.empty() || args->pConfigObject == nullptr) {
        TIVRA_ERR("SyncCmdProcess::syncQueryConfigData, serviceName or pCfgObj is NULL.");
        delete args;
        return -1;
    }
    const char *serviceName = args->serviceName.c_str();
    DataModel *store = DataModel::GetInstance();
    store->AcquireLock();
    uint32_t count = store->GetConfigObjCount(serviceName);
    store->ReleaseLock();
    if (count == 0) {
        TIVRA_INFO("SyncCmdProcess::syncQueryConfigData, no config data, return success directly.");
        (void)reportSyncStateToCmcenter(args->reportStateInfo, "end", "0");
        delete args;
        return 0;
    }
    stru_REST_RESPONSE *response = PmaInterface::GetConfigQueryResponse(serviceName, args->pConfigObject);
    if (response == nullptr) {
        TIVRA_ERR("SyncCmdProcess::QueryConfigData, pResponse is NULL.szServiceName=%s.", serviceName);
        (void)reportSyncStateToCmcenter(args->reportStateInfo, "end", "571");
        delete args;
        return -1;
    }
    const char *body = (response->body == nullptr) ? nullptr : reinterpret_cast<const char *>(response->body);
    std::string msg;
    std::string code = JsonParser::GetRetCode(body, msg);
    TIVRA_INFO("SyncCmdProcess::syncQueryConfigData, returncode is %s, returnmsg is %s.", code.c_str(), msg.c_str());
    int result = 0;
    if (code != "0") {
        TIVRA_ERR("SyncCmdProcess::GetConfigQueryResponse, strRetCode!=0, is:%s", code.c_str());
        (void)reportSyncStateToCmcenter(args->reportStateInfo, "end", "571");
        result = -1;
    } else {
        bool ok = PmaInterface::CompareCfgData(serviceName, args->pConfigObject, body, args);
        (void)reportSyncStateToCmcenter(args->reportStateInfo, "end", ok ? "0" : "571");
        result = ok ? 0 : -1;
    }
    freeRestResponse(&response);
    delete args;
    return result;
}

int SyncCmdProcess::reportSyncStateToCmcenter(ReportStateInfo info, const std::string &type, const std::string &code)
{
    info.setCurrentState(type, code);
    std::string text = info.syncStateToJsonString();
    for (int attempt = 0; attempt < kReportAttempts; ++attempt) {
        stru_REST_RESPONSE *response = PmaInterface::SendMessageToCMCenter(text.c_str());
        if (response == nullptr) {
            TIVRA_INFO("SyncCmdProcess::reportSyncStateToCmcenter, error, pResponse=NULL");
            continue;
        }
        TIVRA_INFO("SyncCmdProcess::reportSyncStateToCmcenter,  pResponseretCode=%d", response->retCode);
        std::string msg;
        const char *body = (response->body == nullptr) ? nullptr : reinterpret_cast<const char *>(response->body);
        std::string retCode = JsonParser::GetRetCode(body, msg);
        if (retCode == "0") {
            freeRestResponse(&response);
            return 0;
        }
        TIVRA_ERR("SyncCmdProcess::reportSyncStateToCmcenter,  response error, pResponseretCode=%d", response->retCode);
        freeRestResponse(&response);
    }
    return -1;
}
