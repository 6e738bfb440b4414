#include "NSSLockout.h"

#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include <netinet/in.h>

NSS_EXPORT ACE_Recursive_Thread_Mutex m_mutex;

namespace {

struct LockEntry {
    NSSLoginLockInfo info;
    std::list<NssPeerKey>::iterator order;
};

// m_mapLockInfo by peer; m_lockOrder oldest last failure first.
std::map<NssPeerKey, LockEntry> m_mapLockInfo;
std::list<NssPeerKey> m_lockOrder;

} // namespace

NSSLoginLockInfo *NssLockFind(const NssPeerKey &key)
{
    std::map<NssPeerKey, LockEntry>::iterator it = m_mapLockInfo.find(key);
    return it == m_mapLockInfo.end() ? nullptr : &it->second.info;
}

void NssLockCountFailure(const NssPeerKey &key, time_t now)
{
    std::map<NssPeerKey, LockEntry>::iterator it = m_mapLockInfo.find(key);
    if (it != m_mapLockInfo.end()) {
        ++it->second.info.uiFailCount;
        it->second.info.lastFailTime = now;
        m_lockOrder.splice(m_lockOrder.end(), m_lockOrder, it->second.order);
        return;
    }
    if (m_mapLockInfo.size() >= NSS_LOCK_MAP_MAX) {
        m_mapLockInfo.erase(m_lockOrder.front());
        m_lockOrder.pop_front();
    }
    LockEntry entry;
    entry.info.uiFailCount = 1;
    entry.info.lastFailTime = now;
    entry.order = m_lockOrder.insert(m_lockOrder.end(), key);
    m_mapLockInfo.insert(std::make_pair(key, entry));
}

void NssLockErase(const NssPeerKey &key)
{
    std::map<NssPeerKey, LockEntry>::iterator it = m_mapLockInfo.find(key);
    if (it != m_mapLockInfo.end()) {
        m_lockOrder.erase(it->second.order);
        m_mapLockInfo.erase(it);
    }
}

size_t NssLockSize()
{
    return m_mapLockInfo.size();
}

bool NssPeerKey::operator<(const NssPeerKey &o) const
{
    if (family != o.family) {
        return family < o.family;
    }
    return memcmp(addr, o.addr, sizeof(addr)) < 0;
}

bool NssIsIpv6Peer(const ACE_INET_Addr &a)
{
    if (a.get_type() != AF_INET6) {
        return false;
    }
    const sockaddr_in6 *s6 = static_cast<const sockaddr_in6 *>(a.get_addr());
    return !IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr);
}

NssPeerKey NssPeerKeyOf(const ACE_INET_Addr &a)
{
    NssPeerKey key;
    memset(&key, 0, sizeof(key));
    key.family = 4;
    if (NssIsIpv6Peer(a)) {
        key.family = 6;
        memcpy(key.addr, &static_cast<const sockaddr_in6 *>(a.get_addr())->sin6_addr, 8);
        return key;
    }
    ACE_UINT32 ip = a.get_ip_address();
    memcpy(key.addr, &ip, sizeof(ip));
    return key;
}

std::string NssPeerText(const ACE_INET_Addr &a)
{
    char text[INET6_ADDRSTRLEN + 1] = {0};
    if (a.get_host_addr(text, sizeof(text)) == nullptr) {
        return std::string();
    }
    return text;
}

void NssSweepLockMap(time_t now)
{
    // Stops at the first entry still in force: every later one failed later
    // (a clock set back only keeps entries a little longer).
    while (!m_lockOrder.empty()) {
        std::map<NssPeerKey, LockEntry>::iterator it = m_mapLockInfo.find(m_lockOrder.front());
        if (now - it->second.info.lastFailTime < NSS_LOCK_SECONDS) {
            break;
        }
        m_mapLockInfo.erase(it);
        m_lockOrder.pop_front();
    }
}

// ---- issued nonces -----------------------------------------------------

namespace {

const size_t NONCE_LEN = 24; // Base64 of 16 bytes

struct NonceText {
    char c[NONCE_LEN];
    bool operator==(const NonceText &o) const { return memcmp(c, o.c, NONCE_LEN) == 0; }
};

struct NonceHash {
    size_t operator()(const NonceText &t) const
    {
        return std::hash<std::string_view>()(std::string_view(t.c, NONCE_LEN));
    }
};

struct NonceRecord {
    std::mutex lock;
    std::deque<std::pair<time_t, NonceText>> order; // oldest first
    std::unordered_set<NonceText, NonceHash> issued;
    time_t incompleteUntil = 0;

    void Expire(time_t now)
    {
        while (!order.empty() && now - order.front().first >= NSS_NONCE_SECONDS) {
            issued.erase(order.front().second);
            order.pop_front();
        }
    }
};

NonceRecord &Nonces()
{
    static NonceRecord record;
    return record;
}

bool ToNonceText(const std::string &s, NonceText &out)
{
    if (s.size() != NONCE_LEN) {
        return false;
    }
    memcpy(out.c, s.data(), NONCE_LEN);
    return true;
}

} // namespace

void NssRememberNonce(const std::string &nonce, time_t now)
{
    NonceText t;
    if (!ToNonceText(nonce, t)) {
        return;
    }
    NonceRecord &r = Nonces();
    std::lock_guard<std::mutex> guard(r.lock);
    r.Expire(now);
    if (r.order.size() >= NSS_NONCE_MAX) {
        time_t until = r.order.front().first + NSS_NONCE_SECONDS;
        if (until > r.incompleteUntil) {
            r.incompleteUntil = until;
        }
        r.issued.erase(r.order.front().second);
        r.order.pop_front();
    }
    if (r.issued.insert(t).second) {
        r.order.push_back(std::make_pair(now, t));
    }
}

NssNonceCheck NssCheckNonce(const std::string &text, time_t now)
{
    NonceRecord &r = Nonces();
    std::lock_guard<std::mutex> guard(r.lock);
    r.Expire(now);
    if (now < r.incompleteUntil) {
        return NSS_NONCE_RECORD_INCOMPLETE;
    }
    NonceText t;
    if (ToNonceText(text, t) && r.issued.count(t) != 0) {
        return NSS_NONCE_ISSUED;
    }
    return NSS_NONCE_UNKNOWN;
}
