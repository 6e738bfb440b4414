// The configuration SDK's link to the configuration centre: outbound
// messages, the start-up threads, the push handler and the digest check.
#ifndef TIVRA_PMA_INTERFACE_H
#define TIVRA_PMA_INTERFACE_H

#include <cjson/cJSON.h>

#include <cstddef>
#include <string>

#include "RestTypeDef.h"
#include "TivraDefine.h"

enum IP_FLAG { REST_SERVER_IP = 0, PMA_IP = 1 };

class SyncConfigArgs;

class PmaInterface {
public:
    // ---- start-up threads ----
    static void StartRestServer();
    static void StartRegAndQuery(char *serviceName);

    // ---- outbound ----
    static stru_REST_RESPONSE *SendRestRequest(const char *url, const char *body, size_t len);
    static stru_REST_REQUEST *AllocRestRequest(size_t bodyLen);
    static void FreeRestRequest(stru_REST_REQUEST *request);
    static stru_REST_RESPONSE *SendMessageToCMCenter(const char *body);
    static stru_REST_RESPONSE *GetConfigQueryResponse(const char *serviceName, ConfigObject *object);
    static bool ReportPublicObject(const char *serviceName);
    static bool QueryConfigData(const char *serviceName, ConfigObject *object);
    static bool ProcQueryResp(const char *serviceName, const char *body);
    static bool ProcOneQryMsg(const char *serviceName, cJSON *element);
    static bool RegisterConfigObject(const char *serviceName, ConfigObject *object);
    static std::string GetNodeIP(int flag);
    static unsigned short GetLocalPort();

    // ---- push handler ----
    static int UpdateConfigData(stru_REST_REQUEST *request, stru_REST_RESPONSE *response);
    static bool ProcUpdateMsg(const char *body, char **replyText);
    static bool checkUpdataMsgParam(const char *body);
    static bool executeConfigCommand(cJSON *atom, cJSON *service, const std::string &oprType, cJSON *reply);
    static int ProcConfigMsg(const char *serviceName, cJSON *atom, const std::string &oprType, cJSON *replyData);
    static void executeCheckCommand(cJSON *atom, cJSON *service, cJSON *reply);
    static CheckResult *ProcCheckMsg(const char *serviceName, cJSON *atom);
    static bool executeMaintainCmd(cJSON *atom, cJSON *service, cJSON *reply, const std::string &oprType);
    static MaintainResult *ProcMaintainMsg(const char *serviceName, cJSON *atom, const std::string &taskId,
                                           const std::string &oprType);
    static bool executeCRCCommond(cJSON *service, cJSON *atom, cJSON *reply);
    static bool executeSyncCommond(cJSON *service, cJSON *atom, cJSON *reply);
    static int Base64Encode(const char *in, int len, char *out, int outLen);
    static int Base64Decode(const char *in, int len, char *out);
    static void sigpipe_handle(int sig);
    static int assembleNullResToCMC(stru_REST_RESPONSE *response);

    // ---- digest check ----
    static std::string CalCrc(const char *serviceName, const ConfigObject *object);
    // True when consistent.
    static bool ProcCrcMsg(const char *serviceName, cJSON *atom, std::string &objectName, bool *isCfgNeeded);
    static bool CompareCfgData(const char *serviceName, ConfigObject *object, const char *body, SyncConfigArgs *args);

    static std::string &m_strNodeIP;
    static unsigned short m_uLocalPort;

private:
    static int EncodeBase64(const char *in, int len, char *out, int outLen);
    static int DecodeBase64(const char *in, int len, char *out);
    // ProcUpdateMsg; ownedBody (may be NULL, else body itself) is released
    // as soon as body is parsed.
    static bool ProcessPush(const char *body, char *ownedBody, char **replyText);
    // checkUpdataMsgParam on a parsed text (NULL: not JSON).
    static bool CheckPushRoot(const cJSON *root);
    static void *RestServerProc(void *arg);
    static void *RegAndQuery(void *arg);
};

// The fixed answer to a push that is refused.
extern const char *const kPushFailureText;

#endif
