/* Configuration-management SDK (libtivra): configuration objects, their
 * records kept in step with the configuration centre, and the centre's pushes
 * turned into callbacks. Integer results are 0 for success and -1 for
 * failure; a failed pointer result is NULL. */
#ifndef TIVRA_H
#define TIVRA_H

#ifdef __cplusplus
#include <cstddef>
#else
#include <stdbool.h>
#include <stddef.h>
#endif

#define TIVRA_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef enum _TIVRA_OBJECT_OWN {
    TIVRA_OBJECT_PUBLIC = 0,
    TIVRA_OBJECT_GLOBAL = 1,
    TIVRA_OBJECT_PRIVATE = 2,
    TIVRA_OBJECT_INVALID = 255
} TIVRA_OBJECT_OWN;

typedef enum _TIVRA_OPERATION_TYPE {
    TIVRA_CONFIG_OP_ADD = 0,
    TIVRA_CONFIG_OP_MOD = 1,
    TIVRA_CONFIG_OP_RMV = 2,
    TIVRA_CONFIG_OP_INVALID = 255
} TIVRA_OPERATION_TYPE;

#pragma pack(push, 1)

/* A named, versioned table of configuration records. szName runs on past
 * the record: AllocConfigObject sizes it. */
typedef struct _ConfigObject {
    char szVersion[4];
    TIVRA_OBJECT_OWN eOwn;
    unsigned int uiNameLength;
    char szName[1];
} ConfigObject;

/* One configuration record; szConfigData runs on past the record. */
typedef struct _ConfigItem {
    char szRecordID[37];
    unsigned int uiConfigDataLength;
    char szConfigData[1];
} ConfigItem;

typedef struct _CheckResult {
    int iResult;
    char szDesc[1025];
    char szDescZh[1025];
} CheckResult;

/* szData runs on past the record. */
typedef struct _MaintainResult {
    int iResult;
    char szDesc[1025];
    char szDescZh[1025];
    unsigned int uiDataLength;
    char szData[1];
} MaintainResult;

typedef struct _RecIDNode {
    char szRecordID[37];
    struct _RecIDNode *pNext;
} RecIDNode;

#pragma pack(pop)

typedef int (*CONFIGDATACHANGECALLBACK)(const ConfigItem *pConfigItem, TIVRA_OPERATION_TYPE eOp);
typedef CheckResult *(*CONFIGDATACHECKCALLBACK)(const ConfigItem *pConfigItem, TIVRA_OPERATION_TYPE eOp);
typedef MaintainResult *(*MAINTAINCALLBACK)(const char *szTaskId, const char *szData, const char *szOprType);
typedef void (*DATAINITOKCALLBACK)(void);

TIVRA_API extern int waitBeforeQuery;
TIVRA_API extern bool g_bInitOk;
TIVRA_API extern bool g_bInitGetAllDataOk;
TIVRA_API extern int g_iReportPublicObjectCount;

/* ---- start and stop ---- */
TIVRA_API int TivraInit(void);
TIVRA_API int TivraFinal(void);

/* ---- records ---- */
TIVRA_API ConfigObject *AllocConfigObject(const char *szVersion, TIVRA_OBJECT_OWN eOwn, const char *szName,
                                          unsigned int uiNameLength);
TIVRA_API void FreeConfigObject(ConfigObject *pConfigObject);
TIVRA_API ConfigItem *AllocConfigItem(const char *szRecordID, const char *szConfigData, unsigned int uiCfgDataLen);
TIVRA_API void FreeConfigItem(ConfigItem *pCfgItem);
TIVRA_API void FreeRecIDList(RecIDNode **ppRecIDHead);
TIVRA_API CheckResult *AllocCheckResult(int iResult, const char *szDesc, const char *szDescZh);
TIVRA_API void FreeCheckResult(CheckResult *pChkRst);
TIVRA_API MaintainResult *AllocMaintainResult(int iResult, const char *szDesc, const char *szDescZh,
                                              unsigned int uiDataLength, const char *szData);
TIVRA_API void FreeMaintainResult(MaintainResult *pMtRst);

/* ---- registration and settings ---- */
TIVRA_API int RegisterConfigObject(const char *szServiceName, const ConfigObject *pConfigObject,
                                   CONFIGDATACHANGECALLBACK pCfgDataChangeCb, CONFIGDATACHECKCALLBACK pCfgDataCheckCb);
TIVRA_API int RegisterMaintainCb(const char *szServiceName, const ConfigObject *pConfigObject,
                                 MAINTAINCALLBACK pMaintainCb);
TIVRA_API int RegisterDataInitOKCb(const char *szServiceName, DATAINITOKCALLBACK pDataInitOKCb);
TIVRA_API int InitGetAllConfigData(const char *szServiceName);
TIVRA_API int GetWaitBeforeQuery(void);
TIVRA_API void SetWaitBeforeQuery(int paramWaitBeforeQuery);

/* ---- lock and read access (every result is a copy the caller frees) ---- */
TIVRA_API void AcquireLock(void);
TIVRA_API void ReleaseLock(void);
TIVRA_API ConfigItem *GetFirstItem(const char *szServiceName, const ConfigObject *pConfigObject);
TIVRA_API ConfigItem *GetLastItem(const char *szServiceName, const ConfigObject *pConfigObject);
TIVRA_API int GetPreItem(const ConfigItem *pCurConfigItem, ConfigItem **ppPreConfigItem);
TIVRA_API int GetNextItem(const ConfigItem *pCurConfigItem, ConfigItem **ppNextConfigItem);
TIVRA_API RecIDNode *GetRecIDList(const char *szServiceName, const ConfigObject *pConfigObject);
TIVRA_API ConfigItem *GetItemByRecID(const char *szRecordID);
TIVRA_API unsigned int GetConfigItemCount(const char *szServiceName, const ConfigObject *pConfigObject);

/* 28 upper-case hexadecimal digits and a NUL; szInstanceID holds 29 bytes. */
TIVRA_API int GetInstatnceID(char *szInstanceID);

#ifdef __cplusplus
}
#endif

#endif /* TIVRA_H */
