/*
 * Helpers for the SDK sources: bounded copies into fixed fields, environment reads and a sleep.
 */
#include "AlarmAdapter.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cerrno>

#include "vestolk.h"

namespace alm {

void CopyField(ALM_CHAR *dst, size_t size, const ALM_CHAR *src)
{
    if (src == nullptr || strcpy_s(dst, size, src) != 0) {
        dst[0] = '\0';
    }
}

void CopyCut(ALM_CHAR *dst, size_t size, const ALM_CHAR *src, size_t maxChars)
{
    if (src == nullptr) {
        dst[0] = '\0';
        return;
    }
    // strnlen bounds the scan: with maxChars 127, a 200-character text gives 127 characters plus
    // the terminator, so size must exceed maxChars.
    size_t n = strnlen(src, maxChars);
    if (strncpy_s(dst, size, src, n) != 0) {
        dst[0] = '\0';
    }
}

std::string Env(const char *name, bool *set)
{
    const char *v = getenv(name);
    if (set != nullptr) {
        *set = (v != nullptr);
    }
    return v == nullptr ? std::string() : std::string(v);
}

void SleepMs(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the time still left into ts, so an interrupted sleep goes on with the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

} // namespace alm
