// The inline members of the framework interface, run against the test
// stand-in of the framework.
#include <gtest/gtest.h>

#include <cstring>

#include <openssl/hmac.h>

#include "BPFrameStandin.h"

namespace {

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The snapshot follows the reset, so it holds the values the test really starts from and
        // not what an earlier test left.
        BPStandin::Reset();
        baseline = BPStandin::MemStat();
    }
    std::vector<unsigned int> baseline;
};

ACE_Message_Block *CountedBlock(const std::string &bytes)
{
    ACE_Message_Block *b = BP::NewDataBlock(bytes.data(), bytes.size());
    // A failed allocation is not counted, because no release would ever take it off again.
    if (b != nullptr) {
        ++g_bp_memstat[200];
    }
    return b;
}

TEST_F(FrameworkTest, NewCommandIsEmptyAndReleasesNothing)
{
    {
        BP::CCmd cmd;
        EXPECT_TRUE(cmd.GetNetLinkID().empty());
        EXPECT_TRUE(cmd.GetTransID().empty());
        EXPECT_EQ(0, cmd.GetCmdType());
        EXPECT_EQ(nullptr, cmd.GetMsgBlock());
        EXPECT_EQ(0u, cmd.GetReqID());
        EXPECT_FALSE(cmd.Compress());
    }
    EXPECT_EQ(baseline, BPStandin::MemStat());
}

TEST_F(FrameworkTest, CommandReleasesItsBlockOnceAndCounts)
{
    BP::CCmd *cmd = new BP::CCmd;
    cmd->SetMsgBlock(CountedBlock("abcdef"));
    // Only the block has been counted; the command made with new above was not, so the difference
    // is exactly one.
    EXPECT_EQ(baseline[200] + 1, g_bp_memstat[200]);
    cmd->ReleaseMsgBlock();
    EXPECT_EQ(nullptr, cmd->GetMsgBlock());
    EXPECT_EQ(baseline[200], g_bp_memstat[200]);
    cmd->ReleaseMsgBlock(); // nothing left: no second decrement
    EXPECT_EQ(baseline[200], g_bp_memstat[200]);
    delete cmd;
    EXPECT_EQ(baseline, BPStandin::MemStat());
}

TEST_F(FrameworkTest, SharedBlockDataSurvivesTheCommand)
{
    ACE_Message_Block *block = CountedBlock("shared bytes");
    // The duplicate shares the data instead of copying it, which raises the reference count to 2.
    // When the command goes, the count must drop to 1 and the bytes must stay readable.
    ACE_Message_Block *other = block->duplicate(); // a second holder of the data
    ASSERT_EQ(2, other->reference_count());
    {
        BP::CCmd cmd;
        cmd.SetMsgBlock(block);
    }
    EXPECT_EQ(1, other->reference_count());
    EXPECT_EQ(std::string("shared bytes"), std::string(other->base(), other->total_size()));
    // The counter is already back, since only the first block was counted; this release frees the
    // data without needing a decrement.
    other->release();
    EXPECT_EQ(baseline, BPStandin::MemStat());
}

TEST_F(FrameworkTest, DeepCopyIsIndependent)
{
    ACE_Message_Block *src = BP::NewDataBlock("0123456789", 10);
    ASSERT_NE(nullptr, src);
    // The write position must be at the end of the buffer and the read position at its base, so
    // the whole block counts as payload.
    EXPECT_EQ(src->total_size(), src->length());
    EXPECT_EQ(src->base(), src->rd_ptr());
    ACE_Message_Block *copy = BP::DeepCopyBlock(src);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(src->base(), copy->base());
    EXPECT_EQ(std::string(src->base(), 10), std::string(copy->base(), copy->total_size()));
    // The copy goes first and the source is read afterwards, which would show up any storage the
    // two shared.
    copy->release();
    EXPECT_EQ(std::string("0123456789"), std::string(src->base(), 10));
    src->release();
}

// Gives each pure virtual operation an empty body so that the members IProtocol implements itself
// can be tested on a real object.
class NullProtocol : public BP::IProtocol {
public:
    void HandleCmd(BP::CCmd *) override {}
    void Routing() override {}
    void NotifyOpen() override {}
    void NotifyClose() override {}
    void NotifyTimeout() override {}
    int NotifyRecv() override { return 0; }
    void LinkStatusReport(BP::enLinkState, const char *) override {}
};

// Adds one to the caller's integer on destruction, so a test can tell no delete, one delete and a
// double delete apart. The integer must outlive the handle.
class CountingHandle : public BP::IMsgHandle {
public:
    explicit CountingHandle(int *deleted) : m_deleted(deleted) {}
    ~CountingHandle() override { ++*m_deleted; }
    void HandlePkg(const std::string &, int, const std::string &, const char *, unsigned int) override {}

private:
    int *m_deleted;
};

TEST_F(FrameworkTest, ProtocolDefaultsAndAuthList)
{
    NullProtocol p;
    EXPECT_TRUE(p.IsAuthed());
    EXPECT_EQ(BP::AUTH_TYPE_NONE, p.GetAuthType());
    // Before a list is set nothing matches, not even type 0.
    for (unsigned t : {0u, 2u, 0x1234u, 0x9000u}) {
        EXPECT_FALSE(p.IsAuthMessage(t));
    }
    std::list<unsigned> types{0x10, 0x20};
    p.SetAuthMessageList(types);
    types.push_back(0x30); // the protocol holds its own copy
    EXPECT_TRUE(p.IsAuthMessage(0x20));
    EXPECT_FALSE(p.IsAuthMessage(0x30));
    EXPECT_EQ(0, p.GetConnectTime());
    p.SetConnectTime(77);
    EXPECT_EQ(77, p.GetConnectTime());
}

TEST_F(FrameworkTest, ProtocolDeletesItsHandleAndCountsIt)
{
    int deleted = 0;
    NullProtocol *p = new NullProtocol;
    p->m_pMsgHandle = new CountingHandle(&deleted);
    // Stands for the count that the protocol's destructor takes off; without it counter 200 would
    // end one below the baseline.
    ++g_bp_memstat[200];
    delete p;
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(baseline, BPStandin::MemStat());
}

TEST_F(FrameworkTest, LinkTimeoutAndAccessors)
{
    BPStandin::NetElement elem(7, true, "LOCAL");
    BPStandin::MemLink link(&elem, "L1", "DEV");
    link.SetTimeout(0);
    EXPECT_EQ(0, link.Deadline());
    // The clock is read on both sides of the call so that a second ticking over cannot fail the
    // test: with readings of 100 and 101 the deadline may be 130 or 131.
    time_t before = ACE_OS::gettimeofday().sec();
    link.SetTimeout(30);
    time_t after = ACE_OS::gettimeofday().sec();
    EXPECT_GE(link.Deadline(), before + 30);
    EXPECT_LE(link.Deadline(), after + 30);
    // Zero must also clear a deadline that is already running, not just leave a fresh link at 0.
    link.SetTimeout(0);
    EXPECT_EQ(0, link.Deadline());

    EXPECT_EQ(7, link.GetElementType());
    EXPECT_TRUE(link.IsClient());
    // The link's own local id is expected here, not the "LOCAL" given to its element.
    EXPECT_EQ("DEV", link.GetLocalLInkId());
    link.SetAddresses("10.1.2.4", 6000, "10.1.2.3", 5000);
    EXPECT_EQ(AF_INET, link.GetPeerAddr().get_type());
    EXPECT_STREQ("10.1.2.3", link.GetPeerAddr().get_host_addr());
    EXPECT_EQ(5000, link.GetPeerAddr().get_port_number());
    EXPECT_EQ(0x0A010204u, link.GetLocalAddr().get_ip_address());
}

TEST_F(FrameworkTest, NetElementInfoNameIsCutTo64)
{
    BP::stNetElementInfo info;
    const unsigned char *raw = reinterpret_cast<const unsigned char *>(&info);
    // Offset 134 is 65 + 65 + 2 + 2, the byte right after the two short values. The four-byte
    // integer then fills 135 to 138, which puts the last three single bytes at 139, 140 and 141.
    EXPECT_EQ(1, raw[134]);
    EXPECT_EQ(1, raw[139]);
    EXPECT_EQ(0, raw[140]);
    EXPECT_EQ(1, raw[141]);
    // Exactly 64 characters is the longest name that fits uncut; the 70 below must lose six.
    info.SetName(std::string(64, 'n'));
    EXPECT_EQ(std::string(64, 'n'), std::string(info.szName));
    info.SetName(std::string(70, 'm'));
    EXPECT_EQ(std::string(64, 'm'), std::string(info.szName));
    // Byte 129 is the last one of szName and must remain the terminator after a cut.
    EXPECT_EQ(0, raw[65 + 64]);
}

TEST_F(FrameworkTest, DispatcherOwnsWhatItRefuses)
{
    BPStandin::ScriptMsgInResults({0x3A5D641C});
    BP::CCmd *cmd = new BP::CCmd;
    // Counts the command itself, and CountedBlock adds one for its block; the refusing dispatcher
    // must release both for the baseline to return.
    ++g_bp_memstat[200];
    cmd->SetReqID(0x1234);
    cmd->SetMsgBlock(CountedBlock(std::string(116, 'x')));
    EXPECT_EQ(0x3A5D641C, BP::CDispatcher::instance()->dispatcherMsgIn(cmd, false, 0, false));
    EXPECT_EQ(nullptr, cmd);
    std::vector<BPStandin::CmdRecord> cmds = BPStandin::TakeCommands();
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(0x1234u, cmds[0].reqId);
    EXPECT_EQ(116u, cmds[0].bytes.size());
    EXPECT_EQ(baseline, BPStandin::MemStat());
}

TEST_F(FrameworkTest, StandInDigestAndKeyServices)
{
    // Holds 64 hex characters and the terminator.
    char hex[65] = {0};
    ASSERT_EQ(64, KPZ_Security_HMAC_SHA256_Hex("key", 3, "The quick brown fox jumps over the lazy dog", 43, hex));
    EXPECT_STREQ("f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8", hex);
    BPStandin::SetHmacFails(true);
    EXPECT_EQ(0, KPZ_Security_HMAC_SHA256_Hex("key", 3, "m", 1, hex));
    BPStandin::SetHmacFails(false);

    // A key of 32 characters plus its terminator fills these 33 bytes exactly.
    unsigned char out[33] = {0};
    CWDQ wdq;
    std::string enc = BPStandin::EncipherKey(std::string(32, 'K'));
    ASSERT_TRUE(wdq.getKey(reinterpret_cast<unsigned char *>(&enc[0]), out));
    EXPECT_EQ(std::string(32, 'K'), std::string(reinterpret_cast<char *>(out)));
    std::string bad = "plain";
    EXPECT_FALSE(wdq.getKey(reinterpret_cast<unsigned char *>(&bad[0]), out));

    unsigned char bytes[16];
    // Multiplying by 17 repeats each hex digit, giving 0x00, 0x11 and so on up to 15 * 17 = 0xFF,
    // which still fits a byte.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i * 17);
    // The 16 bytes make five groups of three and one left over, so the text is 24 characters with
    // "==" at the end. The size must leave room for a terminator as well, since the comparison
    // below reads a C string.
    std::vector<char> b64(CBB::CBase64::GetEncodeBinarySize(16), '\0');
    ASSERT_TRUE(CBB::CBase64::base64_encode(bytes, 16, b64.data()));
    EXPECT_STREQ("ABEiM0RVZneImaq7zN3u/w==", b64.data());
    EXPECT_EQ("10.1.*.*", KPZ_DesensitizeIPAddress("10.1.2.3"));
}

} // namespace
