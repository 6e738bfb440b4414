// The process's REST server: chooses a free port from 40000 to 41000 at the
// node address and keeps the REST library's server running on its own thread.
#include "TransportRegister.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "RestHeader.h"
#include "RestServerExtern.h"
#include "vestolk.h"

#define TP_LOG_SOURCE "TransportRegister.cpp"
#include "TransportLog.h"

namespace {

const unsigned short NO_PORT = 65535;
const unsigned int PORT_MIN = 40000;
const unsigned int PORT_MAX = 41000;
const unsigned int PORT_COUNT = PORT_MAX - PORT_MIN + 1;
const unsigned int RANDOM_SPAN = 1000;
const int PROBE_TIMEOUT_MS = 200; // a probe must not hold up the start
const unsigned int NODE_IP_TEXT_LEN = 65;
const unsigned int MBASE_ETH_MAX_LEN = 32;
const unsigned int SERVER_BACKLOG = 1024;
const std::chrono::seconds RETRY_PAUSE(1);
const std::chrono::seconds NO_CA_LOG_INTERVAL(60);

pthread_rwlock_t g_rwlock_bServerStart = PTHREAD_RWLOCK_INITIALIZER;
bool g_bServerStart = false;

bool ReadRandom(unsigned int *puiValue)
{
    int fd = open("/dev/random", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char *p = reinterpret_cast<unsigned char *>(puiValue);
    size_t got = 0;
    while (got < sizeof(*puiValue)) {
        ssize_t n = read(fd, p + got, sizeof(*puiValue) - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
    return got == sizeof(*puiValue);
}

// True when a TCP connection to the address and port is accepted in time.
bool ConnectAccepted(int fd, const struct sockaddr *addr, socklen_t len)
{
    if (connect(fd, addr, len) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    struct pollfd pfd = {fd, POLLOUT, 0};
    int n;
    do {
        n = poll(&pfd, 1, PROBE_TIMEOUT_MS);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return false;
    }
    int err = 0;
    socklen_t errLen = sizeof(err);
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
}

} // namespace

std::atomic<unsigned short> TransportRegister::m_usSdkPort(NO_PORT);
std::atomic<unsigned short> TransportRegister::m_tmpUsSdkPort(NO_PORT);

bool TP_GetRegisterLockObj()
{
    if (pthread_rwlock_rdlock(&g_rwlock_bServerStart) != 0) {
        return false;
    }
    bool bValue = g_bServerStart;
    pthread_rwlock_unlock(&g_rwlock_bServerStart);
    return bValue;
}

int TP_SetRegisterLockObj(bool bValue)
{
    if (pthread_rwlock_wrlock(&g_rwlock_bServerStart) != 0) {
        TP_LOG(5, "TransportRegister pthread_rwlock_tryrdlock fail!");
        return 1;
    }
    g_bServerStart = bValue;
    pthread_rwlock_unlock(&g_rwlock_bServerStart);
    return 0;
}

int TransportRegister::StartRestServer()
{
    // Lives for the life of the process once registered; reused by a later
    // start when a step after the registration failed.
    static REST_RESOURCE *s_pTestResource = nullptr;

    if (TP_GetRegisterLockObj()) {
        TP_SetRegisterLockObj(false);
    }
    int iret = InitRestServer();
    if (iret != 0) {
        TP_LOG(5, "TransportRegister::StartRestServer, InitRestServer failed,iret=%d.", iret);
        return 1;
    }
    bool bNewTable = false;
    if (s_pTestResource == nullptr) {
        s_pTestResource = new (std::nothrow) REST_RESOURCE();
        if (s_pTestResource == nullptr) {
            TP_LOG(5, "TransportRegister::StartRestServer, regResource /test failed,iret=%d.", -1);
            return 1;
        }
        s_pTestResource->pfnHandleGet = handleGet;
        bNewTable = true;
    }
    iret = regResource("/test", s_pTestResource);
    if (iret != 0) {
        TP_LOG(5, "TransportRegister::StartRestServer, regResource /test failed,iret=%d.", iret);
        if (bNewTable) {
            delete s_pTestResource;
            s_pTestResource = nullptr;
        }
        return 1;
    }
    iret = configRestSsl(1);
    if (iret != 0) {
        TP_LOG(5, "TransportRegister::StartRestServer, configRestSsl failed,iret=%d.", iret);
        return 1;
    }
    try {
        std::thread(RestServerProc).detach();
    } catch (const std::system_error &) {
        return 1;
    }
    return 0;
}

void TransportRegister::RestServerProc()
{
    bool bNoCaLogged = false;
    std::chrono::steady_clock::time_point tNoCaLogged;
    for (;;) {
        REST_CONF *pConf = new (std::nothrow) REST_CONF();
        char *pcIp = new (std::nothrow) char[NODE_IP_TEXT_LEN]();
        if (pConf == nullptr || pcIp == nullptr) {
            delete pConf;
            delete[] pcIp;
            std::this_thread::sleep_for(RETRY_PAUSE);
            continue;
        }
        std::string strNodeIP = GetNodeIP();
        if (strNodeIP.empty()) {
            TP_LOG(5, "TransportRegister::StartRestServer, strNodeIP is NULL.");
            delete pConf;
            delete[] pcIp;
            std::this_thread::sleep_for(RETRY_PAUSE);
            continue;
        }
        (void)strncpy_s(pcIp, NODE_IP_TEXT_LEN, strNodeIP.c_str(), NODE_IP_TEXT_LEN - 1);
        unsigned short usPort = m_tmpUsSdkPort;
        if (usPort == NO_PORT) {
            TP_LOG(5, "TransportRegister::StartRestServer, InitLocalPort failed.");
            delete pConf;
            delete[] pcIp;
            std::this_thread::sleep_for(RETRY_PAUSE);
            // Without this the thread would wait for a candidate forever.
            GeneratePort();
            continue;
        }
        pConf->ip = pcIp;
        pConf->port = usPort;
        pConf->isSsl = 1;
        pConf->uiBacklog = SERVER_BACKLOG;
        int iret = configServer(pConf);
        if (iret == REST_ERR_NO_CLIENT_CA) {
            // Settings, not the port, are at fault: the candidate stays and
            // the reason is said once a minute rather than on every pass.
            delete pConf;
            delete[] pcIp;
            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
            if (!bNoCaLogged || now - tNoCaLogged >= NO_CA_LOG_INTERVAL) {
                bNoCaLogged = true;
                tNoCaLogged = now;
                TP_LOG(5,
                       "TransportRegister::StartRestServer, config failed, iret=%d: client certificate "
                       "verification is on and REST_TLS_CLIENT_CA is not set; the server does not start.",
                       iret);
            }
            std::this_thread::sleep_for(RETRY_PAUSE);
            continue;
        }
        if (iret != 0) {
            GeneratePort();
            delete pConf;
            delete[] pcIp;
            std::this_thread::sleep_for(RETRY_PAUSE);
            TP_LOG(5, "TransportRegister::StartRestServer, config failed, iret=%d.", iret);
            continue;
        }
        // The port first, then the flag: a reader that sees the flag reads a bound port.
        m_usSdkPort = usPort;
        TP_SetRegisterLockObj(true);
        TP_LOG(2, "TransportRegister::StartRestServer, config success, iret=%d.", iret);

        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        iret = startServer();
        delete pConf;
        delete[] pcIp;
        if (iret != 0) {
            std::this_thread::sleep_for(RETRY_PAUSE);
            TP_LOG(5, "TransportRegister::StartRestServer, start failed, iret=%d.", iret);
        } else {
            // A server that stops at once must not turn this into a busy loop.
            std::chrono::steady_clock::duration ran = std::chrono::steady_clock::now() - start;
            if (ran < RETRY_PAUSE) {
                std::this_thread::sleep_for(RETRY_PAUSE - ran);
            }
        }
    }
}

void TransportRegister::GeneratePort()
{
    unsigned int uiRandom = 0;
    if (!ReadRandom(&uiRandom)) {
        TP_LOG(5, "TransportRegister::GenPort, get random number fail.");
        return;
    }
    unsigned int uiOffset = uiRandom % RANDOM_SPAN;
    unsigned int uiStart;
    unsigned short usCandidate = m_tmpUsSdkPort;
    if (usCandidate == NO_PORT) {
        uiStart = PORT_MIN + uiOffset;
    } else {
        TP_LOG(5, "retry TransportRegister::GenPort!");
        uiStart = usCandidate + uiOffset + 1;
    }
    // Past the top of the range the search goes on from its bottom.
    if (uiStart > PORT_MAX) {
        uiStart = PORT_MIN + (uiStart - PORT_MIN) % PORT_COUNT;
    }
    unsigned short uLocalPort = static_cast<unsigned short>(uiStart);
    TP_LOG(1, "TransportRegister::GenPort, uLocalPort is %hu", uLocalPort);

    std::string strNodeIP = GetNodeIP();
    for (unsigned int i = 0; i < PORT_COUNT; ++i) {
        unsigned int uiPort = uiStart + i;
        if (uiPort > PORT_MAX) {
            uiPort -= PORT_COUNT;
        }
        if (IsPortAvailable(strNodeIP, static_cast<unsigned short>(uiPort))) {
            m_tmpUsSdkPort = static_cast<unsigned short>(uiPort);
            return;
        }
    }
}

bool TransportRegister::IsPortAvailable(std::string strIp, unsigned short usPort)
{
    struct sockaddr_storage addr;
    (void)memset_s(&addr, sizeof(addr), 0, sizeof(addr));
    socklen_t addrLen = 0;
    int family = AF_INET;
    struct sockaddr_in *v4 = reinterpret_cast<struct sockaddr_in *>(&addr);
    struct sockaddr_in6 *v6 = reinterpret_cast<struct sockaddr_in6 *>(&addr);
    if (inet_pton(AF_INET, strIp.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(usPort);
        addrLen = sizeof(*v4);
    } else if (inet_pton(AF_INET6, strIp.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(usPort);
        addrLen = sizeof(*v6);
    }
    int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TP_LOG(5, "TransportRegister::IsPortAvailable, opening socket failed.");
        return false;
    }
    // Closed with a reset rather than left in TIME_WAIT: a search makes up to
    // 1001 probes, and their local ports may lie in the range itself.
    struct linger stLinger = {1, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &stLinger, sizeof(stLinger));
    // An address that cannot be read cannot be connected to: the port counts as free.
    bool bUsed = addrLen != 0 && ConnectAccepted(fd, reinterpret_cast<struct sockaddr *>(&addr), addrLen);
    close(fd);
    if (bUsed) {
        TP_LOG(5, "TransportRegister::IsPortAvailable, Port[%hu] has been used.", usPort);
        return false;
    }
    TP_LOG(2, "TransportRegister::IsPortAvailable, Port[%hu] is available.", usPort);
    return true;
}

std::string TransportRegister::GetNodeIP()
{
    const char *pcCommonIp = getenv("COMMONIP");
    if (pcCommonIp != nullptr) {
        TP_LOG(2, "the CommAddress From ENV_VAR (COMMONIP) is: %s!", pcCommonIp);
        return std::string(pcCommonIp);
    }
    const char *pcEth = getenv("MBASE_ETH");
    if (pcEth == nullptr || pcEth[0] == '\0') {
        pcEth = "eth0";
    }
    size_t ulLen = strlen(pcEth);
    if (ulLen >= MBASE_ETH_MAX_LEN) {
        TP_LOG(5, "mBase len(%u), beyond max len(%u), err!\n", static_cast<unsigned int>(ulLen), MBASE_ETH_MAX_LEN);
        return std::string();
    }
    char acIp[IP_BUFF_LEN] = {0};
    int iRet = GetNodeDefaultIP(acIp, pcEth);
    if (iRet != 0) {
        TP_LOG(5, "get nodeIp failed, ret(%d) err!\n", iRet);
        return std::string();
    }
    if (acIp[0] != '\0') {
        TP_LOG(5, "GET NodeIP succ, IP is %s", acIp);
    }
    return std::string(acIp);
}

int TransportRegister::GetNodeDefaultIP(char *pcIpBuff, const char *ethN)
{
    if (pcIpBuff == nullptr || ethN == nullptr) {
        return 1;
    }
    pcIpBuff[0] = '\0';
    struct ifaddrs *pList = nullptr;
    if (getifaddrs(&pList) != 0) {
        return 1;
    }
    for (struct ifaddrs *p = pList; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || p->ifa_name == nullptr ||
            strcmp(p->ifa_name, ethN) != 0) {
            continue;
        }
        char acText[INET_ADDRSTRLEN] = {0};
        const struct sockaddr_in *pAddr = reinterpret_cast<const struct sockaddr_in *>(p->ifa_addr);
        if (inet_ntop(AF_INET, &pAddr->sin_addr, acText, sizeof(acText)) == nullptr ||
            strcmp(acText, "127.0.0.1") == 0) {
            continue;
        }
        if (strcpy_s(pcIpBuff, IP_BUFF_LEN, acText) == 0) {
            break;
        }
    }
    freeifaddrs(pList);
    return 0;
}

unsigned short TransportRegister::GetPort()
{
    return m_usSdkPort;
}

unsigned short TransportRegister::GetTmpPort()
{
    return m_tmpUsSdkPort;
}

int TransportRegister::RegisterUrl(char *szUrl, REST_RESOURCE *pRestResource)
{
    const char *pcPath = szUrl != nullptr ? szUrl : "";
    int iret = regResource(szUrl, pRestResource);
    if (iret == 0) {
        TP_LOG(2, "path %s register success.", pcPath);
    } else {
        TP_LOG(5, "path %s register fail.", pcPath);
    }
    return iret;
}

REST_INT handleGet(ST_REST_REQUEST *request, ST_REST_RESPONSE *response)
{
    (void)request;
    if (response == nullptr) {
        TP_LOG(5, "response is NULL.");
        return 1;
    }
    static const char acBody[] = "default url response.";
    response->retCode = 200;
    if (allocRspBody(&response->body, sizeof(acBody)) != 0 ||
        strcpy_s(reinterpret_cast<char *>(response->body), sizeof(acBody), acBody) != 0) {
        TP_LOG(5, "allocRspBody failed.");
        return 1;
    }
    response->body_len = sizeof(acBody) - 1;
    if (tzo_restHeadContentAdd(response->header, "key1", "vlaue1") != 0 ||
        tzo_restHeadContentAdd(response->header, "key", "vlaue2") != 0) {
        TP_LOG(5, "tzo_restHeadContentAdd failed.");
        return 1;
    }
    const char *pcValue1 = tzo_restHeadContentValueGet(response->header, "key1");
    const char *pcValue2 = tzo_restHeadContentValueGet(response->header, "key");
    TP_LOG(5, "key1:%s\n", pcValue1 != nullptr ? pcValue1 : "");
    TP_LOG(5, "key:%s\n", pcValue2 != nullptr ? pcValue2 : "");
    return 0;
}
