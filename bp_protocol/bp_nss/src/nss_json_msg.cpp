#include "nss_json_msg.h"

#include "NssTlv.h"

static const NssTlvTraits JSON = {"nss_json_msg",
                                  6,
                                  1,
                                  1,
                                  "failed, the tag is not json content tag.",
                                  "failed  Json length > total length.",
                                  "json length=%d,total length=%d"};

CNssJsonMsg::CNssJsonMsg() : m_usiTag(1), m_uiValueLen(0), m_pszValue(nullptr) {}

CNssJsonMsg::CNssJsonMsg(unsigned short msgType, unsigned int opaque, const char *transNo, unsigned int rspCode,
                         unsigned int traceId)
    : CNssMsgBase(msgType, opaque, transNo, rspCode, traceId), m_usiTag(1), m_uiValueLen(0), m_pszValue(nullptr)
{
}

CNssJsonMsg::~CNssJsonMsg()
{
    NssTlvRelease(JSON, NssTlvValue{m_uiValueLen, m_pszValue});
}

void CNssJsonMsg::SetJson(const char *json, unsigned int len)
{
    NssTlvSet(JSON, NssTlvValue{m_uiValueLen, m_pszValue}, json, len);
}

unsigned int CNssJsonMsg::decodeStream(const char *buf, int len)
{
    return NssTlvDecode(JSON, *this, NssTlvValue{m_uiValueLen, m_pszValue}, buf, len);
}

unsigned int CNssJsonMsg::encode(ACE_Message_Block *block)
{
    return NssTlvEncode(JSON, *this, m_usiTag, NssTlvValue{m_uiValueLen, m_pszValue}, block);
}

unsigned int CNssJsonMsg::GetMsgLength()
{
    return NSS_TLV_HEAD_LEN + m_uiValueLen;
}
