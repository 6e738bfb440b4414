// Framework services of the test stand-in: dispatcher, transaction ids,
// clock, logger and allocation counters.
#include "BPFrameStandin.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

#include <arpa/inet.h>

unsigned int g_bp_memstat[256];

namespace {

std::mutex g_lock; // every record below
std::atomic<long long> g_now{1700000000};
unsigned int g_nextTrans = 1;
std::atomic<bool> g_loggerPresent{true}; // read on every log line, without the lock
std::vector<BPStandin::LogLine> g_logs;
std::deque<int> g_msgInResults;
std::deque<int> g_inWithoutResults;
std::vector<BPStandin::CmdRecord> g_cmds;
std::vector<BPStandin::InRecord> g_ins;
BPStandin::InHook g_inHook = nullptr;
void *g_inHookCtx = nullptr;

std::string Format(const char *fmt, va_list ap)
{
    if (fmt == nullptr) {
        return std::string();
    }
    char small[1024];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof(small), fmt, copy);
    va_end(copy);
    if (n < 0) {
        return std::string();
    }
    if (static_cast<size_t>(n) < sizeof(small)) {
        return std::string(small, n);
    }
    std::string out(n + 1, '\0');
    vsnprintf(&out[0], out.size(), fmt, ap);
    out.resize(n);
    return out;
}

void Record(BPStandin::LogLine line)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_logs.size() >= 100000) {
        g_logs.clear(); // long fuzz and benchmark runs: keep memory bounded
    }
    g_logs.push_back(std::move(line));
}

int NextResult(std::deque<int> &results)
{
    if (results.empty()) {
        return 0;
    }
    int r = results.front();
    results.pop_front();
    return r;
}

} // namespace

// ---- framework services --------------------------------------------------

namespace BP {

CDispatcher *CDispatcher::instance()
{
    static CDispatcher dispatcher;
    return &dispatcher;
}

int CDispatcher::dispatcherMsgIn(CCmd *&cmd, bool, unsigned int, bool)
{
    if (cmd == nullptr) {
        return -1;
    }
    BPStandin::CmdRecord rec;
    rec.cmdType = cmd->GetCmdType();
    rec.reqId = cmd->GetReqID();
    rec.elemType = cmd->GetNetElemType();
    rec.linkId = cmd->GetNetLinkID();
    rec.transId = cmd->GetTransID();
    rec.linkVersion = cmd->GetNetLinkVersion();
    rec.traceId = cmd->GetTraceID();
    ACE_Message_Block *block = cmd->GetMsgBlock();
    rec.hasBlock = block != nullptr;
    rec.blockLength = block != nullptr ? block->length() : 0;
    if (block != nullptr && block->base() != nullptr) {
        rec.bytes.assign(block->base(), block->total_size());
    }
    int result;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_cmds.push_back(std::move(rec));
        result = NextResult(g_msgInResults);
    }
    // The command is the framework's whatever the result.
    delete cmd;
    cmd = nullptr;
    --g_bp_memstat[200];
    return result;
}

int CDispatcher::dispatcherInWithoutTransaction(int elemType, const std::string &linkId, unsigned short msgType,
                                                const std::string &transNo, ACE_Message_Block *&block,
                                                unsigned int traceId)
{
    int result;
    BPStandin::InHook hook;
    void *ctx;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        hook = g_inHook;
        ctx = g_inHookCtx;
        result = NextResult(g_inWithoutResults);
    }
    if (hook != nullptr) {
        if (block != nullptr) {
            hook(block->base(), block->total_size(), ctx);
        }
    } else {
        BPStandin::InRecord rec;
        rec.elemType = elemType;
        rec.linkId = linkId;
        rec.msgType = msgType;
        rec.transNo = transNo;
        rec.traceId = traceId;
        if (block != nullptr && block->base() != nullptr) {
            rec.bytes.assign(block->base(), block->total_size());
        }
        std::lock_guard<std::mutex> guard(g_lock);
        g_ins.push_back(std::move(rec));
    }
    if (block != nullptr) {
        block->release();
        block = nullptr;
        --g_bp_memstat[5];
    }
    return result;
}

CMKTransID *CMKTransID::Instance()
{
    static CMKTransID ids;
    return &ids;
}

std::string CMKTransID::GenerateTransID()
{
    std::lock_guard<std::mutex> guard(g_lock);
    char buf[32];
    snprintf(buf, sizeof(buf), "TID%08u", g_nextTrans++);
    return buf;
}

OSTime *OSTime::Instance()
{
    static OSTime clock;
    return &clock;
}

time_t OSTime::Time()
{
    return static_cast<time_t>(g_now.load());
}

ILinkCreater::ILinkCreater()
    : m_uiLoginTimeout(0), m_uiHeartbeatInterval(0), m_uiRecvBufferSize(0), m_authType(AUTH_TYPE_NONE),
      m_bRefuseLegacyLogin(false)
{
}

ILinkCreater::~ILinkCreater() {}

} // namespace BP

void OMLogger::Log(int level, const char *summary, const char *file, int line, const char *func, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    BPStandin::LogLine rec{false,          level, summary ? summary : "", file ? file : "", line, func ? func : "",
                           Format(fmt, ap)};
    va_end(ap);
    Record(std::move(rec));
}

void OMLogger::Trace(const char *file, int line, const char *func, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    BPStandin::LogLine rec{true, 7, "", file ? file : "", line, func ? func : "", Format(fmt, ap)};
    va_end(ap);
    Record(std::move(rec));
}

OMAdapter *OMAdapter::getInstance()
{
    static OMAdapter adapter;
    return &adapter;
}

OMLogger *OMAdapter::getLogger()
{
    static OMLogger logger;
    return g_loggerPresent.load() ? &logger : nullptr;
}

extern "C" int KPZ_LogFormatErrCode(char *buf, int size, unsigned int code, const char *fmt)
{
    if (buf == nullptr || size <= 0 || fmt == nullptr) {
        return -1;
    }
    int n = snprintf(buf, size, "[errcode:%u] %s", code, fmt);
    return n < size ? n : -1;
}

extern "C" void KPZ_LogDbg(const char *file, int line, const char *func, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    BPStandin::LogLine rec{true, 7, "", file ? file : "", line, func ? func : "", Format(fmt, ap)};
    va_end(ap);
    Record(std::move(rec));
}

// IPv4: the last two parts hidden; anything else: all but its first four
// characters.
std::string KPZ_DesensitizeIPAddress(const std::string &ip)
{
    in_addr v4;
    if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
        size_t second = ip.find('.', ip.find('.') + 1);
        return ip.substr(0, second) + ".*.*";
    }
    return ip.substr(0, ip.size() < 4 ? ip.size() : 4) + "****";
}

// ---- test control ---------------------------------------------------------

namespace BPStandin {

void SetTime(time_t t)
{
    g_now.store(t);
}
time_t Now()
{
    return static_cast<time_t>(g_now.load());
}
void Advance(time_t seconds)
{
    g_now.fetch_add(seconds);
}

void ResetTransIds(unsigned int next)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_nextTrans = next;
}

void SetLoggerPresent(bool present)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_loggerPresent = present;
}

std::vector<LogLine> Logs()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_logs;
}

void ClearLogs()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_logs.clear();
}

size_t CountLogs(const std::string &summaryPart, const std::string &textPart)
{
    std::lock_guard<std::mutex> guard(g_lock);
    size_t n = 0;
    for (const LogLine &l : g_logs) {
        if (l.summary.find(summaryPart) != std::string::npos && l.text.find(textPart) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

size_t CountLogsMentioning(const std::string &part)
{
    std::lock_guard<std::mutex> guard(g_lock);
    size_t n = 0;
    for (const LogLine &l : g_logs) {
        if (l.summary.find(part) != std::string::npos || l.text.find(part) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

void ScriptMsgInResults(const std::vector<int> &results)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_msgInResults.assign(results.begin(), results.end());
}

void ScriptInWithoutResults(const std::vector<int> &results)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_inWithoutResults.assign(results.begin(), results.end());
}

std::vector<CmdRecord> TakeCommands()
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<CmdRecord> out;
    out.swap(g_cmds);
    return out;
}

std::vector<InRecord> TakeInMessages()
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<InRecord> out;
    out.swap(g_ins);
    return out;
}

void SetInWithoutHook(InHook hook, void *ctx)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_inHook = hook;
    g_inHookCtx = ctx;
}

std::vector<unsigned int> MemStat()
{
    return std::vector<unsigned int>(g_bp_memstat, g_bp_memstat + sizeof(g_bp_memstat) / sizeof(g_bp_memstat[0]));
}

void Reset()
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_logs.clear();
        g_msgInResults.clear();
        g_inWithoutResults.clear();
        g_cmds.clear();
        g_ins.clear();
        g_inHook = nullptr;
        g_inHookCtx = nullptr;
        g_loggerPresent = true;
        g_nextTrans = 1;
    }
    g_now.store(1700000000);
    SetHmacFails(false);
}

} // namespace BPStandin
