// Every log text begins with its origin: "[../src/<source> : <line> <<function>>] ".
#ifndef TRANSPORT_LOG_H
#define TRANSPORT_LOG_H

#include "runlog_interface.h"

#define TP_LOG(level, fmt, ...)                                                                                        \
    LOG_TextAdapt((level), 0, 0, "[../src/" TP_LOG_SOURCE " : %d <%s>] " fmt, __LINE__, __func__, ##__VA_ARGS__)

#endif // TRANSPORT_LOG_H
