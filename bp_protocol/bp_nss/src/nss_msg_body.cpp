#include "nss_msg_body.h"

#include "NssTlv.h"

static const NssTlvTraits BODY = {"nss_msg_body",
                                  3,
                                  1,
                                  7,
                                  "failed, the tag is not xml content tag.",
                                  "failed  xml length > total length.",
                                  "xml length=%d,total length=%d"};

CNssMsgBody::CNssMsgBody() : m_usiTag(7), m_uiValueLen(0), m_pszValue(nullptr) {}

CNssMsgBody::CNssMsgBody(unsigned short tag) : m_usiTag(tag), m_uiValueLen(0), m_pszValue(nullptr) {}

CNssMsgBody::CNssMsgBody(unsigned short msgType, unsigned int opaque, const char *transNo, unsigned int rspCode,
                         unsigned int traceId, unsigned short tag)
    : CNssMsgBase(msgType, opaque, transNo, rspCode, traceId), m_usiTag(tag), m_uiValueLen(0), m_pszValue(nullptr)
{
}

CNssMsgBody::~CNssMsgBody()
{
    NssTlvRelease(BODY, NssTlvValue{m_uiValueLen, m_pszValue});
}

void CNssMsgBody::SetValue(const char *value, unsigned int len)
{
    NssTlvSet(BODY, NssTlvValue{m_uiValueLen, m_pszValue}, value, len);
}

unsigned int CNssMsgBody::decodeStream(const char *buf, int len)
{
    return NssTlvDecode(BODY, *this, NssTlvValue{m_uiValueLen, m_pszValue}, buf, len);
}

unsigned int CNssMsgBody::encode(ACE_Message_Block *block)
{
    return NssTlvEncode(BODY, *this, m_usiTag, NssTlvValue{m_uiValueLen, m_pszValue}, block);
}

unsigned int CNssMsgBody::GetMsgLength()
{
    return NSS_TLV_HEAD_LEN + m_uiValueLen;
}
