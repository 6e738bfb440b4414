// The NSS engine's receive path against a bare framer over the same
// in-memory link (read into a buffer, one copy into a block of the exact
// size), its compressed send and receive against raw zlib, and a failed
// login with 100000 failing peers against the lock-out that walked its
// whole map on every use.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <zlib.h>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "BPFrameStandin.h"
#include "NSSLinkCreater.h"
#include "NSSP.h"

namespace {

std::string Message(unsigned short type, const std::string &body, bool compressed = false)
{
    std::string h(116, '\0');
    h[0] = 0x01;
    h[2] = char(type >> 8);
    h[3] = char(type);
    h[80] = compressed ? 1 : 0;
    unsigned int len = htonl(static_cast<unsigned int>(116 + body.size()));
    memcpy(&h[112], &len, 4);
    return h + body;
}

std::string Text(size_t n)
{
    static const char words[] = "link heartbeat register digest message block framework protocol ";
    std::string s;
    s.reserve(n);
    unsigned x = 7;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % (sizeof(words) - 1)];
        if ((x >> 8) % 5 == 0) {
            s += char('0' + x % 10);
        }
    }
    s.resize(n);
    return s;
}

struct Counter {
    size_t messages = 0;
    size_t bytes = 0;
};

void Count(const char *, size_t len, void *ctx)
{
    Counter *c = static_cast<Counter *>(ctx);
    ++c->messages;
    c->bytes += len;
}

// An open server engine on an in-memory link, built by a new creater with
// a receive buffer of bufferSize bytes and, when key is not empty, auth
// type 1; the logger is off while it lives.
struct Server {
    Server(unsigned int bufferSize, const std::string &key)
        : element(9, false, "BENCH"), link(&element, "bench", "BENCH")
    {
        creater = static_cast<BP::ILinkCreater *>(CreateLinkCreater());
        creater->m_uiRecvBufferSize = bufferSize;
        creater->m_uiHeartbeatInterval = 10;
        creater->m_uiLoginTimeout = 3600;
        if (!key.empty()) {
            creater->m_authType = BP::AUTH_TYPE_DIGEST;
            creater->m_authKey = BPStandin::EncipherKey(key);
        }
        proto = static_cast<BP::CNSSP *>(creater->BuildProtocol());
        proto->m_pILink = &link;
        proto->m_pMsgHandle = creater->BuildMsgHandle();
        link.recordSends = false;
        BPStandin::SetLoggerPresent(false);
        proto->NotifyOpen();
    }
    ~Server()
    {
        proto->NotifyClose();
        delete proto;
        delete creater;
        (void)BPStandin::TakeCommands();
        BPStandin::SetLoggerPresent(true);
    }
    BPStandin::NetElement element;
    BPStandin::MemLink link;
    BP::ILinkCreater *creater;
    BP::CNSSP *proto;
};

// A logged-in server engine on an in-memory link.
struct Engine : Server {
    Engine() : Server(1048576, "")
    {
        link.Inject(Message(0x0000, std::string("PEER") + std::string(36, '\0')));
        proto->NotifyRecv();
        (void)BPStandin::TakeCommands();
    }
};

size_t Batch(size_t messageSize)
{
    return messageSize >= (8u << 20) ? 1 : (8u << 20) / messageSize + 1;
}

void BM_EngineReceive(benchmark::State &state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Engine e;
    Counter c;
    BPStandin::SetInWithoutHook(Count, &c);
    std::string m = Message(0x0200, Text(size - 116));
    std::string stream;
    for (size_t i = 0, n = Batch(size); i < n; ++i) {
        stream += m;
    }
    for (auto _ : state) {
        state.PauseTiming();
        e.link.Inject(stream);
        state.ResumeTiming();
        while (e.link.Pending() > 0) {
            e.proto->NotifyRecv();
        }
    }
    BPStandin::SetInWithoutHook(nullptr, nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(c.messages));
    state.SetBytesProcessed(static_cast<int64_t>(c.bytes));
}

// The reference: the least a framer over this link can do.
void BM_BareFramer(benchmark::State &state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    BPStandin::NetElement element(9, false, "BARE");
    BPStandin::MemLink link(&element, "bare", "BARE");
    std::string m = Message(0x0200, Text(size - 116));
    std::string stream;
    for (size_t i = 0, n = Batch(size); i < n; ++i) {
        stream += m;
    }
    std::unique_ptr<char[]> buf(new char[1048576]);
    Counter c;
    for (auto _ : state) {
        state.PauseTiming();
        link.Inject(stream);
        state.ResumeTiming();
        size_t have = 0, pos = 0;
        ACE_Message_Block *block = nullptr;
        size_t remain = 0;
        while (link.Pending() > 0 || have > 0) {
            if (have == 0 || (block == nullptr && have < 116)) {
                if (pos > 0 && have > 0) {
                    memmove(buf.get(), buf.get() + pos, have);
                }
                pos = 0;
                int n = link.Recv(buf.get() + have, static_cast<unsigned>(1048576 - have));
                if (n <= 0) {
                    break;
                }
                have += static_cast<size_t>(n);
            }
            if (block == nullptr) {
                unsigned int len;
                memcpy(&len, buf.get() + pos + 112, 4);
                len = ntohl(len);
                block = new ACE_Message_Block(len);
                remain = len;
            }
            size_t n = have < remain ? have : remain;
            block->copy(buf.get() + pos, n);
            pos += n;
            have -= n;
            remain -= n;
            if (remain == 0) {
                Count(block->base(), block->total_size(), &c);
                block->release();
                block = nullptr;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(c.messages));
    state.SetBytesProcessed(static_cast<int64_t>(c.bytes));
}

BENCHMARK(BM_EngineReceive)->Arg(122)->Arg(65536)->Arg(3 * 1048576);
BENCHMARK(BM_BareFramer)->Arg(122)->Arg(65536)->Arg(3 * 1048576);

const size_t ZBODY = 65536;

void BM_EngineCompressedSend(benchmark::State &state)
{
    Engine e;
    std::string m = Message(0x0300, Text(ZBODY));
    BP::CCmd cmd;
    cmd.SetMsgBlock(BP::NewDataBlock(m.data(), m.size()));
    cmd.SetCompress(true);
    for (auto _ : state) {
        e.proto->HandleCmd(&cmd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ZBODY));
}

void BM_ZlibCompress2(benchmark::State &state)
{
    std::string body = Text(ZBODY);
    std::string out(compressBound(ZBODY), '\0');
    for (auto _ : state) {
        uLongf n = out.size();
        compress2(reinterpret_cast<Bytef *>(&out[0]), &n, reinterpret_cast<const Bytef *>(body.data()), body.size(),
                  Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ZBODY));
}

std::string Zipped()
{
    std::string body = Text(ZBODY);
    uLongf n = compressBound(ZBODY);
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef *>(&out[0]), &n, reinterpret_cast<const Bytef *>(body.data()), body.size(),
              Z_DEFAULT_COMPRESSION);
    out.resize(n);
    return out;
}

void BM_EngineCompressedReceive(benchmark::State &state)
{
    Engine e;
    Counter c;
    BPStandin::SetInWithoutHook(Count, &c);
    std::string m = Message(0x0300, Zipped(), true);
    for (auto _ : state) {
        e.link.Inject(m);
        e.proto->NotifyRecv();
    }
    BPStandin::SetInWithoutHook(nullptr, nullptr);
    if (c.messages != static_cast<size_t>(state.iterations())) {
        state.SkipWithError("messages lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ZBODY));
}

void BM_ZlibUncompress(benchmark::State &state)
{
    std::string z = Zipped();
    std::string out(ZBODY, '\0');
    for (auto _ : state) {
        uLongf n = ZBODY;
        uncompress(reinterpret_cast<Bytef *>(&out[0]), &n, reinterpret_cast<const Bytef *>(z.data()), z.size());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ZBODY));
}

BENCHMARK(BM_EngineCompressedSend);
BENCHMARK(BM_ZlibCompress2);
BENCHMARK(BM_EngineCompressedReceive);
BENCHMARK(BM_ZlibUncompress);

// ---- lock-out ---------------------------------------------------------------

const unsigned int FAILING_PEERS = 100000;

std::string PeerIp(unsigned int n)
{
    char ip[32];
    snprintf(ip, sizeof(ip), "10.%u.%u.%u", 100 + n / 65536, n / 256 % 256, n % 256);
    return ip;
}

// A server link of auth type 1 that receives register requests with a
// wrong digest, each from the address it is given.
struct FailingServer : Server {
    FailingServer()
        : Server(4096, "bench-key"),
          request(Message(0x0000, std::string("DEV") + std::string(37, '\0') + std::string(64, 'e')))
    {
    }
    void Fail(unsigned int peer)
    {
        link.SetAddresses("10.200.0.1", 6000, PeerIp(peer), 5000);
        link.Inject(request);
        proto->NotifyRecv();
        if (++logins % 1024 == 0) {
            (void)BPStandin::TakeCommands();
        }
    }
    std::string request;
    size_t logins = 0;
};

// A whole failed login (decode, digest, lock-out, answer, link report) from
// a new address while 100000 others are failing.
void BM_FailedLoginAmongFailingPeers(benchmark::State &state)
{
    FailingServer server;
    static unsigned int next = 0;
    for (; next < FAILING_PEERS; ++next) {
        server.Fail(next);
    }
    for (auto _ : state) {
        server.Fail(next++);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The reference: the lock-out as it was, walking every entry for expired
// ones at each look-up and count, and keying peers by their whole address.
struct OldKey {
    unsigned char family;
    unsigned char addr[16];
    bool operator<(const OldKey &o) const
    {
        return family != o.family ? family < o.family : memcmp(addr, o.addr, sizeof(addr)) < 0;
    }
};
struct OldInfo {
    unsigned int uiFailCount;
    time_t lastFailTime;
};
ACE_Recursive_Thread_Mutex g_oldMutex;
std::map<OldKey, OldInfo> g_oldMap;

OldKey OldKeyOf(unsigned int n)
{
    OldKey k;
    memset(&k, 0, sizeof(k));
    k.family = 4;
    memcpy(k.addr, &n, sizeof(n));
    return k;
}

void OldSweep(time_t now)
{
    for (std::map<OldKey, OldInfo>::iterator it = g_oldMap.begin(); it != g_oldMap.end();) {
        if (now - it->second.lastFailTime >= 301) {
            g_oldMap.erase(it++);
        } else {
            ++it;
        }
    }
}

bool OldIsLocked(const OldKey &key)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(g_oldMutex);
    time_t now = ::time(nullptr);
    std::map<OldKey, OldInfo>::iterator it = g_oldMap.find(key);
    bool locked = false;
    if (it != g_oldMap.end() && it->second.uiFailCount >= 10) {
        if (now - it->second.lastFailTime < 301) {
            locked = true;
        } else {
            g_oldMap.erase(it);
        }
    }
    OldSweep(now);
    return locked;
}

void OldCount(const OldKey &key)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(g_oldMutex);
    time_t now = ::time(nullptr);
    OldSweep(now);
    std::map<OldKey, OldInfo>::iterator it = g_oldMap.find(key);
    if (it != g_oldMap.end()) {
        ++it->second.uiFailCount;
        it->second.lastFailTime = now;
    } else {
        OldInfo info = {1, now};
        g_oldMap.insert(std::make_pair(key, info));
    }
}

// Only the lock-out's share of a failed login (the look-up and the count).
void BM_OldLockoutWalkAmongFailingPeers(benchmark::State &state)
{
    static unsigned int next = 0;
    for (; next < FAILING_PEERS; ++next) {
        OldCount(OldKeyOf(next));
    }
    for (auto _ : state) {
        OldKey key = OldKeyOf(next++);
        benchmark::DoNotOptimize(OldIsLocked(key));
        OldCount(key);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_FailedLoginAmongFailingPeers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OldLockoutWalkAmongFailingPeers)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
