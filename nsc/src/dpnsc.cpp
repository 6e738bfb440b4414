// Name-service client dispatcher: start, stop, settings and the operations
// forwarded to the name-server back-end's function table.
#include "dpnsc.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

#include "molta_log.h"
#include "vestolk.h"

#define NSC_EXPORT extern "C" __attribute__((visibility("default")))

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

namespace {

// Start state; changed only by compare-and-swap so that of two concurrent
// starts exactly one proceeds.
uint8_t g_sNscinitStarted = 0;
uint8_t g_sNscinitComplete = 0;
// Bit 0: a stop has begun.
uint32_t g_nscMask = 0;
constexpr uint32_t kStopping = 1u;

bool LogOn(int level) {
  int configured = GetMoltaLogLevel();
  return configured <= level || configured == 5;
}

#define NSC_LOG(level, ...)                                               \
  do {                                                                    \
    if (LogOn(level)) GlogPrint((level), __FILE__, __LINE__, __func__, __VA_ARGS__); \
  } while (0)

bool FlagSet(const uint8_t *flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0; }

bool FlagSwap(uint8_t *flag, uint8_t from, uint8_t to) {
  return __atomic_compare_exchange_n(flag, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

NscSlotFn *Table() { return __atomic_load_n(&g_pstNscInterfaces, __ATOMIC_ACQUIRE); }
void SetTable(NscSlotFn *table) { __atomic_store_n(&g_pstNscInterfaces, table, __ATOMIC_RELEASE); }
bool Stopping() { return (__atomic_load_n(&g_nscMask, __ATOMIC_ACQUIRE) & kStopping) != 0; }

unsigned int MapResult(unsigned int r) {
  return (r == 44u || r == 45u || r == 0xFFFFFFFFu) ? NSC_ERR_BACKEND : r;
}

// A start that fails after its claim leaves no back-end table behind and
// lets the next start try again.
unsigned int FailStart(unsigned int rc) {
  SetTable(nullptr);
  FlagSwap(&g_sNscinitStarted, 1, 0);
  return rc;
}

void ListInit(NscListHead *head) { head->next = head->prev = head; }

}  // namespace

// Family rules of the forwarded operations: the table and slot present,
// then (where the operation tests it) the stopping bit, then its argument
// checks.
#define NSC_SLOT_OR_SAY(fn, slot, type, missing)                       \
  NscSlotFn *tbl_ = Table();                                           \
  if (tbl_ == nullptr || tbl_[(slot)] == nullptr) {                    \
    NSC_LOG(3, missing);                                               \
    return NSC_ERR_NOT_READY;                                          \
  }                                                                    \
  type fn = reinterpret_cast<type>(tbl_[(slot)])
#define NSC_SLOT(fn, slot, type) NSC_SLOT_OR_SAY(fn, slot, type, "NSC not init]")
#define NSC_PRESENT(slot)                                              \
  do {                                                                 \
    NscSlotFn *t_ = Table();                                           \
    if (t_ == nullptr || t_[(slot)] == nullptr) {                      \
      NSC_LOG(3, "NSC not init]");                                     \
      return NSC_ERR_NOT_READY;                                        \
    }                                                                  \
  } while (0)
#define NSC_NOT_STOPPING()                   \
  do {                                       \
    if (Stopping()) return NSC_ERR_NOT_READY; \
  } while (0)
#define NSC_CHECK(cond, ...)             \
  do {                                   \
    if (!(cond)) {                       \
      NSC_LOG(3, __VA_ARGS__);           \
      return NSC_ERR_INVALID_PARAM;      \
    }                                    \
  } while (0)

/* ---------------------------------------------------------------- start */

NSC_EXPORT void NscGenDataInit(void) {
  for (NscListHead &head : g_nscGenData.lists) ListInit(&head);
  for (NscListHead &head : g_nscGenData.moreLists) ListInit(&head);
  g_nscGenData.pfnSiginfoUpdate = SiginfoUpdateCb;
}

NSC_EXPORT unsigned int NscInitCheckParas(const char *type, const char *serverAddr) {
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

NSC_EXPORT unsigned int NscNameserverReg(NscInitRecord *record) {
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
  if (snprintf_s(soName, sizeof(soName), sizeof(soName) - 1, "libmolta_nsc_%.19s.so",
                 record->szType) < 0) {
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
  const char *symbol =
      (typeLen == 3 && std::memcmp(record->szType, "qev", 3) == 0) ? "QevNscReg" : "EurekaNscReg";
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
  NscSlotFn *table =
      g_pfnNameServerInit(record->szServerAddr, record->szConnectStr, &g_nscGenData, &result);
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
                                int reconnectHoldtimeMs) {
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
    if (strncpy_s(record.szConnectStr, sizeof(record.szConnectStr), connectStr,
                  sizeof(record.szConnectStr) - 1) != 0) {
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

NSC_EXPORT unsigned int H_NscInit(const char *type, const char *serverAddr) {
  unsigned int rc = NscInit(type, serverAddr, nullptr, 0);
  memset_s(g_passwdForEurekaSsl, sizeof(g_passwdForEurekaSsl), 0, sizeof(g_passwdForEurekaSsl));
  return rc;
}

NSC_EXPORT unsigned int NscInitWithoutQuorum(const char *type, const char *serverAddr) {
  return H_NscInit(type, serverAddr);
}

NSC_EXPORT unsigned int NscInitWithConnectStr(const char *type, const char *serverAddr,
                                              const char *connectStr) {
  return NscInit(type, serverAddr, connectStr, 0);
}

NSC_EXPORT unsigned int NscInitWithReconnectHoldtimeMs(const char *type, const char *serverAddr,
                                                       int reconnectHoldtimeMs) {
  return NscInit(type, serverAddr, nullptr, reconnectHoldtimeMs);
}

/* ----------------------------------------------------------------- stop */

NSC_EXPORT unsigned int H_NscFinalize(void) {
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

NSC_EXPORT void NscSetThreadMonitor(uint32_t value) {
  g_threadMonitor = value;
  NSC_LOG(0, "g_threadMonitor=%u", value);
}

NSC_EXPORT void NscConfHealthCheck(uint32_t interval, uint32_t times) {
  g_healthCheckInterval = interval;
  g_healthCheckTimes = times;
  NSC_LOG(0, "g_healthCheckInterval=%u,g_healthCheckTimes=%u", interval, times);
}

NSC_EXPORT void NscSetPollingCycle(uint32_t value) {
  g_pollingCycle = value;
  NSC_LOG(0, "g_pollingCycle=%u", value);
}

NSC_EXPORT void H_NscSvcDisableGlobalInit(uint8_t value) {
  g_disableGlobalInit = value;
  NSC_LOG(0, "g_disableGlobalInit=%d", static_cast<int>(value));
}

NSC_EXPORT unsigned int NscSetPasswd(const char *passwd, size_t len) {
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

NSC_EXPORT void NscErasePasswd(void) {
  memset_s(g_passwdForSsl, sizeof(g_passwdForSsl), 0, sizeof(g_passwdForSsl));
}

NSC_EXPORT unsigned int H_NscSvcSetSSLKeyPassword(const char *passwd, unsigned int len) {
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

NSC_EXPORT unsigned int SiginfoUpdateCb(void *unused, uint32_t sid, uint32_t gid, void *data,
                                        uint32_t enType) {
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

/* -------------------------------------------------- forwarded operations */

namespace {
using FnU = unsigned int (*)(uint32_t);
using FnUU = unsigned int (*)(uint32_t, uint32_t);
using FnP = unsigned int (*)(void *);
using FnPU = unsigned int (*)(void *, uint32_t);
using FnPUU = unsigned int (*)(void *, uint32_t, uint32_t);
using FnPUP = unsigned int (*)(void *, uint32_t, void *);
using FnPUUP = unsigned int (*)(void *, uint32_t, uint32_t, void *);
using FnCP = unsigned int (*)(const char *);
using FnSids = unsigned int (*)(const uint32_t *, uint32_t);
using FnOut = unsigned int (*)(uint32_t *, uint32_t *);
using FnVoid = unsigned int (*)(void);

// A query either asks for the count (count 0, no buffer) or fills a buffer
// of the given capacity.
bool CountingRuleHolds(uint32_t num, const void *buffer) {
  return (num == 0 && buffer == nullptr) || (num > 0 && buffer != nullptr);
}
}  // namespace

// Operations whose arguments pass unchanged and whose result is mapped.
#define NSC_FORWARD(name, slot, stop, type, params, args)  \
  NSC_EXPORT unsigned int name params {                    \
    NSC_SLOT(fn_, slot, type);                             \
    if (stop) NSC_NOT_STOPPING();                          \
    return MapResult(fn_ args);                            \
  }

NSC_EXPORT unsigned int NscKeepalive(void *unused1, uint32_t unused2, uint32_t a, uint32_t b) {
  (void)unused1;
  (void)unused2;
  NscSlotFn *table = Table();
  if (table == nullptr || table[0] == nullptr) return NSC_ERR_NOT_READY;
  NSC_NOT_STOPPING();
  return reinterpret_cast<FnUU>(table[0])(a, b);
}

NSC_FORWARD(NscSvcinstReg, 1, true, FnPU, (void *svcinst, uint32_t flags), (svcinst, flags))

NSC_EXPORT unsigned int H_NscSvcInstReg(void *svcinst, uint32_t flags) {
  NSC_PRESENT(1);
  NSC_NOT_STOPPING();
  NSC_CHECK(svcinst != nullptr, "invalid parameters]");
  return MapResult(NscSvcinstReg(svcinst, flags));
}

NSC_EXPORT unsigned int NscNodeinfoReg(void *nodeInfo, uint32_t flags) {
  NSC_SLOT(fn, 2, FnPU);
  NSC_NOT_STOPPING();
  NSC_CHECK(nodeInfo != nullptr, "invalid parameters]");
  return MapResult(fn(nodeInfo, flags));
}

NSC_FORWARD(NscNodeinfoUnreg, 3, false, FnPU, (void *nodeInfo, uint32_t flags), (nodeInfo, flags))

using FnUnreg = unsigned int (*)(void *, const char *, uint32_t, uint32_t, uint32_t);
NSC_FORWARD(NscSvcinstUnreg, 4, true, FnUnreg,
            (void *svcinst, const char *svcName, uint32_t reserved, uint32_t x, uint32_t y),
            (svcinst, svcName, reserved, x, y))

NSC_EXPORT unsigned int H_NscSvcInstUnregByType(void *svcinst, uint32_t x, uint32_t y) {
  NSC_PRESENT(4);
  NSC_CHECK(svcinst != nullptr, "invalid parameters]");
  return MapResult(NscSvcinstUnreg(svcinst, nullptr, 0, x, y));
}

NSC_EXPORT unsigned int H_NscSvcInstUnregByName(void *svcinst, uint32_t x, const char *name) {
  NSC_PRESENT(4);
  NSC_CHECK(svcinst != nullptr && name != nullptr, "invalid parameters]");
  return MapResult(NscSvcinstUnreg(svcinst, name, 0, x, 0));
}

using FnSiginfoSet = unsigned int (*)(uint32_t, uint32_t, void *, uint32_t, uint16_t);
NSC_FORWARD(NscSiginfoSet, 5, false, FnSiginfoSet,
            (uint32_t sid, uint32_t gid, void *data, uint32_t len, uint16_t flags),
            (sid, gid, data, len, flags))

using FnRoleChange = unsigned int (*)(void *, uint32_t, uint32_t, uint32_t, uint16_t);
NSC_FORWARD(NscSvcinstRoleChange, 6, false, FnRoleChange,
            (void *svcinst, uint32_t sid, uint32_t oldRole, uint32_t newRole, uint16_t flags),
            (svcinst, sid, oldRole, newRole, flags))

using FnResource = unsigned int (*)(void *, uint32_t, uint32_t, uint16_t);
NSC_EXPORT unsigned int NscSvcinstResourceReport(void *svcinst, void *unused, uint32_t a,
                                                 uint32_t b, uint16_t c) {
  (void)unused;
  NSC_SLOT(fn, 7, FnResource);
  return MapResult(fn(svcinst, a, b, c));
}

using FnByAttr = unsigned int (*)(const char *, const NscSvcAttr *, uint32_t, uint32_t *, void *);
NSC_EXPORT unsigned int NscSidGetByAttr(const char *nameSpace, const NscSvcAttr *attr, uint32_t x,
                                        uint32_t *pNum, void *pSvcinstInfo) {
  NSC_SLOT(fn, 8, FnByAttr);
  NSC_NOT_STOPPING();
  NSC_CHECK(nameSpace != nullptr && pNum != nullptr, "invalid parameters]");
  return MapResult(fn(nameSpace, attr, x, pNum, pSvcinstInfo));
}

NSC_EXPORT unsigned int H_NscSvcInstInfoGetByType(const char *nameSpace, uint32_t type,
                                                  uint32_t *pNum, void *pSvcinstInfo) {
  NSC_PRESENT(8);
  NSC_CHECK(nameSpace != nullptr && pNum != nullptr, "invalid parameters]");
  NSC_CHECK(CountingRuleHolds(*pNum, pSvcinstInfo),
            "H_NscSvcInstInfoGetByType: parameters are invalid]pSvcinstInfo=%p,num=%u",
            pSvcinstInfo, *pNum);
  NSC_LOG(0, "query many instances by type]type=%u", type);
  NscSvcAttr attr;
  std::memset(&attr, 0, sizeof(attr));
  attr.kind = NSC_ATTR_BY_TYPE;
  attr.value.type = type;
  return MapResult(NscSidGetByAttr(nameSpace, &attr, 0, pNum, pSvcinstInfo));
}

NSC_EXPORT unsigned int H_NscSvcInstInfoGetByName(const char *nameSpace, const char *svcName,
                                                  uint32_t *pNum, void *pSvcinstInfo) {
  NSC_PRESENT(8);
  NSC_CHECK(nameSpace != nullptr && svcName != nullptr && pNum != nullptr,
            "The parameters are invalid]nameSpace=%p,svcName=%p,pNum=%p",
            static_cast<const void *>(nameSpace), static_cast<const void *>(svcName),
            static_cast<void *>(pNum));
  NSC_CHECK(CountingRuleHolds(*pNum, pSvcinstInfo),
            "H_NscSvcInstInfoGetByName: parameters are invalid]pSvcinstInfo=%p,num=%u",
            pSvcinstInfo, *pNum);
  NSC_LOG(0, "NscSvcInstInfoGetByName]pscAppName=%s", svcName);
  NscSvcAttr attr;
  std::memset(&attr, 0, sizeof(attr));
  attr.kind = NSC_ATTR_BY_NAME;
  attr.value.name = svcName;
  return MapResult(NscSidGetByAttr(nameSpace, &attr, 0, pNum, pSvcinstInfo));
}

using FnById = unsigned int (*)(const char *, uint32_t, uint32_t, void *);
NSC_EXPORT unsigned int H_NscSvcInstInfoGetById(const char *nameSpace, uint32_t sid,
                                                uint32_t flags, void *pSvcinstInfo) {
  NSC_SLOT(fn, 9, FnById);
  NSC_CHECK(nameSpace != nullptr && pSvcinstInfo != nullptr, "invalid parameters]");
  return MapResult(fn(nameSpace, sid, flags, pSvcinstInfo));
}

using FnUUP = unsigned int (*)(uint32_t, uint32_t, void *);
NSC_FORWARD(NscSiginfoGet, 10, true, FnUUP, (uint32_t sid, uint32_t gid, void *out),
            (sid, gid, out))

using FnEid = unsigned int (*)(uint32_t, uint32_t, uint32_t *);
NSC_EXPORT unsigned int NscEidAddrGet(uint32_t eid, uint32_t type, uint32_t *ptrNid) {
  NSC_SLOT(fn, 11, FnEid);
  NSC_NOT_STOPPING();
  NSC_CHECK(ptrNid != nullptr, "invalid parameters] ptrNid=NULL");
  unsigned int rc = fn(eid, type, ptrNid);
  return (rc == 44u || rc == 45u) ? NSC_ERR_BACKEND : rc;
}

NSC_EXPORT unsigned int NscNodeinfoGet(void *pstNodeInfo, uint32_t nid) {
  NSC_SLOT(fn, 12, FnPU);
  NSC_NOT_STOPPING();
  NSC_CHECK(pstNodeInfo != nullptr, "invalid parameters]pstNodeInfo=NULL");
  return MapResult(fn(pstNodeInfo, nid));
}

NSC_FORWARD(NscSvctypeSubscribe, 13, false, FnPUUP, (void *p, uint32_t a, uint32_t b, void *q),
            (p, a, b, q))

NSC_EXPORT unsigned int H_NscSvcTypeSubscribe(void *p, uint32_t a, uint32_t b, void *q) {
  NSC_PRESENT(13);
  NSC_CHECK(p != nullptr && q != nullptr && a != 0, "invalid parameters]");
  NSC_LOG(0, "subscribe type]type=%u,subscriber_sid=0x%x", b, a);
  return MapResult(NscSvctypeSubscribe(p, a, b, q));
}

NSC_EXPORT unsigned int H_NscSvcTypeSubscribeAll(void *p, uint32_t a, void *q) {
  NSC_SLOT(fn, 15, FnPUP);
  NSC_CHECK(p != nullptr && q != nullptr && a != 0, "invalid parameters]");
  return MapResult(fn(p, a, q));
}

NSC_EXPORT unsigned int H_NscSvcTypeUnsubscribe(void *p, uint32_t a, uint32_t b) {
  NSC_SLOT(fn, 16, FnPUU);
  NSC_CHECK(p != nullptr && a != 0, "invalid parameters]");
  NSC_LOG(0, "unsubscribe type]type=%u,subscriber_sid=0x%x", b, a);
  return MapResult(fn(p, a, b));
}

NSC_EXPORT unsigned int H_NscSvcTypeUnsubscribeAll(void *p, uint32_t a) {
  NSC_SLOT(fn, 17, FnPU);
  NSC_CHECK(p != nullptr && a != 0, "invalid parameters]");
  return MapResult(fn(p, a));
}

using FnSigSub = unsigned int (*)(uint32_t, uint32_t, uint32_t, uint32_t, void *);
NSC_EXPORT unsigned int NscSiginfoSubscribe(uint32_t handle, uint32_t sid, uint32_t gid,
                                            uint32_t flags, void *pfnSiginfoUpdate) {
  NSC_SLOT(fn, 18, FnSigSub);
  NSC_NOT_STOPPING();
  NSC_CHECK(pfnSiginfoUpdate != nullptr, "invalid parameters]");
  return MapResult(fn(handle, sid, gid, flags, pfnSiginfoUpdate));
}

NSC_EXPORT unsigned int NscEidAddrSubscribe(uint32_t eid, uint32_t type, void *pfnEidUpdate) {
  NSC_SLOT(fn, 19, FnUUP);
  NSC_NOT_STOPPING();
  NSC_CHECK(pfnEidUpdate != nullptr, "invalid parameters]pfnEidUpdate=NULL");
  return MapResult(fn(eid, type, pfnEidUpdate));
}

using FnUP = unsigned int (*)(uint32_t, void *);
NSC_FORWARD(NscNodeinfoSubscribe, 20, true, FnUP, (uint32_t nid, void *pfnNodeinfoUpdate),
            (nid, pfnNodeinfoUpdate))

using FnMulti = unsigned int (*)(const char *, uint32_t, uint32_t *, void *);
NSC_FORWARD(NscSvcinstInfoGetMultitypes, 21, false, FnMulti,
            (const char *nameSpace, uint32_t sid, uint32_t *pNum, void *pSvcinstInfo),
            (nameSpace, sid, pNum, pSvcinstInfo))

NSC_EXPORT unsigned int H_NscSvcInstInfoGet(const char *nameSpace, uint32_t sid, uint32_t *pNum,
                                            void *pSvcinstInfo) {
  // Only the table is tested here; the slot is the called operation's test.
  if (Table() == nullptr) {
    NSC_LOG(3, "NSC not init]");
    return NSC_ERR_NOT_READY;
  }
  NSC_CHECK(nameSpace != nullptr && pNum != nullptr,
            "H_NscSvcInstInfoGet: parameters are invalid]pNameSpace=%p,pNum=%p",
            static_cast<const void *>(nameSpace), static_cast<void *>(pNum));
  NSC_CHECK(CountingRuleHolds(*pNum, pSvcinstInfo),
            "H_NscSvcInstInfoGet: parameters are invalid]pSvcinstInfo=%p,num=%u", pSvcinstInfo,
            *pNum);
  NSC_LOG(0, "query many instances by sid]namespace=%s,sid=0x%x,expected_um=%u", nameSpace, sid,
          *pNum);
  return MapResult(NscSvcinstInfoGetMultitypes(nameSpace, sid, pNum, pSvcinstInfo));
}

// The newer subscription and query operations word their missing-table line
// differently.
#define NSC_SLOT_H(fn, slot, type) NSC_SLOT_OR_SAY(fn, slot, type, "nsc is not initialized]")

using FnByName = unsigned int (*)(const char *, const char *, void *, uint32_t);
NSC_EXPORT unsigned int H_NscSvcSubscribeAllByName(const char *nameSpace, const char *svcName,
                                                   void *pfn, uint32_t handle) {
  NSC_SLOT_H(fn, 22, FnByName);
  NSC_NOT_STOPPING();
  NSC_CHECK(nameSpace != nullptr && svcName != nullptr && pfn != nullptr, "invalid parameters]");
  return MapResult(fn(nameSpace, svcName, pfn, handle));
}

using FnBySid = unsigned int (*)(const char *, uint32_t, void *);
NSC_EXPORT unsigned int H_NscSvcSubscribeInstBySid(const char *nameSpace, uint32_t sid, void *pfn) {
  NSC_SLOT_H(fn, 23, FnBySid);
  NSC_NOT_STOPPING();
  NSC_CHECK(pfn != nullptr, "invalid parameters]");
  return MapResult(fn(nameSpace, sid, pfn));
}

using FnGidSid = unsigned int (*)(const char *, uint32_t, uint32_t, void *);
NSC_EXPORT unsigned int H_NscSvcInstInfoGetByGidSid(const char *nameSpace, uint32_t gid,
                                                    uint32_t sid, void *pSvcinstInfo) {
  NSC_SLOT(fn, 25, FnGidSid);
  NSC_NOT_STOPPING();
  NSC_CHECK(pSvcinstInfo != nullptr, "invalid parameters]");
  return MapResult(fn(nameSpace, gid, sid, pSvcinstInfo));
}

NSC_EXPORT unsigned int NscChangeSubscribe(uint32_t type, void *pfnNamespaceUpdate) {
  NSC_SLOT(fn, 26, FnUP);
  NSC_CHECK(pfnNamespaceUpdate != nullptr, "invalid parameters]pfnNamespaceUpdate=NULL");
  NSC_LOG(0, "subscribe sid-namespace]type=%u", type);
  return MapResult(fn(type, pfnNamespaceUpdate));
}

NSC_FORWARD(NscSvcinstRegAsyn, 27, false, FnPU, (void *svcinst, uint32_t flags), (svcinst, flags))

NSC_EXPORT unsigned int H_NscSvcInstRegAsyn(void *svcinst, uint32_t flags) {
  NSC_PRESENT(27);
  NSC_CHECK(svcinst != nullptr, "invalid parameters]");
  return MapResult(NscSvcinstRegAsyn(svcinst, flags));
}

NSC_FORWARD(NscSvctypeSubscribeAsyn, 28, false, FnPUUP,
            (void *p, uint32_t a, uint32_t b, void *q), (p, a, b, q))

NSC_EXPORT unsigned int H_NscSvcTypeSubscribeAsyn(void *p, uint32_t a, uint32_t b, void *q) {
  NSC_PRESENT(28);
  NSC_CHECK(p != nullptr && q != nullptr && a != 0, "invalid parameters]");
  NSC_LOG(0, "asyn subscribe type]type=%u,subscriber_sid=0x%x", b, a);
  return MapResult(NscSvctypeSubscribeAsyn(p, a, b, q));
}

NSC_EXPORT unsigned int H_NscSvcTypeSubscribeAllAsyn(void *p, uint32_t a, void *q) {
  NSC_SLOT(fn, 29, FnPUP);
  NSC_CHECK(p != nullptr && q != nullptr && a != 0, "invalid parameters]");
  return MapResult(fn(p, a, q));
}

// Without a table these refuse as usual; a back-end without the slot has
// nothing to authorise, which counts as done.
#define NSC_AUTH(name, slot)                          \
  NSC_EXPORT unsigned int name(uint32_t sid) {        \
    NscSlotFn *table = Table();                       \
    if (table == nullptr) {                           \
      NSC_LOG(3, "NSC not init]");                    \
      return NSC_ERR_NOT_READY;                       \
    }                                                 \
    if (table[(slot)] == nullptr) return NSC_OK;      \
    return MapResult(reinterpret_cast<FnU>(table[(slot)])(sid)); \
  }
NSC_AUTH(NscAuthSvcinstAdd, 30)
NSC_AUTH(NscAuthSvcinstDel, 31)

NSC_EXPORT unsigned int NscNodeinfoRegNorepeat(void *nodeInfo, uint32_t flags) {
  NSC_SLOT(fn, 32, FnPU);
  NSC_NOT_STOPPING();
  NSC_CHECK(nodeInfo != nullptr, "invalid parameters]");
  return MapResult(fn(nodeInfo, flags));
}

NSC_FORWARD(NscForbidRegSub, 33, false, FnU, (uint32_t forbid), (forbid))

using FnHalf = unsigned int (*)(uint16_t);
NSC_EXPORT unsigned int H_NscSvcHBReqTimeout(uint32_t timeout) {
  NSC_SLOT_H(fn, 34, FnHalf);
  return fn(static_cast<uint16_t>(timeout));
}

using FnLocalReg = unsigned int (*)(uint32_t *, void *, uint32_t);
NSC_EXPORT unsigned int H_NscSvcInstInfoGetLocalReg(uint32_t *p, void *q) {
  NSC_SLOT_H(fn, 35, FnLocalReg);
  NSC_NOT_STOPPING();
  NSC_CHECK(p != nullptr && q != nullptr && *p != 0, "The parameters are invalid");
  return fn(p, q, *p);
}

NSC_EXPORT unsigned int H_NscSvcTypeUnsubscribeAsyn(void *p, uint32_t a, uint32_t b) {
  NSC_SLOT(fn, 36, FnPUU);
  NSC_CHECK(p != nullptr && a != 0, "invalid parameters]");
  NSC_LOG(0, "asyn unsubscribe type]type=%u,subscriber_sid=0x%x", b, a);
  return MapResult(fn(p, a, b));
}

NSC_EXPORT unsigned int H_NscSvcTypeUnsubscribeAllAsyn(void *p, uint32_t a) {
  NSC_SLOT(fn, 37, FnPU);
  NSC_CHECK(p != nullptr && a != 0, "invalid parameters]");
  return MapResult(fn(p, a));
}

#define NSC_BATCH(name, slot)                                                  \
  NSC_EXPORT unsigned int name(const uint32_t *sids, uint32_t uNum) {          \
    NSC_SLOT(fn, slot, FnSids);                                                \
    NSC_CHECK(sids != nullptr && uNum != 0, "invalid parameters]sids=NULL or uNum=0"); \
    return MapResult(fn(sids, uNum));                                          \
  }
NSC_BATCH(NscAuthSvcinstBatchAdd, 38)
NSC_BATCH(NscAuthSvcinstBatchDel, 39)
NSC_BATCH(NscSvcinstBatchUnreg, 40)
NSC_BATCH(NscNodeinfoBatchUnreg, 41)

using FnGidBatch = unsigned int (*)(uint32_t, const uint32_t *, uint32_t);
NSC_EXPORT unsigned int NscSvcinstBatchUnregWithGid(uint32_t gid, const uint32_t *sids,
                                                    uint32_t uNum) {
  NscSlotFn *table = Table();
  if (table == nullptr || (table[42] == nullptr && table[40] == nullptr)) {
    NSC_LOG(3, "NSC not init]");
    return NSC_ERR_NOT_READY;
  }
  NSC_NOT_STOPPING();
  // Back-ends without the gid form unregister by sid alone.
  if (table[42] != nullptr) return MapResult(reinterpret_cast<FnGidBatch>(table[42])(gid, sids, uNum));
  return MapResult(reinterpret_cast<FnSids>(table[40])(sids, uNum));
}

using FnPP = unsigned int (*)(void *, void *);
NSC_FORWARD(NscNodeinfoGetAndSubscribe, 43, true, FnPP, (void *pstNodeInfo, void *pfn),
            (pstNodeInfo, pfn))

NSC_EXPORT unsigned int H_NscSvcHBReqTimeoutCbSet(void *pfn) {
  NSC_SLOT(fn, 44, FnP);
  return fn(pfn);
}

NSC_EXPORT unsigned int H_NscSvcUpdateServerAddr(const char *serverAddr) {
  NSC_SLOT(fn, 45, FnCP);
  return fn(serverAddr);
}

NSC_EXPORT unsigned int NscNodeinfoSet(void *nodeInfo) {
  NSC_SLOT(fn, 46, FnP);
  NSC_CHECK(nodeInfo != nullptr, "invalid parameters]");
  return MapResult(fn(nodeInfo));
}

NSC_FORWARD(NscNodeinfoUnsubscribe, 47, false, FnU, (uint32_t nid), (nid))
NSC_FORWARD(H_NscSvcInstAttrUpdate, 48, true, FnP, (void *attr), (attr))

#define NSC_GET_ALL(name, slot)                                                \
  NSC_EXPORT unsigned int name(uint32_t *sids, uint32_t *uNum) {               \
    NSC_SLOT(fn, slot, FnOut);                                                 \
    NSC_CHECK(sids != nullptr && uNum != nullptr, "invalid parameters]sids=NULL or uNum=NULL"); \
    return MapResult(fn(sids, uNum));                                          \
  }
NSC_GET_ALL(NscGetAllSids, 49)
NSC_GET_ALL(NscGetAllNids, 50)

NSC_EXPORT unsigned int NscUuidSet(const char *uuid) {
  NSC_SLOT(fn, 51, FnCP);
  NSC_CHECK(uuid != nullptr, "invalid parameters]uuid=NULL");
  return MapResult(fn(uuid));
}

NSC_EXPORT unsigned int NscRoleSet(uint32_t sid, uint32_t role) {
  NSC_SLOT(fn, 52, FnUU);
  NSC_CHECK(sid != 0, "invalid parameters]sid=0");
  return MapResult(fn(sid, role));
}

NSC_EXPORT unsigned int NscGidSet(uint32_t sid, uint32_t gid) {
  NSC_SLOT(fn, 53, FnUU);
  NSC_CHECK(sid != 0, "invalid parameters]sid=0");
  return MapResult(fn(sid, gid));
}

NSC_EXPORT unsigned int NscNidSet(uint32_t sid, uint32_t nid) {
  NSC_SLOT(fn, 54, FnUU);
  NSC_CHECK(sid != 0 && nid != 0, "invalid parameters]sid=0");
  return MapResult(fn(sid, nid));
}

using FnSidsUuid = unsigned int (*)(const uint32_t *, uint32_t, const char *);
NSC_EXPORT unsigned int NscAuthSvcinstBatchAddWithUuid(const uint32_t *sids, uint32_t uNum,
                                                       const char *uuid) {
  NSC_SLOT(fn, 55, FnSidsUuid);
  NSC_CHECK(sids != nullptr && uNum != 0, "invalid parameters]sids=NULL or uNum=0");
  return MapResult(fn(sids, uNum, uuid));
}

NSC_FORWARD(H_NscAsynCommitPush, 56, false, FnVoid, (void), ())

NSC_EXPORT void NscRegSnmExitCallback(void *pfnExit) {
  NscSlotFn *table = Table();
  if (table == nullptr || table[57] == nullptr) {
    NSC_LOG(3, "NSC not init]");
    return;
  }
  reinterpret_cast<void (*)(void *)>(table[57])(pfnExit);
}

// Only forwards: the dispatcher's own state stays as it is.
NSC_FORWARD(NscQevFinalize, 58, false, FnVoid, (void), ())

NSC_EXPORT unsigned int H_NscSetSvcInstAttrCb(void *pfn) {
  NSC_SLOT(fn, 59, FnP);
  return fn(pfn);
}
