#include "kpz_pcre.h"

#include <pthread.h>

#include <cstdint>

#define KPZ_EXPORT __attribute__((visibility("default")))

namespace {

// Stack kept free for whatever runs below the matcher (pcre_exec's own
// frame, a signal handler that fires during the match).
constexpr uintptr_t kStackReserve = 64 * 1024;

// Each level of PCRE's backtracking recursion costs one frame of its
// internal match function; twice the frame size leaves room for the
// compiler's spills and stays near one level per KiB.
uintptr_t BytesPerLevel()
{
    static const uintptr_t perLevel = [] {
        // PCRE 8 reports its frame size, negated, for this special call.
        int frame = -pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
        uintptr_t bytes = frame > 0 ? static_cast<uintptr_t>(frame) * 2 : 1024;
        return bytes < 1024 ? uintptr_t{1024} : bytes;
    }();
    return perLevel;
}

// The recursion depth the calling thread's remaining stack can carry.
unsigned long RecursionLimitForThisThread()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return 1000;  // unknown stack: what the smallest usual thread stack holds
    }
    void *addr = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || addr == nullptr) {
        return 1000;
    }
    volatile char here = 0;
    uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
    uintptr_t low = reinterpret_cast<uintptr_t>(addr);
    if (sp <= low + kStackReserve) {
        return 1;
    }
    unsigned long levels = static_cast<unsigned long>((sp - low - kStackReserve) / BytesPerLevel());
    return levels == 0 ? 1 : levels;
}

}  // namespace

extern "C" {

KPZ_EXPORT pcre *kpz_pcre_compile(const char *pattern, int options, const char **errorText,
                                  int *errorOffset, const unsigned char *tables)
{
    if (pattern == nullptr) {
        return nullptr;
    }
    return pcre_compile(pattern, options, errorText, errorOffset, tables);
}

KPZ_EXPORT int kpz_pcre_exec(const pcre *code, const pcre_extra *extra, const char *subject,
                             int length, int startOffset, int options, int *ovector, int ovecSize)
{
    if (code == nullptr || subject == nullptr || ovector == nullptr || length <= 0 ||
        ovecSize <= 0) {
        return -1;
    }
    if (extra != nullptr && (extra->flags & PCRE_EXTRA_MATCH_LIMIT_RECURSION) != 0) {
        return pcre_exec(code, extra, subject, length, startOffset, options, ovector, ovecSize);
    }
    // The interpreter recurses on the machine stack: without a limit a
    // deep backtrack ("(a|b)*c" over megabytes of "a") overflows it.
    pcre_extra bounded{};
    if (extra != nullptr) {
        bounded = *extra;
    }
    bounded.flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    bounded.match_limit_recursion = RecursionLimitForThisThread();
    return pcre_exec(code, &bounded, subject, length, startOffset, options, ovector, ovecSize);
}

KPZ_EXPORT void kpz_pcre_free(void *compiled)
{
    if (compiled != nullptr) {
        pcre_free(compiled);
    }
}

}  // extern "C"
