/*
 * Export marker of libkpz_base. The library is built with hidden
 * visibility; its version script then picks the names it exports.
 */
#ifndef KPZ_BASE_EXPORT_H
#define KPZ_BASE_EXPORT_H

#define KPZ_BASE_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define KPZ_BASE_C_API extern "C" KPZ_BASE_API
#else
#define KPZ_BASE_C_API KPZ_BASE_API
#endif

#endif /* KPZ_BASE_EXPORT_H */
