/*
 * libmolta_nsc: name-service client dispatcher.
 *
 * NscInit (or one of its variants) loads the name-server back-end
 * "libmolta_nsc_<type>.so" and registers with it; every other operation is
 * forwarded through one slot of the function table the back-end returned.
 *
 * Results: 0; NSC_ERR_INVALID_PARAM; NSC_ERR_NOT_READY (not started,
 * stopping, a start under way, or the back-end function missing);
 * NSC_ERR_BACKEND (the back-end answered 44, 45 or -1); NSC_ERR_LOAD (the
 * back-end library or its registration function could not be loaded, start
 * functions only); any other value is the back-end's own code.
 */
#ifndef DPNSC_H
#define DPNSC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results are unsigned, so compare with NSC_OK; a test for a negative value can never succeed. */
#define NSC_OK 0u
#define NSC_ERR_INVALID_PARAM 0x20071002u
#define NSC_ERR_NOT_READY 0x20071007u
#define NSC_ERR_BACKEND 0x20071008u
/* Equal to -1 as an unsigned int. A back-end answer of -1 is reported as NSC_ERR_BACKEND instead,
   which keeps the two failures apart for callers of the start functions. */
#define NSC_ERR_LOAD 0xFFFFFFFFu

/* One more than the highest index in use, 59. Slot 14 has no operation in the list below, but it
   still takes its place in the table, so the numbers must not be closed up. */
#define NSC_SLOT_COUNT 60
/* Fills the gap between slots 23 and 25 in the list of forwarded operations. */
#define NSC_SLOT_FINALIZE 24
/* Room for 512 characters and a terminating zero. */
#define NSC_PASSWD_BUF_LEN 513

/* One slot of the back-end's function table; cast to the operation's type. */
typedef void (*NscSlotFn)(void);

/* Ring links of the back-end's lists; an empty ring points at itself. */
typedef struct NscListHead {
    /* A walk ends when next comes back to the head, not at a null pointer. A zero-filled head is
       therefore not an empty ring: both links must be set to the head itself before the list is
       used. */
    struct NscListHead *next;
    struct NscListHead *prev;
} NscListHead;

/* SiginfoUpdateCb has exactly this signature, unused first parameter included, so its address fits
   pfnSiginfoUpdate without a cast. Change the two together. */
typedef unsigned int (*NscSiginfoUpdateFn)(void *unused, uint32_t sid, uint32_t gid, void *data, uint32_t enType);

/* Shared data block handed to the back-end at registration. */
typedef struct NscGenData {
    /* The back-end links its nodes to these heads by address, so the block must stay where it is
       while registered. A plain copy would hold heads that still point into the original block. */
    NscListHead lists[5];       /* list 0: signal-information subscribers; 1-4 the back-end's */
    unsigned char reserved[16]; /* the back-end's */
    NscListHead moreLists[3];   /* lists 5 to 7, the back-end's */
    NscSiginfoUpdateFn pfnSiginfoUpdate;
} NscGenData;

/* Record handed to the signal-information subscribers. */
typedef struct NscSiginfoRecord {
    /* The structures here are shared with a separately loaded library, so sizes and offsets are
       part of the contract. The 256 reserved bytes put sid at offset 256, and the 132 after valid
       put data at offset 400. */
    unsigned char reserved[256];
    uint32_t sid;
    uint32_t gid;
    uint32_t valid; /* 1 */
    unsigned char reserved2[132];
    void *data;
} NscSiginfoRecord;

typedef void (*NscSiginfoCb)(uint32_t handle, NscSiginfoRecord *record, uint32_t enType);

/* A subscriber of list 0, made and linked by the back-end. */
typedef struct NscSiginfoNode {
    /* Being the first member, link has the same address as the node, so a ring pointer can be cast
       straight to the node. Moving it would break that cast. */
    NscListHead link;
    unsigned char reserved[256];
    uint32_t handle;
    /* Here gid comes before sid, the reverse of NscSiginfoRecord. Both are uint32_t, so the
       compiler accepts a swapped copy without complaint; assign them by name. */
    uint32_t gid;
    uint32_t sid;
    /* Keeps the callback pointer aligned: with 8-byte pointers the fields before it take 16 + 256
       + 12 bytes, and these 4 bring the callback to offset 288. */
    uint32_t pad;
    NscSiginfoCb pfnCallback;
} NscSiginfoNode;

/* Start record; the hold-time byte overlays the last byte of the type field. */
typedef struct NscInitRecord {
    /* With its terminating zero a type name has room for 18 characters; a longer one would run
       into the hold-time byte that follows. */
    char szType[19];
    /* One byte holds 0 to 255, while the start functions take an int in milliseconds, so a value
       such as 1000 cannot be stored here unconverted. */
    unsigned char ucReconnectHoldtime;
    char szServerAddr[512];
    char szConnectStr[512];
} NscInitRecord;

/* Attribute record of NscSidGetByAttr. */
#define NSC_ATTR_BY_NAME 1u
#define NSC_ATTR_BY_TYPE 2u
/* The kind field says which union member is valid: name for NSC_ATTR_BY_NAME, type for
   NSC_ATTR_BY_TYPE. Set both fields together, since reading name after type was stored would treat
   a number as a pointer. */
typedef struct NscSvcAttr {
    uint32_t kind;
    union {
        uint32_t type;
        const char *name;
    } value;
} NscSvcAttr;

/* Two results come back: the slot table as the return value and a status through result. The table
   carries no length, so both sides must agree on NSC_SLOT_COUNT. */
typedef NscSlotFn *(*NscRegFn)(const char *serverAddr, const char *connectStr, NscGenData *genData, int *result);

/* Settings and password buffers, read by the back-end by name. */
extern uint32_t g_threadMonitor;
/* Since the back-end finds these variables by symbol name, renaming one, changing its type or
   hiding its symbol breaks a back-end library that still builds without error. */
extern uint32_t g_healthCheckInterval;
extern uint32_t g_healthCheckTimes;
extern uint32_t g_pollingCycle;
extern uint8_t g_disableGlobalInit;
extern char g_passwdForSsl[NSC_PASSWD_BUF_LEN];
extern char g_passwdForEurekaSsl[NSC_PASSWD_BUF_LEN];
extern NscGenData g_nscGenData;

/* Back-end binding, kept for the life of the process. */
extern void *g_dlHandle;
extern NscRegFn g_pfnNameServerInit;
/* Each entry must be cast to the exact signature the back-end implements before the call; a
   mismatch in argument count or width is undefined behaviour that no compiler check catches. */
extern NscSlotFn *g_pstNscInterfaces;

/* Start and stop. */
unsigned int NscInit(const char *type, const char *serverAddr, const char *connectStr, int reconnectHoldtimeMs);
unsigned int H_NscInit(const char *type, const char *serverAddr);
unsigned int NscInitWithoutQuorum(const char *type, const char *serverAddr);
unsigned int NscInitWithConnectStr(const char *type, const char *serverAddr, const char *connectStr);
unsigned int NscInitWithReconnectHoldtimeMs(const char *type, const char *serverAddr, int reconnectHoldtimeMs);
unsigned int NscInitCheckParas(const char *type, const char *serverAddr);
unsigned int NscNameserverReg(NscInitRecord *record);
void NscGenDataInit(void);
unsigned int H_NscFinalize(void);

/* Settings. */
void NscSetThreadMonitor(uint32_t value);
void NscConfHealthCheck(uint32_t interval, uint32_t times);
void NscSetPollingCycle(uint32_t value);
void H_NscSvcDisableGlobalInit(uint8_t value);
unsigned int NscSetPasswd(const char *passwd, size_t len);
void NscErasePasswd(void);
unsigned int H_NscSvcSetSSLKeyPassword(const char *passwd, unsigned int len);

/* Argument order is sid, then gid, as in NscSiginfoUpdateFn; a subscriber node stores them the
   other way round. */
unsigned int SiginfoUpdateCb(void *unused, uint32_t sid, uint32_t gid, void *data, uint32_t enType);

/* Forwarded operations; the comment gives the back-end's slot. */
unsigned int NscKeepalive(void *unused1, uint32_t unused2, uint32_t a, uint32_t b);                          /* 0 */
unsigned int NscSvcinstReg(void *svcinst, uint32_t flags);                                                   /* 1 */
/* Shares slot 1 with NscSvcinstReg, so a change to that slot's signature affects both names. The
   other pairs with equal slot numbers work the same way. */
unsigned int H_NscSvcInstReg(void *svcinst, uint32_t flags);                                                 /* 1 */
unsigned int NscNodeinfoReg(void *nodeInfo, uint32_t flags);                                                 /* 2 */
unsigned int NscNodeinfoUnreg(void *nodeInfo, uint32_t flags);                                               /* 3 */
/* Slot 4 serves this general form and the by-type and by-name forms below, so all three must be
   kept in step with what that slot expects. */
unsigned int NscSvcinstUnreg(void *svcinst, const char *svcName, uint32_t reserved, uint32_t x, uint32_t y); /* 4 */
unsigned int H_NscSvcInstUnregByType(void *svcinst, uint32_t x, uint32_t y);                                 /* 4 */
unsigned int H_NscSvcInstUnregByName(void *svcinst, uint32_t x, const char *name);                           /* 4 */
/* flags is only 16 bits wide here, unlike the 32-bit flags of the registration calls: 0x10001
   would arrive as 1. */
unsigned int NscSiginfoSet(uint32_t sid, uint32_t gid, void *data, uint32_t len, uint16_t flags);            /* 5 */
unsigned int NscSvcinstRoleChange(void *svcinst, uint32_t sid, uint32_t oldRole, uint32_t newRole,
                                  uint16_t flags);                                                      /* 6 */
unsigned int NscSvcinstResourceReport(void *svcinst, void *unused, uint32_t a, uint32_t b, uint16_t c); /* 7 */
/* The attribute record selects the lookup key. The two functions below take the key directly; type
   7, for example, corresponds to kind 2 with value.type 7. */
unsigned int NscSidGetByAttr(const char *nameSpace, const NscSvcAttr *attr, uint32_t x, uint32_t *pNum,
                             void *pSvcinstInfo); /* 8 */
unsigned int H_NscSvcInstInfoGetByType(const char *nameSpace, uint32_t type, uint32_t *pNum,
                                       void *pSvcinstInfo); /* 8 */
unsigned int H_NscSvcInstInfoGetByName(const char *nameSpace, const char *svcName, uint32_t *pNum,
                                       void *pSvcinstInfo);                                                    /* 8 */
/* There is no pNum, so no entry count can be returned, unlike the slot 8 lookups. */
unsigned int H_NscSvcInstInfoGetById(const char *nameSpace, uint32_t sid, uint32_t flags, void *pSvcinstInfo); /* 9 */
unsigned int NscSiginfoGet(uint32_t sid, uint32_t gid, void *out);                                             /* 10 */
unsigned int NscEidAddrGet(uint32_t eid, uint32_t type, uint32_t *ptrNid);                                     /* 11 */
/* The output pointer comes first and the key second, the reverse of NscSiginfoGet. */
unsigned int NscNodeinfoGet(void *pstNodeInfo, uint32_t nid);                                                  /* 12 */
unsigned int NscSvctypeSubscribe(void *p, uint32_t a, uint32_t b, void *q);                                    /* 13 */
unsigned int H_NscSvcTypeSubscribe(void *p, uint32_t a, uint32_t b, void *q);                                  /* 13 */
unsigned int H_NscSvcTypeSubscribeAll(void *p, uint32_t a, void *q);                                           /* 15 */
unsigned int H_NscSvcTypeUnsubscribe(void *p, uint32_t a, uint32_t b);                                         /* 16 */
unsigned int H_NscSvcTypeUnsubscribeAll(void *p, uint32_t a);                                                  /* 17 */
/* The callback is passed as void *, so its signature is not checked. NscSiginfoUpdateFn and
   NscSiginfoCb differ in their parameters, yet either would compile here. */
unsigned int NscSiginfoSubscribe(uint32_t handle, uint32_t sid, uint32_t gid, uint32_t flags,
                                 void *pfnSiginfoUpdate);                          /* 18 */
unsigned int NscEidAddrSubscribe(uint32_t eid, uint32_t type, void *pfnEidUpdate); /* 19 */
unsigned int NscNodeinfoSubscribe(uint32_t nid, void *pfnNodeinfoUpdate);          /* 20 */
unsigned int NscSvcinstInfoGetMultitypes(const char *nameSpace, uint32_t sid, uint32_t *pNum,
                                         void *pSvcinstInfo);                                              /* 21 */
unsigned int H_NscSvcInstInfoGet(const char *nameSpace, uint32_t sid, uint32_t *pNum, void *pSvcinstInfo); /* 21 */
unsigned int H_NscSvcSubscribeAllByName(const char *nameSpace, const char *svcName, void *pfn,
                                        uint32_t handle);                                /* 22 */
unsigned int H_NscSvcSubscribeInstBySid(const char *nameSpace, uint32_t sid, void *pfn); /* 23 */
/* Takes gid before sid, while NscSiginfoGet and NscGidSet take sid first; swapped arguments still
   compile. */
unsigned int H_NscSvcInstInfoGetByGidSid(const char *nameSpace, uint32_t gid, uint32_t sid,
                                         void *pSvcinstInfo);                                       /* 25 */
unsigned int NscChangeSubscribe(uint32_t type, void *pfnNamespaceUpdate);                           /* 26 */
/* The asynchronous forms have slots of their own (27 here, 1 for the plain call), so a back-end
   can provide one and leave the other empty, which yields NSC_ERR_NOT_READY for that form alone. */
unsigned int NscSvcinstRegAsyn(void *svcinst, uint32_t flags);                                      /* 27 */
unsigned int H_NscSvcInstRegAsyn(void *svcinst, uint32_t flags);                                    /* 27 */
unsigned int NscSvctypeSubscribeAsyn(void *p, uint32_t a, uint32_t b, void *q);                     /* 28 */
unsigned int H_NscSvcTypeSubscribeAsyn(void *p, uint32_t a, uint32_t b, void *q);                   /* 28 */
unsigned int H_NscSvcTypeSubscribeAllAsyn(void *p, uint32_t a, void *q);                            /* 29 */
unsigned int NscAuthSvcinstAdd(uint32_t sid);                                                       /* 30 */
unsigned int NscAuthSvcinstDel(uint32_t sid);                                                       /* 31 */
unsigned int NscNodeinfoRegNorepeat(void *nodeInfo, uint32_t flags);                                /* 32 */
unsigned int NscForbidRegSub(uint32_t forbid);                                                      /* 33 */
unsigned int H_NscSvcHBReqTimeout(uint32_t timeout);                                                /* 34 */
unsigned int H_NscSvcInstInfoGetLocalReg(uint32_t *p, void *q);                                     /* 35 */
unsigned int H_NscSvcTypeUnsubscribeAsyn(void *p, uint32_t a, uint32_t b);                          /* 36 */
unsigned int H_NscSvcTypeUnsubscribeAllAsyn(void *p, uint32_t a);                                   /* 37 */
/* One result covers the whole batch, and sids is const, so the call cannot mark which entry
   failed. */
unsigned int NscAuthSvcinstBatchAdd(const uint32_t *sids, uint32_t uNum);                           /* 38 */
unsigned int NscAuthSvcinstBatchDel(const uint32_t *sids, uint32_t uNum);                           /* 39 */
unsigned int NscSvcinstBatchUnreg(const uint32_t *sids, uint32_t uNum);                             /* 40 */
unsigned int NscNodeinfoBatchUnreg(const uint32_t *sids, uint32_t uNum);                            /* 41 */
/* The slot 40 operation, as declared in NscSvcinstBatchUnreg, has no gid parameter, so the
   fallback cannot pass the group on to the back-end. */
unsigned int NscSvcinstBatchUnregWithGid(uint32_t gid, const uint32_t *sids, uint32_t uNum);        /* 42, else 40 */
/* Unlike NscNodeinfoGet and NscNodeinfoSubscribe, this has no separate nid parameter. */
unsigned int NscNodeinfoGetAndSubscribe(void *pstNodeInfo, void *pfnNodeinfoUpdate);                /* 43 */
unsigned int H_NscSvcHBReqTimeoutCbSet(void *pfn);                                                  /* 44 */
unsigned int H_NscSvcUpdateServerAddr(const char *serverAddr);                                      /* 45 */
unsigned int NscNodeinfoSet(void *nodeInfo);                                                        /* 46 */
/* Only the nid is given, so a caller cannot name one particular callback to remove. */
unsigned int NscNodeinfoUnsubscribe(uint32_t nid);                                                  /* 47 */
unsigned int H_NscSvcInstAttrUpdate(void *attr);                                                    /* 48 */
/* uNum is a pointer here, not a value as in the batch calls. */
unsigned int NscGetAllSids(uint32_t *sids, uint32_t *uNum);                                         /* 49 */
unsigned int NscGetAllNids(uint32_t *sids, uint32_t *uNum);                                         /* 50 */
unsigned int NscUuidSet(const char *uuid);                                                          /* 51 */
unsigned int NscRoleSet(uint32_t sid, uint32_t role);                                               /* 52 */
unsigned int NscGidSet(uint32_t sid, uint32_t gid);                                                 /* 53 */
unsigned int NscNidSet(uint32_t sid, uint32_t nid);                                                 /* 54 */
unsigned int NscAuthSvcinstBatchAddWithUuid(const uint32_t *sids, uint32_t uNum, const char *uuid); /* 55 */
unsigned int H_NscAsynCommitPush(void);                                                             /* 56 */
/* The one forwarded operation without a result: a caller cannot learn from it that the client was
   not ready or that slot 57 was empty. */
void NscRegSnmExitCallback(void *pfnExit);                                                          /* 57 */
unsigned int NscQevFinalize(void);                                                                  /* 58 */
/* Uses the last index of the table. Another operation would need slot 60, NSC_SLOT_COUNT raised to
   61 and a back-end whose table is that long. */
unsigned int H_NscSetSvcInstAttrCb(void *pfn);                                                      /* 59 */

#ifdef __cplusplus
}
#endif

#endif /* DPNSC_H */
