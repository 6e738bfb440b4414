// The NSS protocol engine's periodic tick and its heartbeat.
#include "NSSP.h"

#include "NssLog.h"
#include "nss_msg_header.h"

namespace BP {

static const char *const SRC = "NSSP";

// ---- timers ------------------------------------------------------------

void CNSSP::Routing()
{
    time_t now = Now();
    if (!m_bOpened || m_pILink == nullptr) {
        return; // closed by the engine: nothing to watch until it opens again
    }
    if (m_heartbeatStamp > now || m_lastRecvTime > now) {
        NSS_LOG(BP_LOG_WARNING, SRC, "nss system time modified",
                "linkid=%s, last heartbeatStamp=%ld, last recv=%ld, now=%ld", m_pILink->GetId().c_str(),
                static_cast<long>(m_heartbeatStamp), static_cast<long>(m_lastRecvTime), static_cast<long>(now));
        if (m_pILink->IsClient() && m_loginFlag == LOGIN_OK) {
            (void)SendHeartbeat();
        }
        m_heartbeatStamp = now;
        m_lastRecvTime = now;
        return;
    }
    // Every login not finished is watched: an unanswered register request,
    // a challenged peer that never answers, a request that was never sent.
    bool loggingIn = m_loginFlag == LOGIN_IDLE || m_loginFlag == LOGIN_ING || m_loginFlag == LOGIN_CHECK;
    if (loggingIn && now - m_heartbeatStamp > static_cast<time_t>(m_timeout)) {
        NSS_ERROR(SRC, "nss login recv Timeout close connnect", "$devicename=%s", m_deviceName.c_str());
        m_pILink->Close();
    }
    if (m_loginFlag != LOGIN_OK) {
        return;
    }
    if (m_pILink->IsClient() && now - m_heartbeatStamp >= static_cast<time_t>(m_heartBeat)) {
        (void)SendHeartbeat();
        m_heartbeatStamp = now;
    }
    if (now - m_lastRecvTime > 4 * static_cast<time_t>(m_heartBeat)) {
        NSS_ERROR(SRC, "nss Hartbeat Timeout close connnect", "linkid=%s, last heartbeat time=%d",
                  m_pILink->GetId().c_str(), static_cast<int>(m_lastRecvTime));
        m_pILink->Close();
    }
    if (!m_bAuthed && now - m_connectTime > NSS_AUTH_DEADLINE) {
        NSS_ERROR(SRC, "nss link auth timeout close connnect", "linkid=%s, current time[%d], link open time[%d].",
                  m_pILink->GetId().c_str(), static_cast<int>(now), static_cast<int>(m_connectTime));
        m_pILink->Close();
    }
}

// A header-only heartbeat message, sent with the heartbeat flag.
static int SendHeartbeatMsg(CNSSP &engine, unsigned short type, const NssSendTexts &texts)
{
    CNssMsgBase msg(type, 0, "", 0, 0);
    return engine.SendEncoded(msg, true, texts);
}

int CNSSP::SendHeartbeat()
{
    static const NssSendTexts texts = {"Send Heartbeat failed", "BP_NEW MsgBlock failed", "Send Heartbeat failed",
                                       "encode heartbeatReq failed"};
    int r = SendHeartbeatMsg(*this, NSS_MSG_HEARTBEAT_REQ, texts);
    if (r == 0) {
        m_heartbeatStamp = Now();
        NSS_TRACE(SRC, "nss send heartbeat! link is %s on", m_pILink->GetId().c_str());
        return 0;
    }
    NSS_ERROR(SRC, "nss send heartbeatReq end", "");
    return 1;
}

int CNSSP::ProcessHeartbeatReq(const char *, unsigned int)
{
    m_lastRecvTime = Now();
    static const NssSendTexts texts = {"BP_NEW MsgBlock failed", "", "encode heartbeatReq failed", ""};
    int r = SendHeartbeatMsg(*this, NSS_MSG_HEARTBEAT_RSP, texts);
    if (r == 0) {
        NSS_TRACE(SRC, "send Heartbeat Rsp 0x9002, linkid=%s", m_pILink->GetId().c_str());
        return 0;
    }
    NSS_ERROR(SRC, "nss send heartbeatReq end", "");
    return 1;
}

int CNSSP::ProcessHeartbeatRsp(const char *, unsigned int)
{
    NSS_TRACE(SRC, "recv Heartbeat rsp 0x9002, linkid=%s", m_pILink->GetId().c_str());
    m_lastRecvTime = Now();
    return 0;
}

} // namespace BP
