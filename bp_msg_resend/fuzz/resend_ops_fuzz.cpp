// The resend service driven by arbitrary sequences of requests, responses
// (any transaction id, any code, any bytes), dispatcher refusals and clock
// moves, under either session-release policy of the framework: nothing
// crashes, and once the service is gone every allocation counter is back
// and no session is left.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BPFrameStandin.h"
#include "BPServiceStandin.h"
#include "nss_msg_header.h"


namespace {

struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t Byte()
    {
        if (n == 0) {
            return 0;
        }
        --n;
        return *p++;
    }
    std::string Bytes(size_t len)
    {
        len = len < n ? len : n;
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

void Deliver(BP::IService* svc, unsigned int reqId, const std::string& transId, const std::string& bytes,
             bool withBlock)
{
    BP::CCmd cmd;
    cmd.SetReqID(reqId);
    cmd.SetTransID(transId);
    cmd.SetNetLinkID("fuzz-link");
    if (withBlock) {
        cmd.SetMsgBlock(BP::NewDataBlock(bytes.data(), bytes.size()));
        ++g_bp_memstat[200];
    }
    svc->HandleCmd(&cmd);
}

std::string Header(uint16_t type, const std::string& transId, uint32_t code, const std::string& rest)
{
    std::string m(116, '\0');
    uint16_t t = htons(type);
    uint32_t c = htonl(code);
    std::memcpy(&m[2], &t, 2);
    std::memcpy(&m[12], transId.data(), transId.size() < 63 ? transId.size() : 63);
    std::memcpy(&m[76], &c, 4);
    return m + rest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BPStandin::Reset();
    BPStandin::ResetServices();
    BPStandin::SetLoggerPresent(false);
    BPStandin::UseStandinClockForTime(true);
    BPStandin::SetTime(1700000000);
    std::vector<unsigned int> baseline = BPStandin::MemStat();
    Input in{data, size};
    BPStandin::SetSessionRelease((in.Byte() & 1) ? BPStandin::RELEASE_AFTER_TIMEOUT : BPStandin::RELEASE_AT_ONCE);
    BP::IService* svc = CreateBusinessService();
    if (svc == nullptr) {
        return 0;
    }
    svc->m_uiResendInterval = in.Byte();
    svc->m_uiResendTimes = in.Byte() % 20;
    svc->Init();
    for (int ops = 0; in.n > 0 && ops < 400; ++ops) {
        uint8_t op = in.Byte();
        std::string tid = "T" + std::to_string(op >> 4);
        switch (op & 7) {
        case 0:
        case 1: {  // a request
            uint16_t type = static_cast<uint16_t>((in.Byte() << 8 | in.Byte()) % 0x9000);
            Deliver(svc, type, tid, Header(type, tid, 0, in.Bytes(in.Byte() % 64)), true);
            break;
        }
        case 2: {  // a response with a code
            uint32_t code = (in.Byte() & 1) ? 0 : 109100065;
            uint16_t type = static_cast<uint16_t>(0x9000 + in.Byte());
            Deliver(svc, type, tid, Header(type, tid, code, ""), true);
            break;
        }
        case 3: {  // arbitrary bytes under any id and type, or no block
            unsigned int reqId = static_cast<unsigned int>(in.Byte()) << 8 | in.Byte();
            Deliver(svc, reqId, tid, in.Bytes(in.Byte()), (op & 8) == 0);
            break;
        }
        case 4:
        case 5:  // time passes
            BPStandin::Advance(in.Byte() % 70);
            svc->Routing();
            break;
        case 6:  // the dispatcher refuses the next sends
            BPStandin::ScriptOutResults(std::vector<int>(in.Byte() % 4, 1));
            break;
        default:
            (void)BPStandin::TakeOutRequests();
            break;
        }
    }
    delete svc;
    (void)BPStandin::TakeOutRequests();
    BPStandin::UseStandinClockForTime(false);
    if (BPStandin::MemStat() != baseline || BPStandin::HeldSessions() != 0) {
        std::fprintf(stderr, "allocation counters or sessions not back at their baseline\n");
        std::abort();
    }
    return 0;
}
