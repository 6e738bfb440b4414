#include "DataModel.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vestolk.h"

namespace {

const char *const kPublicKey = "PUBLIC";
const char *const kRunlogObject = "com.zelvor.tzo.om.runlog.model";

ConfigObject *CopyObject(const ConfigObject *object)
{
    return AllocConfigObject(object->szVersion, object->eOwn, object->szName,
                             static_cast<unsigned>(strlen(object->szName)));
}

ConfigItemEx *NewItemEx(const char *recordId, const char *text, unsigned length)
{
    size_t size = sizeof(ConfigItemEx) + static_cast<size_t>(length);
    ConfigItemEx *item = static_cast<ConfigItemEx *>(calloc(1, size));
    if (item == NULL) {
        return NULL;
    }
    (void)strncpy_s(item->szRecordID, sizeof(item->szRecordID), recordId,
                    strnlen(recordId, TIVRA_RECID_MAX));
    item->uiConfigDataLength = length;
    if (text != NULL && length > 0) {
        size_t n = strnlen(text, length);
        (void)memcpy_s(item->szConfigData, static_cast<size_t>(length) + 1, text, n);
    }
    return item;
}

// The stored form of an id: what the record would carry after the cut.
std::string StoredId(const char *recordId)
{
    return std::string(recordId, strnlen(recordId, TIVRA_RECID_MAX));
}

template <typename Index>
typename Index::mapped_type FindIndexed(Index &index, const std::string &serviceKey, const ConfigObject *object)
{
    auto it = index.find(ObjectKey(serviceKey, object));
    return it == index.end() ? NULL : it->second;
}

}  // namespace

std::string ObjectKey(const std::string &serviceKey, const ConfigObject *object)
{
    std::string k;
    size_t verLen = strnlen(object->szVersion, sizeof object->szVersion);
    size_t nameLen = strlen(object->szName);
    k.reserve(serviceKey.size() + sizeof(object->eOwn) + verLen + nameLen + 3);
    k.append(serviceKey).push_back('\0');
    k.append(reinterpret_cast<const char *>(&object->eOwn), sizeof(object->eOwn));
    k.append(object->szVersion, verLen).push_back('\0');
    k.append(object->szName, nameLen);
    return k;
}

DataModel *DataModel::m_pInstance = NULL;
uint32_t DataModel::m_uRunlogObj = 0;

bool GetServiceKey(const char *serviceName, const ConfigObject *object, std::string &key)
{
    if (object->eOwn != TIVRA_OBJECT_PRIVATE) {
        key = kPublicKey;
        return true;
    }
    if (serviceName == NULL) {
        return false;
    }
    key = serviceName;
    return true;
}

ConfigItem *CopyItem(const ConfigItemEx *item)
{
    return AllocConfigItem(item->szRecordID, item->szConfigData, item->uiConfigDataLength);
}

DataModel::DataModel()
{
    // The lock exists from the start, so a call that comes before TivraInit
    // or after TivraFinal still finds a valid lock.
    if (pthread_mutexattr_init(&m_attr) == 0 &&
        pthread_mutexattr_settype(&m_attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
        pthread_mutex_init(&m_mutex, &m_attr) == 0) {
        m_bMutexOk = true;
    }
}

DataModel::~DataModel() {}

DataModel *DataModel::GetInstance()
{
    if (m_pInstance == NULL) {
        m_pInstance = new (std::nothrow) DataModel();
    }
    return m_pInstance;
}

bool DataModel::Initialize()
{
    if (!m_bMutexOk) {
        int iRet = pthread_mutexattr_init(&m_attr);
        if (iRet != 0) {
            TIVRA_ERR("DataModel::Initialize, pthread_mutexattr_init failed, iRet=%d.", iRet);
            return false;
        }
        iRet = pthread_mutexattr_settype(&m_attr, PTHREAD_MUTEX_RECURSIVE);
        if (iRet != 0) {
            TIVRA_ERR("DataModel::Initialize, pthread_mutexattr_settype failed, iRet=%d.", iRet);
            return false;
        }
        iRet = pthread_mutex_init(&m_mutex, &m_attr);
        if (iRet != 0) {
            TIVRA_ERR("DataModel::Initialize, pthread_mutex_init failed, iRet=%d.", iRet);
            return false;
        }
        m_bMutexOk = true;
    }
    AcquireLock();
    FreeItemMap();
    FreeAttrMap();
    m_dataInitOKCBMap.clear();
    m_bActive = true;
    ReleaseLock();
    return true;
}

bool DataModel::Fianlize()
{
    // The lock stays: a push that arrives later must find it and is refused.
    AcquireLock();
    FreeItemMap();
    FreeAttrMap();
    m_bActive = false;
    ReleaseLock();
    return true;
}

bool DataModel::IsActive()
{
    AcquireLock();
    bool active = m_bActive;
    ReleaseLock();
    return active;
}

void DataModel::AcquireLock()
{
    int iRet = pthread_mutex_lock(&m_mutex);
    if (iRet != 0) {
        TIVRA_ERR("DataModel::AcquireLock, pthread_mutex_lock failed, iRet=%d.", iRet);
    }
}

void DataModel::ReleaseLock()
{
    int iRet = pthread_mutex_unlock(&m_mutex);
    if (iRet != 0) {
        TIVRA_ERR("DataModel::ReleaseLock, pthread_mutex_unlock failed, iRet=%d.", iRet);
    }
}

void DataModel::FreeItemMap()
{
    for (auto &service : m_serviceItemMap) {
        for (auto &obj : *service.second) {
            for (auto &rec : *obj.second) {
                free(rec.second);
            }
            delete obj.second;
            FreeConfigObject(obj.first);
        }
        delete service.second;
    }
    m_serviceItemMap.clear();
    m_itemIndex.clear();
}

void DataModel::FreeAttrMap()
{
    for (auto &service : m_serviceAttrMap) {
        for (auto &obj : *service.second) {
            delete obj.second;
            FreeConfigObject(obj.first);
        }
        delete service.second;
    }
    m_serviceAttrMap.clear();
    m_attrIndex.clear();
}

ConfigItemMap *DataModel::GetCfgItemMap(const std::string &serviceKey, const ConfigObject *object)
{
    ConfigItemMap *map = FindIndexed(m_itemIndex, serviceKey, object);
    if (map == NULL) {
        TIVRA_ERR("DataModel::GetCfgItemMap,con not find ConfigItemMap,szServiceName(%s),name(%s),"
                  "ver(%s).",
                  serviceKey.c_str(), object->szName, object->szVersion);
    }
    return map;
}

ConfigItemAttr *DataModel::GetCfgItemAttr(const std::string &serviceKey, const ConfigObject *object)
{
    ConfigItemAttr *attr = FindIndexed(m_attrIndex, serviceKey, object);
    if (attr == NULL) {
        TIVRA_ERR("DataModel::GetCfgItemAttr,con not find ConfigItemAttr,szServiceName(%s),"
                  "name(%s),ver(%s).",
                  serviceKey.c_str(), object->szName, object->szVersion);
    }
    return attr;
}

bool DataModel::AddCfgObjToItemMap(const std::string &serviceKey, const ConfigObject *object)
{
    ConfigMap *&cfgMap = m_serviceItemMap[serviceKey];
    if (cfgMap == NULL) {
        cfgMap = new (std::nothrow) ConfigMap();
        if (cfgMap == NULL) {
            m_serviceItemMap.erase(serviceKey);
            return false;
        }
    }
    if (FindIndexed(m_itemIndex, serviceKey, object) != NULL) {
        TIVRA_ERR("DataModel::AddCfgObjToItemMap,configobject already exist,szServiceName(%s),"
                  "name(%s),ver(%s).",
                  serviceKey.c_str(), object->szName, object->szVersion);
        return true;
    }
    ConfigObject *pNewCfgObj = CopyObject(object);
    ConfigItemMap *items = new (std::nothrow) ConfigItemMap();
    if (pNewCfgObj == NULL || items == NULL) {
        TIVRA_ERR("In %s, pNewCfgObj is null!", "DataModel::AddCfgObjToItemMap");
        FreeConfigObject(pNewCfgObj);
        delete items;
        return false;
    }
    try {
        m_itemIndex[ObjectKey(serviceKey, object)] = items;
    } catch (...) {
        FreeConfigObject(pNewCfgObj);
        delete items;
        return false;
    }
    (*cfgMap)[pNewCfgObj] = items;
    return true;
}

bool DataModel::AddCfgObjToAttrMap(const std::string &serviceKey, const ConfigObject *object,
                                   CONFIGDATACHANGECALLBACK change, CONFIGDATACHECKCALLBACK check)
{
    ConfigAttrMap *&attrMap = m_serviceAttrMap[serviceKey];
    if (attrMap == NULL) {
        attrMap = new (std::nothrow) ConfigAttrMap();
        if (attrMap == NULL) {
            m_serviceAttrMap.erase(serviceKey);
            return false;
        }
    }
    if (FindIndexed(m_attrIndex, serviceKey, object) != NULL) {
        return true;  // the first registration keeps its callbacks
    }
    ConfigObject *pNewCfgObj = CopyObject(object);
    ConfigItemAttr *attr = new (std::nothrow) ConfigItemAttr();
    if (pNewCfgObj == NULL || attr == NULL) {
        TIVRA_ERR("In %s, pNewCfgObj is null!", "DataModel::AddCfgObjToAttrMap");
        FreeConfigObject(pNewCfgObj);
        delete attr;
        return false;
    }
    attr->CBChange = change;
    attr->CBCheck = check;
    try {
        m_attrIndex[ObjectKey(serviceKey, object)] = attr;
    } catch (...) {
        FreeConfigObject(pNewCfgObj);
        delete attr;
        return false;
    }
    (*attrMap)[pNewCfgObj] = attr;
    return true;
}

#define CHECK_OBJECT(func, object, ret)                                  \
    do {                                                                 \
        if ((object) == NULL) {                                          \
            TIVRA_ERR("In %s, pConfigObject is null!", func);            \
            return ret;                                                  \
        }                                                                \
    } while (0)

#define CHECK_KEY(func, serviceName, object, key, ret)                   \
    do {                                                                 \
        if (!GetServiceKey((serviceName), (object), (key))) {            \
            TIVRA_ERR("In %s, szServiceName is null!", func);            \
            return ret;                                                  \
        }                                                                \
    } while (0)

#define CHECK_RECID(func, recordId, ret)                                 \
    do {                                                                 \
        if ((recordId) == NULL) {                                        \
            TIVRA_ERR("In %s, szRecordID is null!", func);               \
            return ret;                                                  \
        }                                                                \
    } while (0)

bool DataModel::AddCfgObj(const char *serviceName, const ConfigObject *object,
                          CONFIGDATACHANGECALLBACK change, CONFIGDATACHECKCALLBACK check)
{
    CHECK_OBJECT("DataModel::AddCfgObj", object, false);
    std::string key;
    CHECK_KEY("DataModel::AddCfgObj", serviceName, object, key, false);
    if (!AddCfgObjToItemMap(key, object)) {
        TIVRA_ERR("DataModel::AddCfgObj,AddCfgObjToItemMap failed,name=%s,ver=%s,own=%d.",
                  object->szName, object->szVersion, object->eOwn);
        return false;
    }
    if (!AddCfgObjToAttrMap(key, object, change, check)) {
        TIVRA_ERR("DataModel::AddCfgObj,AddCfgObjToAttrMap failed,name=%s,ver=%s,own=%d.",
                  object->szName, object->szVersion, object->eOwn);
        return false;
    }
    if (strcmp(object->szName, kRunlogObject) == 0) {
        m_uRunlogObj = 1;
    }
    return true;
}

bool DataModel::AddMaintainCb(const char *serviceName, const ConfigObject *object,
                              MAINTAINCALLBACK maintain)
{
    CHECK_OBJECT("DataModel::AddMaintainCb", object, false);
    std::string key;
    CHECK_KEY("DataModel::AddMaintainCb", serviceName, object, key, false);
    ConfigItemAttr *attr = GetCfgItemAttr(key, object);
    if (attr == NULL) {
        return false;
    }
    attr->CBMaintain = maintain;
    return true;
}

bool DataModel::AddDataInitOKCb(const char *serviceName, DATAINITOKCALLBACK callback)
{
    if (serviceName == NULL) {
        TIVRA_ERR("In %s, szServiceName is null!", "DataModel::AddDataInitOKCb");
        return false;
    }
    if (m_dataInitOKCBMap.find(serviceName) != m_dataInitOKCBMap.end()) {
        TIVRA_ERR("szServiceName(%s) already exist.", serviceName);
        return false;
    }
    m_dataInitOKCBMap[serviceName] = callback;
    return true;
}

CONFIGDATACHANGECALLBACK DataModel::GetConfigChangeCB(const char *serviceName,
                                                      const ConfigObject *object)
{
    CHECK_OBJECT("DataModel::GetConfigChangeCB", object, NULL);
    std::string key;
    CHECK_KEY("DataModel::GetConfigChangeCB", serviceName, object, key, NULL);
    ConfigItemAttr *attr = GetCfgItemAttr(key, object);
    return attr == NULL ? NULL : attr->CBChange;
}

CONFIGDATACHECKCALLBACK DataModel::GetConfigCheckCB(const char *serviceName,
                                                    const ConfigObject *object)
{
    CHECK_OBJECT("DataModel::GetConfigCheckCB", object, NULL);
    std::string key;
    CHECK_KEY("DataModel::GetConfigCheckCB", serviceName, object, key, NULL);
    ConfigItemAttr *attr = GetCfgItemAttr(key, object);
    return attr == NULL ? NULL : attr->CBCheck;
}

MAINTAINCALLBACK DataModel::GetMaintainCB(const char *serviceName, const ConfigObject *object)
{
    CHECK_OBJECT("DataModel::GetMaintainCB", object, NULL);
    std::string key;
    CHECK_KEY("DataModel::GetMaintainCB", serviceName, object, key, NULL);
    ConfigItemAttr *attr = GetCfgItemAttr(key, object);
    return attr == NULL ? NULL : attr->CBMaintain;
}

DATAINITOKCALLBACK DataModel::GetDataInitOKCB(const char *serviceName)
{
    if (serviceName == NULL) {
        return NULL;
    }
    auto it = m_dataInitOKCBMap.find(serviceName);
    if (it == m_dataInitOKCBMap.end()) {
        TIVRA_ERR("DataInitOKCB of szServiceName(%s) not exist.", serviceName);
        return NULL;
    }
    return it->second;
}

bool DataModel::AddCfgData(const char *serviceName, const ConfigObject *object,
                           const char *recordId, const char *text, unsigned length)
{
    CHECK_OBJECT("DataModel::AddCfgData", object, false);
    CHECK_RECID("DataModel::AddCfgData", recordId, false);
    std::string key;
    CHECK_KEY("DataModel::AddCfgData", serviceName, object, key, false);

    ConfigItemEx *pCfgItem = NewItemEx(recordId, text, length);
    if (pCfgItem == NULL) {
        TIVRA_ERR("In %s, pCfgItem is null!", "DataModel::AddCfgData");
        return false;
    }
    ConfigItemMap *items = GetCfgItemMap(key, object);
    if (items == NULL) {
        TIVRA_ERR("DataModel::AddCfgData,pCfgItemMap is NULL.szServiceName=%s,OBJ,name=%s,ver=%s,"
                  "own=%d.",
                  key.c_str(), object->szName, object->szVersion, object->eOwn);
        free(pCfgItem);
        return false;
    }
    auto ins = items->emplace(pCfgItem->szRecordID, pCfgItem);
    if (!ins.second) {
        TIVRA_ERR("DataModel::AddCfgData,already have data.szServiceName=%s,OBJ,name=%s,ver=%s,"
                  "own=%d.",
                  key.c_str(), object->szName, object->szVersion, object->eOwn);
        free(pCfgItem);
        return false;
    }
    ConfigItemAttr *attr = GetCfgItemAttr(key, object);
    if (attr == NULL) {
        TIVRA_ERR("DataModel::AddCfgData,pCfgItemAttr is NULL.szServiceName=%s,OBJ,name=%s,"
                  "ver=%s,own=%d.",
                  key.c_str(), object->szName, object->szVersion, object->eOwn);
        items->erase(ins.first);
        free(pCfgItem);
        return false;
    }
    if (attr->pConfigItemHead == NULL && attr->pConfigItemTail == NULL) {
        attr->pConfigItemHead = pCfgItem;
        attr->pConfigItemTail = pCfgItem;
    } else if (attr->pConfigItemHead != NULL && attr->pConfigItemTail != NULL) {
        attr->pConfigItemTail->pNextItem = pCfgItem;
        pCfgItem->pPreItem = attr->pConfigItemTail;
        attr->pConfigItemTail = pCfgItem;
    } else {
        TIVRA_ERR("DataModel::AddCfgData,list ends differ,head=%p,tail=%p.szServiceName=%s,OBJ,"
                  "name=%s,ver=%s,own=%d.",
                  static_cast<void *>(attr->pConfigItemHead),
                  static_cast<void *>(attr->pConfigItemTail), key.c_str(), object->szName,
                  object->szVersion, object->eOwn);
        items->erase(ins.first);
        free(pCfgItem);
        return false;
    }
    return true;
}

bool DataModel::RmvCfgData(const char *serviceName, const ConfigObject *object,
                           const char *recordId)
{
    CHECK_OBJECT("DataModel::RmvCfgData", object, false);
    CHECK_RECID("DataModel::RmvCfgData", recordId, false);
    std::string key;
    CHECK_KEY("DataModel::RmvCfgData", serviceName, object, key, false);

    ConfigItemAttr *attr = GetCfgItemAttr(key, object);
    if (attr == NULL) {
        TIVRA_ERR("In %s, pCfgItemAttr is null!", "DataModel::RmvCfgData");
        return false;
    }
    ConfigItemMap *items = GetCfgItemMap(key, object);
    if (items == NULL) {
        TIVRA_ERR("In %s, pCfgItemMap is null!", "DataModel::RmvCfgData");
        return true;
    }
    auto it = items->find(StoredId(recordId));
    if (it == items->end()) {
        TIVRA_ERR("In %s, pCurItem is null!", "DataModel::RmvCfgData");
        return true;
    }
    ConfigItemEx *cur = it->second;
    items->erase(it);
    if (attr->pConfigItemHead == cur) {
        attr->pConfigItemHead = cur->pNextItem;
    }
    if (attr->pConfigItemTail == cur) {
        attr->pConfigItemTail = cur->pPreItem;
    }
    if (cur->pPreItem != NULL) {
        cur->pPreItem->pNextItem = cur->pNextItem;
    }
    if (cur->pNextItem != NULL) {
        cur->pNextItem->pPreItem = cur->pPreItem;
    }
    free(cur);
    return true;
}

bool DataModel::ModCfgData(const char *serviceName, const ConfigObject *object,
                           const char *recordId, const char *text, unsigned length)
{
    CHECK_OBJECT("DataModel::ModCfgData", object, false);
    CHECK_RECID("DataModel::ModCfgData", recordId, false);
    std::string key;
    CHECK_KEY("DataModel::ModCfgData", serviceName, object, key, false);

    // Only the named object's record is changed, even when another object
    // uses the same id.
    ConfigItemEx *cur = GetItemInObject(serviceName, object, recordId);
    if (cur != NULL && cur->uiConfigDataLength >= length) {
        size_t n = (text == NULL) ? 0 : strnlen(text, length);
        size_t capacity = static_cast<size_t>(cur->uiConfigDataLength) + 1;
        if (n > 0) {
            (void)memcpy_s(cur->szConfigData, capacity, text, n);
        }
        cur->szConfigData[n] = '\0';
        return true;
    }
    if (cur != NULL) {
        if (!RmvCfgData(serviceName, object, recordId)) {
            TIVRA_ERR("DataModel::ModCfgData, RmvCfgData failed.szServiceName=%s,OBJ,name=%s,"
                      "ver=%s,own=%d.",
                      key.c_str(), object->szName, object->szVersion, object->eOwn);
            return false;
        }
        if (!AddCfgData(serviceName, object, recordId, text, length)) {
            TIVRA_ERR("DataModel::ModCfgData, AddCfgData failed.szServiceName=%s,OBJ,name=%s,"
                      "ver=%s,own=%d.",
                      key.c_str(), object->szName, object->szVersion, object->eOwn);
            return false;
        }
        return true;
    }
    TIVRA_ERR("DataModel::ModCfgData, has no record, directly add.szServiceName=%s,OBJ,name=%s,"
              "ver=%s,own=%d.",
              key.c_str(), object->szName, object->szVersion, object->eOwn);
    if (!AddCfgData(serviceName, object, recordId, text, length)) {
        TIVRA_ERR("DataModel::ModCfgData, try AddCfgData failed.szServiceName=%s,OBJ,name=%s,"
                  "ver=%s,own=%d.",
                  key.c_str(), object->szName, object->szVersion, object->eOwn);
        return false;
    }
    return true;
}

void DataModel::CheckCfgData(const char *serviceName, const ConfigObject *object,
                             const std::set<std::string> &keepIds, ConfigItemList &removed)
{
    CHECK_OBJECT("DataModel::CheckCfgData", object, );
    std::string key;
    CHECK_KEY("DataModel::CheckCfgData", serviceName, object, key, );
    ConfigItemMap *items = GetCfgItemMap(key, object);
    if (items == NULL) {
        TIVRA_ERR("In %s, pCfgItemMap is null!", "DataModel::CheckCfgData");
        return;
    }
    for (auto it = items->begin(); it != items->end();) {
        auto cur = it++;
        if (cur->second == NULL) {
            TIVRA_ERR("DataModel::CheckCfgData,pCfgItem is NULL");
            items->erase(cur);
            continue;
        }
        if (keepIds.count(cur->first) != 0) {
            continue;
        }
        ConfigItem *copy = CopyItem(cur->second);
        std::string id = cur->first;
        if (!RmvCfgData(serviceName, object, id.c_str())) {
            FreeConfigItem(copy);
            TIVRA_ERR("DataModel::CheckCfgData, RmvCfgData failed.szServiceName=%s,OBJ,name=%s,"
                      "ver=%s,own=%d.",
                      key.c_str(), object->szName, object->szVersion, object->eOwn);
            continue;
        }
        if (copy != NULL) {
            removed.push_back(copy);
        }
    }
}

bool DataModel::GetCfgObjList(const char *serviceName, ConfigObjectList &objects)
{
    if (serviceName == NULL) {
        return false;
    }
    // Keys in ascending order, the service's own after "PUBLIC" when it sorts later.
    std::set<std::string> keys = {kPublicKey, serviceName};
    for (const auto &k : keys) {
        auto it = m_serviceItemMap.find(k);
        if (it == m_serviceItemMap.end()) {
            continue;
        }
        for (auto &obj : *it->second) {
            ConfigObject *copy = CopyObject(obj.first);
            if (copy != NULL) {
                objects.push_back(copy);
            }
        }
    }
    return true;
}

std::string DataModel::GetCfgObjData(const char *serviceName, const ConfigObject *object)
{
    std::string data;
    const ConfigItemMap *items = GetCfgObjRecords(serviceName, object);
    if (items != NULL) {
        for (const auto &entry : *items) {
            data.append(entry.second->szConfigData);
        }
    }
    return data;
}

const ConfigItemMap *DataModel::GetCfgObjRecords(const char *serviceName, const ConfigObject *object)
{
    if (object == NULL) {
        TIVRA_ERR("In %s, pConfigObject is null!", "DataModel::GetCfgObjData");
        return NULL;
    }
    std::string key;
    if (!GetServiceKey(serviceName, object, key)) {
        TIVRA_ERR("In %s, szServiceName is null!", "DataModel::GetCfgObjData");
        return NULL;
    }
    return GetCfgItemMap(key, object);
}

uint32_t DataModel::GetConfigObjCount(const char *serviceName)
{
    if (serviceName == NULL) {
        return 0;
    }
    uint32_t count = 0;
    auto pub = m_serviceItemMap.find(kPublicKey);
    if (pub != m_serviceItemMap.end()) {
        count += static_cast<uint32_t>(pub->second->size());
    }
    if (strcmp(serviceName, kPublicKey) != 0) {
        auto own = m_serviceItemMap.find(serviceName);
        if (own != m_serviceItemMap.end()) {
            count += static_cast<uint32_t>(own->second->size());
        }
    }
    return count >= m_uRunlogObj ? count - m_uRunlogObj : 0;
}

uint32_t DataModel::GetConfigItemCount(const char *serviceName, const ConfigObject *object)
{
    CHECK_OBJECT("DataModel::GetConfigItemCount", object, UINT32_MAX);
    std::string key;
    CHECK_KEY("DataModel::GetConfigItemCount", serviceName, object, key, UINT32_MAX);
    ConfigItemMap *items = GetCfgItemMap(key, object);
    return items == NULL ? UINT32_MAX : static_cast<uint32_t>(items->size());
}

ConfigItemEx *DataModel::GetFirstItem(const char *serviceName, const ConfigObject *object)
{
    CHECK_OBJECT("DataModel::GetFirstItem", object, NULL);
    std::string key;
    CHECK_KEY("DataModel::GetFirstItem", serviceName, object, key, NULL);
    ConfigItemAttr *attr = GetCfgItemAttr(key, object);
    return attr == NULL ? NULL : attr->pConfigItemHead;
}

ConfigItemEx *DataModel::GetLastItem(const char *serviceName, const ConfigObject *object)
{
    CHECK_OBJECT("DataModel::GetLastItem", object, NULL);
    std::string key;
    CHECK_KEY("DataModel::GetLastItem", serviceName, object, key, NULL);
    ConfigItemAttr *attr = GetCfgItemAttr(key, object);
    return attr == NULL ? NULL : attr->pConfigItemTail;
}

int DataModel::GetPreItem(const char *recordId, ConfigItemEx **out)
{
    if (recordId == NULL || out == NULL) {
        return -1;
    }
    ConfigItemEx *cur = GetItemByRecID(recordId);
    if (cur == NULL) {
        TIVRA_ERR("In %s, pCurCfgItem is null!", "DataModel::GetPreItem");
        return -1;
    }
    *out = cur->pPreItem;
    if (*out == NULL) {
        TIVRA_ERR("In %s, *ppPreConfigItem is null!", "DataModel::GetPreItem");
        return -1;
    }
    return 0;
}

int DataModel::GetNextItem(const char *recordId, ConfigItemEx **out)
{
    if (recordId == NULL || out == NULL) {
        return -1;
    }
    ConfigItemEx *cur = GetItemByRecID(recordId);
    if (cur == NULL) {
        TIVRA_ERR("In %s, pCurCfgItem is null!", "DataModel::GetNextItem");
        return -1;
    }
    *out = cur->pNextItem;
    if (*out == NULL) {
        TIVRA_ERR("In %s, *ppNextConfigItem is null!", "DataModel::GetNextItem");
        return -1;
    }
    return 0;
}

RecIDNode *DataModel::GetRecIDList(const char *serviceName, const ConfigObject *object)
{
    CHECK_OBJECT("DataModel::GetRecIDList", object, NULL);
    std::string key;
    CHECK_KEY("DataModel::GetRecIDList", serviceName, object, key, NULL);
    ConfigItemMap *items = GetCfgItemMap(key, object);
    if (items == NULL) {
        return NULL;
    }
    if (items->empty()) {
        TIVRA_ERR("DataModel::GetRecIDList,srvname(%s),cfgobj(%d,%s,%s) has no data.", key.c_str(),
                  object->eOwn, object->szName, object->szVersion);
        return NULL;
    }
    RecIDNode *head = NULL;
    RecIDNode *last = NULL;  // pNext is unaligned in the packed node: no pointer to it
    for (auto &rec : *items) {
        RecIDNode *node = static_cast<RecIDNode *>(calloc(1, sizeof(RecIDNode)));
        if (node == NULL) {
            FreeRecIDList(&head);
            TIVRA_ERR("DataModel::GetRecIDList,new RecIDNode failed,srvname(%s),cfgobj(%d,%s,%s).",
                      key.c_str(), object->eOwn, object->szName, object->szVersion);
            return NULL;
        }
        (void)strcpy_s(node->szRecordID, sizeof(node->szRecordID), rec.first.c_str());
        if (last == NULL) {
            head = node;
        } else {
            last->pNext = node;
        }
        last = node;
    }
    return head;
}

ConfigItemEx *DataModel::GetItemByRecID(const char *recordId)
{
    if (recordId == NULL) {
        return NULL;
    }
    std::string id = StoredId(recordId);
    for (auto &service : m_serviceItemMap) {
        for (auto &obj : *service.second) {
            auto it = obj.second->find(id);
            if (it != obj.second->end()) {
                return it->second;
            }
        }
    }
    TIVRA_ERR("DataModel::GetItemByRecID,can not find ConfigItem, szRecordID=%s.\n", recordId);
    return NULL;
}

ConfigItemEx *DataModel::GetItemInObject(const char *serviceName, const ConfigObject *object,
                                         const char *recordId)
{
    if (object == NULL || recordId == NULL) {
        return NULL;
    }
    std::string key;
    if (!GetServiceKey(serviceName, object, key)) {
        return NULL;
    }
    ConfigItemMap *items = FindIndexed(m_itemIndex, key, object);
    if (items == NULL) {
        return NULL;
    }
    auto it = items->find(StoredId(recordId));
    return it == items->end() ? NULL : it->second;
}
