// The message-resend business service: stores every request it sends until
// its response arrives and resends failed ones with doubling intervals.
#ifndef BP_MSG_RESEND_SERVICE_H
#define BP_MSG_RESEND_SERVICE_H

#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "BPService.h"
#include "bp_msg_resend_record_mgr.h"

namespace BP {

const int MSG_RESEND_BATCH = 50;

class CMsgResendService : public IService {
public:
    CMsgResendService();
    ~CMsgResendService() override;

    int Init() override;
    int HandleCmd(CCmd *cmd) override;
    int Routing() override;

    CMsgResendRecordMgr *GetMsgResendRecordMgr() { return m_pRecordMgr; }
    // A session of the transaction completed; the transaction stays known
    // until the given time.
    void SessionCompleted(const char *transId, time_t knownUntil);

private:
    void StartRequest(CCmd *cmd);
    int ResendPass();
    void ResendRecord(MsgResendRecord &record);
    bool KnownTransaction(const std::string &transId, time_t now);
    void ForgetCompleted(time_t now);

    CMsgResendRecordMgr *m_pRecordMgr;
    time_t m_tLastPass;
    CSessionMgr m_sessionMgr;
    // Transactions whose session completed, until the end of the session's
    // time-out counted from the completion.
    std::map<std::string, time_t, std::less<>> m_mapCompleted;
};

} // namespace BP

#endif
