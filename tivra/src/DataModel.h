// The configuration store: the registered objects, their records and the
// service's callbacks, under one recursive lock.
#ifndef TIVRA_DATA_MODEL_H
#define TIVRA_DATA_MODEL_H

#include <pthread.h>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "TivraDefine.h"

#pragma pack(push, 1)
typedef struct _ConfigItemEx {
    struct _ConfigItemEx *pPreItem;
    struct _ConfigItemEx *pNextItem;
    char szRecordID[37];
    unsigned int uiConfigDataLength;
    char szConfigData[1];
} ConfigItemEx;
#pragma pack(pop)

typedef struct _ConfigItemAttr {
    ConfigItemEx *pConfigItemHead;
    ConfigItemEx *pConfigItemTail;
    CONFIGDATACHANGECALLBACK CBChange;
    CONFIGDATACHECKCALLBACK CBCheck;
    MAINTAINCALLBACK CBMaintain;
} ConfigItemAttr;

typedef std::map<std::string, ConfigItemEx *> ConfigItemMap;
typedef std::map<ConfigObject *, ConfigItemMap *> ConfigMap;
typedef std::map<ConfigObject *, ConfigItemAttr *> ConfigAttrMap;
typedef std::map<std::string, ConfigMap *> ServiceItemMap;
typedef std::map<std::string, ConfigAttrMap *> ServiceAttrMap;
typedef std::map<std::string, DATAINITOKCALLBACK> DataInitOKCBMap;
typedef std::list<ConfigObject *> ConfigObjectList;

class DataModel {
public:
    static DataModel *GetInstance();

    bool Initialize();
    bool Fianlize();
    void AcquireLock();
    void ReleaseLock();
    // True between Initialize and Fianlize: the store may be used.
    bool IsActive();

    bool AddCfgObj(const char *serviceName, const ConfigObject *object, CONFIGDATACHANGECALLBACK change,
                   CONFIGDATACHECKCALLBACK check);
    bool AddMaintainCb(const char *serviceName, const ConfigObject *object, MAINTAINCALLBACK maintain);
    bool AddDataInitOKCb(const char *serviceName, DATAINITOKCALLBACK callback);
    CONFIGDATACHANGECALLBACK GetConfigChangeCB(const char *serviceName, const ConfigObject *object);
    CONFIGDATACHECKCALLBACK GetConfigCheckCB(const char *serviceName, const ConfigObject *object);
    MAINTAINCALLBACK GetMaintainCB(const char *serviceName, const ConfigObject *object);
    DATAINITOKCALLBACK GetDataInitOKCB(const char *serviceName);

    bool AddCfgData(const char *serviceName, const ConfigObject *object, const char *recordId, const char *text,
                    unsigned length);
    bool ModCfgData(const char *serviceName, const ConfigObject *object, const char *recordId, const char *text,
                    unsigned length);
    bool RmvCfgData(const char *serviceName, const ConfigObject *object, const char *recordId);
    // Removes every record of the object whose id is not in keepIds (exact
    // comparison) and appends a copy of each removed record to removed.
    void CheckCfgData(const char *serviceName, const ConfigObject *object, const std::set<std::string> &keepIds,
                      ConfigItemList &removed);

    bool GetCfgObjList(const char *serviceName, ConfigObjectList &objects);
    std::string GetCfgObjData(const char *serviceName, const ConfigObject *object);
    // The object's records by id, the digest input's order; NULL for an
    // unregistered object. Valid while the lock is held.
    const ConfigItemMap *GetCfgObjRecords(const char *serviceName, const ConfigObject *object);
    uint32_t GetConfigObjCount(const char *serviceName);
    uint32_t GetConfigItemCount(const char *serviceName, const ConfigObject *object);
    ConfigItemEx *GetFirstItem(const char *serviceName, const ConfigObject *object);
    ConfigItemEx *GetLastItem(const char *serviceName, const ConfigObject *object);
    int GetPreItem(const char *recordId, ConfigItemEx **out);
    int GetNextItem(const char *recordId, ConfigItemEx **out);
    RecIDNode *GetRecIDList(const char *serviceName, const ConfigObject *object);
    ConfigItemEx *GetItemByRecID(const char *recordId);
    // The record with that id within one object; NULL when the object does
    // not hold it.
    ConfigItemEx *GetItemInObject(const char *serviceName, const ConfigObject *object, const char *recordId);

    static uint32_t m_uRunlogObj;

private:
    DataModel();
    ~DataModel();
    DataModel(const DataModel &) = delete;
    DataModel &operator=(const DataModel &) = delete;

    ConfigItemMap *GetCfgItemMap(const std::string &serviceKey, const ConfigObject *object);
    ConfigItemAttr *GetCfgItemAttr(const std::string &serviceKey, const ConfigObject *object);
    // One member of the object's attributes (a callback, a list end); NULL
    // when the object is not registered.
    template <typename Field>
    Field AttrField(const std::string &serviceKey, const ConfigObject *object, Field ConfigItemAttr::*field);
    bool AddCfgObjToItemMap(const std::string &serviceKey, const ConfigObject *object);
    bool AddCfgObjToAttrMap(const std::string &serviceKey, const ConfigObject *object, CONFIGDATACHANGECALLBACK change,
                            CONFIGDATACHECKCALLBACK check);
    void FreeItemMap();
    void FreeAttrMap();

    ServiceItemMap m_serviceItemMap;
    ServiceAttrMap m_serviceAttrMap;
    // Objects by service key, ownership, version and name, beside the maps
    // above (which keep the walk orders): a push finds its object in
    // constant time however many objects the service has.
    std::unordered_map<std::string, ConfigItemMap *> m_itemIndex;
    std::unordered_map<std::string, ConfigItemAttr *> m_attrIndex;
    DataInitOKCBMap m_dataInitOKCBMap;
    pthread_mutex_t m_mutex;
    pthread_mutexattr_t m_attr;
    bool m_bMutexOk = false;
    bool m_bActive = false;

    static DataModel *m_pInstance;
};

// Service key of an object: "PUBLIC" for all but private objects, the
// service name for those. False for a private object without service name.
bool GetServiceKey(const char *serviceName, const ConfigObject *object, std::string &key);
// Key of an object under its service key: equal exactly when the objects
// are the same (ownership, version and name).
std::string ObjectKey(const std::string &serviceKey, const ConfigObject *object);
ConfigItem *CopyItem(const ConfigItemEx *item);

#endif
