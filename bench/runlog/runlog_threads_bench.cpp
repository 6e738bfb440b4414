// Callers on several threads at once: the run log's two text entries beside
// spdlog's async logger (basic file sink; with the source location beside
// Runlog_TextAdapt), both writing files, measured side by side in one run.
//
// Each case has N caller threads, each pinned to a CPU of its own, released
// together from a spin barrier for a burst of 400 records a thread (at most
// 1600 a burst: below the 2048 of one mover pass), bursts 150 ms apart. The
// run log and spdlog alternate burst by burst and swap who goes first every
// round. Every call is timed on its own (rdtsc); p50 and p99 are taken over
// a burst's calls and the medians over the rounds are reported, with the
// ratios run log / spdlog. The run log's threads and spdlog's worker run on
// the CPUs the callers never use. The run log starts once per process, so
// each case runs in a forked child of its own, with files of its own; after
// the case every record of both sides is counted in those files, and a
// count that is off fails the case and the run.
//
//   build/bench/runlog/runlog_threads_bench                 every case, about 2 minutes
//   build/bench/runlog/runlog_threads_bench --benchmark_filter='threads:4/'
//   build/bench/runlog/runlog_threads_bench --benchmark_filter='Runlog_TextAdapt/threads:8/chars:1000'
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RunlogBenchFiles.h"
#include "runlog_interface.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxThreads = 8;      // callers' CPUs are kept for them in every case
constexpr int kBurstRecords = 1600; // a burst, all threads together
constexpr int kPerThreadMax = 400;
constexpr int kRounds = 20; // measured; one more goes first as a warm-up
constexpr auto kBurstGap = std::chrono::milliseconds(150);

std::string g_dir; // scratch directory of the case running
std::vector<int> g_callerCpus;
cpu_set_t g_backgroundCpus;
double g_nsPerTick = 0;
std::shared_ptr<spdlog::logger> g_spdText;
std::shared_ptr<spdlog::logger> g_spdSource;
bool g_countsOff = false; // some case's files did not hold every record

inline uint64_t Ticks()
{
    _mm_lfence();
    uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
}

void CalibrateTicks()
{
    auto t0 = std::chrono::steady_clock::now();
    uint64_t c0 = Ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint64_t c1 = Ticks();
    auto t1 = std::chrono::steady_clock::now();
    g_nsPerTick = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(c1 - c0);
}

void PinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// The run log's mover and drain and spdlog's worker are created by this
// thread while it runs on the background CPUs: they inherit them.
bool StartBothSides()
{
    if (pthread_setaffinity_np(pthread_self(), sizeof g_backgroundCpus, &g_backgroundCpus) != 0) {
        return false;
    }
    if (chdir(g_dir.c_str()) != 0) {
        return false;
    }
    std::ofstream(g_dir + "/log.json") << "{\"bench\": {\"size\": \"100M\", \"path\": \"" << g_dir
                                       << "/runlog/\", \"num\": 20}}";
    setenv("Centralized_Log", "/nonexistent", 1);
    LOG_SetPIDLevel(0, LOG_LEVEL_BUTT, 0); // quiet start
    if (LOG_QuimbrelInit("bench", 1) != 0) {
        return false;
    }
    LOG_SetPIDLevel(0, CRITICAL, 0); // records at CRITICAL; the run log's diagnostics (ERR) stay quiet
    spdlog::init_thread_pool(16384, 1);
    auto text = std::make_shared<spdlog::sinks::basic_file_sink_mt>(g_dir + "/spdlog/text.log", true);
    g_spdText = std::make_shared<spdlog::async_logger>("text", text, spdlog::thread_pool(),
                                                       spdlog::async_overflow_policy::block);
    // The run log's lines: level, time with milliseconds, instance id; and
    // for source-position records the thread id and the file and line.
    g_spdText->set_pattern("[%6l] [%Y-%m-%d %H:%M:%S:%e] [10.0.0.5] %v");
    auto source = std::make_shared<spdlog::sinks::basic_file_sink_mt>(g_dir + "/spdlog/source.log", true);
    g_spdSource = std::make_shared<spdlog::async_logger>("source", source, spdlog::thread_pool(),
                                                         spdlog::async_overflow_policy::block);
    g_spdSource->set_pattern("[%6l] [%Y-%m-%d %H:%M:%S:%e] [10.0.0.5] (LWP %t)  %v\t in %s(%#)");
    return true;
}

using Call = void (*)(const char *text);

void RunlogText(const char *text)
{
    benchmark::DoNotOptimize(LOG_TextAdapt(CRITICAL, 0, DEBUG_LOG, "%s", text));
}

void RunlogSource(const char *text)
{
    Runlog_TextAdapt(CRITICAL, "alarm/AlarmManager.cpp", 120, "%s", text);
}

void SpdlogText(const char *text)
{
    g_spdText->error("{}", text);
}

void SpdlogSource(const char *text)
{
    g_spdSource->log(spdlog::source_loc{"alarm/AlarmManager.cpp", 120, "Send"}, spdlog::level::err, "{}", text);
}

// Caller threads of one case, pinned; each burst releases them together.
class Callers {
public:
    Callers(int threads, int perThread) : m_threads(threads), m_perThread(perThread), m_ticks(threads)
    {
        for (int t = 0; t < threads; ++t) {
            m_ticks[static_cast<size_t>(t)].resize(static_cast<size_t>(perThread));
            m_pool.emplace_back([this, t] { Body(t); });
        }
    }

    ~Callers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (auto &th : m_pool) {
            th.join();
        }
    }

    // One burst; returns every call's time in ns, sorted.
    std::vector<double> Burst(Call call, const char *text)
    {
        m_arrived = 0;
        m_done = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_call = call;
            m_text = text;
            ++m_generation;
        }
        m_wake.notify_all();
        while (m_done.load(std::memory_order_acquire) != m_threads) {
            sched_yield();
        }
        std::vector<double> ns;
        ns.reserve(static_cast<size_t>(m_threads * m_perThread));
        for (auto &per : m_ticks) {
            for (uint32_t t : per) {
                ns.push_back(static_cast<double>(t) * g_nsPerTick);
            }
        }
        std::sort(ns.begin(), ns.end());
        return ns;
    }

private:
    void Body(int t)
    {
        PinTo(g_callerCpus[static_cast<size_t>(t)]);
        uint32_t *ticks = m_ticks[static_cast<size_t>(t)].data();
        unsigned seen = 0;
        for (;;) {
            Call call;
            const char *text;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_quit || m_generation != seen; });
                if (m_quit) {
                    return;
                }
                seen = m_generation;
                call = m_call;
                text = m_text;
            }
            // Spin barrier: every caller starts at the same moment.
            m_arrived.fetch_add(1);
            while (m_arrived.load(std::memory_order_acquire) != m_threads) {
                _mm_pause();
            }
            for (int i = 0; i < m_perThread; ++i) {
                uint64_t t0 = Ticks();
                call(text);
                uint64_t t1 = Ticks();
                ticks[i] = static_cast<uint32_t>(std::min<uint64_t>(t1 - t0, UINT32_MAX));
            }
            m_done.fetch_add(1, std::memory_order_release);
        }
    }

    const int m_threads;
    const int m_perThread;
    std::vector<std::vector<uint32_t>> m_ticks;
    std::vector<std::thread> m_pool;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    unsigned m_generation = 0;
    bool m_quit = false;
    Call m_call = nullptr;
    const char *m_text = nullptr;
    alignas(64) std::atomic<int> m_arrived{0};
    alignas(64) std::atomic<int> m_done{0};
};

double At(const std::vector<double> &sorted, double q)
{
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())))];
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The text of every record: exactly `chars` characters, beginning with a
// tag by which its lines are counted in the files.
constexpr char kTag[] = "#rec#";

std::string RecordText(int chars)
{
    std::string text(kTag);
    text.resize(static_cast<size_t>(chars), 'x');
    return text;
}

// The tagged lines of every file under `dir`.
long CountOnDisk(const std::string &dir)
{
    long count = 0;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec)) {
        if (!e.is_regular_file()) {
            continue;
        }
        std::string path = e.path().string();
        bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
        std::string all = gz ? Gunzip(path) : Slurp(path);
        for (size_t at = all.find(kTag); at != std::string::npos; at = all.find(kTag, at + 1)) {
            ++count;
        }
    }
    return count;
}

struct CaseResult {
    double runlog50, runlog99, spdlog50, spdlog99;
    long runlogMade, runlogOnDisk, spdlogMade, spdlogOnDisk;
};

// The whole case, in the forked child.
CaseResult RunCase(Call runlog, Call spdlog, int threads, int chars)
{
    CaseResult r{};
    int perThread = std::min(kPerThreadMax, kBurstRecords / threads);
    std::string text = RecordText(chars);
    // Round 0 is not counted: the first records of a process pay for cold
    // caches and the workers' first passes.
    std::vector<double> rl50, rl99, sp50, sp99;
    {
        Callers callers(threads, perThread);
        for (int round = 0; round <= kRounds; ++round) {
            for (int k = 0; k < 2; ++k) {
                bool runlogSide = (round + k) % 2 == 0;
                std::vector<double> ns = callers.Burst(runlogSide ? runlog : spdlog, text.c_str());
                (runlogSide ? r.runlogMade : r.spdlogMade) += threads * perThread;
                if (round > 0) {
                    (runlogSide ? rl50 : sp50).push_back(At(ns, 0.50));
                    (runlogSide ? rl99 : sp99).push_back(At(ns, 0.99));
                }
                std::this_thread::sleep_for(kBurstGap);
            }
        }
    }
    r.runlog50 = Median(rl50);
    r.runlog99 = Median(rl99);
    r.spdlog50 = Median(sp50);
    r.spdlog99 = Median(sp99);
    // spdlog's file sinks hold their last lines until flushed and closed;
    // the run log's exit flush writes whatever its buffers hold.
    g_spdText->flush();
    g_spdSource->flush();
    spdlog::shutdown();
    g_spdText.reset();
    g_spdSource.reset();
    LOG_Buffer_to_File_When_Exit();
    r.runlogOnDisk = CountOnDisk(g_dir + "/runlog");
    r.spdlogOnDisk = CountOnDisk(g_dir + "/spdlog");
    return r;
}

void CallersCase(benchmark::State &state, const std::string &name, Call runlog, Call spdlog, int threads, int chars)
{
    for (auto _ : state) {
        char tmpl[] = "/tmp/runlog-threads-bench-XXXXXX";
        int fds[2];
        if (mkdtemp(tmpl) == nullptr || pipe(fds) != 0) {
            state.SkipWithError("no scratch directory or pipe");
            return;
        }
        g_dir = tmpl;
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            CaseResult r{};
            bool started = StartBothSides();
            if (started) {
                r = RunCase(runlog, spdlog, threads, chars);
            }
            ssize_t n = started ? write(fds[1], &r, sizeof r) : 0;
            _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
        }
        close(fds[1]);
        CaseResult r{};
        ssize_t got = pid > 0 ? read(fds[0], &r, sizeof r) : 0;
        close(fds[0]);
        int status = 0;
        if (pid > 0) {
            waitpid(pid, &status, 0);
        }
        fs::remove_all(g_dir);
        if (got != static_cast<ssize_t>(sizeof r)) {
            state.SkipWithError("the case's child failed");
            g_countsOff = true;
            return;
        }
        if (r.runlogOnDisk != r.runlogMade || r.spdlogOnDisk != r.spdlogMade) {
            fprintf(stderr, "RECORD COUNT OFF in %s: run log %ld of %ld on disk, spdlog %ld of %ld\n", name.c_str(),
                    r.runlogOnDisk, r.runlogMade, r.spdlogOnDisk, r.spdlogMade);
            g_countsOff = true;
            state.SkipWithError("records missing or extra on disk");
            return;
        }
        state.counters["runlog_p50_ns"] = r.runlog50;
        state.counters["runlog_p99_ns"] = r.runlog99;
        state.counters["spdlog_p50_ns"] = r.spdlog50;
        state.counters["spdlog_p99_ns"] = r.spdlog99;
        state.counters["p50_ratio"] = r.runlog50 / r.spdlog50;
        state.counters["p99_ratio"] = r.runlog99 / r.spdlog99;
    }
}

void RegisterCases()
{
    struct Entry {
        const char *name;
        Call runlog;
        Call spdlog;
    } entries[] = {{"LOG_TextAdapt", RunlogText, SpdlogText}, {"Runlog_TextAdapt", RunlogSource, SpdlogSource}};
    for (int threads : {1, 4, 8}) {
        for (int chars : {64, 1000}) {
            for (const Entry &e : entries) {
                std::string name = std::string("Callers/") + e.name + "/threads:" + std::to_string(threads) +
                                   "/chars:" + std::to_string(chars);
                Call runlog = e.runlog, spdlog = e.spdlog;
                benchmark::RegisterBenchmark(
                    name.c_str(),
                    [=](benchmark::State &state) { CallersCase(state, name, runlog, spdlog, threads, chars); })
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) {
        return 1;
    }
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &mine)) {
            cpus.push_back(c);
        }
    }
    if (cpus.size() < kMaxThreads + 1) {
        fprintf(stderr, "needs %d CPUs: %d for the callers and one or more for the workers\n", kMaxThreads + 1,
                kMaxThreads);
        return 1;
    }
    g_callerCpus.assign(cpus.begin(), cpus.begin() + kMaxThreads);
    CPU_ZERO(&g_backgroundCpus);
    for (size_t i = kMaxThreads; i < cpus.size(); ++i) {
        CPU_SET(cpus[i], &g_backgroundCpus);
    }
    CalibrateTicks();
    RegisterCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_countsOff) {
        fprintf(stderr, "FAILED: a case's files did not hold every record it made\n");
        return 2;
    }
    fprintf(stderr, "every record of both sides counted on disk\n");
    return 0;
}
