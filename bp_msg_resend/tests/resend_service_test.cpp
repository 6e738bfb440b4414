// The resend plug-in loaded with dlopen, driven as the framework drives it,
// against the framework stand-in: its dispatcher records every send, its
// session manager times sessions out, and its clock behind time() moves
// only when a test moves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BPFrameStandin.h"
#include "BPServiceStandin.h"
#include "bp_msg_resend_record_mgr.h"
#include "bp_msg_resend_service.h"
#include "bp_msg_resend_session.h"
#include "resend_test_support.h"

using namespace resendtest;

// Calls of the process's DecodeRspCode (decode_rsp_code_double.cpp).
int ResendTestDecodeCalls();
using BPStandin::OutRecord;

namespace {

const time_t T0 = 1700000000;
const unsigned int SERVICE_ID = 77;
const char *const FAILED = "[errcode:979199001] ";
const char *const REFUSED = "[errcode:979199002] ";

std::string Tid(int i)
{
    return "TID" + std::to_string(i);
}

class ResendService : public ::testing::Test {
protected:
    void SetUp() override
    {
        BPStandin::Reset();
        BPStandin::ResetServices();
        BPStandin::UseStandinClockForTime(true);
        BPStandin::SetTime(T0);
        baseline_ = BPStandin::MemStat();
        ASSERT_NE(LoadPlugin(), nullptr);
    }
    void TearDown() override
    {
        service_.reset();
        ClearAllocationFailure();
        BPStandin::UseStandinClockForTime(false);
        EXPECT_EQ(BPStandin::HeldSessions(), 0u);
        EXPECT_EQ(BPStandin::MemStat(), baseline_) << "allocation counters off their baseline";
    }

    BP::IService *Make(unsigned int interval = 5, unsigned int times = 10, bool init = true)
    {
        service_.reset(LoadPlugin()());
        if (service_ == nullptr) {
            return nullptr;
        }
        service_->m_uiResendInterval = interval;
        service_->m_uiResendTimes = times;
        BPStandin::SetServiceID(service_.get(), SERVICE_ID);
        if (init) {
            EXPECT_EQ(service_->Init(), 0);
        }
        return service_.get();
    }
    BP::CMsgResendRecordMgr *Store()
    {
        return static_cast<BP::CMsgResendService *>(service_.get())->GetMsgResendRecordMgr();
    }

    // A framework command, handed to the service and deleted after the call.
    int Send(unsigned int reqId, const std::string &transId, const std::string &body = "body",
             const std::string &linkId = "link-1", int elemType = 9, size_t failSize = 0, int failSkip = 0)
    {
        std::string bytes = NssMessage(static_cast<uint16_t>(reqId), transId, 0, body);
        BP::CCmd *cmd = MakeCmd(reqId, transId, linkId, elemType, &bytes);
        if (failSize != 0) {
            FailAllocation(failSize, failSkip); // one of the service's own allocations
        }
        int rc = service_->HandleCmd(cmd);
        FreeCmd(cmd);
        return rc;
    }
    // Response types wrap: the response to 0x7001 is 0x0001.
    static unsigned int RspType(unsigned int reqId) { return (reqId + 0x9000) & 0xFFFF; }
    int Respond(unsigned int reqId, const std::string &transId, uint32_t code)
    {
        std::string bytes = NssMessage(static_cast<uint16_t>(RspType(reqId)), transId, code);
        BP::CCmd *cmd = MakeCmd(RspType(reqId), transId, "link-1", 9, &bytes);
        int rc = service_->HandleCmd(cmd);
        FreeCmd(cmd);
        return rc;
    }
    // Moves the clock one second at a time up to T0 + until, calling
    // Routing() at each second; the send times relative to T0.
    std::vector<time_t> RunUntil(time_t until)
    {
        std::vector<time_t> times;
        while (BPStandin::Now() < T0 + until) {
            BPStandin::Advance(1);
            service_->Routing();
            for (const OutRecord &r : BPStandin::TakeOutRequests()) {
                times.push_back(r.at - T0);
            }
        }
        return times;
    }

    struct Deleter {
        void operator()(BP::IService *s) const { delete s; }
    };
    std::unique_ptr<BP::IService, Deleter> service_;
    std::vector<unsigned int> baseline_;
};

} // namespace

// Each step of a request and its response logs its start and end lines,
// information and trace, with the command's fields; without a logger
// nothing is logged at all.
TEST_F(ResendService, StepsOfARequestAndItsResponseAreLogged)
{
    Make();
    BPStandin::ClearLogs();
    ASSERT_EQ(Send(0x21, Tid(7), "body", "link-9"), 0);
    ASSERT_EQ(Respond(0x21, Tid(7), 0), 0);
    struct Line {
        bool trace;
        const char *summary;
        std::string text;
    };
    const std::string req = "(MsgType:0x0021, NetLinkID:link-9, TransID: TID7)";
    const std::string rsp = "(MsgType:0x9021, NetLinkID:link-1, TransID: TID7)";
    const std::vector<Line> expected = {
        {true, "", "CMsgResendSession::SaveMsg start"},
        {false, "Msg Resend Session save msg", "starts" + req},
        {false, "Msg Resend Session save msg", "ends" + req},
        {true, "", "CMsgResendSession::SaveMsg end"},
        {true, "", "CMsgResendSession::SendMsg start"},
        {false, "Msg Resend Session send msg", "starts" + req},
        {false, "Msg Resend Session send msg", "ends" + req},
        {true, "", "CMsgResendSession::SendMsg end"},
        {true, "", "CMsgResendSession::HandleRsp start"},
        {false, "Msg Resend Session handle response", "starts" + rsp},
        {false, "Msg Resend Session handle response", "ends" + rsp},
        {true, "", "CMsgResendSession::HandleRsp end"},
    };
    std::vector<BPStandin::LogLine> steps;
    for (const BPStandin::LogLine &l : BPStandin::Logs()) {
        if (l.file == "bp_msg_resend_session") {
            steps.push_back(l);
        }
    }
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(steps[i].trace, expected[i].trace) << i;
        EXPECT_EQ(steps[i].text, expected[i].text) << i;
        if (!expected[i].trace) {
            EXPECT_EQ(steps[i].level, BP_LOG_INFO) << i;
            EXPECT_EQ(steps[i].summary, expected[i].summary) << i;
        }
    }
    EXPECT_EQ(Store()->GetRecordCount(), 0);

    BPStandin::SetLoggerPresent(false);
    BPStandin::ClearLogs();
    ASSERT_EQ(Send(0x21, Tid(8)), 0);
    ASSERT_EQ(Respond(0x21, Tid(8), 0), 0);
    BPStandin::SetLoggerPresent(true);
    EXPECT_TRUE(BPStandin::Logs().empty());
    EXPECT_EQ(Store()->GetRecordCount(), 0);
}

TEST_F(ResendService, FactoryAndSessionCount)
{
    BP::IService *svc = Make();
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(svc->Init(), 0); // a second Init keeps the store
    EXPECT_EQ(svc->m_uiResendTimes, 11u);
    ASSERT_EQ(Send(0x21, Tid(1)), 0);
    ASSERT_EQ(Send(0x21, Tid(2)), 0);
    EXPECT_EQ(BPStandin::HeldSessions(), 2u);
    EXPECT_EQ(svc->GetSessionCount(), 0);
    EXPECT_EQ(svc->HandleCmd(nullptr), 0);
    EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) + "The param of msg is null."), 1u);
    EXPECT_EQ(Respond(0x21, Tid(1), 0), 0);
    EXPECT_EQ(Respond(0x21, Tid(2), 0), 0);
    svc->Routing();
}

// A session fresh from construction: status -1, not complete, timed out
// 30 s after it was made.
TEST_F(ResendService, SessionDefaults)
{
    struct Probe : BP::ISession {
        int HandleCmd(BP::CCmd *) override { return 0; }
        void Routing() override {}
        void Timeout() override { ++timeouts; }
        int timeouts = 0;
    };
    BPStandin::SetSessionRelease(BPStandin::RELEASE_AFTER_TIMEOUT);
    Probe *probe = new Probe;
    EXPECT_EQ(probe->GetStatus(), -1);
    EXPECT_FALSE(probe->IsComplete());
    EXPECT_EQ(probe->m_tCreated, T0);
    EXPECT_EQ(probe->m_iTimeout, 30);
    BP::CSessionMgr mgr;
    mgr.AddSession("p", probe);
    BPStandin::SetTime(T0 + 30);
    mgr.CheckTimeout();
    EXPECT_EQ(probe->timeouts, 0);
    BPStandin::SetTime(T0 + 31);
    mgr.CheckTimeout();
    EXPECT_EQ(probe->timeouts, 1);
    probe->SetStatus(0);
}

// The framework's settings are clamped; every send is refused, so the send
// times show the whole schedule.
TEST_F(ResendService, ClampsAndSchedule)
{
    struct Case {
        unsigned int interval, times;
        unsigned int expectInterval, expectSends;
    } cases[] = {{0, 20, 5, 11}, {40, 15, 40, 16}, {41, 16, 5, 11}, {7, 0, 7, 1}, {5, 10, 5, 11}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + "/" + std::to_string(c.times));
        BPStandin::SetTime(T0);
        BP::IService *svc = Make(c.interval, c.times);
        EXPECT_EQ(svc->m_uiResendInterval, c.expectInterval);
        EXPECT_EQ(svc->m_uiResendTimes, c.expectSends);
        BPStandin::ScriptOutResults(std::vector<int>(20, -1));
        ASSERT_EQ(Send(0x31, Tid(1)), 0);
        std::vector<time_t> times{0};
        BPStandin::TakeOutRequests();
        // Passes run every other second from the service's creation; a
        // resend goes on the first pass at or after last failure +
        // interval x 2^(count - 1).
        std::vector<time_t> expected{0};
        time_t last = 0;
        for (unsigned int k = 1; k < c.expectSends; ++k) {
            time_t due = last + static_cast<time_t>(c.expectInterval) * (time_t(1) << (k - 1));
            time_t pass = due % 2 == 0 ? due : due + 1;
            expected.push_back(pass);
            last = pass;
        }
        std::vector<time_t> got = RunUntil(last + 2 * c.expectInterval * (time_t(1) << c.expectSends) + 4);
        times.insert(times.end(), got.begin(), got.end());
        EXPECT_EQ(times, expected);
        EXPECT_EQ(Store()->GetRecordCount(), 0);
        service_.reset();
        BPStandin::ClearLogs();
    }
}

TEST_F(ResendService, ResendArguments)
{
    Make();
    std::string body(150, 'q');
    BPStandin::ScriptOutResults({1});
    std::string bytes = NssMessage(0x2345, "TID-A", 0, body);
    BP::CCmd *cmd = MakeCmd(0x12345, "TID-A", "link-7", 42, &bytes);
    EXPECT_EQ(service_->HandleCmd(cmd), 0);
    FreeCmd(cmd);
    std::vector<OutRecord> sends = BPStandin::TakeOutRequests();
    BPStandin::SetTime(T0 + 6);
    EXPECT_EQ(service_->Routing(), 1);
    for (const OutRecord &r : BPStandin::TakeOutRequests()) {
        sends.push_back(r);
    }
    ASSERT_EQ(sends.size(), 2u);
    for (const OutRecord &r : sends) {
        EXPECT_EQ(r.serviceId, SERVICE_ID);
        EXPECT_EQ(r.elemType, 42);
        EXPECT_EQ(r.linkId, "link-7");
        EXPECT_EQ(r.transId, "TID-A");
        EXPECT_EQ(r.msgType, 0x2345u);
        EXPECT_EQ(r.bytes, bytes); // header included
        EXPECT_EQ(r.value, 45u);
        EXPECT_FALSE(r.flag);
    }
    EXPECT_EQ(sends[1].at, T0 + 6);
    // One second later no pass; two seconds later a pass (the resend is in
    // flight: its record is skipped).
    BPStandin::SetTime(T0 + 7);
    EXPECT_EQ(service_->Routing(), 0);
    BPStandin::SetTime(T0 + 8);
    EXPECT_EQ(service_->Routing(), 1);
    EXPECT_EQ(BPStandin::CountLogs("", "Session exist(MsgType: 0x12345)"), 1u);
    EXPECT_TRUE(BPStandin::TakeOutRequests().empty());
    EXPECT_EQ(Respond(0x12345, "TID-A", 0), 0);
    EXPECT_EQ(Store()->GetRecordCount(), 0);
    service_->Routing();
}

TEST_F(ResendService, ResponseCodes)
{
    struct Case {
        uint32_t code;
        bool resent;
    } cases[] = {{109100065u, true}, {0x3A5D641Bu, true}, {1u, true}, {0u, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        BPStandin::SetTime(T0);
        BPStandin::ClearLogs();
        Make();
        int decodes = ResendTestDecodeCalls();
        ASSERT_EQ(Send(0x40, Tid(1)), 0);
        ASSERT_EQ(BPStandin::TakeOutRequests().size(), 1u);
        BPStandin::SetTime(T0 + 1);
        ASSERT_EQ(Respond(0x40, Tid(1), c.code), 0);
        EXPECT_EQ(ResendTestDecodeCalls(), decodes + 1);
        EXPECT_EQ(BPStandin::CountLogs("", std::string(REFUSED) + "DecodeRspCode failed(MsgType:0x9040, "
                                                                  "NetLinkID:link-1, TransID: TID1)"),
                  c.resent ? 1u : 0u);
        EXPECT_EQ(Store()->GetRecordCount(), c.resent ? 1 : 0);
        std::vector<time_t> resends = RunUntil(8);
        EXPECT_EQ(resends, c.resent ? std::vector<time_t>{6} : std::vector<time_t>{});
        if (c.resent) {
            ASSERT_EQ(Respond(0x40, Tid(1), 0), 0);
        }
        EXPECT_EQ(Store()->GetRecordCount(), 0);
        service_->Routing();
        service_.reset();
    }
}

TEST_F(ResendService, ResponseWithoutBlockOrUnreadable)
{
    Make();
    ASSERT_EQ(Send(0x40, Tid(1)), 0);
    BP::CCmd *bare = MakeCmd(0x9040, Tid(1), "link-1", 9, nullptr);
    EXPECT_EQ(service_->HandleCmd(bare), 0);
    FreeCmd(bare);
    EXPECT_EQ(BPStandin::CountLogs("", std::string(REFUSED) + "The param of cmd is null."), 1u);
    std::string shortMsg(100, '\0');
    BP::CCmd *cmd = MakeCmd(0x9040, Tid(1), "link-1", 9, &shortMsg);
    EXPECT_EQ(service_->HandleCmd(cmd), 0);
    FreeCmd(cmd);
    EXPECT_EQ(BPStandin::CountLogs("", "DecodeRspCode failed(MsgType:0x9040"), 1u);
    EXPECT_EQ(Store()->GetRecordCount(), 1); // counted a failure, kept for a resend
}

TEST_F(ResendService, ThirtySecondTimeOut)
{
    Make();
    ASSERT_EQ(Send(0x50, Tid(1)), 0);
    BPStandin::TakeOutRequests();
    std::vector<time_t> sends = RunUntil(30);
    EXPECT_TRUE(sends.empty());
    EXPECT_EQ(BPStandin::CountLogs("", "ResendMsg failed"), 0u);
    sends = RunUntil(31); // more than 30 s after the session was made
    EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) + "ResendMsg failed(ReqID: 0x0050, NetLinkID: link-1, "
                                                             "TransID: TID1)."),
              1u);
    EXPECT_EQ(BPStandin::HeldSessions(), 0u);
    sends = RunUntil(40);
    EXPECT_EQ(sends, (std::vector<time_t>{36}));
    ASSERT_EQ(Respond(0x50, Tid(1), 0), 0);
    service_->Routing();
}

// A response that comes after its session timed out and was released is
// not a new request: nothing stored, nothing sent.
TEST_F(ResendService, LateResponseIsDropped)
{
    Make();
    ASSERT_EQ(Send(0x50, Tid(1)), 0);
    BPStandin::TakeOutRequests();
    RunUntil(31);
    ASSERT_EQ(BPStandin::HeldSessions(), 0u);
    EXPECT_EQ(Respond(0x50, Tid(1), 0), 0);
    EXPECT_EQ(BPStandin::CountLogs("", std::string(REFUSED) + "Response without session dropped(ReqID: 0x9050"), 1u);
    EXPECT_TRUE(BPStandin::TakeOutRequests().empty());
    EXPECT_EQ(Store()->GetRecordCount(), 1);
    // The request itself is resent as its schedule says.
    EXPECT_EQ(RunUntil(37), (std::vector<time_t>{36}));
    ASSERT_EQ(Respond(0x50, Tid(1), 0), 0);
    EXPECT_EQ(Store()->GetRecordCount(), 0);
    service_->Routing();
}

// Without a session, a command of a transaction the service knows (its
// record stored, or its session completed no more than a session time-out
// ago) is a response whatever its type, and is neither stored nor sent;
// later on the id starts a new request.
TEST_F(ResendService, LateAndRepeatedResponsesAreRecognisedByTransaction)
{
    struct Case {
        const char *name;
        unsigned int reqId, times;
        int firstCode;   // the first response's code at +1, or -1: none (the session times out at +31)
        time_t repeatAt; // the second response
        bool known;
    } cases[] = {
        {"late wrapped response, record stored", 0x7001, 10, -1, 31, true},
        {"late response, record stored", 0x0050, 10, -1, 31, true},
        {"second good response", 0x7001, 10, 0, 1, true},
        {"second good response at the end of the time-out", 0x7001, 10, 0, 31, true},
        {"good response after the last failure removed the record", 0x7001, 0, 5, 2, true},
        {"same id after the time-out", 0x7001, 10, 0, 32, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BPStandin::SetTime(T0);
        BPStandin::ClearLogs();
        Make(5, c.times);
        ASSERT_EQ(Send(c.reqId, Tid(1)), 0);
        RunUntil(1);
        if (c.firstCode >= 0) {
            ASSERT_EQ(Respond(c.reqId, Tid(1), static_cast<uint32_t>(c.firstCode)), 0);
        }
        RunUntil(c.repeatAt);
        BPStandin::TakeOutRequests();
        int stored = Store()->GetRecordCount();
        std::string rsp = NssMessage(static_cast<uint16_t>(RspType(c.reqId)), Tid(1), 0);
        ASSERT_EQ(Respond(c.reqId, Tid(1), 0), 0);
        std::vector<OutRecord> sends = BPStandin::TakeOutRequests();
        size_t rspSends = 0;
        for (const OutRecord &r : sends) {
            rspSends += r.bytes == rsp ? 1 : 0;
        }
        EXPECT_EQ(rspSends, c.known ? 0u : 1u);
        EXPECT_EQ(Store()->GetRecordCount(), stored + (c.known ? 0 : 1));
        char dropped[128];
        std::snprintf(dropped, sizeof(dropped), "%sResponse without session dropped(ReqID: 0x%04x", REFUSED,
                      RspType(c.reqId));
        EXPECT_EQ(BPStandin::CountLogs("", dropped), c.known ? 1u : 0u);
        service_.reset();
    }
}

// A framework that holds complete sessions until their time-out: the
// time-out of a complete session counts nothing, even once its sequence
// number belongs to another request.
TEST_F(ResendService, CompleteSessionThatTimesOut)
{
    BPStandin::SetSessionRelease(BPStandin::RELEASE_AFTER_TIMEOUT);
    Make();
    ASSERT_EQ(Send(0x60, Tid(1)), 0);
    ASSERT_EQ(Respond(0x60, Tid(1), 0), 0); // seq 0 given back
    EXPECT_EQ(BPStandin::HeldSessions(), 1u);
    // Held and complete: a further command for the id is refused.
    EXPECT_EQ(Respond(0x60, Tid(1), 0), 0);
    EXPECT_EQ(BPStandin::CountLogs("", std::string(REFUSED) + "The session status(0) is invalid."), 1u);
    BPStandin::SetTime(T0 + 10);
    ASSERT_EQ(Send(0x61, Tid(2)), 0); // takes seq 0
    BPStandin::TakeOutRequests();
    std::vector<time_t> sends = RunUntil(39); // the first session times out at 31
    EXPECT_TRUE(sends.empty());
    EXPECT_EQ(BPStandin::CountLogs("", "ResendMsg failed"), 0u);
    EXPECT_EQ(BPStandin::CountLogs("", "Session exist"), 0u);
    EXPECT_EQ(BPStandin::HeldSessions(), 1u); // the second request's
    ASSERT_EQ(Respond(0x61, Tid(2), 0), 0);
    EXPECT_EQ(BPStandin::CountLogs("", "Remove Msg Resend Info failed."), 0u);
    EXPECT_EQ(Store()->GetRecordCount(), 0);
    RunUntil(80);
    EXPECT_TRUE(BPStandin::TakeOutRequests().empty());
}

// What delays a resend: the wall clock set back (the back-off and the pass
// gap are measured on it), and a framework that holds the complete
// session of the failed send until its time-out (the pass takes any held
// session for a send in flight).
TEST_F(ResendService, WhatDelaysAResend)
{
    struct Case {
        const char *name;
        BPStandin::SessionRelease release;
        time_t stepBack;
        int ticks; // seconds of ticking from the failure to the resend
    } cases[] = {
        {"session released at once", BPStandin::RELEASE_AT_ONCE, 0, 6},
        {"clock set back an hour", BPStandin::RELEASE_AT_ONCE, 3600, 3606},
        {"complete session held until its time-out", BPStandin::RELEASE_AFTER_TIMEOUT, 0, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BPStandin::SetTime(T0);
        BPStandin::SetSessionRelease(c.release);
        Make();
        ASSERT_EQ(Send(0xF0, Tid(1)), 0);
        ASSERT_EQ(Respond(0xF0, Tid(1), 1), 0); // a bad response: due at +5
        BPStandin::TakeOutRequests();
        BPStandin::SetTime(T0 - c.stepBack);
        int ticks = 0;
        while (BPStandin::TakeOutRequests().empty() && ticks < 4000) {
            BPStandin::Advance(1);
            ++ticks;
            service_->Routing();
        }
        EXPECT_EQ(ticks, c.ticks);
        ASSERT_EQ(Respond(0xF0, Tid(1), 0), 0);
        EXPECT_EQ(Store()->GetRecordCount(), 0);
        service_.reset();
    }
}

TEST_F(ResendService, TransactionAndLinkIdLimits)
{
    struct Case {
        size_t transLen, linkLen;
        bool sent;
        const char *log;
    } cases[] = {{63, 39, true, nullptr},
                 {64, 39, false, "Save Msg failed(ReqID: 0x0070"},
                 {63, 40, false, "SaveMsg failed(ReqID: 0x0070"},
                 {100, 100, false, "Save Msg failed(ReqID: 0x0070"}};
    Make();
    char row = 'a';
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.transLen) + "/" + std::to_string(c.linkLen));
        BPStandin::ClearLogs();
        // An id of its own per row: an answered one stays known for a while.
        std::string trans(c.transLen, 't'), link(c.linkLen, 'l');
        trans[0] = row++;
        ASSERT_EQ(Send(0x70, trans, "b", link), 0);
        std::vector<OutRecord> sends = BPStandin::TakeOutRequests();
        EXPECT_EQ(sends.size(), c.sent ? 1u : 0u);
        EXPECT_EQ(Store()->GetRecordCount(), c.sent ? 1 : 0);
        EXPECT_EQ(BPStandin::HeldSessions(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sends[0].transId, trans);
            EXPECT_EQ(sends[0].linkId, link);
            ASSERT_EQ(Respond(0x70, trans, 0), 0);
            service_->Routing();
        } else {
            EXPECT_EQ(BPStandin::CountLogs("", std::string(REFUSED) + c.log), 1u);
            EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) + "Fail to save msg."), 1u);
            EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) + "failed to Handle Cmd(MsgType: 0x0070)"), 1u);
        }
    }
}

TEST_F(ResendService, BatchesOfFiftyOverManyRecords)
{
    Make();
    BPStandin::ScriptOutResults(std::vector<int>(120, 1));
    for (int i = 0; i < 120; ++i) {
        ASSERT_EQ(Send(0x80, Tid(i)), 0);
    }
    BPStandin::TakeOutRequests();
    ASSERT_EQ(Store()->GetRecordCount(), 120);
    std::vector<int> examined;
    std::set<std::string> resent;
    for (int pass = 0; pass < 4; ++pass) {
        BPStandin::Advance(pass == 0 ? 6 : 2);
        examined.push_back(service_->Routing());
        for (const OutRecord &r : BPStandin::TakeOutRequests()) {
            EXPECT_TRUE(resent.insert(r.transId).second) << r.transId; // once each
        }
    }
    EXPECT_EQ(examined, (std::vector<int>{50, 50, 20, 50}));
    EXPECT_EQ(resent.size(), 120u);
    EXPECT_EQ(BPStandin::CountLogs("", "Session exist"), 50u); // the fourth pass: all in flight
    for (int i = 0; i < 120; ++i) {
        ASSERT_EQ(Respond(0x80, Tid(i), 0), 0);
    }
    EXPECT_EQ(Store()->GetRecordCount(), 0);
    service_->Routing();
}

TEST_F(ResendService, DestructionWithRecordsStored)
{
    Make();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Send(0x90, Tid(i), std::string(1000, 'z')), 0);
    }
    EXPECT_EQ(BPStandin::HeldSessions(), 10u);
    service_.reset();
    EXPECT_EQ(BPStandin::CountLogs("", "delete m_mapMsgResendInfo"), 11u);
    EXPECT_EQ(BPStandin::CountLogs("", "delete m_mapMsgResendInfo success"), 1u);
}

// A refused resend counts one failure and completes; its session and
// command are deleted (the counters come back).
TEST_F(ResendService, RefusedResend)
{
    Make(5, 1); // two sends
    BPStandin::ScriptOutResults({1, 1});
    ASSERT_EQ(Send(0xA0, Tid(1)), 0);
    EXPECT_EQ(RunUntil(8), (std::vector<time_t>{0, 6}));
    EXPECT_EQ(BPStandin::HeldSessions(), 0u);
    EXPECT_EQ(Store()->GetRecordCount(), 0); // the second failure was the last allowed
    EXPECT_EQ(BPStandin::CountLogs("", "Failed to dispatcherMsgOut."), 2u);
}

// A record that reached its maximum while waiting is dropped by the pass.
TEST_F(ResendService, PassDropsExhaustedRecord)
{
    Make(5, 0); // one send
    ASSERT_EQ(Send(0xB0, Tid(1)), 0);
    // The failure of the only send removes the record at once.
    ASSERT_EQ(Respond(0xB0, Tid(1), 5), 0);
    EXPECT_EQ(Store()->GetRecordCount(), 0);
    EXPECT_TRUE(RunUntil(10).size() == 1u); // the only send, taken by RunUntil

    // Records stored as failed with their sends used up (put into the
    // store directly): the pass drops them, due or not, and sends nothing.
    struct Case {
        int count, maxCount;
        time_t last;
    } cases[] = {{3, 3, 0}, {7, 4, 0}, {1, 1, 8}}; // the last one due
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.maxCount));
        BPStandin::ClearLogs();
        std::string bytes = NssMessage(0xB1, "TID-X", 0);
        BP::MsgResendRecord r;
        r.ReqID = 0xB1;
        std::strcpy(r.TransID, "TID-X");
        r.state = BP::MSG_RESEND_FAILED;
        r.count = c.count;
        r.maxCount = c.maxCount;
        r.last = BPStandin::Now() - c.last;
        r.pMsgBlock = BP::NewDataBlock(bytes.data(), bytes.size());
        ++g_bp_memstat[200];
        ASSERT_TRUE(Store()->AddRecord(r));
        BPStandin::Advance(2);
        EXPECT_EQ(service_->Routing(), 1);
        EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) +
                                               "Failed to Create Resend Cmd, due to resend times exceed the "
                                               "threshold[" +
                                               std::to_string(c.maxCount) + "]."),
                  1u);
        EXPECT_EQ(BPStandin::CountLogs("", std::string(REFUSED) + "Remove MsgResendInfo succeed."), 1u);
        EXPECT_EQ(Store()->GetRecordCount(), 0);
        EXPECT_TRUE(BPStandin::TakeOutRequests().empty());
        EXPECT_EQ(BPStandin::HeldSessions(), 0u);
    }
}

// Allocation failures: every one logged, nothing leaked, nothing sent that
// was not stored.
TEST_F(ResendService, AllocationFailures)
{
    Make();
    ASSERT_EQ(Send(0xC0, Tid(1), "b", "link-1", 9, sizeof(BP::CMsgResendSession)), 0);
    EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) + "New Session failed"), 1u);
    EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) + "failed to New Session(MsgType: 0x00c0)"), 1u);
    EXPECT_TRUE(BPStandin::TakeOutRequests().empty());

    ASSERT_EQ(Send(0xC1, Tid(2), "b", "link-1", 9, sizeof(ACE_Message_Block)), 0); // the store's copy
    EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) + "New Msg Block failed"), 1u);
    EXPECT_EQ(BPStandin::CountLogs("", "Fail to save msg."), 1u);
    EXPECT_TRUE(BPStandin::TakeOutRequests().empty());
    EXPECT_EQ(Store()->GetRecordCount(), 0);

    ASSERT_EQ(Send(0xC2, Tid(3), "b", "link-1", 9, sizeof(ACE_Message_Block), 1), 0); // the dispatcher's copy
    EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) + "Failed to new block.(MsgType: 0x00c2, TransID: TID3)"),
              1u);
    EXPECT_TRUE(BPStandin::TakeOutRequests().empty());
    EXPECT_EQ(Store()->GetRecordCount(), 1); // a failed send, due for a resend

    FailAllocation(sizeof(BP::CCmd)); // the resend command
    BPStandin::SetTime(T0 + 6);
    EXPECT_EQ(service_->Routing(), 1);
    EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) + "New Cmd failed"), 1u);
    EXPECT_EQ(BPStandin::CountLogs("", "failed to Create Resend Cmd"), 1u);
    EXPECT_TRUE(BPStandin::TakeOutRequests().empty());
    BPStandin::SetTime(T0 + 8);
    EXPECT_EQ(service_->Routing(), 1);
    EXPECT_EQ(BPStandin::TakeOutRequests().size(), 1u);
    ASSERT_EQ(Respond(0xC2, Tid(3), 0), 0);
    service_->Routing();
}

// The record store's own allocations (the throwing operator new) failing
// while a request is saved: reported as a full store, nothing thrown,
// nothing sent, the session and the stored copy released, the store as it
// was, so that the request sent again is stored and sent.
TEST_F(ResendService, StoreAllocationFailures)
{
    const std::string longId(40, 'L'); // beyond the short-string storage
    struct Case {
        const char *site;
        size_t size;
        std::string transId;
    } cases[] = {
        {"record node", sizeof(std::_Rb_tree_node<std::pair<const int, BP::MsgResendRecord>>), Tid(1)},
        {"transaction index node", sizeof(std::_Rb_tree_node<std::pair<const std::string, int>>), Tid(1)},
        {"transaction index key", longId.size() + 1, longId},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.site);
        BPStandin::ClearLogs();
        Make();
        std::string bytes = NssMessage(0xE0, c.transId, 0, "b");
        BP::CCmd *cmd = MakeCmd(0xE0, c.transId, "link-1", 9, &bytes);
        FailThrowingAllocation(c.size);
        int rc = -1;
        EXPECT_NO_THROW(rc = service_->HandleCmd(cmd));
        EXPECT_FALSE(AllocationFailurePending());
        ClearAllocationFailure();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(BPStandin::CountLogs("Msg Resend Session tyr to Save Msg ",
                                       std::string(REFUSED) + "Add MsgResendInfo failed."),
                  1u);
        EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) + "Fail to save msg."), 1u);
        EXPECT_TRUE(BPStandin::TakeOutRequests().empty());
        EXPECT_EQ(BPStandin::HeldSessions(), 0u);
        EXPECT_EQ(Store()->GetRecordCount(), 0);
        EXPECT_FALSE(Store()->HoldsTransaction(c.transId));

        EXPECT_EQ(service_->HandleCmd(cmd), 0);
        FreeCmd(cmd);
        std::vector<OutRecord> sends = BPStandin::TakeOutRequests();
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].bytes, bytes);
        BP::MsgResendRecord stored;
        ASSERT_EQ(Store()->GetRecord(&stored, 1), 1);
        EXPECT_EQ(stored.seq, 0);
        delete stored.pMsgBlock;
        --g_bp_memstat[200];
        ASSERT_EQ(Respond(0xE0, c.transId, 0), 0);
        EXPECT_EQ(Store()->GetRecordCount(), 0);
        service_.reset();
    }
}

// The completed transaction not remembered for lack of memory: logged,
// nothing thrown; a repeated response then starts a new request.
TEST_F(ResendService, CompletedTransactionNotRemembered)
{
    Make();
    ASSERT_EQ(Send(0xE2, Tid(1)), 0);
    std::string bytes = NssMessage(static_cast<uint16_t>(RspType(0xE2)), Tid(1), 0);
    BP::CCmd *cmd = MakeCmd(RspType(0xE2), Tid(1), "link-1", 9, &bytes);
    FailThrowingAllocation(sizeof(std::_Rb_tree_node<std::pair<const std::string, time_t>>));
    EXPECT_NO_THROW(service_->HandleCmd(cmd));
    EXPECT_FALSE(AllocationFailurePending());
    ClearAllocationFailure();
    EXPECT_EQ(BPStandin::CountLogs("", std::string(FAILED) + "Completed session not remembered(TransID: TID1)."), 1u);
    EXPECT_EQ(Store()->GetRecordCount(), 0);
    BPStandin::TakeOutRequests();
    EXPECT_EQ(service_->HandleCmd(cmd), 0);
    FreeCmd(cmd);
    EXPECT_EQ(BPStandin::TakeOutRequests().size(), 1u);
    EXPECT_EQ(Store()->GetRecordCount(), 1);
    ASSERT_EQ(Respond(RspType(0xE2), Tid(1), 0), 0);
    EXPECT_EQ(Store()->GetRecordCount(), 0);
}

// The free list's allocation failing when a good response gives a number
// back (the 128th, which needs a new piece of the list): nothing thrown,
// the record removed all the same; the numbers given back before are used
// again.
TEST_F(ResendService, FreeListAllocationFailure)
{
    const int n = 128;
    const size_t listPiece = 512; // the free list's allocation unit
    Make();
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(Send(0xE1, Tid(i)), 0);
    }
    BPStandin::TakeOutRequests();
    for (int i = 0; i < n; ++i) {
        std::string bytes = NssMessage(static_cast<uint16_t>(RspType(0xE1)), Tid(i), 0);
        BP::CCmd *cmd = MakeCmd(RspType(0xE1), Tid(i), "link-1", 9, &bytes);
        if (i == n - 1) {
            FailThrowingAllocation(listPiece);
        }
        EXPECT_NO_THROW(service_->HandleCmd(cmd)) << i;
        FreeCmd(cmd);
    }
    EXPECT_FALSE(AllocationFailurePending());
    ClearAllocationFailure();
    EXPECT_EQ(Store()->GetRecordCount(), 0);
    EXPECT_EQ(BPStandin::CountLogs("", "Remove Msg Resend Info failed."), 0u);
    ASSERT_EQ(Send(0xE1, Tid(n)), 0);
    BP::MsgResendRecord stored;
    ASSERT_EQ(Store()->GetRecord(&stored, 1), 1);
    EXPECT_EQ(stored.seq, 0);
    delete stored.pMsgBlock;
    --g_bp_memstat[200];
    ASSERT_EQ(Respond(0xE1, Tid(n), 0), 0);
    EXPECT_TRUE(BPStandin::TakeOutRequests().size() == 1u);
}

TEST_F(ResendService, FactoryFailure)
{
    FailAllocation(sizeof(BP::CMsgResendService));
    EXPECT_EQ(LoadPlugin()(), nullptr);
    EXPECT_EQ(BPStandin::CountLogs("Point pService is null.", "[errcode:1] Make sure there is something wrong"), 1u);
}

// A service whose Init() failed has no store: requests are refused like a
// full store's, and the resend pass examines nothing.
TEST_F(ResendService, ServiceWithoutStore)
{
    Make(5, 10, false);
    FailAllocation(sizeof(BP::CMsgResendRecordMgr));
    EXPECT_EQ(service_->Init(), 1);
    EXPECT_EQ(Store(), nullptr);
    ASSERT_EQ(Send(0xD0, Tid(1)), 0);
    EXPECT_EQ(
        BPStandin::CountLogs("Msg Resend Session tyr to Save Msg ", std::string(REFUSED) + "Add MsgResendInfo failed."),
        1u);
    EXPECT_EQ(BPStandin::CountLogs("", "Fail to save msg."), 1u);
    EXPECT_TRUE(BPStandin::TakeOutRequests().empty());
    EXPECT_EQ(BPStandin::HeldSessions(), 0u);
    BPStandin::SetTime(T0 + 10);
    EXPECT_EQ(service_->Routing(), 0);
}

// The plug-in names no other deliverable: everything it leaves undefined is
// the C and C++ runtimes', ACE's, the pinned framework services,
// KPZ_LogFormatErrCode or CNssMsgBase::DecodeRspCode.
TEST(ResendPlugin, BindsOnlyThePinnedServicesFromTheProcess)
{
    std::string cmd = "nm -D --undefined-only " KPZ_LIB_DIR "/libbp_msg_resend.so | c++filt";
    FILE *out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    const char *const allowed[] = {
        "KPZ_LogFormatErrCode", "g_bp_memstat", "CNssMsgBase::DecodeRspCode(char const*, int, unsigned int&)", "ACE_",
        "BP::CDispatcher::instance()", "BP::CDispatcher::dispatcherOutWithTransaction(",
        "BP::CSessionMgr::", "BP::IService::", "typeinfo for BP::IService", "OMLogger::Log(", "OMLogger::Trace(",
        "OMAdapter::getInstance()", "OMAdapter::getLogger()", "_ITM_", "__gmon_start__", "typeinfo for ACE_",
        "vtable for ACE_", "operator new(", "operator delete(",
        // the sanitizer runtimes, in those builds
        "__asan_", "__ubsan_", "__tsan_", "__sanitizer_", "__lsan_"};
    // C functions a sanitizer runtime defines without a version
    const char *const runtime[] = {"memcpy", "memmove", "memset", "memcmp", "strlen", "strcmp",
                                   "time",   "malloc",  "free",   "calloc", "realloc"};
    char line[4096];
    size_t names = 0;
    while (fgets(line, sizeof(line), out) != nullptr) {
        std::string l(line);
        size_t u = l.find_first_of("Uw");
        std::string name = l.substr(u + 2);
        name.erase(name.find_last_not_of("\n") + 1);
        ++names;
        if (name.find("@GLIBC") != std::string::npos || name.find("@CXXABI") != std::string::npos ||
            name.find("@GCC") != std::string::npos) {
            continue; // the C and C++ runtimes
        }
        bool ok = false;
        for (const char *r : runtime) {
            ok = ok || name == r;
        }
        for (const char *a : allowed) {
            ok = ok || name.compare(0, std::strlen(a), a) == 0;
        }
        EXPECT_TRUE(ok) << name;
    }
    EXPECT_EQ(pclose(out), 0);
    EXPECT_GT(names, 10u);
}
