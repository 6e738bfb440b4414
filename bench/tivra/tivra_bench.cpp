// Push handling (decode, parse, store, callback, encode) and the object
// digest of the configuration SDK. The digest is set against sha512sum over
// the same bytes, measured in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "DataModel.h"
#include "PmaInterface.h"
#include "RestHeader.h"
#include "tivra.h"
#include "TivraTestCodec.h"

namespace {

using tivra_test::B64;

const char *const kSvc = "svc";

int OnChange(const ConfigItem *item, TIVRA_OPERATION_TYPE)
{
    benchmark::DoNotOptimize(item->szRecordID[0]);
    return 0;
}

ConfigObject *Obj()
{
    return AllocConfigObject("1.0", TIVRA_OBJECT_PUBLIC, "bench", 5);
}

std::string RecordId(long i)
{
    char id[32];
    snprintf(id, sizeof(id), "rec-%08ld", i);
    return id;
}

const std::string kText = "{\"host\":\"10.0.0.1\",\"port\":8443,\"enabled\":true,"
                          "\"name\":\"a configuration record of moderate size\"}";

// A fresh store holding `size` records of one object with a change callback.
void FillStore(long size)
{
    DataModel *store = DataModel::GetInstance();
    store->Initialize();
    ConfigObject *o = Obj();
    RegisterConfigObject(kSvc, o, OnChange, nullptr);
    store->AcquireLock();
    for (long i = 0; i < size; ++i) {
        store->AddCfgData(kSvc, o, RecordId(i).c_str(), kText.c_str(), static_cast<unsigned>(kText.size()));
    }
    store->ReleaseLock();
    FreeConfigObject(o);
}

std::string SetPush(long records, long first, const std::string &object = "bench")
{
    std::string data = "[";
    for (long i = 0; i < records; ++i) {
        data += (i ? ",{\"cm_obj_id\":\"" : "{\"cm_obj_id\":\"") + RecordId(first + i) +
                "\",\"host\":\"10.0.0.2\",\"port\":8443,\"enabled\":false}";
    }
    data += "]";
    return B64("{\"atoms\":[{\"oprtype\":\"Set\",\"service\":\"svc\",\"taskid\":\"t\","
               "\"object\":{\"name\":\"" +
               object + "\",\"ver\":\"1.0\",\"own\":\"public\"},\"data\":" + data + "}]}");
}

void HandleOnce(std::string &wire)
{
    ST_REST_REQUEST request = {};
    request.body = reinterpret_cast<REST_UCHAR *>(&wire[0]);
    request.body_len = wire.size();
    ST_REST_RESPONSE response = {};
    response.header = tzo_restHeadContentCreate();
    PmaInterface::UpdateConfigData(&request, &response);
    free(response.body);
    tzo_restHeadContentDestory(response.header);
}

// A Set push of N records into a store of 10,000.
void BM_SetPush(benchmark::State &state)
{
    FillStore(10000);
    std::string wire = SetPush(state.range(0), 0);
    for (auto _ : state) {
        HandleOnce(wire);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    DataModel::GetInstance()->Fianlize();
}
BENCHMARK(BM_SetPush)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A Set push of one record against a growing store: the cost of the store
// step grows with log N only.
void BM_SetPushStoreSize(benchmark::State &state)
{
    FillStore(state.range(0));
    std::string wire = SetPush(1, state.range(0) / 2);
    for (auto _ : state) {
        HandleOnce(wire);
    }
    DataModel::GetInstance()->Fianlize();
}
BENCHMARK(BM_SetPushStoreSize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A Set push of one record into one object of a store holding `objects`
// objects of 100 records each: the push must cost the same however many
// objects the service has.
void BM_SetPushObjects(benchmark::State &state)
{
    long objects = state.range(0);
    DataModel *store = DataModel::GetInstance();
    store->Initialize();
    store->AcquireLock();
    for (long n = 0; n < objects; ++n) {
        std::string name = "bench" + std::to_string(n == objects / 2 ? 0 : n + 1);
        ConfigObject *o =
            AllocConfigObject("1.0", TIVRA_OBJECT_PUBLIC, name.c_str(), static_cast<unsigned>(name.size()));
        RegisterConfigObject(kSvc, o, OnChange, nullptr);
        for (long i = 0; i < 100; ++i) {
            store->AddCfgData(kSvc, o, RecordId(i).c_str(), kText.c_str(), static_cast<unsigned>(kText.size()));
        }
        FreeConfigObject(o);
    }
    store->ReleaseLock();
    // "bench0" is the object in the middle of the registration order.
    std::string wire = SetPush(1, 50, "bench0");
    for (auto _ : state) {
        HandleOnce(wire);
    }
    store->Fianlize();
}
BENCHMARK(BM_SetPushObjects)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// CPU time of the whole process: the digest may hash on a second thread,
// which the per-thread CPU time would not show.
double ProcessCpuSeconds()
{
    timespec ts = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// "cpu_ms_per_MB": the CPU time of all threads per MB of digest input.
void SetCpuPerMb(benchmark::State &state, double cpuSeconds, size_t bytes)
{
    double mb = static_cast<double>(state.iterations()) * static_cast<double>(bytes) / 1e6;
    state.counters["cpu_ms_per_MB"] = mb > 0 ? cpuSeconds * 1e3 / mb : 0;
}

// Records for about `mb` MB of digest input.
long RecordsFor(long mb)
{
    return mb * 1000000 / static_cast<long>(kText.size());
}

// The object's digest (records streamed into SHA-512 under the lock, Base64).
// For objects of many records a second thread walks the records while the
// calling thread hashes: MB/s are over wall-clock time, and cpu_ms_per_MB
// counts the CPU time of both threads.
void BM_Digest(benchmark::State &state)
{
    long records = RecordsFor(state.range(0));
    FillStore(records);
    ConfigObject *o = Obj();
    size_t bytes = static_cast<size_t>(records) * kText.size();
    double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PmaInterface::CalCrc(kSvc, o));
    }
    SetCpuPerMb(state, ProcessCpuSeconds() - cpu0, bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    FreeConfigObject(o);
    DataModel::GetInstance()->Fianlize();
}
BENCHMARK(BM_Digest)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

// OpenSSL's SHA-512 in process over the same bytes, already contiguous,
// with the same Base64 step, on one thread: the reference for the digest.
void BM_OpensslSha512(benchmark::State &state)
{
    long records = RecordsFor(state.range(0));
    std::string data;
    data.reserve(static_cast<size_t>(records) * kText.size());
    for (long i = 0; i < records; ++i) {
        data += kText;
    }
    double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        unsigned char digest[64];
        unsigned int len = 0;
        EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha512(), nullptr);
        unsigned char encoded[89];
        benchmark::DoNotOptimize(EVP_EncodeBlock(encoded, digest, static_cast<int>(len)));
    }
    SetCpuPerMb(state, ProcessCpuSeconds() - cpu0, data.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_OpensslSha512)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

double RunSeconds(const std::string &cmd)
{
    auto t0 = std::chrono::steady_clock::now();
    if (system(cmd.c_str()) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// sha512sum over the same bytes: its run time on the file minus its run time
// on an empty file, so the process start is not counted against it.
void BM_Sha512sum(benchmark::State &state)
{
    size_t records = static_cast<size_t>(state.range(0));
    std::string file = "tivra_bench_digest_input.txt";
    {
        std::ofstream f(file, std::ios::binary);
        for (size_t i = 0; i < records; ++i) {
            f << kText;
        }
    }
    std::ofstream(file + ".empty").close();
    for (auto _ : state) {
        double full = RunSeconds("sha512sum " + file + " > /dev/null");
        double empty = RunSeconds("sha512sum " + file + ".empty > /dev/null");
        if (full < 0 || empty < 0) {
            state.SkipWithError("sha512sum failed");
            break;
        }
        state.SetIterationTime(full > empty ? full - empty : full);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * records * kText.size()));
    std::remove(file.c_str());
    std::remove((file + ".empty").c_str());
}
BENCHMARK(BM_Sha512sum)->Arg(RecordsFor(10))->Arg(RecordsFor(100))->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
