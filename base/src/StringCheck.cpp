// Length and character checks, forbidden substrings with exceptions, and
// the per-key request-rate guard.
#include "kpz_avoid_dos.h"
#include "kpz_string_check.h"

#include <algorithm>
#include <cstring>

#include <ace/Guard_T.h>

namespace {

bool IsNormal(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool InSet(const char *set, char c)
{
    return set != nullptr && c != '\0' && strchr(set, c) != nullptr;
}

// True for a text that equals an entry of the list.
struct NeedIgnore {
    explicit NeedIgnore(const std::vector<std::string> &list) : m_list(list) {}
    bool operator()(const std::string &s) const { return std::find(m_list.begin(), m_list.end(), s) != m_list.end(); }
    const std::vector<std::string> &m_list;
};

// Some ignore string g, as long as the hit at least, occurs in the part of
// text where an occurrence would cover [begin, end).
bool Excused(const std::string &text, size_t begin, size_t end, const std::vector<std::string> &ignore)
{
    for (const std::string &g : ignore) {
        if (g.size() < end - begin) {
            continue;
        }
        const size_t from = end > g.size() ? end - g.size() : 0;
        const size_t to = std::min(text.size(), begin + g.size());
        if (text.substr(from, to - from).find(g) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

int CheckStringLength(const char *text, unsigned int maxLen, unsigned int minLen)
{
    if (text == nullptr) {
        return 1;
    }
    const size_t len = strlen(text);
    return len >= minLen && len <= maxLen ? 0 : 1;
}

int CheckNormalString(const char *text, const char *extra)
{
    if (text == nullptr) {
        return 1;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        if (!IsNormal(*p) && !InSet(extra, *p)) {
            return 1;
        }
    }
    return 0;
}

int CheckNumberString(const char *text, const char *set1, const char *set2)
{
    if (text == nullptr || text[0] == '\0') {
        return 1;
    }
    if ((set1 == nullptr || set1[0] == '\0') && (set2 == nullptr || set2[0] == '\0')) {
        return 1;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        if (!InSet(set1, *p) && !InSet(set2, *p)) {
            return 1;
        }
    }
    return 0;
}

int CheckSpecialString(const char *text, const std::vector<std::string> &ignore,
                       const std::vector<std::string> &special)
{
    if (text == nullptr) {
        return 1;
    }
    const std::string s = text;
    std::vector<std::string> searched = special;
    searched.erase(std::remove_if(searched.begin(), searched.end(), NeedIgnore(ignore)), searched.end());
    for (const std::string &sp : searched) {
        if (sp.empty()) {
            continue;
        }
        for (size_t at = s.find(sp); at != std::string::npos; at = s.find(sp, at + sp.size())) {
            if (!Excused(s, at, at + sp.size(), ignore)) {
                return 1;
            }
        }
    }
    return 0;
}

} // extern "C"

namespace CBB {

namespace {

const size_t kFirstSweep = 65536;
size_t g_nextSweep = kFirstSweep; // guarded by the instance's mutex

// Windows are counted on the monotonic clock: a step of the wall clock
// back would otherwise lock a key out for as long as the step.
time_t MonotonicSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

} // namespace

CAvoidDoSAttack CAvoidDoSAttack::s_aAvoidDoSAttack;

CAvoidDoSAttack::CAvoidDoSAttack() = default;

CAvoidDoSAttack::~CAvoidDoSAttack() = default;

CAvoidDoSAttack *CAvoidDoSAttack::GetInstance()
{
    return &s_aAvoidDoSAttack;
}

bool CAvoidDoSAttack::Check(unsigned int key)
{
    const time_t now = MonotonicSeconds();
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    auto it = m_mapAccessTable.find(key);
    if (it == m_mapAccessTable.end()) {
        if (m_mapAccessTable.size() >= g_nextSweep) {
            for (auto e = m_mapAccessTable.begin(); e != m_mapAccessTable.end();) {
                e = now >= e->second.first + time_t(LOCK_UP_TIME_SLICE) ? m_mapAccessTable.erase(e) : std::next(e);
            }
            g_nextSweep = std::max(kFirstSweep, 2 * m_mapAccessTable.size());
        }
        m_mapAccessTable.emplace(key, std::make_pair(now, 1u));
        return false;
    }
    std::pair<time_t, unsigned int> &window = it->second;
    if (now < window.first + time_t(LOCK_UP_TIME_SLICE)) {
        if (window.second < MAX_ACCESS_TIMES_PER_TIME_SLICE) {
            ++window.second;
            return false;
        }
        return true;
    }
    window = std::make_pair(now, 1u);
    return false;
}

} // namespace CBB
