/*
 * Carries one request from saving to its outcome. The first command is stored, unless the session
 * was set up from a record, and then dispatched; the next command is taken as the response. A good
 * response removes the record, while a refused send, a bad response or a time-out goes through
 * SendFailed, which updates the record for a later resend or removes it when the sends are used
 * up. Each of these outcomes ends in Complete, after which the session accepts nothing more.
 * Saving comes before sending, so a send that fails already has a record to count on.
 */
#include "bp_msg_resend_session.h"

#include <cstring>
#include <new>

#include "ResendLog.h"
#include "bp_msg_resend_service.h"
#include "nss_msg_header.h"

#define RESEND_SRC "bp_msg_resend_session"

namespace BP {

namespace {
const int SESSION_DONE = 0;
const int SESSION_REFUSED = 2;
// Differs from the other save errors only inside SaveMsg; HandleCmd turns every non-zero result
// into SESSION_REFUSED.
const int SAVE_NO_MEMORY = 109100004;
const unsigned int DISPATCH_VALUE = 45;

// A session without a service, or a service without a store, has no store.
CMsgResendRecordMgr *StoreOf(CMsgResendService *service)
{
    return service != nullptr ? service->GetMsgResendRecordMgr() : nullptr;
}
} // namespace

// These defaults hold until the service sets its own values or Init takes them from a record; 11
// is the first send plus 10 resends.
CMsgResendSession::CMsgResendSession() : m_pService(nullptr), m_iResendInterval(5), m_iResendTimes(11) {}

// Counted when made (by the service); whoever deletes it, the count goes.
CMsgResendSession::~CMsgResendSession()
{
    --g_bp_memstat[200];
}

void CMsgResendSession::Init(const MsgResendRecord &record)
{
    // Copies the sequence number too, which is what makes HandleCmd skip SaveMsg. The block
    // pointer is cleared because the block travels with the command.
    m_stRecord = record;
    m_stRecord.pMsgBlock = nullptr;
    m_iResendInterval = record.interval;
    m_iResendTimes = record.maxCount;
}

// Nothing to do between commands; waiting ends by a response or by Timeout.
void CMsgResendSession::Routing() {}

int CMsgResendSession::HandleCmd(CCmd *cmd)
{
    if (cmd == nullptr || cmd->GetMsgBlock() == nullptr) {
        RESEND_REFUSED("Msg Resend Session handle cmd", "The param of cmd is null.");
        return SESSION_REFUSED;
    }
    // The status decides how a command is read: -1 is a fresh session, the waiting status expects
    // a response, and others, such as 0 after completion, are refused.
    switch (GetStatus()) {
    case -1:
        // A sequence number other than -1 means the record is already stored, as in a resend;
        // saving again would create a duplicate.
        if (m_stRecord.seq == -1 && SaveMsg(cmd) != 0) {
            RESEND_FAILED("Msg Resend Session handle cmd", "Fail to save msg.");
            return SESSION_REFUSED;
        }
        SendMsg(cmd);
        // Reported even when the send failed, since that failure is already counted in the record.
        // The caller tells the cases apart with IsComplete.
        return SESSION_DONE;
    case MSG_RESEND_SESSION_WAITING: HandleRsp(cmd); return SESSION_DONE;
    default:
        RESEND_REFUSED("Msg Resend Session handle cmd", "The session status(%d) is invalid.", GetStatus());
        return SESSION_REFUSED;
    }
}

// Fills the session's record and puts it in the store with its own copy of the message. The length
// checks run before the copy is made, so those refusals have nothing to release.
int CMsgResendSession::SaveMsg(CCmd *cmd)
{
    OMLogger *const log = ResendLogger();
    RESEND_TRACE_AT(log, "CMsgResendSession::SaveMsg start");
    RESEND_INFO_AT(log, "Msg Resend Session save msg", "starts(MsgType:0x%04x, NetLinkID:%s, TransID: %s)",
                   cmd->GetReqID(), cmd->GetNetLinkID().c_str(), cmd->GetTransID().c_str());
    m_stRecord.maxCount = m_iResendTimes;
    m_stRecord.interval = m_iResendInterval;
    m_stRecord.state = MSG_RESEND_SAVED;
    m_stRecord.ReqID = cmd->GetReqID();

    const std::string &transId = cmd->GetTransID();
    // Uses >= to leave room for the terminator: a field of N bytes takes at most N - 1 characters,
    // and the memcpy below then moves size + 1 bytes.
    if (transId.size() >= sizeof(m_stRecord.TransID)) {
        RESEND_REFUSED("Msg Resend Session save msg", "Save Msg failed(ReqID: 0x%04x, NetLinkID: %s, TransID: %s).",
                       cmd->GetReqID(), cmd->GetNetLinkID().c_str(), transId.c_str());
        return 2;
    }
    memcpy(m_stRecord.TransID, transId.c_str(), transId.size() + 1);
    m_stRecord.NetElemType = cmd->GetNetElemType();

    const std::string &linkId = cmd->GetNetLinkID();
    if (linkId.size() >= sizeof(m_stRecord.NetLinkID)) {
        RESEND_REFUSED("Msg Resend Session save msg", "SaveMsg failed(ReqID: 0x%04x, NetLinkID: %s, TransID: %s).",
                       cmd->GetReqID(), linkId.c_str(), transId.c_str());
        return 2;
    }
    memcpy(m_stRecord.NetLinkID, linkId.c_str(), linkId.size() + 1);

    // The command and its block stay with the caller, so the store needs a block of its own for
    // resends.
    ACE_Message_Block *copy = DeepCopyBlock(cmd->GetMsgBlock());
    if (copy == nullptr) {
        RESEND_FAILED("Msg Resend Session save msg", "New Msg Block failed");
        return SAVE_NO_MEMORY;
    }
    ++g_bp_memstat[200];

    // A service without a store refuses the request as a full store would.
    CMsgResendRecordMgr *store = StoreOf(m_pService);
    m_stRecord.pMsgBlock = copy;
    // AddRecord writes the assigned number into m_stRecord; later updates and the removal find the
    // record by it.
    bool added = store != nullptr && store->AddRecord(m_stRecord);
    m_stRecord.pMsgBlock = nullptr; // the store's now, or released below
    if (!added) {
        delete copy;
        --g_bp_memstat[200];
        // Marks the record as not stored, whatever the failed add left behind.
        m_stRecord.seq = -1;
        RESEND_REFUSED("Msg Resend Session tyr to Save Msg ", "Add MsgResendInfo failed.");
        return 1;
    }
    RESEND_INFO_AT(log, "Msg Resend Session save msg", "ends(MsgType:0x%04x, NetLinkID:%s, TransID: %s)",
                   cmd->GetReqID(), linkId.c_str(), transId.c_str());
    RESEND_TRACE_AT(log, "CMsgResendSession::SaveMsg end");
    return 0;
}

void CMsgResendSession::SendMsg(CCmd *cmd)
{
    OMLogger *const log = ResendLogger();
    RESEND_TRACE_AT(log, "CMsgResendSession::SendMsg start");
    RESEND_INFO_AT(log, "Msg Resend Session send msg", "starts(MsgType:0x%04x, NetLinkID:%s, TransID: %s)",
                   cmd->GetReqID(), cmd->GetNetLinkID().c_str(), cmd->GetTransID().c_str());
    unsigned int serviceId = m_pService != nullptr ? m_pService->GetServiceID() : 0;
    cmd->SetServiceID(serviceId);

    // A fresh copy for each send, because the dispatcher takes the block over while the command
    // still owns the original.
    ACE_Message_Block *copy = DeepCopyBlock(cmd->GetMsgBlock());
    if (copy == nullptr) {
        RESEND_FAILED("Msg Resend Session send msg", "Failed to new block.(MsgType: 0x%04x, TransID: %s)",
                      cmd->GetReqID(), cmd->GetTransID().c_str());
        // Running out of memory counts as a failed send, so the record is retried after its wait
        // instead of staying in the saved state.
        SendFailed();
        return;
    }
    ++g_bp_memstat[200];
    // The copy is the framework's whatever the result.
    int rc = CDispatcher::instance()->dispatcherOutWithTransaction(
        serviceId, cmd->GetNetElemType(), cmd->GetNetLinkID(), cmd->GetTransID(), cmd->GetReqID() & 0xFFFF, copy,
        DISPATCH_VALUE, false);
    if (rc == 0) {
        // Changes the session's copy alone; the stored record is not updated until a send fails.
        m_stRecord.state = MSG_RESEND_SENT;
        SetStatus(MSG_RESEND_SESSION_WAITING);
    } else {
        RESEND_FAILED("Msg Resend Session send msg",
                      "Failed to dispatcherMsgOut.(MsgType: 0x%04x, TransID: %s, Retcode: %d)", cmd->GetReqID(),
                      cmd->GetTransID().c_str(), rc);
        RESEND_FAILED("Msg Resend Session send msg", "ResendMsg failed(ReqID: 0x%04x, NetLinkID: %s, TransID: %s).",
                      cmd->GetReqID(), cmd->GetNetLinkID().c_str(), cmd->GetTransID().c_str());
        // Completes the session without deleting it, so the log lines below may still use the
        // command and the members.
        SendFailed();
    }
    RESEND_INFO_AT(log, "Msg Resend Session send msg", "ends(MsgType:0x%04x, NetLinkID:%s, TransID: %s)",
                   cmd->GetReqID(), cmd->GetNetLinkID().c_str(), cmd->GetTransID().c_str());
    RESEND_TRACE_AT(log, "CMsgResendSession::SendMsg end");
}

void CMsgResendSession::HandleRsp(CCmd *cmd)
{
    OMLogger *const log = ResendLogger();
    RESEND_TRACE_AT(log, "CMsgResendSession::HandleRsp start");
    RESEND_INFO_AT(log, "Msg Resend Session handle response", "starts(MsgType:0x%04x, NetLinkID:%s, TransID: %s)",
                   cmd->GetReqID(), cmd->GetNetLinkID().c_str(), cmd->GetTransID().c_str());
    ACE_Message_Block *block = cmd->GetMsgBlock();
    // Starts at a non-zero value, so a decoder that leaves it untouched cannot pass for success.
    unsigned int code = 1;
    bool decoded = CNssMsgBase::DecodeRspCode(block->base(), static_cast<int>(block->total_size()), code);
    // An undecodable response and one with an error code are treated alike: the request counts as
    // failed and is sent again later.
    if (!decoded || code != 0) {
        RESEND_REFUSED("Msg Resend Session handle response",
                       "DecodeRspCode failed(MsgType:0x%04x, NetLinkID:%s, TransID: %s)", cmd->GetReqID(),
                       cmd->GetNetLinkID().c_str(), cmd->GetTransID().c_str());
        SendFailed();
    } else {
        m_stRecord.state = MSG_RESEND_SUCCESS;
        CMsgResendRecordMgr *store = StoreOf(m_pService);
        // A failed removal is logged only; the session completes all the same, as the peer has
        // accepted the request.
        if (store == nullptr || !store->RemoveRecord(m_stRecord)) {
            RESEND_REFUSED("Msg Resend Session handle response", "Remove Msg Resend Info failed.");
        }
        Complete();
    }
    RESEND_INFO_AT(log, "Msg Resend Session handle response", "ends(MsgType:0x%04x, NetLinkID:%s, TransID: %s)",
                   cmd->GetReqID(), cmd->GetNetLinkID().c_str(), cmd->GetTransID().c_str());
    RESEND_TRACE_AT(log, "CMsgResendSession::HandleRsp end");
}

// Counts one failed send and decides whether another may follow. With a maximum of 11, failures 1
// to 10 update the record and the 11th removes it.
void CMsgResendSession::SendFailed()
{
    // The wait for the next resend runs from this moment, not from the time of sending, so a
    // time-out pushes the resend back accordingly.
    m_stRecord.last = ACE_OS::time(0);
    ++m_stRecord.count;
    m_stRecord.state = MSG_RESEND_FAILED;
    CMsgResendRecordMgr *store = StoreOf(m_pService);
    if (store == nullptr) {
        RESEND_LOG_CODE(BP_LOG_CRIT, RESEND_CODE_REFUSED, "Msg Resend Session count failure",
                        "GetMsgResendRecordMgr() is null");
    } else if (m_stRecord.count < m_stRecord.maxCount) {
        if (!store->ModifyRecord(m_stRecord)) {
            RESEND_REFUSED("Msg Resend Session count failure", "Modify Resend Record failed.");
        }
    } else if (!store->RemoveRecord(m_stRecord)) {
        RESEND_REFUSED("Msg Resend Session count failure", "Remove Resend Record failed.");
    }
    Complete();
}

// The service keeps the transaction known for a session time-out: a
// response that comes after the session is released is recognised.
void CMsgResendSession::Complete()
{
    // From here HandleCmd refuses further commands and Timeout returns without counting.
    SetStatus(0);
    if (m_pService != nullptr) {
        // Example: with a time-out of 30 s, a session completed at 100 keeps its transaction known
        // until 130, so a response repeated at 120 is dropped rather than sent out as a new
        // request.
        m_pService->SessionCompleted(m_stRecord.TransID, ACE_OS::time(0) + m_iTimeout);
    }
}

// A session that already completed has counted its outcome: a framework
// that holds complete sessions until their time-out must not make it count
// again (by then its sequence number may belong to another request).
void CMsgResendSession::Timeout()
{
    if (GetStatus() != MSG_RESEND_SESSION_WAITING) {
        return;
    }
    RESEND_FAILED("Msg Resend Session time out", "ResendMsg failed(ReqID: 0x%04x, NetLinkID: %s, TransID: %s).",
                  m_stRecord.ReqID, m_stRecord.NetLinkID, m_stRecord.TransID);
    // A missing answer is counted just like a bad one. If the answer arrives later, the service
    // drops it as a response without session.
    SendFailed();
}

} // namespace BP
