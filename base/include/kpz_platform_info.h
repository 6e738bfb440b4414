/*
 * Platform information of libkpz_base: the bounded formatter KPZ_SNPRINTF,
 * and readers of the node's product, version, network and port settings.
 */
#ifndef KPZ_PLATFORM_INFO_H
#define KPZ_PLATFORM_INFO_H

#include <stddef.h>

#include "kpz_base_export.h"

/*
 * Bounded formatted write: a count at or above destMax is cut to
 * destMax - 1; then libvestolk's vsnprintf_s. Returns the number of
 * characters written, or -1 on failure or truncation (a text cut by the
 * count is still written, cut to it). destMax 0 writes nothing and gives -1.
 */
KPZ_BASE_C_API int KPZ_SNPRINTF(char *dest, size_t destMax, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

/* The two cloudconfig.xml paths, tried in this order. */
#ifdef __cplusplus
extern "C" {
#endif
KPZ_BASE_API extern const char *g_cloudConfigPath;      /* "/home/kpz_common/cloudconfig.xml" */
KPZ_BASE_API extern const char *g_cloudConfigPathDRASQ; /* "/usr/local/Velbo/config/cloudconfig.xml" */
#ifdef __cplusplus
}
#endif

/* Results of the readers. */
#define KPZ_ERR_SOCKET 109100014       /* no socket */
#define KPZ_ERR_CONFIG_FILE 109100015  /* no configuration file could be read */
#define KPZ_ERR_CONFIG_VALUE 109100027 /* configuration value missing or invalid */
#define KPZ_ERR_IF_ADDRESS 109100040   /* interface address query failed */

#ifdef __cplusplus
#include <string>

/*
 * Each reader opens its file on every call and keeps nothing open; the
 * network mode (last valid one read) and the CBB::SysConfig values are
 * cached for the life of the process. Any thread may call them.
 *
 * Logical network faces: "EXTERNAL_API", "INTERNAL_API", "EXTERNAL_OM",
 * "INTERNAL_OM" are looked up in "/sluvo/output/portinfo.json" as
 * "outerservice", "innerservice", "tzo_outer_om", "tzo_inner_om" (others
 * unchanged). Without that file the face is looked up in cloudconfig.xml as
 * "CloudConfig/NETWORKCARDINFO/<service name>_<face>", the service name
 * chosen by "CloudConfig/ServiceType" from the service-type table
 * (src/PlatformInfo.cpp; the IP reader accepts the types 1-10, 20-53 and
 * 62, the network-card reader also 54-59).
 */

/* First line of "/home/kpz_common/product.config", between its first and last '"'. */
KPZ_BASE_C_API bool KPZ_ReadProductType(std::string &out);
/* "CompatibilityVersion/CurrentVersion" of "/home/kpz_common/CompatibilityVersion.xml". */
KPZ_BASE_C_API bool KPZ_ReadCurrentVersion(std::string &out);
/* true only when the file loads, the element is set and the file is saved. */
KPZ_BASE_C_API bool KPZ_WriteCurrentVersion(const std::string &version);
/* From <= version <= To as plain texts (byte-wise), then written as current. */
KPZ_BASE_C_API bool KPZ_JudgeVersionCompatibility(const std::string &version);

/* IPv4 address of the interface into out (16 bytes): 0, 2, 109100014, 109100040. */
KPZ_BASE_C_API int KPZ_GetLocalIpAddress(const char *ifName, char *out);
/* 0, 1 (portinfo.json case), 2 (NULL), 109100015, 109100027, or the address reader's code. */
KPZ_BASE_C_API int KPZ_GetIpByNetworkface(const char *face, char *out);
KPZ_BASE_C_API int KPZ_GetNetCardNameByNetworkface(const char *face, std::string &nic);

/* "compatible", "standard" or "simplify": 0; 2 bad argument; -1 none known. */
KPZ_BASE_C_API int KPZ_GetNetworkMode(char *out, int outLen);
/* 1 when the network mode is known and is not "compatible". */
KPZ_BASE_C_API int KPZ_isSharedNetwork(void);
/* "CloudConfig/RunMode": 0; -1 NULL or no file; 109100027 missing or not a number. */
KPZ_BASE_C_API int KPZ_GetRunMode(unsigned int *out);
/* "CloudConfig/WorkMode/WorkMode": 0; 1 no file; 109100027 missing. */
KPZ_BASE_C_API int KPZ_GetWorkMode(std::string &out);
/* PortValue of softName's PortInfo with this ServiceAttribute in
 * "/Config/service_network_config.xml": 0, else -1. */
KPZ_BASE_C_API int KPZ_getDynamicPort(const char *softName, const char *attribute, char *out, int outLen);

namespace CBB {

/* Service type and subtype of cloudconfig.xml, read once successfully, then kept. */
class KPZ_BASE_API SysConfig {
public:
    static SysConfig *instance();
    virtual ~SysConfig();
    /* 0 and the number of "CloudConfig/ServiceType"; 1 when unavailable (tried again next time). */
    int GetServiceType(int &out);
    /* 0 and the number of "CloudConfig/SUBTYPE"; 1 when unavailable. */
    int GetSubType(int &out);

private:
    SysConfig();
    friend struct SysConfigAccess;

    bool m_bServiceTypeKnown;
    bool m_bSubTypeKnown;
    int m_iServiceType;
    int m_iSubType;
};

} // namespace CBB
#endif /* __cplusplus */

#endif /* KPZ_PLATFORM_INFO_H */
