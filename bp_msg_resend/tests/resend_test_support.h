// Pieces the resend tests share: messages with an NSS header, the plug-in
// loaded the way a framework loads it, and allocations made to fail.
#ifndef RESEND_TEST_SUPPORT_H
#define RESEND_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "BPCmd.h"
#include "BPService.h"

namespace resendtest {

// An NSS message: the 116-byte header (type, transaction number, response
// code, packet length) and body bytes.
std::string NssMessage(uint16_t type, const std::string &transNo, uint32_t rspCode, const std::string &body = "");

// A framework-owned command carrying a copy of bytes (counted like the
// framework's blocks); NULL bytes leaves it without a block.
BP::CCmd *MakeCmd(unsigned int reqId, const std::string &transId, const std::string &linkId, int elemType,
                  const std::string *bytes);
void FreeCmd(BP::CCmd *cmd);

// The plug-in's factory, from the library loaded with dlopen.
typedef BP::IService *(*Factory)();
Factory LoadPlugin();

// The next nothrow allocation of exactly size bytes, after skip others of
// that size, returns NULL.
void FailAllocation(size_t size, int skip = 0);
// The same for the throwing operator new, which then throws std::bad_alloc.
void FailThrowingAllocation(size_t size, int skip = 0);
// Whether an allocation failure is armed and has not happened yet.
bool AllocationFailurePending();
// Both.
void ClearAllocationFailure();

} // namespace resendtest

#endif
