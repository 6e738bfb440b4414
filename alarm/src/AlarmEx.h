// The second-generation alarm a manager queues.
#ifndef ALARM_EX_H
#define ALARM_EX_H

#include <string>

#include "Alarm.h"

class AlarmEx {
public:
    AlarmEx();
    AlarmEx(const ALM_CHAR *alarmId, EU_GEN_CLEAR_TYPE type);
    // Copies what an alarm says of itself; the node and service addresses
    // and the alarm source stay empty, the reset-clear flag unset.
    explicit AlarmEx(const AlarmEx *other);

    void appendParameter(const ALM_CHAR *name, const ALM_CHAR *value);
    ParamMap getParamMap() const { return m_ParamMap; }
    const ParamMap &params() const { return m_ParamMap; }
    void setAlarmId(const ALM_CHAR *id);
    std::string getAlarmId() const { return m_alarmId; }
    const ALM_CHAR *alarmIdText() const { return m_alarmId; }
    ALM_INT64 getAlarmType() const { return m_euAlarmType; }
    void setServiceId(const std::string &v) { m_strServiceId = v; }
    std::string getServiceId() const { return m_strServiceId; }
    void setServiceInsId(const std::string &v) { m_strServiceInsId = v; }
    std::string getServiceInsId() const { return m_strServiceInsId; }
    void setRsetClear(ALM_INT64 v) { m_nRrsetClear = v; }
    ALM_INT64 getRsetClear() const { return m_nRrsetClear; }
    void setAppId(const std::string &v) { m_strAppId = v; }
    std::string getAppId() const { return m_strAppId; }
    void setAppName(const std::string &v) { m_strAppName = v; }
    std::string getAppName() const { return m_strAppName; }
    void setServiceName(const std::string &v) { serviceName = v; }
    std::string getServiceName() const { return serviceName; }
    void setAlarmSource(const std::string &v) { m_alarmSource = v; }
    std::string getAlarmSource() const { return m_alarmSource; }
    void setNodeIp(const std::string &v) { m_strNodeIp = v; }
    std::string getNodeIp() const { return m_strNodeIp; }
    void setServiceLabel(const std::string &v) { serviceLabel = v; }
    std::string getServiceLabel() const { return serviceLabel; }
    void setServicePort(ALM_UINT16 v) { servicePort = v; }
    ALM_UINT16 getServicePort() const { return servicePort; }
    void SetServiceIp(const std::string &v) { m_serviceIp = v; }
    std::string GetServiceIp() const { return m_serviceIp; }
    void ResetAlarmTime(ALM_INT64 ms) { m_uOccurAlarmTime = ms; }
    ALM_INT64 GetAlarmTime() const { return m_uOccurAlarmTime; }

private:
    ALM_CHAR m_alarmId[10];
    EU_ALARM_TYPE m_euAlarmType;
    ParamMap m_ParamMap;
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
