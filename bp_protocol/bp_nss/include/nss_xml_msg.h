// Tag-length-value message with a XML text (tag 1).
#ifndef NSS_XML_MSG_H
#define NSS_XML_MSG_H

#include "nss_msg_header.h"

// Used through CNssMsgBase like the other bodies: GetMsgLength() gives the block size and encode()
// fills the block.
class NSS_EXPORT CNssXMLMsg : public CNssMsgBase {
public:
    CNssXMLMsg();
    CNssXMLMsg(unsigned short msgType, unsigned int opaque, const char *transNo, unsigned int rspCode,
               unsigned int traceId);
    ~CNssXMLMsg() override;

    unsigned int decodeStream(const char *buf, int len) override;
    unsigned int encode(ACE_Message_Block *block) override;
    unsigned int GetMsgLength() override;

    void SetXML(const char *xml, unsigned int len);
    unsigned short GetTag() const { return m_usiTag; }
    // Points at the object's own text, so it must not be used once the message is gone.
    const char *GetXML() const { return m_pszValue; }
    unsigned int GetXMLLen() const { return m_uiValueLen; }

protected:
    unsigned short m_usiTag;
    unsigned int m_uiValueLen;
    char *m_pszValue;

private:
    // Private, since a memberwise copy would duplicate the pointer and not the text.
    CNssXMLMsg(const CNssXMLMsg &);
    CNssXMLMsg &operator=(const CNssXMLMsg &);
};

#endif
