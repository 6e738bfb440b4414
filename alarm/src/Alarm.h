// The legacy alarm a send hands to the legacy manager.
#ifndef ALARM_H
#define ALARM_H

#include <map>
#include <string>

#include "Gravmoth.h"

// Parameter name to value, names in byte order; the first value of a name wins.
typedef std::map<std::string, std::string> ParamMap;

class Alarm {
public:
    Alarm(const ALM_CHAR *alarmId, EU_GEN_CLEAR_TYPE type);
    void AppendParameter(const ALM_CHAR *name, const ALM_CHAR *value);
    void SetServiceInsName(const ALM_CHAR *name);
    const ALM_CHAR *GetServiceName() const { return serviceName; }
    const ALM_CHAR *GetAlarmId() const { return alarmId; }
    ALM_INT64 GetGenClearAlarmType() const { return genClearAlarmType; }
    ParamMap GetParamMap() const { return m_ParamMap; }
    const ParamMap &Params() const { return m_ParamMap; }

private:
    ALM_CHAR alarmId[10];
    ALM_CHAR serviceName[64];
    EU_GEN_CLEAR_TYPE genClearAlarmType;
    ParamMap m_ParamMap;
};

#endif // ALARM_H
