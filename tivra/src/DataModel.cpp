#include "DataModel.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "DataModelInternal.h"

using datamodel::FindIndexed;

namespace {

const char *const kPublicKey = "PUBLIC";
const char *const kRunlogObject = "com.zelvor.tzo.om.runlog.model";

ConfigObject *CopyObject(const ConfigObject *object)
{
    return AllocConfigObject(object->szVersion, object->eOwn, object->szName,
                             static_cast<unsigned>(strlen(object->szName)));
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
