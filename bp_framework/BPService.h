// The service and session interfaces that the framework offers a
// business-service plug-in, and the session manager a service holds.
#ifndef BP_SERVICE_H
#define BP_SERVICE_H

#include <ctime>
#include <string>

#include <ace/OS_NS_time.h>

#include "BPCmd.h"
#include "BPFrameServices.h"

namespace BP {

// One transaction in flight. Status -1 new, 0 complete; other values are
// the derived session's.
class ISession {
public:
    ISession() : m_iStatus(-1), m_tCreated(ACE_OS::time(0)), m_iTimeout(30), m_iValue(0) {}
    virtual ~ISession() {}
    virtual int HandleCmd(CCmd *cmd) = 0;
    virtual void Routing() = 0;
    virtual void Timeout() = 0;

    int GetStatus() const { return m_iStatus; }
    void SetStatus(int status) { m_iStatus = status; }
    bool IsComplete() { return m_iStatus == 0; }

    int m_iStatus;
    time_t m_tCreated; // the session manager times the session out from here
    int m_iTimeout;    // seconds
    int m_iValue;
};

class IService {
public:
    IService();
    virtual ~IService();
    virtual int Init() = 0;
    virtual void Close();
    virtual int HandleCmd(CCmd *cmd) = 0;
    virtual int Routing() = 0;
    virtual void GetServicePayload();
    virtual int GetSessionCount() { return 0; }

    unsigned int GetServiceID() const;

    // Set by the framework before Init().
    unsigned int m_uiResendInterval;
    unsigned int m_uiResendTimes;
};

// Sessions by transaction id. Sessions added belong to the manager, which
// calls Timeout() on those older than their time-out and releases them.
class CSessionMgr {
public:
    CSessionMgr();
    ~CSessionMgr();
    ISession *GetSession(const std::string &transId);
    void AddSession(const std::string &transId, ISession *session);
    void CheckTimeout();

private:
    CSessionMgr(const CSessionMgr &);
    CSessionMgr &operator=(const CSessionMgr &);

    void *m_pImpl;
};

} // namespace BP

// The factory the framework looks up in a business-service plug-in.
extern "C" BP::IService *CreateBusinessService();

#endif
