// Services of the BP service framework that its plug-ins call. The
// framework process defines every one of them; a plug-in only declares them
// and binds them from the process when it is loaded.
#ifndef BP_FRAME_SERVICES_H
#define BP_FRAME_SERVICES_H

#include <ctime>
#include <string>

class ACE_Message_Block;

namespace BP {

class CCmd;

// Results of the dispatcher calls: 0 accepted. Whatever the result, a
// command or block handed over belongs to the framework afterwards.
const int BP_DISPATCH_REFUSED = 0x3A5D641B;
const int BP_DISPATCH_BUSY = 0x3A5D641C;

class CDispatcher {
public:
    static CDispatcher *instance();
    int dispatcherMsgIn(CCmd *&cmd, bool, unsigned int, bool);
    int dispatcherInWithoutTransaction(int elemType, const std::string &linkId, unsigned short msgType,
                                       const std::string &transNo, ACE_Message_Block *&block, unsigned int traceId);
    // Sends a request of a business service under its transaction id.
    int dispatcherOutWithTransaction(unsigned int serviceId, int elemType, const std::string &linkId,
                                     const std::string &transId, unsigned int msgType, ACE_Message_Block *&block,
                                     unsigned int, bool);
};

class CMKTransID {
public:
    static CMKTransID *Instance();
    std::string GenerateTransID();
};

// The framework's clock, in seconds.
class OSTime {
public:
    static OSTime *Instance();
    time_t Time();
};

// The framework's view of the element a link belongs to.
class INetElement {
public:
    virtual ~INetElement() {}
    virtual int GetType() const = 0;
    virtual std::string &GetLocalLinkId() = 0;
    // 0 when the link was re-keyed from oldId to newId.
    virtual int UpdateLink(const std::string &oldId, const std::string &newId) = 0;
    virtual bool IsClient() = 0;
};

} // namespace BP

// Syslog levels used by the plug-ins.
enum { BP_LOG_CRIT = 2, BP_LOG_ERR = 3, BP_LOG_WARNING = 4, BP_LOG_INFO = 6 };

class OMLogger {
public:
    void Log(int level, const char *summary, const char *file, int line, const char *func, const char *fmt, ...);
    void Trace(const char *file, int line, const char *func, const char *fmt, ...);
};

class OMAdapter {
public:
    static OMAdapter *getInstance();
    // NULL while the framework has no logger.
    OMLogger *getLogger();
};

// Allocation counters of the plug-ins (at least 201 entries): index 200
// objects, commands, blocks and sessions; 5 NSS blocks and buffers; 3 NSS
// body and XML values; 6 JSON values.
extern unsigned int g_bp_memstat[];

extern "C" int KPZ_LogFormatErrCode(char *buf, int size, unsigned int code, const char *fmt);
extern "C" void KPZ_LogDbg(const char *file, int line, const char *func, const char *fmt, ...);

std::string KPZ_DesensitizeIPAddress(const std::string &ip);

#endif
