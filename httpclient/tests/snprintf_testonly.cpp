/*
 * Exports a printf-style formatter that passes its arguments to vsnprintf_s.
 */
#include <stdarg.h>
#include <stddef.h>

#include "vestolk.h"

extern "C" __attribute__((visibility("default"))) int KPZ_SNPRINTF(char *dest, size_t destMax, size_t count,
                                                                   const char *format, ...)
{
    // With destMax 16, count 64 becomes 15; destMax 0 is excluded because 0 - 1 would wrap.
    if (destMax > 0 && count >= destMax) {
        count = destMax - 1;
    }
    va_list ap;
    va_start(ap, format);
    int rc = vsnprintf_s(dest, destMax, count, format, ap);
    va_end(ap);
    return rc;
}
