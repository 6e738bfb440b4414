#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DataModel.h"
#include "JsonParser.h"
#include "PmaInterface.h"
#include "plinthmarrow.h"
#include "vestolk.h"

static_assert(sizeof(TIVRA_OBJECT_OWN) == 4, "ownership is 4 bytes");
static_assert(sizeof(TIVRA_OPERATION_TYPE) == 4, "operation is 4 bytes");
static_assert(sizeof(ConfigObject) == 13 && offsetof(ConfigObject, eOwn) == 4 &&
                  offsetof(ConfigObject, uiNameLength) == 8 && offsetof(ConfigObject, szName) == 12,
              "ConfigObject layout");
static_assert(sizeof(ConfigItem) == 42 && offsetof(ConfigItem, uiConfigDataLength) == 37 &&
                  offsetof(ConfigItem, szConfigData) == 41,
              "ConfigItem layout");
static_assert(sizeof(CheckResult) == 2054 && offsetof(CheckResult, szDesc) == 4 &&
                  offsetof(CheckResult, szDescZh) == 1029,
              "CheckResult layout");
static_assert(sizeof(MaintainResult) == 2059 && offsetof(MaintainResult, uiDataLength) == 2054 &&
                  offsetof(MaintainResult, szData) == 2058,
              "MaintainResult layout");
static_assert(sizeof(RecIDNode) == 45 && offsetof(RecIDNode, pNext) == 37, "RecIDNode layout");

int waitBeforeQuery = 60;
bool g_bInitOk = false;
bool g_bInitGetAllDataOk = false;
int g_iReportPublicObjectCount = 0;

namespace {

const size_t kDescMax = 1024;

// Copies at most max characters of src (stopping at its NUL) into dest,
// which holds max + 1 bytes and is already zero-filled.
void CopyCut(char *dest, size_t max, const char *src)
{
    if (src == nullptr || max == 0) {
        return;
    }
    size_t n = strnlen(src, max);
    if (n > 0) {
        (void)memcpy_s(dest, max + 1, src, n);
    }
}

DataModel *Store(const char *func)
{
    DataModel *store = DataModel::GetInstance();
    if (store == nullptr) {
        TIVRA_ERR_AS(func, "In %s, pDataModel is null!", func);
    }
    return store;
}

} // namespace

int TivraInit(void)
{
    if (!g_bInitOk) {
        TIVRA_INFO("TivraInit.");
        (void)PlinthmarrowInit();
        TIVRA_INFO("PlinthmarrowInit success in Tivra.");
        DataModel *store = Store("TivraInit");
        if (store == nullptr) {
            return -1;
        }
        (void)store->Initialize();
        JsonParser::InitStartTimeStamp();
        PmaInterface::StartRestServer();
        g_bInitOk = true;
    }
    TIVRA_INFO("TivraInit success.");
    return 0;
}

int TivraFinal(void)
{
    if (DataModel::GetInstance() == nullptr) {
        return 0;
    }
    (void)DataModel::GetInstance()->Fianlize();
    return 0;
}

ConfigObject *AllocConfigObject(const char *szVersion, TIVRA_OBJECT_OWN eOwn, const char *szName,
                                unsigned int uiNameLength)
{
    size_t size = sizeof(ConfigObject) + static_cast<size_t>(uiNameLength);
    ConfigObject *pByte = static_cast<ConfigObject *>(calloc(1, size));
    if (pByte == nullptr) {
        TIVRA_ERR("In %s, pByte is null!", "AllocConfigObject");
        return nullptr;
    }
    pByte->eOwn = eOwn;
    pByte->uiNameLength = uiNameLength;
    CopyCut(pByte->szName, uiNameLength, szName);
    CopyCut(pByte->szVersion, sizeof(pByte->szVersion) - 1, szVersion);
    return pByte;
}

void FreeConfigObject(ConfigObject *pConfigObject)
{
    if (pConfigObject == nullptr) {
        TIVRA_ERR("In %s, pConfigObject is null!", "FreeConfigObject");
        return;
    }
    free(pConfigObject);
}

ConfigItem *AllocConfigItem(const char *szRecordID, const char *szConfigData, unsigned int uiCfgDataLen)
{
    size_t size = sizeof(ConfigItem) + static_cast<size_t>(uiCfgDataLen);
    ConfigItem *pByte = static_cast<ConfigItem *>(calloc(1, size));
    if (pByte == nullptr) {
        TIVRA_ERR("In %s, pByte is null!", "AllocConfigItem");
        return nullptr;
    }
    CopyCut(pByte->szRecordID, TIVRA_RECID_MAX, szRecordID);
    pByte->uiConfigDataLength = uiCfgDataLen;
    CopyCut(pByte->szConfigData, uiCfgDataLen, szConfigData);
    return pByte;
}

void FreeConfigItem(ConfigItem *pCfgItem)
{
    if (pCfgItem == nullptr) {
        TIVRA_ERR("In %s, pCfgItem is null!", "FreeConfigItem");
        return;
    }
    free(pCfgItem);
}

void FreeRecIDList(RecIDNode **ppRecIDHead)
{
    if (ppRecIDHead == nullptr) {
        TIVRA_ERR("In %s, ppRecIDHead is null!", "FreeRecIDList");
        return;
    }
    if (*ppRecIDHead == nullptr) {
        TIVRA_ERR("In %s, *ppRecIDHead is null!", "FreeRecIDList");
        return;
    }
    RecIDNode *node = *ppRecIDHead;
    while (node != nullptr) {
        RecIDNode *next = node->pNext;
        free(node);
        node = next;
    }
    *ppRecIDHead = nullptr;
}

// Check results come from new, unlike the other records (malloc family):
// each is released only by its own Free function.
CheckResult *AllocCheckResult(int iResult, const char *szDesc, const char *szDescZh)
{
    CheckResult *pChkRst = new (std::nothrow) CheckResult();
    if (pChkRst == nullptr) {
        TIVRA_ERR("In %s, pChkRst is null!", "AllocCheckResult");
        return nullptr;
    }
    pChkRst->iResult = iResult;
    CopyCut(pChkRst->szDesc, kDescMax, szDesc);
    CopyCut(pChkRst->szDescZh, kDescMax, szDescZh);
    return pChkRst;
}

void FreeCheckResult(CheckResult *pChkRst)
{
    if (pChkRst == nullptr) {
        TIVRA_ERR("In %s, pChkRst is null!", "FreeCheckResult");
        return;
    }
    delete pChkRst;
}

MaintainResult *AllocMaintainResult(int iResult, const char *szDesc, const char *szDescZh, unsigned int uiDataLength,
                                    const char *szData)
{
    size_t size = sizeof(MaintainResult) + static_cast<size_t>(uiDataLength);
    MaintainResult *pByte = static_cast<MaintainResult *>(calloc(1, size));
    if (pByte == nullptr) {
        TIVRA_ERR("In %s, pByte is null!", "AllocMaintainResult");
        return nullptr;
    }
    pByte->iResult = iResult;
    CopyCut(pByte->szDesc, kDescMax, szDesc);
    CopyCut(pByte->szDescZh, kDescMax, szDescZh);
    if (szData != nullptr) {
        pByte->uiDataLength = uiDataLength;
        CopyCut(pByte->szData, uiDataLength, szData);
    }
    return pByte;
}

void FreeMaintainResult(MaintainResult *pMtRst)
{
    if (pMtRst == nullptr) {
        TIVRA_ERR("In %s, pMtRst is null!", "FreeMaintainResult");
        return;
    }
    free(pMtRst);
}

int RegisterConfigObject(const char *szServiceName, const ConfigObject *pConfigObject,
                         CONFIGDATACHANGECALLBACK pCfgDataChangeCb, CONFIGDATACHECKCALLBACK pCfgDataCheckCb)
{
    if (pConfigObject == nullptr) {
        TIVRA_ERR("In %s, pConfigObject is null!", "RegisterConfigObject");
        return -1;
    }
    if (pConfigObject->eOwn == TIVRA_OBJECT_PRIVATE && szServiceName == nullptr) {
        TIVRA_ERR("In %s, szServiceName is null!", "RegisterConfigObject");
        return -1;
    }
    DataModel *store = Store("RegisterConfigObject");
    if (store == nullptr) {
        return -1;
    }
    store->AcquireLock();
    bool ok = store->AddCfgObj(szServiceName, pConfigObject, pCfgDataChangeCb, pCfgDataCheckCb);
    store->ReleaseLock();
    if (!ok) {
        TIVRA_ERR("RegisterConfigObject, AddCfgObj failed.");
        return -1;
    }
    return 0;
}

int RegisterMaintainCb(const char *szServiceName, const ConfigObject *pConfigObject, MAINTAINCALLBACK pMaintainCb)
{
    if (szServiceName == nullptr) {
        TIVRA_ERR("In %s, szServiceName is null!", "RegisterMaintainCb");
        return -1;
    }
    DataModel *store = Store("RegisterMaintainCb");
    if (store == nullptr) {
        return -1;
    }
    store->AcquireLock();
    bool ok = store->AddMaintainCb(szServiceName, pConfigObject, pMaintainCb);
    store->ReleaseLock();
    if (!ok) {
        TIVRA_ERR("RegisterMaintainCb, AddMaintainCb failed.");
        return -1;
    }
    return 0;
}

int RegisterDataInitOKCb(const char *szServiceName, DATAINITOKCALLBACK pDataInitOKCb)
{
    if (szServiceName == nullptr) {
        TIVRA_ERR("In %s, szServiceName is null!", "RegisterDataInitOKCb");
        return -1;
    }
    DataModel *store = Store("RegisterDataInitOKCb");
    if (store == nullptr) {
        return -1;
    }
    store->AcquireLock();
    bool ok = store->AddDataInitOKCb(szServiceName, pDataInitOKCb);
    store->ReleaseLock();
    if (!ok) {
        TIVRA_ERR("RegisterDataInitOKCb, AddDataInitOKCb failed.");
        return -1;
    }
    return 0;
}

int InitGetAllConfigData(const char *szServiceName)
{
    if (!g_bInitGetAllDataOk) {
        TIVRA_INFO("InitGetAllConfigData.");
        if (szServiceName == nullptr) {
            TIVRA_ERR("In %s, szServiceName is null!", "InitGetAllConfigData");
            return -1;
        }
        size_t len = strlen(szServiceName);
        char *szSrvName = new (std::nothrow) char[len + 1];
        if (szSrvName == nullptr) {
            TIVRA_ERR("In %s, szSrvName is null!", "InitGetAllConfigData");
            return -1;
        }
        (void)memcpy_s(szSrvName, len + 1, szServiceName, len + 1);
        PmaInterface::StartRegAndQuery(szSrvName);
        g_bInitGetAllDataOk = true;
    }
    TIVRA_INFO("InitGetAllConfigData success.");
    return 0;
}

int GetWaitBeforeQuery(void)
{
    return waitBeforeQuery;
}

void SetWaitBeforeQuery(int paramWaitBeforeQuery)
{
    TIVRA_INFO("oral = %d, new = %d.", waitBeforeQuery, paramWaitBeforeQuery);
    waitBeforeQuery = paramWaitBeforeQuery;
}

void AcquireLock(void)
{
    DataModel *store = Store("AcquireLock");
    if (store != nullptr) {
        store->AcquireLock();
    }
}

void ReleaseLock(void)
{
    DataModel *store = Store("ReleaseLock");
    if (store != nullptr) {
        store->ReleaseLock();
    }
}

// The walk functions take the store's lock themselves: a push may change the
// list while they read it. The lock is recursive, so hosts that wrap them in
// AcquireLock / ReleaseLock keep working.
static ConfigItem *GetEndItem(const char *func, bool first, const char *szServiceName,
                              const ConfigObject *pConfigObject)
{
    if (pConfigObject == nullptr) {
        TIVRA_ERR_AS(func, "In %s, pConfigObject is null!", func);
        return nullptr;
    }
    DataModel *store = Store(func);
    if (store == nullptr) {
        return nullptr;
    }
    store->AcquireLock();
    ConfigItemEx *item =
        first ? store->GetFirstItem(szServiceName, pConfigObject) : store->GetLastItem(szServiceName, pConfigObject);
    ConfigItem *copy = (item == nullptr) ? nullptr : CopyItem(item);
    store->ReleaseLock();
    if (copy == nullptr) {
        TIVRA_ERR_AS(func, "%s, failed of pConfigObject(%s,%s,%d).", func, pConfigObject->szName,
                     pConfigObject->szVersion, pConfigObject->eOwn);
    }
    return copy;
}

ConfigItem *GetFirstItem(const char *szServiceName, const ConfigObject *pConfigObject)
{
    return GetEndItem("GetFirstItem", true, szServiceName, pConfigObject);
}

ConfigItem *GetLastItem(const char *szServiceName, const ConfigObject *pConfigObject)
{
    return GetEndItem("GetLastItem", false, szServiceName, pConfigObject);
}

static int GetNeighbourItem(const char *func, bool previous, const ConfigItem *pCurConfigItem, ConfigItem **ppOut)
{
    if (pCurConfigItem == nullptr) {
        TIVRA_ERR_AS(func, "In %s, pCurConfigItem is null!", func);
        return -1;
    }
    if (ppOut == nullptr) {
        if (previous) {
            TIVRA_ERR_AS(func, "In %s, ppPreConfigItem is null!", func);
        } else {
            TIVRA_ERR_AS(func, "In %s, ppNextConfigItem is null!", func);
        }
        return -1;
    }
    DataModel *store = Store(func);
    if (store == nullptr) {
        return -1;
    }
    char id[TIVRA_RECID_MAX + 1] = {0};
    CopyCut(id, TIVRA_RECID_MAX, pCurConfigItem->szRecordID);
    store->AcquireLock();
    ConfigItemEx *neighbour = nullptr;
    int iRet = previous ? store->GetPreItem(id, &neighbour) : store->GetNextItem(id, &neighbour);
    ConfigItem *copy = nullptr;
    if (iRet == 0) {
        copy = CopyItem(neighbour);
        if (copy == nullptr) {
            iRet = -1;
        }
    }
    store->ReleaseLock();
    if (iRet != 0) {
        TIVRA_ERR_AS(func, "%s, iRet(%d) is not success,recid(%s).", func, iRet, id);
        return -1;
    }
    *ppOut = copy;
    return 0;
}

int GetPreItem(const ConfigItem *pCurConfigItem, ConfigItem **ppPreConfigItem)
{
    return GetNeighbourItem("GetPreItem", true, pCurConfigItem, ppPreConfigItem);
}

int GetNextItem(const ConfigItem *pCurConfigItem, ConfigItem **ppNextConfigItem)
{
    return GetNeighbourItem("GetNextItem", false, pCurConfigItem, ppNextConfigItem);
}

RecIDNode *GetRecIDList(const char *szServiceName, const ConfigObject *pConfigObject)
{
    if (pConfigObject == nullptr) {
        TIVRA_ERR("In %s, pConfigObject is null!", "GetRecIDList");
        return nullptr;
    }
    DataModel *store = Store("GetRecIDList");
    if (store == nullptr) {
        return nullptr;
    }
    store->AcquireLock();
    RecIDNode *list = store->GetRecIDList(szServiceName, pConfigObject);
    store->ReleaseLock();
    return list;
}

ConfigItem *GetItemByRecID(const char *szRecordID)
{
    if (szRecordID == nullptr) {
        TIVRA_ERR("In %s, szRecordID is null!", "GetItemByRecID");
        return nullptr;
    }
    DataModel *store = Store("GetItemByRecID");
    if (store == nullptr) {
        return nullptr;
    }
    store->AcquireLock();
    ConfigItemEx *item = store->GetItemByRecID(szRecordID);
    ConfigItem *copy = (item == nullptr) ? nullptr : CopyItem(item);
    store->ReleaseLock();
    if (copy == nullptr) {
        TIVRA_ERR("In %s, pCfgItemEx is null!", "GetItemByRecID");
    }
    return copy;
}

unsigned int GetConfigItemCount(const char *szServiceName, const ConfigObject *pConfigObject)
{
    if (pConfigObject == nullptr) {
        TIVRA_ERR("In %s, pConfigObject is null!", "GetConfigItemCount");
        return 0;
    }
    DataModel *store = Store("GetConfigItemCount");
    if (store == nullptr) {
        return UINT32_MAX;
    }
    store->AcquireLock();
    uint32_t count = store->GetConfigItemCount(szServiceName, pConfigObject);
    store->ReleaseLock();
    return count;
}

int MakeInstanceID(const std::string &strIP, unsigned short iPort, int64_t lTimeStamp, char *szInstanceID)
{
    if (strIP.empty()) {
        TIVRA_ERR_AS("GetInstatnceID", "strIP is not OK.");
        return -1;
    }
    int a = 0, b = 0, c = 0, d = 0;
    int iNum = sscanf_s(strIP.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d);
    if (iNum != 4) {
        TIVRA_ERR_AS("GetInstatnceID", "sscanf_s failed,strIP=%s,iNum=%d.", strIP.c_str(), iNum);
        return -1;
    }
    // 65535 means no port; 1 is what the transport SDK answers before its
    // server has bound one.
    if (iPort == 65535 || iPort == 1) {
        TIVRA_ERR_AS("GetInstatnceID", "iPort is not OK.");
        return -1;
    }
    if (lTimeStamp == 0) {
        TIVRA_ERR_AS("GetInstatnceID", "lTimeStamp is not OK.");
        return -1;
    }
    int iRet = snprintf_s(szInstanceID, 29, 28, "%02X%02X%02X%02X%04X%016X", static_cast<unsigned>(a),
                          static_cast<unsigned>(b), static_cast<unsigned>(c), static_cast<unsigned>(d),
                          static_cast<unsigned>(iPort),
                          static_cast<unsigned>(static_cast<uint64_t>(lTimeStamp) & 0xFFFFFFFFu));
    if (iRet < 0) {
        TIVRA_ERR_AS("GetInstatnceID", "In %s, snprintf_s failed!", "GetInstatnceID");
        return -1;
    }
    TIVRA_INFO_AS("GetInstatnceID", "szInstanceID is %s.", szInstanceID);
    return 0;
}

int GetInstatnceID(char *szInstanceID)
{
    if (szInstanceID == nullptr) {
        TIVRA_ERR("In %s, szInstanceID is null!", "GetInstatnceID");
        return -1;
    }
    std::string strIP = PmaInterface::GetNodeIP(REST_SERVER_IP);
    return MakeInstanceID(strIP, PmaInterface::GetLocalPort(), JsonParser::GetStartTimeStamp(), szInstanceID);
}
