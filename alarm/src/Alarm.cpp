/*
 * Fills a legacy alarm from caller texts: null names or values are stored as empty text, and an id
 * over nine characters is stored empty.
 */
#include "Alarm.h"

#include "AlarmAdapter.h"

Alarm::Alarm(const ALM_CHAR *id, EU_GEN_CLEAR_TYPE type) : genClearAlarmType(type)
{
    alm::CopyField(alarmId, sizeof(alarmId), id);
    serviceName[0] = '\0';
}

void Alarm::AppendParameter(const ALM_CHAR *name, const ALM_CHAR *value)
{
    m_ParamMap.emplace(name == nullptr ? "" : name, value == nullptr ? "" : value);
}

void Alarm::SetServiceInsName(const ALM_CHAR *name)
{
    alm::CopyField(serviceName, sizeof(serviceName), name);
}
