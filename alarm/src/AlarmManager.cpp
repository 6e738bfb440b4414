/*
 * Checks alarms against their configured definitions, turns them into flat records with English
 * and Chinese text, and queues these for a background send thread. InitXML loads the definitions
 * and environment values and starts that thread; SendAlarm and RegisterRsetClear add records and
 * wake it. The queue and the application data stamped on each record are guarded by m_mutex, which
 * is not recursive, while definitions have a lock of their own. A record belongs to the queue once
 * pushed, then to the batch it is moved into, and is freed when the reply settles that batch.
 */
#include "AlarmManager.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "AlarmAdapter.h"
#include "AlarmSendLoop.h"
#include "AlmJsonParser.h"
#include "AlmPmaInterface.h"
#include "Base64.h"
#include "RestClientExtern.h"
#include "vestolk.h"

// Built when the library is loaded: no thread, socket or parser is started here.
AlarmManager *AlarmManager::m_pInstance = AlarmManager::GetInstance();

namespace {

// A bounded append to a 1024-byte part: an addition that does not fit
// leaves the part empty, and later additions go on from there.
void Append(ALM_CHAR *part, const char *text)
{
    // The terminator needs room too: a part holding 1000 characters cannot take 30 more, since
    // 1031 bytes are needed, and so it is emptied.
    if (strcat_s(part, ALM_JSON_PARA_BUF, text) != 0) {
        part[0] = '\0';
    }
}

// Takes off the comma that ends the last entry of a list. An empty text is left alone, so parts
// without entries need no special case.
void DropLastChar(ALM_CHAR *part)
{
    size_t len = strlen(part);
    if (len > 0) {
        part[len - 1] = '\0';
    }
}

// Reads a decimal number and narrows it to the defined length in bytes, so higher bits are lost:
// "300" with length 1 gives 44, and "-1" with length 2 gives 65535. Text that does not start with
// a number gives 0.
ALM_UINT32 GetIntValue(const char *value, ALM_INT64 len)
{
    ALM_INT32 v = static_cast<ALM_INT32>(strtol(value, nullptr, 10));
    switch (len) {
    case 1: return static_cast<ALM_UINT8>(v);
    case 2: return static_cast<ALM_UINT16>(v);
    case 4: return static_cast<ALM_UINT32>(v);
    default: ALM_ERR("In ALM_GetIntValue, paraLen=%d  is invalid !", static_cast<int>(len)); return 0;
    }
}

// Narrows the value to its defined length before it is compared with the enumeration table. A
// length other than 1, 2 or 4 is logged and yields 0, which can still match a table entry whose
// value is 0.
ALM_INT64 GetEnumValue(const char *value, ALM_INT64 len)
{
    ALM_INT32 v = static_cast<ALM_INT32>(strtol(value, nullptr, 10));
    switch (len) {
    case 1: return static_cast<ALM_INT8>(v);
    case 2: return static_cast<ALM_UINT16>(v);
    case 4: return v;
    default: ALM_ERR("In ALM_GetEnumValue, paraLen=%d  is invalid !", static_cast<int>(len)); return 0;
    }
}

// Adds one "name=value," entry to both language texts: a UINT named Port with the value "7"
// becomes "Port=7,". Each language has its own name, and an ENUM also its own value text. If no
// table entry matches, or the type is none of the three, the entry is still written with nothing
// after the equals sign.
void ALM_PieceAlarmParTogether(const stParaDef *def, const char *value, ALM_Json_Para_def *target)
{
    ALM_CHAR *en = target->Json_para_Value_En;
    ALM_CHAR *ch = target->Json_para_Value_Ch;
    Append(en, def->ParamNameDetailByLangEn);
    Append(en, "=");
    Append(ch, def->ParamNameDetailByLangCh);
    Append(ch, "=");
    if (strcmp(def->ParamType, "UINT") == 0) {
        char num[16];
        (void)snprintf_s(num, sizeof(num), sizeof(num) - 1, "%u", GetIntValue(value, def->ParamLen));
        Append(en, num);
        Append(ch, num);
    } else if (strcmp(def->ParamType, "STRING") == 0) {
        Append(en, value);
        Append(ch, value);
    } else if (strcmp(def->ParamType, "ENUM") == 0) {
        ALM_INT64 v = GetEnumValue(value, def->ParamLen);
        for (ALM_INT64 i = 0; i < def->iEnumBitParNum; ++i) {
            // The first entry with this value wins; later duplicates are not looked at.
            if (def->pEnumBitPar[i].iEnumBitVlaue == v) {
                Append(en, def->pEnumBitPar[i].aEnumBitNameEn);
                Append(ch, def->pEnumBitPar[i].aEnumBitNameCh);
                break;
            }
        }
    }
    Append(en, ",");
    Append(ch, ",");
    // One less than the text length, as the comma at the end is removed once all entries have been
    // added.
    target->Json_para_Len = static_cast<ALM_INT32>(strlen(ch)) - 1;
}

// Sets the name and string type and gives the structure three zeroed buffers. All three pointers
// are assigned before any is tested, so after a failure each is either null or valid, and
// deleteALM_Json_ParaPtr can release whatever was obtained.
bool AllocParts(ALM_Json_Para_def *p, const char *name)
{
    (void)strcpy_s(p->Json_para_Name, sizeof(p->Json_para_Name), name);
    p->Json_para_type = DATA_TYPE_STR;
    p->Json_para_Value = static_cast<ALM_CHAR *>(calloc(1, ALM_JSON_PARA_BUF));
    p->Json_para_Value_En = static_cast<ALM_CHAR *>(calloc(1, ALM_JSON_PARA_BUF));
    p->Json_para_Value_Ch = static_cast<ALM_CHAR *>(calloc(1, ALM_JSON_PARA_BUF));
    if (p->Json_para_Value == nullptr || p->Json_para_Value_En == nullptr || p->Json_para_Value_Ch == nullptr) {
        ALM_ERR("allocate memory failed");
        return false;
    }
    return true;
}

// Adds where the alarm comes from to the additional text. The alarm's own service name goes before
// PODNAME, and the known node IP before SERVER_IP; if both sources of an entry are empty, that
// entry is left out. Each entry ends with a comma, and the caller removes the last one.
void AddSourceEntries(Alarm *alarm, ALM_Json_Para_def *appendInfo)
{
    ALM_CHAR *en = appendInfo->Json_para_Value_En;
    ALM_CHAR *ch = appendInfo->Json_para_Value_Ch;
    std::string source = alarm->GetServiceName();
    if (source.empty()) {
        source = alm::Env("PODNAME");
    }
    if (!source.empty()) {
        Append(en, "Alarm Source=");
        Append(en, source.c_str());
        Append(en, ",");
        Append(ch, "告警源=");
        Append(ch, source.c_str());
        Append(ch, ",");
    }
    std::string node = AlmPmaInterface::GetNodeIP();
    if (node.empty()) {
        node = alm::Env("SERVER_IP");
    }
    if (!node.empty()) {
        std::string nodeId = alm::Env("NODE_ID");
        // The node id is joined with a colon only when there is one: node "A" gives "A:7," with
        // NODE_ID 7 and "A," without it.
        std::string where = node + (nodeId.empty() ? "" : ":" + nodeId) + ",";
        Append(en, "Alarm Source Location=");
        Append(en, where.c_str());
        Append(ch, "告警源位置=");
        Append(ch, where.c_str());
    }
}

// Joins the two language texts into the form that goes into the record. A failure leaves an empty
// string, not a null pointer, so the alarm is still queued, just without this text.
bool FinalText(ALM_Json_Para_def *p, const char *what)
{
    // The fixed marks take 10 characters and the result may have at most 1022, which leaves 1012
    // bytes for both languages together. Chinese characters take several bytes each, so that text
    // uses up its share sooner.
    if (snprintf_s(p->Json_para_Value, ALM_JSON_PARA_BUF, ALM_JSON_PARA_BUF - 1, "EN:%s##ZH:%s##",
                   p->Json_para_Value_En, p->Json_para_Value_Ch) < 0 ||
        strlen(p->Json_para_Value) >= ALM_JSON_PARA_BUF - 1) {
        ALM_ERR("%s Len > 1024,Ch is---%s,En is---%s", what, p->Json_para_Value_Ch, p->Json_para_Value_En);
        p->Json_para_Value[0] = '\0';
        return false;
    }
    return true;
}

} // namespace

// Releases the three buffers with free, because they come from calloc, and the structure with
// delete, because it comes from new. A missing buffer is logged but does no harm, so this also
// works after an allocation that failed halfway.
void deleteALM_Json_ParaPtr(ALM_Json_Para_def *pJson)
{
    if (pJson == nullptr) {
        return;
    }
    if (pJson->Json_para_Value == nullptr) {
        ALM_ERR("In %s, pJson->Json_para_Value is null!", __func__);
    }
    if (pJson->Json_para_Value_En == nullptr) {
        ALM_ERR("In %s, pJson->Json_para_Value_En is null!", __func__);
    }
    if (pJson->Json_para_Value_Ch == nullptr) {
        ALM_ERR("In %s, pJson->Json_para_Value_Ch is null!", __func__);
    }
    free(pJson->Json_para_Value);
    free(pJson->Json_para_Value_En);
    free(pJson->Json_para_Value_Ch);
    delete pJson;
}

// Compares the number of parameters only, not their names. A parameter with an unknown name passes
// here and is left out later, when the texts are built from the definitions.
bool CHECK_ALARMODEL(Alarm *alarm, stAlarmItems *item)
{
    ALM_INT64 have = static_cast<ALM_INT64>(alarm->Params().size());
    if (have != item->ParaNum) {
        ALM_ERR("[CHECK_ALARMODEL]  AlarmID(%s) paralen(%d) is not equal config(%d)!", alarm->GetAlarmId(),
                static_cast<int>(have), static_cast<int>(item->ParaNum));
        return false;
    }
    return true;
}

// Fills both structures from the alarm's parameters, following the order of the definitions and
// not the order in which the caller added them. Class 0 goes to the location text and class 1 to
// the additional text. If the number of parameters differs from the configuration, no parameter is
// written, but the source entries are still added. The caller releases both structures in every
// case.
void ALM_ContructLocationAndAppendParainfo(Alarm *alarm, stAlarmItems *item, ALM_Json_Para_def *location,
                                           ALM_Json_Para_def *appendInfo)
{
    if (alarm == nullptr || location == nullptr || appendInfo == nullptr) {
        ALM_ERR("In ALM_ContructLocationAndAppendParainfo, alarm, pAppendInfoParam, pLocationParam is null !");
        return;
    }
    if (item == nullptr) {
        ALM_ERR("[ALM_ContructLocationAndAppendParainfo]  ulAlarmID(%d) is invalid!", atoi(alarm->GetAlarmId()));
        return;
    }
    if (!AllocParts(location, "location") || !AllocParts(appendInfo, "appendInfo")) {
        return;
    }
    const ParamMap &params = alarm->Params();
    if (static_cast<ALM_INT64>(params.size()) != item->ParaNum) {
        ALM_ERR("[ALM_InitAlarmCruxInfo] paralen(%d) is not equal config(%d)!", static_cast<int>(params.size()),
                static_cast<int>(item->ParaNum));
    } else {
        for (ALM_INT64 i = 0; i < item->ParaNum; ++i) {
            const stParaDef *def = &item->pObjPara[i];
            ALM_Json_Para_def *target = nullptr;
            if (def->ParamClass == 0) {
                target = location;
            } else if (def->ParamClass == 1) {
                target = appendInfo;
            } else {
                ALM_ERR("[ALM_ContructLocationAndAppendParainfo] ParamName=%s ,ParamClass(%d) is invalid!",
                        def->ParamName, static_cast<int>(def->ParamClass));
                continue;
            }
            // The scan is bounded, so a name that fills all 128 bytes without a terminator is
            // still read correctly. A defined parameter that the alarm lacks is skipped without a
            // log line.
            ParamMap::const_iterator it = params.find(std::string(def->ParamName, strnlen(def->ParamName, 128)));
            if (it == params.end()) {
                continue;
            }
            char value[128];
            alm::CopyField(value, sizeof(value), it->second.c_str());
            ALM_PieceAlarmParTogether(def, value, target);
        }
    }
    DropLastChar(location->Json_para_Value_En);
    DropLastChar(location->Json_para_Value_Ch);
    // The source entries must come before the last comma of the additional text is dropped. The
    // other way round, the last parameter and "Alarm Source=" would run together. Nothing more is
    // added to the location, so its comma can go at once.
    AddSourceEntries(alarm, appendInfo);
    DropLastChar(appendInfo->Json_para_Value_En);
    DropLastChar(appendInfo->Json_para_Value_Ch);
    (void)FinalText(location, "LocationInfo");
    (void)FinalText(appendInfo, "AppendInfo");
}

// Holds the number as decimal text, with a type that marks it as a number. The length of 8 is the
// size of the value, not of the text: 42 is stored as "42", still with length 8.
void ALM_ContructOnlineSetBigIntPara(ALM_Json_Para_def *para, const ALM_CHAR *name, ALM_INT64 value)
{
    if (para == nullptr || name == nullptr || !AllocParts(para, name)) {
        return;
    }
    // This must follow AllocParts, which sets the string type.
    para->Json_para_type = DATA_TYPE_LONGLONG;
    para->Json_para_Len = 8;
    (void)snprintf_s(para->Json_para_Value, ALM_JSON_PARA_BUF, ALM_JSON_PARA_BUF - 1, "%lld",
                     static_cast<long long>(value));
}

void ALM_ContructOnlineSetStringPara(ALM_Json_Para_def *para, const ALM_CHAR *name, const ALM_CHAR *value)
{
    if (para == nullptr || name == nullptr || value == nullptr || !AllocParts(para, name)) {
        return;
    }
    alm::CopyField(para->Json_para_Value, ALM_JSON_PARA_BUF, value);
    // Measured on the stored copy, so the length describes what the buffer really holds. The
    // string type set by AllocParts is kept.
    para->Json_para_Len = static_cast<ALM_INT32>(strlen(para->Json_para_Value));
}

// Records are made with calloc, hence free and not delete. Emptying the list afterwards leaves no
// pointers to freed records, and a second call does nothing.
void deleteAlarmModels(std::list<AlarmModel *> &models)
{
    for (AlarmModel *m : models) {
        free(m);
    }
    models.clear();
}

AlarmManager::AlarmManager() : m_nIs_init(ALM_NOT_INIT), m_nTid(0)
{
    memset(xmlFile, 0, sizeof(xmlFile));
}

AlarmManager *AlarmManager::GetInstance()
{
    // Never destroyed: the send thread runs until the process ends.
    static AlarmManager *instance = new (std::nothrow) AlarmManager;
    return instance;
}

// Whoever holds this lock must not call methods that take it themselves, such as QueueSize or
// SendAlarm: a std::mutex locked twice by one thread can block it for good.
void AlarmManager::AcquireLock()
{
    m_mutex.lock();
}

void AlarmManager::ReleaseLock()
{
    m_mutex.unlock();
}

// The number is only right at the moment it is read, since other threads may add or take records
// straight afterwards.
size_t AlarmManager::QueueSize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return alarmList.size();
}

// Sets the source offered to alarms that bring no service name of their own. NULL clears it, and
// only the first 64 characters are kept.
void AlarmManager::SetAlarmSource(const ALM_CHAR *pAlarmSource)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    alarmSource = (pAlarmSource == nullptr) ? std::string() : std::string(pAlarmSource, strnlen(pAlarmSource, 64));
}

// Loads the definitions, reads the environment and starts the send thread, in that order. It may
// be called again after an early stop, because the finished state is set only once the thread is
// running; after that, further calls return at once.
void AlarmManager::InitXML(const ALM_CHAR *xmlFilePath, const ALM_CHAR *serviceID, const ALM_CHAR *serviceInsID,
                           ALM_INT64 rsetClear)
{
    if (m_nIs_init == ALM_FINSH_INIT) {
        return;
    }
    char resolved[PATH_MAX];
    // The path must exist, because realpath resolves it on disk; lengths of 4096 and more are
    // refused before that. The definitions are then read from the absolute path.
    if (xmlFilePath == nullptr || strnlen(xmlFilePath, 4096) >= 4096 || realpath(xmlFilePath, resolved) == nullptr) {
        ALM_ERR("input xmlFilePath is not realpath!");
        return;
    }
    ALM_SetConfFilePath(resolved);
    ALM_ConfInit();
    ALM_RsetConf(serviceID, serviceInsID, static_cast<long>(rsetClear));

    bool started = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool set = false;
        std::string v = alm::Env("NODE_ID", &set);
        // A missing NODE_ID is tolerated and leaves nodeId as it was. APPID and APPNAME are
        // required, and without either of them no thread is started.
        if (set) {
            nodeId = v;
        }
        AlmPmaInterface::InitAllIp();
        std::string id = alm::Env("APPID", &set);
        if (!set) {
            ALM_ERR("APPID is NULL");
            return;
        }
        appId = id;
        std::string name = alm::Env("APPNAME", &set);
        if (!set) {
            ALM_ERR("APPNAME is NULL");
            return;
        }
        appName = name;
        // The thread is started with m_mutex held, so it cannot get at the queue until this block
        // ends.
        if (initSendThread() == 1) {
            m_nIs_init = ALM_FINSH_INIT;
            started = true;
        }
    }
    // This waits until the lock is released, because RegisterRsetClear takes m_mutex itself and
    // would otherwise block on it.
    if (started && rsetClear == 1) {
        (void)RegisterRsetClear();
    }
}

// Queues a record with the alarm id "0" and the application data; its other fields stay zero. It
// travels through the same queue as the alarms and so keeps its place in their order.
int AlarmManager::RegisterRsetClear()
{
    AlarmModel *m = static_cast<AlarmModel *>(calloc(1, sizeof(AlarmModel)));
    if (m == nullptr) {
        ALM_ERR("In %s, the reset-clear entry cannot be allocated!", __func__);
        return 0;
    }
    (void)strcpy_s(m->strAlarmId, sizeof(m->strAlarmId), "0");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        alm::CopyField(m->strAppId, sizeof(m->strAppId), appId.c_str());
        alm::CopyField(m->appName, sizeof(m->appName), appName.c_str());
        alarmList.push_back(m);
    }
    // Waking the thread after the lock is released spares it from running straight into a mutex
    // that is still held.
    m_queued.notify_one();
    return 0;
}

// Checks the alarm, builds its record and queues it; false means that nothing was queued. The
// alarm itself stays with the caller, although it may have been given the common source. The slow
// part, building the texts, runs without the queue lock, so other senders and the send thread are
// not held up.
bool AlarmManager::SendAlarm(Alarm *alarm)
{
    if (alarm == nullptr) {
        ALM_ERR("AlarmManager::SendAlarm alarm IS NULL!\n");
        return false;
    }
    std::string source;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // This early test saves the work of building a record that would be dropped anyway.
        if (alarmList.size() >= kQueueLimit) {
            ALM_ERR("the alarm queue is full, this alarm has been removed !");
            return false;
        }
        source = alarmSource;
    }
    // The common source is just a default: an alarm with a service name keeps it.
    if (alarm->GetServiceName()[0] == '\0' && !source.empty()) {
        alarm->SetServiceInsName(source.c_str());
    }
    char idText[10];
    alm::CopyCut(idText, sizeof(idText), alarm->GetAlarmId(), 9);
    // The lookup's return value is ignored, so this must start as null: a pointer still null
    // afterwards is how an unknown id is recognised. The search uses the number, so "0012" and
    // "12" find the same definition, while the record keeps the text as given.
    stAlarmItems *item = nullptr;
    (void)ALM_GetAlarmConfigInfo(strtol(idText, nullptr, 10), &item);
    if (item == nullptr) {
        ALM_ERR("Get alarm %s failed, there is not this alarm!", alarm->GetAlarmId());
        return false;
    }
    if (!CHECK_ALARMODEL(alarm, item)) {
        ALM_ERR("alarmid is %s, check alarmmodel failed!", alarm->GetAlarmId());
        return false;
    }
    // Zeroed, so any text that is not filled in later is an empty string.
    AlarmModel *m = static_cast<AlarmModel *>(calloc(1, sizeof(AlarmModel)));
    if (m == nullptr) {
        ALM_ERR("In %s, the alarm record cannot be allocated!", __func__);
        return false;
    }
    ALM_INT64 now = ALM_GetCurrMs();
    bool clear = alarm->GetGenClearAlarmType() == CLEAR;
    // A start run again (after one that stopped early) rewrites the ids of
    // the definitions: read them under the definitions' lock.
    std::unique_lock<std::recursive_mutex> confLock(ALM_ConfMutex());
    m->lSerialNo = 0;
    alm::CopyField(m->serviceName, sizeof(m->serviceName), item->ServiceType);
    alm::CopyField(m->strAlarmId, sizeof(m->strAlarmId), alarm->GetAlarmId());
    alm::CopyField(m->nodeID, sizeof(m->nodeID), AlmPmaInterface::GetNodeIP().c_str());
    alm::CopyField(m->serviceID, sizeof(m->serviceID), item->ServiceID);
    alm::CopyField(m->serviceInsID, sizeof(m->serviceInsID), item->ServiceInsID);
    m->rsetClear = item->RsetClear;
    m->euAlarmEventType = item->AlarmType;
    m->euGenClearAlarmType = alarm->GetGenClearAlarmType();
    alm::CopyField(m->strAlarmName, sizeof(m->strAlarmName), item->AlarmIDNameDesc);
    m->euAlarmLevel = item->AlarmLevel;
    // Just one of the two times is set and the other is -1: a clear carries the current time as
    // its clear time, a new alarm as its generation time.
    m->alarmGenTime = clear ? -1 : now;
    m->alarmClearTime = clear ? now : -1;
    m->euAlarmClearType = clear ? AUTO : NOTCLEAR;
    m->euIsCanAutoClearType = item->IsAutoClean;
    m->euIsGlobal = 0;
    m->euEventType = item->EventType;

    ALM_Json_Para_def *location = new (std::nothrow) ALM_Json_Para_def;
    ALM_Json_Para_def *appendInfo = new (std::nothrow) ALM_Json_Para_def;
    if (location != nullptr && appendInfo != nullptr) {
        ALM_ContructLocationAndAppendParainfo(alarm, item, location, appendInfo);
    }
    // A text that could not be built is logged and stays empty in the record. The alarm is queued
    // all the same, since losing it would be worse than losing the text.
    if (location == nullptr || location->Json_para_Value == nullptr) {
        ALM_ERR("build location failed");
    } else {
        alm::CopyCut(m->location, sizeof(m->location), location->Json_para_Value, 1023);
    }
    if (appendInfo == nullptr || appendInfo->Json_para_Value == nullptr) {
        ALM_ERR("build appendInfo failed");
    } else {
        alm::CopyCut(m->appendInfo, sizeof(m->appendInfo), appendInfo->Json_para_Value, 1023);
    }
    // The record has its own copies by now, so the working buffers can go.
    deleteALM_Json_ParaPtr(location);
    deleteALM_Json_ParaPtr(appendInfo);
    // The definitions are not needed beyond this point. Unlocking here means that the two locks
    // are never held together in this method.
    confLock.unlock();

    {
        // The limit is tested again where the record is queued: senders that
        // passed the first test together cannot go past it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (alarmList.size() >= kQueueLimit) {
            ALM_ERR("the alarm queue is full, this alarm has been removed !");
            free(m);
            return false;
        }
        // The application data is copied here because InitXML writes it under this same lock.
        alm::CopyField(m->strAppId, sizeof(m->strAppId), appId.c_str());
        alm::CopyField(m->appName, sizeof(m->appName), appName.c_str());
        alarmList.push_back(m);
    }
    m_queued.notify_one();
    return true;
}

// Moves the oldest records, at most kBatchSize of them, to the end of the given list. The splice
// relinks the list nodes, so no record is copied, and ownership passes to the receiver. An empty
// queue adds nothing. Records taken out no longer count towards the queue limit.
void AlarmManager::getSendAlarmDatas(std::list<AlarmModel *> &out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = alarmList.size() < kBatchSize ? alarmList.size() : kBatchSize;
    std::list<AlarmModel *>::iterator end = alarmList.begin();
    std::advance(end, n);
    out.splice(out.end(), alarmList, alarmList.begin(), end);
}

int AlarmManager::getSendAlarmJsonData(std::list<AlarmModel *> &batch, char *&body, char *&bodyEncode, int &result)
{
    return BuildBatchBody<AlarmModel>(batch, &AlmJsonParser::GenRestDataJson, "malloc error.......", body, bodyEncode,
                                      result);
}

// Judges the reply and frees the batch unless it was refused. After a refusal the records are
// still in the list, so the caller can send them again; after any other verdict the list is empty.
int AlarmManager::processRestResponse(std::list<AlarmModel *> &batch, ST_REST_RESPONSE *response)
{
    int verdict = AlmPmaInterface::TestReply(response, true);
    if (verdict != AlmPmaInterface::REPLY_REFUSED) {
        // Accepted, or given up because the reply cannot be decoded at all.
        deleteAlarmModels(batch);
    }
    return verdict;
}

// Gives 1 only to the call that starts the thread; a thread already started and a failed start
// both give 0. InitXML calls it with m_mutex held, so two callers cannot both find m_nTid at 0.
int AlarmManager::initSendThread()
{
    if (m_nTid != 0) {
        return 0;
    }
    // The id goes to a local first and is stored only on success, so a failed start leaves m_nTid
    // at 0 and can be tried again.
    pthread_t tid;
    if (!StartDetached(&tid, sendAlarmToFMThreadFun, this)) {
        ALM_ERR("create send alarm thread failed!");
        return 0;
    }
    m_nTid = tid;
    return 1;
}

// A static method, because a thread entry takes a plain function; the manager arrives as the
// argument.
void *AlarmManager::sendAlarmToFMThreadFun(void *arg)
{
    RunSendLoop<AlarmManager, AlarmModel>(static_cast<AlarmManager *>(arg));
    return nullptr;
}

// Waits up to one second for a record, and not at all if one is queued. It can return with the
// queue still empty, after the timeout or a spurious wake-up, so the caller has to look for
// itself.
void AlarmManager::WaitForAlarms()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The test and the wait share one lock, so a record pushed in between cannot be missed: its
    // sender needs the mutex, which is released only once the wait has begun.
    if (alarmList.empty()) {
        m_queued.wait_for(lock, std::chrono::seconds(1));
    }
}
