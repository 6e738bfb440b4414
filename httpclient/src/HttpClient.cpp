#include "HttpClient.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/Time_Value.h>
#include <openssl/crypto.h>

#include "HttpResponse.h"
#include "PartialFile.h"
#include "kpz_platform_info.h"  // KPZ_SNPRINTF, which the host process provides
#include "kpz_security.h"

namespace {

const int kMissingArgument = 2;
const int kNoMemory = 109100004;
const int kTooLarge = 109100006;
const int kLocalCreate = 109100014;
const int kLocalRead = 109100015;
const int kLocalWrite = 109100016;
const int kConnect = 109100019;
const int kSend = 109100021;
const int kReceive = 109100022;
const int kBadUrl = 109100055;
const int kBadResponse = 109100056;
const int kNoStatus = 109100063;

const ACE_Time_Value kConnectLimit(1);
const ACE_Time_Value kReceiveLimit(10);
// For a whole response head; the final status of an upload gets longer.
const std::chrono::seconds kHeadLimit(10);
const std::chrono::seconds kStatusLimit(60);
// A peer that takes nothing for this long fails the send.
const ACE_Time_Value kSendProgressLimit(10);

const size_t kUploadPiece = 4096;
const size_t kDownloadBuffer = 10485760;
const size_t kFlushThreshold = 2097152;
const std::chrono::milliseconds kPauseAfterReceive(10);

bool HasLineBreak(const std::string &s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

enum class HeadResult { Complete, Nothing, Incomplete };

// Receives into buf[have..cap) until a head is complete, within one limit
// for the whole head: a peer trickling bytes cannot hold it longer.
// Nothing: no byte arrived (time-out, close or error); Incomplete: bytes but
// no complete head within the size and time limits.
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

}  // namespace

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
    *header = "\r\nAuthorization: Digest username=\"" + m_strUserName + "\",realm=\"" + realm + "\",nonce=\"" +
              nonce + "\",uri=\"" + path + "\",response=\"" + std::string(response) + "\"";
    return true;
}

bool CHttpClient::UploadFileByRemoteURL(const char *localPath, const char *url)
{
    m_iLastError = 0;
    std::string path;
    if (!SetTarget(url, &path)) {
        return false;
    }
    return UploadFileByRemotePath(localPath, path.c_str());
}

bool CHttpClient::DownloadFileByRemoteURL(const char *localPath, const char *url)
{
    m_iLastError = 0;
    std::string path;
    if (!SetTarget(url, &path)) {
        return false;
    }
    return DownloadFileByRemotePath(localPath, path.c_str());
}

bool CHttpClient::UploadFileByRemotePath(const char *localPath, const char *remotePath)
{
    if (localPath == nullptr || remotePath == nullptr || m_strHost.empty()) {
        return Fail(kMissingArgument);
    }
    if (kpzhttp::HasControl(remotePath, strlen(remotePath))) {
        return Fail(kBadUrl);
    }
    const std::string path(remotePath);
    int fd = open(localPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Fail(kLocalRead);
    }
    struct FdCloser {
        int fd;
        ~FdCloser()
        {
            int saved = errno;
            close(fd);
            errno = saved;
        }
    } closer{fd};
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        return Fail(kLocalRead);
    }
    // The size goes out as a 32-bit count; a larger file is refused before anything is sent.
    if (static_cast<uint64_t>(size) > 0xffffffffull) {
        return Fail(kTooLarge);
    }
    char sizeText[16] = {0};
    if (KPZ_SNPRINTF(sizeText, sizeof(sizeText), sizeof(sizeText) - 1, "%u", static_cast<unsigned int>(size)) < 0) {
        return Fail(kTooLarge);
    }
    m_strContentLength = sizeText;

    const std::string head1 = "POST " + path + " HTTP/1.1\r\nContent-Type: application/octet-stream\r\nHost: " + m_strHost +
                              ":" + m_strPort;
    const std::string head2 = "\r\nContent-Length: " + m_strContentLength + "\r\nConnection: Close\r\n\r\n";
    if (!Reconnect()) {
        return false;
    }
    const std::string head = head1 + head2;
    if (!SendAll(head.data(), head.size())) {
        return false;
    }

    // An early answer: a 401 at once, a 200, or a refusal.
    char answer[kpzhttp::kMaxHeadSize];
    size_t have = 0;
    size_t headLen = 0;
    HeadResult r = ReceiveHead(m_stream, answer, sizeof(answer), &have, &headLen, kHeadLimit);
    if (r == HeadResult::Incomplete) {
        return Fail(kBadResponse);
    }
    if (r == HeadResult::Complete) {
        kpzhttp::ResponseHead parsed;
        kpzhttp::ParseHead(answer, headLen, &parsed);
        if (!parsed.badContentLength && parsed.hasContentLength) {
            m_llFileContentLength = parsed.contentLength;
        }
        if (parsed.status == 401) {
            std::string auth;
            if (!parsed.hasChallenge || !DigestHeader("POST", path, parsed.realm, parsed.nonce, &auth)) {
                return Fail(kBadResponse);
            }
            const std::string retry = head1 + auth + head2;
            if (!Reconnect() || !SendAll(retry.data(), retry.size())) {
                return false;
            }
        } else if (parsed.status != 200) {
            return Fail(kBadResponse);
        }
    }

    // Exactly the announced length goes out: bytes past it would reach the
    // server as the start of another request.
    char piece[kUploadPiece];
    uint64_t left = static_cast<uint64_t>(size);
    while (left > 0) {
        ssize_t n = read(fd, piece, left < sizeof(piece) ? static_cast<size_t>(left) : sizeof(piece));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Fail(kLocalRead);  // unreadable, or shorter than when it was measured
        }
        if (!SendAll(piece, static_cast<size_t>(n))) {
            return false;
        }
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

bool CHttpClient::GetLastHttpResponseCode(int *code)
{
    if (code == nullptr || m_stream.get_handle() == ACE_INVALID_HANDLE) {
        return Fail(kMissingArgument);
    }
    char answer[kpzhttp::kMaxHeadSize];
    size_t have = 0;
    size_t headLen = 0;
    HeadResult r = ReceiveHead(m_stream, answer, sizeof(answer), &have, &headLen, kStatusLimit);
    if (r == HeadResult::Nothing) {
        return Fail(kReceive);
    }
    // The status line is enough, even when the rest of the head is cut off.
    int status = kpzhttp::ParseStatusLine(answer, have);
    if (status == 0) {
        return Fail(kNoStatus);
    }
    *code = status;
    return true;
}

bool CHttpClient::DownloadFileByRemotePath(const char *localPath, const char *remotePath)
{
    if (localPath == nullptr || remotePath == nullptr || m_strHost.empty()) {
        return Fail(kMissingArgument);
    }
    if (kpzhttp::HasControl(remotePath, strlen(remotePath))) {
        return Fail(kBadUrl);
    }
    const std::string path(remotePath);
    m_llWrittenSize = 0;
    // An existing regular target changes only once the whole body is in.
    kpzft::CPartialFile file;
    if (!file.Open(localPath, 0666)) {
        return Fail(kLocalCreate);
    }
    struct BufferFree {
        char *p;
        ~BufferFree() { free(p); }
    } buffer{static_cast<char *>(calloc(1, kDownloadBuffer))};
    if (buffer.p == nullptr) {
        return Fail(kNoMemory);
    }
    char *buf = buffer.p;

    std::string head = "GET " + path + " HTTP/1.1\r\nHost: " + m_strHost + ":" + m_strPort;
    if (!m_strExternHeader.empty()) {
        head += "\r\n" + m_strExternHeader;
    }
    head += "\r\nConnection: Close\r\n\r\n";
    if (!Reconnect() || !SendAll(head.data(), head.size())) {
        return false;
    }
    size_t have = 0;
    size_t headLen = 0;
    kpzhttp::ResponseHead parsed;
    // Heads are bounded by ReceiveHead; body bytes that come with one may fill the rest.
    const size_t cap = kDownloadBuffer - 1;
    if (ReceiveHead(m_stream, buf, cap, &have, &headLen, kHeadLimit) != HeadResult::Complete) {
        return Fail(kBadResponse);
    }
    kpzhttp::ParseHead(buf, headLen, &parsed);
    if (parsed.status == 401) {
        std::string auth;
        if (!parsed.hasChallenge || !DigestHeader("GET", path, parsed.realm, parsed.nonce, &auth)) {
            return Fail(kBadResponse);
        }
        const std::string retry =
            "GET " + path + " HTTP/1.1\r\nHost: " + m_strHost + ":" + m_strPort + auth + "\r\nConnection: Close\r\n\r\n";
        if (!Reconnect() || !SendAll(retry.data(), retry.size())) {
            return false;
        }
        if (ReceiveHead(m_stream, buf, cap, &have, &headLen, kHeadLimit) != HeadResult::Complete) {
            return Fail(kBadResponse);
        }
        kpzhttp::ParseHead(buf, headLen, &parsed);
    }
    // Only a 200 body whose framing is understood reaches the file.
    if (parsed.status != 200 || parsed.badContentLength || parsed.chunked) {
        return Fail(kBadResponse);
    }
    if (parsed.hasContentLength) {
        m_llFileContentLength = parsed.contentLength;
    }
    const bool sized = parsed.hasContentLength;
    const uint64_t expected = static_cast<uint64_t>(parsed.contentLength);

    size_t held = have - headLen;
    if (sized && held > expected) {
        held = static_cast<size_t>(expected);
    }
    memmove(buf, buf + headLen, held);
    m_llWrittenSize = static_cast<int64_t>(held);
    uint64_t received = held;
    if (held > 0 && !file.Write(buf, held)) {
        return Fail(kLocalWrite);
    }
    held = 0;
    while (!sized || received < expected) {
        size_t room = kDownloadBuffer - held;
        if (sized && expected - received < room) {
            room = static_cast<size_t>(expected - received);
        }
        ssize_t n = m_stream.recv(buf + held, room, &kReceiveLimit);
        if (n < 0) {
            return Fail(kReceive);
        }
        if (n == 0) {
            // The close ends a body without a length; one with a length must be complete.
            if (sized) {
                return Fail(kReceive);
            }
            break;
        }
        held += static_cast<size_t>(n);
        received += static_cast<uint64_t>(n);
        m_llWrittenSize += n;
        if (held > kFlushThreshold) {
            if (!file.Write(buf, held)) {
                return Fail(kLocalWrite);
            }
            held = 0;
        }
        if (!sized || received < expected) {
            std::this_thread::sleep_for(kPauseAfterReceive);
        }
    }
    if (held > 0 && !file.Write(buf, held)) {
        return Fail(kLocalWrite);
    }
    if (!file.Commit()) {
        return Fail(kLocalWrite);
    }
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

}  // namespace CBB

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

}  // namespace

namespace {

int TransferOnce(bool (CBB::CHttpClient::*transfer)(const char *, const char *), const char *localPath,
                 const char *url, const char *user, const char *password)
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

}  // namespace

extern "C" KPZ_HTTP_CLIENT_API int KPZ_Http_Client_UploadFile(const char *localPath, const char *url,
                                                              const char *user, const char *password)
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
