// AES-CTR throughput against OpenSSL's own counter mode, both setting their
// key up on every call, at 16 B, 1 KiB, 64 KiB and 64 MiB. The AesCtrCry
// runs carry the name of the path the library chose on this processor; at
// the end a table gives AesCtrCry's speed over EVP's for each size (medians
// when the run has repetitions).
#include "kpz_aes.h"

#include "AesCtrInternal.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void Args(benchmark::internal::Benchmark *b)
{
    b->Arg(16)->Arg(1024)->Arg(64 * 1024)->Arg(64 * 1024 * 1024);
}

void BM_AesCtrCry(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> in(n, 0x5a), out(n);
    unsigned char ctr[16] = {};
    for (auto _ : state) {
        AesCtrCry(in.data(), static_cast<int>(n), out.data(), ctr, kKey, 128);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    state.SetLabel(kpz_aes_ctr::Name(kpz_aes_ctr::Chosen()));
}
BENCHMARK(BM_AesCtrCry)->Apply(Args);

// Reference: EVP aes-128-ctr, a new context and key schedule per call.
void BM_EvpAes128Ctr(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> in(n, 0x5a), out(n);
    unsigned char iv[16] = {};
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    for (auto _ : state) {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex2(ctx, cipher, kKey, iv, nullptr);
        int len = 0;
        EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n));
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_EvpAes128Ctr)->Apply(Args);

using SelectiveFn = void (*)(const unsigned char *, int, unsigned char *, unsigned char *, const unsigned char *, int,
                             double);

// The selective forms at ratio 0.1: one block-cipher operation per 160 bytes.
void BM_Selective(benchmark::State &state, SelectiveFn fn)
{
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> in(n, 0x5a), out(n);
    unsigned char ctr[16] = {};
    for (auto _ : state) {
        fn(in.data(), static_cast<int>(n), out.data(), ctr, kKey, 128, 0.1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK_CAPTURE(BM_Selective, AesCtrSelectiveEncry, AesCtrSelectiveEncry)->Apply(Args);
BENCHMARK_CAPTURE(BM_Selective, AesCtrSelectiveDecry, AesCtrSelectiveDecry)->Apply(Args);

// Passes every run on to the console and keeps the CPU time per iteration
// of the two plain counter modes, by size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const std::string &fn = run.run_name.function_name;
            if (fn != "BM_AesCtrCry" && fn != "BM_EvpAes128Ctr") continue;
            // With repetitions only the median counts; without, the one run.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            times_[std::stoll(run.run_name.args)][fn] = run.GetAdjustedCPUTime();
        }
    }

    void PrintRatios() const
    {
        printf("\nAesCtrCry (%s) against EVP aes-128-ctr, CPU time per call:\n",
               kpz_aes_ctr::Name(kpz_aes_ctr::Chosen()));
        printf("%-10s %14s %14s %8s\n", "bytes", "EVP ns", "AesCtrCry ns", "speed");
        for (const auto &size : times_) {
            auto evp = size.second.find("BM_EvpAes128Ctr");
            auto ours = size.second.find("BM_AesCtrCry");
            if (evp == size.second.end() || ours == size.second.end()) continue;
            printf("%-10lld %14.1f %14.1f %7.2fx\n", size.first, evp->second, ours->second, evp->second / ours->second);
        }
    }

private:
    std::map<long long, std::map<std::string, double>> times_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
