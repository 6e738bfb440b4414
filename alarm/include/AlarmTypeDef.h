/* Integer types of the alarm SDK. */
#ifndef ALARM_TYPE_DEF_H
#define ALARM_TYPE_DEF_H

#include <stdint.h>

/* The sign of plain char depends on the platform, so signed or unsigned byte arithmetic needs
   ALM_INT8 or ALM_UINT8 instead. */
typedef char ALM_CHAR;
typedef int8_t ALM_INT8;
typedef uint8_t ALM_UINT8;
typedef int16_t ALM_INT16;
typedef uint16_t ALM_UINT16;
typedef int32_t ALM_INT32;
typedef uint32_t ALM_UINT32;
typedef int64_t ALM_INT64;
typedef uint64_t ALM_UINT64;
typedef void ALM_VOID;

#endif /* ALARM_TYPE_DEF_H */
