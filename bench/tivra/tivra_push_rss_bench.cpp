// Memory of a host that takes large pushes: librest's server runs the push
// handler on its workers, a separate process posts 32 rounds of a Create push
// of 100,000 records followed by the Delete of the same records, and the
// host's resident size is reported after every round. The host's environment
// carries no allocator setting. Reference in the same run: the resident size
// before the first push and after the first Create, when the host holds the
// live records once.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "DataModel.h"
#include "PmaInterface.h"
#include "RestServerExtern.h"
#include "TivraTestCodec.h"
#include "tivra.h"

namespace {

const char *const kSvc = "svc";
const char *const kUrl = "/alpha/v1/callback";
constexpr long kRecords = 100000;
constexpr int kRounds = 32;

int OnChange(const ConfigItem *item, TIVRA_OPERATION_TYPE)
{
    benchmark::DoNotOptimize(item->szRecordID[0]);
    return 0;
}

// A /proc/self/status value in MB ("VmRSS", "VmHWM").
double StatusMb(const char *name)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t n = strlen(name);
    while (std::getline(f, line)) {
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') {
            return atof(line.c_str() + n + 1) / 1024.0;
        }
    }
    return -1;
}

// A record of about 100 bytes, as the configuration centre sends them.
std::string Push(const char *op, bool withText)
{
    std::string json = std::string("{\"atoms\":[{\"oprtype\":\"") + op +
                       "\",\"service\":\"svc\",\"taskid\":\"t\",\"object\":{\"name\":\"bench\","
                       "\"ver\":\"1.0\",\"own\":\"public\"},\"data\":[";
    char id[32];
    for (long i = 0; i < kRecords; ++i) {
        snprintf(id, sizeof(id), "rec-%08ld", i);
        json += (i ? ",{\"cm_obj_id\":\"" : "{\"cm_obj_id\":\"") + std::string(id) + "\"";
        if (withText) {
            json += ",\"host\":\"10.0.0.1\",\"port\":8443,\"enabled\":true,"
                    "\"name\":\"a configuration record of moderate size\"";
        }
        json += "}";
    }
    json += "]}]}";
    return tivra_test::B64(json);
}

bool WriteAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// One POST on a connection of its own; true on a 200 answer read to its end.
bool Post(unsigned short port, const std::string &body)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The server thread may still be binding: try again for a while.
    bool connected = false;
    for (int i = 0; i < 500 && !connected; ++i) {
        connected = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        if (!connected) {
            close(fd);
            usleep(10000);
            fd = socket(AF_INET, SOCK_STREAM, 0);
        }
    }
    if (!connected) {
        close(fd);
        return false;
    }
    std::string head = std::string("POST ") + kUrl +
                       " HTTP/1.1\r\nHost: bench\r\n"
                       "Content-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    bool ok = WriteAll(fd, head.data(), head.size()) && WriteAll(fd, body.data(), body.size());
    std::string answer;
    char buf[65536];
    ssize_t r;
    while (ok && (r = read(fd, buf, sizeof(buf))) > 0) {
        answer.append(buf, static_cast<size_t>(r));
    }
    close(fd);
    return ok && answer.compare(0, 12, "HTTP/1.1 200") == 0;
}

// The pushing process: one byte on `in` per push ('c' Create, 'd' Delete),
// one byte back on `out` ('1' answered with 200, '0' not).
[[noreturn]] void Pusher(int in, int out, unsigned short port)
{
    std::string create = Push("Create", true);
    std::string remove = Push("Delete", false);
    char cmd;
    while (read(in, &cmd, 1) == 1) {
        char done = Post(port, cmd == 'c' ? create : remove) ? '1' : '0';
        if (write(out, &done, 1) != 1) {
            break;
        }
    }
    _exit(0);
}

unsigned short FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    (void)bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    (void)getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

void BM_PushDeleteRounds(benchmark::State &state)
{
    unsigned short port = FreePort();
    // The pusher is forked before the host starts any thread.
    int toPusher[2], fromPusher[2];
    if (pipe(toPusher) != 0 || pipe(fromPusher) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    pid_t child = fork();
    if (child == 0) {
        close(toPusher[1]);
        close(fromPusher[0]);
        Pusher(toPusher[0], fromPusher[1], port);
    }
    close(toPusher[0]);
    close(fromPusher[1]);

    DataModel::GetInstance()->Initialize();
    ConfigObject *o = AllocConfigObject("1.0", TIVRA_OBJECT_PUBLIC, "bench", 5);
    RegisterConfigObject(kSvc, o, OnChange, nullptr);
    FreeConfigObject(o);

    static REST_RESOURCE table = {};
    table.pfnHandlePost = PmaInterface::UpdateConfigData;
    static char ip[] = "127.0.0.1";
    static REST_CONF conf = {ip, port, 0, 0};
    if (InitRestServer() != 0 || regResource(kUrl, &table) != 0 || configServer(&conf) != 0) {
        state.SkipWithError("librest server not configured");
        return;
    }
    std::thread([] { (void)startServer(); }).detach();

    auto push = [&](char cmd) {
        char done = '0';
        return write(toPusher[1], &cmd, 1) == 1 && read(fromPusher[0], &done, 1) == 1 && done == '1';
    };
    state.counters["rss_start_MB"] = StatusMb("VmRSS");
    for (auto _ : state) {
        for (int round = 1; round <= kRounds; ++round) {
            if (!push('c')) {
                state.SkipWithError("Create push not answered");
                break;
            }
            if (round == 1) {
                state.counters["rss_live_MB"] = StatusMb("VmRSS");
            }
            if (!push('d')) {
                state.SkipWithError("Delete push not answered");
                break;
            }
            char name[32];
            snprintf(name, sizeof(name), "rss_round_%02d_MB", round);
            state.counters[name] = StatusMb("VmRSS");
        }
    }
    state.counters["rss_peak_MB"] = StatusMb("VmHWM");
    close(toPusher[1]);
    close(fromPusher[0]);
    (void)waitpid(child, nullptr, 0);
}
// One run of all rounds: what is measured is the memory they leave behind.
BENCHMARK(BM_PushDeleteRounds)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
