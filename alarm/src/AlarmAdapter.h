// Log lines of the alarm SDK go through the run log with their source
// position; the run log adds the thread id and the position to the text.
#ifndef ALARM_ADAPTER_H
#define ALARM_ADAPTER_H

#include <string>

#include "AlarmTypeDef.h"
#include "runlog_interface.h"

// Records below the process-wide level are not even composed: the run log
// would drop them after formatting.
#define ALM_LOG(level, ...)                                                                                            \
    do {                                                                                                               \
        if (static_cast<uint32_t>(level) >= static_cast<uint32_t>(LOG_GetCurrentLogLevel())) {                         \
            Runlog_TextAdapt((level), __FILE__, __LINE__, __VA_ARGS__);                                                \
        }                                                                                                              \
    } while (0)
#define ALM_ERR(...) ALM_LOG(ERR, __VA_ARGS__)
#define ALM_INFO(...) ALM_LOG(INFORMATIONAL, __VA_ARGS__)

namespace alm {

// Copies src into a field of size bytes; a text that does not fit (or a
// NULL one) leaves the field empty.
void CopyField(ALM_CHAR *dst, size_t size, const ALM_CHAR *src);
// Copies at most maxChars characters of src (the rest is cut).
void CopyCut(ALM_CHAR *dst, size_t size, const ALM_CHAR *src, size_t maxChars);
// An environment variable, or the empty text; set tells whether it is set.
std::string Env(const char *name, bool *set = nullptr);
// Sleeps the given milliseconds, resumed after signals.
void SleepMs(long ms);

} // namespace alm

#endif // ALARM_ADAPTER_H
