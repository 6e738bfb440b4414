// The process's REST server: port choice, node address and the server thread.
#ifndef TRANSPORT_REGISTER_H
#define TRANSPORT_REGISTER_H

#include <atomic>
#include <string>

#include "RestTypeDef.h"

#define TP_EXPORT __attribute__((visibility("default")))

class TransportRegister {
public:
    TransportRegister() {}
    ~TransportRegister() {}

    TP_EXPORT static int StartRestServer();
    TP_EXPORT static void RestServerProc();
    TP_EXPORT static void GeneratePort();
    TP_EXPORT static bool IsPortAvailable(std::string strIp, unsigned short usPort);
    TP_EXPORT static std::string GetNodeIP();
    TP_EXPORT static int GetNodeDefaultIP(char *pcIpBuff, const char *ethN);
    TP_EXPORT static unsigned short GetPort();
    TP_EXPORT static unsigned short GetTmpPort();
    TP_EXPORT static int RegisterUrl(char *szUrl, REST_RESOURCE *pRestResource);

    // pcIpBuff of GetNodeDefaultIP holds at least this many bytes.
    static const unsigned int IP_BUFF_LEN = 64;

private:
    // Atomic: the server thread writes them while other threads read.
    static std::atomic<unsigned short> m_usSdkPort;    // bound port
    static std::atomic<unsigned short> m_tmpUsSdkPort; // candidate port
};

TP_EXPORT bool TP_GetRegisterLockObj();
TP_EXPORT int TP_SetRegisterLockObj(bool bValue);
TP_EXPORT REST_INT handleGet(ST_REST_REQUEST *request, ST_REST_RESPONSE *response);

#endif // TRANSPORT_REGISTER_H
