// Register (login) message: device code and digest behind the header.
#ifndef NSS_REGISTER_MSG_H
#define NSS_REGISTER_MSG_H

#include "nss_msg_header.h"

const unsigned int NSS_DEVICE_CODE_LEN = 40;
// The 116-byte header plus the 40-byte device code; a message of just this size has no digest.
const unsigned int NSS_REGISTER_MIN_LEN = 156;
const unsigned int NSS_DIGEST_MAX_LEN = 256;
// 156 + 256 = 412, which is also the largest packet ProcessRecvData accepts before login.
const unsigned int NSS_REGISTER_MAX_LEN = NSS_REGISTER_MIN_LEN + NSS_DIGEST_MAX_LEN;

// Both values sit in arrays inside the object, so, unlike the JSON and XML messages, this class
// does not forbid copying.
class NSS_EXPORT CNssRegisterMsg : public CNssMsgBase {
public:
    CNssRegisterMsg();
    CNssRegisterMsg(unsigned short msgType, unsigned int opaque, const char *transNo, unsigned int rspCode,
                    unsigned int traceId);
    ~CNssRegisterMsg() override;

    unsigned int decodeStream(const char *buf, int len) override;
    unsigned int encode(ACE_Message_Block *block) override;
    unsigned int GetMsgLength() override;

    void SetDeviceCode(const char *code);
    void SetDigest(const char *digest, unsigned int len);
    const char *GetDeviceCode() const { return m_szDeviceCode; }
    const char *GetDigest() const { return m_szDigest; }
    unsigned int GetDigestLen() const { return m_uiDigestLen; }

protected:
    // One byte longer than the field, which leaves room for a terminator when all 40 are used.
    char m_szDeviceCode[NSS_DEVICE_CODE_LEN + 1];
    char m_szDigest[NSS_DIGEST_MAX_LEN + 1];
    unsigned int m_uiDigestLen;
};

#endif
