#include "JsonParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "DataModel.h"
#include "plinthmarrow.h"
#include "vestolk.h"

int64_t JsonParser::m_lTimeStamp = 0;

namespace {

const char *const kRunlogObject = "com.zelvor.tzo.om.runlog.model";
const char *const kCallbackUri = "/alpha/v1/callback";

cJSON *GenObjectBlock(const ConfigObject *object)
{
    cJSON *block = cJSON_CreateObject();
    if (block == nullptr) {
        return nullptr;
    }
    if (cJSON_AddStringToObject(block, "name", object->szName) == nullptr ||
        cJSON_AddStringToObject(block, "ver", object->szVersion) == nullptr ||
        cJSON_AddStringToObject(block, "own", JsonParser::GetOwnStr(object->eOwn).c_str()) == nullptr) {
        cJSON_Delete(block);
        return nullptr;
    }
    return block;
}

// The store's object list for a service, copied under the lock.
void CopyObjectList(const char *serviceName, ConfigObjectList &objects)
{
    DataModel *store = DataModel::GetInstance();
    if (store == nullptr) {
        return;
    }
    store->AcquireLock();
    (void)store->GetCfgObjList(serviceName, objects);
    store->ReleaseLock();
}

void FreeObjectList(ConfigObjectList &objects)
{
    for (ConfigObject *obj : objects) {
        FreeConfigObject(obj);
    }
    objects.clear();
}

} // namespace

void FreeConfigItemList(ConfigItemList *list)
{
    if (list == nullptr) {
        return;
    }
    for (ConfigItem *item : *list) {
        FreeConfigItem(item);
    }
    delete list;
}

namespace {

// True when a string of a well-formed JSON text holds the escape "\u0000".
// cJSON keeps its strings NUL-terminated, so such a string would be read cut
// at the NUL and the rest of it lost unnoticed.
bool HoldsEscapedNul(const char *text)
{
    bool inString = false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (!inString) {
            inString = (*p == '"');
        } else if (*p == '"') {
            inString = false;
        } else if (*p == '\\') {
            if (strncmp(p + 1, "u0000", 5) == 0) {
                return true;
            }
            ++p; // the escaped character; a well-formed text has one
        }
    }
    return false;
}

} // namespace

cJSON *ParseJson(const char *text)
{
    if (text == nullptr) {
        return nullptr;
    }
    // A JSON text followed by anything but white space is not JSON.
    cJSON *root = cJSON_ParseWithOpts(text, nullptr, 1);
    if (root != nullptr && HoldsEscapedNul(text)) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

const char *JsonString(const cJSON *object, const char *name)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

cJSON *WrapJson(const char *name, cJSON *item)
{
    cJSON *wrap = cJSON_CreateObject();
    if (wrap == nullptr) {
        cJSON_Delete(item);
        return nullptr;
    }
    cJSON_AddItemToObject(wrap, name, item);
    return wrap;
}

std::string JsonParser::GetOwnStr(TIVRA_OBJECT_OWN own)
{
    switch (own) {
    case TIVRA_OBJECT_PUBLIC: return "public";
    case TIVRA_OBJECT_GLOBAL: return "global";
    case TIVRA_OBJECT_PRIVATE: return "private";
    default: TIVRA_ERR("JsonParser::GetOwnStr, eOwn(%d) is INVALID.", static_cast<int>(own)); return "invalid";
    }
}

TIVRA_OBJECT_OWN JsonParser::GetOwnEnum(const std::string &own)
{
    if (own == "private") {
        return TIVRA_OBJECT_PRIVATE;
    }
    if (own == "public") {
        return TIVRA_OBJECT_PUBLIC;
    }
    if (own == "global") {
        return TIVRA_OBJECT_GLOBAL;
    }
    TIVRA_ERR("JsonParser::GetOwnEnum, strOwn(%s) is INVALID.", own.c_str());
    return TIVRA_OBJECT_INVALID;
}

void JsonParser::InitStartTimeStamp()
{
    m_lTimeStamp = static_cast<int64_t>(time(nullptr));
}

int64_t JsonParser::GetStartTimeStamp()
{
    return m_lTimeStamp;
}

std::string JsonParser::ApplyTaskID()
{
    FILE *fpUuID = fopen("/proc/sys/kernel/random/uuid", "r");
    if (fpUuID == nullptr) {
        TIVRA_ERR("In %s, fpUuID is null!", "JsonParser::ApplyTaskID");
        return "";
    }
    char line[64] = {0};
    std::string taskId;
    if (fgets(line, sizeof(line), fpUuID) != nullptr) {
        size_t n = strcspn(line, "\r\n");
        taskId.assign(line, n < 36 ? n : 36);
    }
    fclose(fpUuID);
    return taskId;
}

cJSON *JsonParser::GenServiceNode(const char *serviceName)
{
    if (serviceName == nullptr) {
        TIVRA_ERR("In %s, szServiceName is null!", "JsonParser::GenServiceNode");
        return nullptr;
    }
    const char *szAppID = getenv("APPID");
    if (szAppID == nullptr) {
        TIVRA_ERR("JsonParser::GenServiceNode, szAppID is NULL.");
        return nullptr;
    }
    char *ip = GetSdkIP();
    std::string strPmaIP = (ip == nullptr) ? "" : ip;
    delete[] ip;
    if (strPmaIP.empty()) {
        TIVRA_ERR("JsonParser::GenServiceNode, strPmaIP is NULL.");
        return nullptr;
    }
    // 1 is what the transport SDK answers before its server has bound a
    // port; neither it nor 65535 may reach the centre as our port.
    unsigned short iLocalPort = GetSdkPort();
    if (!IsBoundPort(iLocalPort)) {
        TIVRA_ERR("JsonParser::GenServiceNode, iLocalPort is INVALID.");
        return nullptr;
    }
    cJSON *node = cJSON_CreateObject();
    if (node == nullptr) {
        return nullptr;
    }
    if (cJSON_AddStringToObject(node, "name", serviceName) == nullptr ||
        cJSON_AddStringToObject(node, "appid", szAppID) == nullptr ||
        cJSON_AddStringToObject(node, "ipaddress", strPmaIP.c_str()) == nullptr ||
        cJSON_AddNumberToObject(node, "port", iLocalPort) == nullptr ||
        cJSON_AddNumberToObject(node, "time_stamp", static_cast<double>(m_lTimeStamp)) == nullptr) {
        cJSON_Delete(node);
        return nullptr;
    }
    return node;
}

cJSON *JsonParser::GenObjectNode(const char *serviceName, const std::string &command, ConfigObject *object)
{
    if (serviceName == nullptr) {
        TIVRA_ERR("In %s, szServiceName is null!", "JsonParser::GenObjectNode");
        return nullptr;
    }
    cJSON *array = cJSON_CreateArray();
    if (array == nullptr) {
        TIVRA_ERR("In %s, pJsonObjects is null!", "JsonParser::GenObjectNode");
        return nullptr;
    }
    auto makeElement = [&command](const ConfigObject *obj) -> cJSON * {
        cJSON *block = GenObjectBlock(obj);
        if (block == nullptr || command != "Query") {
            return block;
        }
        return WrapJson("object", block);
    };
    if (object != nullptr) {
        cJSON *element = makeElement(object);
        if (element == nullptr) {
            TIVRA_ERR("JsonParser::GenObjectNode, object element is NULL.");
            cJSON_Delete(array);
            return nullptr;
        }
        cJSON_AddItemToArray(array, element);
        return array;
    }
    ConfigObjectList objects;
    CopyObjectList(serviceName, objects);
    for (ConfigObject *obj : objects) {
        if (strcmp(obj->szName, kRunlogObject) == 0) {
            TIVRA_ERR("JsonParser::GenObjectNode, it is runlog object, continue.");
            continue;
        }
        cJSON *element = makeElement(obj);
        if (element == nullptr) {
            TIVRA_ERR("JsonParser::GenObjectNode, object element is NULL,name=%s.", obj->szName);
            continue;
        }
        cJSON_AddItemToArray(array, element);
    }
    FreeObjectList(objects);
    return array;
}

cJSON *JsonParser::GenPayloadNode(const char *serviceName, const std::string &command, ConfigObject *object)
{
    if (serviceName == nullptr) {
        TIVRA_ERR("In %s, szServiceName is null!", "JsonParser::GenPayloadNode");
        return nullptr;
    }
    const char *szAppID = getenv("APPID");
    if (command == "Query" && szAppID == nullptr) {
        TIVRA_ERR("JsonParser::GenPayloadNode, szAppID is NULL.");
        return nullptr;
    }
    cJSON *objects = GenObjectNode(serviceName, command, object);
    if (objects == nullptr) {
        TIVRA_ERR("JsonParser::GenPayloadNode, pJsonObjects is NULL.");
        return nullptr;
    }
    cJSON *payload = cJSON_CreateObject();
    if (payload == nullptr) {
        cJSON_Delete(objects);
        return nullptr;
    }
    bool ok;
    if (command == "Query") {
        ok = cJSON_AddStringToObject(payload, "cmdtype", "Query") != nullptr &&
             cJSON_AddStringToObject(payload, "oprtype", "Lst") != nullptr &&
             cJSON_AddStringToObject(payload, "appid", szAppID) != nullptr &&
             cJSON_AddStringToObject(payload, "service", serviceName) != nullptr;
    } else {
        ok = cJSON_AddStringToObject(payload, "cmd", command.c_str()) != nullptr &&
             cJSON_AddStringToObject(payload, "callbackuri", kCallbackUri) != nullptr;
    }
    if (!ok) {
        cJSON_Delete(objects);
        cJSON_Delete(payload);
        return nullptr;
    }
    cJSON_AddItemToObject(payload, "objects", objects);
    return payload;
}

char *JsonParser::GenMessage(const char *func, const char *serviceName, const char *business,
                             const std::string &command, ConfigObject *object)
{
    // The lines name the message's own operation, not this shared builder.
    const char *name = strrchr(func, ':');
    name = (name == nullptr) ? func : name + 1;
    if (serviceName == nullptr) {
        TIVRA_ERR_AS(name, "In %s, szServiceName is null!", func);
        return nullptr;
    }
    cJSON *root = cJSON_CreateObject();
    if (root == nullptr) {
        TIVRA_ERR_AS(name, "In %s, pJsonRoot is null!", func);
        return nullptr;
    }
    (void)cJSON_AddStringToObject(root, "taskid", ApplyTaskID().c_str());
    cJSON *service = GenServiceNode(serviceName);
    if (service == nullptr) {
        TIVRA_ERR_AS(name, "%s, pJsonService is null.szServiceName=%s.", func, serviceName);
        cJSON_Delete(root);
        return nullptr;
    }
    cJSON_AddItemToObject(root, "service", service);
    cJSON *jsonBusiness = cJSON_CreateObject();
    if (jsonBusiness == nullptr || cJSON_AddStringToObject(jsonBusiness, "name", business) == nullptr) {
        TIVRA_ERR_AS(name, "%s, pJsonBusiness is null.szServiceName=%s.", func, serviceName);
        cJSON_Delete(jsonBusiness);
        cJSON_Delete(root);
        return nullptr;
    }
    cJSON_AddItemToObject(root, "business", jsonBusiness);
    cJSON *payload = GenPayloadNode(serviceName, command, object);
    if (payload == nullptr) {
        TIVRA_ERR_AS(name, "%s, pJsonPayload is null.szServiceName=%s.", func, serviceName);
        cJSON_Delete(root);
        return nullptr;
    }
    cJSON_AddItemToObject(root, "payload", payload);
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    return text;
}

char *JsonParser::GenQueryCfgDataJson(const char *serviceName, ConfigObject *object)
{
    return GenMessage("JsonParser::GenQueryCfgDataJson", serviceName, "configuration", "Query", object);
}

char *JsonParser::GenRegCfgObjJson(const char *serviceName, ConfigObject *object)
{
    return GenMessage("JsonParser::GenRegCfgObjJson", serviceName, "manager", "register", object);
}

cJSON *JsonParser::GenPublicObjJson(const char *serviceName)
{
    if (serviceName == nullptr) {
        TIVRA_ERR("In %s, szServiceName is null!", "JsonParser::GetPublicObjJson");
        return nullptr;
    }
    const char *szAppID = getenv("APPID");
    if (szAppID == nullptr) {
        TIVRA_ERR("JsonParser::GetPublicObjJson, szAppID is NULL.");
        return nullptr;
    }
    const char *domain = getenv("CALL_DOMAIN");
    if (domain == nullptr) {
        TIVRA_ERR("JsonParser::GetPublicObjJson, CALL_DOMAIN is NULL.");
        domain = "";
    }
    cJSON *array = cJSON_CreateArray();
    if (array == nullptr) {
        return nullptr;
    }
    ConfigObjectList objects;
    CopyObjectList(serviceName, objects);
    for (ConfigObject *obj : objects) {
        std::string own = GetOwnStr(obj->eOwn);
        TIVRA_INFO("JsonParser::GetPublicObjJson, object name is %s, and own name is %s.", obj->szName, own.c_str());
        TIVRA_OBJECT_OWN e = GetOwnEnum(own);
        if (e != TIVRA_OBJECT_PUBLIC && e != TIVRA_OBJECT_GLOBAL) {
            continue;
        }
        TIVRA_INFO("JsonParser::GetPublicObjJson, object name is %s, and own name is %s.", obj->szName, own.c_str());
        cJSON *block = GenObjectBlock(obj);
        if (block != nullptr) {
            cJSON_AddItemToArray(array, block);
        }
    }
    FreeObjectList(objects);
    if (cJSON_GetArraySize(array) == 0) {
        TIVRA_ERR("JsonParser::GetPublicObjJson, pJsonObjects count is 0.");
        cJSON_Delete(array);
        return nullptr;
    }
    cJSON *payload = cJSON_CreateObject();
    if (payload == nullptr || cJSON_AddStringToObject(payload, "appId", szAppID) == nullptr ||
        cJSON_AddStringToObject(payload, "serviceName", serviceName) == nullptr ||
        cJSON_AddStringToObject(payload, "domainid", domain) == nullptr) {
        cJSON_Delete(payload);
        cJSON_Delete(array);
        return nullptr;
    }
    cJSON_AddItemToObject(payload, "obj", array);
    return payload;
}

std::string JsonParser::GetRetCode(const char *body, std::string &returnMsg)
{
    if (body == nullptr) {
        TIVRA_ERR("In %s, szPostBody is null!", "JsonParser::GetRetCode");
        return "";
    }
    cJSON *root = ParseJson(body);
    if (root == nullptr) {
        TIVRA_ERR("In %s, pJsonRoot is null!", "JsonParser::GetRetCode");
        return "";
    }
    std::string code;
    const char *retCode = JsonString(root, "returncode");
    if (retCode == nullptr) {
        TIVRA_ERR("JsonParser::GetRetCode, pJsonRetCode is NULL.");
    } else {
        code = retCode;
        const char *msg = JsonString(root, "returnmsg");
        if (msg != nullptr) {
            returnMsg = msg;
        }
    }
    cJSON_Delete(root);
    return code;
}

int JsonParser::GetCrcValue(cJSON *atom, std::string &crc)
{
    if (atom == nullptr) {
        TIVRA_ERR("In %s, pJsonRoot is null!", "JsonParser::GetCrcValue");
        return -1;
    }
    cJSON *data = cJSON_GetObjectItemCaseSensitive(atom, "data");
    if (!cJSON_IsObject(data)) {
        TIVRA_ERR("JsonParser::GetCrcValue, pJsonData is NULL.");
        return -1;
    }
    const char *value = JsonString(data, "crcvalue");
    if (value == nullptr) {
        TIVRA_ERR("JsonParser::GetCrcValue, pJsonCrcValue is NULL.");
        return -1;
    }
    cJSON *count = cJSON_GetObjectItemCaseSensitive(data, "count");
    if (!cJSON_IsNumber(count) || count->valuedouble < 0 || count->valuedouble > INT32_MAX) {
        TIVRA_ERR("JsonParser::GetCrcValue, pJsonCount is NULL.");
        return -1;
    }
    crc = value;
    return count->valueint;
}

cJSON *JsonParser::GetConfigItemArray(cJSON *atom)
{
    if (atom == nullptr) {
        TIVRA_ERR("In %s, pJsonRoot is null!", "JsonParser::GetConfigItemList");
        return nullptr;
    }
    cJSON *data = cJSON_GetObjectItemCaseSensitive(atom, "data");
    if (!cJSON_IsArray(data)) {
        TIVRA_ERR("JsonParser::GetConfigItemList, pJsonData is NULL.");
        return nullptr;
    }
    return data;
}

ConfigItem *JsonParser::ReadConfigItem(cJSON *element, int index)
{
    if (!cJSON_IsObject(element)) {
        TIVRA_ERR("JsonParser::GetConfigItemList, element %d is not an object.", index);
        return nullptr;
    }
    cJSON *id = cJSON_DetachItemFromObjectCaseSensitive(element, "cm_obj_id");
    if (!cJSON_IsString(id)) {
        TIVRA_ERR("JsonParser::GetConfigItemList, element %d has no cm_obj_id.", index);
        cJSON_Delete(id);
        return nullptr;
    }
    char *text = cJSON_PrintUnformatted(element);
    if (text == nullptr) {
        TIVRA_ERR("JsonParser::GetConfigItemList, element %d cannot be printed.", index);
        cJSON_Delete(id);
        return nullptr;
    }
    ConfigItem *item = AllocConfigItem(id->valuestring, text, static_cast<unsigned>(strlen(text)));
    cJSON_free(text);
    cJSON_Delete(id);
    if (item == nullptr) {
        TIVRA_ERR("JsonParser::GetConfigItemList, element %d cannot be allocated.", index);
    }
    return item;
}

ConfigItemList *JsonParser::GetConfigItemList(cJSON *atom)
{
    cJSON *data = GetConfigItemArray(atom);
    if (data == nullptr) {
        return nullptr;
    }
    ConfigItemList *list = new (std::nothrow) ConfigItemList();
    if (list == nullptr) {
        return nullptr;
    }
    int index = 0;
    cJSON *element = nullptr;
    cJSON_ArrayForEach(element, data)
    {
        ConfigItem *item = ReadConfigItem(element, ++index);
        if (item != nullptr) {
            list->push_back(item);
        }
    }
    return list;
}

ConfigObject *JsonParser::GetConfigObject(cJSON *atom)
{
    if (atom == nullptr) {
        TIVRA_ERR("In %s, pJsonRoot is null!", "JsonParser::GetConfigObject");
        return nullptr;
    }
    cJSON *object = cJSON_GetObjectItemCaseSensitive(atom, "object");
    if (!cJSON_IsObject(object)) {
        TIVRA_ERR("JsonParser::GetConfigObject, pJsonObject is NULL.");
        return nullptr;
    }
    const char *name = JsonString(object, "name");
    if (name == nullptr) {
        TIVRA_ERR("JsonParser::GetConfigObject, pJsonName is NULL.");
        return nullptr;
    }
    const char *ver = JsonString(object, "ver");
    if (ver == nullptr) {
        TIVRA_ERR("JsonParser::GetConfigObject, pJsonVersion is NULL.");
        return nullptr;
    }
    const char *own = JsonString(object, "own");
    TIVRA_OBJECT_OWN eOwn = TIVRA_OBJECT_PUBLIC;
    if (own == nullptr) {
        TIVRA_ERR("JsonParser::GetConfigObject, pJsonOwn is NULL.");
    } else {
        eOwn = GetOwnEnum(own);
    }
    return AllocConfigObject(ver, eOwn, name, static_cast<unsigned>(strlen(name)));
}

void JsonParser::GetCMCenterInfo(const char *reply, char *ip, char *port, int *count)
{
    if (reply == nullptr || ip == nullptr || port == nullptr || count == nullptr) {
        TIVRA_ERR("In %s, szSessionInfo is null!", "JsonParser::GetCMCenterInfo");
        return;
    }
    cJSON *root = ParseJson(reply);
    if (root == nullptr) {
        TIVRA_ERR("In %s, pJsonRoot is null!", "JsonParser::GetCMCenterInfo");
        return;
    }
    if (!cJSON_IsArray(root) || cJSON_GetArraySize(root) == 0) {
        TIVRA_ERR("JsonParser::GetCMCenterInfo, no session info.");
        cJSON_Delete(root);
        return;
    }
    *count = cJSON_GetArraySize(root);
    cJSON *first = cJSON_GetArrayItem(root, 0);
    const char *szIp = JsonString(first, "ip");
    const char *szPort = JsonString(first, "port");
    if (szIp == nullptr || szPort == nullptr) {
        TIVRA_ERR("JsonParser::GetCMCenterInfo, pJsonIp or pJsonPort is NULL.");
        cJSON_Delete(root);
        return;
    }
    // A cut address would name another host: one that does not fit is refused.
    if (strlen(szIp) > kCentreIpMax || strlen(szPort) > kCentrePortMax) {
        TIVRA_ERR("JsonParser::GetCMCenterInfo, ip or port is too long, ip length is %zu, port "
                  "length is %zu.",
                  strlen(szIp), strlen(szPort));
        cJSON_Delete(root);
        return;
    }
    TIVRA_INFO("JsonParser::GetCMCenterInfo, ip is %s, port is %s.", szIp, szPort);
    (void)snprintf_s(ip, kCentreIpMax + 1, kCentreIpMax, "%s", szIp);
    (void)snprintf_s(port, kCentrePortMax + 1, kCentrePortMax, "%s", szPort);
    cJSON_Delete(root);
}
