// Login of an NSS link: the register exchange, the challenge-response
// digest and the lock-out of peers that keep sending wrong digests.
#include <cstring>
#include <new>

#include <ace/Guard_T.h>

#include "BPSecurity.h"
#include "NSSLockout.h"
#include "NSSP.h"
#include "NssLog.h"
#include "kpz_random.h"
#include "nss_register_msg.h"
#include "vestolk.h"

namespace BP {

static const char *const SRC = "NSSP";

// Joins the link id and the deciphered key; the same on both ends.
static const char DIGEST_SEPARATOR = ':';
static const unsigned int KEY_BUFFER_LEN = 33;
static const unsigned int NONCE_BYTES = 16;

static void Wipe(void *p, size_t n)
{
    if (p != nullptr && n > 0) {
        explicit_bzero(p, n);
    }
}

// Compares without an early exit, so the time taken does not tell how much
// of a guessed digest was right.
static bool SameDigest(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    }
    return diff == 0;
}

static std::string TransNoOf(const NssMsgHeader &header)
{
    return std::string(header.szTransactionNo, strnlen(header.szTransactionNo, sizeof(header.szTransactionNo)));
}

// The peer's version byte, read as signed and widened.
static unsigned int PeerVersionOf(const NssMsgHeader &header)
{
    return static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(header.szReserve[1])));
}

// ---- client ------------------------------------------------------------

int CNSSP::Login()
{
    if (SendRegistReqMsg()) {
        m_loginFlag = LOGIN_ING;
        return 0;
    }
    NSS_LOG(BP_LOG_INFO, SRC, "nss send login end", "loginmsg=fail");
    return 1;
}

bool CNSSP::SendRegistReqMsg()
{
    const std::string localId = m_pILink->GetLocalLInkId();
    NSS_LOG(BP_LOG_INFO, SRC, "nss send login start", "login is start, linkid=%s", localId.c_str());
    std::string transId = CMKTransID::Instance()->GenerateTransID();
    CNssRegisterMsg msg(NSS_MSG_REGISTER_REQ, 0, transId.c_str(), 0, 0);
    msg.GetHeader().usiVersion = NSS_VERSION_CHALLENGE;
    msg.GetHeader().szReserve[1] = 1;
    NSS_LOG(BP_LOG_INFO, SRC, "SendRegistReqMsg", "tHeader.szReserve[1] =%d", msg.GetHeader().szReserve[1]);
    msg.SetDeviceCode(localId.c_str());

    std::string digest;
    CalcRegisterDigest(digest, localId, m_nonce.empty() ? TransNoOf(msg.GetHeader()) : m_nonce);
    if (!digest.empty()) {
        msg.SetDigest(digest.c_str(), static_cast<unsigned int>(digest.size()));
    }
    static const NssSendTexts texts = {"Send Regist Req failed", "BP_NEW MsgBlock failed",
                                       "encode Nss Register Msg failed", "register message error"};
    if (SendEncoded(msg, false, texts) != 0) {
        NSS_ERROR(SRC, "nss send login end", "login is end");
        return false;
    }
    return true;
}

int CNSSP::ProcessLoginRsp(const char *msg, unsigned int len)
{
    CNssRegisterMsg rsp;
    if (rsp.decodeStream(msg, static_cast<int>(len)) != 0) {
        NSS_ERROR(SRC, "process nss login resp failed", "decode register resp failed.");
        return 1;
    }
    unsigned int code = rsp.GetHeader().uiRspCode;
    if (code == NSS_RSP_NOT_AUTH) {
        m_nonce = rsp.GetDeviceCode();
        (void)SendRegistReqMsg();
        NSS_LOG(BP_LOG_WARNING, SRC, "process login response", "not auth, need to login again.");
        return 0;
    }
    if (code != NSS_RSP_SUCCESS) {
        NSS_ERROR(SRC, "nss login to server, FAIL", "$code=%d,DeviceName=%s", static_cast<int>(code),
                  m_deviceName.c_str());
        return 1;
    }
    m_loginFlag = LOGIN_OK;
    m_heartbeatStamp = Now();
    NSS_LOG(BP_LOG_INFO, SRC, "in client ProcessLoginRsp", "linkid=%s, registerRsp.GetHeader().szReserve[1] = %d",
            m_pILink->GetId().c_str(), rsp.GetHeader().szReserve[1]);
    m_pILink->SetPeerVersionInfo(PeerVersionOf(rsp.GetHeader()));
    std::string peerId = rsp.GetDeviceCode();
    if (!UpdateLinkId(peerId)) {
        NSS_ERROR(SRC, "in process login resp, update to link failed", "$id=%s", peerId.c_str());
        return 1;
    }
    m_pILink->SetTimeout(0);
    if (m_pILink->IsAsyncCreateLink()) {
        LinkStatusReport(LINK_STATE_LOGGED_IN, TransNoOf(rsp.GetHeader()).c_str());
    } else {
        (void)NotifyCreateLinkSync(true);
    }
    NSS_LOG(BP_LOG_INFO, SRC, "in client, NSS login to server success", "peer linkID=%s", peerId.c_str());
    return 0;
}

// ---- server ------------------------------------------------------------

int CNSSP::ProcessLoginReq(const char *msg, unsigned int len)
{
    m_loginFlag = LOGIN_CHECK;
    CNssRegisterMsg req;
    if (req.decodeStream(msg, static_cast<int>(len)) != 0) {
        NSS_ERROR(SRC, "nss client login failed", "decode register request failed.");
        return 1;
    }
    const NssMsgHeader &header = req.GetHeader();
    std::string transNo = TransNoOf(header);
    if (m_bRefuseLegacyLogin && header.usiVersion != NSS_VERSION_CHALLENGE) {
        NSS_ERROR(SRC, "nss client login failed", "login of version 0x%04x refused", header.usiVersion);
        return 1;
    }
    if (m_pMsgHandle == nullptr ||
        !m_pMsgHandle->OnLoginServer(transNo, m_pILink->GetElementType(), m_pILink->GetId(), msg, len)) {
        NSS_ERROR(SRC, "nss client login failed", "not pass the OnLoginServer");
        return 1;
    }
    NSS_LOG(BP_LOG_INFO, SRC, "in Server ProcessLoginReq", "linkid=%s, nssHeader.szReserve[1] = %d",
            m_pILink->GetId().c_str(), header.szReserve[1]);
    m_pILink->SetPeerVersionInfo(PeerVersionOf(header));

    std::string digest(req.GetDigest());
    bool verified = false;
    if (m_authType != AUTH_TYPE_NONE && !digest.empty() && !m_authKey.empty()) {
        if (header.usiVersion == NSS_VERSION_CHALLENGE && m_nonce.empty()) {
            unsigned char random[NONCE_BYTES] = {0};
            if (GenerateRandom(random, static_cast<int>(NONCE_BYTES)) != 0) {
                NSS_ERROR(SRC, "generate random chars for linkid ", "failed.");
                return 1;
            }
            unsigned int size = CBB::CBase64::GetEncodeBinarySize(NONCE_BYTES);
            char *nonce = new (std::nothrow) char[size];
            if (nonce == nullptr) {
                NSS_ERROR(SRC, "ProcessLoginReq", "nonceTmp == NULL.");
                return 1;
            }
            memset(nonce, 0, size);
            (void)CBB::CBase64::base64_encode(random, NONCE_BYTES, nonce);
            m_nonce.assign(nonce, strnlen(nonce, size));
            delete[] nonce;
            NssRememberNonce(m_nonce, ::time(nullptr));
            (void)SendRegistRespMsg(&header, NSS_RSP_NOT_AUTH);
            NSS_LOG(BP_LOG_WARNING, SRC, "in client, NSS login to server success", "not auth, linkID=%s",
                    m_pILink->GetId().c_str());
            return 0;
        }
        std::string challenge = m_nonce.empty() ? transNo : m_nonce;
        if (IsClinetLocked()) {
            NSS_ERROR(SRC, "nss client login", "Client IP or link id is locked.");
            return 1;
        }
        if (m_nonce.empty()) {
            // Verified over its own transaction number: one that is a nonce
            // we issued is a challenged exchange replayed without challenge.
            NssNonceCheck seen = NssCheckNonce(transNo, ::time(nullptr));
            if (seen != NSS_NONCE_UNKNOWN) {
                NSS_ERROR(SRC, "nss client login",
                          seen == NSS_NONCE_ISSUED ? "transaction number is a nonce of this server."
                                                   : "issued nonces not all known, login without challenge refused.");
                return 1;
            }
        }
        if (CheckRegDigest(digest, req.GetDeviceCode(), challenge)) {
            NSS_TRACE(SRC, "nss client login, check digest success.");
            m_bAuthed = true;
            verified = true;
        } else {
            NSS_LOG(BP_LOG_WARNING, SRC, "nss client login", "check digest fail");
        }
    }
    if (!verified && m_authType == AUTH_TYPE_DIGEST) {
        // A later request that does not prove the key takes back what an
        // earlier one proved, before its device code becomes the link id.
        m_bAuthed = false;
    }
    std::string peerId = req.GetDeviceCode();
    if (!UpdateLinkId(peerId)) {
        NSS_ERROR(SRC, "in process login req, update to link failed", "$id=%s", peerId.c_str());
        return 1;
    }
    m_loginFlag = LOGIN_OK;
    (void)SendRegistRespMsg(&header, NSS_RSP_SUCCESS);
    NSS_LOG(BP_LOG_INFO, SRC, "in server, process nss client login", " peer LinkId = %s.", peerId.c_str());
    LinkStatusReport(LINK_STATE_LOGGED_IN, transNo.c_str());
    m_heartbeatStamp = Now();
    return 0;
}

bool CNSSP::SendRegistRespMsg(const NssMsgHeader *request, unsigned int code)
{
    if (request == nullptr) {
        return false;
    }
    CNssRegisterMsg rsp(NSS_MSG_REGISTER_RSP, request->uiOpaque, nullptr, code, request->uiTraceID);
    memcpy(rsp.GetHeader().szTransactionNo, request->szTransactionNo, sizeof(request->szTransactionNo));
    rsp.GetHeader().usiVersion = request->usiVersion;
    rsp.GetHeader().szReserve[1] = 1;
    NSS_LOG(BP_LOG_INFO, SRC, "SendRegistRespMsg", "tHeader.szReserve[1] =%d", rsp.GetHeader().szReserve[1]);
    if (code == NSS_RSP_NOT_AUTH) {
        rsp.SetDeviceCode(m_nonce.c_str());
    } else if (m_pILink->GetElement() != nullptr) {
        rsp.SetDeviceCode(m_pILink->GetElement()->GetLocalLinkId().c_str());
    }
    static const NssSendTexts texts = {"Send RegistResp failed", "BP_NEW MsgBlock failed",
                                       "encode CNssRegisterMsg failed", "message error"};
    if (SendEncoded(rsp, false, texts) != 0) {
        NSS_ERROR(SRC, "nss send login rsp end", "rsp is end");
        return false;
    }
    return true;
}

bool CNSSP::UpdateLinkId(const std::string &newId)
{
    if (!m_pILink->IsNeedSwitchId()) {
        NSS_LOG(BP_LOG_INFO, SRC, "not need to switch link id", "link id not to switch");
        return true;
    }
    if (newId.empty()) {
        NSS_LOG(BP_LOG_INFO, SRC, "link id is empty, not need to update link", "link empty");
        return true;
    }
    std::string current = m_pILink->GetId();
    if (newId == current) {
        NSS_LOG(BP_LOG_INFO, SRC, "old linkid is same as new linkid", "$oldlinkid=%s,$newlinkid=%s", current.c_str(),
                newId.c_str());
        return true;
    }
    INetElement *element = m_pILink->GetElement();
    if (element != nullptr && element->UpdateLink(current, newId) == 0) {
        m_pILink->SetId(newId);
        return true;
    }
    NSS_ERROR(SRC, "update link to id", "$linkname=%s,$idname=%s", current.c_str(), newId.c_str());
    return false;
}

// ---- digest ------------------------------------------------------------

void CNSSP::CalcRegisterDigest(std::string &digest, const std::string &linkId, const std::string &challenge)
{
    if (m_authKey.empty()) {
        return;
    }
    NSS_TRACE(SRC, "calc register digest, linkId[%s], trasID[%s].", linkId.c_str(), challenge.c_str());
    unsigned char *key = new (std::nothrow) unsigned char[KEY_BUFFER_LEN];
    if (key == nullptr) {
        NSS_LOG_CODE(BP_LOG_ERR, SRC, NSS_CODE_NO_BUFFER, "Point pszDecryptedKey is null.",
                     "Make sure there is something wrong");
        return;
    }
    memset(key, 0, KEY_BUFFER_LEN);
    bool deciphered;
    {
        std::string enciphered = m_authKey;
        CWDQ wdq;
        deciphered = wdq.getKey(reinterpret_cast<unsigned char *>(&enciphered[0]), key);
    }
    if (!deciphered) {
        Wipe(key, KEY_BUFFER_LEN);
        delete[] key;
        NSS_ERROR(SRC, "CalcRegisterDigest", "KPZ_WDQ_DecryptKey fail");
        return;
    }
    size_t keyLen = strnlen(reinterpret_cast<char *>(key), KEY_BUFFER_LEN - 1);
    size_t joinedLen = linkId.size() + 1 + keyLen;
    char *joined = new (std::nothrow) char[joinedLen + 1];
    if (joined == nullptr) {
        Wipe(key, KEY_BUFFER_LEN);
        delete[] key;
        NSS_LOG_CODE(BP_LOG_ERR, SRC, NSS_CODE_NO_BUFFER, "Point pszDecryptedKey is null.",
                     "Make sure there is something wrong");
        return;
    }
    memcpy(joined, linkId.data(), linkId.size());
    joined[linkId.size()] = DIGEST_SEPARATOR;
    memcpy(joined + linkId.size() + 1, key, keyLen);
    joined[joinedLen] = '\0';
    Wipe(key, KEY_BUFFER_LEN);
    delete[] key;

    char hex[65] = {0};
    int n = KPZ_Security_HMAC_SHA256_Hex(joined, static_cast<unsigned int>(joinedLen), challenge.data(),
                                         static_cast<unsigned int>(challenge.size()), hex);
    Wipe(joined, joinedLen + 1);
    delete[] joined;
    if (n == 0) {
        NSS_LOG_CODE(BP_LOG_ERR, SRC, 2, "calc register digest", "GetHMACSHA256Hex failed, hmace len is zero");
    }
    digest.assign(hex, strnlen(hex, sizeof(hex) - 1));
}

bool CNSSP::CheckRegDigest(const std::string &digest, const std::string &linkId, const std::string &challenge)
{
    std::string expected;
    CalcRegisterDigest(expected, linkId, challenge);
    if (expected.empty()) {
        // Our own key or digest function failed: nothing the client did.
        NSS_LOG_CODE(BP_LOG_ERR, SRC, NSS_CODE_NO_BUFFER, "NSSP check register",
                     "the digest cannot be computed, linkId[%s], transNo[%s]", linkId.c_str(), challenge.c_str());
        return false;
    }
    if (SameDigest(digest, expected)) {
        (void)ClearMap();
        return true;
    }
    (void)CheckAndLockLoginClient();
    NSS_LOG_CODE(BP_LOG_ERR, SRC, NSS_CODE_NO_BUFFER, "NSSP check register",
                 "the digest is wrong, linkId[%s], transNo[%s]", linkId.c_str(), challenge.c_str());
    return false;
}

// ---- lock-out ----------------------------------------------------------

int CNSSP::CheckAndLockLoginClient()
{
    ACE_INET_Addr peer = m_pILink->GetPeerAddr();
    std::string masked = KPZ_DesensitizeIPAddress(NssPeerText(peer));
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_mutex);
    if (!guard.locked()) {
        return 1;
    }
    time_t now = ::time(nullptr);
    NssSweepLockMap(now);
    NSS_TRACE(SRC, "CheckAndLockLoginClient client ip is [%s]", masked.c_str());
    NssLockCountFailure(NssPeerKeyOf(peer), now);
    return 0;
}

bool CNSSP::IsClinetLocked()
{
    ACE_INET_Addr peer = m_pILink->GetPeerAddr();
    std::string masked = KPZ_DesensitizeIPAddress(NssPeerText(peer));
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_mutex);
    if (!guard.locked()) {
        return false;
    }
    time_t now = ::time(nullptr);
    NSS_TRACE(SRC, "NSS login , check client lock state, IP is [%s]", masked.c_str());
    NssPeerKey key = NssPeerKeyOf(peer);
    NSSLoginLockInfo *info = NssLockFind(key);
    bool locked = false;
    if (info != nullptr && info->uiFailCount >= NSS_LOCK_FAILS) {
        if (now - info->lastFailTime < NSS_LOCK_SECONDS) {
            NSS_LOG(BP_LOG_INFO, SRC, "NSS login , check client lock status", "Client IP[%s] is locked",
                    masked.c_str());
            locked = true;
        } else {
            NssLockErase(key);
            NSS_LOG(BP_LOG_INFO, SRC, "NSS login , check client lock state",
                    "Client IP[%s] is unlocked by out lock time, remain Map size is[%lu]", masked.c_str(),
                    static_cast<unsigned long>(NssLockSize()));
        }
    }
    NssSweepLockMap(now);
    return locked;
}

int CNSSP::ClearMap()
{
    ACE_INET_Addr peer = m_pILink->GetPeerAddr();
    std::string masked = KPZ_DesensitizeIPAddress(NssPeerText(peer));
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_mutex);
    if (!guard.locked()) {
        return 1;
    }
    NssLockErase(NssPeerKeyOf(peer));
    NssSweepLockMap(::time(nullptr));
    NSS_LOG(BP_LOG_INFO, SRC, "NSS login , check client lock state",
            "Client IP[%s] is cleared, remain Map size is[%lu]", masked.c_str(),
            static_cast<unsigned long>(NssLockSize()));
    return 0;
}

} // namespace BP
