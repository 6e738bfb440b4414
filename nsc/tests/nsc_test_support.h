// Shared pieces of the dispatcher tests: capture of the logger's lines and
// the table of forwarded operations.
#ifndef NSC_TEST_SUPPORT_H
#define NSC_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dpnsc.h"
#include "molta_log_capture.h"

namespace nsctest {

// The text is an owned copy, so it can be kept after the logger's call has returned.
struct Line {
    int level;
    std::string text;
};

// Collects every line the dispatcher hands to the logger.
class LogCapture {
public:
    // Takes effect on construction, so a capture must be created before the call whose lines it is
    // to see. There is one sink for the whole process, which means that captures must not overlap:
    // a second one would take the lines away from the first.
    explicit LogCapture(int level = 0)
    {
        // The default of 0 lets the most detailed lines through as well; the tests look for some
        // of them by level.
        MoltaLogSetLevel(level);
        MoltaLogSetSink(&LogCapture::Sink, this);
    }
    // Clears the sink and does not put back an earlier one. Without this the logger would go on
    // writing to an object that no longer exists.
    ~LogCapture() { MoltaLogSetSink(nullptr, nullptr); }
    // The logger holds this object's address as its context, so a copy would look like a capture
    // but receive nothing, and its destruction would switch off the original.
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Hands out a copy made under the lock, so the caller can walk through it while other threads
    // go on logging. The copy is a snapshot: later lines do not appear in it.
    std::vector<Line> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Forgets the lines so far but stays connected, which lets one test check several calls in a
    // row with the same capture.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    // Level of the first line with exactly this text, or -1.
    int LevelOf(const std::string &text)
    {
        // Loops over a snapshot, so the lock is free again before the comparison begins. Lines()
        // locks the mutex itself; taking the lock here too would block, as the mutex is not
        // recursive.
        for (const Line &l : Lines())
            if (l.text == text) return l.level;
        // Lies below every level the tests use, so comparing with an expected level fails when the
        // line is missing.
        return -1;
    }
    // Level 0 counts as found, hence the comparison with zero and not a plain truth test.
    bool Has(const std::string &text) { return LevelOf(text) >= 0; }
    // For lines whose end cannot be known beforehand, such as the text of a loader error, and for
    // showing that something is not logged anywhere. It tells nothing about the level; LevelOf
    // does that but needs the whole text.
    bool Contains(const std::string &fragment)
    {
        for (const Line &l : Lines())
            if (l.text.find(fragment) != std::string::npos) return true;
        return false;
    }
    // Meant as the message of a failed check, so that the output shows what was logged instead.
    // Without lines it gives an empty string.
    std::string Dump()
    {
        std::string out;
        for (const Line &l : Lines()) out += "  [" + std::to_string(l.level) + "] " + l.text + "\n";
        return out;
    }

private:
    // Static because the logger takes a plain function and a context pointer; the constructor
    // passes the object as that context. The parameters without names are not recorded.
    static void Sink(int level, const char *, int, const char *, const char *text, void *ctx)
    {
        auto *self = static_cast<LogCapture *>(ctx);
        // Lines can come from several threads at once, as when a start is held in one thread while
        // others are refused.
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back({level, text});
    }
    // Guards lines_ in the sink and in the readers.
    std::mutex mutex_;
    std::vector<Line> lines_;
};

// How an operation hands the back-end's result on.
enum class Result { Mapped, AsIs, EidMapped, None };
// What an operation does when its slot (or the table) is missing.
enum class Missing {
    NotInit,     // "NSC not init]", 0x20071007
    NotInitH,    // "nsc is not initialized]", 0x20071007
    Silent,      // 0x20071007 without a line
    AuthZero,    // table missing: "NSC not init]"; slot missing: 0 without a line
    // The called operation does its own test of the slot, so the checks and the level-0 line of
    // the outer one come first, and a missing slot is reported only after them.
    TableOnly,   // its own test covers the table; the called operation tests the slot
    // Prefers one slot and falls back on the other, which takes fewer arguments.
    EitherSlot,  // missing only when both of its two slots are
    VoidNotInit, // logs "NSC not init]" and returns nothing
};

// One expected slot argument. The fake records its arguments as 64-bit values, so the width says
// how many low bits are meaningful when the two are compared.
struct Arg {
    uint64_t value;
    // A width of 0 means that the argument is not compared at all.
    int bits; // 64 pointers, 32 or 16 values
};

// One row drives several tests: forwarding with its results, the missing slot, and the behaviour
// during and after a stop. A new operation therefore needs all fields right, not just the slot and
// the arguments.
struct Op {
    const char *name;
    // Several operations may share a slot; the plain and the H_ form of a call often do, with
    // different rules for arguments and logging.
    int slot;
    // Where this is false, the operation must still reach the back-end during its finalisation.
    // The stop test checks both directions, so a wrong mark fails either way.
    bool stop; // refused while a stop is under way
    // Has its arguments bound in, so a test can repeat it under changed conditions. They must be
    // valid ones, as a refused argument would hide the behaviour being tested.
    std::function<unsigned int()> call;
    // Listed in the order of the slot, not of the public call. NscKeepalive takes four arguments,
    // for example, but its slot gets just the last two.
    std::vector<Arg> args; // what the back-end's slot receives
    // Compared as a whole line; an empty text means that the forwarding test looks for no
    // particular line.
    std::string level0;    // its level-0 line, if any
    Result result;
    Missing missing;
};

// Turns a pointer into the integer form in which the fake records arguments, so that pointers and
// numbers can share one table.
inline uint64_t P(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Storage the operations are called with; the dispatcher reads some of it.
struct Buffers {
    // The first two hold readable text because some operations print it, so it turns up again in
    // the expected log lines.
    char a[32] = "namespace-a";
    char b[32] = "service-b";
    // Has no initialiser, but the single instance is static and therefore starts out zeroed. What
    // is passed from here serves as an address to recognise, not as a meaningful record.
    char c[32];
    char d[32];
    // Used as the count that goes with a buffer. The query by sid prints it as 3 in its level-0
    // line, so it has to keep this value through all the calls.
    uint32_t num = 3;
    // The count for queries without a buffer, and the refused one in combination with a buffer.
    uint32_t zero = 0;
    // Kept apart from num because the dispatcher reads it and passes the value on: the slot gets
    // the pointer and, as an added third argument, the 12 itself.
    uint32_t localRegCount = 12;
    // Four entries, so the counts given to the batch operations must not go above 4.
    uint32_t sids[4] = {1, 2, 3, 4};
};

// Must give the same object on each call. The tables store addresses from it, are built anew by
// several tests, and MissingSlots compares a recorded argument with sids obtained by a separate
// call.
inline Buffers &Buf()
{
    static Buffers b;
    return b;
}

// Returns a new table each time, but its rows point into the one shared buffer, so the rows of
// different tables are interchangeable.
inline std::vector<Op> Ops()
{
    // Must not be named inside the lambdas below: a [=] capture of a reference copies the object
    // it refers to, and the operation would get an address in the copy instead of the expected
    // one.
    Buffers &B = Buf();
    // Plain pointers are captured by value without losing the address, which is why the lambdas
    // use these instead of the buffer's members. They have no type beyond void so that they fit
    // the different record and callback parameters.
    void *pa = B.a, *pb = B.b, *pc = B.c, *pd = B.d;
    // The same two texts again, typed for the operations that take a namespace or service name.
    const char *sa = B.a, *sb = B.b;
    // Two counts, 3 and 0, because the queries demand that the count agrees with the presence of a
    // buffer.
    uint32_t *num = &B.num, *zero = &B.zero, *sids = B.sids;
    // The three helpers fix the width of the comparison; this one is for pointers, where all 64
    // bits count. It accepts a null pointer, which is expected to arrive as 0.
    auto p = [](const void *x) { return Arg{P(x), 64}; };
    // For 32-bit parameters: NscKeepalive's 0x9abcdef0 has its top bit set, and masking keeps a
    // sign extension in the recorded value from mattering.
    auto u = [](uint64_t x) { return Arg{x, 32}; };
    // For the few parameters that reach the slot with 16 bits. H_NscSvcHBReqTimeout is called with
    // 0x12345 and its slot is expected to see 0x2345.
    auto h = [](uint64_t x) { return Arg{x, 16}; };
    using R = Result;
    using M = Missing;
    // The numbers mostly echo the slot and the position, such as 0x41, 0x42 and 0x43 for slot 4,
    // so that swapped or mixed-up arguments are noticed. Rows of a shared slot show how the
    // dispatcher fills in the rest: unregistering by type sends a null name, by name a type of 0.
    // NscSvcinstResourceReport drops its second pointer. In the log texts types are decimal and
    // sids hexadecimal, so 0x82 is expected as type=130 and 0x21 as subscriber_sid=0x21.
    return {
        {"NscKeepalive",
         0,
         true,
         [=] { return NscKeepalive(pa, 7, 0x12345678, 0x9abcdef0); },
         {u(0x12345678), u(0x9abcdef0)},
         "",
         R::AsIs,
         M::Silent},
        {"NscSvcinstReg",
         1,
         true,
         [=] { return NscSvcinstReg(pa, 0x11); },
         {p(pa), u(0x11)},
         "",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcInstReg",
         1,
         true,
         [=] { return H_NscSvcInstReg(pa, 0x12); },
         {p(pa), u(0x12)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscNodeinfoReg",
         2,
         true,
         [=] { return NscNodeinfoReg(pb, 0x21); },
         {p(pb), u(0x21)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscNodeinfoUnreg",
         3,
         false,
         [=] { return NscNodeinfoUnreg(pb, 0x31); },
         {p(pb), u(0x31)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSvcinstUnreg",
         4,
         true,
         [=] { return NscSvcinstUnreg(pa, sb, 0x41, 0x42, 0x43); },
         {p(pa), p(sb), u(0x41), u(0x42), u(0x43)},
         "",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcInstUnregByType",
         4,
         true,
         [=] { return H_NscSvcInstUnregByType(pa, 0x44, 0x45); },
         {p(pa), p(nullptr), u(0), u(0x44), u(0x45)},
         "",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcInstUnregByName",
         4,
         true,
         [=] { return H_NscSvcInstUnregByName(pa, 5, sb); },
         {p(pa), p(sb), u(0), u(5), u(0)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSiginfoSet",
         5,
         false,
         [=] { return NscSiginfoSet(0x51, 0x52, pc, 0x53, 0xBEEF); },
         {u(0x51), u(0x52), p(pc), u(0x53), h(0xBEEF)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSvcinstRoleChange",
         6,
         false,
         [=] { return NscSvcinstRoleChange(pa, 0x61, 0x62, 0x63, 0xCAFE); },
         {p(pa), u(0x61), u(0x62), u(0x63), h(0xCAFE)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSvcinstResourceReport",
         7,
         false,
         [=] { return NscSvcinstResourceReport(pa, pb, 0x71, 0x72, 0x7373); },
         {p(pa), u(0x71), u(0x72), h(0x7373)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSidGetByAttr",
         8,
         true,
         [=] { return NscSidGetByAttr(sa, reinterpret_cast<const NscSvcAttr *>(pc), 0x81, num, pd); },
         {p(sa), p(pc), u(0x81), p(num), p(pd)},
         "",
         R::Mapped,
         M::NotInit},
        // The attribute record lives on the dispatcher's stack: only its
        // contents are compared (below), not its address.
        {"H_NscSvcInstInfoGetByType",
         8,
         true,
         [=] { return H_NscSvcInstInfoGetByType(sa, 0x82, num, pd); },
         {p(sa), Arg{0, 0}, u(0), p(num), p(pd)},
         "query many instances by type]type=130",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcInstInfoGetByName",
         8,
         true,
         [=] { return H_NscSvcInstInfoGetByName(sa, sb, zero, nullptr); },
         {p(sa), Arg{0, 0}, u(0), p(zero), p(nullptr)},
         "NscSvcInstInfoGetByName]pscAppName=service-b",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcInstInfoGetById",
         9,
         false,
         [=] { return H_NscSvcInstInfoGetById(sa, 0x91, 0x92, pd); },
         {p(sa), u(0x91), u(0x92), p(pd)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSiginfoGet",
         10,
         true,
         [=] { return NscSiginfoGet(0xA1, 0xA2, pc); },
         {u(0xA1), u(0xA2), p(pc)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscEidAddrGet",
         11,
         true,
         [=] { return NscEidAddrGet(0xB1, 0xB2, num); },
         {u(0xB1), u(0xB2), p(num)},
         "",
         R::EidMapped,
         M::NotInit},
        {"NscNodeinfoGet",
         12,
         true,
         [=] { return NscNodeinfoGet(pc, 0xC1); },
         {p(pc), u(0xC1)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSvctypeSubscribe",
         13,
         false,
         [=] { return NscSvctypeSubscribe(pa, 0, 0xD2, nullptr); },
         {p(pa), u(0), u(0xD2), p(nullptr)},
         "",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcTypeSubscribe",
         13,
         false,
         [=] { return H_NscSvcTypeSubscribe(pa, 0x21, 5, pb); },
         {p(pa), u(0x21), u(5), p(pb)},
         "subscribe type]type=5,subscriber_sid=0x21",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcTypeSubscribeAll",
         15,
         false,
         [=] { return H_NscSvcTypeSubscribeAll(pa, 0xF1, pb); },
         {p(pa), u(0xF1), p(pb)},
         "",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcTypeUnsubscribe",
         16,
         false,
         [=] { return H_NscSvcTypeUnsubscribe(pa, 0x16, 9); },
         {p(pa), u(0x16), u(9)},
         "unsubscribe type]type=9,subscriber_sid=0x16",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcTypeUnsubscribeAll",
         17,
         false,
         [=] { return H_NscSvcTypeUnsubscribeAll(pa, 0x17); },
         {p(pa), u(0x17)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSiginfoSubscribe",
         18,
         true,
         [=] { return NscSiginfoSubscribe(0x181, 0x182, 0x183, 0x184, pd); },
         {u(0x181), u(0x182), u(0x183), u(0x184), p(pd)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscEidAddrSubscribe",
         19,
         true,
         [=] { return NscEidAddrSubscribe(0x191, 0x192, pd); },
         {u(0x191), u(0x192), p(pd)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscNodeinfoSubscribe",
         20,
         true,
         [=] { return NscNodeinfoSubscribe(0x201, pd); },
         {u(0x201), p(pd)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSvcinstInfoGetMultitypes",
         21,
         false,
         [=] { return NscSvcinstInfoGetMultitypes(nullptr, 0x211, nullptr, nullptr); },
         {p(nullptr), u(0x211), p(nullptr), p(nullptr)},
         "",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcInstInfoGet",
         21,
         false,
         [=] { return H_NscSvcInstInfoGet(sa, 0x212, num, pd); },
         {p(sa), u(0x212), p(num), p(pd)},
         "query many instances by sid]namespace=namespace-a,sid=0x212,expected_um=3",
         R::Mapped,
         M::TableOnly},
        {"H_NscSvcSubscribeAllByName",
         22,
         true,
         [=] { return H_NscSvcSubscribeAllByName(sa, sb, pd, 0x221); },
         {p(sa), p(sb), p(pd), u(0x221)},
         "",
         R::Mapped,
         M::NotInitH},
        {"H_NscSvcSubscribeInstBySid",
         23,
         true,
         [=] { return H_NscSvcSubscribeInstBySid(sa, 0x231, pd); },
         {p(sa), u(0x231), p(pd)},
         "",
         R::Mapped,
         M::NotInitH},
        {"H_NscSvcInstInfoGetByGidSid",
         25,
         true,
         [=] { return H_NscSvcInstInfoGetByGidSid(sa, 0x251, 0x252, pd); },
         {p(sa), u(0x251), u(0x252), p(pd)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscChangeSubscribe",
         26,
         false,
         [=] { return NscChangeSubscribe(0x26, pd); },
         {u(0x26), p(pd)},
         "subscribe sid-namespace]type=38",
         R::Mapped,
         M::NotInit},
        {"NscSvcinstRegAsyn",
         27,
         false,
         [=] { return NscSvcinstRegAsyn(nullptr, 0x271); },
         {p(nullptr), u(0x271)},
         "",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcInstRegAsyn",
         27,
         false,
         [=] { return H_NscSvcInstRegAsyn(pa, 0x272); },
         {p(pa), u(0x272)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSvctypeSubscribeAsyn",
         28,
         false,
         [=] { return NscSvctypeSubscribeAsyn(nullptr, 0, 0x282, nullptr); },
         {p(nullptr), u(0), u(0x282), p(nullptr)},
         "",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcTypeSubscribeAsyn",
         28,
         false,
         [=] { return H_NscSvcTypeSubscribeAsyn(pa, 0x28, 6, pb); },
         {p(pa), u(0x28), u(6), p(pb)},
         "asyn subscribe type]type=6,subscriber_sid=0x28",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcTypeSubscribeAllAsyn",
         29,
         false,
         [=] { return H_NscSvcTypeSubscribeAllAsyn(pa, 0x29, pb); },
         {p(pa), u(0x29), p(pb)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscAuthSvcinstAdd",
         30,
         false,
         [=] { return NscAuthSvcinstAdd(0x301); },
         {u(0x301)},
         "",
         R::Mapped,
         M::AuthZero},
        {"NscAuthSvcinstDel",
         31,
         false,
         [=] { return NscAuthSvcinstDel(0x311); },
         {u(0x311)},
         "",
         R::Mapped,
         M::AuthZero},
        {"NscNodeinfoRegNorepeat",
         32,
         true,
         [=] { return NscNodeinfoRegNorepeat(pc, 0x321); },
         {p(pc), u(0x321)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscForbidRegSub", 33, false, [=] { return NscForbidRegSub(0x331); }, {u(0x331)}, "", R::Mapped, M::NotInit},
        {"H_NscSvcHBReqTimeout",
         34,
         false,
         [=] { return H_NscSvcHBReqTimeout(0x12345); },
         {h(0x2345)},
         "",
         R::AsIs,
         M::NotInitH},
        {"H_NscSvcInstInfoGetLocalReg",
         35,
         true,
         [=] { return H_NscSvcInstInfoGetLocalReg(&Buf().localRegCount, pd); },
         {p(&Buf().localRegCount), p(pd), u(12)},
         "",
         R::AsIs,
         M::NotInitH},
        {"H_NscSvcTypeUnsubscribeAsyn",
         36,
         false,
         [=] { return H_NscSvcTypeUnsubscribeAsyn(pa, 0x36, 7); },
         {p(pa), u(0x36), u(7)},
         "asyn unsubscribe type]type=7,subscriber_sid=0x36",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcTypeUnsubscribeAllAsyn",
         37,
         false,
         [=] { return H_NscSvcTypeUnsubscribeAllAsyn(pa, 0x37); },
         {p(pa), u(0x37)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscAuthSvcinstBatchAdd",
         38,
         false,
         [=] { return NscAuthSvcinstBatchAdd(sids, 4); },
         {p(sids), u(4)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscAuthSvcinstBatchDel",
         39,
         false,
         [=] { return NscAuthSvcinstBatchDel(sids, 3); },
         {p(sids), u(3)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSvcinstBatchUnreg",
         40,
         false,
         [=] { return NscSvcinstBatchUnreg(sids, 2); },
         {p(sids), u(2)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscNodeinfoBatchUnreg",
         41,
         false,
         [=] { return NscNodeinfoBatchUnreg(sids, 1); },
         {p(sids), u(1)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscSvcinstBatchUnregWithGid",
         42,
         true,
         [=] { return NscSvcinstBatchUnregWithGid(9, sids, 4); },
         {u(9), p(sids), u(4)},
         "",
         R::Mapped,
         M::EitherSlot},
        {"NscNodeinfoGetAndSubscribe",
         43,
         true,
         [=] { return NscNodeinfoGetAndSubscribe(pc, pd); },
         {p(pc), p(pd)},
         "",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcHBReqTimeoutCbSet",
         44,
         false,
         [=] { return H_NscSvcHBReqTimeoutCbSet(pd); },
         {p(pd)},
         "",
         R::AsIs,
         M::NotInit},
        {"H_NscSvcUpdateServerAddr",
         45,
         false,
         [=] { return H_NscSvcUpdateServerAddr(sb); },
         {p(sb)},
         "",
         R::AsIs,
         M::NotInit},
        {"NscNodeinfoSet", 46, false, [=] { return NscNodeinfoSet(pc); }, {p(pc)}, "", R::Mapped, M::NotInit},
        {"NscNodeinfoUnsubscribe",
         47,
         false,
         [=] { return NscNodeinfoUnsubscribe(0x471); },
         {u(0x471)},
         "",
         R::Mapped,
         M::NotInit},
        {"H_NscSvcInstAttrUpdate",
         48,
         true,
         [=] { return H_NscSvcInstAttrUpdate(pc); },
         {p(pc)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscGetAllSids",
         49,
         false,
         [=] { return NscGetAllSids(sids, num); },
         {p(sids), p(num)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscGetAllNids",
         50,
         false,
         [=] { return NscGetAllNids(sids, zero); },
         {p(sids), p(zero)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscUuidSet", 51, false, [=] { return NscUuidSet(sb); }, {p(sb)}, "", R::Mapped, M::NotInit},
        {"NscRoleSet", 52, false, [=] { return NscRoleSet(0x521, 0); }, {u(0x521), u(0)}, "", R::Mapped, M::NotInit},
        {"NscGidSet",
         53,
         false,
         [=] { return NscGidSet(0x531, 0x532); },
         {u(0x531), u(0x532)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscNidSet",
         54,
         false,
         [=] { return NscNidSet(0x541, 0x542); },
         {u(0x541), u(0x542)},
         "",
         R::Mapped,
         M::NotInit},
        {"NscAuthSvcinstBatchAddWithUuid",
         55,
         false,
         [=] { return NscAuthSvcinstBatchAddWithUuid(sids, 2, sb); },
         {p(sids), u(2), p(sb)},
         "",
         R::Mapped,
         M::NotInit},
        {"H_NscAsynCommitPush", 56, false, [=] { return H_NscAsynCommitPush(); }, {}, "", R::Mapped, M::NotInit},
        {"NscRegSnmExitCallback",
         57,
         false,
         [=] {
             // The operation returns nothing, so it is wrapped to fit the common signature of the
             // table.
             NscRegSnmExitCallback(pd);
             // A fixed value: the forwarding test ignores it, and the test after a stop expects
             // exactly this 0 in place of an error.
             return 0u;
         },
         {p(pd)},
         "",
         R::None,
         M::VoidNotInit},
        {"NscQevFinalize", 58, false, [=] { return NscQevFinalize(); }, {}, "", R::Mapped, M::NotInit},
        {"H_NscSetSvcInstAttrCb",
         59,
         false,
         [=] { return H_NscSetSvcInstAttrCb(pd); },
         {p(pd)},
         "",
         R::AsIs,
         M::NotInit},
    };
}

// The %p texts of the check lines, as the logger formats them.
inline std::string Ptr(const void *p)
{
    // A 64-bit address takes at most 18 characters as 0x and 16 digits, so 32 leave room for the
    // terminator.
    char text[32];
    // Leaves the format to the C library, since the dispatcher's line has to match character by
    // character. For null pointers the table below spells out (nil), the form glibc prints.
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

// The argument checks: each call is refused with 0x20071002 and its line.
struct BadCall {
    // Names the operation and the argument that is wrong, and appears in the trace of a failure,
    // as many rows share the same text.
    const char *name;
    // Run against a started client with its slots in place, so the argument check is the one thing
    // that can refuse it.
    std::function<unsigned int()> call;
    // The complete line, expected at level 3. A change in the wording or punctuation of a check's
    // message has to be made here too.
    std::string text;
};

// The counterpart to Ops: nothing from these rows may reach a back-end slot. An operation that
// gains an argument check needs a row here, and its row in Ops must then use arguments that pass.
inline std::vector<BadCall> BadCalls()
{
    // As in Ops, the lambdas use the pointers below and not this reference, which a [=] capture
    // would turn into a copy of the whole buffer.
    Buffers &B = Buf();
    void *pa = B.a, *pb = B.b;
    const char *sa = B.a, *sb = B.b;
    // Show the rule for counts and buffers: a pointer to 3 without a buffer is refused, and so is
    // a pointer to 0 with one. The same pointers combined the other way round are valid.
    uint32_t *num = &B.num, *zero = &B.zero, *sids = B.sids;
    // Static because the lambdas and the expected texts carry its address beyond the end of this
    // function. Its size hardly matters, since the calls using it have to be refused before a
    // back-end could fill it.
    static char buf[8];
    void *bufp = buf;
    // The bare text used by the checks that do not say which argument was wrong; for those, the
    // row's name is what tells the cases apart.
    const std::string inv = "invalid parameters]";
    // Where a check prints its arguments, the expected text is put together from the same pointers
    // that the call receives, so the two must be changed together. For a null service name the
    // line has the real namespace and count pointers but (nil) for the name. Operations with
    // several required arguments have several rows, because a check that forgot one of them would
    // still pass the others.
    return {
        {"H_NscSvcInstReg NULL", [] { return H_NscSvcInstReg(nullptr, 1); }, inv},
        {"NscNodeinfoReg NULL", [] { return NscNodeinfoReg(nullptr, 1); }, inv},
        {"H_NscSvcInstUnregByType NULL", [] { return H_NscSvcInstUnregByType(nullptr, 1, 2); }, inv},
        {"H_NscSvcInstUnregByName no name", [=] { return H_NscSvcInstUnregByName(pa, 1, nullptr); }, inv},
        {"H_NscSvcInstUnregByName NULL", [=] { return H_NscSvcInstUnregByName(nullptr, 1, sb); }, inv},
        {"NscSidGetByAttr no namespace", [=] { return NscSidGetByAttr(nullptr, nullptr, 0, num, nullptr); }, inv},
        {"NscSidGetByAttr no count", [=] { return NscSidGetByAttr(sa, nullptr, 0, nullptr, nullptr); }, inv},
        {"H_NscSvcInstInfoGetByType no count", [=] { return H_NscSvcInstInfoGetByType(sa, 1, nullptr, nullptr); }, inv},
        {"H_NscSvcInstInfoGetByType count 0 with buffer", [=] { return H_NscSvcInstInfoGetByType(sa, 1, zero, bufp); },
         "H_NscSvcInstInfoGetByType: parameters are invalid]pSvcinstInfo=" + Ptr(bufp) + ",num=0"},
        {"H_NscSvcInstInfoGetByType count 3 without buffer",
         [=] { return H_NscSvcInstInfoGetByType(sa, 1, num, nullptr); },
         "H_NscSvcInstInfoGetByType: parameters are invalid]pSvcinstInfo=(nil),num=3"},
        {"H_NscSvcInstInfoGetByName no name", [=] { return H_NscSvcInstInfoGetByName(sa, nullptr, num, bufp); },
         "The parameters are invalid]nameSpace=" + Ptr(sa) + ",svcName=(nil),pNum=" + Ptr(num)},
        {"H_NscSvcInstInfoGetByName count 3 without buffer",
         [=] { return H_NscSvcInstInfoGetByName(sa, sb, num, nullptr); },
         "H_NscSvcInstInfoGetByName: parameters are invalid]pSvcinstInfo=(nil),num=3"},
        {"H_NscSvcInstInfoGetById no buffer", [=] { return H_NscSvcInstInfoGetById(sa, 1, 2, nullptr); }, inv},
        {"H_NscSvcInstInfoGetById no namespace", [=] { return H_NscSvcInstInfoGetById(nullptr, 1, 2, bufp); }, inv},
        {"NscEidAddrGet NULL", [] { return NscEidAddrGet(1, 2, nullptr); }, "invalid parameters] ptrNid=NULL"},
        {"NscNodeinfoGet NULL", [] { return NscNodeinfoGet(nullptr, 1); }, "invalid parameters]pstNodeInfo=NULL"},
        {"H_NscSvcTypeSubscribe a 0", [=] { return H_NscSvcTypeSubscribe(pa, 0, 1, pb); }, inv},
        {"H_NscSvcTypeSubscribe q NULL", [=] { return H_NscSvcTypeSubscribe(pa, 1, 1, nullptr); }, inv},
        {"H_NscSvcTypeSubscribeAll p NULL", [=] { return H_NscSvcTypeSubscribeAll(nullptr, 1, pb); }, inv},
        {"H_NscSvcTypeUnsubscribe a 0", [=] { return H_NscSvcTypeUnsubscribe(pa, 0, 1); }, inv},
        {"H_NscSvcTypeUnsubscribeAll p NULL", [] { return H_NscSvcTypeUnsubscribeAll(nullptr, 1); }, inv},
        {"NscSiginfoSubscribe NULL", [] { return NscSiginfoSubscribe(1, 2, 3, 4, nullptr); }, inv},
        {"NscEidAddrSubscribe NULL", [] { return NscEidAddrSubscribe(1, 2, nullptr); },
         "invalid parameters]pfnEidUpdate=NULL"},
        {"H_NscSvcInstInfoGet no count", [=] { return H_NscSvcInstInfoGet(sa, 1, nullptr, bufp); },
         "H_NscSvcInstInfoGet: parameters are invalid]pNameSpace=" + Ptr(sa) + ",pNum=(nil)"},
        {"H_NscSvcInstInfoGet count 0 with buffer", [=] { return H_NscSvcInstInfoGet(sa, 1, zero, bufp); },
         "H_NscSvcInstInfoGet: parameters are invalid]pSvcinstInfo=" + Ptr(bufp) + ",num=0"},
        {"H_NscSvcSubscribeAllByName no pfn", [=] { return H_NscSvcSubscribeAllByName(sa, sb, nullptr, 1); }, inv},
        {"H_NscSvcSubscribeInstBySid no pfn", [=] { return H_NscSvcSubscribeInstBySid(sa, 1, nullptr); }, inv},
        {"H_NscSvcInstInfoGetByGidSid no buffer", [=] { return H_NscSvcInstInfoGetByGidSid(sa, 1, 2, nullptr); }, inv},
        {"NscChangeSubscribe NULL", [] { return NscChangeSubscribe(1, nullptr); },
         "invalid parameters]pfnNamespaceUpdate=NULL"},
        {"H_NscSvcInstRegAsyn NULL", [] { return H_NscSvcInstRegAsyn(nullptr, 1); }, inv},
        {"H_NscSvcTypeSubscribeAsyn a 0", [=] { return H_NscSvcTypeSubscribeAsyn(pa, 0, 1, pb); }, inv},
        {"H_NscSvcTypeSubscribeAllAsyn q NULL", [=] { return H_NscSvcTypeSubscribeAllAsyn(pa, 1, nullptr); }, inv},
        {"NscNodeinfoRegNorepeat NULL", [] { return NscNodeinfoRegNorepeat(nullptr, 1); }, inv},
        {"H_NscSvcInstInfoGetLocalReg count 0", [=] { return H_NscSvcInstInfoGetLocalReg(zero, bufp); },
         "The parameters are invalid"},
        {"H_NscSvcInstInfoGetLocalReg q NULL", [=] { return H_NscSvcInstInfoGetLocalReg(num, nullptr); },
         "The parameters are invalid"},
        {"H_NscSvcTypeUnsubscribeAsyn p NULL", [] { return H_NscSvcTypeUnsubscribeAsyn(nullptr, 1, 1); }, inv},
        {"H_NscSvcTypeUnsubscribeAllAsyn a 0", [=] { return H_NscSvcTypeUnsubscribeAllAsyn(pa, 0); }, inv},
        {"NscAuthSvcinstBatchAdd 0", [=] { return NscAuthSvcinstBatchAdd(sids, 0); },
         "invalid parameters]sids=NULL or uNum=0"},
        {"NscAuthSvcinstBatchDel NULL", [] { return NscAuthSvcinstBatchDel(nullptr, 2); },
         "invalid parameters]sids=NULL or uNum=0"},
        {"NscSvcinstBatchUnreg 0", [=] { return NscSvcinstBatchUnreg(sids, 0); },
         "invalid parameters]sids=NULL or uNum=0"},
        {"NscNodeinfoBatchUnreg NULL", [] { return NscNodeinfoBatchUnreg(nullptr, 1); },
         "invalid parameters]sids=NULL or uNum=0"},
        {"NscNodeinfoSet NULL", [] { return NscNodeinfoSet(nullptr); }, inv},
        {"NscGetAllSids no count", [=] { return NscGetAllSids(sids, nullptr); },
         "invalid parameters]sids=NULL or uNum=NULL"},
        {"NscGetAllNids no sids", [=] { return NscGetAllNids(nullptr, num); },
         "invalid parameters]sids=NULL or uNum=NULL"},
        {"NscUuidSet NULL", [] { return NscUuidSet(nullptr); }, "invalid parameters]uuid=NULL"},
        {"NscRoleSet 0", [] { return NscRoleSet(0, 1); }, "invalid parameters]sid=0"},
        {"NscGidSet 0", [] { return NscGidSet(0, 1); }, "invalid parameters]sid=0"},
        {"NscNidSet sid 0", [] { return NscNidSet(0, 1); }, "invalid parameters]sid=0"},
        {"NscNidSet nid 0", [] { return NscNidSet(1, 0); }, "invalid parameters]sid=0"},
        {"NscAuthSvcinstBatchAddWithUuid 0", [=] { return NscAuthSvcinstBatchAddWithUuid(sids, 0, sb); },
         "invalid parameters]sids=NULL or uNum=0"},
    };
}

} // namespace nsctest

#endif
