// The login lock-out map, shared by every link of the process and guarded
// by the exported m_mutex.
#ifndef NSS_LOCKOUT_H
#define NSS_LOCKOUT_H

#include <ctime>
#include <map>
#include <string>

#include <ace/INET_Addr.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "nss_msg_header.h"

extern NSS_EXPORT ACE_Recursive_Thread_Mutex m_mutex;

struct NSSLoginLockInfo {
    unsigned int uiFailCount;
    time_t lastFailTime; // system clock
};

// IPv4 and v4-mapped IPv6 peers by their 32-bit address, other IPv6
// peers by their /64: one host may hold a whole /64 and pick a new address
// for every attempt.
struct NssPeerKey {
    unsigned char family;
    unsigned char addr[16];
    bool operator<(const NssPeerKey &o) const;
};

// An IPv6 peer that is not a v4-mapped IPv4 one.
bool NssIsIpv6Peer(const ACE_INET_Addr &addr);
NssPeerKey NssPeerKeyOf(const ACE_INET_Addr &addr);
std::string NssPeerText(const ACE_INET_Addr &addr);

const unsigned int NSS_LOCK_FAILS = 10;
const time_t NSS_LOCK_SECONDS = 301;
// Peers remembered at most; beyond, the one whose last failure is oldest
// is forgotten first.
const size_t NSS_LOCK_MAP_MAX = 100000;

// The lock-out entries with an index ordered by last failure, so that
// expired entries are found without walking the whole map. Every call is
// made with m_mutex held.
NSSLoginLockInfo *NssLockFind(const NssPeerKey &key);
void NssLockCountFailure(const NssPeerKey &key, time_t now);
void NssLockErase(const NssPeerKey &key);
size_t NssLockSize();
// Drops the entries whose last failure is NSS_LOCK_SECONDS or more old.
void NssSweepLockMap(time_t now);

// The login challenges this process issued in the last hour, so that a
// challenged exchange cannot be replayed as a login without challenge
// whose transaction number is the old nonce. Bounded: once a nonce younger
// than an hour had to be forgotten, every text counts as issued until
// that nonce's hour is over.
const time_t NSS_NONCE_SECONDS = 3600;
const size_t NSS_NONCE_MAX = 65536;

enum NssNonceCheck { NSS_NONCE_UNKNOWN = 0, NSS_NONCE_ISSUED = 1, NSS_NONCE_RECORD_INCOMPLETE = 2 };
void NssRememberNonce(const std::string &nonce, time_t now);
NssNonceCheck NssCheckNonce(const std::string &text, time_t now);

#endif
