// Bounded string and memory functions (stand-in for the platform's libvestolk).
#include "vestolk.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#define VESTOLK_API extern "C" __attribute__((visibility("default")))

namespace {

bool Overlaps(const void *a, size_t na, const void *b, size_t nb)
{
    auto pa = reinterpret_cast<uintptr_t>(a);
    auto pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + nb && pb < pa + na;
}

// Fails a string copy: the destination is left holding the empty text.
errno_t StrFail(char *dest, errno_t code)
{
    dest[0] = '\0';
    return code;
}

bool BadStrDest(const char *dest, size_t destMax)
{
    return dest == nullptr || destMax == 0 || destMax > VESTOLK_STRING_MAX_LEN;
}

// The checks a memory copy and a memory move share. False when nothing is
// to be moved, with *result the call's result: an error (the destination
// cleared where it can be), or success for a count of 0.
bool MemArgsHold(void *dest, size_t destMax, const void *src, size_t count, errno_t *result)
{
    if (dest == nullptr || destMax == 0 || destMax > VESTOLK_MEM_MAX_LEN) {
        *result = VESTOLK_EINVAL;
        return false;
    }
    if (count == 0) {
        *result = VESTOLK_EOK;
        return false;
    }
    if (src == nullptr) {
        memset(dest, 0, destMax);
        *result = VESTOLK_EINVAL;
        return false;
    }
    if (count > destMax) {
        memset(dest, 0, destMax);
        *result = VESTOLK_ERANGE;
        return false;
    }
    return true;
}

// The checks a string copy and a string append share: false, with *result
// the error, for a bad destination or a NULL source.
bool StrArgsHold(char *dest, size_t destMax, const char *src, errno_t *result)
{
    if (BadStrDest(dest, destMax)) {
        *result = VESTOLK_EINVAL;
        return false;
    }
    if (src == nullptr) {
        *result = StrFail(dest, VESTOLK_EINVAL);
        return false;
    }
    return true;
}

} // namespace

VESTOLK_API errno_t memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    errno_t result = VESTOLK_EOK;
    if (!MemArgsHold(dest, destMax, src, count, &result)) {
        return result;
    }
    if (Overlaps(dest, count, src, count)) {
        memset(dest, 0, destMax);
        return VESTOLK_EOVERLAP;
    }
    memcpy(dest, src, count);
    return VESTOLK_EOK;
}

VESTOLK_API errno_t memmove_s(void *dest, size_t destMax, const void *src, size_t count)
{
    errno_t result = VESTOLK_EOK;
    if (!MemArgsHold(dest, destMax, src, count, &result)) {
        return result;
    }
    memmove(dest, src, count);
    return VESTOLK_EOK;
}

VESTOLK_API errno_t memset_s(void *dest, size_t destMax, int c, size_t count)
{
    if (dest == nullptr || destMax == 0 || destMax > VESTOLK_MEM_MAX_LEN) {
        return VESTOLK_EINVAL;
    }
    if (count > destMax) {
        memset(dest, c, destMax);
        return VESTOLK_ERANGE;
    }
    memset(dest, c, count);
    return VESTOLK_EOK;
}

VESTOLK_API errno_t strncpy_s(char *strDest, size_t destMax, const char *strSrc, size_t count)
{
    errno_t result = VESTOLK_EOK;
    if (!StrArgsHold(strDest, destMax, strSrc, &result)) {
        return result;
    }
    size_t len = strnlen(strSrc, count);
    if (len >= destMax) {
        return StrFail(strDest, VESTOLK_ERANGE);
    }
    if (Overlaps(strDest, len + 1, strSrc, len + 1)) {
        return StrFail(strDest, VESTOLK_EOVERLAP);
    }
    memcpy(strDest, strSrc, len);
    strDest[len] = '\0';
    return VESTOLK_EOK;
}

VESTOLK_API errno_t strcpy_s(char *strDest, size_t destMax, const char *strSrc)
{
    return strncpy_s(strDest, destMax, strSrc, SIZE_MAX);
}

VESTOLK_API errno_t strncat_s(char *strDest, size_t destMax, const char *strSrc, size_t count)
{
    errno_t result = VESTOLK_EOK;
    if (!StrArgsHold(strDest, destMax, strSrc, &result)) {
        return result;
    }
    size_t have = strnlen(strDest, destMax);
    if (have == destMax) { // destination not terminated within its size
        return StrFail(strDest, VESTOLK_EINVAL);
    }
    size_t add = strnlen(strSrc, count);
    if (add >= destMax - have) {
        return StrFail(strDest, VESTOLK_ERANGE);
    }
    if (Overlaps(strDest, have + add + 1, strSrc, add + 1)) {
        return StrFail(strDest, VESTOLK_EOVERLAP);
    }
    memcpy(strDest + have, strSrc, add);
    strDest[have + add] = '\0';
    return VESTOLK_EOK;
}

VESTOLK_API errno_t strcat_s(char *strDest, size_t destMax, const char *strSrc)
{
    return strncat_s(strDest, destMax, strSrc, SIZE_MAX);
}

VESTOLK_API int vsnprintf_s(char *strDest, size_t destMax, size_t count, const char *format, va_list argList)
{
    if (BadStrDest(strDest, destMax)) {
        return -1;
    }
    if (format == nullptr) {
        strDest[0] = '\0';
        return -1;
    }
    va_list copy;
    va_copy(copy, argList);
    int n = vsnprintf(strDest, destMax, format, copy);
    va_end(copy);
    if (n < 0) {
        strDest[0] = '\0';
        return -1;
    }
    size_t len = static_cast<size_t>(n);
    if (len <= count && len < destMax) {
        return n;
    }
    if (count < destMax) { // cut by the count: keep the first count characters
        strDest[count] = '\0';
        return -1;
    }
    strDest[0] = '\0';
    return -1;
}

VESTOLK_API int snprintf_s(char *strDest, size_t destMax, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf_s(strDest, destMax, count, format, ap);
    va_end(ap);
    return n;
}

VESTOLK_API int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList)
{
    if (BadStrDest(strDest, destMax)) {
        return -1;
    }
    return vsnprintf_s(strDest, destMax, destMax, format, argList); // no cut: all or nothing
}

VESTOLK_API int sprintf_s(char *strDest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsprintf_s(strDest, destMax, format, ap);
    va_end(ap);
    return n;
}

namespace {

// One conversion of a scanf format, split out so that each can be run with
// its own bound.
struct ScanSpec {
    bool suppress = false;
    long width = -1;
    std::string length; // hh, h, l, ll, j, z, t, L
    char conv = 0;
    std::string scanset; // "[...]" for %[
};

// Parses the conversion after '%' at fmt; returns the position after it, or
// nullptr for a malformed spec.
const char *ParseSpec(const char *fmt, ScanSpec &spec)
{
    if (*fmt == '*') {
        spec.suppress = true;
        ++fmt;
    }
    if (*fmt >= '0' && *fmt <= '9') {
        spec.width = 0;
        while (*fmt >= '0' && *fmt <= '9') {
            spec.width = spec.width * 10 + (*fmt - '0');
            if (spec.width > 0x7fffffffL) {
                return nullptr;
            }
            ++fmt;
        }
    }
    while (strchr("hljztL", *fmt) != nullptr && *fmt != '\0') {
        spec.length += *fmt++;
    }
    spec.conv = *fmt;
    if (spec.conv == '\0') {
        return nullptr;
    }
    ++fmt;
    if (spec.conv == '[') {
        const char *start = fmt - 1;
        if (*fmt == '^') {
            ++fmt;
        }
        if (*fmt == ']') {
            ++fmt;
        }
        while (*fmt != '\0' && *fmt != ']') {
            ++fmt;
        }
        if (*fmt != ']') {
            return nullptr;
        }
        ++fmt;
        spec.scanset.assign(start, fmt);
    }
    return fmt;
}

} // namespace

VESTOLK_API int sscanf_s(const char *buffer, const char *format, ...)
{
    if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    const char *in = buffer;
    const char *fmt = format;
    int assigned = 0;
    bool converted = false; // a conversion other than %n has been tried
    int result = 0;
    bool done = false;
    while (!done && *fmt != '\0') {
        // Literal text up to the next conversion goes with it to sscanf.
        std::string piece;
        while (*fmt != '\0') {
            if (fmt[0] == '%' && fmt[1] == '%') {
                piece += "%%";
                fmt += 2;
                continue;
            }
            if (fmt[0] == '%') {
                break;
            }
            piece += *fmt++;
        }
        if (*fmt == '\0') {
            break; // trailing literal text assigns nothing
        }
        ScanSpec spec;
        const char *next = ParseSpec(fmt + 1, spec);
        if (next == nullptr) {
            result = -1;
            done = true;
            break;
        }
        fmt = next;
        int used = 0;
        if (spec.conv == 'n') {
            std::string f = piece + "%n";
            int pre = 0;
            if (sscanf(in, f.c_str(), &pre) < 0 && !converted) {
                // nothing to match against: the scan stops here
            }
            in += pre;
            if (!spec.suppress) {
                void *p = va_arg(ap, void *);
                if (p == nullptr) {
                    result = -1;
                    break;
                }
                *static_cast<int *>(p) = static_cast<int>(in - buffer);
            }
            continue;
        }
        bool bounded = spec.conv == 's' || spec.conv == 'c' || spec.conv == '[';
        void *dest = nullptr;
        unsigned int size = 0;
        if (!spec.suppress) {
            dest = va_arg(ap, void *);
            if (bounded) {
                size = va_arg(ap, unsigned int);
            }
            if (dest == nullptr || (bounded && size == 0)) {
                result = -1;
                break;
            }
        }
        std::string conv = spec.conv == '[' ? spec.scanset : std::string(1, spec.conv);
        std::string widthText = spec.width >= 0 ? std::to_string(spec.width) : std::string();
        if (bounded && !spec.suppress) {
            // Measure the field first so that a field too long for its
            // destination is refused rather than cut.
            std::string measure = piece + "%*" + widthText + conv + "%n";
            int end = -1;
            int r = sscanf(in, measure.c_str(), &end);
            if (r == EOF && !converted) {
                result = -1;
                break;
            }
            if (end < 0) {
                break; // no match: the scan ends
            }
            std::string head = piece + "%n";
            int start = 0;
            sscanf(in, head.c_str(), &start);
            if (spec.conv != 'c') {
                // leading white space is skipped by %s but not by %[
                const char *p = in + start;
                if (spec.conv == 's') {
                    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
                        ++p;
                    }
                }
                start = static_cast<int>(p - in);
            }
            size_t fieldLen = static_cast<size_t>(end - start);
            size_t need = spec.conv == 'c' ? fieldLen : fieldLen + 1;
            if (spec.conv == 'c' && spec.width < 0) {
                need = 1;
            }
            if (need > size) {
                static_cast<char *>(dest)[0] = '\0';
                break;
            }
        }
        std::string f = piece + "%" + (spec.suppress ? "*" : "") + widthText + spec.length + conv + "%n";
        int r;
        if (spec.suppress) {
            r = sscanf(in, f.c_str(), &used);
        } else {
            used = 0;
            r = sscanf(in, f.c_str(), dest, &used);
        }
        if (r == EOF) {
            if (!converted && assigned == 0) {
                result = -1;
            }
            break;
        }
        converted = true;
        if (!spec.suppress) {
            if (r < 1) {
                break;
            }
            ++assigned;
        } else if (used == 0) {
            break;
        }
        in += used;
    }
    va_end(ap);
    return result < 0 ? -1 : assigned;
}
