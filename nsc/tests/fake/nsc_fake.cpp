#include "nsc_fake.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

namespace nscfake {
namespace {

struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Call> calls;
    std::vector<RegCall> regCalls;
    uint64_t results[NSC_SLOT_COUNT] = {};
    int regResult = 0;
    bool regReturnsTable = true;
    bool gateClosed = false;
    bool regEntered = false;
    std::function<void()> finalizeHook;
};

State &S()
{
    static State state;
    return state;
}

NscSlotFn g_table[NSC_SLOT_COUNT];
NscSlotFn g_recorders[NSC_SLOT_COUNT];

// Every slot takes up to six integer or pointer arguments, which the x86-64
// calling convention passes in registers whatever their declared types.
template <int N>
uint64_t Record(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5)
{
    Call call{N, {a0, a1, a2, a3, a4, a5}, {}};
    if (N == 8 && a1 != 0) std::memcpy(call.attr, reinterpret_cast<const void *>(a1), sizeof(call.attr));
    std::function<void()> hook;
    uint64_t result;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().calls.push_back(call);
        result = S().results[N];
        if (N == NSC_SLOT_FINALIZE) hook = S().finalizeHook;
    }
    if (hook) hook();
    return result;
}

template <int... N>
void FillRecorders(std::integer_sequence<int, N...>)
{
    ((g_recorders[N] = reinterpret_cast<NscSlotFn>(&Record<N>)), ...);
}

bool ListsEmpty(const NscGenData *data)
{
    for (const NscListHead &h : data->lists)
        if (h.next != &h || h.prev != &h) return false;
    for (const NscListHead &h : data->moreLists)
        if (h.next != &h || h.prev != &h) return false;
    return true;
}

} // namespace

void Reset()
{
    static bool filled = false;
    if (!filled) {
        FillRecorders(std::make_integer_sequence<int, NSC_SLOT_COUNT>{});
        filled = true;
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    for (int i = 0; i < NSC_SLOT_COUNT; ++i) {
        g_table[i] = g_recorders[i];
        S().results[i] = 0;
    }
    S().calls.clear();
    S().regCalls.clear();
    S().regResult = 0;
    S().regReturnsTable = true;
    S().finalizeHook = nullptr;
}

void SetRegResult(int result, bool returnTable)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().regResult = result;
    S().regReturnsTable = returnTable;
}

void SetSlotPresent(int slot, bool present)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    g_table[slot] = present ? g_recorders[slot] : nullptr;
}

void SetSlotResult(int slot, uint64_t result)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().results[slot] = result;
}

void SetFinalizeHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().finalizeHook = std::move(hook);
}

void CloseRegGate()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().gateClosed = true;
    S().regEntered = false;
}

void OpenRegGate()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().gateClosed = false;
    S().cv.notify_all();
}

bool WaitRegEntered(std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(S().mutex);
    return S().cv.wait_for(lock, deadline, [] { return S().regEntered; });
}

std::vector<Call> Calls()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().calls;
}

std::vector<RegCall> RegCalls()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().regCalls;
}

NscSlotFn *TableAddress()
{
    return g_table;
}

NscSlotFn *Register(const char *function, const char *serverAddr, const char *connectStr, NscGenData *genData,
                    int *result)
{
    std::unique_lock<std::mutex> lock(S().mutex);
    RegCall call{function,
                 serverAddr != nullptr ? serverAddr : "(null)",
                 connectStr != nullptr ? connectStr : "(null)",
                 genData,
                 *result,
                 genData != nullptr && ListsEmpty(genData),
                 genData != nullptr ? genData->pfnSiginfoUpdate : nullptr};
    S().regCalls.push_back(call);
    S().regEntered = true;
    S().cv.notify_all();
    S().cv.wait(lock, [] { return !S().gateClosed; });
    *result = S().regResult;
    return S().regReturnsTable ? g_table : nullptr;
}

} // namespace nscfake
