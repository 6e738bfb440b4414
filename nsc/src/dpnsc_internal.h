// Shared by the dispatcher's start, stop and settings and its forwarded
// operations. Not installed.
#ifndef DPNSC_INTERNAL_H
#define DPNSC_INTERNAL_H

#include <cstdint>

#include "dpnsc.h"
#include "molta_log.h"

#define NSC_EXPORT extern "C" __attribute__((visibility("default")))

namespace nsc_internal {

// Bit 0: a stop has begun.
extern uint32_t g_nscMask;
constexpr uint32_t kStopping = 1u;

inline bool LogOn(int level)
{
    int configured = GetMoltaLogLevel();
    return configured <= level || configured == 5;
}

#define NSC_LOG(level, ...)                                                                                            \
    do {                                                                                                               \
        if (LogOn(level)) GlogPrint((level), __FILE__, __LINE__, __func__, __VA_ARGS__);                               \
    } while (0)

inline NscSlotFn *Table()
{
    return __atomic_load_n(&g_pstNscInterfaces, __ATOMIC_ACQUIRE);
}
inline bool Stopping()
{
    return (__atomic_load_n(&g_nscMask, __ATOMIC_ACQUIRE) & kStopping) != 0;
}

inline unsigned int MapResult(unsigned int r)
{
    return (r == 44u || r == 45u || r == 0xFFFFFFFFu) ? NSC_ERR_BACKEND : r;
}

} // namespace nsc_internal

#endif
