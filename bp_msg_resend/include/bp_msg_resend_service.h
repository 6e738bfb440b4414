// The message-resend business service: stores every request it sends until
// its response arrives and resends failed ones with doubling intervals.
#ifndef BP_MSG_RESEND_SERVICE_H
#define BP_MSG_RESEND_SERVICE_H

#include <ctime>

#include "BPService.h"
#include "bp_msg_resend_record_mgr.h"

namespace BP {

const int MSG_RESEND_BATCH = 50;

class CMsgResendService : public IService {
public:
    CMsgResendService();
    ~CMsgResendService() override;

    int Init() override;
    int HandleCmd(CCmd* cmd) override;
    int Routing() override;

    CMsgResendRecordMgr* GetMsgResendRecordMgr() { return m_pRecordMgr; }

private:
    void StartRequest(CCmd* cmd);
    int ResendPass();
    void ResendRecord(MsgResendRecord& record);

    CMsgResendRecordMgr* m_pRecordMgr;
    time_t m_tLastPass;
    CSessionMgr m_sessionMgr;
};

}  // namespace BP

#endif
