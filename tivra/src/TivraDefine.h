// Internal definitions shared by the sources of libtivra.
#ifndef TIVRA_DEFINE_H
#define TIVRA_DEFINE_H

#include <cstdint>
#include <list>
#include <string>

#include "runlog_interface.h"
#include "tivra.h"

typedef unsigned char byte;
typedef std::list<ConfigItem *> ConfigItemList;

// Every line names its origin: "[../src/<file> : <line> <function>] ".
#define TIVRA_LOG(level, fmt, ...)                                                                                     \
    (void)LOG_TextAdapt((level), 0, 0, "[../src/" __FILE_NAME__ " : %d <%s>] " fmt, __LINE__, __FUNCTION__,            \
                        ##__VA_ARGS__)

#define TIVRA_INFO(fmt, ...) TIVRA_LOG(INFORMATIONAL, fmt, ##__VA_ARGS__)
#define TIVRA_ERR(fmt, ...) TIVRA_LOG(ERR, fmt, ##__VA_ARGS__)

// For helpers shared by several operations: the line names the operation
// the helper works for (func, unqualified), not the helper itself.
#define TIVRA_LOG_AS(level, func, fmt, ...)                                                                            \
    (void)LOG_TextAdapt((level), 0, 0, "[../src/" __FILE_NAME__ " : %d <%s>] " fmt, __LINE__, (func), ##__VA_ARGS__)
#define TIVRA_INFO_AS(func, fmt, ...) TIVRA_LOG_AS(INFORMATIONAL, func, fmt, ##__VA_ARGS__)
#define TIVRA_ERR_AS(func, fmt, ...) TIVRA_LOG_AS(ERR, func, fmt, ##__VA_ARGS__)

// Record ids keep at most this many characters.
constexpr size_t TIVRA_RECID_MAX = 36;

// The instance id of GetInstatnceID from its parts: 28 hexadecimal digits
// and a NUL into szInstanceID (29 bytes); -1 when a part is not usable.
int MakeInstanceID(const std::string &strIP, unsigned short iPort, int64_t lTimeStamp, char *szInstanceID);

#endif
