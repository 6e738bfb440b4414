// The command record that the framework and its plug-ins pass each other.
// Every member is inline: each plug-in carries its own copy.
#ifndef BP_CMD_H
#define BP_CMD_H

#include <map>
#include <new>
#include <string>

#include <ace/Guard_T.h>
#include <ace/Message_Block.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "BPFrameServices.h"

namespace BP {

enum enCmdType { CMD_TYPE_REQUEST = 1, CMD_TYPE_LINK_MSG = 2, CMD_TYPE_CREATE_LINK_RSP = 5 };

class CCmd {
public:
    CCmd()
        : m_bCompress(false), m_uiReqID(0), m_ulValue1(0), m_uiServiceID(0), m_enCmdType(enCmdType(0)),
          m_iNetElemType(0), m_pMsgBlock(nullptr), m_ulValue2(0), m_uiNetLinkVersion(0), m_uiTraceID(0), m_usiValue(0)
    {
        m_mapValue1.clear();
        m_mapValue2.clear();
    }
    ~CCmd() { ReleaseMsgBlock(); }

    void SetReqID(unsigned int id) { m_uiReqID = id; }
    unsigned int GetReqID() const { return m_uiReqID; }
    void SetServiceID(unsigned int id) { m_uiServiceID = id; }
    unsigned int GetServiceID() const { return m_uiServiceID; }
    void SetCmdType(enCmdType type) { m_enCmdType = type; }
    enCmdType GetCmdType() const { return m_enCmdType; }
    void SetNetElemType(int type) { m_iNetElemType = type; }
    int GetNetElemType() const { return m_iNetElemType; }
    void SetNetLinkID(const std::string &id) { m_strNetLinkID = id; }
    const std::string &GetNetLinkID() const { return m_strNetLinkID; }
    void SetTransID(const std::string &id) { m_strTransID = id; }
    const std::string &GetTransID() const { return m_strTransID; }
    // Stores the pointer only; the command owns the block from here on.
    void SetMsgBlock(ACE_Message_Block *block) { m_pMsgBlock = block; }
    ACE_Message_Block *GetMsgBlock() { return m_pMsgBlock; }
    void SetNetLinkVersion(unsigned int version) { m_uiNetLinkVersion = version; }
    unsigned int GetNetLinkVersion() const { return m_uiNetLinkVersion; }
    void SetTraceID(unsigned int id) { m_uiTraceID = id; }
    unsigned int GetTraceID() const { return m_uiTraceID; }
    void SetCompress(bool compress) { m_bCompress = compress; }
    bool Compress() { return m_bCompress; }

    void ReleaseMsgBlock()
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_blockLock);
        if (m_pMsgBlock == nullptr) {
            return;
        }
        if (m_pMsgBlock->reference_count() > 1) {
            // The data stays with its other holders.
            m_pMsgBlock->release();
        } else {
            m_pMsgBlock->reset();
            delete m_pMsgBlock;
        }
        m_pMsgBlock = nullptr;
        --g_bp_memstat[200];
    }

private:
    CCmd(const CCmd &);
    CCmd &operator=(const CCmd &);

    bool m_bCompress;
    unsigned int m_uiReqID;
    unsigned long long m_ulValue1;
    unsigned int m_uiServiceID;
    enCmdType m_enCmdType;
    int m_iNetElemType;
    std::string m_strNetLinkID;
    std::string m_strTransID;
    ACE_Message_Block *m_pMsgBlock;
    unsigned long long m_ulValue2;
    unsigned int m_uiNetLinkVersion;
    unsigned int m_uiTraceID;
    unsigned short m_usiValue;
    std::string m_strValue1;
    std::string m_strValue2;
    std::map<std::string, std::string> m_mapValue1;
    std::map<std::string, std::string> m_mapValue2;
    ACE_Recursive_Thread_Mutex m_blockLock;
    ACE_Recursive_Thread_Mutex m_otherLock;
};

// A data block of exactly size bytes, filled with one copy; NULL when it
// cannot be made. The caller counts it.
inline ACE_Message_Block *NewDataBlock(const char *data, size_t size)
{
    ACE_Message_Block *block = new (std::nothrow) ACE_Message_Block(size, ACE_Message_Block::MB_DATA, 0, 0);
    if (block == nullptr) {
        return nullptr;
    }
    if (size > 0 && (block->base() == nullptr || block->copy(data, size) != 0)) {
        delete block;
        return nullptr;
    }
    return block;
}

// A deep copy sharing no data with the source; NULL when it cannot be made.
inline ACE_Message_Block *DeepCopyBlock(const ACE_Message_Block *source)
{
    if (source == nullptr) {
        return nullptr;
    }
    return NewDataBlock(source->base(), source->total_size());
}

} // namespace BP

#endif
