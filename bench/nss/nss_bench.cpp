// The NSS engine's receive path against a bare framer over the same
// in-memory link (read into a buffer, one copy into a block of the exact
// size), and its compressed send and receive against raw zlib.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "BPFrameStandin.h"
#include "NSSLinkCreater.h"
#include "NSSP.h"

namespace {

std::string Message(unsigned short type, const std::string& body, bool compressed = false)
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

void Count(const char*, size_t len, void* ctx)
{
    Counter* c = static_cast<Counter*>(ctx);
    ++c->messages;
    c->bytes += len;
}

// A logged-in server engine on an in-memory link.
struct Engine {
    Engine() : element(9, false, "BENCH"), link(&element, "bench", "BENCH")
    {
        creater = static_cast<BP::ILinkCreater*>(CreateLinkCreater());
        creater->m_uiRecvBufferSize = 1048576;
        creater->m_uiHeartbeatInterval = 10;
        creater->m_uiLoginTimeout = 3600;
        proto = static_cast<BP::CNSSP*>(creater->BuildProtocol());
        proto->m_pILink = &link;
        proto->m_pMsgHandle = creater->BuildMsgHandle();
        link.recordSends = false;
        proto->NotifyOpen();
        link.Inject(Message(0x0000, std::string("PEER") + std::string(36, '\0')));
        proto->NotifyRecv();
        BPStandin::SetLoggerPresent(false);
        (void)BPStandin::TakeCommands();
    }
    ~Engine()
    {
        proto->NotifyClose();
        delete proto;
        delete creater;
        (void)BPStandin::TakeCommands();
        BPStandin::SetLoggerPresent(true);
    }
    BPStandin::NetElement element;
    BPStandin::MemLink link;
    BP::ILinkCreater* creater;
    BP::CNSSP* proto;
};

size_t Batch(size_t messageSize) { return messageSize >= (8u << 20) ? 1 : (8u << 20) / messageSize + 1; }

void BM_EngineReceive(benchmark::State& state)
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
void BM_BareFramer(benchmark::State& state)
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
        ACE_Message_Block* block = nullptr;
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

void BM_EngineCompressedSend(benchmark::State& state)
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

void BM_ZlibCompress2(benchmark::State& state)
{
    std::string body = Text(ZBODY);
    std::string out(compressBound(ZBODY), '\0');
    for (auto _ : state) {
        uLongf n = out.size();
        compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(body.data()), body.size(),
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
    compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(body.data()), body.size(),
              Z_DEFAULT_COMPRESSION);
    out.resize(n);
    return out;
}

void BM_EngineCompressedReceive(benchmark::State& state)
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

void BM_ZlibUncompress(benchmark::State& state)
{
    std::string z = Zipped();
    std::string out(ZBODY, '\0');
    for (auto _ : state) {
        uLongf n = ZBODY;
        uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(z.data()), z.size());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ZBODY));
}

BENCHMARK(BM_EngineCompressedSend);
BENCHMARK(BM_ZlibCompress2);
BENCHMARK(BM_EngineCompressedReceive);
BENCHMARK(BM_ZlibUncompress);

}  // namespace

BENCHMARK_MAIN();
