#include "nss_msg_header.h"

#include "NssLog.h"
#include "NssWire.h"
#include "vestolk.h"

static const char *const SRC = "nss_msg_header";

CNssMsgBase::CNssMsgBase()
{
    memset(&m_stHeader, 0, sizeof(m_stHeader));
}

CNssMsgBase::CNssMsgBase(unsigned short msgType, unsigned int opaque, const char *transNo, unsigned int rspCode,
                         unsigned int traceId)
{
    memset(&m_stHeader, 0, sizeof(m_stHeader));
    m_stHeader.usiVersion = NSS_VERSION;
    m_stHeader.usiMsgType = msgType;
    m_stHeader.uiOpaque = opaque;
    m_stHeader.uiTraceID = traceId;
    m_stHeader.uiRspCode = rspCode;
    if (transNo != nullptr) {
        // A longer text is cut to 63 characters so the field stays terminated.
        (void)strncpy_s(m_stHeader.szTransactionNo, sizeof(m_stHeader.szTransactionNo), transNo,
                        sizeof(m_stHeader.szTransactionNo) - 1);
    }
}

CNssMsgBase::~CNssMsgBase() {}

NssMsgHeader &CNssMsgBase::GetHeader()
{
    return m_stHeader;
}

unsigned int CNssMsgBase::GetMsgLength()
{
    return NSS_HEAD_LEN;
}

// The signed length is checked before anything is read, so a negative one
// is refused like a short one.
static bool HeaderFits(const char *buf, int len)
{
    if (buf == nullptr || len < static_cast<int>(NSS_HEAD_LEN)) {
        NSS_ERROR(SRC, "massage buff is null or length < head length", "$massagelength=%d,$headlength=%d", len,
                  NSS_HEAD_LEN);
        return false;
    }
    return true;
}

// One header field read straight from received bytes.
static bool DecodeField(const char *buf, int len, unsigned int offset, unsigned short &out)
{
    if (!HeaderFits(buf, len)) {
        return false;
    }
    out = NssGet16(buf + offset);
    return true;
}

static bool DecodeField(const char *buf, int len, unsigned int offset, unsigned int &out)
{
    if (!HeaderFits(buf, len)) {
        return false;
    }
    out = NssGet32(buf + offset);
    return true;
}

unsigned int CNssMsgBase::decodeStream(const char *buf, int len)
{
    if (!HeaderFits(buf, len)) {
        return NSS_ERR_LENGTH;
    }
    (void)memcpy_s(&m_stHeader, sizeof(m_stHeader), buf, NSS_HEAD_LEN);
    m_stHeader.usiVersion = ntohs(m_stHeader.usiVersion);
    m_stHeader.usiMsgType = ntohs(m_stHeader.usiMsgType);
    m_stHeader.uiOpaque = ntohl(m_stHeader.uiOpaque);
    m_stHeader.uiTraceID = ntohl(m_stHeader.uiTraceID);
    m_stHeader.uiRspCode = ntohl(m_stHeader.uiRspCode);
    m_stHeader.uiPacketLength = ntohl(m_stHeader.uiPacketLength);
    return NSS_OK;
}

unsigned int CNssMsgBase::encode(ACE_Message_Block *block)
{
    if (block == nullptr) {
        NSS_ERROR(SRC, "encode failed, the the block pointer is null.", "$massageblock=null");
        return NSS_ERR_NULL;
    }
    NssMsgHeader wire = m_stHeader;
    wire.usiVersion = htons(m_stHeader.usiVersion);
    wire.usiMsgType = htons(m_stHeader.usiMsgType);
    wire.uiOpaque = htonl(m_stHeader.uiOpaque);
    wire.uiTraceID = htonl(m_stHeader.uiTraceID);
    wire.uiRspCode = htonl(m_stHeader.uiRspCode);
    unsigned int length = GetMsgLength();
    m_stHeader.uiPacketLength = length;
    wire.uiPacketLength = htonl(length);
    // The body encoders check the block's size before they write.
    (void)block->size(length);
    (void)block->copy(reinterpret_cast<const char *>(&wire), NSS_HEAD_LEN);
    return NSS_OK;
}

unsigned int CNssMsgBase::decode(ACE_Message_Block *block)
{
    if (block == nullptr) {
        NSS_ERROR(SRC, "decode failed", "the the block pointer is null");
        return NSS_ERR_LENGTH;
    }
    if (block->size() < NSS_HEAD_LEN) {
        NSS_ERROR(SRC, "decode failed", "msg block size < nss head length, size=%d", static_cast<int>(block->size()));
        return NSS_ERR_LENGTH;
    }
    return decodeStream(block->base(), static_cast<int>(block->size()));
}

char *CNssMsgBase::GetContentBuff(ACE_Message_Block *block)
{
    if (block == nullptr) {
        NSS_ERROR(SRC, "Get Content Buff, the the block pointer is null.", "");
        return nullptr;
    }
    if (block->size() <= NSS_HEAD_LEN) {
        NSS_ERROR(SRC, "Get Content Buff, msg Block size < nss head length.", "size=%d",
                  static_cast<int>(block->size()));
        return nullptr;
    }
    return block->base() + NSS_HEAD_LEN;
}

unsigned int CNssMsgBase::GetContentLength(ACE_Message_Block *block)
{
    if (block == nullptr) {
        NSS_ERROR(SRC, "get content length, the the block pointer is null.", "");
        return 0xFFFFFFFFu;
    }
    if (block->size() < NSS_HEAD_LEN) {
        NSS_ERROR(SRC, "get content length, msg Block size < nss head length.", "size=%d",
                  static_cast<int>(block->size()));
        return 0xFFFFFFFFu;
    }
    return static_cast<unsigned int>(block->size() - NSS_HEAD_LEN);
}

bool CNssMsgBase::DecodeMsgType(const char *buf, int len, unsigned short &out)
{
    return DecodeField(buf, len, NSS_OFF_TYPE, out);
}

bool CNssMsgBase::DecodeTraceID(const char *buf, int len, unsigned int &out)
{
    return DecodeField(buf, len, NSS_OFF_TRACE, out);
}

bool CNssMsgBase::DecodeTransactionNo(const char *buf, int len, char *out)
{
    if (!HeaderFits(buf, len) || out == nullptr) {
        return false;
    }
    (void)memcpy_s(out, sizeof(m_stHeader.szTransactionNo), buf + NSS_OFF_TRANS, sizeof(m_stHeader.szTransactionNo));
    return true;
}

bool CNssMsgBase::DecodeRspCode(const char *buf, int len, unsigned int &out)
{
    return DecodeField(buf, len, NSS_OFF_RSP, out);
}

bool CNssMsgBase::DecodePacketLength(const char *buf, int len, unsigned int &out)
{
    return DecodeField(buf, len, NSS_OFF_LENGTH, out);
}
