/*
 * Builds and copies second-generation alarms and keeps their parameters packed in one byte buffer.
 * Each entry is a header with two lengths, then the name and the value, each followed by a zero
 * byte. Insert finds the sorted place and Reserve makes room, moving the entries from the inline
 * array to the heap when they outgrow it. Only a heap buffer is ever freed.
 */
#include "AlarmEx.h"

#include <cstdlib>
#include <cstring>

#include "AlarmAdapter.h"

AlarmEx::AlarmEx() : m_euAlarmType(EU_ERROT_TPYE), m_nRrsetClear(-1), servicePort(0), m_uOccurAlarmTime(0)
{
    memset(m_alarmId, 0, sizeof(m_alarmId));
}

AlarmEx::AlarmEx(const ALM_CHAR *id, EU_GEN_CLEAR_TYPE type)
    : m_euAlarmType(type == GENERATE ? EU_FAULT : (type == CLEAR ? EU_RECOVERY : EU_EVENT)), m_nRrsetClear(-1),
      servicePort(0), m_uOccurAlarmTime(0)
{
    alm::CopyField(m_alarmId, sizeof(m_alarmId), id);
}

AlarmEx::AlarmEx(const AlarmEx *other)
    : m_euAlarmType(other->m_euAlarmType), m_ParamMap(other->m_ParamMap), serviceName(other->serviceName),
      m_strServiceId(other->m_strServiceId), m_strServiceInsId(other->m_strServiceInsId), m_nRrsetClear(-1),
      m_strAppId(other->m_strAppId), m_strAppName(other->m_strAppName), servicePort(other->servicePort),
      m_uOccurAlarmTime(other->m_uOccurAlarmTime), serviceLabel(other->serviceLabel)
{
    memcpy(m_alarmId, other->m_alarmId, sizeof(m_alarmId));
}

// The members must describe an empty inline buffer first, because the assignment reads m_data and
// m_cap.
AlarmParams::AlarmParams(const AlarmParams &other) : m_data(m_inline), m_size(0), m_cap(sizeof(m_inline)), m_count(0)
{
    *this = other;
}

AlarmParams &AlarmParams::operator=(const AlarmParams &other)
{
    if (this == &other) {
        return *this;
    }
    // Emptied before Reserve, so growing carries no old entries over; if memory runs out, the
    // target stays empty.
    m_size = 0;
    m_count = 0;
    if (Reserve(other.m_size)) {
        memcpy(m_data, other.m_data, other.m_size);
        m_size = other.m_size;
        m_count = other.m_count;
    }
    return *this;
}

AlarmParams::~AlarmParams()
{
    if (m_data != m_inline) {
        free(m_data);
    }
}

bool AlarmParams::Reserve(size_t need)
{
    if (need <= m_cap) {
        return true;
    }
    // Doubles, or takes the exact need when that is more: from 256, a need of 300 gives 512 and a
    // need of 600 gives 600.
    size_t cap = m_cap * 2 > need ? m_cap * 2 : need;
    char *grown = static_cast<char *>(malloc(cap));
    if (grown == nullptr) {
        return false;
    }
    memcpy(grown, m_data, m_size);
    if (m_data != m_inline) {
        free(m_data);
    }
    m_data = grown;
    m_cap = cap;
    return true;
}

bool AlarmParams::Insert(const char *name, size_t nameLen, const char *value, size_t valueLen)
{
    // The place of the name in byte order, as std::string compares.
    size_t off = 0;
    while (off < m_size) {
        Header h = At(off);
        const char *existing = m_data + off + sizeof(Header);
        size_t common = h.nameLen < nameLen ? h.nameLen : nameLen;
        int c = memcmp(existing, name, common);
        if (c == 0) {
            // When one name is a prefix of the other, the shorter sorts first: ab before abc.
            c = h.nameLen < nameLen ? -1 : (h.nameLen > nameLen ? 1 : 0);
        }
        if (c == 0) {
            return true; // the first value of a name wins
        }
        if (c > 0) {
            break;
        }
        off += EntrySize(h.nameLen, h.valueLen);
    }
    size_t entry = EntrySize(nameLen, valueLen);
    // Reserve may free the old buffer, so name and value must not point into it; off is an offset
    // and stays valid.
    if (nameLen > UINT32_MAX || valueLen > UINT32_MAX || !Reserve(m_size + entry)) {
        return false;
    }
    // Opens the gap for the new entry: name p with value P needs 12 bytes, 8 of header, 2 letters
    // and 2 terminators.
    memmove(m_data + off + entry, m_data + off, m_size - off);
    Header h = {static_cast<uint32_t>(nameLen), static_cast<uint32_t>(valueLen)};
    char *p = m_data + off;
    memcpy(p, &h, sizeof(h));
    p += sizeof(h);
    memcpy(p, name, nameLen);
    p[nameLen] = '\0';
    p += nameLen + 1;
    memcpy(p, value, valueLen);
    p[valueLen] = '\0';
    m_size += entry;
    ++m_count;
    return true;
}

ParamMap AlarmParams::ToMap() const
{
    ParamMap out;
    ForEach([&out](const char *name, const char *value) { out.emplace(name, value); });
    return out;
}

void AlarmEx::appendParameter(const ALM_CHAR *name, const ALM_CHAR *value)
{
    const char *n = name == nullptr ? "" : name;
    const char *v = value == nullptr ? "" : value;
    // Insert returns true for a repeated name, so a dropped duplicate is not logged.
    if (!m_ParamMap.Insert(n, strlen(n), v, strlen(v))) {
        ALM_ERR("In %s, the parameter %s cannot be stored!", __func__, n);
    }
}

void AlarmEx::setAlarmId(const ALM_CHAR *id)
{
    alm::CopyField(m_alarmId, sizeof(m_alarmId), id);
}
