// Cost of the text entries on the caller's thread: formatting, the time
// stamp and one record copy into the queue, with the run log started and
// its workers draining to a file in a scratch directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "runlog_interface.h"

namespace {

bool StartOnce()
{
    static bool started = [] {
        char tmpl[] = "/tmp/runlog-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) {
            return false;
        }
        std::ofstream("log.json") << "{\"bench\": {\"size\": \"100M\", \"path\": \"" << tmpl
                                  << "/logs/\", \"num\": 2}}";
        setenv("Centralized_Log", "/nonexistent", 1);
        LOG_SetPIDLevel(0, LOG_LEVEL_BUTT, 0); // quiet start
        bool ok = LOG_QuimbrelInit("bench", 1) == 0;
        LOG_SetPIDLevel(0, INFORMATIONAL, 0);
        return ok;
    }();
    return started;
}

// The read buffer takes 2048 records per mover pass; give the mover time
// outside the measured region so every measured call really queues.
void LetTheMoverDrain(benchmark::State &state, int64_t i)
{
    if (i % 1024 == 1023) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        state.ResumeTiming();
    }
}

void BM_TextAdaptRecorded(benchmark::State &state)
{
    if (!StartOnce()) {
        state.SkipWithError("run log did not start");
        return;
    }
    std::string text(static_cast<size_t>(state.range(0)), 't');
    int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LOG_TextAdapt(ERR, 0, DEBUG_LOG, "[%s:%d] %s", "bench.cpp", 42, text.c_str()));
        LetTheMoverDrain(state, i++);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextAdaptRecorded)->Arg(64)->Arg(1024)->Arg(4000);

void BM_TextAdaptFilteredByLevel(benchmark::State &state)
{
    if (!StartOnce()) {
        state.SkipWithError("run log did not start");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(LOG_TextAdapt(DEBUGGING, 0, DEBUG_LOG, "[%s:%d] dropped", "bench.cpp", 42));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextAdaptFilteredByLevel);

void BM_RunlogTextAdaptWithSourcePosition(benchmark::State &state)
{
    if (!StartOnce()) {
        state.SkipWithError("run log did not start");
        return;
    }
    int64_t i = 0;
    for (auto _ : state) {
        Runlog_TextAdapt(ERR, "alarm/AlarmManager.cpp", 120, "queued alarm %d of %d", 3, 50);
        LetTheMoverDrain(state, i++);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunlogTextAdaptWithSourcePosition);

} // namespace

BENCHMARK_MAIN();
