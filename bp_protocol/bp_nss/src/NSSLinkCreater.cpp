/*
 * Builds the objects the framework needs for an NSS link: the exported factory returns a creater,
 * which in turn builds the message handle and the protocol engine. The link settings are fields of
 * the creater and are passed on while a protocol is being built, so they must be set before
 * BuildProtocol() is called. Allocations do not throw; a failure shows as a null result, and each
 * success adds one to counter slot 200.
 */
#include "NSSLinkCreater.h"

#include <new>

#include "NSSMsgHandle.h"
#include "NSSP.h"
#include "NssLog.h"

namespace BP {

static const char *const SRC = "NSSLinkCreater";

// A framework built before the legacy-login setting existed does not set it
// in its part of the creater: old peers keep logging in unless it is turned on.
CNSSLinkCreater::CNSSLinkCreater()
{
    m_bRefuseLegacyLogin = false;
}

CNSSLinkCreater::~CNSSLinkCreater() {}

IMsgHandle *CNSSLinkCreater::BuildMsgHandle()
{
    NSS_TRACE(SRC, "NSS Link Creater Build Msg Handle");
    CNSSMsgHandle *handle = new (std::nothrow) CNSSMsgHandle;
    if (handle != nullptr) {
        ++g_bp_memstat[200];
    }
    return handle;
}

IProtocol *CNSSLinkCreater::BuildProtocol()
{
    NSS_TRACE(SRC, "NSS Link Creater Build Protocol start");
    CNSSP *protocol = new (std::nothrow) CNSSP;
    if (protocol == nullptr) {
        NSS_ERROR(SRC, "build nss protocol stack obj failed.", "");
        return nullptr;
    }
    ++g_bp_memstat[200];
    // The settings must be in place before the protocol is opened: NotifyOpen sizes the receive
    // buffer from them and, on a client, starts the login.
    protocol->SetHeartBeat(m_uiHeartbeatInterval);
    protocol->SetTimeout(m_uiLoginTimeout);
    protocol->SetBufferSize(m_uiRecvBufferSize);
    protocol->SetAuthType(m_authType);
    protocol->SetAuthKey(m_authKey);
    protocol->SetAuthKeyIv(m_authKeyIv);
    protocol->SetAuthMessageList(m_authMsgList);
    protocol->SetRefuseLegacyLogin(m_bRefuseLegacyLogin);
    NSS_TRACE(SRC, "NSS Link Creater Build Protocol end");
    return protocol;
}

} // namespace BP

extern "C" void *CreateLinkCreater()
{
    NSS_TRACE("NSSLinkCreater", "Link Creater  Create Link Creater start");
    BP::CNSSLinkCreater *creater = new (std::nothrow) BP::CNSSLinkCreater;
    if (creater == nullptr) {
        NSS_ERROR("NSSLinkCreater", "create nss link creater obj failed", "");
        return nullptr;
    }
    ++g_bp_memstat[200];
    NSS_TRACE("NSSLinkCreater", "Link Creater  Create Link Creater end");
    return creater;
}
