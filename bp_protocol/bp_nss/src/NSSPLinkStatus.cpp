// The NSS protocol engine's link status reports to the dispatcher.
#include "NSSP.h"

#include <cstring>
#include <new>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "NSSLockout.h"
#include "NssLog.h"
#include "vestolk.h"

namespace BP {

static const char *const SRC = "NSSP";

// ---- link status -------------------------------------------------------

// The numeric address, at most 16 characters: for IPv4 (and v4-mapped
// peers) the text before the port's colon; an IPv6 text is cut to 16.
static void PutAddress(char (&field)[16], unsigned int &port, const ACE_INET_Addr &addr)
{
    char text[64] = {0};
    if (NssIsIpv6Peer(addr)) {
        (void)addr.get_host_addr(text, sizeof(text));
    } else {
        in_addr a;
        a.s_addr = htonl(addr.get_ip_address());
        (void)inet_ntop(AF_INET, &a, text, sizeof(text));
    }
    size_t n = strnlen(text, sizeof(field));
    memcpy(field, text, n);
    port = addr.get_port_number();
}

static CCmd *NewCommand(ACE_Message_Block *block)
{
    CCmd *cmd = new (std::nothrow) CCmd;
    if (cmd == nullptr) {
        return nullptr;
    }
    ++g_bp_memstat[200];
    cmd->SetMsgBlock(block);
    return cmd;
}

void CNSSP::LinkStatusReport(enLinkState state, const char *transId)
{
    if (m_pILink == nullptr) {
        return;
    }
    stLinkStatusInfo info;
    memset(&info, 0, sizeof(info));
    info.uiLinkState = static_cast<unsigned int>(state);
    const std::string &id = m_pILink->GetId();
    memcpy(info.szLinkId, id.data(), id.size() < sizeof(info.szLinkId) ? id.size() : sizeof(info.szLinkId));
    (void)strncpy_s(info.szDeviceId, sizeof(info.szDeviceId), m_deviceId.c_str(), sizeof(info.szDeviceId) - 1);
    PutAddress(info.szPeerIp, info.uiPeerPort, m_pILink->GetPeerAddr());
    PutAddress(info.szLocalIp, info.uiLocalPort, m_pILink->GetLocalAddr());
    info.uiDeviceNameLen = 0;
    info.uiPeerVersion = m_pILink->GetPeerVersionInfo();

    ACE_Message_Block *block = NewDataBlock(reinterpret_cast<const char *>(&info), sizeof(info));
    if (block == nullptr) {
        NSS_ERROR(SRC, "link status report error", "new ace message block failed");
        return;
    }
    ++g_bp_memstat[200];
    CCmd *cmd = NewCommand(block);
    if (cmd == nullptr) {
        NSS_ERROR(SRC, "link status report error", "new cmd failed");
        block->release();
        --g_bp_memstat[200];
        return;
    }
    cmd->SetCmdType(CMD_TYPE_LINK_MSG);
    cmd->SetNetElemType(m_pILink->GetElementType());
    cmd->SetNetLinkID(id);
    cmd->SetTransID(transId != nullptr ? transId : "");
    cmd->SetReqID(NSS_LINK_STATUS_REQ_ID);
    cmd->SetNetLinkVersion(m_pILink->GetPeerVersionInfo());
    if (CDispatcher::instance()->dispatcherMsgIn(cmd, false, 0, false) != 0) {
        NSS_ERROR(SRC, "dispatcher cmd ", "failed");
    }
}

bool CNSSP::NotifyCreateLinkSync(bool)
{
    NSS_TRACE(SRC, "send create link sync resp cmd start");
    bool result = false;
    stNetElementInfo info;
    info.SetName(m_pILink->GetNetElementName());
    ACE_Message_Block *block = NewDataBlock(reinterpret_cast<const char *>(&info), sizeof(info));
    CCmd *cmd = nullptr;
    if (block != nullptr) {
        ++g_bp_memstat[200];
        cmd = NewCommand(block);
        if (cmd == nullptr) {
            block->release();
            --g_bp_memstat[200];
        }
    }
    if (cmd == nullptr) {
        NSS_ERROR(SRC, "send create link sync resp cmd", "$block=null");
    } else {
        cmd->SetCmdType(CMD_TYPE_CREATE_LINK_RSP);
        cmd->SetTransID(m_pILink->GetTransId());
        cmd->SetNetElemType(m_pILink->GetElementType());
        cmd->SetNetLinkID(m_pILink->GetId());
        cmd->SetNetLinkVersion(m_pILink->GetPeerVersionInfo());
        NSS_LOG(BP_LOG_INFO, SRC, "notify up level link sync resp created", "");
        if (CDispatcher::instance()->dispatcherMsgIn(cmd, false, 0, false) == 0) {
            m_pILink->SetAsyncCreateLink(true);
            result = true;
        } else {
            NSS_ERROR(SRC, "notify creat link sync resp", "$dispatch_msg=fail");
        }
    }
    NSS_TRACE(SRC, "send create link sync resp cmd end");
    return result;
}

} // namespace BP
