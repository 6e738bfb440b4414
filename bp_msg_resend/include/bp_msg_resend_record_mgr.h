// Copies of the requests in flight, kept until their response arrives.
#ifndef BP_MSG_RESEND_RECORD_MGR_H
#define BP_MSG_RESEND_RECORD_MGR_H

#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include <ace/Message_Block.h>
#include <ace/Thread_Mutex.h>

namespace BP {

enum enMsgResendState {
    MSG_RESEND_NEW = 0,
    MSG_RESEND_SAVED = 1,  // stored, first send under way
    MSG_RESEND_SENT = 2,   // waiting for the response (session's copy only)
    MSG_RESEND_FAILED = 3, // due for a resend
    MSG_RESEND_SUCCESS = 4 // answered with success (session's copy only)
};

const int MSG_RESEND_LINK_ID_LEN = 40;
const int MSG_RESEND_TRANS_ID_LEN = 64;
const int MSG_RESEND_MAX_SEQ = 200000;

struct MsgResendInfo {
    MsgResendInfo();

    bool LastSendFailed() const { return state == MSG_RESEND_FAILED; }
    bool ResendOverload() const { return count >= maxCount; }
    // now - last >= interval x 2^(count - 1), the product in signed 32 bits.
    bool ResendTimeCome(time_t now) const;

    int seq; // -1: not stored
    unsigned int ReqID;
    int NetElemType;
    char NetLinkID[MSG_RESEND_LINK_ID_LEN];
    char TransID[MSG_RESEND_TRANS_ID_LEN];
    int count;    // failed sends so far
    int interval; // first resend interval, seconds
    int maxCount; // failed sends after which the record is dropped
    time_t last;  // time of the last failed send
    int state;
};

// A plain copy carries the block pointer without owning it.
struct MsgResendRecord : public MsgResendInfo {
    MsgResendRecord() : pMsgBlock(nullptr) {}
    bool HaveDataToSend() const { return pMsgBlock != nullptr; }

    ACE_Message_Block *pMsgBlock;
};

class CMsgResendRecordMgr {
public:
    CMsgResendRecordMgr();
    ~CMsgResendRecordMgr();

    // Takes a sequence number into record.seq and stores a copy, which owns
    // the record's block from then on; false when no number is left.
    bool AddRecord(MsgResendRecord &record);
    bool RemoveRecord(const MsgResendRecord &record);
    // Copies last, count and state into the stored record.
    bool ModifyRecord(const MsgResendRecord &record);
    // Up to n records from the cursor on, each with a deep copy of its block
    // that the caller owns; a batch that reaches the end rewinds.
    int GetRecord(MsgResendRecord *out, int n);
    int GetRecordCount();
    // Whether a stored record carries this transaction id.
    bool HoldsTransaction(const std::string &transId);

private:
    CMsgResendRecordMgr(const CMsgResendRecordMgr &);
    CMsgResendRecordMgr &operator=(const CMsgResendRecordMgr &);

    typedef std::map<int, MsgResendRecord> RecordMap;
    typedef std::map<std::string, int, std::less<>> TransMap; // transaction id -> records

    bool GetNextRecord(MsgResendRecord &out); // lock held
    int ApplySequence() const;                // lock held; the number is not taken yet
    void TakeSequence();                      // lock held; the number ApplySequence gave
    bool Stored(int seq, RecordMap::iterator &it);
    void IndexTransaction(const char *transId);   // lock held
    void UnindexTransaction(const char *transId); // lock held

    RecordMap m_mapMsgResendInfo;
    // Sequence number at which the next batch starts (the first record at or
    // above it); 0 is the beginning.
    int m_iCursor;
    int m_iCount;
    int m_iNextSeq;
    std::deque<int> m_listFreeSeq; // given back, oldest first
    // The node of the last removed record, reused by the next add: a
    // request and its response then cost the store no allocation.
    RecordMap::node_type m_spareNode;
    TransMap m_mapTransID;
    TransMap::node_type m_spareTransNode; // likewise
    ACE_Thread_Mutex m_lock;
};

} // namespace BP

#endif
