#include "AlmJsonParser.h"

#include <cstdlib>
#include <cstring>

#include "AlarmAdapter.h"
#include "AlarmReadConfFile.h"
#include "AlmPmaInterface.h"

namespace {

// Adds members in order; the first failure sticks and the object is then
// discarded as a whole. Member names are literals: cJSON keeps them
// without a copy.
class Builder {
public:
    explicit Builder(cJSON *obj) : m_obj(obj), m_ok(obj != nullptr) {}
    Builder &Str(const char *name, const char *value) { return Item(name, m_ok ? cJSON_CreateString(value) : nullptr); }
    Builder &Str(const char *name, const std::string &value) { return Str(name, value.c_str()); }
    Builder &Num(const char *name, double value) { return Item(name, m_ok ? cJSON_CreateNumber(value) : nullptr); }
    Builder &Item(const char *name, cJSON *item)
    {
        if (item == nullptr || !m_ok || !cJSON_AddItemToObjectCS(m_obj, name, item)) {
            cJSON_Delete(item);
            m_ok = false;
        }
        return *this;
    }
    cJSON *Done()
    {
        if (!m_ok) {
            cJSON_Delete(m_obj);
            return nullptr;
        }
        return m_obj;
    }

private:
    cJSON *m_obj;
    bool m_ok;
};

char *PrintAndDelete(cJSON *root)
{
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    return text;
}

cJSON *BusinessNode()
{
    return Builder(cJSON_CreateObject()).Str("name", "PushAlarm").Done();
}

// {"alarmList": [one object per record, in batch order]}
template <typename Record>
cJSON *PayloadOf(const std::list<Record *> &records, cJSON *(*gen)(const Record *))
{
    cJSON *list = cJSON_CreateArray();
    if (list == nullptr) {
        return nullptr;
    }
    for (const Record *r : records) {
        cJSON *entry = gen(r);
        if (entry == nullptr || !cJSON_AddItemToArray(list, entry)) {
            cJSON_Delete(entry);
            cJSON_Delete(list);
            return nullptr;
        }
    }
    return Builder(cJSON_CreateObject()).Item("alarmList", list).Done();
}

} // namespace

cJSON *AlmJsonParser::GenServiceNode(const char *szAppID)
{
    if (szAppID == nullptr) {
        ALM_ERR("AlmJsonParser::GenServiceNode, szAppID is NULL.");
        return nullptr;
    }
    ALM_UINT16 port = AlmPmaInterface::GetLocalPort();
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
    if (!names.empty()) {
        b.Str("serviceName", names.front());
    }
    b.Str("serviceIp", AlmPmaInterface::GetServiceIp());
    cJSON *list = cJSON_CreateArray();
    bool ok = list != nullptr;
    for (const std::string &id : ALM_GetAlarmIds()) {
        cJSON *entry = ok ? Builder(cJSON_CreateObject()).Str("alarmId", id).Done() : nullptr;
        ok = entry != nullptr && cJSON_AddItemToArray(list, entry);
        if (!ok) {
            cJSON_Delete(entry);
        }
    }
    if (!ok) {
        cJSON_Delete(list);
        list = nullptr;
    }
    b.Item("restClearAlarmList", list).Num("occurTime", static_cast<double>(ALM_GetCurrMs()));
    return b.Done();
}

cJSON *AlmJsonParser::GenPayloadNode(const std::list<AlarmModel *> &alarms)
{
    return PayloadOf(alarms, &AlmJsonParser::GenAlarmModel);
}

char *AlmJsonParser::GenRestDataJson(const std::list<AlarmModel *> &alarms)
{
    bool set = false;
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
        cJSON_Delete(service);
        cJSON_Delete(business);
        return nullptr;
    }
    cJSON *root =
        Builder(cJSON_CreateObject()).Item("service", service).Item("business", business).Item("payload", payload).Done();
    return root == nullptr ? nullptr : PrintAndDelete(root);
}

cJSON *AlmJsonParser::GenAlarmEx(const AlarmEx *a)
{
    Builder b(cJSON_CreateObject());
    b.Str("alarmId", a->alarmIdText())
        .Str("appId", a->getAppId())
        .Num("occurTime", static_cast<double>(a->GetAlarmTime()))
        .Str("serviceName", a->getServiceName())
        .Str("serviceIp", a->GetServiceIp())
        .Num("servicePort", a->getServicePort())
        .Str("serviceLabel", a->getServiceLabel());
    if (strcmp(a->alarmIdText(), "0") == 0) {
        return b.Done();
    }
    cJSON *callBack = Builder(cJSON_CreateObject())
                          .Str("serviceName", a->getServiceName())
                          .Str("registerName", a->getServiceName())
                          .Str("serviceIp", a->GetServiceIp())
                          .Done();
    cJSON *params = cJSON_CreateArray();
    bool ok = params != nullptr;
    for (const auto &p : a->params()) {
        cJSON *entry = ok ? Builder(cJSON_CreateObject()).Str("paramName", p.first).Str("paramValue", p.second).Done()
                          : nullptr;
        ok = entry != nullptr && cJSON_AddItemToArray(params, entry);
        if (!ok) {
            cJSON_Delete(entry);
        }
    }
    if (!ok) {
        cJSON_Delete(params);
        params = nullptr;
    }
    b.Num("alarmType", static_cast<double>(a->getAlarmType()))
        .Str("serviceId", a->getServiceId())
        .Str("serviceInstId", a->getServiceInsId())
        .Num("rsetClear", static_cast<double>(a->getRsetClear()))
        .Str("nodeIp", a->getNodeIp())
        .Item("callBackInfo", callBack)
        .Item("parameters", params);
    return b.Done();
}

cJSON *AlmJsonParser::GenPayloadNodeEx(const std::list<AlarmEx *> &alarms)
{
    return PayloadOf(alarms, &AlmJsonParser::GenAlarmEx);
}

char *AlmJsonParser::GenRestDataJsonEx(const std::list<AlarmEx *> &alarms)
{
    cJSON *business = BusinessNode();
    if (business == nullptr) {
        ALM_ERR("AlmJsonParser::GenRestDataJsonEx, pJsonBusiness is null.");
        return nullptr;
    }
    cJSON *payload = GenPayloadNodeEx(alarms);
    if (payload == nullptr) {
        ALM_ERR("AlmJsonParser::GenRestDataJsonEx, pJsonPayload is null.");
        cJSON_Delete(business);
        return nullptr;
    }
    cJSON *root = Builder(cJSON_CreateObject())
                      .Item("business", business)
                      .Item("payload", payload)
                      .Str("Receiver", "SendAlarm")
                      .Done();
    return root == nullptr ? nullptr : PrintAndDelete(root);
}

std::string AlmJsonParser::GetRetCode(const char *text)
{
    cJSON *root = text == nullptr ? nullptr : cJSON_Parse(text);
    const cJSON *code = cJSON_GetObjectItemCaseSensitive(root, "returncode");
    std::string out = cJSON_IsString(code) && code->valuestring != nullptr ? code->valuestring : "";
    cJSON_Delete(root);
    return out;
}

std::string AlmJsonParser::GetRetCodeEx(const char *text)
{
    cJSON *root = text == nullptr ? nullptr : cJSON_Parse(text);
    const cJSON *code = cJSON_GetObjectItemCaseSensitive(root, "retCode");
    std::string out;
    if (code != nullptr) {
        bool zero = (cJSON_IsNumber(code) && code->valuedouble == 0.0) ||
                    (cJSON_IsString(code) && code->valuestring != nullptr && strcmp(code->valuestring, "0") == 0);
        out = zero ? "OK" : "Failed";
    }
    cJSON_Delete(root);
    return out;
}
