// Shared by the two sources of DataModel (the lock, the objects and their
// callbacks; the records) and by nothing else.
#ifndef TIVRA_DATA_MODEL_INTERNAL_H
#define TIVRA_DATA_MODEL_INTERNAL_H

#include <string>

#include "DataModel.h"

namespace datamodel {

template <typename Index>
typename Index::mapped_type FindIndexed(Index &index, const std::string &serviceKey, const ConfigObject *object)
{
    auto it = index.find(ObjectKey(serviceKey, object));
    return it == index.end() ? nullptr : it->second;
}

} // namespace datamodel

template <typename Field>
Field DataModel::AttrField(const std::string &serviceKey, const ConfigObject *object, Field ConfigItemAttr::*field)
{
    ConfigItemAttr *attr = GetCfgItemAttr(serviceKey, object);
    return attr == nullptr ? nullptr : attr->*field;
}

// The checks log as the operation that makes them (its function and source
// file), so they are macros.
#define CHECK_NOT_NULL(func, ptr, name, ret)                                                                           \
    do {                                                                                                               \
        if ((ptr) == nullptr) {                                                                                        \
            TIVRA_ERR("In %s, " name " is null!", func);                                                               \
            return ret;                                                                                                \
        }                                                                                                              \
    } while (0)

#define CHECK_OBJECT(func, object, ret) CHECK_NOT_NULL(func, object, "pConfigObject", ret)

#define CHECK_KEY(func, serviceName, object, key, ret)                                                                 \
    do {                                                                                                               \
        if (!GetServiceKey((serviceName), (object), (key))) {                                                          \
            TIVRA_ERR("In %s, szServiceName is null!", func);                                                          \
            return ret;                                                                                                \
        }                                                                                                              \
    } while (0)

// The object checked, then its service key found into key.
#define CHECK_OBJECT_KEY(func, serviceName, object, key, ret)                                                          \
    do {                                                                                                               \
        CHECK_OBJECT(func, object, ret);                                                                               \
        CHECK_KEY(func, serviceName, object, key, ret);                                                                \
    } while (0)

#endif
