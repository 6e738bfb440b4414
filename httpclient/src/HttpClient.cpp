#include "HttpClient.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/Time_Value.h>
#include <openssl/crypto.h>

#include "HttpClientInternal.h"
#include "HttpResponse.h"
#include "PartialFile.h"
#include "kpz_platform_info.h" // KPZ_SNPRINTF, which the host process provides
#include "kpz_security.h"

using namespace kpzhttp;

namespace {

const ACE_Time_Value kConnectLimit(1);
// A peer that takes nothing for this long fails the send.
const ACE_Time_Value kSendProgressLimit(10);

bool HasLineBreak(const std::string &s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

} // namespace

namespace kpzhttp {

HeadResult ReceiveHead(ACE_SOCK_Stream &stream, char *buf, size_t cap, size_t *have, size_t *headLen,
                       std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    *have = 0;
    *headLen = 0;
    for (;;) {
        if (*have >= cap) {
            return HeadResult::Incomplete;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return *have == 0 ? HeadResult::Nothing : HeadResult::Incomplete;
        }
        ACE_Time_Value wait;
        wait.msec(static_cast<long>(left.count()));
        ssize_t n = stream.recv(buf + *have, cap - *have, &wait);
        if (n <= 0) {
            return *have == 0 ? HeadResult::Nothing : HeadResult::Incomplete;
        }
        *have += static_cast<size_t>(n);
        size_t end = kpzhttp::FindHeadEnd(buf, *have);
        if (end != 0) {
            *headLen = end;
            return HeadResult::Complete;
        }
        if (*have >= kpzhttp::kMaxHeadSize) {
            return HeadResult::Incomplete;
        }
    }
}

int TransferArgsError(const char *localPath, const char *remotePath, bool haveHost)
{
    if (localPath == nullptr || remotePath == nullptr || !haveHost) {
        return kMissingArgument;
    }
    if (HasControl(remotePath, strlen(remotePath))) {
        return kBadUrl;
    }
    return 0;
}

} // namespace kpzhttp

namespace CBB {

CHttpClient::CHttpClient()
    : m_bInited(false), m_strPort("0"), m_usPort(0), m_iLastError(0), m_llFileContentLength(0), m_llWrittenSize(0)
{
}

CHttpClient::~CHttpClient()
{
    Exit();
    kpzft::Wipe(m_strPassword);
}

bool CHttpClient::Init()
{
    m_bInited = true;
    return true;
}

void CHttpClient::Exit()
{
    Close();
    m_bInited = false;
}

void CHttpClient::Close()
{
    m_stream.close();
    m_strHost.clear();
    m_strPort = "0";
    m_usPort = 0;
}

bool CHttpClient::Fail(int code)
{
    m_iLastError = code;
    return false;
}

bool CHttpClient::SetUserName(const char *userName)
{
    return userName != nullptr && SetUserName(std::string(userName));
}

bool CHttpClient::SetUserName(const std::string &userName)
{
    // The name goes into a request head, between double quotes.
    if (HasLineBreak(userName) || userName.find('"') != std::string::npos) {
        return false;
    }
    m_strUserName = userName;
    return true;
}

bool CHttpClient::SetPassword(const char *password)
{
    if (password == nullptr) {
        return false;
    }
    kpzft::Wipe(m_strPassword);
    m_strPassword = password;
    return true;
}

bool CHttpClient::SetPassword(const std::string &password)
{
    kpzft::Wipe(m_strPassword);
    m_strPassword = password;
    return true;
}

bool CHttpClient::SetExternHeader(const std::string &header)
{
    if (HasLineBreak(header)) {
        return false;
    }
    m_strExternHeader = header;
    return true;
}

// Parses the URL and makes its host and port the client's target.
bool CHttpClient::SetTarget(const char *url, std::string *path)
{
    if (url == nullptr) {
        return Fail(kMissingArgument);
    }
    if (strlen(url) < 8 || strncasecmp(url, "http://", 7) != 0 || kpzhttp::HasControl(url, strlen(url))) {
        return Fail(kBadUrl);
    }
    const char *rest = url + 7;
    const char *slash = strchr(rest, '/');
    if (slash == nullptr) {
        return Fail(kBadUrl);
    }
    const char *colon = static_cast<const char *>(memchr(rest, ':', static_cast<size_t>(slash - rest)));
    std::string host(rest, colon != nullptr ? colon : slash);
    unsigned long port = 80;
    if (colon != nullptr) {
        // 1 to 65535 in decimal digits, leading zeros allowed: never cut to 16 bits.
        const char *digits = colon + 1;
        size_t len = static_cast<size_t>(slash - digits);
        if (len == 0) {
            return Fail(kBadUrl);
        }
        while (len > 1 && digits[0] == '0') {
            ++digits;
            --len;
        }
        if (len > 5) {
            return Fail(kBadUrl);
        }
        port = 0;
        for (size_t i = 0; i < len; ++i) {
            if (digits[i] < '0' || digits[i] > '9') {
                return Fail(kBadUrl);
            }
            port = port * 10 + static_cast<unsigned long>(digits[i] - '0');
        }
    }
    if (host.empty() || port < 1 || port > 65535) {
        return Fail(kBadUrl);
    }
    path->clear();
    for (const char *p = slash; *p != '\0'; ++p) {
        if (*p == ' ') {
            *path += "%20";
        } else {
            *path += *p;
        }
    }
    char portText[8] = {0};
    if (KPZ_SNPRINTF(portText, sizeof(portText), sizeof(portText) - 1, "%d", static_cast<int>(port)) < 0) {
        return Fail(kBadUrl);
    }
    Close();
    m_strHost = host;
    m_usPort = static_cast<unsigned short>(port);
    m_strPort = portText;
    return true;
}

// Every request gets a connection of its own: the server closes each one
// after its answer.
bool CHttpClient::Reconnect()
{
    m_stream.close();
    ACE_INET_Addr addr;
    ACE_SOCK_Connector connector;
    if (addr.set(m_usPort, m_strHost.c_str(), 1, AF_INET) != 0 ||
        connector.connect(m_stream, addr, &kConnectLimit) != 0) {
        int saved = errno;
        Close();
        errno = saved;
        return Fail(kConnect);
    }
    return true;
}

bool CHttpClient::SendAll(const char *data, size_t len)
{
    size_t sent = 0;
    if (m_stream.send_n(data, len, MSG_NOSIGNAL, &kSendProgressLimit, &sent) != static_cast<ssize_t>(len)) {
        return Fail(kSend);
    }
    return true;
}

bool CHttpClient::DigestHeader(const char *method, const std::string &path, const std::string &realm,
                               const std::string &nonce, std::string *header)
{
    char ha1[KPZ_SECURITY_HASHHEX_LEN] = {0};
    char response[KPZ_SECURITY_HASHHEX_LEN] = {0};
    int rc = KPZ_Security_Http_MD5_DigestCalcHA1("", m_strUserName.c_str(), realm.c_str(), m_strPassword.c_str(), "",
                                                 "", ha1);
    if (rc == 0) {
        rc = KPZ_Security_Http_MD5_DigestCalcResponse(ha1, nonce.c_str(), "", "", "", method, path.c_str(), "",
                                                      response);
    }
    OPENSSL_cleanse(ha1, sizeof(ha1));
    if (rc != 0) {
        return false;
    }
    *header = "\r\nAuthorization: Digest username=\"" + m_strUserName + "\",realm=\"" + realm + "\",nonce=\"" + nonce +
              "\",uri=\"" + path + "\",response=\"" + std::string(response) + "\"";
    return true;
}

int CHttpClient::GetLastErrorCode()
{
    return m_iLastError;
}

int64_t CHttpClient::GetWrittenSize()
{
    return m_llWrittenSize;
}

int64_t CHttpClient::GetFileContentLength()
{
    return m_llFileContentLength;
}

int CHttpClient::GetSystemErrno()
{
    return errno;
}

} // namespace CBB

namespace {

// A one-shot client; 0 when configured, else the result to return.
int Prepare(CBB::CHttpClient &client, const char *user, const char *password)
{
    client.Init();
    if (user != nullptr && !client.SetUserName(user)) {
        return kMissingArgument;
    }
    if (password != nullptr && !client.SetPassword(password)) {
        return kMissingArgument;
    }
    return 0;
}

} // namespace

namespace {

int TransferOnce(bool (CBB::CHttpClient::*transfer)(const char *, const char *), const char *localPath, const char *url,
                 const char *user, const char *password)
{
    if (localPath == nullptr || url == nullptr) {
        return kMissingArgument;
    }
    CBB::CHttpClient client;
    int rc = Prepare(client, user, password);
    if (rc == 0 && !(client.*transfer)(localPath, url)) {
        rc = client.GetLastErrorCode();
    }
    client.Exit();
    return rc;
}

} // namespace

extern "C" KPZ_HTTP_CLIENT_API int KPZ_Http_Client_UploadFile(const char *localPath, const char *url, const char *user,
                                                              const char *password)
{
    return TransferOnce(&CBB::CHttpClient::UploadFileByRemoteURL, localPath, url, user, password);
}

extern "C" KPZ_HTTP_CLIENT_API int KPZ_Http_Client_DownloadFile(const char *localPath, const char *url,
                                                                const char *user, const char *password)
{
    return TransferOnce(&CBB::CHttpClient::DownloadFileByRemoteURL, localPath, url, user, password);
}

extern "C" KPZ_HTTP_CLIENT_API int KPZ_Http_Client_UploadFileWithStateCode(const char *localPath, const char *url,
                                                                           const char *user, const char *password,
                                                                           int *status)
{
    if (localPath == nullptr || url == nullptr || status == nullptr) {
        return kMissingArgument;
    }
    CBB::CHttpClient client;
    int rc = Prepare(client, user, password);
    if (rc == 0) {
        int code = 0;
        if (!client.UploadFileByRemoteURL(localPath, url) || !client.GetLastHttpResponseCode(&code)) {
            rc = client.GetLastErrorCode();
        } else {
            *status = code;
            rc = code == 200 ? 0 : 1;
        }
    }
    client.Exit();
    return rc;
}