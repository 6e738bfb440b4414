// Test controls of the stand-in's business-service side: service ids, the
// session manager's release of complete sessions, the recording
// dispatcherOutWithTransaction and the process clock seam.
#ifndef BP_SERVICE_STANDIN_H
#define BP_SERVICE_STANDIN_H

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "BPService.h"

namespace BPStandin {

// While on, time() of the whole process (and so ACE_OS::time) reads the
// stand-in's clock (SetTime, Advance); off, the system clock.
void UseStandinClockForTime(bool on);

// When the session manager lets go of a complete session: at once (the
// next GetSession or CheckTimeout that sees it), or only once its
// time-out has passed, after its Timeout() has been called.
enum SessionRelease { RELEASE_AT_ONCE, RELEASE_AFTER_TIMEOUT };
void SetSessionRelease(SessionRelease release);
// Sessions held by all session managers.
size_t HeldSessions();

void SetServiceID(const BP::IService *service, unsigned int id);

// What dispatcherOutWithTransaction received; the block is released.
struct OutRecord {
    unsigned int serviceId;
    int elemType;
    std::string linkId;
    std::string transId;
    unsigned int msgType;
    std::string bytes; // the block from base() over total_size()
    bool hasBlock;
    unsigned int value;
    bool flag;
    time_t at; // time() at the call
};
// Results to give, in turn; when the list runs out, 0.
void ScriptOutResults(const std::vector<int> &results);
std::vector<OutRecord> TakeOutRequests();
// Called in place of recording (benchmarks), with the numbers only (no
// texts, no bytes); NULL records as usual.
typedef void (*OutHook)(const OutRecord &call, void *ctx);
void SetOutHook(OutHook hook, void *ctx);

// Back to the defaults: release at once, results 0, nothing recorded,
// the system clock for time().
void ResetServices();

} // namespace BPStandin

#endif
