// The exported alarm interface: argument checks, the alarm buffers and
// records, and the hand-over of a copy to the managers.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "AlarmAdapter.h"
#include "Alarm.h"
#include "AlarmInterface.h"
#include "AlarmManager.h"
#include "AlarmManagerEx.h"
#include "vestolk.h"

// Checks the arguments of C calls, builds two kinds of alarm record for the caller, and passes
// their contents to the managers. The first kind is one block, a header followed by a fixed number
// of parameter slots; the second is a record with a linked list of parameter nodes. First-kind
// calls that return an int give 1 for success and 0 for failure, while second-kind calls give -1
// for a rejected argument and otherwise mostly the manager's own result. Calls ending in
// 4CoProcess work on a manager the caller holds as an opaque pointer; the others use the shared
// instance. Sending reads the record without taking it over, so the caller still has to free it.
static_assert(sizeof(AlarmParam) == 256, "AlarmParam is 256 bytes");
static_assert(sizeof(AlarmObject) == 22, "AlarmObject header is 22 bytes");
static_assert(sizeof(TZOAlarm) == 158, "TZOAlarm is 158 bytes");
static_assert(sizeof(TZOAlarmParam) == 264, "TZOAlarmParam is 264 bytes");
static_assert(sizeof(GenClearType) == 4 && sizeof(IsRetClear) == 4, "32-bit enumerations");

namespace {

// False, with the log line "In <func>, <name> is null!", for a NULL argument.
bool NotNull(const void *p, const char *func, const char *name)
{
    if (p == nullptr) {
        ALM_ERR("In %s, %s is null!", func, name);
        return false;
    }
    return true;
}

// Pairs a pointer with the name to print for it, so that one braced list can describe a whole
// argument list.
struct NamedArg {
    const void *p;
    const char *name;
};

// NotNull for each argument in turn; false at the first NULL one.
bool AllNotNull(const char *func, std::initializer_list<NamedArg> args)
{
    for (const NamedArg &arg : args) {
        if (!NotNull(arg.p, func, arg.name)) {
            return false;
        }
    }
    return true;
}

// A text of at most maxLen characters (empty only when emptyOk); a
// violation is logged with the limit's name.
bool TextFits(const char *text, size_t maxLen, bool emptyOk, const char *limitName)
{
    // Scanning stops one character past the limit, which is enough to tell a text that fits from
    // one that does not. With a limit of 5, an 80-character text gives 6 and is refused, while a
    // text of exactly 5 passes.
    size_t len = strnlen(text, maxLen + 1);
    if (len > maxLen || (len == 0 && !emptyOk)) {
        ALM_ERR("The text is empty or longer than %s(%zu)!", limitName, maxLen);
        return false;
    }
    return true;
}

// A zeroed block. malloc and memset rather than calloc: glibc serves
// calloc past its per-thread cache, and records are made and freed at a
// high rate.
void *ZeroedBlock(size_t size)
{
    void *p = malloc(size);
    if (p != nullptr) {
        // Keeps the compiler from folding the pair back into calloc.
        __asm__ __volatile__("" : : "r"(p) : "memory");
        // Callers rely on the zeroes: a new parameter node must have a null next pointer, because
        // that is what ends the list.
        memset(p, 0, size);
    }
    return p;
}

// A second-generation record as the manager receives it: a clear for
// nClearAlarmType 1, else an alarm; parameters in list order, the first
// value of a name kept.
int SendConverted(AlarmManagerEx *manager, const TZOAlarm *record)
{
    char id[10];
    // The bytes are copied as they stand and the tenth is then overwritten with a terminator, so
    // at most nine characters of id go on even if the field holds no terminator.
    memcpy(id, record->alarmId, sizeof(id));
    id[sizeof(id) - 1] = '\0';
    // The unique_ptr owns the alarm until the hand-over at the end, so nothing leaks if the
    // function is left before that. Only the value 1 makes a clear; 0, 2 or a negative type all
    // become GENERATE.
    std::unique_ptr<AlarmEx> alarm(new (std::nothrow) AlarmEx(id, record->nClearAlarmType == 1 ? CLEAR : GENERATE));
    if (alarm == nullptr) {
        ALM_ERR("In %s, the alarm cannot be allocated!", __func__);
        return -1;
    }
    // The record's service name is not copied: the manager stamps its own
    // on every alarm it queues, so the record's never reaches the agent.
    alarm->ResetAlarmTime(record->uOccurAlarmTime);
    // The list is only read here. Its nodes stay with the record, which can be sent again or freed
    // afterwards.
    for (const TZOAlarmParam *p = record->pAlarmParamRoot; p != nullptr; p = p->pNextNode) {
        alarm->appendParameter(p->paramName, p->paramValue);
    }
    // The converted alarm is the manager's copy: handed over, not copied again.
    return manager->sendOwnedAlarm(std::move(alarm));
}

} // namespace

extern "C" {

// Gives 0 for a NULL argument or an empty file name, and 1 in the other cases, even when the
// manager could not start. Empty service ids are let through.
ALARM_API int InitAlarm(char *xmlFile, char *serviceId, char *serviceInsId, IsRetClear isRetClear)
{
    if (xmlFile == nullptr) {
        ALM_ERR("The xmlFile is null");
        return 0;
    }
    if (xmlFile[0] == '\0') {
        ALM_ERR("The xmlFile is empty");
        return 0;
    }
    if (serviceId == nullptr) {
        ALM_ERR("The serviceId is null");
        return 0;
    }
    if (serviceInsId == nullptr) {
        ALM_ERR("The serviceInsId is null");
        return 0;
    }
    // What the start rejects is logged there; the caller learns of argument errors only.
    AlarmManager::GetInstance()->InitXML(xmlFile, serviceId, serviceInsId, isRetClear == Y ? 1 : 0);
    return 1;
}

// Turns the flat block into an Alarm on the stack and lets the manager build its queue record from
// that. The result 1 means that the block was read, not that the alarm was queued: the manager's
// verdict is dropped, and its reasons appear in the log alone.
ALARM_API int SendAlarm(AlarmObject *pAlarmObject)
{
    if (!NotNull(pAlarmObject, __func__, "pAlarmObject")) {
        return 0;
    }
    // The loop below is bounded by the allocated number of slots, not by the number filled. A
    // difference between the two is logged and does not stop the send.
    ALM_UINT32 max = pAlarmObject->paramMaxNum;
    if (pAlarmObject->paramActNum != max) {
        ALM_ERR("The alarm param number is error");
    }
    char id[10];
    // The id is copied into a ten-byte local, nine characters plus the terminator, before the
    // Alarm is built from it.
    alm::CopyCut(id, sizeof(id), pAlarmObject->alarmId, 9);
    Alarm alarm(id, pAlarmObject->alarmType == CLEAR_ALARM ? CLEAR : GENERATE);
    for (ALM_UINT32 i = 0; i < max; ++i) {
        const AlarmParam &slot = pAlarmObject->alarmParam[i];
        char name[128];
        char value[128];
        alm::CopyCut(name, sizeof(name), slot.paramName, 127);
        alm::CopyCut(value, sizeof(value), slot.paramValue, 127);
        alarm.AppendParameter(name, value);
    }
    (void)AlarmManager::GetInstance()->SendAlarm(&alarm);
    return 1;
}

// Makes the header and all slots in one zeroed block, so one free releases everything. Three
// parameters take 22 + 3 x 256 = 790 bytes. The slot number is fixed from here on: AppendParam
// fills slots but cannot add any. The caller owns the result and gives it back through
// FreeAlarmObject.
ALARM_API AlarmObject *AllocAlarmObject(char *inAlarmId, GenClearType typeCode, unsigned int paramNum)
{
    if (inAlarmId == nullptr) {
        ALM_ERR("AlarmId input is null");
        return nullptr;
    }
    // The null pointer is not followed, since sizeof only looks at the type of its operand.
    // Bounding the scan by the field size means that a result equal to that size leaves no room
    // for the terminator, which is the "too long" case below.
    size_t idLen = strnlen(inAlarmId, sizeof(((AlarmObject *)nullptr)->alarmId));
    if (idLen == 0) {
        ALM_ERR("AlarmId input is empty");
        return nullptr;
    }
    if (idLen >= sizeof(((AlarmObject *)nullptr)->alarmId)) {
        ALM_ERR("AlarmId input is too long");
        return nullptr;
    }
    if (paramNum == 0) {
        ALM_ERR("AlarmParam number input is 0");
        return nullptr;
    }
    // In size_t: 22 + 256 x paramNum does not fit 32 bits from 16,777,216 slots on.
    size_t len = sizeof(AlarmObject) + sizeof(AlarmParam) * static_cast<size_t>(paramNum);
    // The zeroes make every slot an empty name and an empty value until AppendParam fills it.
    AlarmObject *obj = static_cast<AlarmObject *>(calloc(1, len));
    if (!NotNull(obj, __func__, "pAlarmObject")) {
        return nullptr;
    }
    obj->alarmType = typeCode;
    obj->paramMaxNum = paramNum;
    obj->paramActNum = 0;
    (void)strcpy_s(obj->alarmId, sizeof(obj->alarmId), inAlarmId);
    ALM_INFO("the len of alarm memory is %ud, len of AlarmObject is %ud, len of AlarmParam is %ud",
             static_cast<unsigned>(len), static_cast<unsigned>(sizeof(AlarmObject)),
             static_cast<unsigned>(sizeof(AlarmParam)));
    return obj;
}

// Header and slots share one block, so there is nothing else to release. NULL is accepted, because
// free ignores it.
ALARM_API void FreeAlarmObject(AlarmObject *pAlarmObject)
{
    free(pAlarmObject);
}

// Writes into the next unused slot, whose index is the number filled so far. With room for 2, the
// first two calls use slots 0 and 1, and a third finds act = 2, gives 0 and changes nothing.
ALARM_API int AppendParam(AlarmObject *pAlarmObject, char *paramName, char *paramValue)
{
    if (pAlarmObject == nullptr || paramName == nullptr || paramValue == nullptr) {
        ALM_ERR("AppendParam() pAlarmObject,paramName,paramValue is NULL");
        return 0;
    }
    ALM_UINT32 act = pAlarmObject->paramActNum;
    ALM_UINT32 max = pAlarmObject->paramMaxNum;
    if (act >= max) {
        ALM_ERR("This pair of param is num %ud, and the max num is %ud", act, max);
        return 0;
    }
    AlarmParam *slot = &pAlarmObject->alarmParam[act];
    alm::CopyCut(slot->paramName, sizeof(slot->paramName), paramName, 127);
    alm::CopyCut(slot->paramValue, sizeof(slot->paramValue), paramValue, 127);
    // The count goes up only after both texts are in place, so it never covers a half-written
    // slot.
    pAlarmObject->paramActNum = act + 1;
    return 1;
}

// Makes a record with no parameters and a time of 0; TZOAppendAlarmParam and TZOResetAlarmTime
// fill these in later. The type is stored unchecked and is interpreted only when the record is
// sent. The caller releases the record with TZOFreeAlarm.
ALARM_API TZOAlarm *TZOAllocAlarm(const char *pStrAlarmId, int nAlarmType)
{
    if (!NotNull(pStrAlarmId, __func__, "pStrAlarmId")) {
        return nullptr;
    }
    TZOAlarm *alarm = static_cast<TZOAlarm *>(ZeroedBlock(sizeof(TZOAlarm)));
    if (!NotNull(alarm, __func__, "pTZOAlarmObject")) {
        return nullptr;
    }
    alarm->nClearAlarmType = nAlarmType;
    alarm->uOccurAlarmTime = 0;
    alarm->pAlarmParamRoot = nullptr;
    alm::CopyField(alarm->alarmId, sizeof(alarm->alarmId), pStrAlarmId);
    ALM_INFO("the len of alarm memory is %ud, len of AlarmObjectEx is %ud, len of AlarmParam is %ud",
             static_cast<unsigned>(sizeof(TZOAlarm)), static_cast<unsigned>(sizeof(TZOAlarm)),
             static_cast<unsigned>(sizeof(TZOAlarmParam)));
    return alarm;
}

ALARM_API int TZOSetAlarmServiceName(TZOAlarm *pAlarm, char *pStrServiceName)
{
    if (!NotNull(pAlarm, __func__, "pAlarm")) {
        return -1;
    }
    alm::CopyField(pAlarm->serviceName, sizeof(pAlarm->serviceName), pStrServiceName);
    return 0;
}

// Adds one node at the end of the record's list, so parameters are later read in the order they
// were appended. There is no fixed maximum, unlike the slots of an AlarmObject. A return of -1
// leaves the list as it was.
ALARM_API int TZOAppendAlarmParam(TZOAlarm *pTZOAlarmObject, const char *pStrParamName, const char *pStrParamValue)
{
    if (!AllNotNull(__func__, {{pTZOAlarmObject, "pTZOAlarmObject"},
                               {pStrParamName, "pStrParamName"},
                               {pStrParamValue, "pStrParamValue"}})) {
        return -1;
    }
    TZOAlarmParam *node = static_cast<TZOAlarmParam *>(ZeroedBlock(sizeof(TZOAlarmParam)));
    if (!NotNull(node, __func__, "pTZOAlarmObject")) {
        return -1;
    }
    ALM_INFO("the len of alarm memory is %ud, len of TZOAlarmParam is %ud, len of AlarmParam is %ud",
             static_cast<unsigned>(sizeof(TZOAlarmParam)), static_cast<unsigned>(sizeof(TZOAlarmParam)),
             static_cast<unsigned>(sizeof(AlarmParam)));
    // The count passed on is at most 127, so a longer text is cut to its first 127 characters
    // instead of being refused. Both copies finish before the node is linked; on failure it can
    // therefore simply be freed, as nothing points to it yet.
    if (strncpy_s(node->paramName, sizeof(node->paramName), pStrParamName, strnlen(pStrParamName, 127)) != 0 ||
        strncpy_s(node->paramValue, sizeof(node->paramValue), pStrParamValue, strnlen(pStrParamValue, 127)) != 0) {
        free(node);
        ALM_ERR("strncpy_s failed........");
        return -1;
    }
    TZOAlarmParam *last = pTZOAlarmObject->pAlarmParamRoot;
    if (last == nullptr) {
        pTZOAlarmObject->pAlarmParamRoot = node;
    } else {
        // The record keeps no tail pointer, so each append walks the list from the root and takes
        // longer as parameters are added.
        while (last->pNextNode != nullptr) {
            last = last->pNextNode;
        }
        last->pNextNode = node;
    }
    return 0;
}

// The smallest time accepted is 1,000,000,000. Anything lower gives -1 without a log line and
// keeps the time already stored.
ALARM_API int TZOResetAlarmTime(TZOAlarm *pTZOAlarmObject, long long uOccurAlarmTime)
{
    if (pTZOAlarmObject == nullptr || uOccurAlarmTime <= 999999999LL) {
        return -1;
    }
    pTZOAlarmObject->uOccurAlarmTime = uOccurAlarmTime;
    return 0;
}

// Releases the parameter nodes and then the record itself. Every node must come from malloc, as
// those of TZOAppendAlarmParam do, and neither the record nor its nodes may be used afterwards.
ALARM_API int TZOFreeAlarm(TZOAlarm *pTZOAlarmObject)
{
    if (!NotNull(pTZOAlarmObject, __func__, "pTZOAlarmObject")) {
        return -1;
    }
    TZOAlarmParam *p = pTZOAlarmObject->pAlarmParamRoot;
    while (p != nullptr) {
        // The link has to be read before the free, because the node's memory is gone after it.
        TZOAlarmParam *next = p->pNextNode;
        free(p);
        p = next;
    }
    free(pTZOAlarmObject);
    return 0;
}

ALARM_API int TZOInitGravmoth(void)
{
    return AlarmManagerEx::getInstance()->initManager();
}

// Checks for NULL alone; the texts and the flag go to the shared manager unchanged, and its result
// is the caller's.
ALARM_API int TZORegisterRsetClearInfo(const char *pStrServiceName, const char *pStrServiceId,
                                       const char *pStrServiceInsId, int nRsetClear)
{
    if (!AllNotNull(__func__, {{pStrServiceName, "pStrServiceName"},
                               {pStrServiceId, "pStrServiceId"},
                               {pStrServiceInsId, "pStrServiceInsId"}})) {
        return -1;
    }
    return AlarmManagerEx::getInstance()->addServiceInfo(pStrServiceName, pStrServiceId, pStrServiceInsId, nRsetClear);
}

ALARM_API int TZORegisterInfo(const char *pStrServiceName, const char *pServiceLabel)
{
    if (!AllNotNull(__func__, {{pStrServiceName, "pStrServiceName"}, {pServiceLabel, "pServiceLabel"}})) {
        return -1;
    }
    // Neither text may be empty here. The tests stop at the first failure, so the log names one
    // limit even if both texts are wrong.
    if (!TextFits(pStrServiceName, ALARM_SERVICENAME_MAXLEN, false, "ALARM_SERVICENAME_MAXLEN") ||
        !TextFits(pServiceLabel, ALARM_SERVICELABEL_MAXLEN, false, "ALARM_SERVICELABEL_MAXLEN")) {
        return -1;
    }
    return AlarmManagerEx::getInstance()->RegisterInfo(pStrServiceName, pServiceLabel);
}

// The record stays the caller's whatever the result, and still needs TZOFreeAlarm.
ALARM_API int TZOSendAlarm(TZOAlarm *pAlarmEx)
{
    if (!NotNull(pAlarmEx, __func__, "pAlarmEx")) {
        return -1;
    }
    return SendConverted(AlarmManagerEx::getInstance(), pAlarmEx);
}

ALARM_API int TZORegisterAlarmCheckCallBackFun(const char *szServiceName, AlarmCheckFun callbackFun)
{
    // The cast turns the function pointer into a data pointer, so that it can go through the same
    // NULL test as the text.
    if (!AllNotNull(__func__,
                    {{szServiceName, "szServiceName"}, {reinterpret_cast<const void *>(callbackFun), "callbackFun"}})) {
        return -1;
    }
    return AlarmManagerEx::getInstance()->RegAlarmCheckInterface(szServiceName, callbackFun);
}

// Creates a separate manager and returns it as the handle that the other 4CoProcess calls cast
// back, so they must be given exactly this pointer. Empty texts pass, NULL and overlong ones do
// not. NULL is returned for any failure.
ALARM_API void *TZOInitGravmoth4CoProcess(const char *pStrAppId, const char *pStrServiceName, const char *pStrNodeIp,
                                          const char *pStrServiceIp)
{
    if (!AllNotNull(__func__, {{pStrAppId, "pStrAppId"},
                               {pStrServiceName, "pStrServiceName"},
                               {pStrNodeIp, "pStrNodeIp"},
                               {pStrServiceIp, "pStrServiceIp"}})) {
        return nullptr;
    }
    if (!TextFits(pStrAppId, ALARM_APPID_MAXLEN, true, "ALARM_APPID_MAXLEN") ||
        !TextFits(pStrServiceName, ALARM_SERVICENAME_MAXLEN, true, "ALARM_SERVICENAME_MAXLEN") ||
        !TextFits(pStrNodeIp, ALARM_NODEIP_MAXLEN, true, "ALARM_NODEIP_MAXLEN") ||
        !TextFits(pStrServiceIp, ALARM_SERVICEIP_MAXLEN, true, "ALARM_SERVICEIP_MAXLEN")) {
        return nullptr;
    }
    AlarmManagerEx *manager = new (std::nothrow) AlarmManagerEx(0);
    if (manager == nullptr) {
        ALM_ERR("In %s, the manager cannot be allocated!", __func__);
        return nullptr;
    }
    // A manager that did not initialise is destroyed here, so the caller never holds one that is
    // only half set up.
    if (manager->initManager(pStrAppId, pStrServiceName, pStrNodeIp, pStrServiceIp) != 0) {
        delete manager;
        return nullptr;
    }
    return manager;
}

ALARM_API int TZORegisterRsetClearInfo4CoProcess(void *pAlarmManagerInstance, const char *pStrServiceName,
                                                 const char *pStrServiceId, const char *pStrServiceInsId,
                                                 int nRsetClear)
{
    if (!AllNotNull(__func__, {{pAlarmManagerInstance, "pAlarmManagerInstance"},
                               {pStrServiceName, "pStrServiceName"},
                               {pStrServiceId, "pStrServiceId"},
                               {pStrServiceInsId, "pStrServiceInsId"}})) {
        return -1;
    }
    // Only a flag of 1 demands that all three texts have content. With any other value they may be
    // empty, but their maximum lengths still apply.
    bool emptyOk = nRsetClear != 1;
    if (!TextFits(pStrServiceName, ALARM_SERVICENAME_MAXLEN, emptyOk, "ALARM_SERVICENAME_MAXLEN") ||
        !TextFits(pStrServiceId, ALARM_SERVICEID_MAXLEN, emptyOk, "ALARM_SERVICEID_MAXLEN") ||
        !TextFits(pStrServiceInsId, ALARM_SERVICEINSID_MAXLEN, emptyOk, "ALARM_SERVICEINSID_MAXLEN")) {
        return -1;
    }
    return static_cast<AlarmManagerEx *>(pAlarmManagerInstance)
        ->addServiceInfo(pStrServiceName, pStrServiceId, pStrServiceInsId, nRsetClear);
}

ALARM_API int TZORegisterRsetClear(void *pAlarmManagerInstance)
{
    if (!NotNull(pAlarmManagerInstance, __func__, "pAlarmManagerInstance")) {
        return -1;
    }
    return static_cast<AlarmManagerEx *>(pAlarmManagerInstance)->RegisterRsetClear();
}

ALARM_API int TZORegisterInfo4CoProcess(void *pAlarmManagerInstance, const char *pStrServiceLabel)
{
    if (!AllNotNull(__func__,
                    {{pAlarmManagerInstance, "pAlarmManagerInstance"}, {pStrServiceLabel, "pStrServiceLabel"}})) {
        return -1;
    }
    if (!TextFits(pStrServiceLabel, ALARM_SERVICELABEL_MAXLEN, false, "ALARM_SERVICELABEL_MAXLEN")) {
        return -1;
    }
    AlarmManagerEx *manager = static_cast<AlarmManagerEx *>(pAlarmManagerInstance);
    // The caller passes no service name in this variant: the one held by the manager is used,
    // which ties the label to that handle.
    return manager->RegisterInfo(manager->getServiceName(), pStrServiceLabel);
}

// Converts the record as TZOSendAlarm does, but queues it on the manager behind the handle instead
// of the shared one.
ALARM_API int TZOSendAlarm4CoProcess(void *pAlarmManagerInstance, TZOAlarm *pAlarmEx)
{
    if (!AllNotNull(__func__, {{pAlarmManagerInstance, "pAlarmManagerInstance"}, {pAlarmEx, "pAlarmEx"}})) {
        return -1;
    }
    return SendConverted(static_cast<AlarmManagerEx *>(pAlarmManagerInstance), pAlarmEx);
}

ALARM_API int TZORegisterAlarmCheckCallBackFun4CoProcess(void *pAlarmManagerInstance, AlarmCheckFun callbackFun)
{
    if (!AllNotNull(__func__, {{pAlarmManagerInstance, "pAlarmManagerInstance"},
                               {reinterpret_cast<const void *>(callbackFun), "callbackFun"}})) {
        return -1;
    }
    AlarmManagerEx *manager = static_cast<AlarmManagerEx *>(pAlarmManagerInstance);
    // As with the label, the callback is registered under the service name the manager already
    // holds.
    return manager->RegAlarmCheckInterface(manager->getServiceName(), callbackFun);
}

} // extern "C"
