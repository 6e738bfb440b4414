// Name-service client dispatcher: start, stop, settings and the fan-out of
// signal-information updates.
#include "dpnsc.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

#include "molta_log.h"
#include "vestolk.h"
#include "dpnsc_internal.h"

#ifndef NSC_MOLTA_VERSION
#define NSC_MOLTA_VERSION "unknown"
#endif
#ifndef NSC_GIT_VERSION
#define NSC_GIT_VERSION "unknown"
#endif

// Back-ends read these by name: their C types and sizes are part of the ABI.
static_assert(sizeof(NscInitRecord) == 1044, "start record size");
static_assert(offsetof(NscInitRecord, ucReconnectHoldtime) == 19, "hold-time byte");
static_assert(offsetof(NscInitRecord, szServerAddr) == 20, "server address");
static_assert(offsetof(NscInitRecord, szConnectStr) == 532, "connect string");
static_assert(sizeof(NscGenData) == 152, "shared data block size");
static_assert(offsetof(NscGenData, reserved) == 80, "back-end field");
static_assert(offsetof(NscGenData, moreLists) == 96, "lists 5 to 7");
static_assert(offsetof(NscGenData, pfnSiginfoUpdate) == 144, "update callback");
static_assert(sizeof(NscSiginfoNode) == 296, "node size");
static_assert(offsetof(NscSiginfoNode, handle) == 272, "node handle");
static_assert(offsetof(NscSiginfoNode, gid) == 276, "node gid");
static_assert(offsetof(NscSiginfoNode, sid) == 280, "node sid");
static_assert(offsetof(NscSiginfoNode, pfnCallback) == 288, "node callback");
static_assert(sizeof(NscSiginfoRecord) == 408, "signal-information record size");
static_assert(offsetof(NscSiginfoRecord, sid) == 256, "record sid");
static_assert(offsetof(NscSiginfoRecord, gid) == 260, "record gid");
static_assert(offsetof(NscSiginfoRecord, valid) == 264, "record flag");
static_assert(offsetof(NscSiginfoRecord, data) == 400, "record data");
static_assert(offsetof(NscSvcAttr, value) == 8, "attribute value");

#define NSC_EXPORT_OBJ __attribute__((visibility("default")))
NSC_EXPORT_OBJ uint32_t g_threadMonitor = 0;
NSC_EXPORT_OBJ uint32_t g_healthCheckInterval = 0;
NSC_EXPORT_OBJ uint32_t g_healthCheckTimes = 0;
NSC_EXPORT_OBJ uint32_t g_pollingCycle = 0;
NSC_EXPORT_OBJ uint8_t g_disableGlobalInit = 0;
NSC_EXPORT_OBJ char g_passwdForSsl[NSC_PASSWD_BUF_LEN] = {0};
NSC_EXPORT_OBJ char g_passwdForEurekaSsl[NSC_PASSWD_BUF_LEN] = {0};
NSC_EXPORT_OBJ NscGenData g_nscGenData = {};
NSC_EXPORT_OBJ void *g_dlHandle = nullptr;
NSC_EXPORT_OBJ NscRegFn g_pfnNameServerInit = nullptr;
NSC_EXPORT_OBJ NscSlotFn *g_pstNscInterfaces = nullptr;

namespace nsc_internal {

uint32_t g_nscMask = 0;

} // namespace nsc_internal

using namespace nsc_internal;

namespace {

// Start state; changed only by compare-and-swap so that of two concurrent
// starts exactly one proceeds.
uint8_t g_sNscinitStarted = 0;
uint8_t g_sNscinitComplete = 0;

bool FlagSet(const uint8_t *flag)
{
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}

bool FlagSwap(uint8_t *flag, uint8_t from, uint8_t to)
{
    return __atomic_compare_exchange_n(flag, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void SetTable(NscSlotFn *table)
{
    __atomic_store_n(&g_pstNscInterfaces, table, __ATOMIC_RELEASE);
}

// A start that fails after its claim leaves no back-end table behind and
// lets the next start try again.
unsigned int FailStart(unsigned int rc)
{
    SetTable(nullptr);
    FlagSwap(&g_sNscinitStarted, 1, 0);
    return rc;
}

void ListInit(NscListHead *head)
{
    head->next = head->prev = head;
}

} // namespace

/* ---------------------------------------------------------------- start */

NSC_EXPORT void NscGenDataInit(void)
{
    for (NscListHead &head : g_nscGenData.lists) ListInit(&head);
    for (NscListHead &head : g_nscGenData.moreLists) ListInit(&head);
    g_nscGenData.pfnSiginfoUpdate = SiginfoUpdateCb;
}

NSC_EXPORT unsigned int NscInitCheckParas(const char *type, const char *serverAddr)
{
    if (type == nullptr || serverAddr == nullptr ||
        (std::strcmp(type, "eureka") != 0 && std::strcmp(type, "qev") != 0)) {
        NSC_LOG(3, "invalid parameters]");
        NSC_LOG(3, "module start failed]name=NSC");
        return NSC_ERR_INVALID_PARAM;
    }
    if (std::strchr(serverAddr, ':') == nullptr) {
        NSC_LOG(3, "invalid parameters]serverAddr=%s", serverAddr);
        return NSC_ERR_INVALID_PARAM;
    }
    return NSC_OK;
}

NSC_EXPORT unsigned int NscNameserverReg(NscInitRecord *record)
{
    if (record == nullptr) {
        NSC_LOG(3, "invalid parameters]");
        return NSC_ERR_LOAD;
    }
    // The type becomes part of a library path: at most the 19 bytes before the
    // hold-time byte, never empty, never a path.
    size_t typeLen = strnlen(record->szType, sizeof(record->szType));
    if (typeLen == 0 || std::memchr(record->szType, '/', typeLen) != nullptr) {
        NSC_LOG(3, "invalid nameserver type]type=%.19s", record->szType);
        return NSC_ERR_LOAD;
    }
    char soName[256] = {0};
    if (snprintf_s(soName, sizeof(soName), sizeof(soName) - 1, "libmolta_nsc_%.19s.so", record->szType) < 0) {
        return NSC_ERR_LOAD;
    }
    if (g_dlHandle == nullptr) {
        NSC_LOG(1, "before dlopen]so=%s", soName);
        void *handle = dlopen(soName, RTLD_LAZY | RTLD_GLOBAL);
        if (handle == nullptr) {
            const char *err = dlerror();
            NSC_LOG(3, "Open so failed]so=%s,error=%s", soName, err != nullptr ? err : "");
            return NSC_ERR_LOAD;
        }
        g_dlHandle = handle;
    }
    const char *symbol = (typeLen == 3 && std::memcmp(record->szType, "qev", 3) == 0) ? "QevNscReg" : "EurekaNscReg";
    if (g_pfnNameServerInit == nullptr) {
        NSC_LOG(1, "before dlsym]symbol=%s", symbol);
        dlerror();
        void *sym = dlsym(g_dlHandle, symbol);
        const char *err = dlerror();
        if (err != nullptr || sym == nullptr) {
            NSC_LOG(3, "Get symbol failed]symbol=%s,error=%s", symbol, err != nullptr ? err : "NULL");
            return NSC_ERR_LOAD;
        }
        g_pfnNameServerInit = reinterpret_cast<NscRegFn>(sym);
    }
    int result = record->ucReconnectHoldtime;
    NscSlotFn *table = g_pfnNameServerInit(record->szServerAddr, record->szConnectStr, &g_nscGenData, &result);
    if (table == nullptr || result != 0) {
        NSC_LOG(3, "NSC interfaces set is NULL]");
        // Nothing is forwarded through the table of a failed registration; a
        // registration without a table is a failure even when it says 0.
        SetTable(nullptr);
        return result != 0 ? static_cast<unsigned int>(result) : NSC_ERR_LOAD;
    }
    SetTable(table);
    NSC_LOG(1, "Name Server Client init successfully]");
    return NSC_OK;
}

NSC_EXPORT unsigned int NscInit(const char *type, const char *serverAddr, const char *connectStr,
                                int reconnectHoldtimeMs)
{
    if (FlagSet(&g_sNscinitStarted) && FlagSet(&g_sNscinitComplete)) {
        NSC_LOG(1, "module start success]name=NSC,init repeated");
        return NSC_OK;
    }
    if (!FlagSwap(&g_sNscinitStarted, 0, 1)) {
        NSC_LOG(2, "module start failed]name=NSC,init repeated");
        return NSC_ERR_NOT_READY;
    }
    __atomic_fetch_and(&g_nscMask, ~kStopping, __ATOMIC_ACQ_REL);
    NSC_LOG(1, "module init]name=NSC,molta version:%s", NSC_MOLTA_VERSION);
    NSC_LOG(1, "module init]name=NSC,git version:%s", NSC_GIT_VERSION);

    if (NscInitCheckParas(type, serverAddr) != NSC_OK) return FailStart(NSC_ERR_INVALID_PARAM);

    NscInitRecord record;
    std::memset(&record, 0, sizeof(record));
    if (strncpy_s(record.szType, sizeof(record.szType), type, sizeof(record.szType) - 1) != 0 ||
        strcpy_s(record.szServerAddr, sizeof(record.szServerAddr), serverAddr) != 0) {
        return FailStart(NSC_ERR_INVALID_PARAM);
    }
    record.ucReconnectHoldtime = static_cast<unsigned char>(reconnectHoldtimeMs & 0xFF);
    if (connectStr != nullptr) {
        // The connect string may carry credentials: only its length is logged.
        NSC_LOG(1, "connect_str]len=%u", static_cast<unsigned int>(std::strlen(connectStr)));
        if (strncpy_s(record.szConnectStr, sizeof(record.szConnectStr), connectStr, sizeof(record.szConnectStr) - 1) !=
            0) {
            NSC_LOG(3, "memcpy_s failed");
            return FailStart(NSC_ERR_INVALID_PARAM);
        }
    }
    NscGenDataInit();
    unsigned int rc = NscNameserverReg(&record);
    if (rc != NSC_OK) {
        FailStart(rc);
        NSC_LOG(3, "module start failed]name=NSC");
        return rc;
    }
    FlagSwap(&g_sNscinitComplete, 0, 1);
    NSC_LOG(1, "module start success]name=NSC");
    return NSC_OK;
}

NSC_EXPORT unsigned int H_NscInit(const char *type, const char *serverAddr)
{
    unsigned int rc = NscInit(type, serverAddr, nullptr, 0);
    memset_s(g_passwdForEurekaSsl, sizeof(g_passwdForEurekaSsl), 0, sizeof(g_passwdForEurekaSsl));
    return rc;
}

NSC_EXPORT unsigned int NscInitWithoutQuorum(const char *type, const char *serverAddr)
{
    return H_NscInit(type, serverAddr);
}

NSC_EXPORT unsigned int NscInitWithConnectStr(const char *type, const char *serverAddr, const char *connectStr)
{
    return NscInit(type, serverAddr, connectStr, 0);
}

NSC_EXPORT unsigned int NscInitWithReconnectHoldtimeMs(const char *type, const char *serverAddr,
                                                       int reconnectHoldtimeMs)
{
    return NscInit(type, serverAddr, nullptr, reconnectHoldtimeMs);
}

/* ----------------------------------------------------------------- stop */

NSC_EXPORT unsigned int H_NscFinalize(void)
{
    NSC_LOG(1, "module stop]name=NSC");
    NscSlotFn *table = Table();
    if (table == nullptr || table[NSC_SLOT_FINALIZE] == nullptr) {
        NSC_LOG(3, "nsc is not initialized, do not need finalize]");
        return NSC_ERR_NOT_READY;
    }
    __atomic_fetch_or(&g_nscMask, kStopping, __ATOMIC_ACQ_REL);
    unsigned int rc = reinterpret_cast<unsigned int (*)(void)>(table[NSC_SLOT_FINALIZE])();
    SetTable(nullptr);
    FlagSwap(&g_sNscinitStarted, 1, 0);
    FlagSwap(&g_sNscinitComplete, 1, 0);
    NSC_LOG(1, "module stop finish]name=NSC");
    return rc;
}

/* ------------------------------------------------------------- settings */

NSC_EXPORT void NscSetThreadMonitor(uint32_t value)
{
    g_threadMonitor = value;
    NSC_LOG(0, "g_threadMonitor=%u", value);
}

NSC_EXPORT void NscConfHealthCheck(uint32_t interval, uint32_t times)
{
    g_healthCheckInterval = interval;
    g_healthCheckTimes = times;
    NSC_LOG(0, "g_healthCheckInterval=%u,g_healthCheckTimes=%u", interval, times);
}

NSC_EXPORT void NscSetPollingCycle(uint32_t value)
{
    g_pollingCycle = value;
    NSC_LOG(0, "g_pollingCycle=%u", value);
}

NSC_EXPORT void H_NscSvcDisableGlobalInit(uint8_t value)
{
    g_disableGlobalInit = value;
    NSC_LOG(0, "g_disableGlobalInit=%d", static_cast<int>(value));
}

NSC_EXPORT unsigned int NscSetPasswd(const char *passwd, size_t len)
{
    if (passwd == nullptr || len > NSC_PASSWD_BUF_LEN - 1) {
        NSC_LOG(3, "invalid paramters]");
        return NSC_ERR_INVALID_PARAM;
    }
    if (strncpy_s(g_passwdForSsl, sizeof(g_passwdForSsl), passwd, len) != 0) {
        memset_s(g_passwdForSsl, sizeof(g_passwdForSsl), 0, sizeof(g_passwdForSsl));
        return NSC_ERR_INVALID_PARAM;
    }
    // Nothing of a longer earlier password may stay behind the new one. The
    // tail is wiped after the copy, not the whole buffer before it: a source
    // inside the buffer must still fail as an overlapping copy.
    size_t used = strlen(g_passwdForSsl) + 1;
    if (used < sizeof(g_passwdForSsl)) {
        memset_s(g_passwdForSsl + used, sizeof(g_passwdForSsl) - used, 0, sizeof(g_passwdForSsl) - used);
    }
    return NSC_OK;
}

NSC_EXPORT void NscErasePasswd(void)
{
    memset_s(g_passwdForSsl, sizeof(g_passwdForSsl), 0, sizeof(g_passwdForSsl));
}

NSC_EXPORT unsigned int H_NscSvcSetSSLKeyPassword(const char *passwd, unsigned int len)
{
    if (passwd == nullptr || len == 0 || len > NSC_PASSWD_BUF_LEN - 1) {
        NSC_LOG(3, "invalid paramters]");
        return NSC_ERR_INVALID_PARAM;
    }
    memset_s(g_passwdForEurekaSsl, sizeof(g_passwdForEurekaSsl), 0, sizeof(g_passwdForEurekaSsl));
    if (memcpy_s(g_passwdForEurekaSsl, sizeof(g_passwdForEurekaSsl), passwd, len) != 0) {
        memset_s(g_passwdForEurekaSsl, sizeof(g_passwdForEurekaSsl), 0, sizeof(g_passwdForEurekaSsl));
        return NSC_ERR_INVALID_PARAM;
    }
    return NSC_OK;
}

/* ---------------------------------------------- signal-information fan-out */

NSC_EXPORT unsigned int SiginfoUpdateCb(void *unused, uint32_t sid, uint32_t gid, void *data, uint32_t enType)
{
    (void)unused;
    NscSiginfoRecord record;
    std::memset(&record, 0, sizeof(record));
    record.sid = sid;
    record.gid = gid;
    record.valid = 1;
    record.data = data;
    NSC_LOG(0, "before entry list]enType=%d,sid=0x%x,gid=0x%x", static_cast<int>(enType), sid, gid);
    NscListHead *head = &g_nscGenData.lists[0];
    for (NscListHead *pos = head->next; pos != nullptr && pos != head; pos = pos->next) {
        NscSiginfoNode *node = reinterpret_cast<NscSiginfoNode *>(pos);
        NSC_LOG(0, "before sigupcb]sid=0x%x,gid=0x%x", node->sid, node->gid);
        if (node->gid == gid && node->pfnCallback != nullptr) node->pfnCallback(node->handle, &record, enType);
    }
    return 0;
}
