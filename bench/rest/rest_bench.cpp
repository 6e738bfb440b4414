// Requests per second of "/test" over mutual TLS with keep-alive: the
// transport SDK's server (librest) against a bare cpp-httplib SSLServer
// (thread per connection) answering the same, driven by the same cpp-httplib
// client in the same run; and the latency of "/test" while many connections
// that never become requests are open.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "plinthmarrow.h"

namespace {

std::string g_dir;
int g_sdkPort = 0;
int g_barePort = 0;

std::string Pki(const char *name)
{
    return g_dir + "/" + name;
}

bool SetUpOnce()
{
    static bool ok = [] {
        char tmpl[] = "/tmp/rest-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            return false;
        }
        g_dir = tmpl;
        std::string cmd = "bash '" KPZ_TESTSUPPORT_DIR "/make_test_pki.sh' '" + g_dir + "' >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) {
            return false;
        }
        setenv("COMMONIP", "127.0.0.28", 1);
        setenv("REST_TLS_CERT", Pki("server.pem").c_str(), 1);
        setenv("REST_TLS_KEY", Pki("server.key").c_str(), 1);
        setenv("REST_TLS_CLIENT_CA", Pki("ca.pem").c_str(), 1);
        struct rlimit lim;
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
            lim.rlim_cur = lim.rlim_max;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        if (PlinthmarrowInit() != 0) {
            return false;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (GetSdkPort() == 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        g_sdkPort = GetSdkPort();

        // Never destroyed: it serves until the process ends.
        auto *bare =
            new httplib::SSLServer(Pki("server.pem").c_str(), Pki("server.key").c_str(), Pki("ca.pem").c_str());
        bare->set_keep_alive_max_count(1000); // as librest
        bare->set_tcp_nodelay(true);          // as librest
        bare->Get("/test", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("key1", "vlaue1");
            res.set_header("key", "vlaue2");
            res.set_content("default url response.", "text/plain");
        });
        g_barePort = bare->bind_to_any_port("127.0.0.28");
        std::thread([bare] { bare->listen_after_bind(); }).detach();
        return g_sdkPort != 1 && g_barePort > 0;
    }();
    return ok;
}

void GetTest(benchmark::State &state, bool viaSdk)
{
    if (!SetUpOnce()) {
        state.SkipWithError("set-up failed");
        return;
    }
    httplib::SSLClient cli("127.0.0.28", viaSdk ? g_sdkPort : g_barePort, Pki("client.pem"), Pki("client.key"));
    cli.set_ca_cert_path(Pki("ca.pem").c_str());
    cli.enable_server_certificate_verification(true);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    for (auto _ : state) {
        auto res = cli.Get("/test");
        if (!res || res->status != 200 || res->body != "default url response.") {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TestViaLibrest(benchmark::State &state)
{
    GetTest(state, true);
}
void BM_TestViaBareSSLServer(benchmark::State &state)
{
    GetTest(state, false);
}

// TCP connections to the server that send nothing, as many as asked.
std::vector<int> SilentConnections(int port, int count)
{
    std::vector<int> fds;
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    inet_pton(AF_INET, "127.0.0.28", &a.sin_addr);
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            break;
        }
        fds.push_back(fd);
    }
    return fds;
}

// Per-request latency of "/test" through librest on one keep-alive client
// while state.range(0) silent connections are open; p50 and p99 in
// microseconds as counters. The iterations are fixed and take well under
// the server's 10 s handshake deadline, so the connections stay open.
void BM_TestLatencyWithIdleConnections(benchmark::State &state)
{
    if (!SetUpOnce()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<int> idle = SilentConnections(g_sdkPort, static_cast<int>(state.range(0)));
    if (static_cast<int64_t>(idle.size()) != state.range(0)) {
        state.SkipWithError("cannot open the idle connections");
    }
    httplib::SSLClient cli("127.0.0.28", g_sdkPort, Pki("client.pem"), Pki("client.key"));
    cli.set_ca_cert_path(Pki("ca.pem").c_str());
    cli.enable_server_certificate_verification(true);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    std::vector<double> us;
    us.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto res = cli.Get("/test");
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!res || res->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
    }
    for (int fd : idle) {
        close(fd);
    }
    if (!us.empty()) {
        std::sort(us.begin(), us.end());
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
        state.counters["idle"] = static_cast<double>(idle.size());
    }
}

BENCHMARK(BM_TestViaLibrest)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TestViaBareSSLServer)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TestViaLibrest)->UseRealTime()->MinTime(2.0)->Threads(4);
BENCHMARK(BM_TestViaBareSSLServer)->UseRealTime()->MinTime(2.0)->Threads(4);
BENCHMARK(BM_TestViaLibrest)->UseRealTime()->MinTime(2.0)->Threads(16);
BENCHMARK(BM_TestViaBareSSLServer)->UseRealTime()->MinTime(2.0)->Threads(16);
BENCHMARK(BM_TestLatencyWithIdleConnections)->Arg(0)->Arg(1000)->Iterations(5000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
