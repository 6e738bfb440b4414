// Alarm SDK figures, each beside its reference in the same run:
// - caller cost of alloc + 3 appends + send + free (p50 per call), and its
//   two parts (the record alone, the send alone), against
//   a bare std::mutex + std::deque push of a heap copy of the same record;
// - drain time of 1024 queued alarms against an agent that answers at once,
//   against posting the same 21 bodies through bare libcurl;
// - the Base64 coder against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AlarmInterface.h"
#include "AlarmManagerEx.h"
#include "AlmPmaInterface.h"
#include "Base64.h"
#include "RestClientExtern.h"
#include "plinthmarrow.h"
#include "runlog_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

double P50(std::vector<double> &v)
{
    if (v.empty()) {
        return 0;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// ---------------- caller cost ----------------

void Drain(AlarmManagerEx *m)
{
    for (;;) {
        std::list<AlarmEx *> batch;
        m->getSendAlarmDatas(batch);
        if (batch.empty()) {
            return;
        }
        AlarmManagerEx::deleteAlarms(batch);
    }
}

// The caller's record: alloc and 3 appends.
TZOAlarm *CallerRecord()
{
    TZOAlarm *a = TZOAllocAlarm("100042", 0);
    TZOAppendAlarmParam(a, "disk", "/dev/sda1");
    TZOAppendAlarmParam(a, "usage", "97");
    TZOAppendAlarmParam(a, "threshold", "90");
    return a;
}

// What one timed call does: the whole caller cost, or one of its parts
// (the record alone: alloc, 3 appends, free; the send of a record built
// once).
enum CallerPart { kWhole, kRecordOnly, kSendOnly };

// The default manager is never started here: no thread posts, the
// benchmark empties the queue outside the timed part.
template <CallerPart part>
void CallerLoop(benchmark::State &state, uint32_t level)
{
    AlarmManagerEx *m = AlarmManagerEx::getInstance();
    if (state.thread_index() == 0) {
        LOG_SetPIDLevel(0, level, 1);
    }
    TZOAlarm *built = part == kSendOnly ? CallerRecord() : nullptr;
    std::vector<double> samples;
    samples.reserve(1 << 20);
    uint64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        int rc = 0;
        if (part == kSendOnly) {
            rc = TZOSendAlarm(built);
        } else {
            TZOAlarm *a = CallerRecord();
            if (part == kWhole) {
                rc = TZOSendAlarm(a);
            }
            TZOFreeAlarm(a);
        }
        auto t1 = Clock::now();
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        state.SetIterationTime(ns * 1e-9);
        samples.push_back(ns);
        if (rc != 0) {
            state.SkipWithError("queue full");
            break;
        }
        if ((++n & 127) == 0 && m->QueueSize() >= 256) {
            Drain(m);
        }
    }
    if (built != nullptr) {
        TZOFreeAlarm(built);
    }
    state.counters["p50_ns"] = benchmark::Counter(P50(samples), benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        Drain(m);
        LOG_SetPIDLevel(0, INFORMATIONAL, 1);
    }
}

// Argument: the process-wide log level. At INFORMATIONAL (the default) each
// alarm also formats the run log's four size records (the run log is not
// started here, so it drops them); at ERR the figure is the alarm SDK's own.
void BM_CallerSendAlarm(benchmark::State &state)
{
    CallerLoop<kWhole>(state, static_cast<uint32_t>(state.range(0)));
}

// The parts, at ERR.
void BM_CallerPartRecordOnly(benchmark::State &state)
{
    CallerLoop<kRecordOnly>(state, ERR);
}

void BM_CallerPartSendOnly(benchmark::State &state)
{
    CallerLoop<kSendOnly>(state, ERR);
}

// The floor: a heap copy of the same record (and its three parameter
// nodes) pushed on a locked deque.
std::mutex g_floorMutex;
std::deque<TZOAlarm *> g_floorQueue;

TZOAlarm *CopyRecord(const TZOAlarm *src)
{
    TZOAlarm *copy = static_cast<TZOAlarm *>(malloc(sizeof(TZOAlarm)));
    memcpy(copy, src, sizeof(TZOAlarm));
    TZOAlarmParam *tail = nullptr;
    for (const TZOAlarmParam *p = src->pAlarmParamRoot; p != nullptr; p = p->pNextNode) {
        TZOAlarmParam *node = static_cast<TZOAlarmParam *>(malloc(sizeof(TZOAlarmParam)));
        memcpy(node, p, sizeof(TZOAlarmParam));
        node->pNextNode = nullptr;
        if (tail == nullptr) {
            copy->pAlarmParamRoot = node;
        } else {
            tail->pNextNode = node;
        }
        tail = node;
    }
    return copy;
}

void DrainFloor()
{
    std::deque<TZOAlarm *> q;
    {
        std::lock_guard<std::mutex> lock(g_floorMutex);
        q.swap(g_floorQueue);
    }
    for (TZOAlarm *a : q) {
        TZOFreeAlarm(a);
    }
}

void BM_FloorMutexDequePush(benchmark::State &state)
{
    TZOAlarm *a = TZOAllocAlarm("100042", 0);
    TZOAppendAlarmParam(a, "disk", "/dev/sda1");
    TZOAppendAlarmParam(a, "usage", "97");
    TZOAppendAlarmParam(a, "threshold", "90");
    std::vector<double> samples;
    samples.reserve(1 << 20);
    uint64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        TZOAlarm *copy = CopyRecord(a);
        {
            std::lock_guard<std::mutex> lock(g_floorMutex);
            g_floorQueue.push_back(copy);
        }
        auto t1 = Clock::now();
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        state.SetIterationTime(ns * 1e-9);
        samples.push_back(ns);
        if ((++n & 127) == 0) {
            size_t size;
            {
                std::lock_guard<std::mutex> lock(g_floorMutex);
                size = g_floorQueue.size();
            }
            if (size >= 256) {
                DrainFloor();
            }
        }
    }
    TZOFreeAlarm(a);
    state.counters["p50_ns"] = benchmark::Counter(P50(samples), benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        DrainFloor();
    }
}

// ---------------- drain ----------------

// An operations agent on a Unix socket that answers every post at once
// with {"retCode":0}; it can hold the next post until released.
class InstantAgent {
public:
    explicit InstantAgent(const std::string &path) : m_path(path)
    {
        unlink(path.c_str());
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(m_fd, 128) != 0) {
            abort();
        }
        m_thread = std::thread([this] { Serve(); });
        m_thread.detach();
    }
    void HoldNext()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_cond.notify_all();
    }
    void Record(bool on)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_record = on;
        m_bodies.clear();
    }
    std::vector<std::string> Bodies()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bodies;
    }
    uint64_t Answered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answered;
    }
    // Waits until n posts in all have been answered (or the post is held).
    void WaitAnswered(uint64_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [&] { return m_answered >= n; });
    }
    void WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [&] { return m_holding; });
    }

private:
    void Serve()
    {
        for (;;) {
            int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                continue;
            }
            Handle(c);
            close(c);
        }
    }
    void Handle(int c)
    {
        std::string in;
        char buf[65536];
        size_t headEnd;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = read(c, buf, sizeof(buf));
            if (n <= 0) {
                return;
            }
            in.append(buf, static_cast<size_t>(n));
        }
        size_t len = 0;
        size_t p = in.find("Content-Length:");
        if (p == std::string::npos) {
            p = in.find("content-length:");
        }
        if (p != std::string::npos) {
            len = strtoul(in.c_str() + p + 15, nullptr, 10);
        }
        while (in.size() < headEnd + 4 + len) {
            ssize_t n = read(c, buf, sizeof(buf));
            if (n <= 0) {
                return;
            }
            in.append(buf, static_cast<size_t>(n));
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_record) {
                m_bodies.push_back(in.substr(headEnd + 4, len));
            }
            if (m_hold) {
                m_holding = true;
                m_cond.notify_all();
                m_cond.wait(lock, [&] { return !m_hold; });
                m_holding = false;
            }
        }
        static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 20\r\n"
                                    "Connection: close\r\n\r\neyJyZXRDb2RlIjowfQ==";
        size_t off = 0;
        while (off < sizeof(reply) - 1) {
            ssize_t n = write(c, reply + off, sizeof(reply) - 1 - off);
            if (n <= 0) {
                return;
            }
            off += static_cast<size_t>(n);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_answered;
        m_cond.notify_all();
    }

    std::string m_path;
    int m_fd = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_hold = false;
    bool m_holding = false;
    bool m_record = false;
    std::vector<std::string> m_bodies;
    uint64_t m_answered = 0;
};

InstantAgent *g_agent = nullptr;
void *g_drainManager = nullptr;
std::vector<std::string> g_bodies; // the 21 bodies of the last drain

InstantAgent *Agent()
{
    if (g_agent == nullptr) {
        static char dir[] = "/tmp/gravmoth-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            abort();
        }
        std::string sock = std::string(dir) + "/agent.sock";
        g_agent = new InstantAgent(sock);
        setenv("REST_UNIX_SOCKET", sock.c_str(), 1);
        g_drainManager = TZOInitGravmoth4CoProcess("bench-app", "bench-svc", "10.0.0.1", "10.0.0.2");
    }
    return g_agent;
}

int SendTo(void *manager, int i)
{
    TZOAlarm *a = TZOAllocAlarm("100042", 0);
    std::string seq = std::to_string(i);
    TZOAppendAlarmParam(a, "disk", "/dev/sda1");
    TZOAppendAlarmParam(a, "usage", "97");
    TZOAppendAlarmParam(a, "seq", seq.c_str());
    int rc = TZOSendAlarm4CoProcess(manager, a);
    TZOFreeAlarm(a);
    return rc;
}

void BM_Drain1024(benchmark::State &state)
{
    InstantAgent *agent = Agent();
    for (auto _ : state) {
        // A held first post keeps the send thread busy while 1024 alarms queue.
        agent->HoldNext();
        uint64_t before = agent->Answered();
        SendTo(g_drainManager, -1);
        agent->WaitHeld();
        for (int i = 0; i < 1024; ++i) {
            if (SendTo(g_drainManager, i) != 0) {
                state.SkipWithError("queue full");
                return;
            }
        }
        agent->Record(true);
        auto t0 = Clock::now();
        agent->Release();
        agent->WaitAnswered(before + 1 + 21);
        auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        std::vector<std::string> bodies = agent->Bodies();
        agent->Record(false);
        // The held post's body arrived before recording started.
        g_bodies = bodies;
    }
    state.counters["posts"] = static_cast<double>(g_bodies.size());
}

size_t Discard(char *, size_t size, size_t n, void *)
{
    return size * n;
}

// The same bodies through bare libcurl, a handle per post as librest makes.
void BM_Drain1024BareCurl(benchmark::State &state)
{
    InstantAgent *agent = Agent();
    if (g_bodies.size() != 21) {
        state.SkipWithError("run BM_Drain1024 first");
        return;
    }
    std::string sock = getenv("REST_UNIX_SOCKET");
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const std::string &body : g_bodies) {
            CURL *h = curl_easy_init();
            curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
            headers = curl_slist_append(headers, "Expect:");
            curl_easy_setopt(h, CURLOPT_URL, "http://unix/om/v1/request");
            curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, sock.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            curl_easy_perform(h);
            curl_slist_free_all(headers);
            curl_easy_cleanup(h);
        }
        auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    (void)agent;
}

// The parts of one post, for where the drain's time goes.
void BM_DrainPartBuildBody50(benchmark::State &state)
{
    AlarmManagerEx m;
    std::list<AlarmEx *> batch;
    for (int i = 0; i < 50; ++i) {
        AlarmEx *a = new AlarmEx("100042", GENERATE);
        a->appendParameter("disk", "/dev/sda1");
        a->appendParameter("usage", "97");
        a->appendParameter("seq", std::to_string(i).c_str());
        a->setAppId("bench-app");
        a->setServiceName("bench-svc");
        batch.push_back(a);
    }
    for (auto _ : state) {
        char *body = nullptr;
        char *encoded = nullptr;
        int result = 0;
        m.getSendAlarmJsonData(batch, body, encoded, result);
        cJSON_free(body);
        free(encoded);
    }
    AlarmManagerEx::deleteAlarms(batch);
}

void BM_DrainPartPostOnly(benchmark::State &state)
{
    Agent();
    if (g_bodies.empty()) {
        state.SkipWithError("run BM_Drain1024 first");
        return;
    }
    const std::string &body = g_bodies[0];
    for (auto _ : state) {
        ST_REST_RESPONSE *rsp = AlmPmaInterface::SendRestRequest(body.c_str(), body.size());
        freeRestResponse(&rsp);
    }
}

// ---------------- Base64 ----------------

std::string &Payload()
{
    static std::string *p = [] {
        auto *s = new std::string(64 * 1024, '\0');
        std::mt19937 rng(7);
        for (char &c : *s) {
            c = static_cast<char>(rng());
        }
        return s;
    }();
    return *p;
}

std::string &Encoded()
{
    static std::string *e = [] {
        auto *s = new std::string(Payload().size() * 2, '\0');
        unsigned len = 0;
        tzo_alm_base64_encode(&Payload()[0], static_cast<int>(Payload().size()), &(*s)[0], &len);
        s->resize(len);
        return s;
    }();
    return *e;
}

void BM_Base64Encode(benchmark::State &state)
{
    std::string out(Payload().size() * 2, '\0');
    for (auto _ : state) {
        unsigned len = 0;
        tzo_alm_base64_encode(&Payload()[0], static_cast<int>(Payload().size()), &out[0], &len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Payload().size()));
}

void BM_OpenSSLEncodeBlock(benchmark::State &state)
{
    std::vector<unsigned char> out(Payload().size() * 2);
    for (auto _ : state) {
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(Payload().data()),
                        static_cast<int>(Payload().size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Payload().size()));
}

void BM_Base64Decode(benchmark::State &state)
{
    std::string out(Encoded().size(), '\0');
    for (auto _ : state) {
        int len = 0;
        tzo_alm_base64_decode(&Encoded()[0], static_cast<int>(Encoded().size()), &out[0], &len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Payload().size()));
}

void BM_OpenSSLDecodeBlock(benchmark::State &state)
{
    std::vector<unsigned char> out(Encoded().size());
    for (auto _ : state) {
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(Encoded().data()),
                        static_cast<int>(Encoded().size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Payload().size()));
}

} // namespace

BENCHMARK(BM_CallerSendAlarm)
    ->ArgName("level")
    ->Arg(ERR)
    ->Arg(INFORMATIONAL)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseManualTime();
BENCHMARK(BM_CallerPartRecordOnly)->UseManualTime();
BENCHMARK(BM_CallerPartSendOnly)->UseManualTime();
BENCHMARK(BM_FloorMutexDequePush)->Threads(1)->Threads(4)->Threads(8)->UseManualTime();
BENCHMARK(BM_Drain1024)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drain1024BareCurl)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrainPartBuildBody50);
BENCHMARK(BM_DrainPartPostOnly);
BENCHMARK(BM_Base64Encode);
BENCHMARK(BM_OpenSSLEncodeBlock);
BENCHMARK(BM_Base64Decode);
BENCHMARK(BM_OpenSSLDecodeBlock);

// The transport server runs, as in a host that registered its alarm check
// (the managers read the bound port then); COMMONIP and the port range of
// the transport SDK apply.
int main(int argc, char **argv)
{
    if (getenv("COMMONIP") == nullptr) {
        setenv("COMMONIP", "127.0.0.29", 1);
    }
    setenv("REST_TLS_VERIFY_CLIENT", "0", 0);
    (void)PlinthmarrowInit();
    for (int i = 0; i < 200 && GetSdkPort() == 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The default manager takes the bound port with its next alarm.
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
