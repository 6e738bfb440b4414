#include "kpz_platform_info.h"

#include <cstdarg>

#include "vestolk.h"

extern "C" {

KPZ_BASE_API int KPZ_SNPRINTF(char *dest, size_t destMax, size_t count, const char *format, ...)
{
    if (dest == nullptr || destMax == 0) {
        return -1;  // destMax - 1 would wrap round
    }
    if (count >= destMax) {
        count = destMax - 1;
    }
    va_list args;
    va_start(args, format);
    int rc = vsnprintf_s(dest, destMax, count, format, args);
    va_end(args);
    return rc;
}

}  // extern "C"
