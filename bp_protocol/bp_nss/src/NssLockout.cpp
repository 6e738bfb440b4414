#include "NSSLockout.h"

#include <cstring>

#include <netinet/in.h>

NSS_EXPORT ACE_Recursive_Thread_Mutex m_mutex;

static NssLockMap m_mapLockInfo;

NssLockMap& NssLockInfoMap() { return m_mapLockInfo; }

bool NssPeerKey::operator<(const NssPeerKey& o) const
{
    if (family != o.family) {
        return family < o.family;
    }
    return memcmp(addr, o.addr, sizeof(addr)) < 0;
}

bool NssIsIpv6Peer(const ACE_INET_Addr& a)
{
    if (a.get_type() != AF_INET6) {
        return false;
    }
    const sockaddr_in6* s6 = static_cast<const sockaddr_in6*>(a.get_addr());
    return !IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr);
}

NssPeerKey NssPeerKeyOf(const ACE_INET_Addr& a)
{
    NssPeerKey key;
    memset(&key, 0, sizeof(key));
    key.family = 4;
    if (NssIsIpv6Peer(a)) {
        key.family = 6;
        memcpy(key.addr, &static_cast<const sockaddr_in6*>(a.get_addr())->sin6_addr, 16);
        return key;
    }
    ACE_UINT32 ip = a.get_ip_address();
    memcpy(key.addr, &ip, sizeof(ip));
    return key;
}

std::string NssPeerText(const ACE_INET_Addr& a)
{
    char text[INET6_ADDRSTRLEN + 1] = {0};
    if (a.get_host_addr(text, sizeof(text)) == NULL) {
        return std::string();
    }
    return text;
}

void NssSweepLockMap(time_t now)
{
    for (NssLockMap::iterator it = m_mapLockInfo.begin(); it != m_mapLockInfo.end();) {
        if (now - it->second.lastFailTime >= NSS_LOCK_SECONDS) {
            m_mapLockInfo.erase(it++);
        } else {
            ++it;
        }
    }
}
