// SHA-512 over an object's record texts, concatenated in ascending id
// order: the object digest's input, hashed without building it.
#ifndef TIVRA_RECORD_DIGEST_H
#define TIVRA_RECORD_DIGEST_H

#include <cstddef>

#include "DataModel.h"

struct RecordDigestRun {
    size_t bytes = 0;    // length of the concatenated texts
    bool walked = false; // whether a second thread walked part of the records
};

// Writes the 64-byte digest; false when a hashing step failed. The caller
// holds the store's lock throughout: the records are read, possibly on a
// second thread that is joined before the return.
bool DigestRecords(const ConfigItemMap &items, unsigned char *digest, RecordDigestRun *run);

#endif
