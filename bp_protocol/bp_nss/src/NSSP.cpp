// The NSS protocol engine: open and close, the receive path (framing,
// assembling, inflating, dispatch) and the send path. Login and
// authentication are in NSSPLogin.cpp, the heartbeat and the link timers in
// NSSPTimers.cpp, the link status reports in NSSPLinkStatus.cpp.
#include "NSSP.h"

#include <climits>
#include <cstdlib>
#include <new>

#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "NSSLockout.h"
#include "NssInflate.h"
#include "NssLog.h"
#include "NssWire.h"
#include "kpz_compression.h"
#include "nss_register_msg.h"
#include "vestolk.h"

namespace BP {

static const char *const SRC = "NSSP";

// Starts closed and without a receive buffer; NotifyOpen allocates that, so the setters belong
// between construction and opening.
CNSSP::CNSSP()
    : m_bOpened(false), m_loginFlag(LOGIN_NONE), m_pBuffer(nullptr), m_bufferSize(NSS_DEFAULT_BUFFER_SIZE),
      m_dataLen(0), m_readPos(0), m_heartBeat(NSS_DEFAULT_HEARTBEAT), m_timeout(NSS_DEFAULT_LOGIN_TIMEOUT),
      m_heartbeatStamp(0), m_lastRecvTime(0), m_pMsgBlock(nullptr), m_remainLen(0), m_bRefuseLegacyLogin(false)
{
}

// A copy takes over the scalar state only: no buffer, block, link, handle
// or nonce.
CNSSP::CNSSP(const CNSSP &other)
    : IProtocol(), m_bOpened(other.m_bOpened), m_loginFlag(other.m_loginFlag), m_pBuffer(nullptr),
      m_bufferSize(other.m_bufferSize), m_dataLen(other.m_dataLen), m_readPos(other.m_readPos),
      m_heartBeat(other.m_heartBeat), m_timeout(other.m_timeout), m_heartbeatStamp(other.m_heartbeatStamp),
      m_lastRecvTime(other.m_lastRecvTime), m_pMsgBlock(nullptr), m_remainLen(other.m_remainLen),
      m_bRefuseLegacyLogin(other.m_bRefuseLegacyLogin)
{
}

// Leaves the target as it was: unlike the copy constructor, assignment does not even carry over
// the scalar state.
CNSSP &CNSSP::operator=(const CNSSP &)
{
    return *this;
}

// Both calls do nothing when NotifyClose has already cleaned up, so each allocation is taken off
// its counter once.
CNSSP::~CNSSP()
{
    FreeRecvBuffer();
    DestroyMsgBlock(m_pMsgBlock);
}

void CNSSP::SetHeartBeat(unsigned int seconds)
{
    m_heartBeat = seconds;
}
void CNSSP::SetTimeout(unsigned int seconds)
{
    m_timeout = seconds;
}
// Only records the size; NotifyOpen allocates the array. NotifyRecv works out the free space from
// this value, so it must not grow while a buffer is allocated.
void CNSSP::SetBufferSize(unsigned int bytes)
{
    m_bufferSize = bytes;
}
void CNSSP::SetRefuseLegacyLogin(bool refuse)
{
    m_bRefuseLegacyLogin = refuse;
}

time_t CNSSP::Now() const
{
    return OSTime::Instance()->Time();
}

// Clears the nonce only. Callers that start afresh also reset the buffer positions and drop the
// partial message themselves.
void CNSSP::ResetProtocol()
{
    m_nonce.clear();
}

void CNSSP::FreeRecvBuffer()
{
    if (m_pBuffer != nullptr) {
        delete[] m_pBuffer;
        m_pBuffer = nullptr;
        --g_bp_memstat[200];
    }
}

// Returns a block counted in slot 5, which DestroyMsgBlock takes off again. The block object can
// exist although its data memory could not be allocated, so base() is checked as well for any size
// above 0.
ACE_Message_Block *CNSSP::CreateMsgBlock(unsigned int size)
{
    ACE_Message_Block *block = new (std::nothrow) ACE_Message_Block(size, ACE_Message_Block::MB_DATA, 0, 0);
    if (block == nullptr) {
        return nullptr;
    }
    if (size > 0 && block->base() == nullptr) {
        delete block;
        return nullptr;
    }
    ++g_bp_memstat[5];
    return block;
}

// Takes the pointer by reference and clears it, so a second call on the same variable does
// nothing. Other pointers to the same block are not cleared, which is why ProcessData first moves
// m_pMsgBlock into a local one.
void CNSSP::DestroyMsgBlock(ACE_Message_Block *&block)
{
    if (block != nullptr) {
        block->release();
        block = nullptr;
        --g_bp_memstat[5];
    }
}

// ---- open and close ----------------------------------------------------

void CNSSP::NotifyOpen()
{
    NSS_TRACE(SRC, "NSSP Notify Open start, auth flag[%d], auth type[%d].", m_bAuthed, m_authType);
    time_t now = Now();
    m_bOpened = true;
    // Set before Login() is called further down; resetting it afterwards would overwrite any state
    // the login had set.
    m_loginFlag = LOGIN_IDLE;
    m_heartbeatStamp = now;
    m_lastRecvTime = now;
    // Nothing of an earlier open survives: no half-framed message, no
    // nonce (the client's register request must not use a stale one).
    ResetProtocol();
    m_dataLen = 0;
    m_readPos = 0;
    m_remainLen = 0;
    DestroyMsgBlock(m_pMsgBlock);

    // The two sides part here. A server using digest authentication withdraws m_bAuthed and notes
    // the connect time, while a client starts its login at once. With any other authentication
    // type a server leaves m_bAuthed as it was.
    if (m_pILink != nullptr && !m_pILink->IsClient()) {
        if (m_authType == AUTH_TYPE_DIGEST) {
            m_bAuthed = false;
            m_connectTime = now;
        }
        NSS_LOG(BP_LOG_INFO, SRC, "nss server opened", "nss=server, linkid=%s", m_pILink->GetId().c_str());
    } else if (m_pILink != nullptr) {
        NSS_LOG(BP_LOG_INFO, SRC, "nss client opened", "nss=client, linkid=%s", m_pILink->GetId().c_str());
        (void)Login();
    }

    // A buffer that cannot hold one header could never frame a message.
    if (m_pBuffer == nullptr && m_bufferSize >= NSS_HEAD_LEN) {
        // A buffer that is still there is kept. With a configured size below 116, such as 0, the
        // pointer stays null: the link opens all the same, but the next NotifyRecv closes it.
        m_pBuffer = new (std::nothrow) char[m_bufferSize];
        if (m_pBuffer != nullptr) {
            ++g_bp_memstat[200];
        }
    }
    NSS_LOG(BP_LOG_INFO, SRC, "NSSP Notify Open Print m_bufferSize", "m_bufferSize==%u", m_bufferSize);
    if (m_pBuffer == nullptr) {
        NSS_LOG_CODE(BP_LOG_ERR, SRC, NSS_CODE_NO_BUFFER, "Point m_pBuffer is null.",
                     "Make sure there is something wrong");
    } else {
        NSS_TRACE(SRC, "NSSP Notify Open end");
    }
}

void CNSSP::NotifyClose()
{
    std::string linkId = m_pILink != nullptr ? m_pILink->GetId() : std::string();
    NSS_TRACE(SRC, "nss client closed, link id is (%s),device name is %s,device id is %s.", linkId.c_str(),
              m_deviceName.c_str(), m_deviceId.c_str());
    ReportAndReset(LINK_STATE_CLOSED);
}

void CNSSP::NotifyTimeout()
{
    std::string linkId = m_pILink != nullptr ? m_pILink->GetId() : std::string();
    NSS_TRACE(SRC, "nss client time out, link id is (%s),device name is %s,device id is %s.", linkId.c_str(),
              m_deviceName.c_str(), m_deviceId.c_str());
    ReportAndReset(LINK_STATE_TIMEOUT);
}

// The framework has closed the link: report it and forget the link's state.
void CNSSP::ReportAndReset(enLinkState state)
{
    std::string transId = CMKTransID::Instance()->GenerateTransID();
    // The report comes before the reset, so it runs while the open and login state is still what
    // it was when the link went down.
    LinkStatusReport(state, transId.c_str());
    m_bOpened = false;
    m_loginFlag = LOGIN_IDLE;
    ResetProtocol();
    m_dataLen = 0;
    m_readPos = 0;
    m_remainLen = 0;
    // Close() keeps the receive buffer; here it is given back, so a later NotifyOpen allocates a
    // new one with the size set by then.
    FreeRecvBuffer();
    DestroyMsgBlock(m_pMsgBlock);
}

// Ends the link from this side, for example after a malformed packet. Unread bytes and a
// half-assembled message are dropped, but the receive buffer stays until ReportAndReset or the
// destructor frees it, and m_loginFlag is not touched.
void CNSSP::Close()
{
    if (m_pILink != nullptr) {
        m_pILink->Close();
    }
    m_readPos = 0;
    m_dataLen = 0;
    m_remainLen = 0;
    DestroyMsgBlock(m_pMsgBlock);
    m_bOpened = false;
    m_heartbeatStamp = 0;
    m_lastRecvTime = 0;
}

// ---- receive path ------------------------------------------------------

int CNSSP::NotifyRecv()
{
    if (!m_bOpened) {
        NSS_ERROR(SRC, "Notify Recive fail", "link is closed");
        Close();
        return 1;
    }
    if (m_pBuffer == nullptr || m_pILink == nullptr) {
        NSS_ERROR(SRC, "Notify Recive fail", "buffer is null.");
        Close();
        return 1;
    }
    // New bytes are placed behind the unread ones: in a 300-byte buffer with m_readPos 100 and
    // m_dataLen 50 the read starts at offset 150 and may take 150 bytes.
    int count = m_pILink->Recv(m_pBuffer + m_readPos + m_dataLen, m_bufferSize - m_readPos - m_dataLen);
    KPZ_LogDbg(SRC, __LINE__, __func__, "Recved message end. Massage Length: %d", count);
    // The link may be closed while Recv runs. The positions have then been reset, and adding the
    // count would make old bytes look unread.
    if (!m_bOpened) {
        NSS_ERROR(SRC, "nss recv data fail, link is closed", "linkid=%s", m_pILink->GetId().c_str());
        return 1;
    }
    // Zero counts as a failure too, but the link is left open and the positions stay as they were.
    if (count < 1) {
        NSS_ERROR(SRC, "nss recv data fail", "linkid=%s, length=%d", m_pILink->GetId().c_str(), count);
        return 1;
    }
    m_dataLen += static_cast<unsigned int>(count);
    return ProcessRecvData();
}

// Alternates between two states. Without a block it waits for a complete header, checks it and
// creates the block; with a block it collects the body until m_remainLen is 0 and then handles the
// message. One read can thus finish several messages, and one message can span many reads. The
// result is 0 when more bytes are needed and 1 when a close or an error stops the pass.
int CNSSP::ProcessRecvData()
{
    for (;;) {
        if (!m_bOpened) {
            NSS_ERROR(SRC, "process recive fail", "link is closed");
            return 1;
        }
        if (m_pBuffer == nullptr) {
            NSS_ERROR(SRC, "process recive fail", "buffer is null.");
            return 1;
        }
        if (m_pMsgBlock != nullptr) {
            if (m_dataLen < m_remainLen) {
                (void)m_pMsgBlock->copy(m_pBuffer + m_readPos, m_dataLen);
                // A 156-byte message arriving as 130 and 26 bytes: the header leaves m_remainLen
                // at 40, these 14 body bytes lower it to 26, and the next read completes it.
                m_remainLen -= m_dataLen;
                m_dataLen = 0;
                // Everything in the buffer has been used, so the next read gets its full size.
                m_readPos = 0;
                return 0;
            }
            (void)m_pMsgBlock->copy(m_pBuffer + m_readPos, m_remainLen);
            // The bytes are consumed before the message is handled: a
            // handler may close the link, which resets the positions.
            m_dataLen -= m_remainLen;
            m_readPos += m_remainLen;
            m_remainLen = 0;
            if (UnZipMsgBlock()) {
                (void)ProcessData();
                if (!m_bOpened || m_pBuffer == nullptr) {
                    return 1; // closed by the handler: this pass ends here
                }
            }
            // Released or handed to the framework on every path.
            m_pMsgBlock = nullptr;
            continue;
        }
        if (m_dataLen < NSS_HEAD_LEN) {
            return BufPosTurnToBegin();
        }
        const char *head = m_pBuffer + m_readPos;
        unsigned int packetLen = NssGet32(head + NSS_OFF_LENGTH);
        // The length includes the header. A value of 100 would make the subtraction for
        // m_remainLen wrap round to 4294967280, so it has to be refused before a block is created.
        if (packetLen < NSS_HEAD_LEN || packetLen > NSS_MAX_PACKET_LEN) {
            // The rest of this message cannot be told from new headers.
            NSS_ERROR(SRC, "process recv ", "Decode Packet Length fail,Massage Packet Length:%d",
                      static_cast<int>(packetLen));
            Close(); // drops every unread byte too
            return 1;
        }
        // Either condition alone is enough to apply the limit. An uncompressed packet of 412 bytes
        // still passes, one of 413 closes the link.
        if ((m_loginFlag < LOGIN_OK || !m_bAuthed) &&
            (packetLen > NSS_REGISTER_MAX_LEN || (head[NSS_OFF_RESERVE] & NSS_FLAG_COMPRESSED) != 0)) {
            // Before login, and until a link of auth type 1 has proved the
            // key, only register, heartbeat and small listed messages are
            // due: nothing larger than a register message, nothing
            // compressed, so a peer without the key cannot make us inflate.
            NSS_ERROR(SRC, "process recv ", "message before login refused,Massage Packet Length:%d,reserve:%d",
                      static_cast<int>(packetLen), head[NSS_OFF_RESERVE]);
            Close(); // drops every unread byte too
            return 1;
        }
        // Sized for the whole packet at once. The header and then at most m_remainLen body bytes
        // are copied in, so the copies add up to exactly this size.
        ACE_Message_Block *block = CreateMsgBlock(packetLen);
        if (block == nullptr || block->wr_ptr() == nullptr) {
            NSS_ERROR(SRC, "process recv data fail", "create msg block error");
            DestroyMsgBlock(block);
            return 1;
        }
        (void)block->copy(head, NSS_HEAD_LEN);
        m_readPos += NSS_HEAD_LEN;
        m_dataLen -= NSS_HEAD_LEN;
        // A message of exactly 116 bytes gives 0 here, and the next pass handles it without
        // waiting for more data.
        m_remainLen = packetLen - NSS_HEAD_LEN;
        m_pMsgBlock = block;
    }
}

// Moves the unread bytes to the front so that the next read has room behind them. With m_readPos
// 250 and m_dataLen 50 a 300-byte buffer would otherwise have no space left. ProcessRecvData calls
// it with less than one header unread, so little is copied.
int CNSSP::BufPosTurnToBegin()
{
    if (m_readPos == 0) {
        return 0;
    }
    if (m_dataLen > 0) {
        // Source and target can overlap, which memcpy does not allow: moving 50 bytes from offset
        // 10 to 0 shares 40 of them. If this allocation fails, nothing has moved and the positions
        // are still right.
        char *tmp = new (std::nothrow) char[m_dataLen];
        if (tmp == nullptr) {
            NSS_LOG_CODE(BP_LOG_ERR, SRC, NSS_CODE_NO_BUFFER, "Point pszBuff is null.",
                         "Make sure there is something wrong");
            return 1;
        }
        memcpy(tmp, m_pBuffer + m_readPos, m_dataLen);
        memcpy(m_pBuffer, tmp, m_dataLen);
        delete[] tmp;
    }
    m_readPos = 0;
    return 0;
}

// Leaves an uncompressed message alone and replaces a compressed one with a new block holding the
// header and the inflated body. On false the old block is released and m_pMsgBlock is null; the
// caller then skips this message and goes on with the next, with the link still open.
bool CNSSP::UnZipMsgBlock()
{
    char *base = m_pMsgBlock->base();
    if ((base[NSS_OFF_RESERVE] & NSS_FLAG_COMPRESSED) == 0) {
        return true;
    }
    NSS_TRACE(SRC, "un zip msg block begin");
    // total_size() is the space the block was created with, here the packet length.
    // ProcessRecvData refused anything under 116, so this cannot wrap.
    size_t bodyLen = m_pMsgBlock->total_size() - NSS_HEAD_LEN;
    unsigned char *inflated = nullptr;
    size_t inflatedLen = 0;
    // One bounded pass: a bomb costs at most the limit, never the whole
    // stream, and nothing past 4 GiB can be delivered short.
    NssInflateResult r = NssInflateBounded(reinterpret_cast<unsigned char *>(base + NSS_HEAD_LEN), bodyLen,
                                           NSS_MAX_INFLATED_LEN, &inflated, &inflatedLen);
    NSS_LOG(BP_LOG_INFO, SRC, "UnZip Msg Block", "bTryUnzipRet = %d, bUnzipBoom =%d uiNeedBufferSize = %u",
            r == NSS_INFLATE_OK || r == NSS_INFLATE_TOO_BIG, r != NSS_INFLATE_TOO_BIG,
            static_cast<unsigned int>(inflatedLen));
    if (r != NSS_INFLATE_OK) {
        NSS_ERROR(SRC, "UnZip Msg Block", "Get UnZip Buffer Length from cbb fail");
        DestroyMsgBlock(m_pMsgBlock);
        return false;
    }
    // The limit given to the inflater keeps the narrowing cast from losing bits. A body of 500
    // inflated bytes gives a total of 616.
    unsigned int total = static_cast<unsigned int>(inflatedLen) + NSS_HEAD_LEN;
    ACE_Message_Block *plain = CreateMsgBlock(total);
    if (plain == nullptr) {
        NSS_ERROR(SRC, "UnZip Msg Block", "create Message Block fail");
        free(inflated);
        DestroyMsgBlock(m_pMsgBlock);
        return false;
    }
    NssMsgHeader header;
    memcpy(&header, base, NSS_HEAD_LEN);
    // The new header has to describe the new block: only the compression bit is cleared, the other
    // flags stay, and the length is written back in network order for later readers.
    header.szReserve[0] &= static_cast<unsigned char>(~NSS_FLAG_COMPRESSED);
    header.uiPacketLength = htonl(total);
    (void)plain->copy(reinterpret_cast<const char *>(&header), NSS_HEAD_LEN);
    (void)plain->copy(reinterpret_cast<const char *>(inflated), inflatedLen);
    free(inflated);
    DestroyMsgBlock(m_pMsgBlock);
    m_pMsgBlock = plain;
    NSS_TRACE(SRC, "un zip msg block end. success");
    return true;
}

// Routes one complete message by its type. Register and heartbeat messages are handled by the
// engine and their block is destroyed here; other types go to HandleBusinessMsg, which takes
// charge of the block. ProcessRecvData ignores the result and checks m_bOpened instead, so a
// failure that should end the link must call Close().
unsigned int CNSSP::ProcessData()
{
    // This message is handled here and nowhere else: a close inside a
    // handler must not release it a second time.
    ACE_Message_Block *block = m_pMsgBlock;
    m_pMsgBlock = nullptr;
    if (block == nullptr) {
        return 1;
    }
    const char *msg = block->base();
    unsigned int len = static_cast<unsigned int>(block->total_size());
    unsigned short type = 0;
    if (!CNssMsgBase::DecodeMsgType(msg, static_cast<int>(len), type)) {
        NSS_ERROR(SRC, "process data failed", "decode messagetype failed ");
        DestroyMsgBlock(block);
        Close();
        return 1;
    }
    NSS_TRACE(SRC, "recv MSG 0x%04x from net elem(%d),link id is (%s) ", type, m_pILink->GetElementType(),
              m_pILink->GetId().c_str());
    unsigned int ret = 0;
    switch (type) {
    case NSS_MSG_REGISTER_REQ:
        ret = static_cast<unsigned int>(ProcessLoginReq(msg, len));
        // msg points into the block, so the block can be released only after the handler has
        // returned.
        DestroyMsgBlock(block);
        if (ret != 0) {
            NSS_ERROR(SRC, "process data failed", "process login req failed.");
            Close();
            return 1;
        }
        break;
    case NSS_MSG_REGISTER_RSP:
        // A register response is expected only while a login is under way. At any other time it is
        // dropped and the link stays open.
        if (m_loginFlag != LOGIN_ING) {
            NSS_ERROR(SRC, "register rsp message is Illegal message, the login flag is not LOGIN_ING", "");
            DestroyMsgBlock(block);
            return 1;
        }
        ret = static_cast<unsigned int>(ProcessLoginRsp(msg, len));
        DestroyMsgBlock(block);
        if (ret != 0) {
            NSS_ERROR(SRC, "process data failed", "process login rsp failed.");
            Close();
            return 1;
        }
        break;
    case NSS_MSG_HEARTBEAT_REQ:
    case NSS_MSG_HEARTBEAT_RSP:
        if (m_loginFlag != LOGIN_OK) {
            NSS_ERROR(SRC, "register KEEPALIVE message is Illegal message, the login flag is not LOGIN_OK", "");
            DestroyMsgBlock(block);
            return 1;
        }
        ret = static_cast<unsigned int>(type == NSS_MSG_HEARTBEAT_REQ ? ProcessHeartbeatReq(msg, len)
                                                                      : ProcessHeartbeatRsp(msg, len));
        DestroyMsgBlock(block);
        break;
    default:
        if (m_loginFlag != LOGIN_OK) {
            NSS_ERROR(SRC, "nss Illegal message, close the connection", "fail to login");
            DestroyMsgBlock(block);
            return 1;
        }
        ret = HandleBusinessMsg(block, type);
        if (ret != 0) {
            return ret;
        }
        break;
    }
    // Messages refused above have already returned, so they do not refresh the last receive time.
    // A heartbeat gets here even when its handler reported an error.
    m_lastRecvTime = Now();
    return ret;
}

// Checks the authentication and passes the message to the dispatcher. The block is taken by
// reference and is null on return in each case: destroyed after a refusal, otherwise handed over.
unsigned int CNSSP::HandleBusinessMsg(ACE_Message_Block *&block, unsigned short type)
{
    const char *msg = block->base();
    int len = static_cast<int>(block->total_size());
    unsigned int traceId = 0;
    // DecodeTransactionNo fills up to 64 bytes and adds no terminator; the 65th, zeroed here, ends
    // a full-length number.
    char transNo[65] = {0};
    (void)CNssMsgBase::DecodeTraceID(msg, len, traceId);
    (void)CNssMsgBase::DecodeTransactionNo(msg, len, transNo);
    // Copied out because the busy or refused answer further down is built after the block has been
    // given away.
    NssMsgHeader raw;
    memcpy(&raw, msg, NSS_HEAD_LEN);

    // Until the link is authenticated, a request passes only if IsAuthMessage() accepts its type.
    // Otherwise the peer gets an error response, so it need not wait for a timeout.
    if (type < NSS_RSP_OFFSET && !m_bAuthed && !IsAuthMessage(type)) {
        SendErrorRsp(&raw, static_cast<int>(NSS_RSP_NOT_AUTH));
        NSS_LOG_CODE(BP_LOG_ERR, SRC, NSS_RSP_NOT_AUTH, "nss Illegal message, close the connection", "link not auth.");
        DestroyMsgBlock(block);
        return NSS_RSP_NOT_AUTH;
    }
    std::string linkId = m_pILink->GetId();
    int r = CDispatcher::instance()->dispatcherInWithoutTransaction(m_pILink->GetElementType(), linkId, type,
                                                                    std::string(transNo), block, traceId);
    block = nullptr; // the framework's now, whatever the result
    if (r != 0) {
        // Only requests are answered. Doing the same for a response type would send the peer a
        // response to its own response. Other dispatcher failures are just logged.
        if ((r == BP_DISPATCH_REFUSED || r == BP_DISPATCH_BUSY) && type < NSS_RSP_OFFSET) {
            SendErrorRsp(&raw, r == BP_DISPATCH_BUSY ? static_cast<int>(NSS_RSP_BUSY) : BP_DISPATCH_REFUSED);
        }
        NSS_ERROR(SRC, "process data fail", "dispatcher msg to service fail,ret=%d,usiMsgType=%d", r, type);
        return 1;
    }
    return 0;
}

// Answers a request with a header alone. Starting from a copy of the request's header returns the
// opaque value, trace id and transaction number unchanged, so the peer can match the answer. The
// fields are in network order: type 0x0010 is converted, raised to 0x9010 and converted back.
void CNSSP::SendErrorRsp(NssMsgHeader *header, int code)
{
    if (header == nullptr) {
        return;
    }
    unsigned short type = ntohs(header->usiMsgType);
    NSS_TRACE(SRC, "Send System Busy Msg,msgtype[0x%04x], errortype[%d]", type, code);
    NssMsgHeader rsp = *header;
    rsp.usiMsgType = htons(static_cast<unsigned short>(type + NSS_RSP_OFFSET));
    rsp.uiPacketLength = htonl(NSS_HEAD_LEN);
    rsp.uiRspCode = htonl(static_cast<unsigned int>(code));
    if (SendRequest(reinterpret_cast<const char *>(&rsp), NSS_HEAD_LEN, false, false) != 0) {
        NSS_LOG_CODE(BP_LOG_ERR, SRC, BP_DISPATCH_REFUSED, "Send System Busy Msg fail",
                     "send request fail,msgtype[0x%04x]", type);
    }
}

// ---- send path ---------------------------------------------------------

int CNSSP::SendRequest(const char *data, unsigned int len, bool compress, bool heartbeat)
{
    // len includes the header; a smaller value would make bodyLen below wrap round to a huge
    // number.
    if (data == nullptr || len < NSS_HEAD_LEN || m_pILink == nullptr) {
        NSS_ERROR(SRC, "Send request fail", "parameter invalid");
        return 1;
    }
    unsigned int bodyLen = len - NSS_HEAD_LEN;
    size_t capacity = len;
    if (compress) {
        // zlib's bound for one deflate pass, so the body is deflated once.
        capacity = NSS_HEAD_LEN + static_cast<size_t>(compressBound(bodyLen));
        // The sum is formed in size_t and checked here because the wire length and the Send()
        // length are 32-bit values.
        if (capacity > UINT_MAX) {
            NSS_ERROR(SRC, "Get Zip Buffer Length fail", "");
            return 1;
        }
    }
    // The message is assembled in a separate buffer, so the caller's data is not altered when the
    // flag and the length are patched.
    char *buf = new (std::nothrow) char[capacity];
    if (buf == nullptr) {
        NSS_ERROR(SRC, "new buffer fail", "dst data buffer is null,packet length:%d", static_cast<int>(capacity));
        return 1;
    }
    ++g_bp_memstat[200];
    // The header goes out uncompressed in both cases, since the receiver needs its length and flag
    // before it can deal with the body.
    memcpy(buf, data, NSS_HEAD_LEN);
    unsigned int total = len;
    int result = 0;
    if (!compress) {
        memcpy(buf + NSS_HEAD_LEN, data + NSS_HEAD_LEN, bodyLen);
        // The flag is made to match what is really sent, whatever the caller's header said; the
        // peer would otherwise try to inflate a plain body.
        buf[NSS_OFF_RESERVE] = static_cast<char>(buf[NSS_OFF_RESERVE] & ~NSS_FLAG_COMPRESSED);
    } else {
        // Starts as the room behind the header and is used after Zip() as the compressed size: 300
        // zipped bytes give a total of 416.
        unsigned int zipped = static_cast<unsigned int>(capacity - NSS_HEAD_LEN);
        if (!CBB::CCompression::Zip(reinterpret_cast<const unsigned char *>(data + NSS_HEAD_LEN), bodyLen,
                                    reinterpret_cast<unsigned char *>(buf + NSS_HEAD_LEN), zipped,
                                    CBB::CL_DEFAULT_COMPRESSION)) {
            NSS_ERROR(SRC, "zip file fail", "");
            result = 1;
        } else {
            buf[NSS_OFF_RESERVE] = static_cast<char>(buf[NSS_OFF_RESERVE] | NSS_FLAG_COMPRESSED);
            total = NSS_HEAD_LEN + zipped;
        }
    }
    // Earlier failures only set result, so the buffer and its count are released in one place
    // below.
    if (result == 0) {
        // The length field always states what is sent.
        NssPut32(buf + NSS_OFF_LENGTH, total);
        if (m_pILink->Send(buf, total, heartbeat) != 0) {
            result = 1;
        }
    }
    delete[] buf;
    --g_bp_memstat[200];
    return result;
}

// Sends the message a command carries. Before login it is discarded, not kept for later. Neither
// the command nor its block is released here, and a failed send is only logged.
void CNSSP::HandleCmd(CCmd *cmd)
{
    if (m_loginFlag != LOGIN_OK) {
        NSS_LOG(BP_LOG_INFO, SRC, "nss Connections are not logged in, discard the message ", "loginflag=fail");
        return;
    }
    ACE_Message_Block *block = cmd != nullptr ? cmd->GetMsgBlock() : nullptr;
    if (block == nullptr) {
        NSS_ERROR(SRC, "Empty_MSG,Maybe OutOf Memory!", "message=null");
        return;
    }
    unsigned long length = static_cast<unsigned long>(block->length());
    if (length < NSS_HEAD_LEN || length > UINT_MAX) {
        // Not a message: no trace id is written into it, nothing is sent.
        NSS_ERROR(SRC, "Send request fail", "parameter invalid, length=%lu", length);
        return;
    }
    // The size changes only how the send is logged; a huge message goes out like any other.
    if (length > NSS_HUGE_MSG_LEN) {
        NSS_LOG(BP_LOG_INFO, SRC, "send huge MSG", "0x%04x to net elem(%d)length=%lu, link id is %s", cmd->GetReqID(),
                cmd->GetNetElemType(), length, m_pILink->GetId().c_str());
    } else {
        NSS_TRACE(SRC, "send MSG 0x%04x to net elem(%d), length=%lu, link id is (%s).", cmd->GetReqID(),
                  cmd->GetNetElemType(), length, m_pILink->GetId().c_str());
    }
    // Written into the command's own block and not into a copy, so the trace id stays there after
    // the send.
    NssPut32(block->rd_ptr() + NSS_OFF_TRACE, cmd->GetTraceID());
    int r = SendRequest(block->rd_ptr(), static_cast<unsigned int>(length), cmd->Compress(), false);
    if (r != 0) {
        NSS_ERROR(SRC, "Send request fail", "error code:%d", r);
    }
}

// Turns a message object into bytes and sends them uncompressed: GetMsgLength() sizes the block,
// encode() fills it, SendRequest copies and sends it. The block is released on each path once it
// exists. The texts only supply the caller's wording for the two failure logs.
int CNSSP::SendEncoded(CNssMsgBase &msg, bool heartbeat, const NssSendTexts &texts)
{
    ACE_Message_Block *block = CreateMsgBlock(msg.GetMsgLength());
    if (block == nullptr) {
        NSS_ERROR(SRC, texts.noBlock, texts.noBlockText);
        return 1;
    }
    if (msg.encode(block) != 0) {
        NSS_ERROR(SRC, texts.noEncode, texts.noEncodeText);
        DestroyMsgBlock(block);
        return 1;
    }
    // length() covers what encode() has written, not the space that was allocated, so unused room
    // is not sent.
    int r = SendRequest(block->base(), static_cast<unsigned int>(block->length()), false, heartbeat);
    DestroyMsgBlock(block);
    return r;
}

} // namespace BP
