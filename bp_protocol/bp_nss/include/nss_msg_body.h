// Tag-length-value message bodies: a generic value (tags 1 to 7).
#ifndef NSS_MSG_BODY_H
#define NSS_MSG_BODY_H

#include "nss_msg_header.h"

// The caller picks the tag through the constructor, unlike in the JSON and XML messages, so one
// class serves several kinds of value.
class NSS_EXPORT CNssMsgBody : public CNssMsgBase {
public:
    CNssMsgBody();
    // Being explicit, it keeps a bare number from silently turning into a message body.
    explicit CNssMsgBody(unsigned short tag);
    CNssMsgBody(unsigned short msgType, unsigned int opaque, const char *transNo, unsigned int rspCode,
                unsigned int traceId, unsigned short tag);
    ~CNssMsgBody() override;

    unsigned int decodeStream(const char *buf, int len) override;
    unsigned int encode(ACE_Message_Block *block) override;
    unsigned int GetMsgLength() override;

    void SetValue(const char *value, unsigned int len);
    unsigned short GetTag() const { return m_usiTag; }
    const char *GetValue() const { return m_pszValue; }
    unsigned int GetValueLen() const { return m_uiValueLen; }

protected:
    unsigned short m_usiTag;
    unsigned int m_uiValueLen;
    char *m_pszValue;

private:
    // Not for use from outside: a memberwise copy would share m_pszValue between two objects.
    CNssMsgBody(const CNssMsgBody &);
    CNssMsgBody &operator=(const CNssMsgBody &);
};

#endif
