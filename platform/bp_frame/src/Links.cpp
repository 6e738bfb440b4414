// Link objects and net element of the test stand-in.
#include "BPFrameStandin.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace BPStandin {

NetElement::NetElement(int type, bool client, const std::string &localLinkId)
    : m_type(type), m_client(client), m_localLinkId(localLinkId), m_updateResult(0)
{
}

int NetElement::UpdateLink(const std::string &oldId, const std::string &newId)
{
    updates.emplace_back(oldId, newId);
    return m_updateResult;
}

LinkBase::LinkBase(NetElement *element, const std::string &id, const std::string &localLinkId)
{
    m_pNetElement = element;
    m_strId = id;
    m_strLocalLinkId = localLinkId;
}

static ACE_INET_Addr V4(const std::string &ip, unsigned short port)
{
    in_addr a;
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1) {
        return ACE_INET_Addr(port, static_cast<ACE_UINT32>(INADDR_ANY));
    }
    return ACE_INET_Addr(port, static_cast<ACE_UINT32>(ntohl(a.s_addr)));
}

void LinkBase::SetAddresses(const std::string &localIp, unsigned short localPort, const std::string &peerIp,
                            unsigned short peerPort)
{
    m_localAddr = V4(localIp, localPort);
    m_peerAddr = V4(peerIp, peerPort);
}

// ---- in memory ------------------------------------------------------------

MemLink::MemLink(NetElement *element, const std::string &id, const std::string &localLinkId)
    : LinkBase(element, id, localLinkId)
{
}

void MemLink::Connect(MemLink &a, MemLink &b)
{
    a.m_peer = &b;
    b.m_peer = &a;
}

void MemLink::Close()
{
    ++closeCount;
    closed = true;
    if (onClose) {
        onClose();
    }
}

int MemLink::Send(const char *data, unsigned int len, bool heartbeat)
{
    if (closed || failSends || data == nullptr) {
        return -1;
    }
    if (recordSends) {
        sent.push_back(Sent{std::string(data, len), heartbeat});
    }
    if (m_peer != nullptr && !m_peer->closed) {
        m_peer->Inject(std::string(data, len));
    }
    return 0;
}

void MemLink::Inject(const std::string &bytes)
{
    if (m_inboxPos > 0 && m_inboxPos == m_inbox.size()) {
        m_inbox.clear();
        m_inboxPos = 0;
    }
    m_inbox.append(bytes);
}

int MemLink::Recv(char *buf, unsigned int room)
{
    size_t n = Pending();
    if (n > room) n = room;
    if (m_chunk != 0 && n > m_chunk) n = m_chunk;
    if (n == 0) {
        return 0;
    }
    memcpy(buf, m_inbox.data() + m_inboxPos, n);
    m_inboxPos += n;
    if (m_inboxPos == m_inbox.size()) {
        m_inbox.clear();
        m_inboxPos = 0;
    } else if (m_inboxPos > (1u << 20) && m_inboxPos > m_inbox.size() / 2) {
        m_inbox.erase(0, m_inboxPos);
        m_inboxPos = 0;
    }
    return static_cast<int>(n);
}

// ---- TCP ------------------------------------------------------------------

TcpLink::TcpLink(NetElement *element, int fd, const std::string &id, const std::string &localLinkId)
    : LinkBase(element, id, localLinkId), m_fd(fd)
{
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0) {
        m_localAddr = ACE_INET_Addr(ntohs(local.sin_port), static_cast<ACE_UINT32>(ntohl(local.sin_addr.s_addr)));
    }
    len = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0) {
        m_peerAddr = ACE_INET_Addr(ntohs(peer.sin_port), static_cast<ACE_UINT32>(ntohl(peer.sin_addr.s_addr)));
    }
}

TcpLink::~TcpLink()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void TcpLink::Close()
{
    ++closeCount;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int TcpLink::Send(const char *data, unsigned int len, bool)
{
    if (m_fd < 0 || failSends) {
        return -1;
    }
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::send(m_fd, data + done, len - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int TcpLink::Recv(char *buf, unsigned int room)
{
    if (m_fd < 0) {
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(m_fd, buf, room, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 ? 0 : static_cast<int>(n);
    }
}

bool TcpLink::WaitReadable(int ms)
{
    if (m_fd < 0) {
        return false;
    }
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace BPStandin
