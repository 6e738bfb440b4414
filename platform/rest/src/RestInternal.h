// Internals shared by the server and client halves of librest.
#ifndef REST_INTERNAL_H
#define REST_INTERNAL_H

#include <atomic>
#include <chrono>
#include <string>

#include "RestHeader.h"
#include "list.h"

#define REST_API __attribute__((visibility("default")))

struct RestHeadEntry {
    struct list_head node;
    char *name;
    char *value;
};

struct tagRestHeadContent_S {
    struct list_head entries;
};

namespace rest {

// Calls fn(name, value) for every entry, in insertion order.
template <typename Fn>
void ForEachHeader(const REST_HEADCONTENTS_S *list, Fn &&fn)
{
    if (list == nullptr) {
        return;
    }
    const struct list_head *pos;
    list_for_each(pos, &list->entries)
    {
        const RestHeadEntry *e = list_entry(pos, const RestHeadEntry, node);
        fn(e->name, e->value);
    }
}

// Diagnostics of the library itself go to standard error: it is a platform
// library and must not depend on the product's run log.
void Warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Environment variable, or "" when unset.
std::string Env(const char *name);

// Lets one event through per interval, from any thread.
class RateLimit {
public:
    bool Allow(long seconds)
    {
        long now = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        long next = m_next.load(std::memory_order_relaxed);
        return now >= next && m_next.compare_exchange_strong(next, now + seconds, std::memory_order_relaxed);
    }

private:
    std::atomic<long> m_next{0};
};

} // namespace rest

#endif // REST_INTERNAL_H
