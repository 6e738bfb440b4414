// The second-generation request text and reply code.
#include "AlmJsonParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "AlarmAdapter.h"
#include "AlmJsonBuilder.h"

using alm::json::Builder;
using alm::json::BusinessNode;
using alm::json::PayloadOf;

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
    Builder params(cJSON_CreateArray());
    a->params().ForEach([&params](const char *name, const char *value) {
        params.Entry([name, value] {
            return Builder(cJSON_CreateObject()).Str("paramName", name).Str("paramValue", value).Done();
        });
    });
    cJSON *paramList = params.Done();
    b.Num("alarmType", static_cast<double>(a->getAlarmType()))
        .Str("serviceId", a->getServiceId())
        .Str("serviceInstId", a->getServiceInsId())
        .Num("rsetClear", static_cast<double>(a->getRsetClear()))
        .Str("nodeIp", a->getNodeIp())
        .Item("callBackInfo", callBack)
        .Item("parameters", paramList);
    return b.Done();
}

cJSON *AlmJsonParser::GenPayloadNodeEx(const std::list<AlarmEx *> &alarms)
{
    return PayloadOf(alarms, &AlmJsonParser::GenAlarmEx);
}

namespace {

// A number member as cJSON prints the double made from an integer: below
// 1e15 in magnitude that is the integer's decimal digits ("%d" or
// "%1.15g" of an exact integer); larger values are left to cJSON itself.
// Returns false when cJSON cannot print it.
bool NumberText(ALM_INT64 v, char (&out)[32])
{
    double d = static_cast<double>(v);
    if (d > -1e15 && d < 1e15) {
        char digits[24];
        size_t n = 0;
        uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        size_t o = 0;
        if (v < 0) {
            out[o++] = '-';
        }
        while (n > 0) {
            out[o++] = digits[--n];
        }
        out[o] = '\0';
        return true;
    }
    cJSON *number = cJSON_CreateNumber(d);
    char *text = number == nullptr ? nullptr : cJSON_PrintUnformatted(number);
    cJSON_Delete(number);
    bool ok = text != nullptr && strlen(text) < sizeof(out);
    if (ok) {
        memcpy(out, text, strlen(text) + 1);
    }
    cJSON_free(text);
    return ok;
}

// A member whose text the tree only refers to: a string, or raw JSON.
cJSON *RefItem(bool raw)
{
    cJSON *item = cJSON_CreateStringReference("");
    if (item != nullptr && raw) {
        item->type = cJSON_Raw | cJSON_IsReference;
    }
    return item;
}

void Point(cJSON *item, const char *text)
{
    item->valuestring = const_cast<char *>(text);
}

// One alarm object whose members refer to the texts of the alarm being
// printed (numbers as raw texts cJSON would print for them). The batch
// printer points it at each alarm in turn and lets cJSON print it: the
// members, their order and the bytes are those of GenAlarmEx's tree,
// without a tree, a number formatting and a string copy per alarm.
class AlarmTemplate {
public:
    AlarmTemplate() : m_ok(true)
    {
        m_full = cJSON_CreateObject();
        m_reset = cJSON_CreateObject();
        m_callBack = cJSON_CreateObject();
        m_params = cJSON_CreateArray();
        m_ok = m_full != nullptr && m_reset != nullptr && m_callBack != nullptr && m_params != nullptr;
        for (cJSON *obj : {m_reset, m_full}) {
            Add(obj, "alarmId", &m_alarmId[obj == m_full], false);
            Add(obj, "appId", &m_appId[obj == m_full], false);
            Add(obj, "occurTime", &m_occurTime[obj == m_full], true);
            Add(obj, "serviceName", &m_serviceName[obj == m_full], false);
            Add(obj, "serviceIp", &m_serviceIp[obj == m_full], false);
            Add(obj, "servicePort", &m_servicePort[obj == m_full], true);
            Add(obj, "serviceLabel", &m_serviceLabel[obj == m_full], false);
        }
        Add(m_full, "alarmType", &m_alarmType, true);
        Add(m_full, "serviceId", &m_serviceId, false);
        Add(m_full, "serviceInstId", &m_serviceInstId, false);
        Add(m_full, "rsetClear", &m_rsetClear, true);
        Add(m_full, "nodeIp", &m_nodeIp, false);
        Add(m_callBack, "serviceName", &m_cbServiceName, false);
        Add(m_callBack, "registerName", &m_cbRegisterName, false);
        Add(m_callBack, "serviceIp", &m_cbServiceIp, false);
        AddChild(m_full, "callBackInfo", m_callBack);
        m_callBack = nullptr;
        AddChild(m_full, "parameters", m_params);
        m_paramsAttached = m_ok;
    }
    ~AlarmTemplate()
    {
        if (m_paramsAttached) {
            m_params->child = nullptr; // the entries are deleted one by one
        } else {
            cJSON_Delete(m_params);
        }
        for (cJSON *entry : m_entries) {
            entry->next = nullptr;
            entry->prev = nullptr;
            cJSON_Delete(entry);
        }
        cJSON_Delete(m_full);
        cJSON_Delete(m_reset);
        cJSON_Delete(m_callBack);
    }
    bool Ok() const { return m_ok; }

    // The object for the alarm, or NULL when it cannot be made. Its
    // members refer to the alarm's texts, and to number texts kept until
    // the next call.
    cJSON *Point(const AlarmEx *a)
    {
        bool full = strcmp(a->alarmIdText(), "0") != 0;
        if (!NumberText(a->GetAlarmTime(), m_occurText) || !NumberText(a->getServicePort(), m_portText)) {
            return nullptr;
        }
        ::Point(m_alarmId[full], a->alarmIdText());
        ::Point(m_appId[full], a->getAppId().c_str());
        ::Point(m_serviceName[full], a->getServiceName().c_str());
        ::Point(m_serviceIp[full], a->GetServiceIp().c_str());
        ::Point(m_serviceLabel[full], a->getServiceLabel().c_str());
        ::Point(m_occurTime[full], m_occurText);
        ::Point(m_servicePort[full], m_portText);
        if (!full) {
            return m_reset;
        }
        size_t n = a->params().Count();
        if (!NumberText(a->getAlarmType(), m_typeText) || !NumberText(a->getRsetClear(), m_rsetText) || !Entries(n)) {
            return nullptr;
        }
        ::Point(m_alarmType, m_typeText);
        ::Point(m_rsetClear, m_rsetText);
        ::Point(m_serviceId, a->getServiceId().c_str());
        ::Point(m_serviceInstId, a->getServiceInsId().c_str());
        ::Point(m_nodeIp, a->getNodeIp().c_str());
        ::Point(m_cbServiceName, a->getServiceName().c_str());
        ::Point(m_cbRegisterName, a->getServiceName().c_str());
        ::Point(m_cbServiceIp, a->GetServiceIp().c_str());
        // The parameter entries, chained through the first n of the pool.
        size_t i = 0;
        a->params().ForEach([&](const char *name, const char *value) {
            cJSON *entry = m_entries[i];
            ::Point(entry->child, name);
            ::Point(entry->child->next, value);
            entry->next = i + 1 < n ? m_entries[i + 1] : nullptr;
            ++i;
        });
        m_params->child = n > 0 ? m_entries[0] : nullptr;
        return m_full;
    }

private:
    // The pool holds at least n parameter entries.
    bool Entries(size_t n)
    {
        m_entries.reserve(n); // may throw here, never below with an entry in hand
        while (m_entries.size() < n) {
            cJSON *entry = cJSON_CreateObject();
            cJSON *name = RefItem(false);
            cJSON *value = RefItem(false);
            if (entry == nullptr || name == nullptr || value == nullptr ||
                !cJSON_AddItemToObjectCS(entry, "paramName", name)) {
                cJSON_Delete(entry);
                cJSON_Delete(name);
                cJSON_Delete(value);
                return false;
            }
            if (!cJSON_AddItemToObjectCS(entry, "paramValue", value)) {
                cJSON_Delete(entry);
                cJSON_Delete(value);
                return false;
            }
            m_entries.push_back(entry);
        }
        return true;
    }
    void Add(cJSON *obj, const char *name, cJSON **slot, bool raw)
    {
        *slot = m_ok ? RefItem(raw) : nullptr;
        AddChild(obj, name, *slot);
    }
    void AddChild(cJSON *obj, const char *name, cJSON *item)
    {
        if (item == nullptr || !m_ok || !cJSON_AddItemToObjectCS(obj, name, item)) {
            if (item != m_params) {
                cJSON_Delete(item);
            }
            m_ok = false;
        }
    }

    bool m_ok;
    bool m_paramsAttached = false;
    cJSON *m_full = nullptr;
    cJSON *m_reset = nullptr;
    cJSON *m_callBack = nullptr;
    cJSON *m_params = nullptr;
    cJSON *m_alarmId[2] = {}, *m_appId[2] = {}, *m_occurTime[2] = {}, *m_serviceName[2] = {};
    cJSON *m_serviceIp[2] = {}, *m_servicePort[2] = {}, *m_serviceLabel[2] = {};
    cJSON *m_alarmType = nullptr, *m_serviceId = nullptr, *m_serviceInstId = nullptr, *m_rsetClear = nullptr;
    cJSON *m_nodeIp = nullptr, *m_cbServiceName = nullptr, *m_cbRegisterName = nullptr, *m_cbServiceIp = nullptr;
    std::vector<cJSON *> m_entries;
    char m_occurText[32], m_portText[32], m_typeText[32], m_rsetText[32];
};

// The printed alarm objects, one after the other with their terminators.
// Not zeroed: cJSON writes every byte that is read.
class TextBuffer {
public:
    explicit TextBuffer(size_t size) : m_data(new char[size]), m_size(size), m_used(0) {}
    // cJSON prints the item at the end, into more room when it needs it;
    // false when it cannot be printed. std::bad_alloc is the caller's.
    bool Print(cJSON *item, size_t *at)
    {
        const size_t kMaxRoom = 0x7fffffffU;
        for (;;) {
            size_t room = m_size - m_used;
            if (room < kMaxRoom &&
                cJSON_PrintPreallocated(item, m_data.get() + m_used, static_cast<int>(room), false)) {
                *at = m_used;
                m_used += strlen(m_data.get() + m_used) + 1;
                return true;
            }
            if (room >= kMaxRoom / 2) {
                return false;
            }
            size_t size = m_used + room * 2 + 1024;
            std::unique_ptr<char[]> grown(new char[size]);
            memcpy(grown.get(), m_data.get(), m_used);
            m_data = std::move(grown);
            m_size = size;
        }
    }
    const char *At(size_t off) const { return m_data.get() + off; }
    size_t Used() const { return m_used; }

private:
    std::unique_ptr<char[]> m_data;
    size_t m_size;
    size_t m_used;
};

} // namespace

char *AlmJsonParser::GenRestDataJsonEx(const std::list<AlarmEx *> &alarms)
{
    cJSON *business = BusinessNode();
    if (business == nullptr) {
        ALM_ERR("AlmJsonParser::GenRestDataJsonEx, pJsonBusiness is null.");
        return nullptr;
    }
    // Each alarm is printed once, by cJSON, into one text; the request then
    // takes the printed objects as raw members of "alarmList".
    std::unique_ptr<TextBuffer> texts;
    std::vector<size_t> offsets;
    cJSON *payload = nullptr;
    try {
        texts.reset(new TextBuffer(alarms.size() * 768 + 1024));
        offsets.reserve(alarms.size());
        AlarmTemplate tmpl;
        bool ok = tmpl.Ok();
        for (std::list<AlarmEx *>::const_iterator it = alarms.begin(); ok && it != alarms.end(); ++it) {
            cJSON *obj = tmpl.Point(*it);
            size_t at = 0;
            ok = obj != nullptr && texts->Print(obj, &at);
            if (ok) {
                offsets.push_back(at);
            }
        }
        cJSON *list = ok ? cJSON_CreateArray() : nullptr;
        for (size_t i = 0; list != nullptr && i < offsets.size(); ++i) {
            cJSON *entry = RefItem(true);
            if (entry == nullptr || !cJSON_AddItemToArray(list, entry)) {
                cJSON_Delete(entry);
                cJSON_Delete(list);
                list = nullptr;
                break;
            }
            Point(entry, texts->At(offsets[i]));
        }
        payload = list == nullptr ? nullptr : Builder(cJSON_CreateObject()).Item("alarmList", list).Done();
    } catch (const std::bad_alloc &) {
        payload = nullptr;
    }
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
    if (root == nullptr) {
        return nullptr;
    }
    // The request text is printed into a buffer that cJSON_free releases.
    size_t size = texts->Used() + 256;
    char *out = nullptr;
    for (;;) {
        out = size < 0x7fffffffU ? static_cast<char *>(cJSON_malloc(size)) : nullptr;
        if (out == nullptr || cJSON_PrintPreallocated(root, out, static_cast<int>(size), false)) {
            break;
        }
        cJSON_free(out);
        out = nullptr;
        size *= 2;
    }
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
