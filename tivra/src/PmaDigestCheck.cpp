#include "PmaInterface.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "JsonParser.h"
#include "PmaInterfaceInternal.h"
#include "RecordDigest.h"
#include "SyncCmdProcess.h"

using pma::LockedCallback;
using pma::Store;

std::string PmaInterface::CalCrc(const char *serviceName, const ConfigObject *object)
{
    if (object == nullptr) {
        return "";
    }
    // The records' texts go into the hash in walk order: the same digest as
    // over their concatenation, without building it.
    unsigned char digest[SHA512_DIGEST_LENGTH];
    RecordDigestRun run;
    bool ok = false;
    DataModel *store = Store();
    store->AcquireLock();
    const ConfigItemMap *items = store->GetCfgObjRecords(serviceName, object);
    if (items != nullptr) {
        ok = DigestRecords(*items, digest, &run);
    }
    store->ReleaseLock();
    if (run.bytes == 0) {
        TIVRA_ERR("PmaInterface::CalCrc, strCfgData is null.szServiceName(%s),pCfgObj(%d,%s,%s).",
                  serviceName == nullptr ? "" : serviceName, object->eOwn, object->szName, object->szVersion);
        return "";
    }
    if (!ok) {
        TIVRA_ERR("PmaInterface::CalCrc, EVP_Digest failed.");
        return "";
    }
    unsigned char encoded[4 * ((SHA512_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(encoded, digest, SHA512_DIGEST_LENGTH);
    if (n < 0) {
        return "";
    }
    return std::string(reinterpret_cast<char *>(encoded), static_cast<size_t>(n));
}

bool PmaInterface::ProcCrcMsg(const char *serviceName, cJSON *atom, std::string &objectName, bool *isCfgNeeded)
{
    // An atom without object, digest or count is read as consistent.
    ConfigObject *object = JsonParser::GetConfigObject(atom);
    if (object == nullptr) {
        TIVRA_ERR("PmaInterface::ProcCrcMsg, pCfgObj is NULL.szServiceName=%s.", serviceName);
        return true;
    }
    objectName = object->szName;
    std::string crc;
    int count = JsonParser::GetCrcValue(atom, crc);
    if (count < 0) {
        TIVRA_ERR("PmaInterface::ProcCrcMsg, GetCrcValue failed.szServiceName=%s.", serviceName);
        FreeConfigObject(object);
        return true;
    }
    DataModel *store = Store();
    store->AcquireLock();
    uint32_t local = store->GetConfigItemCount(serviceName, object);
    bool consistent = false;
    if (local == UINT32_MAX) {
        if (isCfgNeeded != nullptr) {
            *isCfgNeeded = false;
        }
        TIVRA_ERR("PmaInterface::ProcCrcMsg, No Need to Crc, szServiceName=%s,pCfgObj=%s.", serviceName,
                  object->szName);
    } else if (local == static_cast<uint32_t>(count) && CalCrc(serviceName, object) == crc) {
        consistent = true;
    }
    store->ReleaseLock();
    if (!consistent) {
        TIVRA_ERR("PmaInterface::ProcCrcMsg, crc failed. szServiceName=%s,pCfgObj=%s.", serviceName, object->szName);
    } else {
        TIVRA_INFO("PmaInterface::ProcCrcMsg, crc is consistent. szServiceName=%s,pCfgObj=%s.", serviceName,
                   object->szName);
    }
    FreeConfigObject(object);
    return consistent;
}

bool PmaInterface::CompareCfgData(const char *serviceName, ConfigObject *object, const char *body, SyncConfigArgs *args)
{
    if (serviceName == nullptr || object == nullptr) {
        return false;
    }
    TIVRA_INFO("PmaInterface::CompareCfgData in, szServiceName=%s, pCfgObj=%s", serviceName, object->szName);
    DataModel *store = Store();
    CONFIGDATACHANGECALLBACK onChange = LockedCallback(&DataModel::GetConfigChangeCB, serviceName, object);
    if (onChange == nullptr) {
        TIVRA_ERR("In %s, OnChange is null!", "PmaInterface::CompareCfgData");
        return false;
    }
    cJSON *root = ParseJson(body);
    cJSON *payload = cJSON_GetObjectItemCaseSensitive(root, "payload");
    cJSON *objects = cJSON_GetObjectItemCaseSensitive(payload, "objects");
    cJSON *first = cJSON_IsArray(objects) ? cJSON_GetArrayItem(objects, 0) : nullptr;
    cJSON *data = cJSON_GetObjectItemCaseSensitive(first, "data");
    if (!cJSON_IsArray(data)) {
        TIVRA_ERR("PmaInterface::CompareCfgData, query reply has no data.szServiceName=%s.", serviceName);
        cJSON_Delete(root);
        return false;
    }
    std::set<std::string> listed;
    cJSON *element = nullptr;
    cJSON_ArrayForEach(element, data)
    {
        SyncCmdProcess::ProgressStep(args);
        cJSON *idNode =
            cJSON_IsObject(element) ? cJSON_DetachItemFromObjectCaseSensitive(element, "cm_obj_id") : nullptr;
        if (!cJSON_IsString(idNode)) {
            TIVRA_ERR("PmaInterface::CompareCfgData, pJsonRecID is NULL.szServiceName=%s.", serviceName);
            cJSON_Delete(idNode);
            continue;
        }
        std::string recordId(idNode->valuestring, strnlen(idNode->valuestring, TIVRA_RECID_MAX));
        cJSON_Delete(idNode);
        listed.insert(recordId);
        char *text = cJSON_PrintUnformatted(element);
        if (text == nullptr) {
            continue;
        }
        unsigned textLen = static_cast<unsigned>(strlen(text));
        store->AcquireLock();
        ConfigItemEx *storedItem = store->GetItemInObject(serviceName, object, recordId.c_str());
        ConfigItem *old = (storedItem == nullptr) ? nullptr : CopyItem(storedItem);
        store->ReleaseLock();
        if (old != nullptr) {
            if (strcmp(old->szConfigData, text) != 0) {
                TIVRA_ERR("PmaInterface::CompareCfgData, data is not same,need "
                          "mod.szServiceName=%s,RecId=%s.",
                          serviceName, recordId.c_str());
                store->AcquireLock();
                bool ok = store->ModCfgData(serviceName, object, recordId.c_str(), text, textLen);
                store->ReleaseLock();
                if (ok) {
                    (void)onChange(old, TIVRA_CONFIG_OP_MOD);
                }
            }
            FreeConfigItem(old);
        } else {
            TIVRA_ERR("PmaInterface::CompareCfgData, not exist,need add.pCfgObj=%s,RecId=%s.", object->szName,
                      recordId.c_str());
            store->AcquireLock();
            bool ok = store->AddCfgData(serviceName, object, recordId.c_str(), text, textLen);
            store->ReleaseLock();
            if (ok) {
                ConfigItem *added = AllocConfigItem(recordId.c_str(), text, textLen);
                if (added != nullptr) {
                    (void)onChange(added, TIVRA_CONFIG_OP_ADD);
                    FreeConfigItem(added);
                }
            }
        }
        cJSON_free(text);
    }
    cJSON_Delete(root);

    ConfigItemList removed;
    store->AcquireLock();
    store->CheckCfgData(serviceName, object, listed, removed);
    store->ReleaseLock();
    for (ConfigItem *item : removed) {
        SyncCmdProcess::ProgressStep(args);
        TIVRA_ERR("PmaInterface::CompareCfgData, pCfgItem in memory not exist in cmcenter,need "
                  "remove. szServiceName=%s,RecId=%s.",
                  serviceName, item->szRecordID);
        (void)onChange(item, TIVRA_CONFIG_OP_RMV);
        FreeConfigItem(item);
    }
    return true;
}
