#include "AlarmEx.h"

#include <cstring>

#include "AlarmAdapter.h"

AlarmEx::AlarmEx() : m_euAlarmType(EU_ERROT_TPYE), m_nRrsetClear(-1), servicePort(0), m_uOccurAlarmTime(0)
{
    memset(m_alarmId, 0, sizeof(m_alarmId));
}

AlarmEx::AlarmEx(const ALM_CHAR *id, EU_GEN_CLEAR_TYPE type)
    : m_euAlarmType(type == GENERATE ? EU_FAULT : (type == CLEAR ? EU_RECOVERY : EU_EVENT)),
      m_nRrsetClear(-1), servicePort(0), m_uOccurAlarmTime(0)
{
    alm::CopyField(m_alarmId, sizeof(m_alarmId), id);
}

AlarmEx::AlarmEx(const AlarmEx *other)
    : m_euAlarmType(other->m_euAlarmType), m_ParamMap(other->m_ParamMap),
      serviceName(other->serviceName), m_strServiceId(other->m_strServiceId),
      m_strServiceInsId(other->m_strServiceInsId), m_nRrsetClear(-1),
      m_strAppId(other->m_strAppId), m_strAppName(other->m_strAppName),
      servicePort(other->servicePort), m_uOccurAlarmTime(other->m_uOccurAlarmTime),
      serviceLabel(other->serviceLabel)
{
    memcpy(m_alarmId, other->m_alarmId, sizeof(m_alarmId));
}

void AlarmEx::appendParameter(const ALM_CHAR *name, const ALM_CHAR *value)
{
    m_ParamMap.emplace(name == nullptr ? "" : name, value == nullptr ? "" : value);
}

void AlarmEx::setAlarmId(const ALM_CHAR *id)
{
    alm::CopyField(m_alarmId, sizeof(m_alarmId), id);
}
