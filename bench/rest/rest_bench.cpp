// Requests per second of "/test" over mutual TLS with keep-alive: the
// transport SDK's server (librest) against a bare cpp-httplib SSLServer
// answering the same, driven by the same cpp-httplib client in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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
        std::string cmd = "bash '" KPZ_SOURCE_DIR "/platform/rest/tests/make_test_pki.sh' '" +
                          g_dir + "' >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) {
            return false;
        }
        setenv("COMMONIP", "127.0.0.1", 1);
        setenv("REST_TLS_CERT", Pki("server.pem").c_str(), 1);
        setenv("REST_TLS_KEY", Pki("server.key").c_str(), 1);
        setenv("REST_TLS_CLIENT_CA", Pki("ca.pem").c_str(), 1);
        if (PlinthmarrowInit() != 0) {
            return false;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (GetSdkPort() == 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        g_sdkPort = GetSdkPort();

        // Never destroyed: it serves until the process ends.
        auto *bare = new httplib::SSLServer(Pki("server.pem").c_str(), Pki("server.key").c_str(),
                                            Pki("ca.pem").c_str());
        bare->set_keep_alive_max_count(1000); // as librest
        bare->set_tcp_nodelay(true);          // as librest
        bare->Get("/test", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("key1", "vlaue1");
            res.set_header("key", "vlaue2");
            res.set_content("default url response.", "text/plain");
        });
        g_barePort = bare->bind_to_any_port("127.0.0.1");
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
    httplib::SSLClient cli("127.0.0.1", viaSdk ? g_sdkPort : g_barePort, Pki("client.pem"),
                           Pki("client.key"));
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

BENCHMARK(BM_TestViaLibrest)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TestViaBareSSLServer)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TestViaLibrest)->UseRealTime()->MinTime(2.0)->Threads(4);
BENCHMARK(BM_TestViaBareSSLServer)->UseRealTime()->MinTime(2.0)->Threads(4);

} // namespace

BENCHMARK_MAIN();
