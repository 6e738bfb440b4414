// Test back-end of the name-service client: its registration functions and
// the 60 slots of its table record every call and answer scripted values.
#ifndef NSC_FAKE_H
#define NSC_FAKE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dpnsc.h"

namespace nscfake {

struct Call {
    int slot;
    uint64_t a[6];
    unsigned char attr[16]; // slot 8: the attribute record as the back-end saw it
};

struct RegCall {
    std::string function;
    std::string serverAddr;
    std::string connectStr;
    NscGenData *genData;
    int resultIn;
    bool listsEmpty;             // all eight lists of the shared block were empty rings
    NscSiginfoUpdateFn callback; // the update callback stored in the block
};

// Back to every slot present, answering 0, registration answering 0 with
// the table; call records cleared.
void Reset();
void SetRegResult(int result, bool returnTable);
void SetSlotPresent(int slot, bool present);
void SetSlotResult(int slot, uint64_t result);
// Runs inside slot 24 (the back-end's finalisation) before it returns.
void SetFinalizeHook(std::function<void()> hook);
// While closed, a registration waits inside the back-end until it opens.
void CloseRegGate();
void OpenRegGate();
bool WaitRegEntered(std::chrono::milliseconds deadline);

std::vector<Call> Calls();
std::vector<RegCall> RegCalls();
NscSlotFn *TableAddress();

// The back-end libraries' registration functions call this.
NscSlotFn *Register(const char *function, const char *serverAddr, const char *connectStr, NscGenData *genData,
                    int *result);

} // namespace nscfake

#endif
