// The second-generation alarm a manager queues.
#ifndef ALARM_EX_H
#define ALARM_EX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Alarm.h"

// The parameters of a queued alarm, in byte order of their names, the
// first value of a name kept (the order and rule of a ParamMap). Packed in
// one buffer, inline for a typical alarm, so that queueing a copy costs a
// single allocation; every name and value is kept with a terminator.
class AlarmParams {
public:
    AlarmParams() : m_data(m_inline), m_size(0), m_cap(sizeof(m_inline)), m_count(0) {}
    AlarmParams(const AlarmParams &other);
    AlarmParams &operator=(const AlarmParams &other);
    ~AlarmParams();

    // False only when the buffer cannot grow.
    bool Insert(const char *name, size_t nameLen, const char *value, size_t valueLen);
    size_t Count() const { return m_count; }
    ParamMap ToMap() const;
    // f(name, value) in name order; both texts are terminated.
    template <typename F>
    void ForEach(F f) const
    {
        for (size_t off = 0; off < m_size;) {
            Header h = At(off);
            const char *name = m_data + off + sizeof(Header);
            f(name, name + h.nameLen + 1);
            off += EntrySize(h.nameLen, h.valueLen);
        }
    }

private:
    struct Header {
        uint32_t nameLen;
        uint32_t valueLen;
    };
    static size_t EntrySize(size_t nameLen, size_t valueLen) { return sizeof(Header) + nameLen + valueLen + 2; }
    // Entries are packed without padding: headers are copied out.
    Header At(size_t off) const
    {
        Header h;
        memcpy(&h, m_data + off, sizeof(h));
        return h;
    }
    bool Reserve(size_t need);

    char m_inline[256];
    char *m_data;
    size_t m_size;
    size_t m_cap;
    size_t m_count;
};

class AlarmEx {
public:
    AlarmEx();
    AlarmEx(const ALM_CHAR *alarmId, EU_GEN_CLEAR_TYPE type);
    // Copies what an alarm says of itself; the node and service addresses
    // and the alarm source stay empty, the reset-clear flag unset.
    explicit AlarmEx(const AlarmEx *other);

    void appendParameter(const ALM_CHAR *name, const ALM_CHAR *value);
    ParamMap getParamMap() const { return m_ParamMap.ToMap(); }
    const AlarmParams &params() const { return m_ParamMap; }
    void setAlarmId(const ALM_CHAR *id);
    std::string getAlarmId() const { return m_alarmId; }
    const ALM_CHAR *alarmIdText() const { return m_alarmId; }
    ALM_INT64 getAlarmType() const { return m_euAlarmType; }
    void setServiceId(const std::string &v) { m_strServiceId = v; }
    const std::string &getServiceId() const { return m_strServiceId; }
    void setServiceInsId(const std::string &v) { m_strServiceInsId = v; }
    const std::string &getServiceInsId() const { return m_strServiceInsId; }
    void setRsetClear(ALM_INT64 v) { m_nRrsetClear = v; }
    ALM_INT64 getRsetClear() const { return m_nRrsetClear; }
    void setAppId(const std::string &v) { m_strAppId = v; }
    const std::string &getAppId() const { return m_strAppId; }
    void setAppName(const std::string &v) { m_strAppName = v; }
    const std::string &getAppName() const { return m_strAppName; }
    void setServiceName(const std::string &v) { serviceName = v; }
    const std::string &getServiceName() const { return serviceName; }
    void setAlarmSource(const std::string &v) { m_alarmSource = v; }
    const std::string &getAlarmSource() const { return m_alarmSource; }
    void setNodeIp(const std::string &v) { m_strNodeIp = v; }
    const std::string &getNodeIp() const { return m_strNodeIp; }
    void setServiceLabel(const std::string &v) { serviceLabel = v; }
    const std::string &getServiceLabel() const { return serviceLabel; }
    void setServicePort(ALM_UINT16 v) { servicePort = v; }
    ALM_UINT16 getServicePort() const { return servicePort; }
    void SetServiceIp(const std::string &v) { m_serviceIp = v; }
    const std::string &GetServiceIp() const { return m_serviceIp; }
    void ResetAlarmTime(ALM_INT64 ms) { m_uOccurAlarmTime = ms; }
    ALM_INT64 GetAlarmTime() const { return m_uOccurAlarmTime; }

private:
    ALM_CHAR m_alarmId[10];
    EU_ALARM_TYPE m_euAlarmType;
    AlarmParams m_ParamMap;
    std::string serviceName;
    std::string m_strServiceId;
    std::string m_strServiceInsId;
    ALM_INT64 m_nRrsetClear;
    std::string m_strAppId;
    std::string m_strAppName;
    std::string m_strNodeIp;
    std::string m_alarmSource;
    std::string m_serviceIp;
    ALM_UINT16 servicePort;
    ALM_INT64 m_uOccurAlarmTime;
    std::string serviceLabel;
};

#endif // ALARM_EX_H
