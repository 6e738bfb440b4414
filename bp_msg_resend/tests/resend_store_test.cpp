// The resend record store: sequence numbers, the batch cursor, removal,
// modification, the back-off test and the release of its blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BPCmd.h"
#include "BPFrameStandin.h"
#include "bp_msg_resend_record_mgr.h"

using BP::CMsgResendRecordMgr;
using BP::MsgResendRecord;

namespace {

// The new block is counted in g_bp_memstat[200] by hand, because that counter is what TearDown
// compares. A successful AddRecord leaves the store holding the block, so tests never delete it
// through the record they passed in.
MsgResendRecord WithBlock(const std::string &bytes)
{
    MsgResendRecord r;
    r.pMsgBlock = BP::NewDataBlock(bytes.data(), bytes.size());
    ++g_bp_memstat[200];
    return r;
}

// Fetches one batch and reduces it to sequence numbers. GetRecord fills in copies of the blocks
// that belong to the caller, so each is deleted here; bytes, when given, receives the contents
// before that happens.
std::vector<int> Batch(CMsgResendRecordMgr &store, int n, std::vector<std::string> *bytes = nullptr)
{
    std::vector<MsgResendRecord> out(n);
    int got = store.GetRecord(out.data(), n);
    std::vector<int> seqs;
    for (int i = 0; i < got; ++i) {
        seqs.push_back(out[i].seq);
        if (out[i].pMsgBlock != nullptr) {
            if (bytes != nullptr) {
                bytes->emplace_back(out[i].pMsgBlock->base(), out[i].pMsgBlock->total_size());
            }
            delete out[i].pMsgBlock;
            // GetRecord counted the copy when it made it, so deleting the copy must count it down
            // again or TearDown reports a leak.
            --g_bp_memstat[200];
        }
    }
    return seqs;
}

class ResendStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        BPStandin::Reset();
        // Taken after the reset and compared as a difference, so the counter need not start at
        // zero.
        baseline_ = g_bp_memstat[200];
    }
    // Runs after the test body has ended, when a store local to that body is already destroyed. A
    // block that the store or the test failed to release, or released twice in the count, shows up
    // here in every test of the fixture.
    void TearDown() override { EXPECT_EQ(g_bp_memstat[200], baseline_); }
    unsigned int baseline_ = 0;
};

} // namespace

TEST_F(ResendStore, RecordDefaults)
{
    MsgResendRecord r;
    // A record outside the store carries -1; AddRecord replaces it with the number it assigns.
    EXPECT_EQ(r.seq, -1);
    EXPECT_EQ(r.ReqID, 0u);
    EXPECT_EQ(r.interval, 5);
    EXPECT_EQ(r.maxCount, 10);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.state, 0);
    EXPECT_EQ(r.last, 0);
    EXPECT_EQ(r.pMsgBlock, nullptr);
    EXPECT_FALSE(r.HaveDataToSend());
    EXPECT_FALSE(r.LastSendFailed());
    EXPECT_EQ(std::string(r.NetLinkID), "");
    EXPECT_EQ(std::string(r.TransID), "");
}

TEST_F(ResendStore, SequenceNumbersAreReusedOldestFirst)
{
    CMsgResendRecordMgr store;
    MsgResendRecord a, b, c, d, e;
    ASSERT_TRUE(store.AddRecord(a));
    ASSERT_TRUE(store.AddRecord(b));
    ASSERT_TRUE(store.AddRecord(c));
    EXPECT_EQ(a.seq, 0);
    EXPECT_EQ(b.seq, 1);
    EXPECT_EQ(c.seq, 2);
    // Returning 1 before 0 is what makes the order visible: taking the smallest free number, or
    // the last one returned, would give d the number 0.
    EXPECT_TRUE(store.RemoveRecord(b));
    EXPECT_TRUE(store.RemoveRecord(a));
    ASSERT_TRUE(store.AddRecord(d));
    ASSERT_TRUE(store.AddRecord(e));
    EXPECT_EQ(d.seq, 1); // given back first
    EXPECT_EQ(e.seq, 0);
    EXPECT_EQ(store.GetRecordCount(), 3);
    MsgResendRecord f;
    // Both returned numbers are in use again, so the store goes on to 3, the first one never
    // handed out.
    ASSERT_TRUE(store.AddRecord(f));
    EXPECT_EQ(f.seq, 3);
}

TEST_F(ResendStore, RemoveAndModifyRefuseUnknownNumbers)
{
    CMsgResendRecordMgr store;
    MsgResendRecord r = WithBlock("abc");
    ASSERT_TRUE(store.AddRecord(r));
    // Only number 0 is stored. The cases are the value of a record never added, the next number
    // not yet handed out, one past the highest number (199999), and another negative.
    for (int seq : {-1, 1, 200000, -200}) {
        MsgResendRecord other;
        other.seq = seq;
        EXPECT_FALSE(store.RemoveRecord(other)) << seq;
        EXPECT_FALSE(store.ModifyRecord(other)) << seq;
    }
    ASSERT_TRUE(store.RemoveRecord(r));
    // The record still carries number 0, which was valid a moment ago, so this is a different case
    // from a number never issued.
    EXPECT_FALSE(store.RemoveRecord(r)); // not stored any more
    EXPECT_FALSE(store.ModifyRecord(r));
    EXPECT_EQ(store.GetRecordCount(), 0);
}

// Which transactions stored records hold: a long id (no short-string
// storage) and one held by two records, known until its last record goes.
TEST_F(ResendStore, TransactionsOfStoredRecords)
{
    CMsgResendRecordMgr store;
    const std::string longId(63, 'x');
    MsgResendRecord a = WithBlock("a"), b = WithBlock("b"), c = WithBlock("c");
    // With its terminator the id takes 64 bytes of the field.
    std::strcpy(a.TransID, longId.c_str());
    std::strcpy(b.TransID, "TID-2");
    std::strcpy(c.TransID, "TID-2");
    EXPECT_FALSE(store.HoldsTransaction(longId));
    ASSERT_TRUE(store.AddRecord(a));
    ASSERT_TRUE(store.AddRecord(b));
    ASSERT_TRUE(store.AddRecord(c));
    EXPECT_TRUE(store.HoldsTransaction(longId));
    EXPECT_TRUE(store.HoldsTransaction("TID-2"));
    // The whole id has to match: neither a prefix of a stored id nor a string one character
    // shorter counts.
    EXPECT_FALSE(store.HoldsTransaction("TID-"));
    EXPECT_FALSE(store.HoldsTransaction(longId.substr(1)));
    ASSERT_TRUE(store.RemoveRecord(a));
    EXPECT_FALSE(store.HoldsTransaction(longId));
    // Record c still holds the same id, so removing b must drop one holder and not the id itself.
    ASSERT_TRUE(store.RemoveRecord(b));
    EXPECT_TRUE(store.HoldsTransaction("TID-2"));
    ASSERT_TRUE(store.RemoveRecord(c));
    EXPECT_FALSE(store.HoldsTransaction("TID-2"));
    // The spare nodes of the removals serve the next records.
    MsgResendRecord d = WithBlock("d");
    std::strcpy(d.TransID, "TID-4");
    ASSERT_TRUE(store.AddRecord(d));
    EXPECT_TRUE(store.HoldsTransaction("TID-4"));
    EXPECT_FALSE(store.HoldsTransaction(longId));
}

TEST_F(ResendStore, ModifyCopiesLastCountAndStateOnly)
{
    CMsgResendRecordMgr store;
    MsgResendRecord r = WithBlock("payload");
    r.ReqID = 0x21;
    r.interval = 7;
    ASSERT_TRUE(store.AddRecord(r));
    // The copy carries the assigned number, which is how ModifyRecord finds the stored record.
    MsgResendRecord change = r;
    // The stored block must survive a change that carries none; the fetch below checks that it is
    // still there.
    change.pMsgBlock = nullptr;
    change.last = 1234;
    change.count = 3;
    change.state = 3;
    change.ReqID = 0x99;
    change.interval = 1;
    ASSERT_TRUE(store.ModifyRecord(change));
    MsgResendRecord out[1];
    ASSERT_EQ(store.GetRecord(out, 1), 1);
    EXPECT_EQ(out[0].last, 1234);
    EXPECT_EQ(out[0].count, 3);
    EXPECT_EQ(out[0].state, 3);
    EXPECT_EQ(out[0].ReqID, 0x21u);
    EXPECT_EQ(out[0].interval, 7);
    ASSERT_NE(out[0].pMsgBlock, nullptr);
    // A private deep copy: the stored block is another one with the same bytes.
    EXPECT_EQ(std::string(out[0].pMsgBlock->base(), out[0].pMsgBlock->total_size()), "payload");
    // The fetched copy belongs to the test, separately from the block the store still holds and
    // releases itself.
    delete out[0].pMsgBlock;
    --g_bp_memstat[200];
}

TEST_F(ResendStore, BatchesWalkTheStoreAndRewind)
{
    CMsgResendRecordMgr store;
    for (int i = 0; i < 3; ++i) {
        MsgResendRecord r = WithBlock("r" + std::to_string(i));
        ASSERT_TRUE(store.AddRecord(r));
    }
    std::vector<std::string> bytes;
    EXPECT_EQ(Batch(store, 2, &bytes), (std::vector<int>{0, 1}));
    // One record is left for a request of two. The short batch rewinds the cursor within the same
    // call, so the next batch starts at 0 with no empty one between.
    EXPECT_EQ(Batch(store, 2), (std::vector<int>{2})); // reaches the end, rewinds
    EXPECT_EQ(Batch(store, 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(bytes, (std::vector<std::string>{"r0", "r1"}));
    MsgResendRecord out[1];
    // A null array or a count below one yields no records, even though three are stored.
    EXPECT_EQ(store.GetRecord(nullptr, 2), 0);
    EXPECT_EQ(store.GetRecord(out, 0), 0);
    EXPECT_EQ(store.GetRecord(out, -1), 0);
}

TEST_F(ResendStore, RemovingTheRecordAtTheCursorNeitherRepeatsNorSkips)
{
    CMsgResendRecordMgr store;
    std::vector<MsgResendRecord> recs;
    for (int i = 0; i < 5; ++i) {
        recs.push_back(WithBlock("x"));
        ASSERT_TRUE(store.AddRecord(recs.back()));
    }
    EXPECT_EQ(Batch(store, 2), (std::vector<int>{0, 1}));
    // The first batch left the cursor on number 2. Removing that record has to move the cursor on
    // to 3; otherwise it would point at a record that is gone.
    ASSERT_TRUE(store.RemoveRecord(recs[2])); // the cursor's record
    EXPECT_EQ(Batch(store, 2), (std::vector<int>{3, 4}));
    // The batch before was filled exactly by 3 and 4, so it did not notice the end. It takes this
    // empty batch to rewind, unlike a short one, which rewinds at once.
    EXPECT_EQ(Batch(store, 2), (std::vector<int>{})); // at the end: rewinds
    EXPECT_EQ(Batch(store, 10), (std::vector<int>{0, 1, 3, 4}));
}

TEST_F(ResendStore, EmptyStoreThenRecords)
{
    CMsgResendRecordMgr store;
    // Reading an empty store must not leave the cursor in a place from which a record added later
    // is missed.
    EXPECT_EQ(Batch(store, 50), (std::vector<int>{}));
    MsgResendRecord r = WithBlock("late");
    ASSERT_TRUE(store.AddRecord(r));
    EXPECT_EQ(Batch(store, 50), (std::vector<int>{0}));
}

// The wait is the interval doubled count - 1 times, and a record is due once the elapsed time
// reaches it. Interval 5 with count 3 waits 5 x 4 = 20 seconds, so 19 is too early and 20 is due;
// 40 with count 16 waits 40 x 32768 = 1310720.
TEST_F(ResendStore, BackOffDoublesFromTheInterval)
{
    struct Case {
        int interval, count;
        time_t elapsed;
        bool due;
    } cases[] = {
        {5, 1, 4, false},
        {5, 1, 5, true},
        {5, 3, 19, false},
        {5, 3, 20, true},
        {40, 16, 1310719, false},
        {40, 16, 1310720, true},
        // The product is signed 32-bit: 40 x 2^31 wraps to 0 and 3 x 2^30 to a
        // negative wait, so both are due at once.
        {40, 32, 0, true},
        {3, 31, 0, true},
        {5, 2, 9, false},
    };
    for (const Case &c : cases) {
        MsgResendRecord r;
        r.interval = c.interval;
        r.count = c.count;
        // An arbitrary start: the cases vary only the time elapsed since the last send.
        r.last = 1000000;
        EXPECT_EQ(r.ResendTimeCome(r.last + c.elapsed), c.due) << c.interval << " " << c.count << " " << c.elapsed;
    }
    MsgResendRecord r;
    r.count = 10;
    r.maxCount = 10;
    // The limit is reached when count equals maxCount, not one send later.
    EXPECT_TRUE(r.ResendOverload());
    r.count = 9;
    EXPECT_FALSE(r.ResendOverload());
    r.state = 3;
    EXPECT_TRUE(r.LastSendFailed());
}

TEST_F(ResendStore, FullStoreRefusesTheNextRecord)
{
    CMsgResendRecordMgr store;
    MsgResendRecord r;
    for (int i = 0; i < 200000; ++i) {
        // AddRecord writes the assigned number into r, so it is set back to look like a record
        // never stored.
        r.seq = -1;
        ASSERT_TRUE(store.AddRecord(r));
    }
    EXPECT_EQ(r.seq, 199999);
    MsgResendRecord extra;
    EXPECT_FALSE(store.AddRecord(extra));
    // A refused add leaves the caller's record without a number.
    EXPECT_EQ(extra.seq, -1);
    EXPECT_EQ(store.GetRecordCount(), 200000);
    MsgResendRecord first;
    // Removal goes by the number alone; no other field of this record matches the stored one.
    first.seq = 7;
    ASSERT_TRUE(store.RemoveRecord(first));
    ASSERT_TRUE(store.AddRecord(extra));
    // With the store full again, 7 is the one number that was free.
    EXPECT_EQ(extra.seq, 7);
}

TEST_F(ResendStore, DestructionReleasesEveryBlock)
{
    {
        CMsgResendRecordMgr store;
        for (int i = 0; i < 4; ++i) {
            MsgResendRecord r = WithBlock(std::string(100, 'b'));
            ASSERT_TRUE(store.AddRecord(r));
        }
        // One count for each record: adding takes over the block and makes no counted copy.
        EXPECT_EQ(g_bp_memstat[200], baseline_ + 4);
    }
    // The inner scope has ended, so the destructor has logged by now. The filter also matches the
    // summary line, hence five and not four.
    EXPECT_EQ(BPStandin::CountLogs("", "delete m_mapMsgResendInfo"), 5u); // four and the summary
    EXPECT_EQ(BPStandin::CountLogs("", "delete m_mapMsgResendInfo success"), 1u);
}

// The store keeps the node of a removed record for the next add: what the
// next add stores is that record, whole, and nothing of the removed one.
TEST_F(ResendStore, ARecordStoredAfterRemovalsIsTheNewOneWhole)
{
    CMsgResendRecordMgr store;
    MsgResendRecord a = WithBlock("first request");
    // Fields of the first record get values other than the defaults, so that anything left over in
    // a reused node can be told from a fresh record.
    a.ReqID = 0x21;
    a.count = 3;
    a.state = BP::MSG_RESEND_FAILED;
    a.last = 1700000000;
    std::strcpy(a.TransID, "TID-A");
    std::strcpy(a.NetLinkID, "link-a");
    MsgResendRecord b = WithBlock("second");
    ASSERT_TRUE(store.AddRecord(a));
    ASSERT_TRUE(store.AddRecord(b));
    ASSERT_TRUE(store.RemoveRecord(a)); // kept for reuse
    ASSERT_TRUE(store.RemoveRecord(b)); // one is kept, this one goes
    EXPECT_FALSE(store.RemoveRecord(a));
    EXPECT_EQ(store.GetRecordCount(), 0);
    EXPECT_TRUE(Batch(store, 5).empty());

    MsgResendRecord c = WithBlock("third, longer than the first");
    c.ReqID = 0x33;
    c.interval = 7;
    std::strcpy(c.TransID, "TID-C");
    ASSERT_TRUE(store.AddRecord(c));
    // Number 0 was given back before 1, so it is handed out first.
    EXPECT_EQ(c.seq, 0);
    MsgResendRecord d = WithBlock("fourth");
    ASSERT_TRUE(store.AddRecord(d));
    EXPECT_EQ(d.seq, 1);

    MsgResendRecord out[2];
    ASSERT_EQ(store.GetRecord(out, 2), 2);
    EXPECT_EQ(out[0].seq, 0);
    EXPECT_EQ(out[0].ReqID, 0x33u);
    // The third record never set count, state, last or NetLinkID. Leftovers of the first would
    // show as 3, the failed state, 1700000000 and "link-a".
    EXPECT_EQ(out[0].count, 0);
    EXPECT_EQ(out[0].state, BP::MSG_RESEND_NEW);
    EXPECT_EQ(out[0].last, 0);
    EXPECT_EQ(out[0].interval, 7);
    EXPECT_STREQ(out[0].TransID, "TID-C");
    EXPECT_STREQ(out[0].NetLinkID, "");
    ASSERT_NE(out[0].pMsgBlock, nullptr);
    // The new content is 28 bytes against 13 in the first record, so a length kept from the old
    // block would cut it short.
    EXPECT_EQ(std::string(out[0].pMsgBlock->base(), out[0].pMsgBlock->total_size()), "third, longer than the first");
    EXPECT_EQ(out[1].seq, 1);
    ASSERT_NE(out[1].pMsgBlock, nullptr);
    EXPECT_EQ(std::string(out[1].pMsgBlock->base(), out[1].pMsgBlock->total_size()), "fourth");
    for (MsgResendRecord &r : out) {
        delete r.pMsgBlock;
        --g_bp_memstat[200];
    }

    c.count = 2;
    c.state = BP::MSG_RESEND_FAILED;
    EXPECT_TRUE(store.ModifyRecord(c));
    EXPECT_TRUE(store.RemoveRecord(c));
    EXPECT_EQ(store.GetRecordCount(), 1);
    // The store goes with a kept node and a stored record: both released.
}

// The framework may call the service from several threads: every
// operation takes the store's lock.
TEST_F(ResendStore, ConcurrentUse)
{
    CMsgResendRecordMgr store;
    constexpr int kThreads = 4, kRounds = 2000;
    std::atomic<bool> stop{false};
    // Tells the writers that the reader has completed at least one batch.
    std::atomic<int> batches{0};
    std::thread reader([&] {
        while (!stop.load()) {
            Batch(store, 50);
            batches.fetch_add(1);
        }
    });
    std::vector<std::thread> writers;
    // Sized before the threads start, and each writer touches only its own element, so no lock is
    // needed.
    std::vector<std::vector<int>> kept(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if (i == kRounds / 2) {
                    // The second half overlaps the reader however the
                    // threads are scheduled: it has read once by now.
                    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    // The deadline turns a reader that never runs into a failed expectation
                    // instead of a hang.
                    while (batches.load() == 0 && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::yield();
                    }
                    EXPECT_GT(batches.load(), 0) << "the reader never ran";
                }
                // No blocks: the allocation counters are unlocked by design.
                MsgResendRecord r;
                // A failed assertion here returns from the lambda, ending this writer only.
                ASSERT_TRUE(store.AddRecord(r));
                MsgResendRecord change = r;
                change.count = 1;
                change.state = 3;
                EXPECT_TRUE(store.ModifyRecord(change));
                if (i % 4 == 0) {
                    // Kept numbers stay in use to the end, so no two may be equal; removed ones
                    // may rightly be issued again and are not collected.
                    kept[t].push_back(r.seq);
                } else {
                    EXPECT_TRUE(store.RemoveRecord(r));
                }
            }
        });
    }
    for (std::thread &w : writers) {
        w.join();
    }
    // Stopped only after the writers have joined, so that the reader runs beside them throughout.
    stop.store(true);
    reader.join();
    std::set<int> seqs;
    for (const std::vector<int> &k : kept) {
        seqs.insert(k.begin(), k.end());
    }
    // The set drops duplicates. Each of the 4 threads keeps 500 of its 2000 records, so 2000
    // distinct numbers are expected.
    EXPECT_EQ(seqs.size(), static_cast<size_t>(kThreads * kRounds / 4)); // no number handed out twice
    EXPECT_EQ(store.GetRecordCount(), kThreads * kRounds / 4);
}
