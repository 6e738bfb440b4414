// NSS message header (116 bytes, big-endian on the wire) and the base of
// every NSS message class.
#ifndef NSS_MSG_HEADER_H
#define NSS_MSG_HEADER_H

#include <ace/Message_Block.h>

#define NSS_EXPORT __attribute__((visibility("default")))

#pragma pack(push, 1)
// Packed so that it matches the wire byte for byte and can be moved with memcpy: type at offset 2,
// transaction number at 12, response code at 76, reserve at 80, length at 112. After such a copy
// the integers are still in network order and need ntohs or ntohl, as in SendErrorRsp.
struct NssMsgHeader {
    unsigned short usiVersion;
    unsigned short usiMsgType;
    unsigned int uiOpaque;
    unsigned int uiTraceID;
    // May use all 64 bytes without a terminator, so readers must bound it themselves.
    char szTransactionNo[64];
    unsigned int uiRspCode;
    unsigned char szReserve[32]; // byte 0 bit 0: compressed body; byte 1: protocol version
    unsigned int uiPacketLength; // the whole message, header included
};
#pragma pack(pop)
static_assert(sizeof(NssMsgHeader) == 116, "the NSS header is 116 bytes");

const unsigned int NSS_HEAD_LEN = 116;
const unsigned short NSS_VERSION = 0x0100;
const unsigned short NSS_VERSION_CHALLENGE = 0x0101;

const unsigned short NSS_MSG_REGISTER_REQ = 0x0000;
const unsigned short NSS_MSG_REGISTER_RSP = 0x9000;
const unsigned short NSS_MSG_HEARTBEAT_REQ = 0x0002;
const unsigned short NSS_MSG_HEARTBEAT_RSP = 0x9002;
// Added to a request type to form its response type: 0x0002 becomes 0x9002. HandleBusinessMsg
// treats types below it as requests.
const unsigned short NSS_RSP_OFFSET = 0x9000;

const unsigned int NSS_RSP_SUCCESS = 0;
const unsigned int NSS_RSP_NOT_AUTH = 109100065;
const unsigned int NSS_RSP_BUSY = 109100063;

// Codec results.
const unsigned int NSS_OK = 0;
const unsigned int NSS_ERR_NULL = 999;
const unsigned int NSS_ERR_LENGTH = 1000;
const unsigned int NSS_ERR_TAG = 1002;

// SendEncoded allocates GetMsgLength() bytes and then calls encode() on that block, so a derived
// class must keep the two in agreement.
class NSS_EXPORT CNssMsgBase {
public:
    CNssMsgBase();
    CNssMsgBase(unsigned short msgType, unsigned int opaque, const char *transNo, unsigned int rspCode,
                unsigned int traceId);
    virtual ~CNssMsgBase();

    virtual unsigned int decodeStream(const char *buf, int len);
    virtual unsigned int encode(ACE_Message_Block *block);
    virtual unsigned int GetMsgLength();

    NssMsgHeader &GetHeader();
    unsigned int decode(ACE_Message_Block *block);
    char *GetContentBuff(ACE_Message_Block *block);
    unsigned int GetContentLength(ACE_Message_Block *block);

    // Reads a single field from raw bytes without building a message object; out is usable only
    // when the result is true.
    static bool DecodeMsgType(const char *buf, int len, unsigned short &out);
    static bool DecodeTraceID(const char *buf, int len, unsigned int &out);
    // Copies the 64 bytes unchanged; out holds at least 64 bytes.
    static bool DecodeTransactionNo(const char *buf, int len, char *out);
    static bool DecodeRspCode(const char *buf, int len, unsigned int &out);
    static bool DecodePacketLength(const char *buf, int len, unsigned int &out);

    NssMsgHeader m_stHeader;
};

#endif
