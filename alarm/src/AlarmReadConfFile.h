// Alarm definitions (the definition XML) and the two language files.
#ifndef ALARM_READ_CONF_FILE_H
#define ALARM_READ_CONF_FILE_H

#include <list>
#include <map>
#include <mutex>
#include <string>

#include "AlarmTypeDef.h"

#define ALARM_EXPORT __attribute__((visibility("default")))

struct stEnumBitDef {
    ALM_INT64 iEnumBitVlaue;
    ALM_CHAR aEnumBitNameEn[128];
    ALM_CHAR aEnumBitNameCh[128];
};

struct stParaDef {
    ALM_CHAR ParamName[128];
    ALM_CHAR ParamNameDetailByLangEn[128];
    ALM_CHAR ParamNameDetailByLangCh[128];
    ALM_CHAR ParamType[128];
    ALM_INT64 ParamLen;
    ALM_INT64 ParamClass;
    ALM_INT64 iEnumBitParNum;
    stEnumBitDef *pEnumBitPar;
};

struct stToggleParamsDef {
    ALM_INT64 TransientPeriod;
    ALM_INT64 ToggleStartPeriod;
    ALM_INT64 ToggleEndPeriod;
    ALM_INT64 ToggleThreshold;
};

struct stAlarmItems {
    ALM_INT64 AlarmID;
    ALM_CHAR AlarmIDNameDesc[128];
    ALM_CHAR ServiceType[128];
    ALM_INT64 AlarmType;
    ALM_INT64 AlarmLevel;
    ALM_INT64 IsGlobal;
    ALM_INT64 EventType;
    ALM_INT64 IsAutoClean;
    ALM_INT64 IsCheck;
    ALM_CHAR ServiceID[128];
    ALM_CHAR ServiceInsID[128];
    ALM_INT64 RsetClear;
    stToggleParamsDef sToggleParams;
    ALM_INT64 ParaNum;
    stParaDef *pObjPara;
    stAlarmItems *next;
};

struct ALMCfgItems {
    ALM_CHAR config[4096];
    stAlarmItems *head;
};

typedef std::map<std::string, std::string> LanguageMap;

extern ALMCfgItems g_stCfgParaInfo;
extern unsigned int g_uiInitFlag;
extern LanguageMap &g_ENLanguageDatas;
extern LanguageMap &g_ZHLanguageDatas;
extern bool g_bInitLangFileFlagEN;
extern bool g_bInitLangFileFlagZH;
extern ALM_CHAR ALARM_LANG_CONFIG_EN_PATH[4096];
extern ALM_CHAR ALARM_LANG_CONFIG_CH_PATH[4096];

extern const char *ALARM;
extern const char *ALARM_ID;
extern const char *ALARM_TYPE;
extern const char *ALARM_LEVEL;
extern const char *ALARM_IS_GLOBAL;
extern const char *ALARM_EVENT_TYPE;
extern const char *ALARM_PARAMS;
extern const char *ALARM_TOGGLE_PARA;
extern const char *ALARM_CLEAN;
extern const char *ALARM_SERVICE_TYPE;
extern const char *ALARM_CHECK;

// Guards the definition list, the language maps and the parser platform:
// a load may be started by any thread that looks a definition up.
std::recursive_mutex &ALM_ConfMutex();

void ALM_SetConfFilePath(char *configFilePath);
void ALM_ConfInit();
void ALM_RsetConf(const char *serviceID, const char *serviceInsID, long rsetClear);
int ALM_GetAlarmConfigInfo(long AlarmID, stAlarmItems **pAlarmitems);
std::list<std::string> ALM_GetServiceNames();
std::list<std::string> ALM_GetAlarmIds();
ALM_INT64 ALM_GetAlarmMaxAlarmId();
ALM_INT64 ALM_GetAlarmParaLengthbyAlarmId(long alarmID);
ALM_INT64 ALM_GetCurrMs();
void lltos(ALM_INT64 value, ALM_CHAR *out, size_t size);

// The deepest element nesting a definition file may have (the root is at
// depth 1); a deeper document is refused while it is parsed. Real files
// nest fewer than ten levels.
const unsigned ALM_MAX_XML_DEPTH = 1000;

// Builds the definition list from the root element of a parsed file
// (the parser's DOM element, passed untyped to keep Xerces out of this
// header); false when the list cannot be made.
bool ALM_BuildConfInfoFromXml(const void *rootElement, stAlarmItems **head);
void ALM_FreeConfInfo(stAlarmItems *head);

extern "C" {
ALARM_EXPORT void ALM_XmlParseConfInit();
ALARM_EXPORT ALM_INT32 ALM_ParseConfigFile(const ALM_CHAR *pConfigFilePath, bool bIsEn);
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
ALARM_EXPORT std::string ALM_GetConfigVar(ALM_CHAR *langConfigurationPath, ALM_CHAR *pVarName, bool bIsEn);
#ifdef __clang__
#pragma clang diagnostic pop
#endif
ALARM_EXPORT void ALM_RemoveTrailingChar(ALM_CHAR *path, ALM_CHAR c);
}

#endif // ALARM_READ_CONF_FILE_H
