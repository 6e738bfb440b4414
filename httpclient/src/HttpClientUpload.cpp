#include "HttpClient.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include "HttpClientInternal.h"
#include "HttpResponse.h"
#include "kpz_platform_info.h" // KPZ_SNPRINTF, which the host process provides

using namespace kpzhttp;

namespace {

const size_t kUploadPiece = 4096;

} // namespace

namespace CBB {

bool CHttpClient::UploadFileByRemoteURL(const char *localPath, const char *url)
{
    m_iLastError = 0;
    std::string path;
    if (!SetTarget(url, &path)) {
        return false;
    }
    return UploadFileByRemotePath(localPath, path.c_str());
}

bool CHttpClient::UploadFileByRemotePath(const char *localPath, const char *remotePath)
{
    const int refused = TransferArgsError(localPath, remotePath, !m_strHost.empty());
    if (refused != 0) {
        return Fail(refused);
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

    const std::string head1 =
        "POST " + path + " HTTP/1.1\r\nContent-Type: application/octet-stream\r\nHost: " + m_strHost + ":" + m_strPort;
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
            return Fail(kLocalRead); // unreadable, or shorter than when it was measured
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

} // namespace CBB
