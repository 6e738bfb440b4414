// A back-end operation that does next to nothing, in a shared library of
// its own as a back-end's operations are.
#include <benchmark/benchmark.h>

#include <cstdint>

extern "C" __attribute__((visibility("default"))) unsigned int NscBenchSlot(void *p, uint32_t flags)
{
    benchmark::DoNotOptimize(p);
    return flags & 1u;
}
