// The dispatcher against the test back-ends found through LD_LIBRARY_PATH:
// starts, registration, forwarded operations, stop and restart, and the
// signal-information fan-out. The library stays loaded for the whole
// process, so every test starts from and returns to the idle state.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "nsc_fake.h"
#include "nsc_test_support.h"

using namespace nsctest;
using namespace std::chrono_literals;

namespace {

// Has the host and port form that the argument check asks for; the same kind of address without a
// port is refused in RefusedStartsReleaseTheClaim.
constexpr const char *kAddr = "10.1.2.3:8761";

// Keeps the low bits of a recorded argument, so that whatever lies above a narrower parameter
// cannot upset the comparison. With 16 bits, 0x12345 becomes 0x2345.
uint64_t Mask(uint64_t v, int bits)
{
    // 64 is handled apart because shifting a 64-bit value by 64 is undefined.
    return bits == 64 ? v : (v & ((uint64_t{1} << bits) - 1));
}

// Each test has to end without an interface table. Otherwise the next start would return at once
// as a repeated one, and the registration it wants to look at would not take place.
class NscStart : public ::testing::Test {
protected:
    void SetUp() override { nscfake::Reset(); }
    void TearDown() override
    {
        // Undoes slot settings the test may have left, such as a removed finalisation slot,
        // without which the stop below would be refused.
        nscfake::Reset();
        // A test may have stopped the client itself or never started it; a stop without a table
        // gives NSC_ERR_NOT_READY.
        if (g_pstNscInterfaces != nullptr) H_NscFinalize();
        ASSERT_EQ(g_pstNscInterfaces, nullptr);
        // The stop above went through the fake table, so the fakes are cleared once more.
        nscfake::Reset();
    }
    // An ASSERT in a helper leaves the helper and not the calling test, so after a failed start
    // the test body still runs on.
    void Start()
    {
        ASSERT_EQ(NscInit("eureka", kAddr, nullptr, 0), NSC_OK);
        ASSERT_NE(g_pstNscInterfaces, nullptr);
    }
    // Compares what the fake slot recorded with the table entry, argument by argument and in the
    // slot's order, which can differ from the order of the public call.
    void ExpectArgs(const Op &op, const nscfake::Call &call)
    {
        ASSERT_EQ(call.slot, op.slot);
        for (size_t i = 0; i < op.args.size(); ++i) {
            // Zero bits marks an argument whose value cannot be known beforehand, such as the
            // address of a record on the dispatcher's stack.
            if (op.args[i].bits == 0) continue;
            EXPECT_EQ(Mask(call.a[i], op.args[i].bits), op.args[i].value) << "argument " << i + 1;
        }
    }
};

} // namespace

TEST_F(NscStart, RegistrationGetsRecordAndEmptySharedBlock)
{
    LogCapture log(0);
    // Lists left behind by an earlier use are emptied by every start.
    g_nscGenData.lists[3].next = g_nscGenData.lists[3].prev = &g_nscGenData.lists[0];
    ASSERT_EQ(NscInitWithReconnectHoldtimeMs("eureka", kAddr, 1000), NSC_OK);
    auto regs = nscfake::RegCalls();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].function, "EurekaNscReg");
    EXPECT_EQ(regs[0].serverAddr, kAddr);
    EXPECT_EQ(regs[0].connectStr, "");
    // The hold time is carried in one byte: 1000 - 3 * 256 = 232.
    EXPECT_EQ(regs[0].resultIn, 232); // 1000 modulo 256
    EXPECT_EQ(regs[0].genData, &g_nscGenData);
    // Recorded at registration time, so it shows that the lists were emptied before the back-end
    // got the block and not afterwards.
    EXPECT_TRUE(regs[0].listsEmpty);
    EXPECT_EQ(regs[0].callback, &SiginfoUpdateCb);
    EXPECT_EQ(g_pstNscInterfaces, nscfake::TableAddress());
    EXPECT_NE(g_dlHandle, nullptr);
    EXPECT_EQ(log.LevelOf("module init]name=NSC,molta version:" NSC_TEST_VERSION), 1);
    // Searched as a fragment because the rest of the line depends on the build.
    EXPECT_TRUE(log.Contains("module init]name=NSC,git version:"));
    EXPECT_EQ(log.LevelOf("before dlopen]so=libmolta_nsc_eureka.so"), 1);
    EXPECT_EQ(log.LevelOf("before dlsym]symbol=EurekaNscReg"), 1);
    EXPECT_EQ(log.LevelOf("Name Server Client init successfully]"), 1);
    EXPECT_EQ(log.LevelOf("module start success]name=NSC"), 1);
}

TEST_F(NscStart, ConnectStringIsCutAndOnlyItsLengthLogged)
{
    LogCapture log(0);
    // 26 characters of settings and 600 of filling make 626, more than the record can take.
    std::string connect = "user=svc;password=Hunter2;" + std::string(600, 'c');
    ASSERT_EQ(NscInitWithConnectStr("eureka", kAddr, connect.c_str()), NSC_OK);
    auto regs = nscfake::RegCalls();
    ASSERT_EQ(regs.size(), 1u);
    // The record keeps 511 characters: the 26 of the settings and 485 of the filling.
    EXPECT_EQ(regs[0].connectStr, connect.substr(0, 511));
    EXPECT_EQ(regs[0].resultIn, 0);
    // The logged length is that of the string as given, 626, and not of the cut copy.
    EXPECT_EQ(log.LevelOf("connect_str]len=" + std::to_string(connect.size())), 1);
    EXPECT_FALSE(log.Contains("Hunter2")) << log.Dump();
}

TEST_F(NscStart, RefusedStartsReleaseTheClaim)
{
    // The prefix "h:" counts as two characters, so 509 digits give 511 in all and 510 digits give
    // 512, one above the limit.
    std::string addr511 = "h:" + std::string(509, '1');
    std::string addr512 = "h:" + std::string(510, '1');
    // A null line means that only the result is checked and no log text is expected; the overlong
    // address uses this.
    struct Case {
        const char *type;
        const char *addr;
        const char *line;
    } cases[] = {
        {"Eureka", kAddr, "invalid parameters]"},   {"EUREKA", kAddr, "invalid parameters]"},
        {"eureka1", kAddr, "invalid parameters]"},  {"qev ", kAddr, "invalid parameters]"},
        {"", kAddr, "invalid parameters]"},         {nullptr, kAddr, "invalid parameters]"},
        {"eureka", nullptr, "invalid parameters]"}, {"eureka", "10.1.2.3", "invalid parameters]serverAddr=10.1.2.3"},
        {"qev", addr512.c_str(), nullptr},
    };
    // Type names have to match exactly: another case, an added digit or a trailing blank is enough
    // to be refused.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type ? c.type : "(null)");
        // A new capture for each case, so that a line of an earlier case cannot satisfy this one.
        LogCapture log(0);
        EXPECT_EQ(NscInit(c.type, c.addr, nullptr, 0), NSC_ERR_INVALID_PARAM);
        if (c.line != nullptr) {
            EXPECT_EQ(log.LevelOf(c.line), 3) << log.Dump();
        }
        // Had the case before kept its claim, this start would have been turned away with this
        // line before its arguments mattered.
        EXPECT_FALSE(log.Has("module start failed]name=NSC,init repeated"));
    }
    EXPECT_TRUE(nscfake::RegCalls().empty());
    EXPECT_EQ(g_pstNscInterfaces, nullptr);
    // 511 characters fit; "qev" is accepted.
    ASSERT_EQ(NscInit("qev", addr511.c_str(), nullptr, 0), NSC_OK);
    ASSERT_EQ(nscfake::RegCalls().size(), 1u);
    EXPECT_EQ(nscfake::RegCalls()[0].serverAddr, addr511);
}

TEST_F(NscStart, FailedRegistrationsLeaveNoTable)
{
    // The result and the table are varied separately. A nonzero result is handed back unchanged
    // even if a table came with it (45 stays 45), while a result of 0 without a table turns into
    // NSC_ERR_LOAD.
    struct Case {
        int result;
        bool table;
        unsigned int expected;
    } cases[] = {{45, true, 45u}, {45, false, 45u}, {0, false, NSC_ERR_LOAD}, {7, true, 7u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        // Has to come before SetRegResult, since a reset brings back the working registration; the
        // end of this test relies on that.
        nscfake::Reset();
        nscfake::SetRegResult(c.result, c.table);
        LogCapture log(0);
        EXPECT_EQ(NscInit("eureka", kAddr, nullptr, 0), c.expected);
        EXPECT_EQ(log.LevelOf("NSC interfaces set is NULL]"), 3);
        EXPECT_EQ(log.LevelOf("module start failed]name=NSC"), 3);
        EXPECT_FALSE(log.Has("module start success]name=NSC"));
        // Holds also for the cases in which the back-end did hand out a table: a table is kept
        // only together with a result of 0.
        EXPECT_EQ(g_pstNscInterfaces, nullptr);
        // Nothing reaches the back-end's table, and there is nothing to stop.
        EXPECT_EQ(NscSvcinstReg(nullptr, 0), NSC_ERR_NOT_READY);
        EXPECT_EQ(NscNodeinfoUnreg(nullptr, 0), NSC_ERR_NOT_READY);
        EXPECT_EQ(H_NscFinalize(), NSC_ERR_NOT_READY);
        EXPECT_TRUE(nscfake::Calls().empty());
    }
    // The claim was released each time: a working registration now starts.
    nscfake::Reset();
    ASSERT_EQ(NscInit("eureka", kAddr, nullptr, 0), NSC_OK);
    EXPECT_EQ(NscSvcinstReg(nullptr, 0), NSC_OK);
}

TEST_F(NscStart, SecondStartReturnsAtOnce)
{
    Start();
    LogCapture log(0);
    // The other type, address, connect string and hold time have no effect; the running client is
    // kept as it is.
    EXPECT_EQ(NscInit("qev", "elsewhere:1", "conn", 5), NSC_OK);
    // Null arguments succeed here, which shows that a running client is noticed before the
    // arguments are checked.
    EXPECT_EQ(H_NscInit(nullptr, nullptr), NSC_OK);
    EXPECT_EQ(log.LevelOf("module start success]name=NSC,init repeated"), 1);
    EXPECT_EQ(nscfake::RegCalls().size(), 1u);
}

// Checking settings while the client runs must not release its claim.
TEST_F(NscStart, ArgumentCheckLeavesRunningClientAlone)
{
    Start();
    // One node linked with the list head in both directions forms a ring of one, so list 0 is not
    // empty and a second initialisation of the block would show.
    NscSiginfoNode node{};
    NscListHead *head = &g_nscGenData.lists[0];
    node.link.next = node.link.prev = head;
    head->next = head->prev = &node.link;
    // Calls the check directly, with bad and good settings, because it must judge its arguments
    // without touching the state of the running client.
    EXPECT_EQ(NscInitCheckParas(nullptr, nullptr), NSC_ERR_INVALID_PARAM);
    EXPECT_EQ(NscInitCheckParas("eureka", "no-port"), NSC_ERR_INVALID_PARAM);
    EXPECT_EQ(NscInitCheckParas("qev", "a:1"), NSC_OK);
    LogCapture log(0);
    EXPECT_EQ(NscInit("eureka", kAddr, nullptr, 0), NSC_OK);
    // A released claim would have let this start go on to a second registration instead of ending
    // with this line.
    EXPECT_EQ(log.LevelOf("module start success]name=NSC,init repeated"), 1);
    EXPECT_EQ(nscfake::RegCalls().size(), 1u);
    EXPECT_EQ(head->next, &node.link); // the back-end's list was not emptied
    // The node lives on this test's stack, so the shared list must let go of it before the test
    // returns.
    NscGenDataInit();
}

TEST_F(NscStart, ConcurrentStartsExactlyOneProceeds)
{
    // Holds the first start inside the registration function, a point where the claim is taken but
    // no table is published yet.
    nscfake::CloseRegGate();
    auto first = std::async(std::launch::async, [] { return NscInit("eureka", kAddr, nullptr, 0); });
    // Without this wait the start below could run first, take the claim itself and stop at the
    // closed gate.
    ASSERT_TRUE(nscfake::WaitRegEntered(10s));
    {
        LogCapture log(0);
        // A start that meets another one under way is refused at once and does not wait for its
        // outcome.
        EXPECT_EQ(NscInit("eureka", kAddr, nullptr, 0), NSC_ERR_NOT_READY);
        EXPECT_EQ(H_NscInit("qev", kAddr), NSC_ERR_NOT_READY);
        // Level 2 and "failed" while a start is under way, against level 1 and "success" once the
        // client runs.
        EXPECT_EQ(log.LevelOf("module start failed]name=NSC,init repeated"), 2);
        EXPECT_EQ(H_NscFinalize(), NSC_ERR_NOT_READY); // no table yet
    }
    nscfake::OpenRegGate();
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get(), NSC_OK);
    EXPECT_EQ(nscfake::RegCalls().size(), 1u);
    // The same call that was refused above succeeds now, because the first start has finished.
    EXPECT_EQ(NscInit("eureka", kAddr, nullptr, 0), NSC_OK);
}

TEST_F(NscStart, ManyThreadsStartingAtOnce)
{
    constexpr int kThreads = 8;
    // Together with the go flag this forms a start line: the threads count themselves in and spin
    // until all eight are there, so that their calls overlap as much as possible.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // Declared after the two atomics and therefore destroyed before them. Futures from std::async
    // wait for their threads on destruction, so the references captured by the lambdas stay valid
    // even if the test ends early.
    std::vector<std::future<unsigned int>> results;
    for (int i = 0; i < kThreads; ++i)
        results.push_back(std::async(std::launch::async, [&] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            return NscInit("eureka", kAddr, nullptr, 0);
        }));
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    // The split depends on timing: a thread arriving during the start is counted as busy, one
    // arriving after it as ok. One ok with seven busy is as good as eight ok; fixed are the sum,
    // at least one ok and a single registration.
    int ok = 0, busy = 0;
    for (auto &r : results) {
        unsigned int rc = r.get();
        if (rc == NSC_OK)
            ++ok;
        else if (rc == NSC_ERR_NOT_READY)
            ++busy;
    }
    EXPECT_EQ(ok + busy, kThreads);
    EXPECT_GE(ok, 1);
    EXPECT_EQ(nscfake::RegCalls().size(), 1u);
}

TEST_F(NscStart, EveryOperationForwardsToItsSlot)
{
    Start();
    for (const Op &op : Ops()) {
        SCOPED_TRACE(op.name);
        // One back-end result with the value expected for each way of handing it on. Small results
        // such as 0 and 7 pass in all three. 44 becomes NSC_ERR_BACKEND except where the result
        // goes through as it is. The last two rows separate EidMapped from Mapped: 0xFFFFFFFF and
        // 0x20071008 pass unchanged in the first and are replaced in the second.
        struct R {
            uint64_t backend;
            unsigned int mapped, asIs, eid;
        } results[] = {{7, 7, 7, 7},
                       {0, 0, 0, 0},
                       {44, NSC_ERR_BACKEND, 44, NSC_ERR_BACKEND},
                       {45, NSC_ERR_BACKEND, 45, NSC_ERR_BACKEND},
                       {0xFFFFFFFFu, NSC_ERR_BACKEND, 0xFFFFFFFFu, 0xFFFFFFFFu},
                       {0x20071008u, NSC_ERR_BACKEND, 0x20071008u, 0x20071008u}};
        for (const R &r : results) {
            // Drops the call recorded in the round before, so that the count of one below belongs
            // to this round.
            nscfake::Reset();
            nscfake::SetSlotResult(op.slot, r.backend);
            LogCapture log(0);
            unsigned int rc = op.call();
            switch (op.result) {
            case Result::Mapped: EXPECT_EQ(rc, r.mapped) << r.backend; break;
            case Result::AsIs: EXPECT_EQ(rc, r.asIs) << r.backend; break;
            case Result::EidMapped: EXPECT_EQ(rc, r.eid) << r.backend; break;
            // The operation returns nothing; the 0 comes from the wrapper in the table and says
            // nothing about the dispatcher.
            case Result::None: break;
            }
            auto calls = nscfake::Calls();
            ASSERT_EQ(calls.size(), 1u);
            ExpectArgs(op, calls[0]);
            if (!op.level0.empty()) {
                EXPECT_EQ(log.LevelOf(op.level0), 0) << log.Dump();
            }
            // Holds for the failing results too: forwarding an error from the back-end does not
            // write a warning or error line of its own.
            for (const Line &l : log.Lines()) EXPECT_EQ(l.level, 0) << l.text;
        }
    }
}

TEST_F(NscStart, QueriesByTypeAndNameBuildTheAttributeRecord)
{
    Start();
    // A count of 0 together with no buffer is an accepted pair; a count of 0 with a buffer, or 3
    // without one, is refused in BadCalls.
    uint32_t num = 0;
    ASSERT_EQ(H_NscSvcInstInfoGetByType("ns", 0x1234, &num, nullptr), NSC_OK);
    ASSERT_EQ(H_NscSvcInstInfoGetByName("ns", "svc", &num, nullptr), NSC_OK);
    auto calls = nscfake::Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The dispatcher's own record is gone once the call returns, so the contents kept by the fake
    // are copied out instead of following the recorded pointer.
    NscSvcAttr byType, byName;
    std::memcpy(&byType, calls[0].attr, sizeof(byType));
    std::memcpy(&byName, calls[1].attr, sizeof(byName));
    // The kind tells which part of the value applies: 2 goes with the type number, 1 with the
    // service name.
    EXPECT_EQ(byType.kind, 2u);
    EXPECT_EQ(byType.value.type, 0x1234u);
    EXPECT_EQ(byName.kind, 1u);
    EXPECT_STREQ(byName.value.name, "svc");
}

TEST_F(NscStart, ArgumentChecksRefuseBeforeTheBackEnd)
{
    // The client must be running, so that a refusal can be put down to the arguments and not to a
    // missing table.
    Start();
    for (const BadCall &bad : BadCalls()) {
        SCOPED_TRACE(bad.name);
        nscfake::Reset();
        LogCapture log(0);
        EXPECT_EQ(bad.call(), NSC_ERR_INVALID_PARAM);
        // Compared as a whole line, including the formatted pointers and counts that some of the
        // checks print.
        EXPECT_EQ(log.LevelOf(bad.text), 3) << log.Dump();
        EXPECT_TRUE(nscfake::Calls().empty());
    }
}

TEST_F(NscStart, MissingSlots)
{
    Start();
    for (const Op &op : Ops()) {
        SCOPED_TRACE(op.name);
        nscfake::Reset();
        // Only this operation's slot is taken out, and after the reset, because the reset puts
        // back all slots removed in earlier rounds.
        nscfake::SetSlotPresent(op.slot, false);
        LogCapture log(0);
        unsigned int rc = op.call();
        auto calls = nscfake::Calls();
        switch (op.missing) {
        case Missing::NotInit:
        case Missing::NotInitH:
        case Missing::TableOnly:
            EXPECT_EQ(rc, NSC_ERR_NOT_READY);
            // The two kinds differ only in the text of the line; the result and the level are the
            // same.
            EXPECT_EQ(log.LevelOf(op.missing == Missing::NotInitH ? "nsc is not initialized]" : "NSC not init]"), 3);
            EXPECT_TRUE(calls.empty());
            // The query by sid checks its arguments and logs before the called
            // operation finds the slot missing.
            if (op.missing == Missing::TableOnly) {
                EXPECT_EQ(log.LevelOf(op.level0), 0);
            }
            break;
        case Missing::Silent:
            EXPECT_EQ(rc, NSC_ERR_NOT_READY);
            EXPECT_TRUE(log.Lines().empty());
            EXPECT_TRUE(calls.empty());
            break;
        // With the table present and only the slot gone, these report success without doing
        // anything. The case of the missing table is covered after the stop in
        // StopRefusesMarkedOperationsWhileTheBackEndFinalises.
        case Missing::AuthZero:
            EXPECT_EQ(rc, NSC_OK);
            EXPECT_TRUE(log.Lines().empty());
            EXPECT_TRUE(calls.empty());
            break;
        // The result is not checked because it is the wrapper's fixed 0; the log line is the sole
        // sign of the refusal.
        case Missing::VoidNotInit:
            EXPECT_EQ(log.LevelOf("NSC not init]"), 3);
            EXPECT_TRUE(calls.empty());
            break;
        case Missing::EitherSlot:
            // Without slot 42 the unregistration goes to slot 40 by sid alone.
            EXPECT_EQ(rc, NSC_OK);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].slot, 40);
            EXPECT_EQ(calls[0].a[0], P(Buf().sids));
            // The count moves from third to second place and the gid 9 is left out: the call with
            // 9, sids and 4 arrives as sids and 4.
            EXPECT_EQ(Mask(calls[0].a[1], 32), 4u);
            // The first call had slot 40 to fall back on. Both slots have to be removed, after a
            // reset, before the operation gives up.
            nscfake::Reset();
            nscfake::SetSlotPresent(40, false);
            nscfake::SetSlotPresent(42, false);
            EXPECT_EQ(op.call(), NSC_ERR_NOT_READY);
            EXPECT_TRUE(nscfake::Calls().empty());
            break;
        }
    }
}

TEST_F(NscStart, StopRefusesMarkedOperationsWhileTheBackEndFinalises)
{
    Start();
    std::vector<Op> ops = Ops();
    std::vector<std::pair<unsigned int, size_t>> during; // result, calls made
    // Runs inside the back-end's finalisation slot, while the table is still published but the
    // stop is already marked. Results are stored and judged later, when the stop has returned.
    nscfake::SetFinalizeHook([&] {
        for (const Op &op : ops) {
            // Counting before and after the call separates this operation's forwarding from calls
            // already recorded.
            size_t before = nscfake::Calls().size();
            unsigned int rc = op.call();
            during.emplace_back(rc, nscfake::Calls().size() - before);
        }
    });
    nscfake::SetSlotResult(NSC_SLOT_FINALIZE, 45); // handed back unchanged
    LogCapture log(0);
    EXPECT_EQ(H_NscFinalize(), 45u);
    // Also shows that the hook ran; without it the loop below would read past the end of an empty
    // vector.
    ASSERT_EQ(during.size(), ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(ops[i].name);
        // Marked operations are turned away before their slot, while the others still reach the
        // back-end exactly once. NscNodeinfoReg is refused, for example, and NscNodeinfoUnreg goes
        // through.
        if (ops[i].stop) {
            EXPECT_EQ(during[i].first, NSC_ERR_NOT_READY);
            EXPECT_EQ(during[i].second, 0u);
        } else {
            EXPECT_EQ(during[i].second, 1u);
        }
    }
    EXPECT_FALSE(log.Has("NSC not init]")) << log.Dump(); // refused without a line
    EXPECT_EQ(log.LevelOf("module stop]name=NSC"), 1);
    EXPECT_EQ(log.LevelOf("module stop finish]name=NSC"), 1);
    // The table is dropped although the back-end reported 45, so a failing finalisation still ends
    // in the stopped state.
    EXPECT_EQ(g_pstNscInterfaces, nullptr);

    // Stopped: everything refused, a second stop too.
    nscfake::Reset();
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        // With the table gone the stop mark no longer matters: the operations that were let
        // through during the stop are refused as well.
        EXPECT_EQ(op.call(), op.result == Result::None ? 0u : NSC_ERR_NOT_READY);
    }
    EXPECT_TRUE(nscfake::Calls().empty());
    EXPECT_EQ(H_NscFinalize(), NSC_ERR_NOT_READY);
}

// A restart registers again through the library and function found first,
// whatever type it names.
TEST_F(NscStart, RestartReusesLibraryAndRegistrationFunction)
{
    Start();
    void *handle = g_dlHandle;
    // Unlike the library without its registration function, a successful start leaves a function
    // pointer behind, and the next start calls it without a lookup.
    NscRegFn fn = g_pfnNameServerInit;
    ASSERT_EQ(H_NscFinalize(), NSC_OK);
    nscfake::Reset();
    LogCapture log(0);
    ASSERT_EQ(NscInit("qev", "10.9.9.9:1", nullptr, 0), NSC_OK);
    EXPECT_EQ(g_dlHandle, handle);
    EXPECT_EQ(g_pfnNameServerInit, fn);
    ASSERT_EQ(nscfake::RegCalls().size(), 1u);
    // The type "qev" passes the argument check but no longer chooses the function, whereas the new
    // address does reach the registration.
    EXPECT_EQ(nscfake::RegCalls()[0].function, "EurekaNscReg");
    EXPECT_EQ(nscfake::RegCalls()[0].serverAddr, "10.9.9.9:1");
    EXPECT_FALSE(log.Contains("before dlopen"));
    EXPECT_FALSE(log.Contains("before dlsym"));
    // RTLD_NOLOAD loads nothing and gives a handle only for a library already in the process, so
    // null shows that the other back-end was not brought in.
    EXPECT_EQ(dlopen("libmolta_nsc_qev.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
    // The stopping bit is cleared by the start.
    EXPECT_EQ(NscSvcinstReg(nullptr, 0), NSC_OK);
}

TEST_F(NscStart, StopWithoutFinalisationSlotChangesNothing)
{
    Start();
    // The slot is taken away from a running client, so the stop has a table but nothing to call in
    // it.
    nscfake::SetSlotPresent(NSC_SLOT_FINALIZE, false);
    LogCapture log(0);
    EXPECT_EQ(H_NscFinalize(), NSC_ERR_NOT_READY);
    EXPECT_EQ(log.LevelOf("nsc is not initialized, do not need finalize]"), 3);
    EXPECT_NE(g_pstNscInterfaces, nullptr);
    EXPECT_EQ(NscSvcinstReg(nullptr, 0), NSC_OK); // not stopping
    // The claim is still held: the start counts as repeated, and the registration count stays at
    // one.
    EXPECT_EQ(NscInit("eureka", kAddr, nullptr, 0), NSC_OK);
    EXPECT_EQ(nscfake::RegCalls().size(), 1u);
    // Put back so that the client can be stopped again.
    nscfake::SetSlotPresent(NSC_SLOT_FINALIZE, true);
}

TEST_F(NscStart, QevFinalizeOnlyForwards)
{
    Start();
    // 3 is small enough to pass the mapping unchanged, so it shows that the slot's own result came
    // back.
    nscfake::SetSlotResult(58, 3);
    EXPECT_EQ(NscQevFinalize(), 3u);
    // In contrast to H_NscFinalize, the table and the claim survive, and operations go on being
    // forwarded.
    EXPECT_EQ(g_pstNscInterfaces, nscfake::TableAddress());
    EXPECT_EQ(NscSvcinstReg(nullptr, 0), NSC_OK);
    EXPECT_EQ(NscInit("eureka", kAddr, nullptr, 0), NSC_OK);
    EXPECT_EQ(nscfake::RegCalls().size(), 1u);
}

namespace {
// Holds the record by value, because the callback gets a pointer to it and the checks run after
// the callback has returned.
struct Delivery {
    uint32_t handle;
    NscSiginfoRecord record;
    uint32_t enType;
};
// Global because the callback is a plain function pointer without a context argument to carry a
// container.
std::vector<Delivery> g_deliveries;
void OnSiginfo(uint32_t handle, NscSiginfoRecord *record, uint32_t enType)
{
    g_deliveries.push_back({handle, *record, enType});
}
} // namespace

TEST_F(NscStart, SignalInformationReachesSubscribersOfItsGid)
{
    Start();
    // The back-end links its subscribers into list 0 of the shared block.
    NscSiginfoNode nodes[5]{};
    // Gid 7 sits at positions 0, 2 and 4 with others between them, so the walk has to go on after
    // a match as well as after a mismatch.
    uint32_t gids[5] = {7, 8, 7, 9, 7};
    NscListHead *head = &g_nscGenData.lists[0];
    for (int i = 0; i < 5; ++i) {
        nodes[i].handle = 100 + i;
        nodes[i].gid = gids[i];
        nodes[i].sid = 0x50 + i;
        nodes[i].pfnCallback = &OnSiginfo;
        // Appends at the tail of the ring. The new link takes its neighbours from the head first;
        // changing head->prev any earlier would lose the old tail. The list order is then the
        // order of the nodes, which the expected handles rely on.
        NscListHead *link = &nodes[i].link;
        link->prev = head->prev;
        link->next = head;
        head->prev->next = link;
        head->prev = link;
    }
    g_deliveries.clear();
    int data = 0;
    LogCapture log(0);
    // Calls through the pointer in the shared block, the way a back-end reaches the dispatcher.
    ASSERT_EQ(g_nscGenData.pfnSiginfoUpdate, &SiginfoUpdateCb);
    EXPECT_EQ(g_nscGenData.pfnSiginfoUpdate(nullptr, 0x33, 7, &data, 4), 0u);
    ASSERT_EQ(g_deliveries.size(), 3u);
    // The handles are 100 plus the position, so the matches at 0, 2 and 4 give 100, 102 and 104,
    // in list order.
    uint32_t handles[3] = {100, 102, 104};
    for (int i = 0; i < 3; ++i) {
        const Delivery &d = g_deliveries[i];
        EXPECT_EQ(d.handle, handles[i]);
        EXPECT_EQ(d.enType, 4u);
        // The record carries the sid passed to the update, not the one stored in the subscriber's
        // node, which lies between 0x50 and 0x54.
        EXPECT_EQ(d.record.sid, 0x33u);
        EXPECT_EQ(d.record.gid, 7u);
        EXPECT_EQ(d.record.valid, 1u);
        EXPECT_EQ(d.record.data, &data);
        // The padding has to reach subscribers as zeros and not as leftovers from the stack.
        for (unsigned char b : d.record.reserved) EXPECT_EQ(b, 0);
        for (unsigned char b : d.record.reserved2) EXPECT_EQ(b, 0);
    }
    EXPECT_EQ(log.LevelOf("before entry list]enType=4,sid=0x33,gid=0x7"), 0);
    // The line is written for passed-over nodes as well, and with the node's own numbers: position
    // 1 has sid 0x51 and gid 8, position 3 has sid 0x53 and gid 9.
    EXPECT_EQ(log.LevelOf("before sigupcb]sid=0x51,gid=0x8"), 0);
    EXPECT_EQ(log.LevelOf("before sigupcb]sid=0x53,gid=0x9"), 0);
    g_deliveries.clear();
    // No node has gid 5; finding no subscriber counts as success.
    EXPECT_EQ(SiginfoUpdateCb(nullptr, 1, 5, nullptr, 0), 0u);
    EXPECT_TRUE(g_deliveries.empty());
    // The nodes are local to this test, so the shared list is emptied before they go out of scope.
    NscGenDataInit();
}
