#include "nss_register_msg.h"

#include "NssLog.h"
#include "vestolk.h"

static const char *const SRC = "nss_register_msg";

CNssRegisterMsg::CNssRegisterMsg() : m_uiDigestLen(0)
{
    memset(m_szDeviceCode, 0, sizeof(m_szDeviceCode));
    memset(m_szDigest, 0, sizeof(m_szDigest));
}

CNssRegisterMsg::CNssRegisterMsg(unsigned short msgType, unsigned int opaque, const char *transNo, unsigned int rspCode,
                                 unsigned int traceId)
    : CNssMsgBase(msgType, opaque, transNo, rspCode, traceId), m_uiDigestLen(0)
{
    memset(m_szDeviceCode, 0, sizeof(m_szDeviceCode));
    memset(m_szDigest, 0, sizeof(m_szDigest));
}

CNssRegisterMsg::~CNssRegisterMsg() {}

void CNssRegisterMsg::SetDeviceCode(const char *code)
{
    memset(m_szDeviceCode, 0, sizeof(m_szDeviceCode));
    if (code != nullptr) {
        (void)strncpy_s(m_szDeviceCode, sizeof(m_szDeviceCode), code, NSS_DEVICE_CODE_LEN);
    }
}

void CNssRegisterMsg::SetDigest(const char *digest, unsigned int len)
{
    if (digest == nullptr || len > NSS_DIGEST_MAX_LEN) {
        return;
    }
    memset(m_szDigest, 0, sizeof(m_szDigest));
    (void)strncpy_s(m_szDigest, sizeof(m_szDigest), digest, NSS_DIGEST_MAX_LEN);
    m_uiDigestLen = len;
}

unsigned int CNssRegisterMsg::GetMsgLength()
{
    return NSS_REGISTER_MIN_LEN + m_uiDigestLen;
}

unsigned int CNssRegisterMsg::decodeStream(const char *buf, int len)
{
    unsigned int ret = CNssMsgBase::decodeStream(buf, len);
    if (ret != NSS_OK) {
        NSS_ERROR(SRC, "decode failed.", "stream error");
        return ret;
    }
    if (len < static_cast<int>(NSS_REGISTER_MIN_LEN)) {
        NSS_ERROR(SRC, "failed Message content length < min length.", "$message length=%d,min length=%d", len,
                  NSS_REGISTER_MIN_LEN);
        return NSS_ERR_LENGTH;
    }
    memset(m_szDeviceCode, 0, sizeof(m_szDeviceCode));
    (void)memcpy_s(m_szDeviceCode, sizeof(m_szDeviceCode), buf + NSS_HEAD_LEN, NSS_DEVICE_CODE_LEN);
    int digestLen = static_cast<int>(m_stHeader.uiPacketLength - NSS_REGISTER_MIN_LEN);
    if (digestLen == 0) {
        return NSS_OK;
    }
    if (digestLen < 0 || digestLen > static_cast<int>(NSS_DIGEST_MAX_LEN) ||
        digestLen > len - static_cast<int>(NSS_REGISTER_MIN_LEN)) {
        NSS_LOG(BP_LOG_WARNING, SRC, "failed register digest", "$digest len=%d, max len=%u, msg len=%d.", digestLen,
                NSS_DIGEST_MAX_LEN, len);
        return NSS_OK;
    }
    memset(m_szDigest, 0, sizeof(m_szDigest));
    (void)memcpy_s(m_szDigest, sizeof(m_szDigest), buf + NSS_REGISTER_MIN_LEN, digestLen);
    m_uiDigestLen = static_cast<unsigned int>(digestLen);
    return NSS_OK;
}

unsigned int CNssRegisterMsg::encode(ACE_Message_Block *block)
{
    unsigned int ret = CNssMsgBase::encode(block);
    if (ret != NSS_OK) {
        NSS_ERROR(SRC, "encode failed.", "msgblock error");
        return ret;
    }
    unsigned int total = GetMsgLength();
    if (block->size() < total) {
        NSS_ERROR(SRC, "massage buff length < real size.", "$buff length=%d,$real size=%d",
                  static_cast<int>(block->size()), static_cast<int>(total));
        return NSS_ERR_LENGTH;
    }
    char *content = GetContentBuff(block);
    if (content == nullptr) {
        NSS_ERROR(SRC, "get content buff failed.", "pszcontent is null");
        return NSS_ERR_NULL;
    }
    memcpy(content, m_szDeviceCode, NSS_DEVICE_CODE_LEN);
    if (m_uiDigestLen > 0) {
        memcpy(content + NSS_DEVICE_CODE_LEN, m_szDigest, m_uiDigestLen);
    }
    block->wr_ptr(NSS_DEVICE_CODE_LEN + static_cast<size_t>(m_uiDigestLen));
    return NSS_OK;
}
