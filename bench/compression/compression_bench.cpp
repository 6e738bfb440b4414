// CBB::CCompression against zlib's one-shot compress2/uncompress in the
// same run, at 100 B, 64 KiB and 64 MiB of text-like data, level -1.
// "Store" runs the storing form alone (buffer of the known size); "Measured"
// measures first and then stores, as the NSS plug-in calls it.
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kpz_compression.h"

namespace {

using Bytes = std::vector<unsigned char>;

const Bytes &Input(size_t n)
{
    static std::vector<std::pair<size_t, Bytes>> cache;
    for (auto &c : cache) {
        if (c.first == n) {
            return c.second;
        }
    }
    static const char *words[] = {"select ", "alarm ", "link ", "record ", "value=", "42 ", "\n", "<node/> "};
    std::mt19937 gen(11);
    Bytes b;
    b.reserve(n + 16);
    while (b.size() < n) {
        const char *w = words[gen() % 8];
        b.insert(b.end(), w, w + strlen(w));
        if (gen() % 4 == 0) { // some noise, so it does not compress too well
            b.push_back(static_cast<unsigned char>(gen()));
        }
    }
    b.resize(n);
    cache.emplace_back(n, b);
    return cache.back().second;
}

Bytes Compressed(size_t n)
{
    const Bytes &in = Input(n);
    uLongf len = compressBound(uLong(in.size()));
    Bytes out(len);
    compress2(out.data(), &len, in.data(), uLong(in.size()), Z_DEFAULT_COMPRESSION);
    out.resize(len);
    return out;
}

void ZlibCompress2(benchmark::State &state)
{
    const Bytes &in = Input(size_t(state.range(0)));
    Bytes out(compressBound(uLong(in.size())));
    for (auto _ : state) {
        uLongf len = uLongf(out.size());
        if (compress2(out.data(), &len, in.data(), uLong(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
            state.SkipWithError("compress2");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void ZipStore(benchmark::State &state)
{
    const Bytes &in = Input(size_t(state.range(0)));
    Bytes out(compressBound(uLong(in.size())));
    for (auto _ : state) {
        unsigned int len = unsigned(out.size());
        if (!CBB::CCompression::Zip(in.data(), unsigned(in.size()), out.data(), len, CBB::CL_DEFAULT_COMPRESSION)) {
            state.SkipWithError("Zip");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void ZipMeasured(benchmark::State &state)
{
    const Bytes &in = Input(size_t(state.range(0)));
    Bytes out(compressBound(uLong(in.size())));
    for (auto _ : state) {
        unsigned int len = 0;
        if (!CBB::CCompression::GetZipBufferLength(in.data(), unsigned(in.size()), len, CBB::CL_DEFAULT_COMPRESSION) ||
            !CBB::CCompression::Zip(in.data(), unsigned(in.size()), out.data(), len, CBB::CL_DEFAULT_COMPRESSION)) {
            state.SkipWithError("Zip");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void ZlibUncompress(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const Bytes z = Compressed(n);
    Bytes out(n);
    for (auto _ : state) {
        uLongf len = uLongf(out.size());
        if (uncompress(out.data(), &len, z.data(), uLong(z.size())) != Z_OK) {
            state.SkipWithError("uncompress");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void UnZipStore(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const Bytes z = Compressed(n);
    Bytes out(n);
    for (auto _ : state) {
        unsigned int len = unsigned(out.size());
        if (!CBB::CCompression::UnZip(z.data(), unsigned(z.size()), out.data(), len)) {
            state.SkipWithError("UnZip");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void UnZipMeasured(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const Bytes z = Compressed(n);
    Bytes out(n);
    for (auto _ : state) {
        unsigned int len = 0;
        if (!CBB::CCompression::GetUnZipBufferLength(z.data(), unsigned(z.size()), len) ||
            !CBB::CCompression::UnZip(z.data(), unsigned(z.size()), out.data(), len)) {
            state.SkipWithError("UnZip");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

#define SIZES Arg(100)->Arg(64 << 10)->Arg(64 << 20)->Unit(benchmark::kMicrosecond)
BENCHMARK(ZlibCompress2)->SIZES;
BENCHMARK(ZipStore)->SIZES;
BENCHMARK(ZipMeasured)->SIZES;
BENCHMARK(ZlibUncompress)->SIZES;
BENCHMARK(UnZipStore)->SIZES;
BENCHMARK(UnZipMeasured)->SIZES;

} // namespace

BENCHMARK_MAIN();
