#include "LogCapture.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <mutex>

namespace {

std::mutex g_mtx;
std::vector<logcap::Record> g_records;

} // namespace

extern "C" __attribute__((visibility("default"))) uint32_t LOG_TextAdapt(uint32_t ulLevel, uint32_t, uint32_t,
                                                                         const char *pMessage, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, pMessage);
    vsnprintf(text, sizeof(text), pMessage, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_mtx);
    g_records.push_back({ulLevel, text});
    return 0;
}

namespace logcap {

std::vector<Record> Snapshot()
{
    std::lock_guard<std::mutex> lock(g_mtx);
    return g_records;
}

void Clear()
{
    std::lock_guard<std::mutex> lock(g_mtx);
    g_records.clear();
}

size_t Count(const std::string &needle, int level)
{
    size_t n = 0;
    for (const Record &r : Snapshot()) {
        if (r.text.find(needle) != std::string::npos && (level < 0 || r.level == unsigned(level))) {
            ++n;
        }
    }
    return n;
}

} // namespace logcap
