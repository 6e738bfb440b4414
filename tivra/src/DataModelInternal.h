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
    return it == index.end() ? NULL : it->second;
}

}  // namespace datamodel

#define CHECK_OBJECT(func, object, ret)                                  \
    do {                                                                 \
        if ((object) == NULL) {                                          \
            TIVRA_ERR("In %s, pConfigObject is null!", func);            \
            return ret;                                                  \
        }                                                                \
    } while (0)

#define CHECK_KEY(func, serviceName, object, key, ret)                   \
    do {                                                                 \
        if (!GetServiceKey((serviceName), (object), (key))) {            \
            TIVRA_ERR("In %s, szServiceName is null!", func);            \
            return ret;                                                  \
        }                                                                \
    } while (0)

#endif
