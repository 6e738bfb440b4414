// Shared pieces of the file-transfer benchmarks: a peer with its tmpfs
// directory, removed at exit, and timed transfers in MB/s.
#ifndef FILE_TRANSFER_BENCH_H
#define FILE_TRANSFER_BENCH_H

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "FtTestSupport.h"

namespace ftbench {

// A directory on tmpfs; "" when it cannot be made.
inline std::string MakeShmDir(const char *name)
{
    std::string tmpl = std::string("/dev/shm/") + name + ".XXXXXX";
    return mkdtemp(&tmpl[0]) != nullptr ? tmpl : std::string();
}

// Random files of 64 and 512 MiB, readable by every account.
inline bool MakeSourceFiles(const std::string &dir)
{
    int code = 0;
    fttest::RunCommand("head -c 67108864 /dev/urandom > '" + dir + "/f64' && head -c 536870912 /dev/urandom > '" + dir +
                           "/f512' && chmod 644 '" + dir + "/f64' '" + dir + "/f512'",
                       &code);
    return code == 0;
}

inline std::string Source(const std::string &dir, int mib)
{
    return dir + "/f" + std::to_string(mib);
}

// MB/s of the reference tools, by file size, for the ratios of the clients.
struct References {
    double down64 = 0, down512 = 0, up64 = 0, up512 = 0;
    double &Down(int mib) { return mib == 64 ? down64 : down512; }
    double &Up(int mib) { return mib == 64 ? up64 : up512; }
};

inline int Mib(const benchmark::State &state)
{
    return static_cast<int>(state.range(0));
}

// One timed transfer per iteration; fn says whether it succeeded. Sets
// MBps, and ratio_<refName> when a reference is given; 0 on failure.
inline double TimedTransfer(benchmark::State &state, bool ready, const std::function<bool()> &fn, double reference = 0,
                            const char *refName = nullptr)
{
    if (!ready) {
        state.SkipWithError("peer not started");
        return 0;
    }
    const int mib = Mib(state);
    double mbps = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool ok = fn();
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("transfer failed");
            return 0;
        }
        state.SetIterationTime(t);
        mbps = static_cast<double>(int64_t(mib) << 20) / 1e6 / t;
        state.counters["MBps"] = mbps;
        if (reference > 0 && refName != nullptr) {
            state.counters[std::string("ratio_") + refName] = mbps / reference;
        }
    }
    return mbps;
}

// A benchmark's peer and its tmpfs directory; the directory is removed
// when the program ends, before the peer is released.
template <typename Peer>
struct Fixture {
    Peer peer;
    bool ok = false; // peer started and source files made
    References ref;
    std::string shm;
    ~Fixture()
    {
        if (!shm.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(shm, ec);
        }
    }
};

// The program's fixture, set up on first use: a tmpfs directory called
// name, then setUp, which starts the peer, then the source files.
template <typename Peer>
Fixture<Peer> &Shared(const char *name, bool (*setUp)(Fixture<Peer> &))
{
    static Fixture<Peer> f;
    static const bool started = [&] {
        f.shm = MakeShmDir(name);
        if (f.shm.empty() || !setUp(f)) {
            fprintf(stderr, "%s\n", f.peer.error().c_str());
            return false;
        }
        f.ok = MakeSourceFiles(f.shm);
        return f.ok;
    }();
    (void)started;
    return f;
}

} // namespace ftbench

#define FT_BENCH(fn) BENCHMARK(fn)->Arg(64)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)

#endif
