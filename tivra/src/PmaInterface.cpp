#include "PmaInterface.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "DataModel.h"
#include "JsonParser.h"
#include "RecordDigest.h"
#include "RestClientExtern.h"
#include "RestHeader.h"
#include "RestServerExtern.h"
#include "SyncCmdProcess.h"
#include "plinthmarrow.h"
#include "vestolk.h"

// Never destroyed: the SDK's threads may read it while the process exits.
std::string &PmaInterface::m_strNodeIP = *new std::string;
unsigned short PmaInterface::m_uLocalPort = 65535;

const char *const kPushFailureText = "{\"returncode\": \"-1\",\"returnmsg\": \"failure\"}";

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

// Counts SIGPIPE deliveries; the handler does nothing else, since only
// async-signal-safe work is allowed there (a lock-free atomic is). The coder
// that installs it logs the delivery afterwards, on its own thread.
std::atomic<int> g_sigpipeCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "the SIGPIPE count must be lock-free");
std::atomic<int> g_sigpipeLogged{0};

void InstallSigpipeHandler()
{
    (void)signal(SIGPIPE, PmaInterface::sigpipe_handle);
}

void LogSigpipeDeliveries()
{
    int seen = g_sigpipeCount.load();
    int logged = g_sigpipeLogged.load();
    if (seen != logged && g_sigpipeLogged.compare_exchange_strong(logged, seen)) {
        TIVRA_ERR_AS("sigpipe_handle", "PmaInterface::enter sigpipe_handle");
    }
}

DataModel *Store()
{
    return DataModel::GetInstance();
}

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
    if (pResponseOps == NULL) {
        TIVRA_ERR_AS(func, "In %s, pResponseOps is null!", "PmaInterface::SendMessageToCMCenter");
        return false;
    }
    if (pResponseOps->body == NULL) {
        TIVRA_ERR_AS(func,
                     "PmaInterface::SendMessageToCMCenter, Cmcenter session info has no body.");
        freeRestResponse(&pResponseOps);
        return false;
    }
    // The reply names the centre's address only, no configuration records.
    std::string sessionInfo(reinterpret_cast<const char *>(pResponseOps->body),
                            strnlen(reinterpret_cast<const char *>(pResponseOps->body),
                                    pResponseOps->body_len));
    TIVRA_INFO_AS(func, "PmaInterface::SendMessageToCMCenter, Cmcenter session info is \n%s\n",
                  sessionInfo.c_str());
    char ip[16] = {0};
    char port[6] = {0};
    int count = 0;
    JsonParser::GetCMCenterInfo(sessionInfo.c_str(), ip, port, &count);
    freeRestResponse(&pResponseOps);
    TIVRA_INFO_AS(func, "PmaInterface::SendMessageToCMCenter, cmcenter ip is %s, port is %s.", ip,
                  port);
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
        return NULL;
    }
    TIVRA_INFO_AS(func, "PmaInterface::SendMessageToCMCenter, url is %s, body length is %zu.", url,
                  strlen(body));
    return PmaInterface::SendRestRequest(url, body, strlen(body));
}

// The body of a response as a text; NULL when there is none.
const char *BodyText(const stru_REST_RESPONSE *response)
{
    return (response == NULL || response->body == NULL)
               ? NULL
               : reinterpret_cast<const char *>(response->body);
}

char *DupText(const char *text)
{
    size_t len = strlen(text);
    char *copy = static_cast<char *>(malloc(len + 1));
    if (copy != NULL) {
        (void)memcpy_s(copy, len + 1, text, len + 1);
    }
    return copy;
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
    if (store == NULL) {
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
    TIVRA_INFO_AS(func, "PmaInterface::%s, waiting for the transport server to bind its port.",
                  func);
    useconds_t pause = 10000;
    while (!JsonParser::IsBoundPort(port = GetSdkPort())) {
        (void)usleep(pause);
        // The transport SDK logs each unanswered port query: ask less often.
        pause = (pause >= 500000) ? 1000000 : pause * 2;
    }
    TIVRA_INFO_AS(func, "PmaInterface::%s, the transport server's port is %hu.", func, port);
}

}  // namespace

// ======================= start-up threads =======================

void PmaInterface::StartRestServer()
{
    (void)StartDetached(RestServerProc, NULL, "RestServerProc");
}

void *PmaInterface::RestServerProc(void *)
{
    for (;;) {
        REST_RESOURCE *table = new (std::nothrow) REST_RESOURCE();
        if (table != NULL) {
            table->pfnHandlePost = UpdateConfigData;
            std::string url = kPushUrl;
            int iRet = RegisterUrl(&url[0], table);
            if (iRet == 0) {
                // librest keeps the table: it lives as long as the process.
                return NULL;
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
        delete[] serviceName;  // the thread that would own it does not exist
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
            TIVRA_ERR("RegAndQuery, PmaInterface::ReportPublicObject retry %d times.",
                      g_iReportPublicObjectCount);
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
        if (QueryConfigData(serviceName, NULL)) {
            break;
        }
        SleepSeconds(10);
        TIVRA_ERR("PmaInterface::RegAndQuery, QueryConfigData failed.szServiceName=%s", serviceName);
    }
    DataModel *store = Store();
    DATAINITOKCALLBACK callback = NULL;
    if (store != NULL) {
        store->AcquireLock();
        callback = store->GetDataInitOKCB(serviceName);
        store->ReleaseLock();
    }
    if (callback != NULL) {
        callback();
    }
    TIVRA_INFO("PmaInterface::RegAndQuery, success.szServiceName=%s", serviceName);
    delete[] serviceName;
    return NULL;
}

// ======================= outbound =======================

stru_REST_REQUEST *PmaInterface::AllocRestRequest(size_t bodyLen)
{
    stru_REST_REQUEST *request = static_cast<stru_REST_REQUEST *>(calloc(1, sizeof(*request)));
    if (request == NULL) {
        TIVRA_ERR("In %s, request is null!", "PmaInterface::AllocRestRequest");
        return NULL;
    }
    request->ip = static_cast<char *>(calloc(1, 16));
    if (request->ip == NULL) {
        TIVRA_ERR("PmaInterface::AllocRestRequest, request->ip is NULL");
        FreeRestRequest(request);
        return NULL;
    }
    request->url = static_cast<char *>(calloc(1, kUrlBufLen));
    if (request->url == NULL) {
        TIVRA_ERR("PmaInterface::AllocRestRequest, request->url is NULL");
        FreeRestRequest(request);
        return NULL;
    }
    request->header = tzo_restHeadContentCreate();
    if (request->header == NULL) {
        TIVRA_ERR("PmaInterface::AllocRestRequest, request->header is NULL");
        FreeRestRequest(request);
        return NULL;
    }
    request->body = static_cast<REST_UCHAR *>(calloc(1, bodyLen + 1));
    if (request->body == NULL) {
        TIVRA_ERR("PmaInterface::AllocRestRequest, request->body is NULL");
        FreeRestRequest(request);
        return NULL;
    }
    request->body_len = bodyLen;
    request->cookie = static_cast<char *>(calloc(1, kCookieLen));
    if (request->cookie == NULL) {
        TIVRA_ERR("PmaInterface::AllocRestRequest, request->cookie is NULL");
        FreeRestRequest(request);
        return NULL;
    }
    return request;
}

void PmaInterface::FreeRestRequest(stru_REST_REQUEST *request)
{
    if (request == NULL) {
        return;
    }
    free(request->ip);
    free(request->url);
    free(request->body);
    if (request->header != NULL) {
        tzo_restHeadContentDestory(request->header);
    }
    free(request->cookie);
    free(request);
}

stru_REST_RESPONSE *PmaInterface::SendRestRequest(const char *url, const char *body, size_t len)
{
    if (url == NULL || body == NULL) {
        TIVRA_ERR("In %s, szBody is null!", "PmaInterface::SendRestRequest");
        return NULL;
    }
    stru_REST_REQUEST *request = AllocRestRequest(len);
    if (request == NULL) {
        return NULL;
    }
    if (strncpy_s(request->url, kUrlBufLen, url, strnlen(url, kUrlBufLen - 1)) != 0) {
        TIVRA_ERR("PmaInterface::SendRestRequest, url cannot be copied.");
        FreeRestRequest(request);
        return NULL;
    }
    char length[24] = {0};
    (void)snprintf_s(length, sizeof(length), sizeof(length) - 1, "%zu", len);
    if (tzo_restHeadContentAdd(request->header, "Content-Type", "application/json") != 0 ||
        tzo_restHeadContentAdd(request->header, "Content-Length", length) != 0) {
        TIVRA_ERR("PmaInterface::SendRestRequest, tzo_restHeadContentAdd failed.");
        FreeRestRequest(request);
        return NULL;
    }
    if (len > 0) {
        (void)memcpy_s(request->body, len + 1, body, len);
    }
    request->body_len = len;
    stru_REST_RESPONSE *response = NULL;
    int iRet = sendRequest("", 2, request, &response);
    FreeRestRequest(request);
    if (iRet != 0) {
        TIVRA_ERR("PmaInterface::SendRestRequest, sendRequest failed,retcode(%d).",
                  response == NULL ? iRet : response->retCode);
        if (response != NULL) {
            freeRestResponse(&response);
        }
        return NULL;
    }
    return response;
}

stru_REST_RESPONSE *PmaInterface::SendMessageToCMCenter(const char *body)
{
    if (body == NULL) {
        TIVRA_ERR("In %s, szBody is null!", "PmaInterface::SendMessageToCMCenter");
        return NULL;
    }
    return PostToCentre("SendMessageToCMCenter", kCommandUrl, body);
}

stru_REST_RESPONSE *PmaInterface::GetConfigQueryResponse(const char *serviceName,
                                                         ConfigObject *object)
{
    char *message = JsonParser::GenQueryCfgDataJson(serviceName, object);
    if (message == NULL) {
        TIVRA_ERR("PmaInterface::GetConfigQueryResponse, query message is NULL.");
        return NULL;
    }
    stru_REST_RESPONSE *response = SendMessageToCMCenter(message);
    cJSON_free(message);
    return response;
}

bool PmaInterface::ReportPublicObject(const char *serviceName)
{
    cJSON *payload = JsonParser::GenPublicObjJson(serviceName);
    if (payload == NULL) {
        TIVRA_INFO("PmaInterface::ReportPublicObject, no subscriber payload, nothing to report.");
        return true;
    }
    if (cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(payload, "obj")) == 0) {
        TIVRA_ERR("PmaInterface::ReportPublicObject, no public object return true.");
        cJSON_Delete(payload);
        return true;
    }
    cJSON *root = cJSON_CreateObject();
    if (root == NULL) {
        cJSON_Delete(payload);
        return false;
    }
    cJSON_AddItemToObject(root, "payload", payload);
    char *body = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (body == NULL) {
        return false;
    }
    stru_REST_RESPONSE *response = PostToCentre("ReportPublicObject", kSubscriberUrl, body);
    cJSON_free(body);
    if (response == NULL) {
        TIVRA_ERR("PmaInterface::ReportPublicObject, pResponse is NULL.");
        return false;
    }
    std::string msg;
    std::string code = JsonParser::GetRetCode(BodyText(response), msg);
    TIVRA_INFO("PmaInterface::ReportPublicObject, returncode is %s, returnmsg is %s.",
               code.c_str(), msg.c_str());
    freeRestResponse(&response);
    return code == "0";
}

bool PmaInterface::QueryConfigData(const char *serviceName, ConfigObject *object)
{
    TIVRA_INFO("PmaInterface::QueryConfigData, entered.");
    DataModel *store = Store();
    if (store == NULL || serviceName == NULL) {
        return false;
    }
    if (!HasObjects(serviceName)) {
        TIVRA_INFO("PmaInterface::QueryConfigData, no config data,return success directly.");
        return true;
    }
    stru_REST_RESPONSE *response = GetConfigQueryResponse(serviceName, object);
    if (response == NULL) {
        TIVRA_ERR("PmaInterface::QueryConfigData, pResponse is NULL.szServiceName=%s.",
                  serviceName);
        return false;
    }
    std::string msg;
    std::string code = JsonParser::GetRetCode(BodyText(response), msg);
    bool ok = true;
    if (code == "0") {
        // A "0" is a successful query whatever the load or comparison made of
        // the reply (a service whose objects hold no records gets no payload).
        if (object != NULL) {
            (void)CompareCfgData(serviceName, object, BodyText(response), NULL);
        } else {
            (void)ProcQueryResp(serviceName, BodyText(response));
        }
    } else {
        TIVRA_ERR("PmaInterface::QueryConfigData, returncode is %s, returnmsg is %s.",
                  code.c_str(), msg.c_str());
        ok = false;
    }
    freeRestResponse(&response);
    return ok;
}

bool PmaInterface::ProcQueryResp(const char *serviceName, const char *body)
{
    cJSON *root = ParseJson(body);
    if (root == NULL) {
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
    cJSON *element = NULL;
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
    if (object == NULL) {
        TIVRA_ERR("PmaInterface::ProcOneQryMsg, pCfgObj is NULL.szServiceName=%s.", serviceName);
        return false;
    }
    ConfigItemList *items = JsonParser::GetConfigItemList(element);
    if (items == NULL) {
        TIVRA_ERR("PmaInterface::ProcOneQryMsg, pCfgItemList is NULL.szServiceName=%s.",
                  serviceName);
        FreeConfigObject(object);
        return false;
    }
    DataModel *store = Store();
    store->AcquireLock();
    for (ConfigItem *item : *items) {
        if (!store->AddCfgData(serviceName, object, item->szRecordID, item->szConfigData,
                               item->uiConfigDataLength)) {
            TIVRA_ERR("PmaInterface::ProcOneQryMsg, AddCfgData failed,recid(%s).",
                      item->szRecordID);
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
    if (message == NULL) {
        return false;
    }
    stru_REST_RESPONSE *response = SendMessageToCMCenter(message);
    cJSON_free(message);
    if (response == NULL) {
        TIVRA_ERR("PmaInterface::RegisterConfigObject, pResponse is NULL.");
        return false;
    }
    std::string msg;
    std::string code = JsonParser::GetRetCode(BodyText(response), msg);
    TIVRA_INFO("PmaInterface::RegisterConfigObject, returncode is %s, returnmsg is %s.",
               code.c_str(), msg.c_str());
    freeRestResponse(&response);
    return code == "0";
}

std::string PmaInterface::GetNodeIP(int flag)
{
    TIVRA_INFO("PmaInterface::GetNodeIP, flag is %d.", flag);
    FILE *fp = popen(kNodeIpCmd, "r");
    if (fp == NULL) {
        TIVRA_ERR("PmaInterface::GetNodeIP, run cmd failed, popen == NULL.use m_strNodeIP(%s)",
                  m_strNodeIP.c_str());
        return m_strNodeIP;
    }
    char line[2048] = {0};
    bool gotLine = fgets(line, sizeof(line), fp) != NULL;
    (void)pclose(fp);
    std::string ip;
    if (gotLine) {
        size_t n = strlen(line);
        if (n <= 1) {
            TIVRA_ERR("PmaInterface::GetNodeIP, run output is NULL.use m_strNodeIP(%s)",
                      m_strNodeIP.c_str());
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
    TIVRA_ERR("PmaInterface::GetNodeIP, k8s ip fail and get ip from env, IP is [%s], IP type is %d.",
              ip.c_str(), flag);
    const char *env = NULL;
    if (flag == REST_SERVER_IP) {
        env = getenv("COMMONIP");
    } else if (flag == PMA_IP) {
        env = getenv("HOSTING_SERVER_IP");
    } else {
        TIVRA_ERR("PmaInterface::GetNodeIP, IP type error.");
        return "";
    }
    ip = (env == NULL) ? "" : env;
    TIVRA_ERR("PmaInterface::GetNodeIP, k8s ip fail and get ip from env, IP is [%s], IP type is %d.",
              ip.c_str(), flag);
    m_strNodeIP = ip;
    return ip;
}

unsigned short PmaInterface::GetLocalPort()
{
    // The port the centre reaches us on is the transport server's bound port.
    m_uLocalPort = GetSdkPort();
    return m_uLocalPort;
}

// ======================= push handler =======================

void PmaInterface::sigpipe_handle(int)
{
    g_sigpipeCount.fetch_add(1);
}

int PmaInterface::Base64Encode(const char *in, int len, char *out, int outLen)
{
    InstallSigpipeHandler();
    int result = EncodeBase64(in, len, out, outLen);
    LogSigpipeDeliveries();
    return result;
}

int PmaInterface::Base64Decode(const char *in, int len, char *out)
{
    InstallSigpipeHandler();
    int result = DecodeBase64(in, len, out);
    LogSigpipeDeliveries();
    return result;
}

int PmaInterface::EncodeBase64(const char *in, int len, char *out, int outLen)
{
    if (in == NULL || out == NULL || len < 0 || outLen <= 0) {
        return -1;
    }
    BIO *b64 = BIO_new(BIO_f_base64());
    if (b64 == NULL) {
        TIVRA_ERR("PmaInterface::Base64Encode,b64 is null.");
        return -1;
    }
    BIO *bio = BIO_new(BIO_s_mem());
    if (bio == NULL) {
        TIVRA_ERR("PmaInterface::Base64Encode,bio null.");
        BIO_free(b64);
        return -1;
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    b64 = BIO_push(b64, bio);
    int result = -1;
    if ((len == 0 || BIO_write(b64, in, len) == len) && BIO_flush(b64) == 1) {
        BUF_MEM *mem = NULL;
        BIO_get_mem_ptr(b64, &mem);
        if (mem != NULL && mem->length < static_cast<size_t>(outLen)) {
            if (mem->length > 0) {
                (void)memcpy_s(out, static_cast<size_t>(outLen), mem->data, mem->length);
            }
            out[mem->length] = '\0';
            result = static_cast<int>(mem->length);
        }
    }
    BIO_free_all(b64);
    return result;
}

int PmaInterface::DecodeBase64(const char *in, int len, char *out)
{
    if (in == NULL || out == NULL || len < 0) {
        return -1;
    }
    if (len == 0) {
        out[0] = '\0';
        return 0;
    }
    BIO *b64 = BIO_new(BIO_f_base64());
    if (b64 == NULL) {
        TIVRA_ERR("PmaInterface::Base64Decode,b64 is null.");
        return -1;
    }
    BIO *bio = BIO_new_mem_buf(in, len);
    if (bio == NULL) {
        TIVRA_ERR("PmaInterface::Base64Decode,bio is null.");
        BIO_free(b64);
        return -1;
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    b64 = BIO_push(b64, bio);
    int total = 0;
    for (;;) {
        int n = BIO_read(b64, out + total, len - total);
        if (n < 0) {
            total = -1;
            break;
        }
        if (n == 0) {
            break;
        }
        total += n;
        if (total >= len) {
            break;
        }
    }
    BIO_free_all(b64);
    if (total < 0) {
        return -1;
    }
    out[total] = '\0';
    return total;
}

int PmaInterface::assembleNullResToCMC(stru_REST_RESPONSE *response)
{
    response->retCode = 200;
    response->body = NULL;
    response->body_len = 0;
    return 0;
}

int PmaInterface::UpdateConfigData(stru_REST_REQUEST *request, stru_REST_RESPONSE *response)
{
    TIVRA_INFO("PmaInterface::UpdateConfigData,func in.");
    if (response == NULL) {
        TIVRA_ERR("In %s, response is null!", "PmaInterface::UpdateConfigData");
        return -1;
    }
    if (request == NULL) {
        TIVRA_ERR("In %s, request is null!", "PmaInterface::UpdateConfigData");
        return -1;
    }
    size_t bodyLen = (request->body == NULL) ? 0 : request->body_len;
    if (bodyLen > static_cast<size_t>(INT32_MAX)) {
        TIVRA_ERR("PmaInterface::Base64Decode,error.");
        return assembleNullResToCMC(response);
    }
    // The body is decoded where it lies, up to its first zero byte: the
    // decoded text is the only copy of a push, and it goes once parsed.
    const char *encoded = reinterpret_cast<const char *>(request->body);
    size_t encodedLen = (encoded == NULL) ? 0 : strnlen(encoded, bodyLen);
    char *decoded = static_cast<char *>(malloc(encodedLen + 1));
    if (decoded == NULL) {
        TIVRA_ERR("In %s, szReqBody is null!", "PmaInterface::UpdateConfigData");
        return assembleNullResToCMC(response);
    }
    int decodedLen = Base64Decode(encodedLen == 0 ? "" : encoded, static_cast<int>(encodedLen),
                                  decoded);
    if (decodedLen < 0) {
        TIVRA_ERR("PmaInterface::Base64Decode,error.");
        free(decoded);
        return assembleNullResToCMC(response);
    }
    char *replyText = NULL;
    bool ok = ProcessPush(decoded, decoded, &replyText);
    if (!ok || replyText == NULL) {
        free(replyText);
        replyText = DupText(kPushFailureText);
        if (replyText == NULL) {
            TIVRA_ERR("In %s, szRespBody is null!", "PmaInterface::UpdateConfigData");
            return -1;
        }
    }
    size_t replyLen = strlen(replyText);
    size_t encCap = 4 * ((replyLen + 2) / 3) + 1;
    char *reply64 = (replyLen > static_cast<size_t>(INT32_MAX / 2))
                        ? NULL
                        : static_cast<char *>(malloc(encCap));
    int encLen = (reply64 == NULL) ? -1
                                   : Base64Encode(replyText, static_cast<int>(replyLen), reply64,
                                                  static_cast<int>(encCap));
    free(replyText);
    if (encLen < 0) {
        TIVRA_ERR("PmaInterface::Base64Encode,error.");
        free(reply64);
        return assembleNullResToCMC(response);
    }
    REST_UCHAR *body = NULL;
    if (allocRspBody(&body, static_cast<size_t>(encLen) + 1) != 0 || body == NULL) {
        TIVRA_ERR("In %s, szRspBody is null!", "PmaInterface::UpdateConfigData");
        free(reply64);
        return assembleNullResToCMC(response);
    }
    (void)memcpy_s(body, static_cast<size_t>(encLen) + 1, reply64,
                   static_cast<size_t>(encLen) + 1);
    free(reply64);
    response->body = body;
    response->body_len = static_cast<size_t>(encLen);
    response->retCode = 200;
    // The line carries what the header call returned (-1: no header list).
    int iHeadRet = (response->header == NULL)
                       ? -1
                       : tzo_restHeadContentAdd(response->header, "Content-Type", "text/plain");
    if (iHeadRet != 0) {
        TIVRA_ERR("PmaInterface::UpdateConfigData, call tzo_restHeadContentAdd fail, errno: \n%d\n",
                  iHeadRet);
    }
    return 0;
}

bool PmaInterface::checkUpdataMsgParam(const char *body)
{
    cJSON *root = ParseJson(body);
    bool ok = CheckPushRoot(root);
    cJSON_Delete(root);
    return ok;
}

bool PmaInterface::CheckPushRoot(const cJSON *root)
{
    if (root == NULL) {
        TIVRA_ERR("In %s, pJsonRoot is null!", "PmaInterface::checkUpdataMsgParam");
        return false;
    }
    cJSON *atoms = cJSON_GetObjectItemCaseSensitive(root, "atoms");
    cJSON *atom = cJSON_IsArray(atoms) ? cJSON_GetArrayItem(atoms, 0) : NULL;
    if (atoms == NULL) {
        TIVRA_ERR("PmaInterface::checkUpdataMsgParam, pJsonAtoms is NULL.");
    } else if (!cJSON_IsObject(atom)) {
        TIVRA_ERR("PmaInterface::ProcUpdateMsg, pJsonAtom is NULL.");
    } else if (JsonString(atom, "oprtype") == NULL || JsonString(atom, "service") == NULL) {
        TIVRA_ERR("PmaInterface::ProcUpdateMsg, pJsonOprType or pJsonService is NULL.");
    } else {
        return true;
    }
    return false;
}

bool PmaInterface::ProcUpdateMsg(const char *body, char **replyText)
{
    return ProcessPush(body, NULL, replyText);
}

bool PmaInterface::ProcessPush(const char *body, char *ownedBody, char **replyText)
{
    TIVRA_INFO("PmaInterface::ProcUpdateMsg, func in.");
    if (replyText == NULL) {
        free(ownedBody);
        return false;
    }
    DataModel *store = Store();
    if (store == NULL || !store->IsActive()) {
        // After TivraFinal (or before TivraInit) there is nothing to change.
        TIVRA_ERR("PmaInterface::ProcUpdateMsg, configuration store is not in use.");
        free(ownedBody);
        return false;
    }
    // Parsed once; the tree holds all that is read from here on.
    cJSON *root = ParseJson(body);
    free(ownedBody);
    if (!CheckPushRoot(root)) {
        TIVRA_ERR("PmaInterface::ProcUpdateMsg, checkUpdataMsgParam fail.");
        cJSON_Delete(root);
        return false;
    }
    cJSON *atom = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "atoms"), 0);
    cJSON *service = cJSON_GetObjectItemCaseSensitive(atom, "service");
    std::string oprType = JsonString(atom, "oprtype");
    cJSON *reply = cJSON_CreateObject();
    if (reply == NULL) {
        cJSON_Delete(root);
        return false;
    }
    bool ok = true;
    if (oprType == "CRC") {
        ok = executeCRCCommond(service, atom, reply);
    } else if (oprType == "syncfg") {
        (void)executeSyncCommond(service, atom, reply);
    } else if (oprType == "semanticalcheck") {
        executeCheckCommand(atom, service, reply);
    } else if (oprType == "Create" || oprType == "Set" || oprType == "Delete") {
        ok = executeConfigCommand(atom, service, oprType, reply);
    } else {
        ok = executeMaintainCmd(atom, service, reply, oprType);
    }
    // The push is carried out: its tree goes before the reply is printed.
    cJSON_Delete(root);
    if (ok) {
        *replyText = cJSON_PrintUnformatted(reply);
        ok = (*replyText != NULL);
    }
    cJSON_Delete(reply);
    return ok;
}

bool PmaInterface::executeConfigCommand(cJSON *atom, cJSON *service, const std::string &oprType,
                                        cJSON *reply)
{
    const char *taskId = JsonString(atom, "taskid");
    if (taskId == NULL) {
        TIVRA_ERR("PmaInterface::executeConfigCommand, pJsonTaskID is NULL.");
        return false;
    }
    cJSON *atoms = cJSON_AddObjectToObject(reply, "atoms");
    if (atoms == NULL || cJSON_AddStringToObject(atoms, "taskid", taskId) == NULL) {
        return false;
    }
    cJSON *data = cJSON_AddArrayToObject(atoms, "data");
    if (data == NULL) {
        return false;
    }
    int result = ProcConfigMsg(service->valuestring, atom, oprType, data);
    bool ok = (result == 0);
    return cJSON_AddStringToObject(reply, "returncode", ok ? "0" : "2") != NULL &&
           cJSON_AddStringToObject(reply, "returnmsg", ok ? "all success" : "all failure") != NULL;
}

int PmaInterface::ProcConfigMsg(const char *serviceName, cJSON *atom, const std::string &oprType,
                                cJSON *replyData)
{
    ConfigObject *object = JsonParser::GetConfigObject(atom);
    if (object == NULL) {
        TIVRA_ERR("PmaInterface::ProcConfigMsg, pCfgObj is NULL.szServiceName=%s.", serviceName);
        return 2;
    }
    cJSON *records = JsonParser::GetConfigItemArray(atom);
    if (records == NULL) {
        TIVRA_ERR("PmaInterface::ProcConfigMsg, pCfgItemList is NULL.szServiceName=%s.",
                  serviceName);
        FreeConfigObject(object);
        return 2;
    }
    DataModel *store = Store();
    int index = 0;
    // Each element leaves the tree as it is read: a large push never holds
    // its tree and its records at once.
    while (records->child != NULL) {
        cJSON *element = cJSON_DetachItemViaPointer(records, records->child);
        ConfigItem *pushed = JsonParser::ReadConfigItem(element, ++index);
        cJSON_Delete(element);
        if (pushed == NULL) {
            continue;
        }
        ConfigItem *cbItem = NULL;
        TIVRA_OPERATION_TYPE op = TIVRA_CONFIG_OP_INVALID;
        bool stored = false;
        const char *opName = oprType.c_str();
        store->AcquireLock();
        if (oprType == "Create") {
            op = TIVRA_CONFIG_OP_ADD;
            // The service and the centre both take the pushed record: one the
            // object holds already is replaced, so later digests agree.
            if (store->GetItemInObject(serviceName, object, pushed->szRecordID) != NULL) {
                TIVRA_ERR("PmaInterface::ProcConfigMsg, record is held already, "
                          "replaced.szServiceName=%s,RecId=%s.",
                          serviceName, pushed->szRecordID);
                stored = store->ModCfgData(serviceName, object, pushed->szRecordID,
                                           pushed->szConfigData, pushed->uiConfigDataLength);
            } else {
                stored = store->AddCfgData(serviceName, object, pushed->szRecordID,
                                           pushed->szConfigData, pushed->uiConfigDataLength);
            }
            opName = "AddCfgData";
        } else if (oprType == "Set") {
            op = TIVRA_CONFIG_OP_MOD;
            // The record as it was, taken from this object only.
            ConfigItemEx *old = store->GetItemInObject(serviceName, object, pushed->szRecordID);
            cbItem = (old != NULL) ? CopyItem(old) : AllocConfigItem(pushed->szRecordID, "", 0);
            stored = store->ModCfgData(serviceName, object, pushed->szRecordID,
                                       pushed->szConfigData, pushed->uiConfigDataLength);
            opName = "ModCfgData";
        } else {
            op = TIVRA_CONFIG_OP_RMV;
            stored = store->RmvCfgData(serviceName, object, pushed->szRecordID);
            opName = "RmvCfgData";
        }
        CONFIGDATACHANGECALLBACK callback =
            stored ? store->GetConfigChangeCB(serviceName, object) : NULL;
        store->ReleaseLock();
        if (!stored) {
            // The store changed nothing (no such object, no memory): the
            // service is not told of a change that did not happen.
            TIVRA_ERR("PmaInterface::ProcConfigMsg, try %s failed.szServiceName=%s,OBJ,name=%s,"
                      "ver=%s,own=%d.",
                      opName, serviceName, object->szName, object->szVersion, object->eOwn);
        } else if (callback != NULL) {
            (void)callback(cbItem != NULL ? cbItem : pushed, op);
        }
        cJSON *entry = cJSON_CreateObject();
        if (entry != NULL) {
            (void)cJSON_AddStringToObject(entry, "cm_obj_id", pushed->szRecordID);
            cJSON_AddItemToArray(replyData, entry);
        }
        if (cbItem != NULL) {
            FreeConfigItem(cbItem);
        }
        FreeConfigItem(pushed);
    }
    FreeConfigObject(object);
    return 0;
}

CheckResult *PmaInterface::ProcCheckMsg(const char *serviceName, cJSON *atom)
{
    ConfigObject *object = JsonParser::GetConfigObject(atom);
    if (object == NULL) {
        TIVRA_ERR("PmaInterface::ProcCheckMsg, pCfgObj is NULL.szServiceName=%s.", serviceName);
        return NULL;
    }
    cJSON *data = cJSON_GetObjectItemCaseSensitive(atom, "data");
    if (data == NULL) {
        TIVRA_ERR("PmaInterface::ProcCheckMsg, pJsonData is NULL.szServiceName=%s.", serviceName);
        FreeConfigObject(object);
        return NULL;
    }
    const char *checkType = JsonString(atom, "checktype");
    if (checkType == NULL) {
        TIVRA_ERR("PmaInterface::ProcCheckMsg, pJsonChkType is NULL.szServiceName=%s.",
                  serviceName);
        FreeConfigObject(object);
        return NULL;
    }
    TIVRA_OPERATION_TYPE op;
    std::string recordId;
    cJSON *textNode = NULL;  // own copy, printed as the record text
    if (strcmp(checkType, "Create") == 0) {
        op = TIVRA_CONFIG_OP_ADD;
        textNode = cJSON_Duplicate(data, 1);
    } else if (strcmp(checkType, "Set") == 0) {
        op = TIVRA_CONFIG_OP_MOD;
        cJSON *original = cJSON_GetObjectItemCaseSensitive(data, "originalData");
        cJSON *modified = cJSON_GetObjectItemCaseSensitive(data, "modifiedData");
        const char *id = JsonString(original, "cm_obj_id");
        if (id == NULL || modified == NULL) {
            TIVRA_ERR("PmaInterface::ProcCheckMsg, pJsonOriginalData or pJsonModifiedData is "
                      "NULL.szServiceName=%s.",
                      serviceName);
            FreeConfigObject(object);
            return NULL;
        }
        recordId = id;
        textNode = cJSON_Duplicate(modified, 1);
    } else {
        op = TIVRA_CONFIG_OP_RMV;
        const char *id = JsonString(data, "cm_obj_id");
        if (id == NULL) {
            TIVRA_ERR("PmaInterface::ProcCheckMsg, pJsonRecID is NULL.szServiceName=%s.",
                      serviceName);
            FreeConfigObject(object);
            return NULL;
        }
        recordId = id;
        textNode = cJSON_Duplicate(data, 1);
        cJSON_DeleteItemFromObjectCaseSensitive(textNode, "cm_obj_id");
    }
    char *text = (textNode == NULL) ? NULL : cJSON_PrintUnformatted(textNode);
    cJSON_Delete(textNode);
    ConfigItem *item = (text == NULL) ? NULL
                                      : AllocConfigItem(recordId.c_str(), text,
                                                        static_cast<unsigned>(strlen(text)));
    cJSON_free(text);
    if (item == NULL) {
        TIVRA_ERR("PmaInterface::ProcCheckMsg, pCfgItem is NULL.szServiceName=%s.", serviceName);
        FreeConfigObject(object);
        return NULL;
    }
    DataModel *store = Store();
    store->AcquireLock();
    CONFIGDATACHECKCALLBACK callback = store->GetConfigCheckCB(serviceName, object);
    store->ReleaseLock();
    CheckResult *result = NULL;
    if (callback == NULL) {
        TIVRA_ERR("PmaInterface::ProcCheckMsg, CBCheck is NULL.szServiceName=%s.", serviceName);
    } else {
        result = callback(item, op);
    }
    FreeConfigItem(item);
    FreeConfigObject(object);
    return result;
}

void PmaInterface::executeCheckCommand(cJSON *atom, cJSON *service, cJSON *reply)
{
    CheckResult *result = ProcCheckMsg(service->valuestring, atom);
    if (result == NULL) {
        TIVRA_ERR("PmaInterface::executeCheckCommand, pChkRst is NULL.");
        (void)cJSON_AddStringToObject(reply, "returncode", "-1");
        (void)cJSON_AddStringToObject(reply, "returnmsg", "failure");
        (void)cJSON_AddStringToObject(reply, "returnmsg_zh", "\xE5\xA4\xB1\xE8\xB4\xA5");
        return;
    }
    std::string code = std::to_string(result->iResult);
    (void)cJSON_AddStringToObject(reply, "returncode", code.c_str());
    (void)cJSON_AddStringToObject(reply, "returnmsg", result->szDesc);
    (void)cJSON_AddStringToObject(reply, "returnmsg_zh", result->szDescZh);
    FreeCheckResult(result);
}

MaintainResult *PmaInterface::ProcMaintainMsg(const char *serviceName, cJSON *atom,
                                              const std::string &taskId,
                                              const std::string &oprType)
{
    ConfigObject *object = JsonParser::GetConfigObject(atom);
    if (object == NULL) {
        TIVRA_ERR("PmaInterface::ProcMaintainMsg, pCfgObj is NULL.szServiceName=%s.", serviceName);
        return NULL;
    }
    cJSON *data = cJSON_GetObjectItemCaseSensitive(atom, "data");
    char *text = (data == NULL) ? NULL : cJSON_PrintUnformatted(data);
    if (text == NULL) {
        TIVRA_ERR("PmaInterface::ProcMaintainMsg, pJsonData is NULL.szServiceName=%s.",
                  serviceName);
        FreeConfigObject(object);
        return NULL;
    }
    DataModel *store = Store();
    store->AcquireLock();
    MAINTAINCALLBACK callback = store->GetMaintainCB(serviceName, object);
    store->ReleaseLock();
    MaintainResult *result = NULL;
    if (callback == NULL) {
        TIVRA_ERR("JsonParser::ProcMaintainMsg, CBMaintain is NULL, Maybe not "
                  "register.szServiceName=%s.",
                  serviceName);
    } else {
        result = callback(taskId.c_str(), text, oprType.c_str());
    }
    cJSON_free(text);
    FreeConfigObject(object);
    return result;
}

bool PmaInterface::executeMaintainCmd(cJSON *atom, cJSON *service, cJSON *reply,
                                      const std::string &oprType)
{
    const char *taskId = JsonString(atom, "taskid");
    if (taskId == NULL) {
        TIVRA_ERR("PmaInterface::executeMaintainCmd, pJsonTaskID is NULL.");
        return false;
    }
    cJSON *atoms = cJSON_AddArrayToObject(reply, "atoms");
    cJSON *replyAtom = cJSON_CreateObject();
    if (atoms == NULL || replyAtom == NULL) {
        cJSON_Delete(replyAtom);
        return false;
    }
    cJSON_AddItemToArray(atoms, replyAtom);
    (void)cJSON_AddStringToObject(replyAtom, "taskid", taskId);
    (void)cJSON_AddStringToObject(replyAtom, "type", "end");
    (void)cJSON_AddStringToObject(reply, "taskid", taskId);

    MaintainResult *result = ProcMaintainMsg(service->valuestring, atom, taskId, oprType);
    if (result == NULL) {
        (void)cJSON_AddStringToObject(replyAtom, "data", "[{}]");
        (void)cJSON_AddStringToObject(reply, "returncode", "-1");
        (void)cJSON_AddStringToObject(reply, "returnmsg", "failure");
        return true;
    }
    std::string code = std::to_string(result->iResult);
    (void)cJSON_AddStringToObject(reply, "returncode", code.c_str());
    (void)cJSON_AddStringToObject(reply, "returnmsg", result->szDesc);
    (void)cJSON_AddStringToObject(reply, "returnmsg_zh", result->szDescZh);
    std::string data = (result->uiDataLength == 0) ? "" : result->szData;
    FreeMaintainResult(result);
    if (data.empty()) {
        TIVRA_ERR("PmaInterface::executeMaintainCmd, szData has no content.");
        (void)cJSON_AddStringToObject(replyAtom, "data", "[{}]");
        return true;
    }
    cJSON *parsed = ParseJson(data.c_str());
    if (parsed == NULL) {
        TIVRA_ERR("PmaInterface::executeMaintainCmd, szData is invalid.");
        cJSON_DeleteItemFromObjectCaseSensitive(reply, "atoms");
        cJSON_DeleteItemFromObjectCaseSensitive(reply, "returncode");
        cJSON_DeleteItemFromObjectCaseSensitive(reply, "returnmsg");
        cJSON_DeleteItemFromObjectCaseSensitive(reply, "returnmsg_zh");
        (void)cJSON_AddArrayToObject(reply, "atoms");
        (void)cJSON_AddStringToObject(reply, "returncode", "500");
        (void)cJSON_AddStringToObject(reply, "returnmsg", "Maintain result data is invalid");
        return true;
    }
    cJSON_Delete(parsed);
    if (data[0] == '{') {
        TIVRA_ERR("PmaInterface::executeMaintainCmd, szData is json,not jsonarray.");
        data = "[" + data + "]";
    }
    (void)cJSON_AddStringToObject(replyAtom, "data", data.c_str());
    return true;
}

bool PmaInterface::executeCRCCommond(cJSON *service, cJSON *atom, cJSON *reply)
{
    TIVRA_ERR("PmaInterface::executeCRCCommond func in.");
    std::string objectName;
    bool isCfgNeeded = true;
    if (ProcCrcMsg(service->valuestring, atom, objectName, &isCfgNeeded)) {
        (void)cJSON_AddStringToObject(reply, "isConsistent", "Yes");
    } else {
        (void)cJSON_AddStringToObject(reply, "isConsistent", "No");
        ConfigObject *object = JsonParser::GetConfigObject(atom);
        if (object == NULL) {
            TIVRA_ERR("PmaInterface::executeCRCCommond, pCfgObj alloc error, szServiceName=%s.",
                      service->valuestring);
        } else {
            (void)QueryConfigData(service->valuestring, object);
            FreeConfigObject(object);
        }
    }
    (void)cJSON_AddStringToObject(reply, "name", objectName.c_str());
    return true;
}

bool PmaInterface::executeSyncCommond(cJSON *service, cJSON *atom, cJSON *reply)
{
    return SyncCmdProcess::executeSyncCommond(service, atom, reply);
}

// ======================= digest check =======================

std::string PmaInterface::CalCrc(const char *serviceName, const ConfigObject *object)
{
    if (object == NULL) {
        return "";
    }
    // The records' texts go into the hash in walk order: the same digest as
    // over their concatenation, without building it.
    unsigned char digest[SHA512_DIGEST_LENGTH];
    RecordDigestRun run;
    bool ok = false;
    DataModel *store = Store();
    store->AcquireLock();
    const ConfigItemMap *items = store->GetCfgObjRecords(serviceName, object);
    if (items != NULL) {
        ok = DigestRecords(*items, digest, &run);
    }
    store->ReleaseLock();
    if (run.bytes == 0) {
        TIVRA_ERR("PmaInterface::CalCrc, strCfgData is null.szServiceName(%s),pCfgObj(%d,%s,%s).",
                  serviceName == NULL ? "" : serviceName, object->eOwn, object->szName,
                  object->szVersion);
        return "";
    }
    if (!ok) {
        TIVRA_ERR("PmaInterface::CalCrc, EVP_Digest failed.");
        return "";
    }
    unsigned char encoded[4 * ((SHA512_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(encoded, digest, SHA512_DIGEST_LENGTH);
    if (n < 0) {
        return "";
    }
    return std::string(reinterpret_cast<char *>(encoded), static_cast<size_t>(n));
}

bool PmaInterface::ProcCrcMsg(const char *serviceName, cJSON *atom, std::string &objectName,
                              bool *isCfgNeeded)
{
    // An atom without object, digest or count is read as consistent.
    ConfigObject *object = JsonParser::GetConfigObject(atom);
    if (object == NULL) {
        TIVRA_ERR("PmaInterface::ProcCrcMsg, pCfgObj is NULL.szServiceName=%s.", serviceName);
        return true;
    }
    objectName = object->szName;
    std::string crc;
    int count = JsonParser::GetCrcValue(atom, crc);
    if (count < 0) {
        TIVRA_ERR("PmaInterface::ProcCrcMsg, GetCrcValue failed.szServiceName=%s.", serviceName);
        FreeConfigObject(object);
        return true;
    }
    DataModel *store = Store();
    store->AcquireLock();
    uint32_t local = store->GetConfigItemCount(serviceName, object);
    bool consistent = false;
    if (local == UINT32_MAX) {
        if (isCfgNeeded != NULL) {
            *isCfgNeeded = false;
        }
        TIVRA_ERR("PmaInterface::ProcCrcMsg, No Need to Crc, szServiceName=%s,pCfgObj=%s.",
                  serviceName, object->szName);
    } else if (local == static_cast<uint32_t>(count) && CalCrc(serviceName, object) == crc) {
        consistent = true;
    }
    store->ReleaseLock();
    if (!consistent) {
        TIVRA_ERR("PmaInterface::ProcCrcMsg, crc failed. szServiceName=%s,pCfgObj=%s.", serviceName,
                  object->szName);
    } else {
        TIVRA_INFO("PmaInterface::ProcCrcMsg, crc is consistent. szServiceName=%s,pCfgObj=%s.",
                   serviceName, object->szName);
    }
    FreeConfigObject(object);
    return consistent;
}

bool PmaInterface::CompareCfgData(const char *serviceName, ConfigObject *object, const char *body,
                                  SyncConfigArgs *args)
{
    if (serviceName == NULL || object == NULL) {
        return false;
    }
    TIVRA_INFO("PmaInterface::CompareCfgData in, szServiceName=%s, pCfgObj=%s", serviceName,
               object->szName);
    DataModel *store = Store();
    store->AcquireLock();
    CONFIGDATACHANGECALLBACK onChange = store->GetConfigChangeCB(serviceName, object);
    store->ReleaseLock();
    if (onChange == NULL) {
        TIVRA_ERR("In %s, OnChange is null!", "PmaInterface::CompareCfgData");
        return false;
    }
    cJSON *root = ParseJson(body);
    cJSON *payload = cJSON_GetObjectItemCaseSensitive(root, "payload");
    cJSON *objects = cJSON_GetObjectItemCaseSensitive(payload, "objects");
    cJSON *first = cJSON_IsArray(objects) ? cJSON_GetArrayItem(objects, 0) : NULL;
    cJSON *data = cJSON_GetObjectItemCaseSensitive(first, "data");
    if (!cJSON_IsArray(data)) {
        TIVRA_ERR("PmaInterface::CompareCfgData, query reply has no data.szServiceName=%s.",
                  serviceName);
        cJSON_Delete(root);
        return false;
    }
    std::set<std::string> listed;
    cJSON *element = NULL;
    cJSON_ArrayForEach(element, data)
    {
        SyncCmdProcess::ProgressStep(args);
        cJSON *idNode = cJSON_IsObject(element)
                            ? cJSON_DetachItemFromObjectCaseSensitive(element, "cm_obj_id")
                            : NULL;
        if (!cJSON_IsString(idNode)) {
            TIVRA_ERR("PmaInterface::CompareCfgData, pJsonRecID is NULL.szServiceName=%s.",
                      serviceName);
            cJSON_Delete(idNode);
            continue;
        }
        std::string recordId(idNode->valuestring, strnlen(idNode->valuestring, TIVRA_RECID_MAX));
        cJSON_Delete(idNode);
        listed.insert(recordId);
        char *text = cJSON_PrintUnformatted(element);
        if (text == NULL) {
            continue;
        }
        unsigned textLen = static_cast<unsigned>(strlen(text));
        store->AcquireLock();
        ConfigItemEx *storedItem = store->GetItemInObject(serviceName, object, recordId.c_str());
        ConfigItem *old = (storedItem == NULL) ? NULL : CopyItem(storedItem);
        store->ReleaseLock();
        if (old != NULL) {
            if (strcmp(old->szConfigData, text) != 0) {
                TIVRA_ERR("PmaInterface::CompareCfgData, data is not same,need "
                          "mod.szServiceName=%s,RecId=%s.",
                          serviceName, recordId.c_str());
                store->AcquireLock();
                bool ok = store->ModCfgData(serviceName, object, recordId.c_str(), text, textLen);
                store->ReleaseLock();
                if (ok) {
                    (void)onChange(old, TIVRA_CONFIG_OP_MOD);
                }
            }
            FreeConfigItem(old);
        } else {
            TIVRA_ERR("PmaInterface::CompareCfgData, not exist,need add.pCfgObj=%s,RecId=%s.",
                      object->szName, recordId.c_str());
            store->AcquireLock();
            bool ok = store->AddCfgData(serviceName, object, recordId.c_str(), text, textLen);
            store->ReleaseLock();
            if (ok) {
                ConfigItem *added = AllocConfigItem(recordId.c_str(), text, textLen);
                if (added != NULL) {
                    (void)onChange(added, TIVRA_CONFIG_OP_ADD);
                    FreeConfigItem(added);
                }
            }
        }
        cJSON_free(text);
    }
    cJSON_Delete(root);

    ConfigItemList removed;
    store->AcquireLock();
    store->CheckCfgData(serviceName, object, listed, removed);
    store->ReleaseLock();
    for (ConfigItem *item : removed) {
        SyncCmdProcess::ProgressStep(args);
        TIVRA_ERR("PmaInterface::CompareCfgData, pCfgItem in memory not exist in cmcenter,need "
                  "remove. szServiceName=%s,RecId=%s.",
                  serviceName, item->szRecordID);
        (void)onChange(item, TIVRA_CONFIG_OP_RMV);
        FreeConfigItem(item);
    }
    return true;
}
