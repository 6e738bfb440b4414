// The resend service driven by arbitrary sequences of requests, responses
// (any transaction id, any code, any bytes), dispatcher refusals and clock
// moves, under either session-release policy of the framework: nothing
// crashes, a response is never sent on as a request (response types wrap
// round to request types, so only the transaction tells them apart), and
// once the service is gone every allocation counter is back and no session
// is left.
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
    const uint8_t *p;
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
        std::string s(reinterpret_cast<const char *>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

const char *const REQUEST_LINK = "fuzz-link";
const char *const RESPONSE_LINK = "fuzz-rsp"; // never sent
const char RESPONSE_MARK = 'R';               // first byte of every response that must not be sent
const char LATE_MARK = 'L';                   // a response the service may have forgotten
const time_t SESSION_TIMEOUT = 30;

void Deliver(BP::IService *svc, unsigned int reqId, const std::string &transId, const std::string &bytes,
             bool withBlock, const char *linkId = REQUEST_LINK)
{
    BP::CCmd cmd;
    cmd.SetReqID(reqId);
    cmd.SetTransID(transId);
    cmd.SetNetLinkID(linkId);
    if (withBlock) {
        cmd.SetMsgBlock(BP::NewDataBlock(bytes.data(), bytes.size()));
        ++g_bp_memstat[200];
    }
    svc->HandleCmd(&cmd);
}

std::string Header(uint16_t type, const std::string &transId, uint32_t code, const std::string &rest, char mark = '\0')
{
    std::string m(116, '\0');
    m[0] = mark;
    uint16_t t = htons(type);
    uint32_t c = htonl(code);
    std::memcpy(&m[2], &t, 2);
    std::memcpy(&m[12], transId.data(), transId.size() < 63 ? transId.size() : 63);
    std::memcpy(&m[76], &c, 4);
    return m + rest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BPStandin::Reset();
    BPStandin::ResetServices();
    BPStandin::SetLoggerPresent(false);
    BPStandin::UseStandinClockForTime(true);
    BPStandin::SetTime(1700000000);
    std::vector<unsigned int> baseline = BPStandin::MemStat();
    Input in{data, size};
    BPStandin::SetSessionRelease((in.Byte() & 1) ? BPStandin::RELEASE_AFTER_TIMEOUT : BPStandin::RELEASE_AT_ONCE);
    BP::IService *svc = CreateBusinessService();
    if (svc == nullptr) {
        return 0;
    }
    svc->m_uiResendInterval = in.Byte();
    svc->m_uiResendTimes = in.Byte() % 20;
    svc->Init();
    // Per transaction id: the type of its last request and the time of its
    // last send (0: never sent).
    uint16_t lastType[16] = {};
    time_t lastSend[16] = {};
    for (int ops = 0; in.n > 0 && ops < 400; ++ops) {
        uint8_t op = in.Byte();
        int t = op >> 4;
        std::string tid = "T" + std::to_string(t);
        switch (op & 7) {
        case 0:
        case 1: { // a request of any type
            uint16_t type = static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
            lastType[t] = type;
            Deliver(svc, type, tid, Header(type, tid, 0, in.Bytes(in.Byte() % 64)), true);
            break;
        }
        case 2:
        case 7: { // a response to the last request of the id, with a code
            uint32_t code = (in.Byte() & 1) ? 0 : 109100065;
            uint16_t type = static_cast<uint16_t>(lastType[t] + 0x9000 + (op & 8 ? in.Byte() : 0));
            // A response within a session time-out of a send of its id is
            // known to the service; an older one may be taken for a request.
            bool known = lastSend[t] != 0 && BPStandin::Now() - lastSend[t] <= SESSION_TIMEOUT;
            Deliver(svc, type, tid, Header(type, tid, code, "", known ? RESPONSE_MARK : LATE_MARK), true,
                    known ? RESPONSE_LINK : REQUEST_LINK);
            break;
        }
        case 3: { // arbitrary bytes under any id and type, or no block
            unsigned int reqId = static_cast<unsigned int>(in.Byte()) << 8 | in.Byte();
            std::string bytes = in.Bytes(in.Byte());
            if (!bytes.empty() && bytes[0] == RESPONSE_MARK) {
                bytes[0] = LATE_MARK;
            }
            Deliver(svc, reqId, tid, bytes, (op & 8) == 0);
            break;
        }
        case 4:
        case 5: // time passes
            BPStandin::Advance(in.Byte() % 70);
            svc->Routing();
            break;
        default: // the dispatcher refuses the next sends
            BPStandin::ScriptOutResults(std::vector<int>(in.Byte() % 4, 1));
            break;
        }
        for (const BPStandin::OutRecord &r : BPStandin::TakeOutRequests()) {
            if (r.linkId == RESPONSE_LINK || (!r.bytes.empty() && r.bytes[0] == RESPONSE_MARK)) {
                std::fprintf(stderr, "a response went out as a request (%s)\n", r.transId.c_str());
                std::abort();
            }
            if (r.transId.size() == 2 || r.transId.size() == 3) {
                lastSend[std::stoi(r.transId.substr(1))] = r.at;
            }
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
