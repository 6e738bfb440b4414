// The service node both request texts share, the legacy request text and
// the legacy reply code.
#include "AlmJsonParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "AlarmAdapter.h"
#include "AlarmReadConfFile.h"
#include "AlmJsonBuilder.h"
#include "AlmPmaInterface.h"

using alm::json::Builder;
using alm::json::BusinessNode;
using alm::json::PayloadOf;

namespace alm {
namespace json {

cJSON *BusinessNode()
{
    return Builder(cJSON_CreateObject()).Str("name", "PushAlarm").Done();
}

} // namespace json
} // namespace alm

namespace {

// Consumes the tree whether or not printing works. The caller releases the text with cJSON_free;
// it is null when printing failed.
char *PrintAndDelete(cJSON *root)
{
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    return text;
}

} // namespace

// Returns null without an application ID or a usable port, and also when a member can't be added,
// since Builder then discards the whole object. Otherwise the caller owns the node.
cJSON *AlmJsonParser::GenServiceNode(const char *szAppID)
{
    if (szAppID == nullptr) {
        ALM_ERR("AlmJsonParser::GenServiceNode, szAppID is NULL.");
        return nullptr;
    }
    ALM_UINT16 port = AlmPmaInterface::GetLocalPort();
    // 65535 is treated as "no valid port", so no request is built with it.
    if (port == 65535) {
        ALM_ERR("AlmJsonParser::GenServiceNode, iLocalPort is INVALID.");
        return nullptr;
    }
    return Builder(cJSON_CreateObject())
        .Str("name", "szServiceName")
        .Str("appid", szAppID)
        .Str("ipaddress", AlmPmaInterface::GetNodeIP())
        .Num("port", port)
        .Num("time_stamp", static_cast<double>(m_lTimeStamp))
        .Done();
}

// Builds one of two shapes. An alarm ID other than "0" gives the full alarm; "0" gives a
// reset-clear entry that lists the IDs of all loaded definitions. Both start with the same three
// members.
cJSON *AlmJsonParser::GenAlarmModel(const AlarmModel *m)
{
    Builder b(cJSON_CreateObject());
    b.Str("alarmName", m->strAlarmName).Str("appId", m->strAppId).Str("alarmId", m->strAlarmId);
    if (strcmp(m->strAlarmId, "0") != 0) {
        b.Str("appName", m->appName)
            .Str("serviceName", m->serviceName)
            .Num("alarmEventType", static_cast<double>(m->euAlarmEventType))
            .Num("genClearAlarmType", static_cast<double>(m->euGenClearAlarmType))
            .Num("alarmLevel", static_cast<double>(m->euAlarmLevel))
            .Num("alarmGenTime", static_cast<double>(m->alarmGenTime))
            .Num("alarmClearTime", static_cast<double>(m->alarmClearTime))
            .Num("alarmClearType", static_cast<double>(m->euAlarmClearType))
            .Num("isCanAutoClearType", static_cast<double>(m->euIsCanAutoClearType))
            .Num("eventType", static_cast<double>(m->euEventType))
            .Str("probableCause", m->probableCause)
            .Str("nodeID", m->nodeID)
            .Str("NodeIp", m->nodeID)
            .Str("serviceID", m->serviceID)
            .Str("serviceInstID", m->serviceInsID)
            .Num("rsetClear", static_cast<double>(m->rsetClear))
            .Str("location", m->location)
            .Str("appendInfo", m->appendInfo);
        return b.Done();
    }
    // The reset-clear entry names every defined alarm.
    std::list<std::string> names = ALM_GetServiceNames();
    // front() is undefined on an empty list; without definitions the member is simply left out.
    // Only the first definition's service type is sent.
    if (!names.empty()) {
        b.Str("serviceName", names.front());
    }
    b.Str("serviceIp", AlmPmaInterface::GetServiceIp());
    Builder list(cJSON_CreateArray());
    for (const std::string &id : ALM_GetAlarmIds()) {
        // The lambda runs inside Entry, so holding id by reference is enough, and cJSON copies the
        // string value.
        list.Entry([&id] { return Builder(cJSON_CreateObject()).Str("alarmId", id).Done(); });
    }
    // Done hands the array over to b. If an entry failed it returns null, which makes Item mark b
    // as failed, so the whole alarm is dropped rather than sent with a short list. With no
    // definitions the array is empty but still present.
    b.Item("restClearAlarmList", list.Done()).Num("occurTime", static_cast<double>(ALM_GetCurrMs()));
    return b.Done();
}

// One alarm that can't be built makes the whole payload null; no partial batch is returned.
cJSON *AlmJsonParser::GenPayloadNode(const std::list<AlarmModel *> &alarms)
{
    return PayloadOf(alarms, &AlmJsonParser::GenAlarmModel);
}

// Builds the request text for a batch, or returns null if any part fails. The caller releases the
// text with cJSON_free.
char *AlmJsonParser::GenRestDataJson(const std::list<AlarmModel *> &alarms)
{
    bool set = false;
    // Read on every call; an unset variable is passed on as null, which GenServiceNode refuses.
    std::string appId = alm::Env("APPID", &set);
    cJSON *service = GenServiceNode(set ? appId.c_str() : nullptr);
    if (service == nullptr) {
        ALM_ERR("AlmJsonParser::GenRestDataJson, pJsonService is null.");
        return nullptr;
    }
    cJSON *business = BusinessNode();
    if (business == nullptr) {
        ALM_ERR("AlmJsonParser::GenRestDataJson, pJsonBusiness is null.");
        cJSON_Delete(service);
        return nullptr;
    }
    cJSON *payload = GenPayloadNode(alarms);
    if (payload == nullptr) {
        ALM_ERR("AlmJsonParser::GenRestDataJson, pJsonPayload is null.");
        // Until the root takes them over, the finished nodes belong to this function, so each
        // early return deletes those made so far.
        cJSON_Delete(service);
        cJSON_Delete(business);
        return nullptr;
    }
    // Item takes ownership even when it fails: it deletes a node it can't add, and Done deletes
    // the root with those already added. Nothing is left to release here afterwards.
    cJSON *root = Builder(cJSON_CreateObject())
                      .Item("service", service)
                      .Item("business", business)
                      .Item("payload", payload)
                      .Done();
    return root == nullptr ? nullptr : PrintAndDelete(root);
}

// Null text, invalid JSON, a missing member and a value that isn't a string all give "".
// {"returncode":"0"} gives "0", but {"returncode":0} gives "" because the value is a number. The
// cJSON calls used here accept a null root.
std::string AlmJsonParser::GetRetCode(const char *text)
{
    cJSON *root = text == nullptr ? nullptr : cJSON_Parse(text);
    const cJSON *code = cJSON_GetObjectItemCaseSensitive(root, "returncode");
    // Copied before the delete below, which frees valuestring.
    std::string out = cJSON_IsString(code) && code->valuestring != nullptr ? code->valuestring : "";
    cJSON_Delete(root);
    return out;
}
