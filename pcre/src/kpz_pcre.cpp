#include "kpz_pcre.h"

#include <pthread.h>
#include <signal.h>

#include <cstdint>

#define KPZ_EXPORT __attribute__((visibility("default")))

namespace {

// Stack kept free for whatever runs below the matcher (pcre_exec's own
// frame, a signal handler that fires during the match).
constexpr uintptr_t kStackReserve = 32 * 1024;

// A stack whose bounds are unknown (a coroutine's, say) is taken to hold
// this much: small enough for the smallest stacks such code runs on.
constexpr uintptr_t kUnknownStackRoom = 64 * 1024;

// Each level of PCRE's backtracking recursion costs one frame of its
// internal match function; twice the frame size, rounded up to a power of
// two (a shift per call, not a division), leaves room for the compiler's
// spills and is at least 1 KiB.
unsigned LevelShift()
{
    static const unsigned shift = [] {
        // PCRE 8 reports its frame size, negated, for this special call.
        int frame = -pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
        uintptr_t bytes = frame > 0 ? static_cast<uintptr_t>(frame) * 2 : 1024;
        unsigned k = 10;
        while ((uintptr_t{1} << k) < bytes) ++k;
        return k;
    }();
    return shift;
}

// The calling thread's own stack, looked up once per thread: for the main
// thread the lookup reads the process's memory map. Initial-exec: a plain
// thread-pointer load on every call, where the default model calls into
// the dynamic linker (a few bytes of the static TLS reserve suffice).
struct StackBounds {
    uintptr_t low;
    uintptr_t high; // 0: unknown
    unsigned shift; // LevelShift(), kept here to spare its guard per call
    bool looked;
};
thread_local StackBounds t_stack __attribute__((tls_model("initial-exec"))) = {0, 0, 0, false};

__attribute__((noinline, cold)) void LookUpStack(StackBounds &b)
{
    b.looked = true;
    b.shift = LevelShift();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
            b.low = reinterpret_cast<uintptr_t>(addr);
            b.high = b.low + size;
        }
        pthread_attr_destroy(&attr);
    }
}

const StackBounds &ThisThreadStack()
{
    StackBounds &b = t_stack;
    if (__builtin_expect(!b.looked, 0)) {
        LookUpStack(b);
    }
    return b;
}

unsigned long LevelsAbove(uintptr_t sp, uintptr_t low, unsigned shift)
{
    if (sp <= low + kStackReserve) {
        return 1;
    }
    unsigned long levels = static_cast<unsigned long>((sp - low - kStackReserve) >> shift);
    return levels == 0 ? 1 : levels;
}

// Off the thread's own stack (or with its bounds unknown).
__attribute__((noinline, cold)) unsigned long RecursionLimitElsewhere(uintptr_t sp, unsigned shift)
{
    // A signal handler on the alternate stack: the kernel knows its bounds.
    stack_t ss;
    if (sigaltstack(nullptr, &ss) == 0 && (ss.ss_flags & SS_ONSTACK) != 0) {
        uintptr_t low = reinterpret_cast<uintptr_t>(ss.ss_sp);
        if (sp >= low && sp <= low + ss.ss_size) {
            return LevelsAbove(sp, low, shift);
        }
    }
    return LevelsAbove(kUnknownStackRoom, 0, shift);
}

// The recursion depth the remaining stack under the caller can carry.
inline unsigned long RecursionLimitHere()
{
    // The frame address, not a local's: a sanitizer may keep locals on a
    // heap-allocated fake stack.
    uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const StackBounds &b = ThisThreadStack();
    if (__builtin_expect(b.high != 0 && sp >= b.low && sp <= b.high, 1)) {
        return LevelsAbove(sp, b.low, b.shift);
    }
    return RecursionLimitElsewhere(sp, b.shift);
}

} // namespace

extern "C" {

KPZ_EXPORT pcre *kpz_pcre_compile(const char *pattern, int options, const char **errorText, int *errorOffset,
                                  const unsigned char *tables)
{
    if (pattern == nullptr) {
        return nullptr;
    }
    return pcre_compile(pattern, options, errorText, errorOffset, tables);
}

KPZ_EXPORT int kpz_pcre_exec(const pcre *code, const pcre_extra *extra, const char *subject, int length,
                             int startOffset, int options, int *ovector, int ovecSize)
{
    if (code == nullptr || subject == nullptr || ovector == nullptr || length <= 0 || ovecSize <= 0) {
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
    bounded.match_limit_recursion = RecursionLimitHere();
    return pcre_exec(code, &bounded, subject, length, startOffset, options, ovector, ovecSize);
}

KPZ_EXPORT void kpz_pcre_free(void *compiled)
{
    if (compiled != nullptr) {
        pcre_free(compiled);
    }
}

} // extern "C"
