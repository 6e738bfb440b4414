#include "DataModel.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "DataModelInternal.h"
#include "vestolk.h"

using datamodel::FindIndexed;

namespace {

ConfigItemEx *NewItemEx(const char *recordId, const char *text, unsigned length)
{
    size_t size = sizeof(ConfigItemEx) + static_cast<size_t>(length);
    ConfigItemEx *item = static_cast<ConfigItemEx *>(calloc(1, size));
    if (item == nullptr) {
        return nullptr;
    }
    (void)strncpy_s(item->szRecordID, sizeof(item->szRecordID), recordId, strnlen(recordId, TIVRA_RECID_MAX));
    item->uiConfigDataLength = length;
    if (text != nullptr && length > 0) {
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

// The record before (previous) or after a record in its object's list. The
// lines name the operation the helper works for (func).
int GetNeighbourItem(DataModel *store, const char *func, bool previous, const char *recordId, ConfigItemEx **out)
{
    if (recordId == nullptr || out == nullptr) {
        return -1;
    }
    ConfigItemEx *cur = store->GetItemByRecID(recordId);
    if (cur == nullptr) {
        TIVRA_ERR_AS(func, "In DataModel::%s, pCurCfgItem is null!", func);
        return -1;
    }
    *out = previous ? cur->pPreItem : cur->pNextItem;
    if (*out == nullptr) {
        TIVRA_ERR_AS(func, "In DataModel::%s, %s is null!", func, previous ? "*ppPreConfigItem" : "*ppNextConfigItem");
        return -1;
    }
    return 0;
}

} // namespace

ConfigItem *CopyItem(const ConfigItemEx *item)
{
    return AllocConfigItem(item->szRecordID, item->szConfigData, item->uiConfigDataLength);
}

// The checks of a record operation, in this order: the object, the record
// id, the service key found into key.
#define CHECK_RECORD_ARGS(func, serviceName, object, recordId, key, ret)                                               \
    do {                                                                                                               \
        CHECK_OBJECT(func, object, ret);                                                                               \
        CHECK_NOT_NULL(func, recordId, "szRecordID", ret);                                                             \
        CHECK_KEY(func, serviceName, object, key, ret);                                                                \
    } while (0)

bool DataModel::AddCfgData(const char *serviceName, const ConfigObject *object, const char *recordId, const char *text,
                           unsigned length)
{
    std::string key;
    CHECK_RECORD_ARGS("DataModel::AddCfgData", serviceName, object, recordId, key, false);

    ConfigItemEx *pCfgItem = NewItemEx(recordId, text, length);
    if (pCfgItem == nullptr) {
        TIVRA_ERR("In %s, pCfgItem is null!", "DataModel::AddCfgData");
        return false;
    }
    ConfigItemMap *items = GetCfgItemMap(key, object);
    if (items == nullptr) {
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
    if (attr == nullptr) {
        TIVRA_ERR("DataModel::AddCfgData,pCfgItemAttr is NULL.szServiceName=%s,OBJ,name=%s,"
                  "ver=%s,own=%d.",
                  key.c_str(), object->szName, object->szVersion, object->eOwn);
        items->erase(ins.first);
        free(pCfgItem);
        return false;
    }
    if (attr->pConfigItemHead == nullptr && attr->pConfigItemTail == nullptr) {
        attr->pConfigItemHead = pCfgItem;
        attr->pConfigItemTail = pCfgItem;
    } else if (attr->pConfigItemHead != nullptr && attr->pConfigItemTail != nullptr) {
        attr->pConfigItemTail->pNextItem = pCfgItem;
        pCfgItem->pPreItem = attr->pConfigItemTail;
        attr->pConfigItemTail = pCfgItem;
    } else {
        TIVRA_ERR("DataModel::AddCfgData,list ends differ,head=%p,tail=%p.szServiceName=%s,OBJ,"
                  "name=%s,ver=%s,own=%d.",
                  static_cast<void *>(attr->pConfigItemHead), static_cast<void *>(attr->pConfigItemTail), key.c_str(),
                  object->szName, object->szVersion, object->eOwn);
        items->erase(ins.first);
        free(pCfgItem);
        return false;
    }
    return true;
}

bool DataModel::RmvCfgData(const char *serviceName, const ConfigObject *object, const char *recordId)
{
    std::string key;
    CHECK_RECORD_ARGS("DataModel::RmvCfgData", serviceName, object, recordId, key, false);

    ConfigItemAttr *attr = GetCfgItemAttr(key, object);
    if (attr == nullptr) {
        TIVRA_ERR("In %s, pCfgItemAttr is null!", "DataModel::RmvCfgData");
        return false;
    }
    ConfigItemMap *items = GetCfgItemMap(key, object);
    if (items == nullptr) {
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
    if (cur->pPreItem != nullptr) {
        cur->pPreItem->pNextItem = cur->pNextItem;
    }
    if (cur->pNextItem != nullptr) {
        cur->pNextItem->pPreItem = cur->pPreItem;
    }
    free(cur);
    return true;
}

bool DataModel::ModCfgData(const char *serviceName, const ConfigObject *object, const char *recordId, const char *text,
                           unsigned length)
{
    std::string key;
    CHECK_RECORD_ARGS("DataModel::ModCfgData", serviceName, object, recordId, key, false);

    // Only the named object's record is changed, even when another object
    // uses the same id.
    ConfigItemEx *cur = GetItemInObject(serviceName, object, recordId);
    if (cur != nullptr && cur->uiConfigDataLength >= length) {
        size_t n = (text == nullptr) ? 0 : strnlen(text, length);
        size_t capacity = static_cast<size_t>(cur->uiConfigDataLength) + 1;
        if (n > 0) {
            (void)memcpy_s(cur->szConfigData, capacity, text, n);
        }
        cur->szConfigData[n] = '\0';
        return true;
    }
    if (cur != nullptr) {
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

void DataModel::CheckCfgData(const char *serviceName, const ConfigObject *object, const std::set<std::string> &keepIds,
                             ConfigItemList &removed)
{
    std::string key;
    CHECK_OBJECT_KEY("DataModel::CheckCfgData", serviceName, object, key, );
    ConfigItemMap *items = GetCfgItemMap(key, object);
    if (items == nullptr) {
        TIVRA_ERR("In %s, pCfgItemMap is null!", "DataModel::CheckCfgData");
        return;
    }
    for (auto it = items->begin(); it != items->end();) {
        auto cur = it++;
        if (cur->second == nullptr) {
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
        if (copy != nullptr) {
            removed.push_back(copy);
        }
    }
}

std::string DataModel::GetCfgObjData(const char *serviceName, const ConfigObject *object)
{
    std::string data;
    const ConfigItemMap *items = GetCfgObjRecords(serviceName, object);
    if (items != nullptr) {
        for (const auto &entry : *items) {
            data.append(entry.second->szConfigData);
        }
    }
    return data;
}

const ConfigItemMap *DataModel::GetCfgObjRecords(const char *serviceName, const ConfigObject *object)
{
    std::string key;
    CHECK_OBJECT_KEY("DataModel::GetCfgObjData", serviceName, object, key, nullptr);
    return GetCfgItemMap(key, object);
}

uint32_t DataModel::GetConfigItemCount(const char *serviceName, const ConfigObject *object)
{
    std::string key;
    CHECK_OBJECT_KEY("DataModel::GetConfigItemCount", serviceName, object, key, UINT32_MAX);
    ConfigItemMap *items = GetCfgItemMap(key, object);
    return items == nullptr ? UINT32_MAX : static_cast<uint32_t>(items->size());
}

ConfigItemEx *DataModel::GetFirstItem(const char *serviceName, const ConfigObject *object)
{
    std::string key;
    CHECK_OBJECT_KEY("DataModel::GetFirstItem", serviceName, object, key, nullptr);
    return AttrField(key, object, &ConfigItemAttr::pConfigItemHead);
}

ConfigItemEx *DataModel::GetLastItem(const char *serviceName, const ConfigObject *object)
{
    std::string key;
    CHECK_OBJECT_KEY("DataModel::GetLastItem", serviceName, object, key, nullptr);
    return AttrField(key, object, &ConfigItemAttr::pConfigItemTail);
}

int DataModel::GetPreItem(const char *recordId, ConfigItemEx **out)
{
    return GetNeighbourItem(this, "GetPreItem", true, recordId, out);
}

int DataModel::GetNextItem(const char *recordId, ConfigItemEx **out)
{
    return GetNeighbourItem(this, "GetNextItem", false, recordId, out);
}

RecIDNode *DataModel::GetRecIDList(const char *serviceName, const ConfigObject *object)
{
    std::string key;
    CHECK_OBJECT_KEY("DataModel::GetRecIDList", serviceName, object, key, nullptr);
    ConfigItemMap *items = GetCfgItemMap(key, object);
    if (items == nullptr) {
        return nullptr;
    }
    if (items->empty()) {
        TIVRA_ERR("DataModel::GetRecIDList,srvname(%s),cfgobj(%d,%s,%s) has no data.", key.c_str(), object->eOwn,
                  object->szName, object->szVersion);
        return nullptr;
    }
    RecIDNode *head = nullptr;
    RecIDNode *last = nullptr; // pNext is unaligned in the packed node: no pointer to it
    for (auto &rec : *items) {
        RecIDNode *node = static_cast<RecIDNode *>(calloc(1, sizeof(RecIDNode)));
        if (node == nullptr) {
            FreeRecIDList(&head);
            TIVRA_ERR("DataModel::GetRecIDList,new RecIDNode failed,srvname(%s),cfgobj(%d,%s,%s).", key.c_str(),
                      object->eOwn, object->szName, object->szVersion);
            return nullptr;
        }
        (void)strcpy_s(node->szRecordID, sizeof(node->szRecordID), rec.first.c_str());
        if (last == nullptr) {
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
    if (recordId == nullptr) {
        return nullptr;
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
    return nullptr;
}

ConfigItemEx *DataModel::GetItemInObject(const char *serviceName, const ConfigObject *object, const char *recordId)
{
    if (object == nullptr || recordId == nullptr) {
        return nullptr;
    }
    std::string key;
    if (!GetServiceKey(serviceName, object, key)) {
        return nullptr;
    }
    ConfigItemMap *items = FindIndexed(m_itemIndex, key, object);
    if (items == nullptr) {
        return nullptr;
    }
    auto it = items->find(StoredId(recordId));
    return it == items->end() ? nullptr : it->second;
}
