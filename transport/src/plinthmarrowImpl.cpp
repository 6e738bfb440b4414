// Exported functions of the transport SDK.
#include "plinthmarrow.h"

#include <pthread.h>

#include <new>
#include <string>

#include "TransportRegister.h"
#include "vestolk.h"

#define TP_LOG_SOURCE "plinthmarrowImpl.cpp"
#include "TransportLog.h"

namespace {

const unsigned int SDK_IP_LEN = 64;

pthread_mutex_t g_lock_bStartOk = PTHREAD_MUTEX_INITIALIZER;
bool g_bStartOk = false; // never reset once set

} // namespace

extern "C" {

int PlinthmarrowInit(void)
{
    TP_LOG(1, "PlinthmarrowInit() begin.");
    if (pthread_mutex_lock(&g_lock_bStartOk) != 0) {
        TP_LOG(5, "PlinthmarrowImpl pthread_rwlock_tryrdlock fail!");
        return 1;
    }
    if (g_bStartOk) {
        TP_LOG(2, "g_bStartOk=ture!");
        pthread_mutex_unlock(&g_lock_bStartOk);
        return 0;
    }
    TransportRegister::GeneratePort();
    TP_LOG(2, "PlinthmarrowInit, generate port, m_tmpUsSdkPort = %hu.", TransportRegister::GetTmpPort());
    if (TransportRegister::StartRestServer() != 0) {
        TP_LOG(5, "PlinthmarrowInit, start rest server failed!");
        pthread_mutex_unlock(&g_lock_bStartOk);
        return 1;
    }
    g_bStartOk = true;
    pthread_mutex_unlock(&g_lock_bStartOk);
    return 0;
}

unsigned short GetSdkPort(void)
{
    if (TP_GetRegisterLockObj()) {
        unsigned short usPort = TransportRegister::GetPort();
        TP_LOG(1, "GetSdkPort(), port is %hu.", usPort);
        return usPort;
    }
    TP_LOG(4, "GetSdkPort err ,Restserver has not bind port!");
    return 1;
}

char *GetSdkIP(void)
{
    std::string strIp = TransportRegister::GetNodeIP();
    TP_LOG(2, "GetNodeIP(), ip is %s.", strIp.c_str());
    char *pcIp = new (std::nothrow) char[SDK_IP_LEN]();
    if (pcIp == nullptr) {
        return nullptr;
    }
    if (strIp.size() < SDK_IP_LEN) {
        (void)strcpy_s(pcIp, SDK_IP_LEN, strIp.c_str());
    }
    TP_LOG(2, "GetSdkIP(), ip is %s.", pcIp);
    return pcIp;
}

int RegisterUrl(char *szUrl, void *pRestResource)
{
    return TransportRegister::RegisterUrl(szUrl, static_cast<REST_RESOURCE *>(pRestResource));
}

} // extern "C"
