// Logging of the NSS plug-in through the framework's logger, which may be
// absent. Error details carry a code formatted in by the framework.
#ifndef NSS_LOG_H
#define NSS_LOG_H

#include "BPLogHelpers.h"

const unsigned int NSS_CODE_FAILED = 0x3A5D6419;  // a failed operation
const unsigned int NSS_CODE_REFUSED = 0x3A5D641A; // refused input
const unsigned int NSS_CODE_NO_BUFFER = 1;        // a missing buffer

#define NSS_LOG_CODE(level, src, code, summary, fmt, ...)                                                              \
    do {                                                                                                               \
        OMLogger *nssLogger_ = BP::PluginLogger();                                                                     \
        if (nssLogger_ != nullptr) {                                                                                   \
            char nssBuf_[512];                                                                                         \
            nssLogger_->Log(level, summary, src, __LINE__, __func__, BP::CodeFormat(nssBuf_, code, fmt),               \
                            ##__VA_ARGS__);                                                                            \
        }                                                                                                              \
    } while (0)

#define NSS_ERROR(src, summary, fmt, ...) NSS_LOG_CODE(BP_LOG_ERR, src, NSS_CODE_FAILED, summary, fmt, ##__VA_ARGS__)

#define NSS_LOG(level, src, summary, fmt, ...)                                                                         \
    do {                                                                                                               \
        OMLogger *nssLogger_ = BP::PluginLogger();                                                                     \
        if (nssLogger_ != nullptr) {                                                                                   \
            nssLogger_->Log(level, summary, src, __LINE__, __func__, fmt, ##__VA_ARGS__);                              \
        }                                                                                                              \
    } while (0)

#define NSS_TRACE(src, fmt, ...)                                                                                       \
    do {                                                                                                               \
        OMLogger *nssLogger_ = BP::PluginLogger();                                                                     \
        if (nssLogger_ != nullptr) {                                                                                   \
            nssLogger_->Trace(src, __LINE__, __func__, fmt, ##__VA_ARGS__);                                            \
        }                                                                                                              \
    } while (0)

#endif
