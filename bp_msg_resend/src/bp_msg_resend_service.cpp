/*
 * Routes each command to the session of its transaction, drops late responses of known
 * transactions and starts a new session for the rest. Routing expires sessions first and then, at
 * most every two seconds, reads a batch of stored records and resends those that failed and are
 * due. A resend runs through the same session code as a first send, with a command rebuilt from
 * the record. Sessions that end report back through SessionCompleted, which feeds the check for
 * late responses. Objects and blocks made here are counted in g_bp_memstat[200], so each creation
 * needs its matching decrement.
 */
#include "bp_msg_resend_service.h"

#include <new>

#include "ResendLog.h"
#include "bp_msg_resend_session.h"

#define RESEND_SRC "bp_msg_resend_service"

namespace BP {

namespace {
const unsigned int MAX_RESEND_INTERVAL = 40;
const unsigned int DEFAULT_RESEND_INTERVAL = 5;
const unsigned int MAX_RESEND_TIMES = 15;
const unsigned int DEFAULT_RESEND_TIMES = 10;

// No counter change here, because the session's destructor makes it.
void DeleteSession(CMsgResendSession *session)
{
    delete session;
}

CMsgResendSession *NewSession(CMsgResendService *service, unsigned int reqId)
{
    CMsgResendSession *session = new (std::nothrow) CMsgResendSession();
    if (session == nullptr) {
        RESEND_FAILED("Msg Resend Service new session", "New Session failed");
        RESEND_FAILED("Msg Resend Service new session", "failed to New Session(MsgType: 0x%04x)", reqId);
        return nullptr;
    }
    // Counted right after creation; from here the session must be deleted or handed to the session
    // manager.
    ++g_bp_memstat[200];
    session->SetService(service);
    return session;
}
} // namespace

// Starting the pass clock at construction puts the first pass at least two seconds later.
CMsgResendService::CMsgResendService() : m_pRecordMgr(nullptr), m_tLastPass(ACE_OS::time(0)) {}

// The factory counted the service; the store and its blocks go with it.
CMsgResendService::~CMsgResendService()
{
    if (m_pRecordMgr != nullptr) {
        delete m_pRecordMgr;
        m_pRecordMgr = nullptr;
        --g_bp_memstat[200];
    }
    --g_bp_memstat[200];
}

int CMsgResendService::Init()
{
    // Keeps a repeated call from replacing the store and from raising the number of sends once
    // more.
    if (m_pRecordMgr != nullptr) {
        return 0;
    }
    // Settings out of range fall back to defaults: an interval of 0 or 41 becomes 5, and 16
    // resends become 10. Zero resends is accepted and means a single send.
    if (m_uiResendInterval == 0 || m_uiResendInterval > MAX_RESEND_INTERVAL) {
        m_uiResendInterval = DEFAULT_RESEND_INTERVAL;
    }
    if (m_uiResendTimes > MAX_RESEND_TIMES) {
        m_uiResendTimes = DEFAULT_RESEND_TIMES;
    }
    // The configured value counts resends, so the first send is added: 10 resends make 11 sends.
    ++m_uiResendTimes; // from here on the maximum number of sends
    m_pRecordMgr = new (std::nothrow) CMsgResendRecordMgr();
    if (m_pRecordMgr == nullptr) {
        RESEND_FAILED("Msg Resend Service init", "New Msg Resend Record Mgr failed");
        return 1;
    }
    ++g_bp_memstat[200];
    return 0;
}

// Returns 0 on every path; failures show up in the log only. The command stays the caller's, since
// sessions copy what they keep.
int CMsgResendService::HandleCmd(CCmd *cmd)
{
    if (cmd == nullptr) {
        RESEND_FAILED("Msg Resend Service handle cmd", "The param of msg is null.");
        return 0;
    }
    RESEND_INFO("Msg Resend Service handle cmd", "ReqID: 0x%04x, NetLinkID: %s, TransID: %s.", cmd->GetReqID(),
                cmd->GetNetLinkID().c_str(), cmd->GetTransID().c_str());
    // The session lookup has to come first: a waiting session's transaction is also in the store,
    // so the check below would drop its response.
    ISession *session = m_sessionMgr.GetSession(cmd->GetTransID());
    if (session != nullptr) {
        session->HandleCmd(cmd);
        return 0;
    }
    // Without a session, a command of a transaction the service still knows
    // is a late or repeated response, whatever its type (response types
    // wrap round to those of requests): a stored request is resent as
    // scheduled, a completed one stays done.
    if (KnownTransaction(cmd->GetTransID(), ACE_OS::time(0))) {
        RESEND_REFUSED("Msg Resend Service handle cmd",
                       "Response without session dropped(ReqID: 0x%04x, NetLinkID: %s, TransID: %s).", cmd->GetReqID(),
                       cmd->GetNetLinkID().c_str(), cmd->GetTransID().c_str());
        return 0;
    }
    StartRequest(cmd);
    return 0;
}

bool CMsgResendService::KnownTransaction(const std::string &transId, time_t now)
{
    if (m_pRecordMgr != nullptr && m_pRecordMgr->HoldsTransaction(transId)) {
        return true;
    }
    std::map<std::string, time_t, std::less<>>::const_iterator it = m_mapCompleted.find(transId);
    // The end time itself still counts as known, matching ForgetCompleted, which erases an entry
    // once now is past it. A transaction known until 130 is recognised at 130 and forgotten at
    // 131.
    return it != m_mapCompleted.end() && now <= it->second;
}

void CMsgResendService::SessionCompleted(const char *transId, time_t knownUntil)
{
    try {
        // A further completion of the same transaction replaces the earlier end time.
        m_mapCompleted[transId] = knownUntil;
    } catch (const std::bad_alloc &) {
        // Not remembered: a repeated response then counts as a new request.
        RESEND_FAILED("Msg Resend Service session completed", "Completed session not remembered(TransID: %s).",
                      transId);
    }
}

void CMsgResendService::ForgetCompleted(time_t now)
{
    for (std::map<std::string, time_t, std::less<>>::iterator it = m_mapCompleted.begin();
         it != m_mapCompleted.end();) {
        // erase returns the next iterator, so the loop advances by itself only when it keeps an
        // entry.
        if (now > it->second) {
            it = m_mapCompleted.erase(it);
        } else {
            ++it;
        }
    }
}

void CMsgResendService::StartRequest(CCmd *cmd)
{
    CMsgResendSession *session = NewSession(this, cmd->GetReqID());
    if (session == nullptr) {
        return;
    }
    session->SetResendInterval(static_cast<int>(m_uiResendInterval));
    session->SetResendTimes(static_cast<int>(m_uiResendTimes));
    int rc = session->HandleCmd(cmd);
    // A return of 0 does not mean the request is in flight. If the send fails at once, the session
    // has already counted the failure and completed, so it is deleted here, while its record waits
    // for a later pass if sends remain.
    if (rc == 0 && !session->IsComplete()) {
        m_sessionMgr.AddSession(cmd->GetTransID(), session);
        return;
    }
    if (rc != 0) {
        RESEND_FAILED("Msg Resend Service handle cmd", "failed to Handle Cmd(MsgType: 0x%04x)", cmd->GetReqID());
    }
    DeleteSession(session);
}

int CMsgResendService::Routing()
{
    // Expired sessions count their failure before the pass reads the store, so the batch sees
    // their updated records.
    m_sessionMgr.CheckTimeout();
    time_t now = ACE_OS::time(0);
    // Compares whole seconds: after a pass at 100, a call at 101 returns early and one at 102
    // runs.
    if (now - m_tLastPass <= 1) {
        return 0;
    }
    m_tLastPass = now;
    ForgetCompleted(now);
    return ResendPass();
}

// Returns the number of records read, not of those resent; a batch in which nothing is due still
// returns its size.
int CMsgResendService::ResendPass()
{
    // Without a store there is nothing to resend.
    if (m_pRecordMgr == nullptr) {
        return 0;
    }
    MsgResendRecord batch[MSG_RESEND_BATCH];
    int n = m_pRecordMgr->GetRecord(batch, MSG_RESEND_BATCH);
    if (n <= 0) {
        return 0;
    }
    RESEND_TRACE("resend pass: %d records stored, %d in this batch", m_pRecordMgr->GetRecordCount(), n);
    time_t now = ACE_OS::time(0);
    for (int i = 0; i < n; ++i) {
        MsgResendRecord &record = batch[i];
        if (!record.HaveDataToSend() || !record.LastSendFailed()) {
            continue;
        }
        if (record.ResendOverload()) {
            RESEND_FAILED("Msg Resend Service resend",
                          "Failed to Create Resend Cmd, due to resend times exceed the threshold[%d].",
                          record.maxCount);
            bool removed = m_pRecordMgr->RemoveRecord(record);
            RESEND_REFUSED("Msg Resend Service resend", "Remove MsgResendInfo %s.", removed ? "succeed" : "failed");
            continue;
        }
        if (!record.ResendTimeCome(now)) {
            continue;
        }
        // A resend in flight is visible only here: the session marks its own copy as sent, while
        // the stored record keeps the state of the last failure.
        if (m_sessionMgr.GetSession(record.TransID) != nullptr) {
            RESEND_INFO("Msg Resend Service resend", "Session exist(MsgType: 0x%04x)", record.ReqID);
            continue;
        }
        ResendRecord(record);
    }
    // Copies that no resend command took.
    for (int i = 0; i < n; ++i) {
        // Records handed to a command had their pointer cleared, so this frees just the skipped
        // ones and those for which no session or command could be made.
        if (batch[i].pMsgBlock != nullptr) {
            delete batch[i].pMsgBlock;
            batch[i].pMsgBlock = nullptr;
            --g_bp_memstat[200];
        }
    }
    RESEND_TRACE("resend pass: %d records stored after the pass", m_pRecordMgr->GetRecordCount());
    return n;
}

// Sends a stored record again under its old sequence number. Until SetMsgBlock, an early return
// leaves the block in the record, and the caller's final loop releases it.
void CMsgResendService::ResendRecord(MsgResendRecord &record)
{
    CMsgResendSession *session = NewSession(this, record.ReqID);
    if (session == nullptr) {
        return;
    }
    // Carries over sequence number and failure count, so HandleCmd skips saving and goes straight
    // to sending.
    session->Init(record);
    CCmd *cmd = new (std::nothrow) CCmd();
    if (cmd == nullptr) {
        RESEND_FAILED("Msg Resend Service resend", "New Cmd failed");
        RESEND_INFO("Msg Resend Service resend", "failed to Create Resend Cmd");
        DeleteSession(session);
        return;
    }
    ++g_bp_memstat[200];
    cmd->SetReqID(record.ReqID);
    cmd->SetServiceID(GetServiceID());
    cmd->SetCmdType(CMD_TYPE_REQUEST);
    cmd->SetNetElemType(record.NetElemType);
    cmd->SetNetLinkID(record.NetLinkID);
    cmd->SetTransID(record.TransID);
    cmd->SetMsgBlock(record.pMsgBlock); // the command owns the copy now
    // Without this, the block would be freed by the command and again by the loop in ResendPass.
    record.pMsgBlock = nullptr;

    int rc = session->HandleCmd(cmd);
    if (rc == 0 && !session->IsComplete()) {
        m_sessionMgr.AddSession(record.TransID, session);
    } else {
        if (rc != 0) {
            RESEND_FAILED("Msg Resend Service resend", "failed to Handle Cmd(MsgType: 0x%04x)", record.ReqID);
        }
        DeleteSession(session);
    }
    // Can go even while the session waits, because the session dispatched its own copy of the
    // block.
    delete cmd; // releases its block
    --g_bp_memstat[200];
}

} // namespace BP

// C linkage keeps the name unmangled and default visibility exports it, so a host can find the
// factory with dlsym.
extern "C" __attribute__((visibility("default"))) BP::IService *CreateBusinessService()
{
    BP::CMsgResendService *service = new (std::nothrow) BP::CMsgResendService();
    if (service == nullptr) {
        RESEND_LOG_CODE(BP_LOG_ERR, 1, "Point pService is null.", "Make sure there is something wrong");
        return nullptr;
    }
    ++g_bp_memstat[200];
    return service;
}
