// Builds the messages for the configuration centre and reads the members of
// its replies and pushes.
#ifndef TIVRA_JSON_PARSER_H
#define TIVRA_JSON_PARSER_H

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "TivraDefine.h"

class JsonParser {
public:
    static char *GenRegCfgObjJson(const char *serviceName, ConfigObject *object);
    static char *GenQueryCfgDataJson(const char *serviceName, ConfigObject *object);
    static cJSON *GenPublicObjJson(const char *serviceName);

    static std::string GetRetCode(const char *body, std::string &returnMsg);
    static ConfigObject *GetConfigObject(cJSON *atom);
    static int GetCrcValue(cJSON *atom, std::string &crc);
    static ConfigItemList *GetConfigItemList(cJSON *atom);
    // The atom's "data" array of records; NULL (logged) when there is none.
    static cJSON *GetConfigItemArray(cJSON *atom);
    // One element of that array as a record (its "cm_obj_id" taken out of
    // the element); NULL (logged) when it is none. index: its place, from 1.
    static ConfigItem *ReadConfigItem(cJSON *element, int index);
    static void GetCMCenterInfo(const char *reply, char *ip, char *port, int *count);

    static void InitStartTimeStamp();
    static int64_t GetStartTimeStamp();
    static std::string ApplyTaskID();

    // False for what the transport SDK answers before its server has bound
    // a port (1) and for no port at all (65535).
    static bool IsBoundPort(unsigned short port) { return port != 1 && port != 65535; }

    static std::string GetOwnStr(TIVRA_OBJECT_OWN own);
    static TIVRA_OBJECT_OWN GetOwnEnum(const std::string &own);

    static cJSON *GenServiceNode(const char *serviceName);
    static cJSON *GenPayloadNode(const char *serviceName, const std::string &command, ConfigObject *object);
    static cJSON *GenObjectNode(const char *serviceName, const std::string &command, ConfigObject *object);

    static int64_t m_lTimeStamp;

private:
    static char *GenMessage(const char *func, const char *serviceName, const char *business, const std::string &command,
                            ConfigObject *object);
};

// Releases every record of a list made by GetConfigItemList, then the list.
void FreeConfigItemList(ConfigItemList *list);

// Parses a text from the wire strictly: NULL when it is not exactly one JSON
// value (trailing bytes included) or when a string in it holds "\u0000".
cJSON *ParseJson(const char *text);

// Longest centre address texts that the service-information reply may give.
constexpr size_t kCentreIpMax = 15;
constexpr size_t kCentrePortMax = 5;

// A string member of a JSON object (case-sensitive), or NULL.
const char *JsonString(const cJSON *object, const char *name);

// An object holding item as its member name; NULL, item deleted, when none
// can be made.
cJSON *WrapJson(const char *name, cJSON *item);

#endif
