// Logging of the resend plug-in through the framework's logger, which may
// be absent. Error details carry a code formatted in by the framework.
#ifndef RESEND_LOG_H
#define RESEND_LOG_H

#include "BPFrameServices.h"
#include "BPLogHelpers.h"

const unsigned int RESEND_CODE_FAILED = 0x3A5D6419;  // a failed operation
const unsigned int RESEND_CODE_REFUSED = 0x3A5D641A; // refused input, store failures

// The single place where the plug-in looks up its logger. Null is a normal result here, so the
// macros below test the pointer before each use.
inline OMLogger *ResendLogger()
{
    return BP::PluginLogger();
}

// RESEND_SRC has to be defined by the including .cpp before one of these macros is used. __LINE__
// and __func__ expand at the place of use, so an entry points at the caller. The arguments are
// evaluated only when a logger exists and therefore must not carry side effects. The 512-byte
// buffer for the coded format is local to the block and stays valid until Log returns.
#define RESEND_LOG_CODE(level, code, summary, fmt, ...)                                                                \
    do {                                                                                                               \
        OMLogger *resendLogger_ = ResendLogger();                                                                      \
        if (resendLogger_ != nullptr) {                                                                                \
            char resendBuf_[512];                                                                                      \
            resendLogger_->Log(level, summary, RESEND_SRC, __LINE__, __func__, BP::CodeFormat(resendBuf_, code, fmt),  \
                               ##__VA_ARGS__);                                                                         \
        }                                                                                                              \
    } while (0)

// Same level as RESEND_REFUSED; the code alone tells the two kinds of entry apart.
#define RESEND_FAILED(summary, fmt, ...) RESEND_LOG_CODE(BP_LOG_ERR, RESEND_CODE_FAILED, summary, fmt, ##__VA_ARGS__)
#define RESEND_REFUSED(summary, fmt, ...) RESEND_LOG_CODE(BP_LOG_ERR, RESEND_CODE_REFUSED, summary, fmt, ##__VA_ARGS__)

// Functions that log several lines fetch the logger once and pass it to
// the _AT forms.
#define RESEND_INFO_AT(logger, summary, fmt, ...)                                                                      \
    do {                                                                                                               \
        OMLogger *resendLogger_ = (logger);                                                                            \
        if (resendLogger_ != nullptr) {                                                                                \
            resendLogger_->Log(BP_LOG_INFO, summary, RESEND_SRC, __LINE__, __func__, fmt, ##__VA_ARGS__);              \
        }                                                                                                              \
    } while (0)
// Looks the logger up on every use, which suits functions with a single line to log.
#define RESEND_INFO(summary, fmt, ...) RESEND_INFO_AT(ResendLogger(), summary, fmt, ##__VA_ARGS__)

// Trace takes neither a level nor a summary. The logger expression is copied into a local first,
// so a call passed as the argument runs once although the pointer is used twice.
#define RESEND_TRACE_AT(logger, fmt, ...)                                                                              \
    do {                                                                                                               \
        OMLogger *resendLogger_ = (logger);                                                                            \
        if (resendLogger_ != nullptr) {                                                                                \
            resendLogger_->Trace(RESEND_SRC, __LINE__, __func__, fmt, ##__VA_ARGS__);                                  \
        }                                                                                                              \
    } while (0)
// A bare message without arguments also compiles, because ##__VA_ARGS__ drops the comma before it
// when the list is empty.
#define RESEND_TRACE(fmt, ...) RESEND_TRACE_AT(ResendLogger(), fmt, ##__VA_ARGS__)

#endif
