/*
 * libvestolk: bounded string and memory functions.
 *
 * Argument order: destination, destination size, source or value, count.
 * snprintf_s and vsnprintf_s take a maximum character count after the
 * destination size.
 *
 * Results:
 *  - copies (mem*, str*) return 0, or a non-zero code; when the source does
 *    not fit, the destination is left empty (a string destination holds "",
 *    a memory destination is zeroed up to its size);
 *  - formatted writes return the number of characters written, or -1 when
 *    the text does not fit the destination or the count cuts it. A text cut
 *    by the count is still written, cut to the count; a text that does not
 *    fit the destination leaves it empty.
 * Nothing is ever written past the destination size.
 */
#ifndef VESTOLK_H
#define VESTOLK_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef VESTOLK_ERRNO_T_DEFINED
#define VESTOLK_ERRNO_T_DEFINED
typedef int errno_t;
#endif

/* Result codes of the copy functions. */
#define VESTOLK_EOK 0
#define VESTOLK_EINVAL 22   /* NULL pointer or zero destination size */
#define VESTOLK_ERANGE 34   /* source does not fit, or count beyond size */
#define VESTOLK_EOVERLAP 54 /* source and destination overlap */

/* Largest destination size accepted (as the platform's library). */
#define VESTOLK_MEM_MAX_LEN 0x7fffffffUL
#define VESTOLK_STRING_MAX_LEN 0x7fffffffUL

errno_t memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
errno_t memmove_s(void *dest, size_t destMax, const void *src, size_t count);
errno_t memset_s(void *dest, size_t destMax, int c, size_t count);
errno_t strcpy_s(char *strDest, size_t destMax, const char *strSrc);
errno_t strncpy_s(char *strDest, size_t destMax, const char *strSrc, size_t count);
errno_t strcat_s(char *strDest, size_t destMax, const char *strSrc);
errno_t strncat_s(char *strDest, size_t destMax, const char *strSrc, size_t count);

int snprintf_s(char *strDest, size_t destMax, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int vsnprintf_s(char *strDest, size_t destMax, size_t count, const char *format, va_list argList)
    __attribute__((format(printf, 4, 0)));
int sprintf_s(char *strDest, size_t destMax, const char *format, ...) __attribute__((format(printf, 3, 4)));
int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList)
    __attribute__((format(printf, 3, 0)));

/*
 * Like sscanf, but every %s, %c and %[ conversion takes, after its pointer,
 * the size of the destination (an unsigned int, as the platform passes
 * it). A text that does not fit its destination ends the scan; the
 * destination is left empty. Returns the number of fields assigned, or -1
 * on an input failure before the first conversion or a bad argument.
 */
int sscanf_s(const char *buffer, const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif /* VESTOLK_H */
