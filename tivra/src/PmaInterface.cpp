#include "PmaInterface.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "JsonParser.h"
#include "PmaInterfaceInternal.h"
#include "RestClientExtern.h"
#include "RestHeader.h"
#include "plinthmarrow.h"
#include "vestolk.h"

using pma::Store;

// Never destroyed: the SDK's threads may read it while the process exits.
std::string &PmaInterface::m_strNodeIP = *new std::string;
unsigned short PmaInterface::m_uLocalPort = 65535;

namespace {

// The SDK's threads hash and encode with OpenSSL until the process ends;
// OpenSSL's exit handler would free its state under them. The first call of
// OpenSSL in the process decides whether it is registered, so the library
// decides it when it is loaded.
__attribute__((constructor)) void InitOpenSslWithoutExitHandler()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

const char *const kServiceInfoUrl = "http://unix/comPlugin/serviceInfo?serviceName=CMCenter";
const char *const kCommandUrl = "https://%s:%s/cm/v1/command";
const char *const kSubscriberUrl = "https://%s:%s/tzo/config/subscriber";
const char *const kPushUrl = "/alpha/v1/callback";
// The fixed lookup of the kubelet's "-node-ip=" option. Without a kubelet
// ps prints its usage: the command's standard error is not the host's.
const char *const kNodeIpCmd =
    "{ ps -p $(pidof '/usr/local/bin/kubelet') -o cmd= | awk '{split($0,a,\"-node-ip=\");print "
    "a[2]}' | awk '{split($0,b,\" \");print b[1]}'; } 2>/dev/null";

const size_t kUrlBufLen = 501;
const size_t kCookieLen = 1025;

bool StartDetached(void *(*proc)(void *), void *arg, const char *what)
{
    pthread_attr_t attr;
    pthread_t tid;
    if (pthread_attr_init(&attr) != 0) {
        TIVRA_ERR("PmaInterface, %s pthread_attr_init failed.", what);
        return false;
    }
    (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int iRet = pthread_create(&tid, &attr, proc, arg);
    (void)pthread_attr_destroy(&attr);
    if (iRet != 0) {
        TIVRA_ERR("PmaInterface, %s pthread_create error:%d.", what, iRet);
        return false;
    }
    return true;
}

// Asks the node's service-information endpoint where the centre is and
// formats urlFormat with its address. The address is asked for afresh for
// every message. func: the sending operation, named in the log lines.
bool LocateCentre(const char *func, const char *urlFormat, char *url, size_t urlLen)
{
    stru_REST_RESPONSE *pResponseOps = PmaInterface::SendRestRequest(kServiceInfoUrl, "", 0);
    if (pResponseOps == nullptr) {
        TIVRA_ERR_AS(func, "In %s, pResponseOps is null!", "PmaInterface::SendMessageToCMCenter");
        return false;
    }
    if (pResponseOps->body == nullptr) {
        TIVRA_ERR_AS(func, "PmaInterface::SendMessageToCMCenter, Cmcenter session info has no body.");
        freeRestResponse(&pResponseOps);
        return false;
    }
    // The reply names the centre's address only, no configuration records.
    std::string sessionInfo(reinterpret_cast<const char *>(pResponseOps->body),
                            strnlen(reinterpret_cast<const char *>(pResponseOps->body), pResponseOps->body_len));
    TIVRA_INFO_AS(func, "PmaInterface::SendMessageToCMCenter, Cmcenter session info is \n%s\n", sessionInfo.c_str());
    char ip[16] = {0};
    char port[6] = {0};
    int count = 0;
    JsonParser::GetCMCenterInfo(sessionInfo.c_str(), ip, port, &count);
    freeRestResponse(&pResponseOps);
    TIVRA_INFO_AS(func, "PmaInterface::SendMessageToCMCenter, cmcenter ip is %s, port is %s.", ip, port);
    if (snprintf_s(url, urlLen, urlLen - 1, urlFormat, ip, port) < 0) {
        TIVRA_ERR_AS(func, "PmaInterface::SendMessageToCMCenter, url cannot be formatted.");
        return false;
    }
    return true;
}

stru_REST_RESPONSE *PostToCentre(const char *func, const char *urlFormat, const char *body)
{
    char url[512] = {0};
    if (!LocateCentre(func, urlFormat, url, sizeof(url))) {
        return nullptr;
    }
    TIVRA_INFO_AS(func, "PmaInterface::SendMessageToCMCenter, url is %s, body length is %zu.", url, strlen(body));
    return PmaInterface::SendRestRequest(url, body, strlen(body));
}

// The body of a response as a text; NULL when there is none.
const char *BodyText(const stru_REST_RESPONSE *response)
{
    return (response == nullptr || response->body == nullptr) ? nullptr
                                                              : reinterpret_cast<const char *>(response->body);
}

// Whether the centre accepted what func sent it (return code "0"); the
// response is released.
bool CentreAccepted(const char *func, stru_REST_RESPONSE *response)
{
    if (response == nullptr) {
        TIVRA_ERR_AS(func, "PmaInterface::%s, pResponse is NULL.", func);
        return false;
    }
    std::string msg;
    std::string code = JsonParser::GetRetCode(BodyText(response), msg);
    TIVRA_INFO_AS(func, "PmaInterface::%s, returncode is %s, returnmsg is %s.", func, code.c_str(), msg.c_str());
    freeRestResponse(&response);
    return code == "0";
}

void SleepSeconds(unsigned seconds)
{
    while (seconds > 0) {
        seconds = sleep(seconds);
    }
}

// True when the service has objects to query for.
bool HasObjects(const char *serviceName)
{
    DataModel *store = Store();
    if (store == nullptr) {
        return false;
    }
    store->AcquireLock();
    uint32_t count = store->GetConfigObjCount(serviceName);
    store->ReleaseLock();
    return count > 0;
}

// The centre pushes to the port that the query message carries, and its
// service block is refused until the transport server has bound one. Right
// after TivraInit that takes a moment: the initial query waits for it instead
// of being refused and retried seconds later. Later queries come from pushes,
// which arrive through the bound port. func: the waiting operation, named in
// the log lines.
void AwaitBoundPort(const char *func)
{
    unsigned short port = GetSdkPort();
    if (JsonParser::IsBoundPort(port)) {
        return;
    }
    TIVRA_INFO_AS(func, "PmaInterface::%s, waiting for the transport server to bind its port.", func);
    useconds_t pause = 10000;
    while (!JsonParser::IsBoundPort(port = GetSdkPort())) {
        (void)usleep(pause);
        // The transport SDK logs each unanswered port query: ask less often.
        pause = (pause >= 500000) ? 1000000 : pause * 2;
    }
    TIVRA_INFO_AS(func, "PmaInterface::%s, the transport server's port is %hu.", func, port);
}

} // namespace

// ======================= start-up threads =======================

void PmaInterface::StartRestServer()
{
    (void)StartDetached(RestServerProc, nullptr, "RestServerProc");
}

void *PmaInterface::RestServerProc(void *)
{
    for (;;) {
        REST_RESOURCE *table = new (std::nothrow) REST_RESOURCE();
        if (table != nullptr) {
            table->pfnHandlePost = UpdateConfigData;
            std::string url = kPushUrl;
            int iRet = RegisterUrl(&url[0], table);
            if (iRet == 0) {
                // librest keeps the table: it lives as long as the process.
                return nullptr;
            }
            delete table;
            SleepSeconds(1);
            TIVRA_ERR("PmaInterface::StartRestServer, regResource failed,iret=%d.", iRet);
        } else {
            SleepSeconds(1);
        }
    }
}

void PmaInterface::StartRegAndQuery(char *serviceName)
{
    if (!StartDetached(RegAndQuery, serviceName, "RegAndQuery")) {
        delete[] serviceName; // the thread that would own it does not exist
    }
}

void *PmaInterface::RegAndQuery(void *arg)
{
    char *serviceName = static_cast<char *>(arg);
    for (;;) {
        g_iReportPublicObjectCount = 0;
        while (!ReportPublicObject(serviceName)) {
            SleepSeconds(10);
            ++g_iReportPublicObjectCount;
            TIVRA_ERR("RegAndQuery, PmaInterface::ReportPublicObject retry %d times.", g_iReportPublicObjectCount);
        }
        int wait = GetWaitBeforeQuery();
        if (wait != 0) {
            TIVRA_ERR("RegAndQuery, PmaInterface::ReportPublicObject sleep =  %d seconds then begin "
                      "to recovery data.",
                      wait);
            SleepSeconds(wait > 0 ? static_cast<unsigned>(wait) : 0);
        }
        if (HasObjects(serviceName)) {
            AwaitBoundPort("RegAndQuery");
        }
        if (QueryConfigData(serviceName, nullptr)) {
            break;
        }
        SleepSeconds(10);
        TIVRA_ERR("PmaInterface::RegAndQuery, QueryConfigData failed.szServiceName=%s", serviceName);
    }
    DataModel *store = Store();
    DATAINITOKCALLBACK callback = nullptr;
    if (store != nullptr) {
        store->AcquireLock();
        callback = store->GetDataInitOKCB(serviceName);
        store->ReleaseLock();
    }
    if (callback != nullptr) {
        callback();
    }
    TIVRA_INFO("PmaInterface::RegAndQuery, success.szServiceName=%s", serviceName);
    delete[] serviceName;
    return nullptr;
}

// ======================= outbound =======================

stru_REST_REQUEST *PmaInterface::AllocRestRequest(size_t bodyLen)
{
    stru_REST_REQUEST *request = static_cast<stru_REST_REQUEST *>(calloc(1, sizeof(*request)));
    if (request == nullptr) {
        TIVRA_ERR("In %s, request is null!", "PmaInterface::AllocRestRequest");
        return nullptr;
    }
    request->ip = static_cast<char *>(calloc(1, 16));
    if (request->ip == nullptr) {
        TIVRA_ERR("PmaInterface::AllocRestRequest, request->ip is NULL");
        FreeRestRequest(request);
        return nullptr;
    }
    request->url = static_cast<char *>(calloc(1, kUrlBufLen));
    if (request->url == nullptr) {
        TIVRA_ERR("PmaInterface::AllocRestRequest, request->url is NULL");
        FreeRestRequest(request);
        return nullptr;
    }
    request->header = tzo_restHeadContentCreate();
    if (request->header == nullptr) {
        TIVRA_ERR("PmaInterface::AllocRestRequest, request->header is NULL");
        FreeRestRequest(request);
        return nullptr;
    }
    request->body = static_cast<REST_UCHAR *>(calloc(1, bodyLen + 1));
    if (request->body == nullptr) {
        TIVRA_ERR("PmaInterface::AllocRestRequest, request->body is NULL");
        FreeRestRequest(request);
        return nullptr;
    }
    request->body_len = bodyLen;
    request->cookie = static_cast<char *>(calloc(1, kCookieLen));
    if (request->cookie == nullptr) {
        TIVRA_ERR("PmaInterface::AllocRestRequest, request->cookie is NULL");
        FreeRestRequest(request);
        return nullptr;
    }
    return request;
}

void PmaInterface::FreeRestRequest(stru_REST_REQUEST *request)
{
    if (request == nullptr) {
        return;
    }
    free(request->ip);
    free(request->url);
    free(request->body);
    if (request->header != nullptr) {
        tzo_restHeadContentDestory(request->header);
    }
    free(request->cookie);
    free(request);
}

stru_REST_RESPONSE *PmaInterface::SendRestRequest(const char *url, const char *body, size_t len)
{
    if (url == nullptr || body == nullptr) {
        TIVRA_ERR("In %s, szBody is null!", "PmaInterface::SendRestRequest");
        return nullptr;
    }
    stru_REST_REQUEST *request = AllocRestRequest(len);
    if (request == nullptr) {
        return nullptr;
    }
    if (strncpy_s(request->url, kUrlBufLen, url, strnlen(url, kUrlBufLen - 1)) != 0) {
        TIVRA_ERR("PmaInterface::SendRestRequest, url cannot be copied.");
        FreeRestRequest(request);
        return nullptr;
    }
    char length[24] = {0};
    (void)snprintf_s(length, sizeof(length), sizeof(length) - 1, "%zu", len);
    if (tzo_restHeadContentAdd(request->header, "Content-Type", "application/json") != 0 ||
        tzo_restHeadContentAdd(request->header, "Content-Length", length) != 0) {
        TIVRA_ERR("PmaInterface::SendRestRequest, tzo_restHeadContentAdd failed.");
        FreeRestRequest(request);
        return nullptr;
    }
    if (len > 0) {
        (void)memcpy_s(request->body, len + 1, body, len);
    }
    request->body_len = len;
    stru_REST_RESPONSE *response = nullptr;
    int iRet = sendRequest("", 2, request, &response);
    FreeRestRequest(request);
    if (iRet != 0) {
        TIVRA_ERR("PmaInterface::SendRestRequest, sendRequest failed,retcode(%d).",
                  response == nullptr ? iRet : response->retCode);
        if (response != nullptr) {
            freeRestResponse(&response);
        }
        return nullptr;
    }
    return response;
}

stru_REST_RESPONSE *PmaInterface::SendMessageToCMCenter(const char *body)
{
    if (body == nullptr) {
        TIVRA_ERR("In %s, szBody is null!", "PmaInterface::SendMessageToCMCenter");
        return nullptr;
    }
    return PostToCentre("SendMessageToCMCenter", kCommandUrl, body);
}

stru_REST_RESPONSE *PmaInterface::GetConfigQueryResponse(const char *serviceName, ConfigObject *object)
{
    char *message = JsonParser::GenQueryCfgDataJson(serviceName, object);
    if (message == nullptr) {
        TIVRA_ERR("PmaInterface::GetConfigQueryResponse, query message is NULL.");
        return nullptr;
    }
    stru_REST_RESPONSE *response = SendMessageToCMCenter(message);
    cJSON_free(message);
    return response;
}

bool PmaInterface::ReportPublicObject(const char *serviceName)
{
    cJSON *payload = JsonParser::GenPublicObjJson(serviceName);
    if (payload == nullptr) {
        TIVRA_INFO("PmaInterface::ReportPublicObject, no subscriber payload, nothing to report.");
        return true;
    }
    if (cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(payload, "obj")) == 0) {
        TIVRA_ERR("PmaInterface::ReportPublicObject, no public object return true.");
        cJSON_Delete(payload);
        return true;
    }
    cJSON *root = WrapJson("payload", payload);
    if (root == nullptr) {
        return false;
    }
    char *body = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (body == nullptr) {
        return false;
    }
    stru_REST_RESPONSE *response = PostToCentre("ReportPublicObject", kSubscriberUrl, body);
    cJSON_free(body);
    return CentreAccepted("ReportPublicObject", response);
}

bool PmaInterface::QueryConfigData(const char *serviceName, ConfigObject *object)
{
    TIVRA_INFO("PmaInterface::QueryConfigData, entered.");
    DataModel *store = Store();
    if (store == nullptr || serviceName == nullptr) {
        return false;
    }
    if (!HasObjects(serviceName)) {
        TIVRA_INFO("PmaInterface::QueryConfigData, no config data,return success directly.");
        return true;
    }
    stru_REST_RESPONSE *response = GetConfigQueryResponse(serviceName, object);
    if (response == nullptr) {
        TIVRA_ERR("PmaInterface::QueryConfigData, pResponse is NULL.szServiceName=%s.", serviceName);
        return false;
    }
    std::string msg;
    std::string code = JsonParser::GetRetCode(BodyText(response), msg);
    bool ok = true;
    if (code == "0") {
        // A "0" is a successful query whatever the load or comparison made of
        // the reply (a service whose objects hold no records gets no payload).
        if (object != nullptr) {
            (void)CompareCfgData(serviceName, object, BodyText(response), nullptr);
        } else {
            (void)ProcQueryResp(serviceName, BodyText(response));
        }
    } else {
        TIVRA_ERR("PmaInterface::QueryConfigData, returncode is %s, returnmsg is %s.", code.c_str(), msg.c_str());
        ok = false;
    }
    freeRestResponse(&response);
    return ok;
}

bool PmaInterface::ProcQueryResp(const char *serviceName, const char *body)
{
    cJSON *root = ParseJson(body);
    if (root == nullptr) {
        TIVRA_ERR("In %s, pJsonRoot is null!", "PmaInterface::ProcQueryResp");
        return false;
    }
    cJSON *payload = cJSON_GetObjectItemCaseSensitive(root, "payload");
    cJSON *objects = cJSON_GetObjectItemCaseSensitive(payload, "objects");
    if (!cJSON_IsObject(payload) || !cJSON_IsArray(objects)) {
        TIVRA_ERR("PmaInterface::ProcQueryResp, pJsonPayload or pJsonObjects is NULL.");
        cJSON_Delete(root);
        return false;
    }
    cJSON *element = nullptr;
    cJSON_ArrayForEach(element, objects)
    {
        (void)ProcOneQryMsg(serviceName, element);
    }
    cJSON_Delete(root);
    return true;
}

bool PmaInterface::ProcOneQryMsg(const char *serviceName, cJSON *element)
{
    ConfigObject *object = JsonParser::GetConfigObject(element);
    if (object == nullptr) {
        TIVRA_ERR("PmaInterface::ProcOneQryMsg, pCfgObj is NULL.szServiceName=%s.", serviceName);
        return false;
    }
    ConfigItemList *items = JsonParser::GetConfigItemList(element);
    if (items == nullptr) {
        TIVRA_ERR("PmaInterface::ProcOneQryMsg, pCfgItemList is NULL.szServiceName=%s.", serviceName);
        FreeConfigObject(object);
        return false;
    }
    DataModel *store = Store();
    store->AcquireLock();
    for (ConfigItem *item : *items) {
        if (!store->AddCfgData(serviceName, object, item->szRecordID, item->szConfigData, item->uiConfigDataLength)) {
            TIVRA_ERR("PmaInterface::ProcOneQryMsg, AddCfgData failed,recid(%s).", item->szRecordID);
        }
    }
    store->ReleaseLock();
    FreeConfigItemList(items);
    FreeConfigObject(object);
    return true;
}

bool PmaInterface::RegisterConfigObject(const char *serviceName, ConfigObject *object)
{
    char *message = JsonParser::GenRegCfgObjJson(serviceName, object);
    if (message == nullptr) {
        return false;
    }
    stru_REST_RESPONSE *response = SendMessageToCMCenter(message);
    cJSON_free(message);
    return CentreAccepted("RegisterConfigObject", response);
}

std::string PmaInterface::GetNodeIP(int flag)
{
    TIVRA_INFO("PmaInterface::GetNodeIP, flag is %d.", flag);
    FILE *fp = popen(kNodeIpCmd, "r");
    if (fp == nullptr) {
        TIVRA_ERR("PmaInterface::GetNodeIP, run cmd failed, popen == NULL.use m_strNodeIP(%s)", m_strNodeIP.c_str());
        return m_strNodeIP;
    }
    char line[2048] = {0};
    bool gotLine = fgets(line, sizeof(line), fp) != nullptr;
    (void)pclose(fp);
    std::string ip;
    if (gotLine) {
        size_t n = strlen(line);
        if (n <= 1) {
            TIVRA_ERR("PmaInterface::GetNodeIP, run output is NULL.use m_strNodeIP(%s)", m_strNodeIP.c_str());
            return m_strNodeIP;
        }
        if (line[n - 1] == '\n') {
            line[n - 1] = '\0';
        }
        ip = line;
    }
    if (!ip.empty()) {
        TIVRA_INFO("PmaInterface::GetNodeIP, k8s ip success, iIP is [%s].", ip.c_str());
        m_strNodeIP = ip;
        return ip;
    }
    TIVRA_ERR("PmaInterface::GetNodeIP, k8s ip fail and get ip from env, IP is [%s], IP type is %d.", ip.c_str(), flag);
    const char *env = nullptr;
    if (flag == REST_SERVER_IP) {
        env = getenv("COMMONIP");
    } else if (flag == PMA_IP) {
        env = getenv("HOSTING_SERVER_IP");
    } else {
        TIVRA_ERR("PmaInterface::GetNodeIP, IP type error.");
        return "";
    }
    ip = (env == nullptr) ? "" : env;
    TIVRA_ERR("PmaInterface::GetNodeIP, k8s ip fail and get ip from env, IP is [%s], IP type is %d.", ip.c_str(), flag);
    m_strNodeIP = ip;
    return ip;
}

unsigned short PmaInterface::GetLocalPort()
{
    // The port the centre reaches us on is the transport server's bound port.
    m_uLocalPort = GetSdkPort();
    return m_uLocalPort;
}
