// The exported alarm buffers and records: layouts, argument checks, bounds.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "AlarmInterface.h"

namespace {

// A packed field by value: gtest binds references, which packed fields
// cannot have.
template <typename T>
T V(T v)
{
    return v;
}

// The 10-byte id puts the next field at offset 10, where natural alignment would pad it to 12.
// These offsets are part of the binary interface: code built against a different layout would read
// the wrong bytes without any compile error.
TEST(AlarmRecords, PackedLayouts)
{
    EXPECT_EQ(offsetof(AlarmObject, alarmType), 10u);
    EXPECT_EQ(offsetof(AlarmObject, paramMaxNum), 14u);
    EXPECT_EQ(offsetof(AlarmObject, paramActNum), 18u);
    EXPECT_EQ(offsetof(AlarmObject, alarmParam), 22u);
    EXPECT_EQ(offsetof(TZOAlarm, nClearAlarmType), 10u);
    EXPECT_EQ(offsetof(TZOAlarm, uOccurAlarmTime), 14u);
    EXPECT_EQ(offsetof(TZOAlarm, pAlarmParamRoot), 22u);
    // The time takes bytes 14 to 21 and the pointer bytes 22 to 29, so this figure holds only
    // where pointers are 8 bytes wide.
    EXPECT_EQ(offsetof(TZOAlarm, serviceName), 30u);
    EXPECT_EQ(offsetof(TZOAlarmParam, pNextNode), 256u);
}

// The id must have one to nine characters, since nine and the terminator fill the 10-byte field,
// and at least one slot must be asked for. Anything else gives null rather than a shortened id.
TEST(AlarmRecords, AllocAlarmObjectChecksItsArguments)
{
    struct Case {
        const char *id;
        unsigned slots;
        bool ok;
    } cases[] = {
        {"123456789", 2, true}, {"1234567890", 2, false}, {"", 2, false},
        {nullptr, 2, false},    {"7", 0, false},          {"7", 1, true},
    };
    for (const Case &c : cases) {
        AlarmObject *o = AllocAlarmObject(const_cast<char *>(c.id), CLEAR_ALARM, c.slots);
        EXPECT_EQ(o != nullptr, c.ok) << (c.id ? c.id : "(null)") << " " << c.slots;
        if (o != nullptr) {
            EXPECT_STREQ(o->alarmId, c.id);
            EXPECT_EQ(V(o->alarmType), CLEAR_ALARM);
            EXPECT_EQ(V(o->paramMaxNum), c.slots);
            EXPECT_EQ(V(o->paramActNum), 0u);
            // The header is 22 bytes and each slot 256, so two slots need 22 + 512 = 534 bytes.
            // The usable size may be larger than the request, hence the lower bound instead of
            // equality.
            EXPECT_GE(malloc_usable_size(o), 22u + 256u * c.slots);
        }
        // This runs for the refused cases too, so the release has to accept null.
        FreeAlarmObject(o);
    }
    FreeAlarmObject(nullptr);
}

// These calls return 1 for success and 0 for refusal, unlike the TZO calls below, which return 0
// and -1. A value of 200 characters is cut to 127 and still counts as success.
TEST(AlarmRecords, AppendParamFillsSlotsInOrderAndStopsWhenFull)
{
    AlarmObject *o = AllocAlarmObject(const_cast<char *>("42"), GEN_ALARM, 2);
    ASSERT_NE(o, nullptr);
    std::string longValue(200, 'v');
    EXPECT_EQ(AppendParam(o, const_cast<char *>("a"), const_cast<char *>("1")), 1);
    EXPECT_EQ(AppendParam(o, const_cast<char *>("b"), &longValue[0]), 1);
    EXPECT_EQ(AppendParam(o, const_cast<char *>("c"), const_cast<char *>("3")), 0);
    EXPECT_EQ(AppendParam(o, nullptr, const_cast<char *>("3")), 0);
    EXPECT_EQ(AppendParam(nullptr, const_cast<char *>("x"), const_cast<char *>("3")), 0);
    // The refused appends must not move the count, because it also selects the slot that the next
    // append writes.
    EXPECT_EQ(V(o->paramActNum), 2u);
    EXPECT_STREQ(o->alarmParam[0].paramName, "a");
    EXPECT_STREQ(o->alarmParam[0].paramValue, "1");
    EXPECT_EQ(std::string(o->alarmParam[1].paramValue), std::string(127, 'v'));
    FreeAlarmObject(o);
}

// 22 + 256 x 16,777,217 does not fit 32 bits: computed there it would give a
// 278-byte buffer that the last slot's append overruns.
TEST(AlarmRecords, HugeSlotCountGetsTheWholeBuffer)
{
    const unsigned slots = 16777217u;
    AlarmObject *o = AllocAlarmObject(const_cast<char *>("9"), GEN_ALARM, slots);
    if (o == nullptr) {
        GTEST_SKIP() << "4 GiB of address space not available";
    }
    // The cast makes the multiplication 64 bits wide. Without it the expected size would wrap to a
    // small number as well, and the check would pass on a buffer that is far too short.
    EXPECT_GE(malloc_usable_size(o), 22u + 256u * static_cast<size_t>(slots));
    // Setting the count by hand makes the next append write the last slot directly, without
    // filling the 16,777,216 slots before it.
    o->paramActNum = slots - 1;
    EXPECT_EQ(AppendParam(o, const_cast<char *>("last"), const_cast<char *>("slot")), 1);
    EXPECT_STREQ(o->alarmParam[slots - 1].paramName, "last");
    EXPECT_EQ(V(o->paramActNum), slots);
    FreeAlarmObject(o);
}

// An id that is too long still yields a record here, only with an empty id, whereas
// AllocAlarmObject refuses it. Only a null id gives no record.
TEST(AlarmRecords, TZOAlarmRecord)
{
    EXPECT_EQ(TZOAllocAlarm(nullptr, 0), nullptr);
    TZOAlarm *a = TZOAllocAlarm("1234567890", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->alarmId, ""); // 10 characters do not fit the 10-byte field
    EXPECT_EQ(V(a->nClearAlarmType), 1);
    EXPECT_EQ(V(a->pAlarmParamRoot), nullptr);
    EXPECT_EQ(TZOFreeAlarm(a), 0);

    a = TZOAllocAlarm("123456789", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->alarmId, "123456789");
    // The smallest time accepted is 1000000000. One less is refused, and the field keeps the 0 it
    // had from the allocation.
    EXPECT_EQ(TZOResetAlarmTime(a, 999999999LL), -1);
    EXPECT_EQ(V(a->uOccurAlarmTime), 0);
    EXPECT_EQ(TZOResetAlarmTime(a, 1000000000LL), 0);
    EXPECT_EQ(V(a->uOccurAlarmTime), 1000000000LL);
    EXPECT_EQ(TZOResetAlarmTime(nullptr, 1000000000LL), -1);

    std::string name128(128, 'n');
    EXPECT_EQ(TZOSetAlarmServiceName(a, const_cast<char *>("svc")), 0);
    EXPECT_STREQ(a->serviceName, "svc");
    // A name of 128 characters is not cut: the field becomes empty, the earlier "svc" is lost, and
    // the call still reports 0.
    EXPECT_EQ(TZOSetAlarmServiceName(a, &name128[0]), 0);
    EXPECT_STREQ(a->serviceName, "");
    EXPECT_EQ(TZOSetAlarmServiceName(nullptr, const_cast<char *>("svc")), -1);

    std::string longValue(200, 'x');
    // Parameters form a linked list in append order and a repeated name gets a node of its own, so
    // the list reads zeta, alpha, zeta. Sorting and dropping of repeats are not done at this
    // level.
    EXPECT_EQ(TZOAppendAlarmParam(a, "zeta", "1"), 0);
    EXPECT_EQ(TZOAppendAlarmParam(a, "alpha", longValue.c_str()), 0);
    EXPECT_EQ(TZOAppendAlarmParam(a, "zeta", "2"), 0);
    EXPECT_EQ(TZOAppendAlarmParam(a, nullptr, "2"), -1);
    EXPECT_EQ(TZOAppendAlarmParam(a, "n", nullptr), -1);
    EXPECT_EQ(TZOAppendAlarmParam(nullptr, "n", "v"), -1);
    const TZOAlarmParam *p = a->pAlarmParamRoot;
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->paramName, "zeta");
    ASSERT_NE(p->pNextNode, nullptr);
    EXPECT_EQ(std::string(p->pNextNode->paramValue), std::string(127, 'x'));
    ASSERT_NE(p->pNextNode->pNextNode, nullptr);
    EXPECT_STREQ(p->pNextNode->pNextNode->paramValue, "2");
    // The last node must end in null, since that is the only mark of the end for code that walks
    // the list.
    EXPECT_EQ(p->pNextNode->pNextNode->pNextNode, nullptr);
    EXPECT_EQ(TZOFreeAlarm(a), 0);
    EXPECT_EQ(TZOFreeAlarm(nullptr), -1);
}

// Each limit is tried at its exact length and one character past it: 64 for the service name and
// 256 for the label. The refused calls come first, and the one accepted call uses both limits at
// once.
TEST(AlarmRecords, SecondGenerationArgumentLimits)
{
    std::string s64(64, 's'), s65(65, 's'), s256(256, 'l'), s257(257, 'l');
    EXPECT_EQ(TZORegisterInfo(nullptr, "label"), -1);
    EXPECT_EQ(TZORegisterInfo("svc", nullptr), -1);
    EXPECT_EQ(TZORegisterInfo("svc", ""), -1);
    EXPECT_EQ(TZORegisterInfo("", "label"), -1);
    EXPECT_EQ(TZORegisterInfo(s65.c_str(), "label"), -1);
    EXPECT_EQ(TZORegisterInfo("svc", s257.c_str()), -1);
    EXPECT_EQ(TZORegisterInfo(s64.c_str(), s256.c_str()), 0);
    EXPECT_EQ(TZORegisterRsetClearInfo(nullptr, "i", "j", 0), -1);
    EXPECT_EQ(TZORegisterRsetClearInfo("s", nullptr, "j", 0), -1);
    EXPECT_EQ(TZORegisterRsetClearInfo("s", "i", nullptr, 0), -1);
    EXPECT_EQ(TZOSendAlarm(nullptr), -1);
    EXPECT_EQ(TZORegisterRsetClear(nullptr), -1);
    EXPECT_EQ(TZORegisterInfo4CoProcess(nullptr, "l"), -1);
    EXPECT_EQ(TZORegisterAlarmCheckCallBackFun4CoProcess(nullptr, nullptr), -1);

    // The application id, name and ip may have up to 64 characters and the node up to 256. Null is
    // refused in each position, while an empty text is accepted.
    struct Case {
        const char *appId, *name, *node, *ip;
        bool ok;
    } cases[] = {
        {nullptr, "n", "", "", false},
        {"a", nullptr, "", "", false},
        {"a", "n", nullptr, "", false},
        {"a", "n", "", nullptr, false},
        {s65.c_str(), "n", "", "", false},
        {"a", s65.c_str(), "", "", false},
        {"a", "n", s257.c_str(), "", false},
        {"a", "n", "", s65.c_str(), false},
        // Empty texts pass; the limits themselves pass.
        {s64.c_str(), s64.c_str(), s256.c_str(), s64.c_str(), true},
    };
    for (const Case &c : cases) {
        void *h = TZOInitGravmoth4CoProcess(c.appId, c.name, c.node, c.ip);
        EXPECT_EQ(h != nullptr, c.ok);
        if (h != nullptr) {
            EXPECT_EQ(TZORegisterInfo4CoProcess(h, ""), -1);
            EXPECT_EQ(TZORegisterInfo4CoProcess(h, s257.c_str()), -1);
            EXPECT_EQ(TZORegisterRsetClearInfo4CoProcess(h, s65.c_str(), "i", "j", 0), -1);
            // The last argument changes what is required: with 0 three empty texts are accepted,
            // with 1 an empty service name is refused even though the other two are given.
            EXPECT_EQ(TZORegisterRsetClearInfo4CoProcess(h, "", "", "", 0), 0);
            EXPECT_EQ(TZORegisterRsetClearInfo4CoProcess(h, "", "i", "j", 1), -1);
            EXPECT_EQ(TZORegisterRsetClearInfo4CoProcess(h, "s", s257.c_str(), "j", 0), -1);
        }
    }
    // A fresh handle with valid texts ensures that the two refusals below come from the null alarm
    // and the null callback, not from a bad handle.
    void *h = TZOInitGravmoth4CoProcess("a", "n", "", "");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TZOSendAlarm4CoProcess(h, nullptr), -1);
    EXPECT_EQ(TZORegisterAlarmCheckCallBackFun4CoProcess(h, nullptr), -1);
}

} // namespace
