// What the client asks of the system, seen through stand-ins for recv,
// read, send and nanosleep that this program defines (the client's calls
// resolve to them first) and that forward to the C library: the pause after
// each receive of a download and the 4096-byte pieces of an upload.
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "HttpClient.h"
#include "WirePeer.h"

namespace {

struct Event {
    char kind;   // 'R' a receive that got bytes, 'S' a sleep, 'F' a read of a file, 'W' a send
    long long n; // bytes, or nanoseconds for a sleep
};

std::mutex g_eventsMutex;
std::vector<Event> g_events;
std::atomic<bool> g_watch{false};

template <typename Fn>
Fn Next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool Is(int fd, mode_t type)
{
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type;
}

void Record(char kind, long long n)
{
    if (g_watch) {
        std::lock_guard<std::mutex> lock(g_eventsMutex);
        g_events.push_back({kind, n});
    }
}

std::vector<Event> Watch(const std::function<void()> &what)
{
    {
        std::lock_guard<std::mutex> lock(g_eventsMutex);
        g_events.clear();
    }
    g_watch = true;
    what();
    g_watch = false;
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    return g_events;
}

} // namespace

extern "C" {

ssize_t recv(int fd, void *buf, size_t len, int flags)
{
    static auto real = Next<ssize_t (*)(int, void *, size_t, int)>("recv");
    ssize_t n = real(fd, buf, len, flags);
    if (n > 0) {
        Record('R', n);
    }
    return n;
}

ssize_t read(int fd, void *buf, size_t count)
{
    static auto real = Next<ssize_t (*)(int, void *, size_t)>("read");
    if (g_watch && Is(fd, S_IFREG)) {
        Record('F', static_cast<long long>(count));
    } else if (g_watch && Is(fd, S_IFSOCK)) {
        ssize_t n = real(fd, buf, count);
        if (n > 0) {
            Record('R', n);
        }
        return n;
    }
    return real(fd, buf, count);
}

ssize_t send(int fd, const void *buf, size_t len, int flags)
{
    static auto real = Next<ssize_t (*)(int, const void *, size_t, int)>("send");
    Record('W', static_cast<long long>(len));
    return real(fd, buf, len, flags);
}

int nanosleep(const struct timespec *req, struct timespec *rem)
{
    static auto real = Next<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
    Record('S', req->tv_sec * 1000000000LL + req->tv_nsec);
    return real(req, rem);
}

} // extern "C"

namespace {

using namespace fttest;

const std::string k200 = "HTTP/1.1 200 OK\r\n";

// Every receive of the body is followed by a pause of 10 ms; the receives
// of the head are not.
TEST(HttpCalls, PauseAfterEachReceiveOfABody)
{
    const std::string head = k200 + "X-Body: three pieces\r\n\r\n";
    WirePeer peer(List(
        {List({RecvHead(), Send(head), Sleep(200), Send("aaa"), Sleep(200), Send("bbb"), Sleep(200), Send("ccc")})}));
    TempDir d;
    const auto events = Watch([&] {
        EXPECT_EQ(0, KPZ_Http_Client_DownloadFile(d.file("out").c_str(), peer.Url("/f").c_str(), nullptr, nullptr));
    });
    EXPECT_EQ("aaabbbccc", ReadFile(d.file("out")));
    long long received = 0;
    size_t bodyReceives = 0;
    size_t sleeps = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == 'S') {
            ++sleeps;
            EXPECT_EQ(10000000LL, events[i].n) << "a pause of 10 ms";
        }
        if (events[i].kind != 'R') {
            continue;
        }
        const bool ofBody = received >= static_cast<long long>(head.size());
        received += events[i].n;
        if (ofBody) {
            ++bodyReceives;
            ASSERT_LT(i + 1, events.size());
            EXPECT_EQ('S', events[i + 1].kind) << "receive " << i << " not followed by the pause";
        }
    }
    EXPECT_EQ(static_cast<long long>(head.size()) + 9, received);
    EXPECT_GE(bodyReceives, 1u);
    EXPECT_EQ(bodyReceives, sleeps) << "a pause without a receive before it";
}

// An upload reads the file and sends it 4096 bytes at a time.
TEST(HttpCalls, UploadPiecesOf4096Bytes)
{
    TempDir d;
    WriteFile(d.file("src"), RandomBytes(3 * 4096 + 100, 4));
    WirePeer peer(List({List({RecvHead(), Send(k200 + "\r\n"), RecvAll()})}));
    const auto events = Watch([&] {
        EXPECT_EQ(0, KPZ_Http_Client_UploadFile(d.file("src").c_str(), peer.Url("/u").c_str(), nullptr, nullptr));
    });
    std::vector<long long> reads;
    std::vector<long long> sends;
    for (const Event &e : events) {
        if (e.kind == 'F') {
            reads.push_back(e.n);
        } else if (e.kind == 'W') {
            sends.push_back(e.n);
        }
    }
    EXPECT_EQ((std::vector<long long>{4096, 4096, 4096, 100}), reads);
    ASSERT_FALSE(sends.empty());
    sends.erase(sends.begin()); // the head
    EXPECT_EQ((std::vector<long long>{4096, 4096, 4096, 100}), sends);
    EXPECT_EQ(3u * 4096 + 100, peer.Received(0).size() - peer.Received(0).find("\r\n\r\n") - 4);
}

} // namespace
