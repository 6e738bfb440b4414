/*
 * Holds the stored requests in a map ordered by sequence number, next to an index that counts the
 * records of each transaction. A record enters with a number from the free list or the counter, is
 * updated after failed sends and leaves by that number, which then becomes free again. Batches are
 * read through a cursor that walks the map across calls and hands out deep copies, so callers work
 * without the lock. Public methods take m_lock, which is not recursive; the private helpers expect
 * it to be held already.
 */
#include "bp_msg_resend_record_mgr.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include <ace/Guard_T.h>

#include "BPCmd.h"
#include "ResendLog.h"

#define RESEND_SRC "bp_msg_resend_record_mgr"

namespace BP {

// A sequence number of -1 marks a record that is not in the store; the session relies on it to
// decide whether to save.
MsgResendInfo::MsgResendInfo()
    : seq(-1), ReqID(0), NetElemType(0), count(0), interval(5), maxCount(10), last(0), state(MSG_RESEND_NEW)
{
    memset(NetLinkID, 0, sizeof(NetLinkID));
    memset(TransID, 0, sizeof(TransID));
}

// With an interval of 5, a count of 1 gives a wait of 5 s, 2 gives 10 s and 4 gives 40 s, measured
// from the last failure. A count of 0 waits one plain interval.
bool MsgResendInfo::ResendTimeCome(time_t now) const
{
    // interval x 2^(count - 1), wrapping as a signed 32-bit product would.
    int shift = count > 0 ? count - 1 : 0;
    // Shifting a 64-bit value by 64 or more is undefined, so the factor becomes 0 there and the
    // record is due at once.
    unsigned long long factor = shift < 64 ? (1ULL << shift) : 0;
    int wait = static_cast<int>(
        static_cast<unsigned int>(static_cast<unsigned long long>(static_cast<unsigned int>(interval)) * factor));
    return now - last >= static_cast<time_t>(wait);
}

CMsgResendRecordMgr::CMsgResendRecordMgr() : m_iCursor(0), m_iCount(0), m_iNextSeq(0) {}

CMsgResendRecordMgr::~CMsgResendRecordMgr()
{
    // The blocks belong to the store, so each one still held is released and taken off the memory
    // counter.
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    for (RecordMap::iterator it = m_mapMsgResendInfo.begin(); it != m_mapMsgResendInfo.end(); ++it) {
        RESEND_INFO("delete record", "delete m_mapMsgResendInfo");
        if (it->second.pMsgBlock != nullptr) {
            delete it->second.pMsgBlock;
            it->second.pMsgBlock = nullptr;
            --g_bp_memstat[200];
        }
    }
    RESEND_INFO("delete record", "delete m_mapMsgResendInfo success");
    m_mapMsgResendInfo.clear();
    m_mapTransID.clear();
    m_listFreeSeq.clear();
    m_iCursor = 0;
    m_iCount = 0;
    m_iNextSeq = 0;
}

// Only looks at the next number; TakeSequence consumes it. Both must run under one lock hold, or
// two records could get the same number. Returns -1 when no freed number is left and the counter
// has reached its limit.
int CMsgResendRecordMgr::ApplySequence() const
{
    if (!m_listFreeSeq.empty()) {
        return m_listFreeSeq.front();
    }
    return m_iNextSeq < MSG_RESEND_MAX_SEQ ? m_iNextSeq : -1;
}

void CMsgResendRecordMgr::TakeSequence()
{
    if (!m_listFreeSeq.empty()) {
        m_listFreeSeq.pop_front();
    } else {
        ++m_iNextSeq;
    }
}

// The number is taken only once the record and its index entry are in: an
// allocation that fails leaves the store as it was and is reported as a
// full store would be.
bool CMsgResendRecordMgr::AddRecord(MsgResendRecord &record)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    int seq = ApplySequence();
    if (seq < 0) {
        return false;
    }
    int oldSeq = record.seq;
    record.seq = seq;
    RecordMap::iterator it;
    try {
        // A node kept from an earlier removal is reused, which saves an allocation. The end hint
        // fits new, highest numbers; a reused lower number is still placed correctly.
        if (!m_spareNode.empty()) {
            m_spareNode.key() = seq;
            m_spareNode.mapped() = record;
            it = m_mapMsgResendInfo.insert(m_mapMsgResendInfo.end(), std::move(m_spareNode));
        } else {
            it = m_mapMsgResendInfo.emplace_hint(m_mapMsgResendInfo.end(), seq, record);
        }
    } catch (const std::bad_alloc &) {
        record.seq = oldSeq;
        return false;
    }
    try {
        IndexTransaction(record.TransID);
    } catch (const std::bad_alloc &) {
        // The caller keeps its block.
        if (m_spareNode.empty()) {
            // The spare may keep the caller's block pointer. That does no harm: the next use
            // overwrites it, and the destructor frees blocks only through the map.
            m_spareNode = m_mapMsgResendInfo.extract(it);
        } else {
            m_mapMsgResendInfo.erase(it);
        }
        record.seq = oldSeq;
        return false;
    }
    TakeSequence();
    ++m_iCount;
    return true;
}

// Several records may share a transaction, so the index counts them: two adds make 2, and the
// entry goes with the second removal.
void CMsgResendRecordMgr::IndexTransaction(const char *transId)
{
    TransMap::iterator it = m_mapTransID.find(transId);
    if (it != m_mapTransID.end()) {
        ++it->second;
        return;
    }
    if (!m_spareTransNode.empty()) {
        m_spareTransNode.key() = transId; // keeps the spare's capacity
        m_spareTransNode.mapped() = 1;
        m_mapTransID.insert(std::move(m_spareTransNode));
    } else {
        m_mapTransID.emplace(transId, 1);
    }
}

void CMsgResendRecordMgr::UnindexTransaction(const char *transId)
{
    TransMap::iterator it = m_mapTransID.find(transId);
    if (it == m_mapTransID.end() || --it->second > 0) {
        return;
    }
    if (m_spareTransNode.empty()) {
        m_spareTransNode = m_mapTransID.extract(it);
    } else {
        m_mapTransID.erase(it);
    }
}

bool CMsgResendRecordMgr::HoldsTransaction(const std::string &transId)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_mapTransID.find(transId) != m_mapTransID.end();
}

bool CMsgResendRecordMgr::Stored(int seq, RecordMap::iterator &it)
{
    // Rejects -1 and numbers not handed out yet before searching the map.
    if (seq < 0 || seq >= m_iNextSeq) {
        return false;
    }
    it = m_mapMsgResendInfo.find(seq);
    return it != m_mapMsgResendInfo.end();
}

bool CMsgResendRecordMgr::RemoveRecord(const MsgResendRecord &record)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    RecordMap::iterator it;
    if (!Stored(record.seq, it)) {
        return false;
    }
    // A cursor on the removed record moves on to the next one by itself:
    // the next batch starts at the first record at or above it.
    if (it->second.pMsgBlock != nullptr) {
        delete it->second.pMsgBlock;
        --g_bp_memstat[200];
    }
    it->second.pMsgBlock = nullptr;
    // Reads the transaction from the stored record, so it has to come before the node is extracted
    // or erased.
    UnindexTransaction(it->second.TransID);
    if (m_spareNode.empty()) {
        m_spareNode = m_mapMsgResendInfo.extract(it);
    } else {
        m_mapMsgResendInfo.erase(it);
    }
    try {
        m_listFreeSeq.push_back(record.seq);
    } catch (const std::bad_alloc &) {
        // The record is gone all the same; only its number stays out of use.
    }
    --m_iCount;
    return true;
}

bool CMsgResendRecordMgr::ModifyRecord(const MsgResendRecord &record)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    RecordMap::iterator it;
    if (!Stored(record.seq, it)) {
        return false;
    }
    // Only the outcome of a send is copied; block, identifiers and limits stay as they were saved.
    it->second.last = record.last;
    it->second.count = record.count;
    it->second.state = record.state;
    return true;
}

bool CMsgResendRecordMgr::GetNextRecord(MsgResendRecord &out)
{
    RecordMap::iterator it = m_mapMsgResendInfo.lower_bound(m_iCursor);
    if (it == m_mapMsgResendInfo.end()) {
        // Reaching the end rewinds the cursor and ends the batch. With 120 records and batches of
        // 50, calls yield 50, 50, 20 and then start over.
        m_iCursor = 0;
        return false;
    }
    out = it->second;
    // Replaces the store's pointer just copied, so the caller owns its block. If the copy fails,
    // the record is still returned, with a null block.
    out.pMsgBlock = DeepCopyBlock(it->second.pMsgBlock);
    if (out.pMsgBlock != nullptr) {
        ++g_bp_memstat[200];
    }
    m_iCursor = it->first < INT_MAX ? it->first + 1 : INT_MAX;
    return true;
}

int CMsgResendRecordMgr::GetRecord(MsgResendRecord *out, int n)
{
    if (out == nullptr || n <= 0) {
        return 0;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    int copied = 0;
    while (copied < n && GetNextRecord(out[copied])) {
        ++copied;
    }
    return copied;
}

int CMsgResendRecordMgr::GetRecordCount()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_iCount;
}

} // namespace BP
