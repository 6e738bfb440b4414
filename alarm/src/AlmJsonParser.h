// Request texts for the operations agent and the return codes of its replies.
#ifndef ALM_JSON_PARSER_H
#define ALM_JSON_PARSER_H

#include <cjson/cJSON.h>

#include <list>
#include <string>

#include "AlarmEx.h"
#include "Gravmoth.h"

class AlmJsonParser {
public:
    // Printed request texts (released with cJSON_free), NULL on failure.
    static char *GenRestDataJson(const std::list<AlarmModel *> &alarms);
    static char *GenRestDataJsonEx(const std::list<AlarmEx *> &alarms);
    static cJSON *GenServiceNode(const char *szAppID);
    static cJSON *GenPayloadNode(const std::list<AlarmModel *> &alarms);
    static cJSON *GenPayloadNodeEx(const std::list<AlarmEx *> &alarms);
    static cJSON *GenAlarmModel(const AlarmModel *model);
    static cJSON *GenAlarmEx(const AlarmEx *alarm);
    // "returncode" as a text; empty when missing or not parsed.
    static std::string GetRetCode(const char *text);
    // "OK" for "retCode" 0 (the number or the text "0"), "Failed" for any
    // other value, empty when missing or not parsed.
    static std::string GetRetCodeEx(const char *text);

    static const ALM_INT64 m_lTimeStamp = 0;
};

#endif // ALM_JSON_PARSER_H
