#include "PmaInterface.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JsonParser.h"
#include "PmaInterfaceInternal.h"
#include "RestHeader.h"
#include "RestServerExtern.h"
#include "SyncCmdProcess.h"
#include "vestolk.h"

using pma::LockedCallback;
using pma::Store;

const char *const kPushFailureText = "{\"returncode\": \"-1\",\"returnmsg\": \"failure\"}";

namespace {

char *DupText(const char *text)
{
    size_t len = strlen(text);
    char *copy = static_cast<char *>(malloc(len + 1));
    if (copy != nullptr) {
        (void)memcpy_s(copy, len + 1, text, len + 1);
    }
    return copy;
}

} // namespace

int PmaInterface::assembleNullResToCMC(stru_REST_RESPONSE *response)
{
    response->retCode = 200;
    response->body = nullptr;
    response->body_len = 0;
    return 0;
}

int PmaInterface::UpdateConfigData(stru_REST_REQUEST *request, stru_REST_RESPONSE *response)
{
    TIVRA_INFO("PmaInterface::UpdateConfigData,func in.");
    if (response == nullptr) {
        TIVRA_ERR("In %s, response is null!", "PmaInterface::UpdateConfigData");
        return -1;
    }
    if (request == nullptr) {
        TIVRA_ERR("In %s, request is null!", "PmaInterface::UpdateConfigData");
        return -1;
    }
    size_t bodyLen = (request->body == nullptr) ? 0 : request->body_len;
    if (bodyLen > static_cast<size_t>(INT32_MAX)) {
        TIVRA_ERR("PmaInterface::Base64Decode,error.");
        return assembleNullResToCMC(response);
    }
    // The body is decoded where it lies, up to its first zero byte: the
    // decoded text is the only copy of a push, and it goes once parsed.
    const char *encoded = reinterpret_cast<const char *>(request->body);
    size_t encodedLen = (encoded == nullptr) ? 0 : strnlen(encoded, bodyLen);
    char *decoded = static_cast<char *>(malloc(encodedLen + 1));
    if (decoded == nullptr) {
        TIVRA_ERR("In %s, szReqBody is null!", "PmaInterface::UpdateConfigData");
        return assembleNullResToCMC(response);
    }
    int decodedLen = Base64Decode(encodedLen == 0 ? "" : encoded, static_cast<int>(encodedLen), decoded);
    if (decodedLen < 0) {
        TIVRA_ERR("PmaInterface::Base64Decode,error.");
        free(decoded);
        return assembleNullResToCMC(response);
    }
    char *replyText = nullptr;
    bool ok = ProcessPush(decoded, decoded, &replyText);
    if (!ok || replyText == nullptr) {
        free(replyText);
        replyText = DupText(kPushFailureText);
        if (replyText == nullptr) {
            TIVRA_ERR("In %s, szRespBody is null!", "PmaInterface::UpdateConfigData");
            return -1;
        }
    }
    size_t replyLen = strlen(replyText);
    size_t encCap = 4 * ((replyLen + 2) / 3) + 1;
    char *reply64 = (replyLen > static_cast<size_t>(INT32_MAX / 2)) ? nullptr : static_cast<char *>(malloc(encCap));
    int encLen = (reply64 == nullptr)
                     ? -1
                     : Base64Encode(replyText, static_cast<int>(replyLen), reply64, static_cast<int>(encCap));
    free(replyText);
    if (encLen < 0) {
        TIVRA_ERR("PmaInterface::Base64Encode,error.");
        free(reply64);
        return assembleNullResToCMC(response);
    }
    REST_UCHAR *body = nullptr;
    if (allocRspBody(&body, static_cast<size_t>(encLen) + 1) != 0 || body == nullptr) {
        TIVRA_ERR("In %s, szRspBody is null!", "PmaInterface::UpdateConfigData");
        free(reply64);
        return assembleNullResToCMC(response);
    }
    (void)memcpy_s(body, static_cast<size_t>(encLen) + 1, reply64, static_cast<size_t>(encLen) + 1);
    free(reply64);
    response->body = body;
    response->body_len = static_cast<size_t>(encLen);
    response->retCode = 200;
    // The line carries what the header call returned (-1: no header list).
    int iHeadRet =
        (response->header == nullptr) ? -1 : tzo_restHeadContentAdd(response->header, "Content-Type", "text/plain");
    if (iHeadRet != 0) {
        TIVRA_ERR("PmaInterface::UpdateConfigData, call tzo_restHeadContentAdd fail, errno: \n%d\n", iHeadRet);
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
    if (root == nullptr) {
        TIVRA_ERR("In %s, pJsonRoot is null!", "PmaInterface::checkUpdataMsgParam");
        return false;
    }
    cJSON *atoms = cJSON_GetObjectItemCaseSensitive(root, "atoms");
    cJSON *atom = cJSON_IsArray(atoms) ? cJSON_GetArrayItem(atoms, 0) : nullptr;
    if (atoms == nullptr) {
        TIVRA_ERR("PmaInterface::checkUpdataMsgParam, pJsonAtoms is NULL.");
    } else if (!cJSON_IsObject(atom)) {
        TIVRA_ERR("PmaInterface::ProcUpdateMsg, pJsonAtom is NULL.");
    } else if (JsonString(atom, "oprtype") == nullptr || JsonString(atom, "service") == nullptr) {
        TIVRA_ERR("PmaInterface::ProcUpdateMsg, pJsonOprType or pJsonService is NULL.");
    } else {
        return true;
    }
    return false;
}

bool PmaInterface::ProcUpdateMsg(const char *body, char **replyText)
{
    return ProcessPush(body, nullptr, replyText);
}

bool PmaInterface::ProcessPush(const char *body, char *ownedBody, char **replyText)
{
    TIVRA_INFO("PmaInterface::ProcUpdateMsg, func in.");
    if (replyText == nullptr) {
        free(ownedBody);
        return false;
    }
    DataModel *store = Store();
    if (store == nullptr || !store->IsActive()) {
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
    if (reply == nullptr) {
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
        ok = (*replyText != nullptr);
    }
    cJSON_Delete(reply);
    return ok;
}

bool PmaInterface::executeConfigCommand(cJSON *atom, cJSON *service, const std::string &oprType, cJSON *reply)
{
    const char *taskId = JsonString(atom, "taskid");
    if (taskId == nullptr) {
        TIVRA_ERR("PmaInterface::executeConfigCommand, pJsonTaskID is NULL.");
        return false;
    }
    cJSON *atoms = cJSON_AddObjectToObject(reply, "atoms");
    if (atoms == nullptr || cJSON_AddStringToObject(atoms, "taskid", taskId) == nullptr) {
        return false;
    }
    cJSON *data = cJSON_AddArrayToObject(atoms, "data");
    if (data == nullptr) {
        return false;
    }
    int result = ProcConfigMsg(service->valuestring, atom, oprType, data);
    bool ok = (result == 0);
    return cJSON_AddStringToObject(reply, "returncode", ok ? "0" : "2") != nullptr &&
           cJSON_AddStringToObject(reply, "returnmsg", ok ? "all success" : "all failure") != nullptr;
}

int PmaInterface::ProcConfigMsg(const char *serviceName, cJSON *atom, const std::string &oprType, cJSON *replyData)
{
    ConfigObject *object = JsonParser::GetConfigObject(atom);
    if (object == nullptr) {
        TIVRA_ERR("PmaInterface::ProcConfigMsg, pCfgObj is NULL.szServiceName=%s.", serviceName);
        return 2;
    }
    cJSON *records = JsonParser::GetConfigItemArray(atom);
    if (records == nullptr) {
        TIVRA_ERR("PmaInterface::ProcConfigMsg, pCfgItemList is NULL.szServiceName=%s.", serviceName);
        FreeConfigObject(object);
        return 2;
    }
    DataModel *store = Store();
    int index = 0;
    // Each element leaves the tree as it is read: a large push never holds
    // its tree and its records at once.
    while (records->child != nullptr) {
        cJSON *element = cJSON_DetachItemViaPointer(records, records->child);
        ConfigItem *pushed = JsonParser::ReadConfigItem(element, ++index);
        cJSON_Delete(element);
        if (pushed == nullptr) {
            continue;
        }
        ConfigItem *cbItem = nullptr;
        TIVRA_OPERATION_TYPE op = TIVRA_CONFIG_OP_INVALID;
        bool stored = false;
        const char *opName = oprType.c_str();
        store->AcquireLock();
        if (oprType == "Create") {
            op = TIVRA_CONFIG_OP_ADD;
            // The service and the centre both take the pushed record: one the
            // object holds already is replaced, so later digests agree.
            if (store->GetItemInObject(serviceName, object, pushed->szRecordID) != nullptr) {
                TIVRA_ERR("PmaInterface::ProcConfigMsg, record is held already, "
                          "replaced.szServiceName=%s,RecId=%s.",
                          serviceName, pushed->szRecordID);
                stored = store->ModCfgData(serviceName, object, pushed->szRecordID, pushed->szConfigData,
                                           pushed->uiConfigDataLength);
            } else {
                stored = store->AddCfgData(serviceName, object, pushed->szRecordID, pushed->szConfigData,
                                           pushed->uiConfigDataLength);
            }
            opName = "AddCfgData";
        } else if (oprType == "Set") {
            op = TIVRA_CONFIG_OP_MOD;
            // The record as it was, taken from this object only.
            ConfigItemEx *old = store->GetItemInObject(serviceName, object, pushed->szRecordID);
            cbItem = (old != nullptr) ? CopyItem(old) : AllocConfigItem(pushed->szRecordID, "", 0);
            stored = store->ModCfgData(serviceName, object, pushed->szRecordID, pushed->szConfigData,
                                       pushed->uiConfigDataLength);
            opName = "ModCfgData";
        } else {
            op = TIVRA_CONFIG_OP_RMV;
            stored = store->RmvCfgData(serviceName, object, pushed->szRecordID);
            opName = "RmvCfgData";
        }
        CONFIGDATACHANGECALLBACK callback = stored ? store->GetConfigChangeCB(serviceName, object) : nullptr;
        store->ReleaseLock();
        if (!stored) {
            // The store changed nothing (no such object, no memory): the
            // service is not told of a change that did not happen.
            TIVRA_ERR("PmaInterface::ProcConfigMsg, try %s failed.szServiceName=%s,OBJ,name=%s,"
                      "ver=%s,own=%d.",
                      opName, serviceName, object->szName, object->szVersion, object->eOwn);
        } else if (callback != nullptr) {
            (void)callback(cbItem != nullptr ? cbItem : pushed, op);
        }
        cJSON *entry = cJSON_CreateObject();
        if (entry != nullptr) {
            (void)cJSON_AddStringToObject(entry, "cm_obj_id", pushed->szRecordID);
            cJSON_AddItemToArray(replyData, entry);
        }
        if (cbItem != nullptr) {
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
    if (object == nullptr) {
        TIVRA_ERR("PmaInterface::ProcCheckMsg, pCfgObj is NULL.szServiceName=%s.", serviceName);
        return nullptr;
    }
    cJSON *data = cJSON_GetObjectItemCaseSensitive(atom, "data");
    if (data == nullptr) {
        TIVRA_ERR("PmaInterface::ProcCheckMsg, pJsonData is NULL.szServiceName=%s.", serviceName);
        FreeConfigObject(object);
        return nullptr;
    }
    const char *checkType = JsonString(atom, "checktype");
    if (checkType == nullptr) {
        TIVRA_ERR("PmaInterface::ProcCheckMsg, pJsonChkType is NULL.szServiceName=%s.", serviceName);
        FreeConfigObject(object);
        return nullptr;
    }
    TIVRA_OPERATION_TYPE op;
    std::string recordId;
    cJSON *textNode = nullptr; // own copy, printed as the record text
    if (strcmp(checkType, "Create") == 0) {
        op = TIVRA_CONFIG_OP_ADD;
        textNode = cJSON_Duplicate(data, 1);
    } else if (strcmp(checkType, "Set") == 0) {
        op = TIVRA_CONFIG_OP_MOD;
        cJSON *original = cJSON_GetObjectItemCaseSensitive(data, "originalData");
        cJSON *modified = cJSON_GetObjectItemCaseSensitive(data, "modifiedData");
        const char *id = JsonString(original, "cm_obj_id");
        if (id == nullptr || modified == nullptr) {
            TIVRA_ERR("PmaInterface::ProcCheckMsg, pJsonOriginalData or pJsonModifiedData is "
                      "NULL.szServiceName=%s.",
                      serviceName);
            FreeConfigObject(object);
            return nullptr;
        }
        recordId = id;
        textNode = cJSON_Duplicate(modified, 1);
    } else {
        op = TIVRA_CONFIG_OP_RMV;
        const char *id = JsonString(data, "cm_obj_id");
        if (id == nullptr) {
            TIVRA_ERR("PmaInterface::ProcCheckMsg, pJsonRecID is NULL.szServiceName=%s.", serviceName);
            FreeConfigObject(object);
            return nullptr;
        }
        recordId = id;
        textNode = cJSON_Duplicate(data, 1);
        cJSON_DeleteItemFromObjectCaseSensitive(textNode, "cm_obj_id");
    }
    char *text = (textNode == nullptr) ? nullptr : cJSON_PrintUnformatted(textNode);
    cJSON_Delete(textNode);
    ConfigItem *item =
        (text == nullptr) ? nullptr : AllocConfigItem(recordId.c_str(), text, static_cast<unsigned>(strlen(text)));
    cJSON_free(text);
    if (item == nullptr) {
        TIVRA_ERR("PmaInterface::ProcCheckMsg, pCfgItem is NULL.szServiceName=%s.", serviceName);
        FreeConfigObject(object);
        return nullptr;
    }
    CONFIGDATACHECKCALLBACK callback = LockedCallback(&DataModel::GetConfigCheckCB, serviceName, object);
    CheckResult *result = nullptr;
    if (callback == nullptr) {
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
    if (result == nullptr) {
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

MaintainResult *PmaInterface::ProcMaintainMsg(const char *serviceName, cJSON *atom, const std::string &taskId,
                                              const std::string &oprType)
{
    ConfigObject *object = JsonParser::GetConfigObject(atom);
    if (object == nullptr) {
        TIVRA_ERR("PmaInterface::ProcMaintainMsg, pCfgObj is NULL.szServiceName=%s.", serviceName);
        return nullptr;
    }
    cJSON *data = cJSON_GetObjectItemCaseSensitive(atom, "data");
    char *text = (data == nullptr) ? nullptr : cJSON_PrintUnformatted(data);
    if (text == nullptr) {
        TIVRA_ERR("PmaInterface::ProcMaintainMsg, pJsonData is NULL.szServiceName=%s.", serviceName);
        FreeConfigObject(object);
        return nullptr;
    }
    MAINTAINCALLBACK callback = LockedCallback(&DataModel::GetMaintainCB, serviceName, object);
    MaintainResult *result = nullptr;
    if (callback == nullptr) {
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

bool PmaInterface::executeMaintainCmd(cJSON *atom, cJSON *service, cJSON *reply, const std::string &oprType)
{
    const char *taskId = JsonString(atom, "taskid");
    if (taskId == nullptr) {
        TIVRA_ERR("PmaInterface::executeMaintainCmd, pJsonTaskID is NULL.");
        return false;
    }
    cJSON *atoms = cJSON_AddArrayToObject(reply, "atoms");
    cJSON *replyAtom = cJSON_CreateObject();
    if (atoms == nullptr || replyAtom == nullptr) {
        cJSON_Delete(replyAtom);
        return false;
    }
    cJSON_AddItemToArray(atoms, replyAtom);
    (void)cJSON_AddStringToObject(replyAtom, "taskid", taskId);
    (void)cJSON_AddStringToObject(replyAtom, "type", "end");
    (void)cJSON_AddStringToObject(reply, "taskid", taskId);

    MaintainResult *result = ProcMaintainMsg(service->valuestring, atom, taskId, oprType);
    if (result == nullptr) {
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
    if (parsed == nullptr) {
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
        if (object == nullptr) {
            TIVRA_ERR("PmaInterface::executeCRCCommond, pCfgObj alloc error, szServiceName=%s.", service->valuestring);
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
