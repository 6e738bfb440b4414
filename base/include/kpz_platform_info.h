/*
 * Platform information of libkpz_base: the bounded formatter KPZ_SNPRINTF,
 * and readers of the node's product, version, network and port settings.
 */
#ifndef KPZ_PLATFORM_INFO_H
#define KPZ_PLATFORM_INFO_H

#include <stddef.h>

#include "kpz_base_export.h"

/*
 * Bounded formatted write: a count at or above destMax is cut to
 * destMax - 1; then libvestolk's vsnprintf_s. Returns the number of
 * characters written, or -1 on failure or truncation (a text cut by the
 * count is still written, cut to it). destMax 0 writes nothing and gives -1.
 */
KPZ_BASE_C_API int KPZ_SNPRINTF(char *dest, size_t destMax, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

#endif /* KPZ_PLATFORM_INFO_H */
