#include "DataModel.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <type_traits>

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

// An object's value in one of the indexes; a missing one is logged, naming
// the lookup func and what the index holds.
template <typename Index>
typename Index::mapped_type FindLogged(Index &index, const char *func, const char *what, const std::string &serviceKey,
                                       const ConfigObject *object)
{
    typename Index::mapped_type found = FindIndexed(index, serviceKey, object);
    if (found == nullptr) {
        TIVRA_ERR_AS(func, "DataModel::%s,con not find %s,szServiceName(%s),name(%s),ver(%s).", func, what,
                     serviceKey.c_str(), object->szName, object->szVersion);
    }
    return found;
}

// Adds a copy of object, with a new value that init fills, under serviceKey
// to one map pair (the walk-ordered map and its index). An object held
// already keeps its value; logHeld: say so. False when memory runs out. The
// lines name the operation func.
template <typename ServiceMap, typename Index, typename Init>
bool AddToMaps(const char *func, ServiceMap &services, Index &index, const std::string &serviceKey,
               const ConfigObject *object, bool logHeld, Init init)
{
    typedef typename std::remove_pointer<typename ServiceMap::mapped_type>::type ObjectMap;
    typedef typename std::remove_pointer<typename Index::mapped_type>::type Value;
    ObjectMap *&objects = services[serviceKey];
    if (objects == nullptr) {
        objects = new (std::nothrow) ObjectMap();
        if (objects == nullptr) {
            services.erase(serviceKey);
            return false;
        }
    }
    if (FindIndexed(index, serviceKey, object) != nullptr) {
        if (logHeld) {
            TIVRA_ERR_AS(func,
                         "DataModel::%s,configobject already exist,szServiceName(%s),name(%s),"
                         "ver(%s).",
                         func, serviceKey.c_str(), object->szName, object->szVersion);
        }
        return true;
    }
    ConfigObject *pNewCfgObj = CopyObject(object);
    Value *value = new (std::nothrow) Value();
    if (pNewCfgObj == nullptr || value == nullptr) {
        TIVRA_ERR_AS(func, "In DataModel::%s, pNewCfgObj is null!", func);
        FreeConfigObject(pNewCfgObj);
        delete value;
        return false;
    }
    init(value);
    try {
        index[ObjectKey(serviceKey, object)] = value;
    } catch (...) {
        FreeConfigObject(pNewCfgObj);
        delete value;
        return false;
    }
    (*objects)[pNewCfgObj] = value;
    return true;
}

} // namespace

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

DataModel *DataModel::m_pInstance = nullptr;
uint32_t DataModel::m_uRunlogObj = 0;

bool GetServiceKey(const char *serviceName, const ConfigObject *object, std::string &key)
{
    if (object->eOwn != TIVRA_OBJECT_PRIVATE) {
        key = kPublicKey;
        return true;
    }
    if (serviceName == nullptr) {
        return false;
    }
    key = serviceName;
    return true;
}

DataModel::DataModel()
{
    // The lock exists from the start, so a call that comes before TivraInit
    // or after TivraFinal still finds a valid lock.
    if (pthread_mutexattr_init(&m_attr) == 0 && pthread_mutexattr_settype(&m_attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
        pthread_mutex_init(&m_mutex, &m_attr) == 0) {
        m_bMutexOk = true;
    }
}

DataModel::~DataModel() {}

DataModel *DataModel::GetInstance()
{
    if (m_pInstance == nullptr) {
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
    return FindLogged(m_itemIndex, "GetCfgItemMap", "ConfigItemMap", serviceKey, object);
}

ConfigItemAttr *DataModel::GetCfgItemAttr(const std::string &serviceKey, const ConfigObject *object)
{
    return FindLogged(m_attrIndex, "GetCfgItemAttr", "ConfigItemAttr", serviceKey, object);
}

bool DataModel::AddCfgObjToItemMap(const std::string &serviceKey, const ConfigObject *object)
{
    return AddToMaps("AddCfgObjToItemMap", m_serviceItemMap, m_itemIndex, serviceKey, object, true,
                     [](ConfigItemMap *) {});
}

bool DataModel::AddCfgObjToAttrMap(const std::string &serviceKey, const ConfigObject *object,
                                   CONFIGDATACHANGECALLBACK change, CONFIGDATACHECKCALLBACK check)
{
    // An object registered again keeps the first registration's callbacks.
    return AddToMaps("AddCfgObjToAttrMap", m_serviceAttrMap, m_attrIndex, serviceKey, object, false,
                     [change, check](ConfigItemAttr *attr) {
                         attr->CBChange = change;
                         attr->CBCheck = check;
                     });
}

bool DataModel::AddCfgObj(const char *serviceName, const ConfigObject *object, CONFIGDATACHANGECALLBACK change,
                          CONFIGDATACHECKCALLBACK check)
{
    std::string key;
    CHECK_OBJECT_KEY("DataModel::AddCfgObj", serviceName, object, key, false);
    if (!AddCfgObjToItemMap(key, object)) {
        TIVRA_ERR("DataModel::AddCfgObj,AddCfgObjToItemMap failed,name=%s,ver=%s,own=%d.", object->szName,
                  object->szVersion, object->eOwn);
        return false;
    }
    if (!AddCfgObjToAttrMap(key, object, change, check)) {
        TIVRA_ERR("DataModel::AddCfgObj,AddCfgObjToAttrMap failed,name=%s,ver=%s,own=%d.", object->szName,
                  object->szVersion, object->eOwn);
        return false;
    }
    if (strcmp(object->szName, kRunlogObject) == 0) {
        m_uRunlogObj = 1;
    }
    return true;
}

bool DataModel::AddMaintainCb(const char *serviceName, const ConfigObject *object, MAINTAINCALLBACK maintain)
{
    std::string key;
    CHECK_OBJECT_KEY("DataModel::AddMaintainCb", serviceName, object, key, false);
    ConfigItemAttr *attr = GetCfgItemAttr(key, object);
    if (attr == nullptr) {
        return false;
    }
    attr->CBMaintain = maintain;
    return true;
}

bool DataModel::AddDataInitOKCb(const char *serviceName, DATAINITOKCALLBACK callback)
{
    if (serviceName == nullptr) {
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

CONFIGDATACHANGECALLBACK DataModel::GetConfigChangeCB(const char *serviceName, const ConfigObject *object)
{
    std::string key;
    CHECK_OBJECT_KEY("DataModel::GetConfigChangeCB", serviceName, object, key, nullptr);
    return AttrField(key, object, &ConfigItemAttr::CBChange);
}

CONFIGDATACHECKCALLBACK DataModel::GetConfigCheckCB(const char *serviceName, const ConfigObject *object)
{
    std::string key;
    CHECK_OBJECT_KEY("DataModel::GetConfigCheckCB", serviceName, object, key, nullptr);
    return AttrField(key, object, &ConfigItemAttr::CBCheck);
}

MAINTAINCALLBACK DataModel::GetMaintainCB(const char *serviceName, const ConfigObject *object)
{
    std::string key;
    CHECK_OBJECT_KEY("DataModel::GetMaintainCB", serviceName, object, key, nullptr);
    return AttrField(key, object, &ConfigItemAttr::CBMaintain);
}

DATAINITOKCALLBACK DataModel::GetDataInitOKCB(const char *serviceName)
{
    if (serviceName == nullptr) {
        return nullptr;
    }
    auto it = m_dataInitOKCBMap.find(serviceName);
    if (it == m_dataInitOKCBMap.end()) {
        TIVRA_ERR("DataInitOKCB of szServiceName(%s) not exist.", serviceName);
        return nullptr;
    }
    return it->second;
}

bool DataModel::GetCfgObjList(const char *serviceName, ConfigObjectList &objects)
{
    if (serviceName == nullptr) {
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
            if (copy != nullptr) {
                objects.push_back(copy);
            }
        }
    }
    return true;
}

uint32_t DataModel::GetConfigObjCount(const char *serviceName)
{
    if (serviceName == nullptr) {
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
