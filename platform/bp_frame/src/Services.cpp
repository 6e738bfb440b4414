// Business-service side of the framework stand-in: the service base's
// out-of-line members, the session manager, dispatcherOutWithTransaction
// and the clock seam behind time().
#include "BPServiceStandin.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "BPFrameStandin.h"

namespace {

std::mutex g_idLock; // the service ids
std::map<const BP::IService *, unsigned int> g_serviceIds;
std::recursive_mutex g_svcLock; // everything below
std::atomic<int> g_release{BPStandin::RELEASE_AT_ONCE};
std::deque<int> g_outResults;
std::vector<BPStandin::OutRecord> g_outs;
BPStandin::OutHook g_outHook = nullptr;
void *g_outHookCtx = nullptr;
std::atomic<size_t> g_heldSessions{0};
std::atomic<bool> g_standinTime{false};

typedef std::map<std::string, BP::ISession *> Sessions;
// One manager's sessions, under a lock of its own.
struct SessionMap {
    std::mutex lock;
    Sessions sessions;
};

bool ReleaseAtOnce()
{
    return g_release.load() == BPStandin::RELEASE_AT_ONCE;
}

bool Aged(const BP::ISession *s, time_t now)
{
    return now - s->m_tCreated > s->m_iTimeout;
}

void Release(Sessions &sessions, Sessions::iterator it)
{
    delete it->second;
    sessions.erase(it);
    g_heldSessions.fetch_sub(1);
}

} // namespace

// The plug-ins read the clock with ACE_OS::time, which calls time(): this
// definition precedes the C library's in the process's symbol scope.
extern "C" __attribute__((visibility("default"))) time_t time(time_t *out)
{
    time_t now;
    if (g_standinTime.load()) {
        now = BPStandin::Now();
    } else {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

namespace BP {

IService::IService() : m_uiResendInterval(5), m_uiResendTimes(10) {}

IService::~IService()
{
    std::lock_guard<std::mutex> guard(g_idLock);
    g_serviceIds.erase(this);
}

void IService::Close() {}

void IService::GetServicePayload() {}

unsigned int IService::GetServiceID() const
{
    std::lock_guard<std::mutex> guard(g_idLock);
    auto it = g_serviceIds.find(this);
    return it != g_serviceIds.end() ? it->second : 0;
}

CSessionMgr::CSessionMgr() : m_pImpl(new SessionMap) {}

CSessionMgr::~CSessionMgr()
{
    SessionMap *map = static_cast<SessionMap *>(m_pImpl);
    {
        std::lock_guard<std::mutex> guard(map->lock);
        while (!map->sessions.empty()) {
            Release(map->sessions, map->sessions.begin());
        }
    }
    delete map;
}

ISession *CSessionMgr::GetSession(const std::string &transId)
{
    SessionMap *map = static_cast<SessionMap *>(m_pImpl);
    std::lock_guard<std::mutex> guard(map->lock);
    auto it = map->sessions.find(transId);
    if (it == map->sessions.end()) {
        return nullptr;
    }
    if (ReleaseAtOnce() && it->second->IsComplete()) {
        Release(map->sessions, it);
        return nullptr;
    }
    return it->second;
}

// A second session under the same id replaces (and releases) the first.
void CSessionMgr::AddSession(const std::string &transId, ISession *session)
{
    if (session == nullptr) {
        return;
    }
    SessionMap *map = static_cast<SessionMap *>(m_pImpl);
    std::lock_guard<std::mutex> guard(map->lock);
    auto it = map->sessions.find(transId);
    if (it != map->sessions.end()) {
        Release(map->sessions, it);
    }
    map->sessions[transId] = session;
    g_heldSessions.fetch_add(1);
}

// Timeout() runs with the manager's lock held: a session must not call
// back into its manager from there.
void CSessionMgr::CheckTimeout()
{
    SessionMap *map = static_cast<SessionMap *>(m_pImpl);
    std::lock_guard<std::mutex> guard(map->lock);
    bool atOnce = ReleaseAtOnce();
    time_t now = time(nullptr); // the clock the sessions were stamped with
    for (auto it = map->sessions.begin(); it != map->sessions.end();) {
        ISession *s = it->second;
        if (atOnce && s->IsComplete()) {
            Release(map->sessions, it++);
            continue;
        }
        if (!Aged(s, now)) {
            ++it;
            continue;
        }
        s->Timeout();
        if (s->IsComplete()) {
            Release(map->sessions, it++);
        } else {
            ++it;
        }
    }
}

int CDispatcher::dispatcherOutWithTransaction(unsigned int serviceId, int elemType, const std::string &linkId,
                                              const std::string &transId, unsigned int msgType,
                                              ACE_Message_Block *&block, unsigned int value, bool flag)
{
    int result = 0;
    BPStandin::OutHook hook;
    void *ctx;
    {
        std::lock_guard<std::recursive_mutex> guard(g_svcLock);
        if (!g_outResults.empty()) {
            result = g_outResults.front();
            g_outResults.pop_front();
        }
        hook = g_outHook;
        ctx = g_outHookCtx;
    }
    BPStandin::OutRecord rec;
    rec.serviceId = serviceId;
    rec.elemType = elemType;
    rec.msgType = msgType;
    rec.hasBlock = block != nullptr;
    rec.value = value;
    rec.flag = flag;
    rec.at = time(nullptr);
    if (hook != nullptr) {
        hook(rec, ctx); // no texts or bytes copied: benchmarks measure the sender
    } else {
        rec.linkId = linkId;
        rec.transId = transId;
        if (block != nullptr && block->base() != nullptr) {
            rec.bytes.assign(block->base(), block->total_size());
        }
        std::lock_guard<std::recursive_mutex> guard(g_svcLock);
        g_outs.push_back(std::move(rec));
    }
    // The block is the framework's whatever the result.
    if (block != nullptr) {
        block->release();
        block = nullptr;
        --g_bp_memstat[200];
    }
    return result;
}

} // namespace BP

namespace BPStandin {

void UseStandinClockForTime(bool on)
{
    g_standinTime.store(on);
}

void SetSessionRelease(SessionRelease release)
{
    g_release.store(release);
}

size_t HeldSessions()
{
    return g_heldSessions.load();
}

void SetServiceID(const BP::IService *service, unsigned int id)
{
    std::lock_guard<std::mutex> guard(g_idLock);
    g_serviceIds[service] = id;
}

void ScriptOutResults(const std::vector<int> &results)
{
    std::lock_guard<std::recursive_mutex> guard(g_svcLock);
    g_outResults.assign(results.begin(), results.end());
}

std::vector<OutRecord> TakeOutRequests()
{
    std::lock_guard<std::recursive_mutex> guard(g_svcLock);
    std::vector<OutRecord> out;
    out.swap(g_outs);
    return out;
}

void SetOutHook(OutHook hook, void *ctx)
{
    std::lock_guard<std::recursive_mutex> guard(g_svcLock);
    g_outHook = hook;
    g_outHookCtx = ctx;
}

void ResetServices()
{
    g_release.store(RELEASE_AT_ONCE);
    std::lock_guard<std::recursive_mutex> guard(g_svcLock);
    g_outResults.clear();
    g_outs.clear();
    g_outHook = nullptr;
    g_outHookCtx = nullptr;
    g_standinTime.store(false);
}

} // namespace BPStandin
