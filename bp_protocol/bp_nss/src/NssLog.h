// Logging of the NSS plug-in through the framework's logger, which may be
// absent. Error details carry a code formatted in by the framework.
#ifndef NSS_LOG_H
#define NSS_LOG_H

#include "BPFrameServices.h"

const unsigned int NSS_CODE_FAILED = 0x3A5D6419;   // a failed operation
const unsigned int NSS_CODE_REFUSED = 0x3A5D641A;  // refused input
const unsigned int NSS_CODE_NO_BUFFER = 1;         // a missing buffer

inline OMLogger* NssLogger()
{
    OMAdapter* adapter = OMAdapter::getInstance();
    return adapter != NULL ? adapter->getLogger() : NULL;
}

// The detail format with the code put in; always terminated.
inline const char* NssCodeFormat(char (&buf)[512], unsigned int code, const char* fmt)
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

#define NSS_LOG_CODE(level, src, code, summary, fmt, ...)                                             \
    do {                                                                                              \
        OMLogger* nssLogger_ = NssLogger();                                                           \
        if (nssLogger_ != NULL) {                                                                     \
            char nssBuf_[512];                                                                        \
            nssLogger_->Log(level, summary, src, __LINE__, __func__, NssCodeFormat(nssBuf_, code, fmt), \
                            ##__VA_ARGS__);                                                           \
        }                                                                                             \
    } while (0)

#define NSS_ERROR(src, summary, fmt, ...) NSS_LOG_CODE(BP_LOG_ERR, src, NSS_CODE_FAILED, summary, fmt, ##__VA_ARGS__)

#define NSS_LOG(level, src, summary, fmt, ...)                                              \
    do {                                                                                    \
        OMLogger* nssLogger_ = NssLogger();                                                 \
        if (nssLogger_ != NULL) {                                                           \
            nssLogger_->Log(level, summary, src, __LINE__, __func__, fmt, ##__VA_ARGS__);   \
        }                                                                                   \
    } while (0)

#define NSS_TRACE(src, fmt, ...)                                                  \
    do {                                                                          \
        OMLogger* nssLogger_ = NssLogger();                                       \
        if (nssLogger_ != NULL) {                                                 \
            nssLogger_->Trace(src, __LINE__, __func__, fmt, ##__VA_ARGS__);       \
        }                                                                         \
    } while (0)

#endif
