// Operations of the name-service client forwarded to the back-end's
// function table.
#include <cstring>

#include "dpnsc_internal.h"

using namespace nsc_internal;

// Family rules of the forwarded operations: the table and slot present,
// then (where the operation tests it) the stopping bit, then its argument
// checks.
#define NSC_SLOT_OR_SAY(fn, slot, type, missing)                                                                       \
    NscSlotFn *tbl_ = Table();                                                                                         \
    if (tbl_ == nullptr || tbl_[(slot)] == nullptr) {                                                                  \
        NSC_LOG(3, missing);                                                                                           \
        return NSC_ERR_NOT_READY;                                                                                      \
    }                                                                                                                  \
    type fn = reinterpret_cast<type>(tbl_[(slot)])
#define NSC_SLOT(fn, slot, type) NSC_SLOT_OR_SAY(fn, slot, type, "NSC not init]")
#define NSC_PRESENT(slot)                                                                                              \
    do {                                                                                                               \
        NscSlotFn *t_ = Table();                                                                                       \
        if (t_ == nullptr || t_[(slot)] == nullptr) {                                                                  \
            NSC_LOG(3, "NSC not init]");                                                                               \
            return NSC_ERR_NOT_READY;                                                                                  \
        }                                                                                                              \
    } while (0)
#define NSC_NOT_STOPPING()                                                                                             \
    do {                                                                                                               \
        if (Stopping()) return NSC_ERR_NOT_READY;                                                                      \
    } while (0)
#define NSC_CHECK(cond, ...)                                                                                           \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            NSC_LOG(3, __VA_ARGS__);                                                                                   \
            return NSC_ERR_INVALID_PARAM;                                                                              \
        }                                                                                                              \
    } while (0)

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
bool CountingRuleHolds(uint32_t num, const void *buffer)
{
    return (num == 0 && buffer == nullptr) || (num > 0 && buffer != nullptr);
}
} // namespace

// Operations whose arguments pass unchanged and whose result is mapped.
#define NSC_FORWARD(name, slot, stop, type, params, args)                                                              \
    NSC_EXPORT unsigned int name params                                                                                \
    {                                                                                                                  \
        NSC_SLOT(fn_, slot, type);                                                                                     \
        if (stop) NSC_NOT_STOPPING();                                                                                  \
        return MapResult(fn_ args);                                                                                    \
    }

NSC_EXPORT unsigned int NscKeepalive(void *unused1, uint32_t unused2, uint32_t a, uint32_t b)
{
    (void)unused1;
    (void)unused2;
    NscSlotFn *table = Table();
    if (table == nullptr || table[0] == nullptr) return NSC_ERR_NOT_READY;
    NSC_NOT_STOPPING();
    return reinterpret_cast<FnUU>(table[0])(a, b);
}

NSC_FORWARD(NscSvcinstReg, 1, true, FnPU, (void *svcinst, uint32_t flags), (svcinst, flags))

NSC_EXPORT unsigned int H_NscSvcInstReg(void *svcinst, uint32_t flags)
{
    NSC_PRESENT(1);
    NSC_NOT_STOPPING();
    NSC_CHECK(svcinst != nullptr, "invalid parameters]");
    return MapResult(NscSvcinstReg(svcinst, flags));
}

NSC_EXPORT unsigned int NscNodeinfoReg(void *nodeInfo, uint32_t flags)
{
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

NSC_EXPORT unsigned int H_NscSvcInstUnregByType(void *svcinst, uint32_t x, uint32_t y)
{
    NSC_PRESENT(4);
    NSC_CHECK(svcinst != nullptr, "invalid parameters]");
    return MapResult(NscSvcinstUnreg(svcinst, nullptr, 0, x, y));
}

NSC_EXPORT unsigned int H_NscSvcInstUnregByName(void *svcinst, uint32_t x, const char *name)
{
    NSC_PRESENT(4);
    NSC_CHECK(svcinst != nullptr && name != nullptr, "invalid parameters]");
    return MapResult(NscSvcinstUnreg(svcinst, name, 0, x, 0));
}

using FnSiginfoSet = unsigned int (*)(uint32_t, uint32_t, void *, uint32_t, uint16_t);
NSC_FORWARD(NscSiginfoSet, 5, false, FnSiginfoSet,
            (uint32_t sid, uint32_t gid, void *data, uint32_t len, uint16_t flags), (sid, gid, data, len, flags))

using FnRoleChange = unsigned int (*)(void *, uint32_t, uint32_t, uint32_t, uint16_t);
NSC_FORWARD(NscSvcinstRoleChange, 6, false, FnRoleChange,
            (void *svcinst, uint32_t sid, uint32_t oldRole, uint32_t newRole, uint16_t flags),
            (svcinst, sid, oldRole, newRole, flags))

using FnResource = unsigned int (*)(void *, uint32_t, uint32_t, uint16_t);
NSC_EXPORT unsigned int NscSvcinstResourceReport(void *svcinst, void *unused, uint32_t a, uint32_t b, uint16_t c)
{
    (void)unused;
    NSC_SLOT(fn, 7, FnResource);
    return MapResult(fn(svcinst, a, b, c));
}

using FnByAttr = unsigned int (*)(const char *, const NscSvcAttr *, uint32_t, uint32_t *, void *);
NSC_EXPORT unsigned int NscSidGetByAttr(const char *nameSpace, const NscSvcAttr *attr, uint32_t x, uint32_t *pNum,
                                        void *pSvcinstInfo)
{
    NSC_SLOT(fn, 8, FnByAttr);
    NSC_NOT_STOPPING();
    NSC_CHECK(nameSpace != nullptr && pNum != nullptr, "invalid parameters]");
    return MapResult(fn(nameSpace, attr, x, pNum, pSvcinstInfo));
}

NSC_EXPORT unsigned int H_NscSvcInstInfoGetByType(const char *nameSpace, uint32_t type, uint32_t *pNum,
                                                  void *pSvcinstInfo)
{
    NSC_PRESENT(8);
    NSC_CHECK(nameSpace != nullptr && pNum != nullptr, "invalid parameters]");
    NSC_CHECK(CountingRuleHolds(*pNum, pSvcinstInfo),
              "H_NscSvcInstInfoGetByType: parameters are invalid]pSvcinstInfo=%p,num=%u", pSvcinstInfo, *pNum);
    NSC_LOG(0, "query many instances by type]type=%u", type);
    NscSvcAttr attr;
    std::memset(&attr, 0, sizeof(attr));
    attr.kind = NSC_ATTR_BY_TYPE;
    attr.value.type = type;
    return MapResult(NscSidGetByAttr(nameSpace, &attr, 0, pNum, pSvcinstInfo));
}

NSC_EXPORT unsigned int H_NscSvcInstInfoGetByName(const char *nameSpace, const char *svcName, uint32_t *pNum,
                                                  void *pSvcinstInfo)
{
    NSC_PRESENT(8);
    NSC_CHECK(nameSpace != nullptr && svcName != nullptr && pNum != nullptr,
              "The parameters are invalid]nameSpace=%p,svcName=%p,pNum=%p", static_cast<const void *>(nameSpace),
              static_cast<const void *>(svcName), static_cast<void *>(pNum));
    NSC_CHECK(CountingRuleHolds(*pNum, pSvcinstInfo),
              "H_NscSvcInstInfoGetByName: parameters are invalid]pSvcinstInfo=%p,num=%u", pSvcinstInfo, *pNum);
    NSC_LOG(0, "NscSvcInstInfoGetByName]pscAppName=%s", svcName);
    NscSvcAttr attr;
    std::memset(&attr, 0, sizeof(attr));
    attr.kind = NSC_ATTR_BY_NAME;
    attr.value.name = svcName;
    return MapResult(NscSidGetByAttr(nameSpace, &attr, 0, pNum, pSvcinstInfo));
}

using FnById = unsigned int (*)(const char *, uint32_t, uint32_t, void *);
NSC_EXPORT unsigned int H_NscSvcInstInfoGetById(const char *nameSpace, uint32_t sid, uint32_t flags, void *pSvcinstInfo)
{
    NSC_SLOT(fn, 9, FnById);
    NSC_CHECK(nameSpace != nullptr && pSvcinstInfo != nullptr, "invalid parameters]");
    return MapResult(fn(nameSpace, sid, flags, pSvcinstInfo));
}

using FnUUP = unsigned int (*)(uint32_t, uint32_t, void *);
NSC_FORWARD(NscSiginfoGet, 10, true, FnUUP, (uint32_t sid, uint32_t gid, void *out), (sid, gid, out))

using FnEid = unsigned int (*)(uint32_t, uint32_t, uint32_t *);
NSC_EXPORT unsigned int NscEidAddrGet(uint32_t eid, uint32_t type, uint32_t *ptrNid)
{
    NSC_SLOT(fn, 11, FnEid);
    NSC_NOT_STOPPING();
    NSC_CHECK(ptrNid != nullptr, "invalid parameters] ptrNid=NULL");
    unsigned int rc = fn(eid, type, ptrNid);
    return (rc == 44u || rc == 45u) ? NSC_ERR_BACKEND : rc;
}

NSC_EXPORT unsigned int NscNodeinfoGet(void *pstNodeInfo, uint32_t nid)
{
    NSC_SLOT(fn, 12, FnPU);
    NSC_NOT_STOPPING();
    NSC_CHECK(pstNodeInfo != nullptr, "invalid parameters]pstNodeInfo=NULL");
    return MapResult(fn(pstNodeInfo, nid));
}

// The type subscriptions come in a waiting and an asynchronous form that
// differ only in their slots and in the wording of the log line.
#define NSC_TYPE_SUBSCRIBE(name, forward, slot, said)                                                                  \
    NSC_EXPORT unsigned int name(void *p, uint32_t a, uint32_t b, void *q)                                             \
    {                                                                                                                  \
        NSC_PRESENT(slot);                                                                                             \
        NSC_CHECK(p != nullptr && q != nullptr && a != 0, "invalid parameters]");                                      \
        NSC_LOG(0, said, b, a);                                                                                        \
        return MapResult(forward(p, a, b, q));                                                                         \
    }
#define NSC_TYPE_SUBSCRIBE_ALL(name, slot)                                                                             \
    NSC_EXPORT unsigned int name(void *p, uint32_t a, void *q)                                                         \
    {                                                                                                                  \
        NSC_SLOT(fn, slot, FnPUP);                                                                                     \
        NSC_CHECK(p != nullptr && q != nullptr && a != 0, "invalid parameters]");                                      \
        return MapResult(fn(p, a, q));                                                                                 \
    }
#define NSC_TYPE_UNSUBSCRIBE(name, slot, said)                                                                         \
    NSC_EXPORT unsigned int name(void *p, uint32_t a, uint32_t b)                                                      \
    {                                                                                                                  \
        NSC_SLOT(fn, slot, FnPUU);                                                                                     \
        NSC_CHECK(p != nullptr && a != 0, "invalid parameters]");                                                      \
        NSC_LOG(0, said, b, a);                                                                                        \
        return MapResult(fn(p, a, b));                                                                                 \
    }
#define NSC_TYPE_UNSUBSCRIBE_ALL(name, slot)                                                                           \
    NSC_EXPORT unsigned int name(void *p, uint32_t a)                                                                  \
    {                                                                                                                  \
        NSC_SLOT(fn, slot, FnPU);                                                                                      \
        NSC_CHECK(p != nullptr && a != 0, "invalid parameters]");                                                      \
        return MapResult(fn(p, a));                                                                                    \
    }

NSC_FORWARD(NscSvctypeSubscribe, 13, false, FnPUUP, (void *p, uint32_t a, uint32_t b, void *q), (p, a, b, q))
NSC_TYPE_SUBSCRIBE(H_NscSvcTypeSubscribe, NscSvctypeSubscribe, 13, "subscribe type]type=%u,subscriber_sid=0x%x")
NSC_TYPE_SUBSCRIBE_ALL(H_NscSvcTypeSubscribeAll, 15)
NSC_TYPE_UNSUBSCRIBE(H_NscSvcTypeUnsubscribe, 16, "unsubscribe type]type=%u,subscriber_sid=0x%x")
NSC_TYPE_UNSUBSCRIBE_ALL(H_NscSvcTypeUnsubscribeAll, 17)

using FnSigSub = unsigned int (*)(uint32_t, uint32_t, uint32_t, uint32_t, void *);
NSC_EXPORT unsigned int NscSiginfoSubscribe(uint32_t handle, uint32_t sid, uint32_t gid, uint32_t flags,
                                            void *pfnSiginfoUpdate)
{
    NSC_SLOT(fn, 18, FnSigSub);
    NSC_NOT_STOPPING();
    NSC_CHECK(pfnSiginfoUpdate != nullptr, "invalid parameters]");
    return MapResult(fn(handle, sid, gid, flags, pfnSiginfoUpdate));
}

NSC_EXPORT unsigned int NscEidAddrSubscribe(uint32_t eid, uint32_t type, void *pfnEidUpdate)
{
    NSC_SLOT(fn, 19, FnUUP);
    NSC_NOT_STOPPING();
    NSC_CHECK(pfnEidUpdate != nullptr, "invalid parameters]pfnEidUpdate=NULL");
    return MapResult(fn(eid, type, pfnEidUpdate));
}

using FnUP = unsigned int (*)(uint32_t, void *);
NSC_FORWARD(NscNodeinfoSubscribe, 20, true, FnUP, (uint32_t nid, void *pfnNodeinfoUpdate), (nid, pfnNodeinfoUpdate))

using FnMulti = unsigned int (*)(const char *, uint32_t, uint32_t *, void *);
NSC_FORWARD(NscSvcinstInfoGetMultitypes, 21, false, FnMulti,
            (const char *nameSpace, uint32_t sid, uint32_t *pNum, void *pSvcinstInfo),
            (nameSpace, sid, pNum, pSvcinstInfo))

NSC_EXPORT unsigned int H_NscSvcInstInfoGet(const char *nameSpace, uint32_t sid, uint32_t *pNum, void *pSvcinstInfo)
{
    // Only the table is tested here; the slot is the called operation's test.
    if (Table() == nullptr) {
        NSC_LOG(3, "NSC not init]");
        return NSC_ERR_NOT_READY;
    }
    NSC_CHECK(nameSpace != nullptr && pNum != nullptr,
              "H_NscSvcInstInfoGet: parameters are invalid]pNameSpace=%p,pNum=%p", static_cast<const void *>(nameSpace),
              static_cast<void *>(pNum));
    NSC_CHECK(CountingRuleHolds(*pNum, pSvcinstInfo),
              "H_NscSvcInstInfoGet: parameters are invalid]pSvcinstInfo=%p,num=%u", pSvcinstInfo, *pNum);
    NSC_LOG(0, "query many instances by sid]namespace=%s,sid=0x%x,expected_um=%u", nameSpace, sid, *pNum);
    return MapResult(NscSvcinstInfoGetMultitypes(nameSpace, sid, pNum, pSvcinstInfo));
}

// The newer subscription and query operations word their missing-table line
// differently.
#define NSC_SLOT_H(fn, slot, type) NSC_SLOT_OR_SAY(fn, slot, type, "nsc is not initialized]")

using FnByName = unsigned int (*)(const char *, const char *, void *, uint32_t);
NSC_EXPORT unsigned int H_NscSvcSubscribeAllByName(const char *nameSpace, const char *svcName, void *pfn,
                                                   uint32_t handle)
{
    NSC_SLOT_H(fn, 22, FnByName);
    NSC_NOT_STOPPING();
    NSC_CHECK(nameSpace != nullptr && svcName != nullptr && pfn != nullptr, "invalid parameters]");
    return MapResult(fn(nameSpace, svcName, pfn, handle));
}

using FnBySid = unsigned int (*)(const char *, uint32_t, void *);
NSC_EXPORT unsigned int H_NscSvcSubscribeInstBySid(const char *nameSpace, uint32_t sid, void *pfn)
{
    NSC_SLOT_H(fn, 23, FnBySid);
    NSC_NOT_STOPPING();
    NSC_CHECK(pfn != nullptr, "invalid parameters]");
    return MapResult(fn(nameSpace, sid, pfn));
}

using FnGidSid = unsigned int (*)(const char *, uint32_t, uint32_t, void *);
NSC_EXPORT unsigned int H_NscSvcInstInfoGetByGidSid(const char *nameSpace, uint32_t gid, uint32_t sid,
                                                    void *pSvcinstInfo)
{
    NSC_SLOT(fn, 25, FnGidSid);
    NSC_NOT_STOPPING();
    NSC_CHECK(pSvcinstInfo != nullptr, "invalid parameters]");
    return MapResult(fn(nameSpace, gid, sid, pSvcinstInfo));
}

NSC_EXPORT unsigned int NscChangeSubscribe(uint32_t type, void *pfnNamespaceUpdate)
{
    NSC_SLOT(fn, 26, FnUP);
    NSC_CHECK(pfnNamespaceUpdate != nullptr, "invalid parameters]pfnNamespaceUpdate=NULL");
    NSC_LOG(0, "subscribe sid-namespace]type=%u", type);
    return MapResult(fn(type, pfnNamespaceUpdate));
}

NSC_FORWARD(NscSvcinstRegAsyn, 27, false, FnPU, (void *svcinst, uint32_t flags), (svcinst, flags))

NSC_EXPORT unsigned int H_NscSvcInstRegAsyn(void *svcinst, uint32_t flags)
{
    NSC_PRESENT(27);
    NSC_CHECK(svcinst != nullptr, "invalid parameters]");
    return MapResult(NscSvcinstRegAsyn(svcinst, flags));
}

NSC_FORWARD(NscSvctypeSubscribeAsyn, 28, false, FnPUUP, (void *p, uint32_t a, uint32_t b, void *q), (p, a, b, q))
NSC_TYPE_SUBSCRIBE(H_NscSvcTypeSubscribeAsyn, NscSvctypeSubscribeAsyn, 28,
                   "asyn subscribe type]type=%u,subscriber_sid=0x%x")
NSC_TYPE_SUBSCRIBE_ALL(H_NscSvcTypeSubscribeAllAsyn, 29)

// Without a table these refuse as usual; a back-end without the slot has
// nothing to authorise, which counts as done.
#define NSC_AUTH(name, slot)                                                                                           \
    NSC_EXPORT unsigned int name(uint32_t sid)                                                                         \
    {                                                                                                                  \
        NscSlotFn *table = Table();                                                                                    \
        if (table == nullptr) {                                                                                        \
            NSC_LOG(3, "NSC not init]");                                                                               \
            return NSC_ERR_NOT_READY;                                                                                  \
        }                                                                                                              \
        if (table[(slot)] == nullptr) return NSC_OK;                                                                   \
        return MapResult(reinterpret_cast<FnU>(table[(slot)])(sid));                                                   \
    }
NSC_AUTH(NscAuthSvcinstAdd, 30)
NSC_AUTH(NscAuthSvcinstDel, 31)

NSC_EXPORT unsigned int NscNodeinfoRegNorepeat(void *nodeInfo, uint32_t flags)
{
    NSC_SLOT(fn, 32, FnPU);
    NSC_NOT_STOPPING();
    NSC_CHECK(nodeInfo != nullptr, "invalid parameters]");
    return MapResult(fn(nodeInfo, flags));
}

NSC_FORWARD(NscForbidRegSub, 33, false, FnU, (uint32_t forbid), (forbid))

using FnHalf = unsigned int (*)(uint16_t);
NSC_EXPORT unsigned int H_NscSvcHBReqTimeout(uint32_t timeout)
{
    NSC_SLOT_H(fn, 34, FnHalf);
    return fn(static_cast<uint16_t>(timeout));
}

using FnLocalReg = unsigned int (*)(uint32_t *, void *, uint32_t);
NSC_EXPORT unsigned int H_NscSvcInstInfoGetLocalReg(uint32_t *p, void *q)
{
    NSC_SLOT_H(fn, 35, FnLocalReg);
    NSC_NOT_STOPPING();
    NSC_CHECK(p != nullptr && q != nullptr && *p != 0, "The parameters are invalid");
    return fn(p, q, *p);
}

NSC_TYPE_UNSUBSCRIBE(H_NscSvcTypeUnsubscribeAsyn, 36, "asyn unsubscribe type]type=%u,subscriber_sid=0x%x")
NSC_TYPE_UNSUBSCRIBE_ALL(H_NscSvcTypeUnsubscribeAllAsyn, 37)

#define NSC_BATCH(name, slot)                                                                                          \
    NSC_EXPORT unsigned int name(const uint32_t *sids, uint32_t uNum)                                                  \
    {                                                                                                                  \
        NSC_SLOT(fn, slot, FnSids);                                                                                    \
        NSC_CHECK(sids != nullptr && uNum != 0, "invalid parameters]sids=NULL or uNum=0");                             \
        return MapResult(fn(sids, uNum));                                                                              \
    }
NSC_BATCH(NscAuthSvcinstBatchAdd, 38)
NSC_BATCH(NscAuthSvcinstBatchDel, 39)
NSC_BATCH(NscSvcinstBatchUnreg, 40)
NSC_BATCH(NscNodeinfoBatchUnreg, 41)

using FnGidBatch = unsigned int (*)(uint32_t, const uint32_t *, uint32_t);
NSC_EXPORT unsigned int NscSvcinstBatchUnregWithGid(uint32_t gid, const uint32_t *sids, uint32_t uNum)
{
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
NSC_FORWARD(NscNodeinfoGetAndSubscribe, 43, true, FnPP, (void *pstNodeInfo, void *pfn), (pstNodeInfo, pfn))

NSC_EXPORT unsigned int H_NscSvcHBReqTimeoutCbSet(void *pfn)
{
    NSC_SLOT(fn, 44, FnP);
    return fn(pfn);
}

NSC_EXPORT unsigned int H_NscSvcUpdateServerAddr(const char *serverAddr)
{
    NSC_SLOT(fn, 45, FnCP);
    return fn(serverAddr);
}

NSC_EXPORT unsigned int NscNodeinfoSet(void *nodeInfo)
{
    NSC_SLOT(fn, 46, FnP);
    NSC_CHECK(nodeInfo != nullptr, "invalid parameters]");
    return MapResult(fn(nodeInfo));
}

NSC_FORWARD(NscNodeinfoUnsubscribe, 47, false, FnU, (uint32_t nid), (nid))
NSC_FORWARD(H_NscSvcInstAttrUpdate, 48, true, FnP, (void *attr), (attr))

#define NSC_GET_ALL(name, slot)                                                                                        \
    NSC_EXPORT unsigned int name(uint32_t *sids, uint32_t *uNum)                                                       \
    {                                                                                                                  \
        NSC_SLOT(fn, slot, FnOut);                                                                                     \
        NSC_CHECK(sids != nullptr && uNum != nullptr, "invalid parameters]sids=NULL or uNum=NULL");                    \
        return MapResult(fn(sids, uNum));                                                                              \
    }
NSC_GET_ALL(NscGetAllSids, 49)
NSC_GET_ALL(NscGetAllNids, 50)

NSC_EXPORT unsigned int NscUuidSet(const char *uuid)
{
    NSC_SLOT(fn, 51, FnCP);
    NSC_CHECK(uuid != nullptr, "invalid parameters]uuid=NULL");
    return MapResult(fn(uuid));
}

NSC_EXPORT unsigned int NscRoleSet(uint32_t sid, uint32_t role)
{
    NSC_SLOT(fn, 52, FnUU);
    NSC_CHECK(sid != 0, "invalid parameters]sid=0");
    return MapResult(fn(sid, role));
}

NSC_EXPORT unsigned int NscGidSet(uint32_t sid, uint32_t gid)
{
    NSC_SLOT(fn, 53, FnUU);
    NSC_CHECK(sid != 0, "invalid parameters]sid=0");
    return MapResult(fn(sid, gid));
}

NSC_EXPORT unsigned int NscNidSet(uint32_t sid, uint32_t nid)
{
    NSC_SLOT(fn, 54, FnUU);
    NSC_CHECK(sid != 0 && nid != 0, "invalid parameters]sid=0");
    return MapResult(fn(sid, nid));
}

using FnSidsUuid = unsigned int (*)(const uint32_t *, uint32_t, const char *);
NSC_EXPORT unsigned int NscAuthSvcinstBatchAddWithUuid(const uint32_t *sids, uint32_t uNum, const char *uuid)
{
    NSC_SLOT(fn, 55, FnSidsUuid);
    NSC_CHECK(sids != nullptr && uNum != 0, "invalid parameters]sids=NULL or uNum=0");
    return MapResult(fn(sids, uNum, uuid));
}

NSC_FORWARD(H_NscAsynCommitPush, 56, false, FnVoid, (void), ())

NSC_EXPORT void NscRegSnmExitCallback(void *pfnExit)
{
    NscSlotFn *table = Table();
    if (table == nullptr || table[57] == nullptr) {
        NSC_LOG(3, "NSC not init]");
        return;
    }
    reinterpret_cast<void (*)(void *)>(table[57])(pfnExit);
}

// Only forwards: the dispatcher's own state stays as it is.
NSC_FORWARD(NscQevFinalize, 58, false, FnVoid, (void), ())

NSC_EXPORT unsigned int H_NscSetSvcInstAttrCb(void *pfn)
{
    NSC_SLOT(fn, 59, FnP);
    return fn(pfn);
}
