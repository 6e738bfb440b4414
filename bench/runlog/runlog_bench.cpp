// The run log beside spdlog, in one run:
// - caller cost (p50 and p99 per call) of LOG_TextAdapt and
//   Runlog_TextAdapt at 1 and 4 threads, 64 and 1000 characters, against
//   spdlog's async logger with a file sink (with the source location for
//   Runlog_TextAdapt), in bursts below the run log's 2048-per-pass ceiling;
// - the records dropped by those runs (printed at the end);
// - background CPU per million records (mover, drain, rotation and gzip)
//   against spdlog's rotating file sink plus gzip of its rotated files;
// - records lost at 10k records/s with 5 MB rotations.
// The run log starts once per process, so the background and loss runs
// each happen in a forked child of their own.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunlogBenchFiles.h"
#include "runlog_interface.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string g_dir; // scratch directory of this run
std::atomic<long> g_runlogCalls{0};

std::string MakeDir()
{
    char tmpl[] = "/tmp/runlog-bench-XXXXXX";
    return mkdtemp(tmpl) != nullptr ? std::string(tmpl) : std::string();
}

bool StartRunlogOnce()
{
    static bool started = [] {
        if (chdir(g_dir.c_str()) != 0) {
            return false;
        }
        std::ofstream(g_dir + "/log.json")
            << "{\"bench\": {\"size\": \"100M\", \"path\": \"" << g_dir << "/runlog/\", \"num\": 2}}";
        setenv("Centralized_Log", "/nonexistent", 1);
        LOG_SetPIDLevel(0, LOG_LEVEL_BUTT, 0); // quiet start
        bool ok = LOG_QuimbrelInit("bench", 1) == 0;
        LOG_SetPIDLevel(0, CRITICAL, 0); // records at CRITICAL; the run log's diagnostics (ERR) stay quiet
        // The first records of a process pay for cold caches and the
        // workers' first passes: not part of what is measured.
        for (int i = 0; i < 1000; ++i) {
            LOG_TextAdapt(CRITICAL, 0, DEBUG_LOG, "warm-up %d", i);
            g_runlogCalls++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return ok;
    }();
    return started;
}

std::shared_ptr<spdlog::logger> SpdlogAsync()
{
    static std::shared_ptr<spdlog::logger> logger = [] {
        spdlog::init_thread_pool(16384, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(g_dir + "/spdlog/bench.log", true);
        auto l = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                        spdlog::async_overflow_policy::block);
        // The run log's line: level, time with milliseconds, instance id; and
        // for source-position records the thread id and the file and line.
        l->set_pattern("[%6l] [%Y-%m-%d %H:%M:%S:%e] [10.0.0.5] %v");
        l->set_level(spdlog::level::info);
        for (int i = 0; i < 1000; ++i) {
            l->error("warm-up {}", i);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return l;
    }();
    return logger;
}

std::shared_ptr<spdlog::logger> SpdlogAsyncWithSource()
{
    static std::shared_ptr<spdlog::logger> logger = [] {
        SpdlogAsync(); // the thread pool
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(g_dir + "/spdlog/source.log", true);
        auto l = std::make_shared<spdlog::async_logger>("source", sink, spdlog::thread_pool(),
                                                        spdlog::async_overflow_policy::block);
        l->set_pattern("[%6l] [%Y-%m-%d %H:%M:%S:%e] [10.0.0.5] (LWP %t)  %v\t in %s(%#)");
        l->set_level(spdlog::level::info);
        return l;
    }();
    return logger;
}

// Bursts of calls, each timed on its own; the pause between bursts lets the
// run log's mover (every 100 ms) and spdlog's worker catch up, so every
// measured call really queues. p50 and p99 are per thread, averaged.
// The mover empties the read buffer every 100 ms: bursts of at most 1600
// records per 250 ms never meet a full read buffer.
constexpr int kBurstPerThread = 400; // 4 threads: 1600
constexpr int kBursts = 7;           // the first is a warm-up, not counted

template <class Call>
void TimedBursts(benchmark::State &state, Call call)
{
    std::vector<double> ns;
    ns.reserve(static_cast<size_t>(kBurstPerThread) * kBursts);
    bool warm = false;
    for (auto _ : state) {
        for (int i = 0; i < kBurstPerThread; ++i) {
            auto t0 = Clock::now();
            call(i);
            auto t1 = Clock::now();
            if (warm) {
                ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
            }
        }
        warm = true;
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        state.ResumeTiming();
    }
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) { return ns[std::min(ns.size() - 1, static_cast<size_t>(q * ns.size()))]; };
    state.counters["p50_ns"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(static_cast<int64_t>(ns.size()));
}

void BM_Runlog_TextAdapt(benchmark::State &state)
{
    if (!StartRunlogOnce()) {
        state.SkipWithError("run log did not start");
        return;
    }
    std::string text(static_cast<size_t>(state.range(0)), 't');
    TimedBursts(state,
                [&](int) { benchmark::DoNotOptimize(LOG_TextAdapt(CRITICAL, 0, DEBUG_LOG, "%s", text.c_str())); });
    g_runlogCalls += static_cast<long>(kBurstPerThread) * kBursts;
}

void BM_Spdlog_Async(benchmark::State &state)
{
    auto logger = SpdlogAsync();
    std::string text(static_cast<size_t>(state.range(0)), 't');
    TimedBursts(state, [&](int) { logger->error("{}", text); });
}

void BM_Runlog_RunlogTextAdapt(benchmark::State &state)
{
    if (!StartRunlogOnce()) {
        state.SkipWithError("run log did not start");
        return;
    }
    std::string text(static_cast<size_t>(state.range(0)), 't');
    TimedBursts(state, [&](int) { Runlog_TextAdapt(CRITICAL, "alarm/AlarmManager.cpp", 120, "%s", text.c_str()); });
    g_runlogCalls += static_cast<long>(kBurstPerThread) * kBursts;
}

void BM_Spdlog_AsyncWithSource(benchmark::State &state)
{
    auto logger = SpdlogAsyncWithSource();
    std::string text(static_cast<size_t>(state.range(0)), 't');
    TimedBursts(state, [&](int) {
        logger->log(spdlog::source_loc{"alarm/AlarmManager.cpp", 120, "Send"}, spdlog::level::err, "{}", text);
    });
}

void BM_Runlog_TextAdaptFilteredByLevel(benchmark::State &state)
{
    if (!StartRunlogOnce()) {
        state.SkipWithError("run log did not start");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(LOG_TextAdapt(ERR, 0, DEBUG_LOG, "[%s:%d] dropped", "bench.cpp", 42));
    }
}

void BM_Runlog_RunlogTextAdaptFilteredByLevel(benchmark::State &state)
{
    if (!StartRunlogOnce()) {
        state.SkipWithError("run log did not start");
        return;
    }
    for (auto _ : state) {
        Runlog_TextAdapt(ERR, "alarm/AlarmManager.cpp", 120, "dropped %d", 42);
    }
}

void BM_Spdlog_FilteredByLevel(benchmark::State &state)
{
    auto logger = SpdlogAsync();
    for (auto _ : state) {
        logger->debug("[{}:{}] dropped", "bench.cpp", 42);
    }
}

// ---- background work and loss, each in a child process ----

double CpuSeconds(int who)
{
    struct rusage ru;
    getrusage(who, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs `body` in a child; its doubles come back through a pipe.
std::vector<double> InChild(const std::function<std::vector<double>()> &body)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<double> out = body();
        ssize_t ignored = write(fds[1], out.data(), out.size() * sizeof(double));
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::vector<double> out;
    double v;
    while (read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
        out.push_back(v);
    }
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    return out;
}

// Everything the run log wrote in `dir`: archives, then the live file.
std::string AllRunlogText(const std::string &dir)
{
    std::vector<std::string> gz, live;
    for (auto &e : fs::directory_iterator(dir)) {
        std::string p = e.path().string();
        (p.size() > 3 && p.compare(p.size() - 3, 3, ".gz") == 0 ? gz : live).push_back(p);
    }
    std::sort(gz.begin(), gz.end());
    std::string all;
    for (auto &p : gz) {
        all += Gunzip(p);
    }
    for (auto &p : live) {
        all += Slurp(p);
    }
    return all;
}

// Marks the records "r <n> " of `text` among 0..total-1 in `seen`.
void MarkRecords(const std::string &text, std::vector<char> &seen)
{
    size_t pos = 0;
    while ((pos = text.find("] r ", pos)) != std::string::npos) {
        pos += 4;
        long n = atol(text.c_str() + pos);
        if (n >= 0 && n < static_cast<long>(seen.size())) {
            seen[static_cast<size_t>(n)] = 1;
        }
    }
}

// Paced producer: `perTick` records every 100 ms on the calling thread.
template <class Log>
void Produce(long total, int perTick, Log log)
{
    auto tick = Clock::now();
    for (long n = 0; n < total;) {
        for (int i = 0; i < perTick && n < total; ++i, ++n) {
            log(n);
        }
        tick += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(tick);
    }
}

std::string Padding(int chars)
{
    return std::string(static_cast<size_t>(std::max(0, chars - 12)), 'p');
}

// Runs the run log in this (child) process on a 5 MB limit; returns its
// workers' CPU seconds and the distinct records written.
std::vector<double> RunlogChild(long total, int perTick, int chars, const std::string &dir)
{
    fs::create_directories(dir);
    if (chdir(dir.c_str()) != 0) {
        return {};
    }
    std::ofstream("log.json") << "{\"bg\": {\"size\": \"5M\", \"path\": \"" << dir << "/logs/\", \"num\": 50}}";
    setenv("Centralized_Log", "/nonexistent", 1);
    LOG_SetPIDLevel(0, LOG_LEVEL_BUTT, 0);
    if (LOG_QuimbrelInit("bg", 1) != 0) {
        return {};
    }
    LOG_SetPIDLevel(0, CRITICAL, 0);
    std::string pad = Padding(chars);
    double mainBefore = CpuSeconds(RUSAGE_THREAD);
    double allBefore = CpuSeconds(RUSAGE_SELF);
    Produce(total, perTick, [&](long n) { LOG_TextAdapt(CRITICAL, 0, DEBUG_LOG, "r %ld %s", n, pad.c_str()); });
    // Wait until the last record has reached the live file and any rotation
    // it caused is over.
    std::string last = "] r " + std::to_string(total - 1) + " ";
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        std::string all;
        for (auto &e : fs::directory_iterator(dir + "/logs")) {
            std::string p = e.path().string();
            if (p.compare(p.size() - 4, 4, ".log") == 0) {
                all += Slurp(p);
            }
        }
        if (all.find(last) != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a size check after the last write
    double workers = (CpuSeconds(RUSAGE_SELF) - allBefore) - (CpuSeconds(RUSAGE_THREAD) - mainBefore);
    LOG_Buffer_to_File_When_Exit();
    // A rotation may move the live file into an archive while it is read:
    // read twice, a second apart, and count what either read saw.
    std::vector<char> seen(static_cast<size_t>(total), 0);
    MarkRecords(AllRunlogText(dir + "/logs"), seen);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    MarkRecords(AllRunlogText(dir + "/logs"), seen);
    double distinct = static_cast<double>(std::count(seen.begin(), seen.end(), 1));
    return {workers, distinct};
}

// spdlog's rotating sink at the same limit, then every rotated file gzipped
// at zlib's default level, on worker threads only.
std::vector<double> SpdlogChild(long total, int perTick, int chars, const std::string &dir)
{
    fs::create_directories(dir);
    std::string pad = Padding(chars);
    double mainBefore = CpuSeconds(RUSAGE_THREAD);
    double allBefore = CpuSeconds(RUSAGE_SELF);
    {
        spdlog::init_thread_pool(16384, 1);
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(dir + "/bg.log", 5 * 1024 * 1024, 1000);
        auto logger = std::make_shared<spdlog::async_logger>("bg", sink, spdlog::thread_pool(),
                                                             spdlog::async_overflow_policy::block);
        logger->set_pattern("[%6l] [%Y-%m-%d %H:%M:%S:%e] [10.0.0.5] %v");
        Produce(total, perTick, [&](long n) { logger->error("r {} {}", n, pad); });
        logger->flush();
        logger.reset();
        spdlog::shutdown(); // joins the worker
    }
    std::thread gz([&] {
        for (auto &e : fs::directory_iterator(dir)) {
            std::string p = e.path().string();
            if (p.size() > 7 && p.compare(p.size() - 4, 4, ".log") == 0 && p.find("bg.log") == std::string::npos) {
                std::string data = Slurp(p);
                gzFile out = gzopen((p + ".gz").c_str(), "wb");
                gzwrite(out, data.data(), static_cast<unsigned>(data.size()));
                gzclose(out);
                fs::remove(p);
            }
        }
    });
    gz.join();
    double workers = (CpuSeconds(RUSAGE_SELF) - allBefore) - (CpuSeconds(RUSAGE_THREAD) - mainBefore);
    return {workers, static_cast<double>(total)};
}

// 50k records of 64 characters at 8k records/s (the file drain takes at
// most 2048 records per 200 ms pass): about 5.5 MB, one rotation.
constexpr long kBackgroundRecords = 50000;
constexpr int kBackgroundPerTick = 800;

void BM_Runlog_BackgroundCpuPerMillion(benchmark::State &state)
{
    std::vector<double> r;
    for (auto _ : state) {
        r = InChild([] { return RunlogChild(kBackgroundRecords, kBackgroundPerTick, 64, g_dir + "/bg-runlog"); });
    }
    if (r.size() != 2) {
        state.SkipWithError("child failed");
        return;
    }
    state.counters["cpu_s_per_million"] = r[0] * 1e6 / kBackgroundRecords;
    state.counters["lost"] = static_cast<double>(kBackgroundRecords) - r[1];
}
BENCHMARK(BM_Runlog_BackgroundCpuPerMillion)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Spdlog_RotatingPlusGzipCpuPerMillion(benchmark::State &state)
{
    std::vector<double> r;
    for (auto _ : state) {
        r = InChild([] { return SpdlogChild(kBackgroundRecords, kBackgroundPerTick, 64, g_dir + "/bg-spdlog"); });
    }
    if (r.size() != 2) {
        state.SkipWithError("child failed");
        return;
    }
    state.counters["cpu_s_per_million"] = r[0] * 1e6 / kBackgroundRecords;
}
BENCHMARK(BM_Spdlog_RotatingPlusGzipCpuPerMillion)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loss at 10k records/s with 5 MB rotations: 6 s of 64 characters (one
// rotation), 3 s of 1000 characters (several).
void BM_Runlog_LossAt10kPerSecond(benchmark::State &state)
{
    int chars = static_cast<int>(state.range(0));
    long total = chars <= 64 ? 60000 : 30000;
    std::vector<double> r;
    for (auto _ : state) {
        r = InChild([&] { return RunlogChild(total, 1000, chars, g_dir + "/loss-" + std::to_string(chars)); });
    }
    if (r.size() != 2) {
        state.SkipWithError("child failed");
        return;
    }
    state.counters["records"] = static_cast<double>(total);
    state.counters["lost"] = static_cast<double>(total) - r[1];
    state.counters["lost_pct"] = 100.0 * (static_cast<double>(total) - r[1]) / static_cast<double>(total);
}
BENCHMARK(BM_Runlog_LossAt10kPerSecond)
    ->Arg(64)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Registered after the child-process runs, so that those fork before this
// process has started its run log or spdlog's worker.
#define CALLER_CASES ->Arg(64)->Arg(1000)->Iterations(kBursts)->Threads(1)->Threads(4)->UseRealTime()
BENCHMARK(BM_Runlog_TextAdapt) CALLER_CASES;
BENCHMARK(BM_Spdlog_Async) CALLER_CASES;
BENCHMARK(BM_Runlog_RunlogTextAdapt) CALLER_CASES;
BENCHMARK(BM_Spdlog_AsyncWithSource) CALLER_CASES;
BENCHMARK(BM_Runlog_TextAdaptFilteredByLevel);
BENCHMARK(BM_Runlog_RunlogTextAdaptFilteredByLevel);
BENCHMARK(BM_Spdlog_FilteredByLevel);

// Records the caller-cost runs queued against those that reached the file.
void ReportCallerDrops()
{
    if (g_runlogCalls.load() == 0) {
        return;
    }
    LOG_Buffer_to_File_When_Exit();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string all = AllRunlogText(g_dir + "/runlog");
    long lines = 0;
    for (size_t pos = 0; (pos = all.find("\n[", pos)) != std::string::npos; ++pos) {
        ++lines;
    }
    lines += all.compare(0, 1, "[") == 0 ? 1 : 0;
    printf("run log caller-cost runs: %ld records queued, %ld written, %ld dropped\n", g_runlogCalls.load(), lines,
           g_runlogCalls.load() - lines);
}

} // namespace

int main(int argc, char **argv)
{
    g_dir = MakeDir();
    if (g_dir.empty()) {
        return 1;
    }
    fs::create_directories(g_dir + "/spdlog");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ReportCallerDrops();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
