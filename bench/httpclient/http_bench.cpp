// MB/s of downloads and uploads of 64 and 512 MiB files on tmpfs over
// loopback: libhttp_client against curl on the same lighttpd, Digest on (so
// the 401 comes at once and no upload waits for an early answer). Downloads
// also report the ceiling that the client's pacing allows (the bytes each
// receive brings, measured here, per 10 ms pause) and the ratio to it.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>

#include "FileTransferBench.h"
#include "HttpClient.h"
#include "LighttpdPeer.h"

using namespace fttest;

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long long> g_recvCalls{0};
std::atomic<long long> g_recvBytes{0};

// Counts what each socket receive brings while a download runs.
void Count(int fd, ssize_t n)
{
    struct stat st;
    if (n > 0 && g_counting.load(std::memory_order_relaxed) && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
        g_recvCalls.fetch_add(1, std::memory_order_relaxed);
        g_recvBytes.fetch_add(n, std::memory_order_relaxed);
    }
}

} // namespace

// ACE receives with read() on Linux; recv() is counted as well.
extern "C" ssize_t recv(int fd, void *buf, size_t len, int flags)
{
    typedef ssize_t (*RecvFn)(int, void *, size_t, int);
    static RecvFn real = reinterpret_cast<RecvFn>(dlsym(RTLD_NEXT, "recv"));
    ssize_t n = real(fd, buf, len, flags);
    Count(fd, n);
    return n;
}

extern "C" ssize_t read(int fd, void *buf, size_t len)
{
    typedef ssize_t (*ReadFn)(int, void *, size_t);
    static ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    ssize_t n = real(fd, buf, len);
    Count(fd, n);
    return n;
}

namespace {

using Bench = ftbench::Fixture<LighttpdPeer>;

Bench &B()
{
    return ftbench::Shared<LighttpdPeer>("kpz-http-bench", [](Bench &x) {
        if (mkdir((x.shm + "/lighttpd-tmp").c_str(), 0700) != 0 || !x.peer.Start(x.shm + "/lighttpd-tmp")) {
            return false;
        }
        int code = 0;
        // Served files and stored uploads live on tmpfs too.
        RunCommand("mkdir '" + x.shm + "/store' && rm -rf '" + x.peer.Www("protected/store") + "' && ln -s '" + x.shm +
                       "/store' '" + x.peer.Www("protected/store") + "' && ln -s '" + x.shm + "/f64' '" +
                       x.peer.Www("protected/f64") + "' && ln -s '" + x.shm + "/f512' '" +
                       x.peer.Www("protected/f512") + "'",
                   &code);
        return code == 0;
    });
}

bool Curl(const std::string &args)
{
    int code = -1;
    RunCommand("curl -sf --digest -u '" + B().peer.user() + ":" + B().peer.password() + "' " + args, &code);
    return code == 0;
}

void BM_CurlDownload(benchmark::State &state)
{
    const int mib = ftbench::Mib(state);
    B().ref.Down(mib) = ftbench::TimedTransfer(state, B().ok, [&] {
        return Curl("-o '" + B().shm + "/curl-down' '" + B().peer.Url("/protected/f" + std::to_string(mib)) + "'");
    });
}

void BM_HttpClientDownload(benchmark::State &state)
{
    const int mib = ftbench::Mib(state);
    g_recvCalls = 0;
    g_recvBytes = 0;
    double mbps = ftbench::TimedTransfer(
        state, B().ok,
        [&] {
            g_counting = true;
            int rc = KPZ_Http_Client_DownloadFile((B().shm + "/ours-down").c_str(),
                                                  B().peer.Url("/protected/f" + std::to_string(mib)).c_str(),
                                                  B().peer.user().c_str(), B().peer.password().c_str());
            g_counting = false;
            return rc == 0;
        },
        B().ref.Down(mib), "curl");
    if (mbps > 0 && g_recvCalls > 0) {
        const double perRecv = static_cast<double>(g_recvBytes) / static_cast<double>(g_recvCalls);
        const double ceiling = perRecv / 0.010 / 1e6;
        state.counters["bytes_per_recv"] = perRecv;
        state.counters["ceiling_MBps"] = ceiling;
        state.counters["ratio_ceiling"] = mbps / ceiling;
    }
}

void BM_CurlUpload(benchmark::State &state)
{
    const int mib = ftbench::Mib(state);
    B().ref.Up(mib) = ftbench::TimedTransfer(state, B().ok, [&] {
        return Curl("-o /dev/null -H 'Content-Type: application/octet-stream' --data-binary @'" +
                    ftbench::Source(B().shm, mib) + "' '" +
                    B().peer.Url("/protected/upload.py?name=curl" + std::to_string(mib)) + "'");
    });
}

void BM_HttpClientUpload(benchmark::State &state)
{
    const int mib = ftbench::Mib(state);
    // The status variant waits for the server's answer, as curl does.
    ftbench::TimedTransfer(
        state, B().ok,
        [&] {
            int status = 0;
            return KPZ_Http_Client_UploadFileWithStateCode(
                       ftbench::Source(B().shm, mib).c_str(),
                       B().peer.Url("/protected/upload.py?name=ours" + std::to_string(mib)).c_str(),
                       B().peer.user().c_str(), B().peer.password().c_str(), &status) == 0;
        },
        B().ref.Up(mib), "curl");
}

// Each reference runs right before the client it is compared with.
FT_BENCH(BM_CurlDownload);
FT_BENCH(BM_HttpClientDownload);
FT_BENCH(BM_CurlUpload);
FT_BENCH(BM_HttpClientUpload);

} // namespace

BENCHMARK_MAIN();
