// The link, protocol and message-handle interfaces that the framework
// offers a protocol plug-in, with the records that cross between them.
#ifndef BP_PROTOCOL_H
#define BP_PROTOCOL_H

#include <cstddef>
#include <cstring>
#include <list>
#include <string>

#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_time.h>

#include "BPCmd.h"
#include "BPFrameServices.h"

namespace BP {

// A protocol plug-in derives from IProtocol and IMsgHandle and works on an ILink, which supplies
// sending, receiving, addresses and the element the link belongs to. The framework sets the
// protocol's link before it calls any operation, then passes commands in through HandleCmd and
// link events through the Notify calls. The protocol owns its message handle but not its link, and
// also carries the authentication settings and the list of message types that belong to
// authentication. The two packed records have fixed byte layouts, so their field order and sizes
// cannot change freely.
enum ProtocolAuthType { AUTH_TYPE_NONE = 0, AUTH_TYPE_DIGEST = 1 };

// The values are fixed and leave gaps at 0, 1 and 3, so they cannot serve as an index or be walked
// in sequence.
enum enLinkState { LINK_STATE_LOGGED_IN = 2, LINK_STATE_CLOSED = 4, LINK_STATE_TIMEOUT = 5 };

#pragma pack(push, 1)
// Sent with a create-link result.
struct stNetElementInfo {
    char szText[65];
    char szName[65];
    unsigned short usiValue1;
    unsigned short usiValue2;
    unsigned char ucValue3;
    unsigned int uiValue4;
    unsigned char ucValue5;
    unsigned char ucValue6;
    unsigned char ucValue7;

    // The character arrays have no initial value of their own, so both are zeroed here; otherwise
    // leftover memory would travel in the record. Three of the one-byte fields start at 1, not 0.
    stNetElementInfo() : usiValue1(0), usiValue2(0), ucValue3(1), uiValue4(0), ucValue5(1), ucValue6(0), ucValue7(1)
    {
        memset(szText, 0, sizeof(szText));
        memset(szName, 0, sizeof(szName));
    }
    // At most 64 characters; the rest of the field stays zero.
    void SetName(const std::string &name)
    {
        // Clearing first keeps the tail of an earlier, longer name out of the field: without it,
        // "abcdef" followed by "xy" would read "xycdef".
        memset(szName, 0, sizeof(szName));
        // One byte is held back for the terminator: a name of 70 characters gives n = 64, and
        // szName[64] keeps its zero.
        size_t n = name.size() < sizeof(szName) - 1 ? name.size() : sizeof(szName) - 1;
        memcpy(szName, name.data(), n);
    }
};
// Link-status report: integers in host order.
struct stLinkStatusInfo {
    unsigned int uiLinkState;
    char szLinkId[40];
    char szDeviceId[40];
    char szPeerIp[16];
    unsigned int uiPeerPort;
    char szLocalIp[16];
    unsigned int uiLocalPort;
    unsigned int uiDeviceNameLen;
    // There is room for one byte only; a longer name written here would run into uiPeerVersion,
    // which follows directly at offset 129.
    char szDeviceName[1];
    unsigned int uiPeerVersion;
    unsigned char ucReserved;
};
#pragma pack(pop)
static_assert(sizeof(stLinkStatusInfo) == 134, "stLinkStatusInfo is 134 bytes");
static_assert(offsetof(stLinkStatusInfo, uiPeerVersion) == 129, "peer version at offset 129");
static_assert(sizeof(stNetElementInfo) == 142, "stNetElementInfo is 142 bytes on the wire");

class CBPKeyConfig {
public:
    std::string m_strValue1;
    std::string m_strValue2;
    std::string m_strValue3;
    std::string m_strValue4;
};

// The framework's link object.
class ILink {
public:
    ILink()
        : m_bNeedSwitchId(false), m_uiPeerVersion(0), m_pNetElement(nullptr), m_tDeadline(0), m_bAsyncCreateLink(false)
    {
    }
    // The element pointer is not released here, so a link does not own its element.
    virtual ~ILink() {}
    virtual void Close() = 0;
    // 0 when sent; the flag marks heartbeat requests and replies.
    virtual int Send(const char *data, unsigned int len, bool heartbeat) = 0;
    // The number of bytes read; below 1 on failure or when nothing waits.
    virtual int Recv(char *buf, unsigned int room) = 0;
    virtual std::string &GetId() = 0;
    virtual int Reserved() = 0;
    virtual std::string GetNetElementName() = 0;

    bool IsNeedSwitchId() { return m_bNeedSwitchId; }
    // Changes the id held in this object only; the element learns of a new id through
    // INetElement::UpdateLink, which is a separate call.
    void SetId(const std::string &id) { m_strId = id; }
    std::string &GetLocalLInkId() { return m_strLocalLinkId; }
    ACE_INET_Addr GetLocalAddr() const { return m_localAddr; }
    ACE_INET_Addr GetPeerAddr() const { return m_peerAddr; }
    void SetPeerVersionInfo(unsigned int version) { m_uiPeerVersion = version; }
    unsigned int GetPeerVersionInfo() { return m_uiPeerVersion; }
    INetElement *GetElement() { return m_pNetElement; }
    // A link without an element gives 0, which a caller cannot tell from an element whose own type
    // is 0.
    int GetElementType() const { return m_pNetElement != nullptr ? m_pNetElement->GetType() : 0; }
    bool IsClient() { return m_pNetElement != nullptr && m_pNetElement->IsClient(); }
    std::string GetTransId() const { return m_strTransId; }
    // The deadline is an absolute time: 30 seconds set at second 1000 stores 1030. Zero stores 0
    // instead of the current time, which clears an earlier deadline.
    void SetTimeout(unsigned int s) { m_tDeadline = s == 0 ? 0 : ACE_OS::gettimeofday().sec() + s; }
    bool IsAsyncCreateLink() { return m_bAsyncCreateLink; }
    void SetAsyncCreateLink(bool async) { m_bAsyncCreateLink = async; }

protected:
    // These fields are protected and several have no setter here, among them the addresses, the
    // element and the transaction id, so a derived link has to fill them.
    bool m_bNeedSwitchId;
    std::string m_strId;
    std::string m_strLocalLinkId;
    ACE_INET_Addr m_localAddr;
    ACE_INET_Addr m_peerAddr;
    unsigned int m_uiPeerVersion;
    INetElement *m_pNetElement;
    std::string m_strTransId;
    time_t m_tDeadline;
    bool m_bAsyncCreateLink;
};

class IMsgHandle {
public:
    virtual ~IMsgHandle() {}
    virtual void HandlePkg(const std::string &transNo, int elemType, const std::string &linkId, const char *pkg,
                           unsigned int len) = 0;
    // The default returns true without looking at the package, so a handle overrides it only if it
    // has a login decision to make.
    virtual bool OnLoginServer(const std::string & /*transNo*/, int /*elemType*/, const std::string & /*linkId*/,
                               const char * /*pkg*/, unsigned int /*len*/)
    {
        return true;
    }
};

class IProtocol {
public:
    // A protocol counts as authenticated from the start; one that must wait for a login needs
    // SetAuthFlag(false) first.
    IProtocol()
        : m_pILink(nullptr), m_pMsgHandle(nullptr), m_bAuthed(true), m_connectTime(0), m_authType(AUTH_TYPE_NONE)
    {
    }
    virtual ~IProtocol()
    {
        // Deleting the handle also takes one off counter 200, so whoever attaches a handle must
        // have added one for it. A protocol without a handle leaves the counter alone.
        if (m_pMsgHandle != nullptr) {
            delete m_pMsgHandle;
            m_pMsgHandle = nullptr;
            --g_bp_memstat[200];
        }
    }
    virtual void HandleCmd(CCmd *cmd) = 0;
    virtual void Routing() = 0;
    virtual void NotifyOpen() = 0;
    virtual void NotifyClose() = 0;
    virtual void NotifyTimeout() = 0;
    // 0 when the waiting bytes were handled.
    virtual int NotifyRecv() = 0;
    virtual void LinkStatusReport(enLinkState state, const char *transId) = 0;

    void SetAuthType(ProtocolAuthType type) { m_authType = type; }
    ProtocolAuthType GetAuthType() const { return m_authType; }
    void SetAuthKey(const std::string &key) { m_authKey = key; }
    void SetAuthKeyIv(const std::string &iv) { m_authKeyIv = iv; }
    void SetAuthMessageList(const std::list<unsigned int> &types) { m_authMsgList = types; }
    void SetAuthFlag(bool authed) { m_bAuthed = authed; }
    bool IsAuthed() { return m_bAuthed; }
    time_t GetConnectTime() const { return m_connectTime; }
    void SetConnectTime(long t) { m_connectTime = t; }
    // Searches the list from front to back; with an empty list no type is an authentication
    // message.
    bool IsAuthMessage(unsigned int type)
    {
        for (std::list<unsigned int>::const_iterator it = m_authMsgList.begin(); it != m_authMsgList.end(); ++it) {
            if (*it == type) {
                return true;
            }
        }
        return false;
    }

    // Set by the framework before it calls any operation.
    ILink *m_pILink;
    // Owned by the protocol and deleted with it, so it must come from new and must not be deleted
    // elsewhere while it is still set.
    IMsgHandle *m_pMsgHandle;

protected:
    bool m_bAuthed;
    time_t m_connectTime;
    ProtocolAuthType m_authType;
    std::string m_authKey;
    std::string m_authKeyIv;
    std::list<unsigned int> m_authMsgList;

private:
    // Copying is blocked because two protocols holding the same handle would both delete it.
    IProtocol(const IProtocol &);
    IProtocol &operator=(const IProtocol &);
};

// Base of a plug-in's link creater. Constructor and destructor are the
// framework's; it fills the settings before it asks for protocol objects.
class ILinkCreater {
public:
    ILinkCreater();
    virtual ~ILinkCreater();
    virtual IMsgHandle *BuildMsgHandle() = 0;
    virtual IProtocol *BuildProtocol() = 0;

    unsigned int m_uiLoginTimeout;
    unsigned int m_uiHeartbeatInterval;
    unsigned int m_uiRecvBufferSize;
    ProtocolAuthType m_authType;
    std::string m_authKey;
    std::string m_authKeyIv;
    std::list<unsigned int> m_authMsgList;
    // Refuse every login of header version 0x0100 (off: old peers log in).
    bool m_bRefuseLegacyLogin;
};

} // namespace BP

#endif
