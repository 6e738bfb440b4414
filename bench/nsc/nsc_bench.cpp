// Cost of the dispatcher on a forwarded call: the table and slot loads, the
// stopping bit, the argument check and the result mapping, against a
// direct call through the same slot of the same table.
//
// The slot's operation lives in a shared library, as a back-end's does: a
// host that called the back-end itself would cross into that library too.
// The pair marked InHost keeps the operation in the executable, where the
// direct call stays inside the host and only the dispatcher's call crosses
// into other libraries.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "dpnsc.h"
#include "molta_log_capture.h"
#include "nsc_fake.h"

extern "C" unsigned int NscBenchSlot(void *p, uint32_t flags);

namespace {

__attribute__((noinline)) unsigned int FastSlot(void *p, uint32_t flags)
{
    benchmark::DoNotOptimize(p);
    return flags & 1u;
}

bool StartOnce()
{
    static bool started = [] {
        // Loaded first by path; the dispatcher's load by name then finds it.
        if (dlopen(NSC_BENCH_BACKEND, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return false;
        }
        MoltaLogSetLevel(4); // quiet
        nscfake::Reset();
        if (NscInit("eureka", "127.0.0.33:8761", nullptr, 0) != NSC_OK) return false;
        return true;
    }();
    return started;
}

// Slots 1 and 27 hold the operation for the benchmarks that follow.
bool Start(unsigned int (*slot)(void *, uint32_t))
{
    if (!StartOnce()) return false;
    g_pstNscInterfaces[1] = reinterpret_cast<NscSlotFn>(slot);
    g_pstNscInterfaces[27] = reinterpret_cast<NscSlotFn>(slot);
    return true;
}

char g_svcinst[64];

// The dispatcher's checks and mapping compiled into the caller: what is
// left of the forwarded call's cost without the call into the library.
__attribute__((noinline)) unsigned int SameChecksInCaller(void *p, uint32_t flags)
{
    NscSlotFn *table = __atomic_load_n(&g_pstNscInterfaces, __ATOMIC_ACQUIRE);
    if (table == nullptr || table[1] == nullptr) return NSC_ERR_NOT_READY;
    unsigned int r = reinterpret_cast<unsigned int (*)(void *, uint32_t)>(table[1])(p, flags);
    return (r == 44u || r == 45u || r == 0xFFFFFFFFu) ? NSC_ERR_BACKEND : r;
}

void DirectSlot(benchmark::State &state)
{
    using Fn = unsigned int (*)(void *, uint32_t);
    // Read the slot the way a caller holding the table would, each call.
    NscSlotFn *volatile *table = &g_pstNscInterfaces;
    uint32_t i = 0;
    for (auto _ : state) {
        unsigned int rc = reinterpret_cast<Fn>((*table)[1])(g_svcinst, i++);
        benchmark::DoNotOptimize(rc);
    }
}

void BM_DirectSlot(benchmark::State &state)
{
    if (!Start(&NscBenchSlot)) return state.SkipWithError("start failed");
    DirectSlot(state);
}
BENCHMARK(BM_DirectSlot);

void BM_SameChecksInCaller(benchmark::State &state)
{
    if (!Start(&NscBenchSlot)) return state.SkipWithError("start failed");
    uint32_t i = 0;
    for (auto _ : state) {
        unsigned int rc = SameChecksInCaller(g_svcinst, i++);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_SameChecksInCaller);

void ForwardedSvcinstReg(benchmark::State &state)
{
    uint32_t i = 0;
    for (auto _ : state) {
        unsigned int rc = NscSvcinstReg(g_svcinst, i++);
        benchmark::DoNotOptimize(rc);
    }
}

void BM_ForwardedSvcinstReg(benchmark::State &state)
{
    if (!Start(&NscBenchSlot)) return state.SkipWithError("start failed");
    ForwardedSvcinstReg(state);
}
BENCHMARK(BM_ForwardedSvcinstReg);

// Checks its argument, then delegates to the plain operation.
void BM_ForwardedCheckedRegAsyn(benchmark::State &state)
{
    if (!Start(&NscBenchSlot)) return state.SkipWithError("start failed");
    uint32_t i = 0;
    for (auto _ : state) {
        unsigned int rc = H_NscSvcInstRegAsyn(g_svcinst, i++);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_ForwardedCheckedRegAsyn);

void BM_DirectSlotInHost(benchmark::State &state)
{
    if (!Start(&FastSlot)) return state.SkipWithError("start failed");
    DirectSlot(state);
}
BENCHMARK(BM_DirectSlotInHost);

void BM_ForwardedSvcinstRegInHost(benchmark::State &state)
{
    if (!Start(&FastSlot)) return state.SkipWithError("start failed");
    ForwardedSvcinstReg(state);
}
BENCHMARK(BM_ForwardedSvcinstRegInHost);

} // namespace

BENCHMARK_MAIN();
