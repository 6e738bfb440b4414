// AES-CTR throughput against OpenSSL's own counter mode, both setting their
// key up on every call, at 16 B, 1 KiB, 64 KiB and 64 MiB.
#include "kpz_aes.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace {

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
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

using SelectiveFn = void (*)(const unsigned char *, int, unsigned char *, unsigned char *,
                            const unsigned char *, int, double);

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

}  // namespace

BENCHMARK_MAIN();
