// The NSS protocol engine of one link.
#ifndef NSSP_H
#define NSSP_H

#include <string>

#include "BPProtocol.h"
#include "nss_msg_header.h"

namespace BP {

// Log texts of a message that cannot be made.
struct NssSendTexts {
    const char *noBlock;
    const char *noBlockText;
    const char *noEncode;
    const char *noEncodeText;
};

enum NssLoginState { LOGIN_NONE = 0, LOGIN_IDLE = 1, LOGIN_ING = 2, LOGIN_CHECK = 3, LOGIN_OK = 4 };

const unsigned int NSS_MAX_PACKET_LEN = 104857599; // one byte short of 100 MiB
const unsigned int NSS_MAX_INFLATED_LEN = 104857599;
const unsigned int NSS_HUGE_MSG_LEN = 1048576;
const unsigned int NSS_DEFAULT_BUFFER_SIZE = 1048576;
const unsigned int NSS_DEFAULT_HEARTBEAT = 10;
const unsigned int NSS_DEFAULT_LOGIN_TIMEOUT = 3600;
const time_t NSS_AUTH_DEADLINE = 60;
const unsigned int NSS_LINK_STATUS_REQ_ID = 0x8001;

class CNSSP : public IProtocol {
public:
    CNSSP();
    CNSSP(const CNSSP &other);
    CNSSP &operator=(const CNSSP &other);
    ~CNSSP() override;

    void HandleCmd(CCmd *cmd) override;
    void Routing() override;
    void NotifyOpen() override;
    void NotifyClose() override;
    void NotifyTimeout() override;
    int NotifyRecv() override;
    void LinkStatusReport(enLinkState state, const char *transId) override;

    void SetHeartBeat(unsigned int seconds);
    void SetTimeout(unsigned int seconds);
    void SetBufferSize(unsigned int bytes);
    void SetRefuseLegacyLogin(bool refuse);

    // Receive and send paths.
    int SendRequest(const char *data, unsigned int len, bool compress, bool heartbeat);
    void Close();
    int ProcessRecvData();
    int BufPosTurnToBegin();
    bool UnZipMsgBlock();
    unsigned int ProcessData();
    void SendErrorRsp(NssMsgHeader *header, int code);
    ACE_Message_Block *CreateMsgBlock(unsigned int size);
    void DestroyMsgBlock(ACE_Message_Block *&block);
    void ResetProtocol();

    // Login.
    int Login();
    bool SendRegistReqMsg();
    int ProcessLoginRsp(const char *msg, unsigned int len);
    int ProcessLoginReq(const char *msg, unsigned int len);
    bool SendRegistRespMsg(const NssMsgHeader *request, unsigned int code);
    bool UpdateLinkId(const std::string &newId);
    void CalcRegisterDigest(std::string &digest, const std::string &linkId, const std::string &challenge);
    bool CheckRegDigest(const std::string &digest, const std::string &linkId, const std::string &challenge);
    int CheckAndLockLoginClient();
    bool IsClinetLocked();
    int ClearMap();

    // Heartbeat and link status.
    int SendHeartbeat();
    int ProcessHeartbeatReq(const char *msg, unsigned int len);
    int ProcessHeartbeatRsp(const char *msg, unsigned int len);
    bool NotifyCreateLinkSync(bool sync);
    // Encodes msg into a new block and sends it; 0 when sent.
    int SendEncoded(CNssMsgBase &msg, bool heartbeat, const NssSendTexts &texts);

    // Read-only views of the engine's state (inline, for the framework).
    unsigned int GetLoginFlag() const { return m_loginFlag; }
    bool IsOpened() const { return m_bOpened; }
    const std::string &GetNonce() const { return m_nonce; }
    unsigned int GetHeartBeat() const { return m_heartBeat; }
    unsigned int GetLoginTimeout() const { return m_timeout; }
    unsigned int GetBufferSize() const { return m_bufferSize; }
    bool HasRecvBuffer() const { return m_pBuffer != nullptr; }
    unsigned int GetDataLen() const { return m_dataLen; }
    unsigned int GetReadPos() const { return m_readPos; }
    bool IsAssembling() const { return m_pMsgBlock != nullptr; }
    time_t GetHeartbeatStamp() const { return m_heartbeatStamp; }
    time_t GetLastRecvTime() const { return m_lastRecvTime; }
    const std::string &GetAuthKeySetting() const { return m_authKey; }
    const std::list<unsigned int> &GetAuthMessageList() const { return m_authMsgList; }
    bool GetRefuseLegacyLogin() const { return m_bRefuseLegacyLogin; }

private:
    unsigned int HandleBusinessMsg(ACE_Message_Block *&block, unsigned short type);
    void FreeRecvBuffer();
    void ReportAndReset(enLinkState state);
    time_t Now() const;

    CBPKeyConfig m_keyConfig;
    std::string m_deviceName;
    std::string m_deviceId;
    bool m_bOpened;
    unsigned int m_loginFlag;
    char *m_pBuffer;
    unsigned int m_bufferSize;
    unsigned int m_dataLen;
    unsigned int m_readPos;
    unsigned int m_heartBeat;
    unsigned int m_timeout;
    time_t m_heartbeatStamp;
    time_t m_lastRecvTime;
    ACE_Message_Block *m_pMsgBlock;
    unsigned int m_remainLen;
    std::string m_nonce;
    bool m_bRefuseLegacyLogin;
};

} // namespace BP

#endif
