// Shared by the sources of PmaInterface (the centre link, the push handler
// and the digest check) and by nothing else.
#ifndef TIVRA_PMA_INTERFACE_INTERNAL_H
#define TIVRA_PMA_INTERFACE_INTERNAL_H

#include "DataModel.h"

namespace pma {

inline DataModel *Store()
{
    return DataModel::GetInstance();
}

// One of the object's callbacks, read under the store's lock; the caller
// runs it without the lock.
template <typename Callback>
Callback LockedCallback(Callback (DataModel::*get)(const char *, const ConfigObject *), const char *serviceName,
                        const ConfigObject *object)
{
    DataModel *store = Store();
    store->AcquireLock();
    Callback callback = (store->*get)(serviceName, object);
    store->ReleaseLock();
    return callback;
}

} // namespace pma

#endif
