// Run log: string, copy and formatting utilities offered to hosts.
#include <cstring>

#include "RunlogInternal.h"

extern "C" {

// Offers hosts small stateless helpers for bounded formatting, screening, copying and inserting
// text. The first and last rest on the bounds-checking "_s" functions, while PartStrCopy and
// LOG_InsertUpChar need the caller to provide enough room.
LOG_API uint32_t LOGOM_vsprintf(char *strDest, uint64_t destMax, const char *format, ...)
{
    if (strDest == nullptr || destMax == 0 || format == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Sprintf Failed!");
        return 1;
    }
    va_list ap;
    va_start(ap, format);
    int n = vsprintf_s(strDest, static_cast<size_t>(destMax), format, ap);
    va_end(ap);
    if (n < 0) {
        // Leaves an empty string, so a caller that ignores the result does not read partial text.
        strDest[0] = '\0';
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): Sprintf Failed!");
        return 1;
    }
    return 0;
}

LOG_API uint32_t isRiskString(const char *str)
{
    if (str == nullptr) {
        return 1;
    }
    // A single bar passes: "a|b" gives 0, "a||b" gives 1.
    if (strchr(str, '&') != nullptr || strchr(str, ';') != nullptr || strstr(str, "||") != nullptr) {
        return 1;
    }
    return 0;
}

// A source longer than the count leaves no terminator: "abcdef" with 3 writes just "abc".
LOG_API char *PartStrCopy(char *pscDest, const char *pscSrc, uint64_t uvCount)
{
    if (pscDest == nullptr || pscSrc == nullptr) {
        return nullptr;
    }
    for (uint64_t i = 0; i < uvCount; ++i) {
        pscDest[i] = pscSrc[i];
        if (pscSrc[i] == '\0') {
            break;
        }
    }
    return pscDest;
}

LOG_API void LOG_InsertUpChar(char *pscStr, uint32_t ulCount, int8_t ch, uint32_t pos)
{
    if (pscStr == nullptr) {
        LOG_Printf(ERR, "When Insert UpConvertChar, pscStr  is null !");
        return;
    }
    size_t len = strnlen(pscStr, ulCount);
    if (len == 0 || pos > len) {
        return;
    }
    // The ranges overlap, hence memmove. For "abc" at 1, "bc" moves one place right and the result
    // is "aXbc".
    memmove(pscStr + pos + 1, pscStr + pos, len - pos);
    pscStr[pos] = static_cast<char>(ch);
    pscStr[len + 1] = '\0';
}

LOG_API uint32_t Runlog_Memcpy_s(void *pvDest, const void *pvSrc, uint64_t ulCount)
{
    return static_cast<uint32_t>(memcpy_s(pvDest, static_cast<size_t>(ulCount), pvSrc, static_cast<size_t>(ulCount)));
}

} // extern "C"
