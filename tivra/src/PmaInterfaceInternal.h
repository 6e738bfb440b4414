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

}  // namespace pma

#endif
