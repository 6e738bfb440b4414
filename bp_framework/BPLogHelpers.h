// Helpers of the plug-ins' logging through the framework's logger, which
// may be absent: the logger, and an error detail format with its code put
// in by the framework's KPZ_LogFormatErrCode.
#ifndef BP_LOG_HELPERS_H
#define BP_LOG_HELPERS_H

#include "BPFrameServices.h"

namespace BP {

inline OMLogger *PluginLogger()
{
    OMAdapter *adapter = OMAdapter::getInstance();
    return adapter != nullptr ? adapter->getLogger() : nullptr;
}

// Always terminated; an empty text when the code cannot be formatted.
inline const char *CodeFormat(char (&buf)[512], unsigned int code, const char *fmt)
{
    int n = KPZ_LogFormatErrCode(buf, static_cast<int>(sizeof(buf)), code, fmt);
    if (n < 0) {
        n = 0;
    } else if (n >= static_cast<int>(sizeof(buf))) {
        n = static_cast<int>(sizeof(buf)) - 1;
    }
    buf[n] = '\0';
    return buf;
}

} // namespace BP

#endif
