// One request in flight: saved, sent, and answered or counted as failed.
#ifndef BP_MSG_RESEND_SESSION_H
#define BP_MSG_RESEND_SESSION_H

#include "BPService.h"
#include "bp_msg_resend_record_mgr.h"

namespace BP {

class CMsgResendService;

const int MSG_RESEND_SESSION_WAITING = 3;

class CMsgResendSession : public ISession {
public:
    CMsgResendSession();
    ~CMsgResendSession() override;

    int HandleCmd(CCmd *cmd) override;
    void Routing() override;
    void Timeout() override;

    void SetService(CMsgResendService *service) { m_pService = service; }
    void SetResendInterval(int interval) { m_iResendInterval = interval; }
    void SetResendTimes(int times) { m_iResendTimes = times; }
    // A resend of a stored record; the session never owns its block.
    void Init(const MsgResendRecord &record);

private:
    int SaveMsg(CCmd *cmd);
    void SendMsg(CCmd *cmd);
    void HandleRsp(CCmd *cmd);
    void SendFailed();
    void Complete();

    CMsgResendService *m_pService;
    MsgResendRecord m_stRecord;
    int m_iResendInterval;
    int m_iResendTimes; // maximum number of sends
};

} // namespace BP

#endif
