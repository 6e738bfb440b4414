// Pieces both request builders, the legacy and the second-generation one,
// make their texts with.
#ifndef ALM_JSON_BUILDER_H
#define ALM_JSON_BUILDER_H

#include <cjson/cJSON.h>

#include <list>
#include <string>

namespace alm {
namespace json {

// Adds members (to an object) or entries (to an array) in order; the first
// failure sticks and the node is then discarded as a whole. Member names
// are literals: cJSON keeps them without a copy.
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
    // Appends the entry that make() returns; after a failure none is made.
    template <typename Make>
    Builder &Entry(Make make)
    {
        cJSON *entry = m_ok ? make() : nullptr;
        if (entry == nullptr || !cJSON_AddItemToArray(m_obj, entry)) {
            cJSON_Delete(entry);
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

cJSON *BusinessNode();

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

} // namespace json
} // namespace alm

#endif // ALM_JSON_BUILDER_H
