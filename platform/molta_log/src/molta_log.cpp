// Stand-in for the platform logger: formats each line and hands it to the
// sink a test installed, else writes it to standard error.
#include "molta_log.h"
#include "molta_log_capture.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::atomic<int> g_level{1};
std::mutex g_sinkMutex;
MoltaLogSink g_sink = nullptr;
void *g_sinkCtx = nullptr;
} // namespace

extern "C" {

__attribute__((visibility("default"))) int GetMoltaLogLevel(void)
{
    return g_level.load();
}

__attribute__((visibility("default"))) void MoltaLogSetLevel(int level)
{
    g_level.store(level);
}

__attribute__((visibility("default"))) void MoltaLogSetSink(MoltaLogSink sink, void *ctx)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_sinkCtx = ctx;
}

__attribute__((visibility("default"))) void GlogPrint(int level, const char *file, int line, const char *func,
                                                      const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, ap);
        text.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    // The sink is called under the lock so that a test can swap it safely.
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink != nullptr) {
        g_sink(level, file, line, func, text.c_str(), g_sinkCtx);
        return;
    }
    std::fprintf(stderr, "[%d] %s:%d %s: %s\n", level, file ? file : "?", line, func ? func : "?", text.c_str());
}

} // extern "C"
