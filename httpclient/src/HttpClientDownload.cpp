#include "HttpClient.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

#include <ace/Time_Value.h>

#include "HttpClientInternal.h"
#include "HttpResponse.h"
#include "PartialFile.h"

using namespace kpzhttp;

namespace {

const ACE_Time_Value kReceiveLimit(10);
const size_t kDownloadBuffer = 10485760;
const size_t kFlushThreshold = 2097152;
const std::chrono::milliseconds kPauseAfterReceive(10);

} // namespace

namespace CBB {

bool CHttpClient::DownloadFileByRemoteURL(const char *localPath, const char *url)
{
    m_iLastError = 0;
    std::string path;
    if (!SetTarget(url, &path)) {
        return false;
    }
    return DownloadFileByRemotePath(localPath, path.c_str());
}

bool CHttpClient::DownloadFileByRemotePath(const char *localPath, const char *remotePath)
{
    const int refused = TransferArgsError(localPath, remotePath, !m_strHost.empty());
    if (refused != 0) {
        return Fail(refused);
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
        const std::string retry = "GET " + path + " HTTP/1.1\r\nHost: " + m_strHost + ":" + m_strPort + auth +
                                  "\r\nConnection: Close\r\n\r\n";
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

} // namespace CBB
