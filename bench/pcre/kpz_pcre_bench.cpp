// kpz_pcre_exec against pcre_exec in the same run, on the main thread, on
// a second thread, and on a new thread per call (the thread's cold first
// call, where the stack bounds are looked up). Two patterns: one that
// fails at the first character (the cheapest call, where a fixed cost in
// the wrapper weighs most) and one that matches with a capture.
#include <pcre.h>

#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "kpz_pcre.h"

namespace {

using Exec = int (*)(const pcre *, const pcre_extra *, const char *, int, int, int, int *, int);

const std::string kSubject = "user=alice id=4711 role=admin";

struct Case {
    const char *pattern;
    int expected;
};
const Case kCases[] = {{"^x", PCRE_ERROR_NOMATCH}, {"id=([0-9]+)", 2}};

const pcre *Compiled(size_t i)
{
    static pcre *codes[2] = {};
    if (codes[i] == nullptr) {
        const char *err = nullptr;
        int off = 0;
        codes[i] = pcre_compile(kCases[i].pattern, 0, &err, &off, nullptr);
    }
    return codes[i];
}

bool Match(Exec exec, size_t i)
{
    int ov[30];
    int rc = exec(Compiled(i), nullptr, kSubject.data(), int(kSubject.size()), 0, 0, ov, 30);
    benchmark::DoNotOptimize(rc);
    return rc == kCases[i].expected;
}

void Loop(benchmark::State &state, Exec exec)
{
    const size_t i = size_t(state.range(0));
    Compiled(i);
    for (auto _ : state) {
        if (!Match(exec, i)) {
            state.SkipWithError("unexpected result");
            break;
        }
    }
}

// Benchmark's first thread is the main thread.
void MainThread(benchmark::State &state, Exec exec)
{
    Loop(state, exec);
}

void SecondThread(benchmark::State &state, Exec exec)
{
    std::thread t([&] { Loop(state, exec); });
    t.join();
}

// Each iteration starts a thread that makes one call; thread start is on
// both sides.
void NewThreadFirstCall(benchmark::State &state, Exec exec)
{
    const size_t i = size_t(state.range(0));
    Compiled(i);
    for (auto _ : state) {
        bool ok = false;
        std::thread t([&] { ok = Match(exec, i); });
        t.join();
        if (!ok) {
            state.SkipWithError("unexpected result");
            break;
        }
    }
}

BENCHMARK_CAPTURE(MainThread, pcre_exec, &pcre_exec)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(MainThread, kpz_pcre_exec, &kpz_pcre_exec)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(SecondThread, pcre_exec, &pcre_exec)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(SecondThread, kpz_pcre_exec, &kpz_pcre_exec)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(NewThreadFirstCall, pcre_exec, &pcre_exec)->Arg(0)->UseRealTime();
BENCHMARK_CAPTURE(NewThreadFirstCall, kpz_pcre_exec, &kpz_pcre_exec)->Arg(0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
