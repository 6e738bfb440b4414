// The resend plug-in's store and pass against a bare std::map + std::list
// store doing the same inserts, block copies and removals. The plug-in is
// loaded with dlopen into a process with the framework stand-in (its
// logger absent, so no line is formatted, and its dispatcher not
// recording) and a DecodeRspCode of its own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "BPCmd.h"
#include "BPFrameStandin.h"
#include "BPService.h"
#include "BPServiceStandin.h"
#include "nss_msg_header.h"

namespace {

typedef BP::IService *(*Factory)();

void Discard(const BPStandin::OutRecord &, void *) {}

// Both sides send through the same quiet stand-in, also when only the
// reference is run: a recording dispatcher would charge it for copies of
// every request sent.
void QuietFramework()
{
    static bool done = [] {
        BPStandin::SetLoggerPresent(false);
        BPStandin::SetOutHook(&Discard, nullptr);
        BPStandin::UseStandinClockForTime(true);
        return true;
    }();
    (void)done;
}

Factory Plugin()
{
    QuietFramework();
    static Factory factory = [] {
        void *h = dlopen(RESEND_BENCH_PLUGIN, RTLD_NOW | RTLD_GLOBAL);
        return h != nullptr ? reinterpret_cast<Factory>(dlsym(h, "CreateBusinessService")) : nullptr;
    }();
    return factory;
}

std::string Message(uint16_t type, const std::string &transId, uint32_t code, size_t total)
{
    std::string m(total < 116 ? 116 : total, 'x');
    std::memset(&m[0], 0, 116);
    uint16_t t = htons(type);
    uint32_t c = htonl(code);
    std::memcpy(&m[2], &t, 2);
    std::memcpy(&m[12], transId.data(), transId.size());
    std::memcpy(&m[76], &c, 4);
    return m;
}

BP::CCmd *Cmd(unsigned int reqId, const std::string &transId, const std::string &bytes)
{
    BP::CCmd *cmd = new BP::CCmd();
    cmd->SetReqID(reqId);
    cmd->SetTransID(transId);
    cmd->SetNetLinkID("link-1");
    cmd->SetMsgBlock(BP::NewDataBlock(bytes.data(), bytes.size()));
    ++g_bp_memstat[200];
    return cmd;
}

// The reference: a map from sequence number to record, a free list, a map
// of the transactions in flight, the same block copies as the plug-in and
// the same framework dispatcher.
struct BareRecord {
    unsigned int reqId;
    int count;
    int state;
    time_t last;
    char transId[64];
    ACE_Message_Block *block;
};
struct BareStore {
    std::map<int, BareRecord> records;
    std::list<int> freeSeqs;
    std::map<std::string, int> inFlight; // transaction id -> sequence number
    int next = 0;

    int Add(const BareRecord &r)
    {
        int seq;
        if (!freeSeqs.empty()) {
            seq = freeSeqs.front();
            freeSeqs.pop_front();
        } else {
            seq = next++;
        }
        records[seq] = r;
        return seq;
    }
    void Remove(int seq)
    {
        auto it = records.find(seq);
        if (it == records.end()) {
            return;
        }
        delete it->second.block;
        records.erase(it);
        freeSeqs.push_back(seq);
    }
};

// Sends through the same framework dispatcher as the plug-in.
void Dispatch(BP::CCmd *cmd)
{
    ACE_Message_Block *copy = BP::DeepCopyBlock(cmd->GetMsgBlock());
    ++g_bp_memstat[200];
    BP::CDispatcher::instance()->dispatcherOutWithTransaction(
        77, cmd->GetNetElemType(), cmd->GetNetLinkID(), cmd->GetTransID(), cmd->GetReqID() & 0xFFFF, copy, 45, false);
}

void BM_PluginRequestAndResponse(benchmark::State &state)
{
    Factory make = Plugin();
    if (make == nullptr) {
        return state.SkipWithError("plug-in not loaded");
    }
    BP::IService *svc = make();
    svc->Init();
    size_t size = static_cast<size_t>(state.range(0));
    BP::CCmd *req = Cmd(0x21, "TID-1", Message(0x21, "TID-1", 0, size));
    BP::CCmd *rsp = Cmd(0x9021, "TID-1", Message(0x9021, "TID-1", 0, 116));
    for (auto _ : state) {
        // An answered transaction stays known for a session time-out: the
        // next request of the same id comes after it.
        BPStandin::Advance(31);
        svc->HandleCmd(req);
        svc->HandleCmd(rsp);
    }
    delete req;
    delete rsp;
    delete svc;
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_PluginRequestAndResponse)->Arg(150)->Arg(64 * 1024);

void BM_BareRequestAndResponse(benchmark::State &state)
{
    QuietFramework();
    BareStore store;
    size_t size = static_cast<size_t>(state.range(0));
    BP::CCmd *req = Cmd(0x21, "TID-1", Message(0x21, "TID-1", 0, size));
    BP::CCmd *rsp = Cmd(0x9021, "TID-1", Message(0x9021, "TID-1", 0, 116));
    for (auto _ : state) {
        BPStandin::Advance(31); // as on the plug-in's side
        BareRecord r{};
        r.reqId = req->GetReqID();
        std::memcpy(r.transId, req->GetTransID().c_str(), req->GetTransID().size() + 1);
        r.block = BP::DeepCopyBlock(req->GetMsgBlock()); // the stored copy
        store.inFlight[req->GetTransID()] = store.Add(r);
        Dispatch(req); // the sent copy
        auto it = store.inFlight.find(rsp->GetTransID());
        unsigned int code = 1;
        CNssMsgBase::DecodeRspCode(rsp->GetMsgBlock()->base(), static_cast<int>(rsp->GetMsgBlock()->total_size()),
                                   code);
        if (it != store.inFlight.end() && code == 0) {
            store.Remove(it->second);
            store.inFlight.erase(it);
        }
    }
    delete req;
    delete rsp;
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_BareRequestAndResponse)->Arg(150)->Arg(64 * 1024);

// One pass over 50 records whose last send failed and that are due.
void BM_PluginPass50(benchmark::State &state)
{
    Factory make = Plugin();
    if (make == nullptr) {
        return state.SkipWithError("plug-in not loaded");
    }
    std::vector<BP::CCmd *> reqs, rsps;
    for (int i = 0; i < 50; ++i) {
        std::string tid = "TID-" + std::to_string(i);
        reqs.push_back(Cmd(0x21, tid, Message(0x21, tid, 0, 150)));
        rsps.push_back(Cmd(0x9021, tid, Message(0x9021, tid, 0, 116)));
    }
    for (auto _ : state) {
        state.PauseTiming();
        BPStandin::SetTime(1700000000);
        BP::IService *svc = make();
        svc->Init();
        BPStandin::ScriptOutResults(std::vector<int>(50, 1)); // every first send fails
        for (BP::CCmd *c : reqs) {
            svc->HandleCmd(c);
        }
        BPStandin::SetTime(1700000006);
        state.ResumeTiming();
        int examined = svc->Routing();
        state.PauseTiming();
        if (examined != 50) {
            state.SkipWithError("the pass did not examine 50 records");
        }
        for (BP::CCmd *c : rsps) {
            svc->HandleCmd(c);
        }
        delete svc;
        state.ResumeTiming();
    }
    for (size_t i = 0; i < reqs.size(); ++i) {
        delete reqs[i];
        delete rsps[i];
    }
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_PluginPass50);

void BM_BarePass50(benchmark::State &state)
{
    QuietFramework();
    std::string bytes = Message(0x21, "TID", 0, 150);
    ACE_Message_Block *source = BP::NewDataBlock(bytes.data(), bytes.size());
    for (auto _ : state) {
        state.PauseTiming();
        BareStore store;
        for (int i = 0; i < 50; ++i) {
            BareRecord r{};
            r.reqId = 0x21;
            r.state = 3;
            r.count = 1;
            std::string tid = "TID-" + std::to_string(i);
            std::memcpy(r.transId, tid.c_str(), tid.size() + 1);
            r.block = BP::DeepCopyBlock(source);
            store.Add(r);
        }
        state.ResumeTiming();
        // Batch copies with deep-copied blocks, a command per resend, and
        // the copy handed to the dispatcher.
        std::vector<BareRecord> batch;
        for (auto &kv : store.records) {
            BareRecord copy = kv.second;
            copy.block = BP::DeepCopyBlock(kv.second.block);
            batch.push_back(copy);
        }
        time_t now = 1700000006;
        for (BareRecord &r : batch) {
            if (r.state != 3 || now - r.last < 5 || store.inFlight.count(r.transId) != 0) {
                continue;
            }
            BP::CCmd *cmd = new BP::CCmd();
            cmd->SetReqID(r.reqId);
            cmd->SetTransID(r.transId);
            cmd->SetNetLinkID("link-1");
            cmd->SetMsgBlock(r.block);
            r.block = nullptr;
            ++g_bp_memstat[200];
            Dispatch(cmd);
            store.inFlight[r.transId] = 0;
            r.state = 2;
            delete cmd;
        }
        state.PauseTiming();
        for (auto &kv : store.records) {
            delete kv.second.block;
        }
        for (BareRecord &r : batch) {
            delete r.block;
        }
        state.ResumeTiming();
    }
    delete source;
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_BarePass50);

} // namespace

BENCHMARK_MAIN();
