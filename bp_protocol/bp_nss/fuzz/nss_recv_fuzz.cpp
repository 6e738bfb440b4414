// The engine's receive path on arbitrary bytes, delivered in chunks, with
// the settings, side and login state chosen by the first two bytes. Every
// allocation counter must be back where it was once the link is closed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BPFrameStandin.h"
#include "NSSLinkCreater.h"
#include "NSSP.h"

namespace {

// Builds a bare 116-byte header: version 0x0100, the type and the total length, all big-endian,
// with the other bytes left at zero. The length has to count the header itself, so 156 is stored
// as 00 00 00 9C.
std::string Header(unsigned short type, unsigned int len)
{
    std::string h(116, '\0');
    h[0] = 0x01;
    h[2] = char(type >> 8);
    h[3] = char(type);
    h[112] = char(len >> 24);
    h[113] = char(len >> 16);
    h[114] = char(len >> 8);
    h[115] = char(len);
    return h;
}

// Created on first use and kept for the life of the process. The caller fetches it before taking
// the baseline, so its own allocation count is already part of the baseline.
BP::ILinkCreater *Creater()
{
    static BP::ILinkCreater *creater = static_cast<BP::ILinkCreater *>(CreateLinkCreater());
    return creater;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BPStandin::Reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const unsigned char mode = data[0];
    // A zero byte delivers the rest in one piece, which also keeps the step of the loop below from
    // being zero. A value of 5 splits 12 payload bytes into 5, 5 and 2.
    const size_t chunk = data[1] == 0 ? size : data[1];
    BP::ILinkCreater *creater = Creater();
    std::vector<unsigned int> baseline = BPStandin::MemStat();
    {
        // Size 0 leaves the protocol without a receive buffer, and 116 holds exactly one header,
        // so longer messages must be assembled over several reads.
        static const unsigned int sizes[] = {0, 116, 300, 1048576};
        creater->m_uiRecvBufferSize = sizes[(mode >> 4) & 3];
        creater->m_uiHeartbeatInterval = 10;
        creater->m_uiLoginTimeout = 30;
        creater->m_authType = (mode & 2) ? BP::AUTH_TYPE_DIGEST : BP::AUTH_TYPE_NONE;
        creater->m_authKey = (mode & 4) ? BPStandin::EncipherKey("fuzz-key") : std::string();
        creater->m_authMsgList = {0x0010};
        creater->m_bRefuseLegacyLogin = (mode & 0x80) != 0;

        const bool client = (mode & 1) != 0;
        BPStandin::NetElement element(9, client, "FZ");
        BPStandin::MemLink link(&element, "fz-link", "FZ");
        BPStandin::MemLink peer(&element, "peer", "PEER");
        BPStandin::MemLink::Connect(link, peer);
        link.recordSends = false;
        peer.recordSends = false;
        link.SetNeedSwitchId(true);
        link.SetAddresses("10.0.0.1", 1, "10.0.0.2", 2);
        BP::CNSSP *proto = static_cast<BP::CNSSP *>(creater->BuildProtocol());
        proto->m_pILink = &link;
        proto->m_pMsgHandle = creater->BuildMsgHandle();
        proto->NotifyOpen();
        if ((mode & 8) != 0 && !client) {
            // 156 is the 116-byte header plus a 40-byte device code, here "PEER" and 36 zeros,
            // with no digest behind it.
            link.Inject(Header(0x0000, 156) + std::string("PEER") + std::string(36, '\0'));
            proto->NotifyRecv();
        }
        for (size_t at = 2; at < size && !link.closed; at += chunk) {
            size_t n = size - at < chunk ? size - at : chunk;
            link.Inject(std::string(reinterpret_cast<const char *>(data) + at, n));
            // One NotifyRecv reads no more than the buffer has free, so a single chunk can need
            // several calls.
            while (link.Pending() > 0 && !link.closed && proto->IsOpened()) {
                proto->NotifyRecv();
            }
            if ((mode & 0x40) != 0) {
                BPStandin::Advance(7);
                proto->Routing();
            }
        }
        proto->NotifyClose();
        delete proto;
        // BuildProtocol counted the object in slot 200, and the code that deletes it takes that
        // count back.
        --g_bp_memstat[200];
    }
    (void)BPStandin::TakeCommands();
    (void)BPStandin::TakeInMessages();
    BPStandin::ClearLogs();
    if (BPStandin::MemStat() != baseline) {
        abort(); // a block, buffer or command leaked or was released twice
    }
    return 0;
}
