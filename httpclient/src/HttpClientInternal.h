// Declarations the client's connection, upload and download code share.
#ifndef KPZ_HTTP_CLIENT_INTERNAL_H
#define KPZ_HTTP_CLIENT_INTERNAL_H

#include <stddef.h>

#include <chrono>

#include <ace/SOCK_Stream.h>

namespace kpzhttp {

const int kMissingArgument = 2;
const int kNoMemory = 109100004;
const int kTooLarge = 109100006;
const int kLocalCreate = 109100014;
const int kLocalRead = 109100015;
const int kLocalWrite = 109100016;
const int kConnect = 109100019;
const int kSend = 109100021;
const int kReceive = 109100022;
const int kBadUrl = 109100055;
const int kBadResponse = 109100056;
const int kNoStatus = 109100063;

// For a whole response head; the final status of an upload gets longer.
const std::chrono::seconds kHeadLimit(10);
const std::chrono::seconds kStatusLimit(60);

enum class HeadResult { Complete, Nothing, Incomplete };

// Receives into buf[have..cap) until a head is complete, within one limit
// for the whole head: a peer trickling bytes cannot hold it longer.
// Nothing: no byte arrived (time-out, close or error); Incomplete: bytes but
// no complete head within the size and time limits.
HeadResult ReceiveHead(ACE_SOCK_Stream &stream, char *buf, size_t cap, size_t *have, size_t *headLen,
                       std::chrono::seconds limit);

// 0 when a transfer between localPath and remotePath may begin (haveHost:
// the client has a target), else the error code it fails with.
int TransferArgsError(const char *localPath, const char *remotePath, bool haveHost);

} // namespace kpzhttp

#endif
