// Tag-length-value message with a JSON text (tag 1).
#ifndef NSS_JSON_MSG_H
#define NSS_JSON_MSG_H

#include "nss_msg_header.h"

// Overrides the three virtual codec calls of CNssMsgBase, so CNSSP::SendEncoded can size and
// encode it through a base reference.
class NSS_EXPORT CNssJsonMsg : public CNssMsgBase {
public:
    CNssJsonMsg();
    CNssJsonMsg(unsigned short msgType, unsigned int opaque, const char *transNo, unsigned int rspCode,
                unsigned int traceId);
    ~CNssJsonMsg() override;

    unsigned int decodeStream(const char *buf, int len) override;
    unsigned int encode(ACE_Message_Block *block) override;
    unsigned int GetMsgLength() override;

    void SetJson(const char *json, unsigned int len);
    unsigned short GetTag() const { return m_usiTag; }
    // Hands out the internal pointer, not a copy; its size comes from GetJsonLen().
    const char *GetJson() const { return m_pszValue; }
    unsigned int GetJsonLen() const { return m_uiValueLen; }

protected:
    unsigned short m_usiTag;
    unsigned int m_uiValueLen;
    char *m_pszValue;

private:
    // Copying is private because a memberwise copy would leave two objects pointing at the same
    // text.
    CNssJsonMsg(const CNssJsonMsg &);
    CNssJsonMsg &operator=(const CNssJsonMsg &);
};

#endif
