/*
 * Carries XML text as the one tagged value of an NSS message: the class holds tag, length and
 * pointer, and the NssTlv functions do the setting, coding and releasing under the XML table.
 */
#include "nss_xml_msg.h"

#include "NssTlv.h"

static const NssTlvTraits XML = {"nss_xml_msg",
                                 3,
                                 1,
                                 1,
                                 "failed, the tag is not xml content tag.",
                                 "failed  xml length > total length.",
                                 "xml length=%d,total length=%d"};

CNssXMLMsg::CNssXMLMsg() : m_usiTag(1), m_uiValueLen(0), m_pszValue(nullptr) {}

CNssXMLMsg::CNssXMLMsg(unsigned short msgType, unsigned int opaque, const char *transNo, unsigned int rspCode,
                       unsigned int traceId)
    : CNssMsgBase(msgType, opaque, transNo, rspCode, traceId), m_usiTag(1), m_uiValueLen(0), m_pszValue(nullptr)
{
}

CNssXMLMsg::~CNssXMLMsg()
{
    // The message owns its value buffer, so it has to be released here; the codec test compares
    // the memory counters afterwards.
    NssTlvRelease(XML, NssTlvValue{m_uiValueLen, m_pszValue});
}

void CNssXMLMsg::SetXML(const char *xml, unsigned int len)
{
    NssTlvSet(XML, NssTlvValue{m_uiValueLen, m_pszValue}, xml, len);
}

unsigned int CNssXMLMsg::decodeStream(const char *buf, int len)
{
    return NssTlvDecode(XML, *this, NssTlvValue{m_uiValueLen, m_pszValue}, buf, len);
}

unsigned int CNssXMLMsg::encode(ACE_Message_Block *block)
{
    return NssTlvEncode(XML, *this, m_usiTag, NssTlvValue{m_uiValueLen, m_pszValue}, block);
}

unsigned int CNssXMLMsg::GetMsgLength()
{
    // Follows the value now held, so the result changes after SetXML or a decode.
    return NSS_TLV_HEAD_LEN + m_uiValueLen;
}
