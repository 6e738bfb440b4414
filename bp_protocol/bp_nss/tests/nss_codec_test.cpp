// NSS header and body codecs: wire bytes, bounds and value buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "BPFrameStandin.h"
#include "NssTestWire.h"
#include "nss_json_msg.h"
#include "nss_msg_body.h"
#include "nss_register_msg.h"
#include "nss_xml_msg.h"

namespace {

using namespace nsstest;

// length() is the distance between the read and write pointers, while the copy starts at base().
// The two agree as long as nothing has moved the read pointer, which holds for a block just filled
// by encode.
std::string Bytes(ACE_Message_Block &b)
{
    return std::string(b.base(), b.length());
}

// Catches values that are not given back: the counters are taken after the reset and compared in
// TearDown, when the messages local to the test body are already destroyed.
class CodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BPStandin::Reset();
        baseline = BPStandin::MemStat();
    }
    void TearDown() override { EXPECT_EQ(baseline, BPStandin::MemStat()); }
    std::vector<unsigned int> baseline;
};

// The block starts with no room at all, so encode has to make the space itself. The expected
// header is 4 + 108 + 4 = 116 bytes, and 0x74 in the last byte is that same 116.
TEST_F(CodecTest, HeartbeatHeaderBytes)
{
    CNssMsgBase msg(0x0002, 0, "", 0, 0);
    msg.GetHeader().uiPacketLength = 999; // encoding rewrites it
    ACE_Message_Block block(size_t(0));
    ASSERT_EQ(0u, msg.encode(&block));
    // The explicit sizes are needed because the literals hold NUL bytes, at which a plain C string
    // would end.
    std::string expect =
        std::string("\x01\x00\x00\x02", 4) + std::string(108, '\0') + std::string("\x00\x00\x00\x74", 4);
    EXPECT_EQ(Hex(expect), Hex(Bytes(block)));
    EXPECT_EQ(116u, msg.GetHeader().uiPacketLength);
    EXPECT_EQ(0x0100, msg.GetHeader().usiVersion);
}

// Pins the offsets of the header: type at 2, opaque at 4, trace id at 8, transaction number at 12,
// response code at 76 and reserve bytes from 80.
TEST_F(CodecTest, HeaderFieldsRoundTripInNetworkOrder)
{
    CNssMsgBase msg(0x1234, 0xA1B2C3D4, "T-1", 109100065, 0x01020304);
    msg.GetHeader().szReserve[1] = 1;
    ACE_Message_Block block(size_t(0));
    ASSERT_EQ(0u, msg.encode(&block));
    std::string b = Bytes(block);
    EXPECT_EQ(Hex(std::string("\x01\x00\x12\x34\xA1\xB2\xC3\xD4\x01\x02\x03\x04", 12)), Hex(b.substr(0, 12)));
    EXPECT_EQ("T-1", std::string(b.c_str() + 12));
    EXPECT_EQ(Hex(Be32(109100065)), Hex(b.substr(76, 4)));
    EXPECT_EQ(1, b[81]);

    CNssMsgBase back;
    ASSERT_EQ(0u, back.decodeStream(b.data(), int(b.size())));
    EXPECT_EQ(0x0100, back.GetHeader().usiVersion);
    EXPECT_EQ(0x1234, back.GetHeader().usiMsgType);
    EXPECT_EQ(0xA1B2C3D4u, back.GetHeader().uiOpaque);
    EXPECT_EQ(0x01020304u, back.GetHeader().uiTraceID);
    EXPECT_EQ(109100065u, back.GetHeader().uiRspCode);
    EXPECT_EQ(116u, back.GetHeader().uiPacketLength);
    EXPECT_STREQ("T-1", back.GetHeader().szTransactionNo);
}

// Byte 75 is the last of the 64-byte field that starts at 12 and must stay NUL, so 63 characters
// fit whole while 64 and 100 are cut.
TEST_F(CodecTest, TransactionNumberIsCutTo63)
{
    for (size_t n : {63u, 64u, 100u}) {
        std::string trans(n, char('a' + n % 26));
        CNssMsgBase msg(0x10, 0, trans.c_str(), 0, 0);
        ACE_Message_Block block(size_t(0));
        ASSERT_EQ(0u, msg.encode(&block));
        EXPECT_EQ(0, block.base()[75]) << n;
        EXPECT_EQ(trans.substr(0, 63), std::string(block.base() + 12)) << n;
    }
}

// A peer may fill all 64 bytes and leave no NUL. The output array has 65 zeroed bytes, so the 64
// copied ones are still followed by a terminator.
TEST_F(CodecTest, UnterminatedTransactionNumberDecodes)
{
    std::string raw = RawHeader(0x10, 116, std::string(64, 'Z'));
    CNssMsgBase msg;
    EXPECT_EQ(0u, msg.decodeStream(raw.data(), int(raw.size())));
    char out[65] = {0};
    ASSERT_TRUE(CNssMsgBase::DecodeTransactionNo(raw.data(), int(raw.size()), out));
    EXPECT_EQ(std::string(64, 'Z'), std::string(out));
}

// Header decoders must refuse anything under 116 bytes and leave the output variable as it was,
// which the presets 42 and 'q' show.
TEST_F(CodecTest, StaticDecodersRefuseShortNullAndNegativeLengths)
{
    std::string raw = RawHeader(0x1234, 0x01020304, "", 0x0A0B0C0D, 0x11223344);
    unsigned int rsp = 7;
    EXPECT_TRUE(CNssMsgBase::DecodeRspCode(raw.data(), 116, rsp));
    EXPECT_EQ(0x0A0B0C0Du, rsp);
    unsigned short type = 0;
    unsigned int trace = 0, len = 0;
    EXPECT_TRUE(CNssMsgBase::DecodeMsgType(raw.data(), 116, type));
    EXPECT_TRUE(CNssMsgBase::DecodeTraceID(raw.data(), 116, trace));
    EXPECT_TRUE(CNssMsgBase::DecodePacketLength(raw.data(), 116, len));
    EXPECT_EQ(0x1234, type);
    EXPECT_EQ(0x11223344u, trace);
    EXPECT_EQ(0x01020304u, len);

    BPStandin::ClearLogs();
    // 115 is one byte short. The last entry is the smallest int, written as a subtraction because
    // 2147483648 itself does not fit an int.
    for (int bad : {115, 0, -1, -2147483647 - 1}) {
        unsigned int out = 42;
        unsigned short out16 = 42;
        char trans[64] = {'q'};
        EXPECT_FALSE(CNssMsgBase::DecodeRspCode(raw.data(), bad, out)) << bad;
        EXPECT_FALSE(CNssMsgBase::DecodeTraceID(raw.data(), bad, out)) << bad;
        EXPECT_FALSE(CNssMsgBase::DecodePacketLength(raw.data(), bad, out)) << bad;
        EXPECT_FALSE(CNssMsgBase::DecodeMsgType(raw.data(), bad, out16)) << bad;
        EXPECT_FALSE(CNssMsgBase::DecodeTransactionNo(raw.data(), bad, trans)) << bad;
        EXPECT_EQ(42u, out);
        EXPECT_EQ(42, out16);
        EXPECT_EQ('q', trans[0]);
        CNssMsgBase msg;
        EXPECT_EQ(1000u, msg.decodeStream(raw.data(), bad)) << bad;
    }
    unsigned int out = 42;
    EXPECT_FALSE(CNssMsgBase::DecodeRspCode(nullptr, 116, out));
    EXPECT_EQ(42u, out);
    // Six refused calls for each of the four bad lengths, plus the null buffer, make 4 * 6 + 1 =
    // 25.
    EXPECT_EQ(25u, BPStandin::CountLogs("massage buff is null or length < head length", "$headlength=116"));
    std::vector<BPStandin::LogLine> logs = BPStandin::Logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(3, logs[0].level);
    EXPECT_EQ("nss_msg_header", logs[0].file);
    EXPECT_NE(std::string::npos, logs[0].text.find("979199001"));
    EXPECT_NE(std::string::npos, logs[0].text.find("$massagelength=115"));
}

// These helpers go by the capacity of the block, not by what was written: no write pointer has
// moved yet, but the 200-byte block still yields 200 - 116 = 84. A block smaller than a header
// gives 0xFFFFFFFF, so callers must tell that from a length.
TEST_F(CodecTest, BlockHelpers)
{
    CNssMsgBase msg;
    ACE_Message_Block b116(116), b200(200);
    EXPECT_EQ(0u, msg.GetContentLength(&b116));
    EXPECT_EQ(nullptr, msg.GetContentBuff(&b116));
    EXPECT_EQ(b200.base() + 116, msg.GetContentBuff(&b200));
    EXPECT_EQ(84u, msg.GetContentLength(&b200));
    ACE_Message_Block small(100);
    EXPECT_EQ(0xFFFFFFFFu, msg.GetContentLength(&small));
    EXPECT_EQ(0xFFFFFFFFu, msg.GetContentLength(nullptr));
    EXPECT_EQ(nullptr, msg.GetContentBuff(nullptr));
    EXPECT_EQ(999u, msg.encode(nullptr));
    EXPECT_EQ(1000u, msg.decode(nullptr));
    EXPECT_EQ(1000u, msg.decode(&small));

    // decode reads from the start of the buffer, not the read position.
    std::string raw = RawHeader(0x4321, 200);
    memcpy(b200.base(), raw.data(), 116);
    b200.wr_ptr(200);
    // The read pointer now stands inside the transaction number, where a decode from rd_ptr would
    // find zeros instead of the type.
    b200.rd_ptr(50);
    ASSERT_EQ(0u, msg.decode(&b200));
    EXPECT_EQ(0x4321, msg.GetHeader().usiMsgType);
}

TEST_F(CodecTest, JsonBodyBytes)
{
    CNssJsonMsg msg(0x0100, 0, "J", 0, 0);
    msg.SetJson("{}", 2);
    ACE_Message_Block block(size_t(0));
    ASSERT_EQ(0u, msg.encode(&block));
    std::string b = Bytes(block);
    ASSERT_EQ(124u, b.size());
    EXPECT_EQ(Hex(Be32(124)), Hex(b.substr(112, 4)));
    EXPECT_EQ(Hex(std::string("\x00\x01\x00\x00\x00\x02{}", 8)), Hex(b.substr(116)));
}

// The header states 122 throughout, so the limits checked here come from the len argument and not
// from the packet length field.
TEST_F(CodecTest, TlvBodyLengths)
{
    std::string head = RawHeader(0x0100, 122);
    // 122 bytes, L = 0: no value.
    {
        std::string raw = head + std::string("\x00\x01\x00\x00\x00\x00", 6);
        CNssJsonMsg msg;
        EXPECT_EQ(0u, msg.decodeStream(raw.data(), int(raw.size())));
        EXPECT_EQ(nullptr, msg.GetJson());
        EXPECT_EQ(0u, msg.GetJsonLen());
    }
    // 121 bytes: no tag is read (tag 0 would be refused).
    {
        std::string raw = head + std::string(5, '\0');
        CNssMsgBody msg;
        EXPECT_EQ(0u, msg.decodeStream(raw.data(), int(raw.size())));
    }
    // L = len - 122 decodes; trailing bytes are ignored; L + 1 is refused.
    {
        // The value is appended as its own string because hex escapes are greedy: in one literal,
        // the letters after \x04 would be read as part of the escape.
        std::string raw = head + std::string("\x00\x03\x00\x00\x00\x04", 6) + "abcd";
        CNssMsgBody msg;
        ASSERT_EQ(0u, msg.decodeStream(raw.data(), int(raw.size())));
        EXPECT_EQ("abcd", std::string(msg.GetValue(), msg.GetValueLen()));
        CNssMsgBody longer;
        std::string withTail = raw + "tail";
        ASSERT_EQ(0u, longer.decodeStream(withTail.data(), int(withTail.size())));
        EXPECT_EQ(4u, longer.GetValueLen());
        CNssXMLMsg shortBy1;
        std::string bad = head + std::string("\x00\x01\x00\x00\x00\x05", 6) + "abcd";
        EXPECT_EQ(1000u, shortBy1.decodeStream(bad.data(), int(bad.size())));
        EXPECT_EQ(1u, BPStandin::CountLogs("failed  xml length > total length.", "xml length=5,total length=126"));
        CNssJsonMsg huge;
        // 122 + 0xFFFFFFFF wraps to 121 in 32 bits, which is below the real 126 bytes. The refusal
        // shows that the length check does not fall for that sum.
        std::string wrap = head + std::string("\x00\x01\xFF\xFF\xFF\xFF", 6) + "abcd";
        EXPECT_EQ(1000u, huge.decodeStream(wrap.data(), int(wrap.size())));
    }
}

// Each row gives a tag and the result expected from the generic, JSON and XML decoder. The generic
// one takes 1, 2 and 7 but not 0 or 8; the other two take just 1. 1002 is the refusal.
TEST_F(CodecTest, TlvTags)
{
    struct Case {
        unsigned short tag;
        unsigned int body, json, xml;
    } cases[] = {{0, 1002, 1002, 1002}, {1, 0, 0, 0}, {2, 0, 1002, 1002}, {7, 0, 1002, 1002}, {8, 1002, 1002, 1002}};
    for (const Case &c : cases) {
        std::string raw = RawHeader(0x0100, 124) + std::string{char(c.tag >> 8), char(c.tag)} + Be32(2) + "xy";
        CNssMsgBody body;
        CNssJsonMsg json;
        CNssXMLMsg xml;
        EXPECT_EQ(c.body, body.decodeStream(raw.data(), int(raw.size()))) << c.tag;
        EXPECT_EQ(c.json, json.decodeStream(raw.data(), int(raw.size()))) << c.tag;
        EXPECT_EQ(c.xml, xml.decodeStream(raw.data(), int(raw.size()))) << c.tag;
        EXPECT_EQ(7, body.GetTag()); // the tag read is not stored
    }
    EXPECT_EQ(1u, BPStandin::CountLogs("failed, the tag is not json content tag.", "$tag=0x0002"));
    // Built with a tag, the generic body writes it.
    CNssMsgBody five(0x0200, 0, "", 0, 0, 5);
    five.SetValue("v", 1);
    ACE_Message_Block block(size_t(0));
    ASSERT_EQ(0u, five.encode(&block));
    EXPECT_EQ(5, block.base()[117]);
}

// Lengths are counted, so a NUL inside a value must not shorten it. Slot 6 of the counters follows
// JSON values and slot 3 the XML and generic ones.
TEST_F(CodecTest, ValuesAreCountedAndSurviveEmbeddedNul)
{
    const std::string value("a\0b\0c", 5);
    CNssJsonMsg json(0x0100, 0, "", 0, 0);
    json.SetJson(value.data(), 5);
    json.SetJson(value.data(), 5); // replaces: one buffer
    EXPECT_EQ(baseline[6] + 1, g_bp_memstat[6]);
    ACE_Message_Block block(size_t(0));
    ASSERT_EQ(0u, json.encode(&block));
    CNssJsonMsg back;
    ASSERT_EQ(0u, back.decode(&block));
    EXPECT_EQ(value, std::string(back.GetJson(), back.GetJsonLen()));
    // Index 5 lies just past the counted bytes: the buffer carries a terminator that the length
    // leaves out.
    EXPECT_EQ(0, back.GetJson()[5]);
    EXPECT_EQ(baseline[6] + 2, g_bp_memstat[6]);

    CNssXMLMsg xml;
    CNssMsgBody body;
    xml.SetXML("<a/>", 4);
    body.SetValue("b", 1);
    EXPECT_EQ(baseline[3] + 2, g_bp_memstat[3]);
    body.SetValue(nullptr, 3); // changes nothing
    body.SetValue("zz", 0);
    EXPECT_EQ(1u, body.GetValueLen());
    body.SetValue("zz", 0xFFFFFFFFu); // cannot be held: no value
    EXPECT_EQ(nullptr, body.GetValue());
    EXPECT_EQ(0u, body.GetValueLen());
    // The oversized set dropped the old value of body, so only the XML buffer is still counted.
    EXPECT_EQ(baseline[3] + 1, g_bp_memstat[3]);
    ACE_Message_Block empty(size_t(0));
    ASSERT_EQ(0u, body.encode(&empty));
    EXPECT_EQ(122u, empty.length());
}

// A register body is a 40-byte device code with up to 256 digest bytes behind it. An overlong code
// is cut, but an overlong digest is not stored at all, as a shortened one could not match.
TEST_F(CodecTest, RegisterBodies)
{
    CNssRegisterMsg req(0x0000, 0, "TR", 0, 0);
    req.SetDeviceCode(std::string(45, 'd').c_str());
    EXPECT_EQ(std::string(40, 'd'), req.GetDeviceCode());
    req.SetDigest(std::string(257, 'x').c_str(), 257);
    EXPECT_EQ(0u, req.GetDigestLen());
    req.SetDigest(std::string(256, 'g').c_str(), 256);
    EXPECT_EQ(256u, req.GetDigestLen());
    ACE_Message_Block block(size_t(0));
    ASSERT_EQ(0u, req.encode(&block));
    std::string b = Bytes(block);
    ASSERT_EQ(412u, b.size());
    EXPECT_EQ(std::string(40, 'd'), b.substr(116, 40)); // no NUL on the wire
    EXPECT_EQ(std::string(256, 'g'), b.substr(156));

    CNssRegisterMsg back;
    ASSERT_EQ(0u, back.decodeStream(b.data(), int(b.size())));
    EXPECT_EQ(std::string(40, 'd'), back.GetDeviceCode());
    EXPECT_EQ(256u, back.GetDigestLen());
    EXPECT_EQ(std::string(256, 'g'), back.GetDigest());

    std::string body = std::string("dev") + std::string(37, '\0');
    // The digest length comes from the stated packet length less 156. 413 would give 257, above
    // the limit; 200 promises 44 bytes where 180 - 156 = 24 are there; 150 ends before the digest
    // begins. In these three the digest is dropped with a warning, yet the decode succeeds and the
    // device code is kept.
    struct Case {
        unsigned int stated;
        size_t given;
        unsigned int digest;
        bool warns;
    } cases[] = {{156, 156, 0, false}, {412, 412, 256, false}, {413, 413, 0, true},
                 {200, 180, 0, true},  {150, 156, 0, true},    {157, 157, 1, false}};
    for (const Case &c : cases) {
        BPStandin::ClearLogs();
        std::string raw = RawHeader(0x0000, c.stated) + body + std::string(c.given - 156, 'h');
        CNssRegisterMsg m;
        EXPECT_EQ(0u, m.decodeStream(raw.data(), int(raw.size()))) << c.stated;
        EXPECT_STREQ("dev", m.GetDeviceCode());
        EXPECT_EQ(c.digest, m.GetDigestLen()) << c.stated;
        EXPECT_EQ(c.warns ? 1u : 0u, BPStandin::CountLogs("failed register digest")) << c.stated;
        if (c.warns) {
            EXPECT_EQ(4, BPStandin::Logs().back().level);
        }
    }
    std::string shortRaw = RawHeader(0x0000, 116);
    CNssRegisterMsg m;
    EXPECT_EQ(1000u, m.decodeStream(shortRaw.data(), int(shortRaw.size())));
    EXPECT_EQ(1000u, m.decodeStream(shortRaw.data(), -156));
    EXPECT_EQ(1u, BPStandin::CountLogs("failed Message content length < min length.", "min length=156"));
}

// The same messages from an encoder that is not ours (the Python peer's).
TEST_F(CodecTest, BytesMatchAnIndependentEncoder)
{
    std::string cmd = "python3 " + std::string(KPZ_SOURCE_DIR) + "/bp_protocol/bp_nss/tests/nss_peer.py encode";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::map<std::string, std::string> python;
    char name[64], hex[4096];
    while (fscanf(p, "%63s %4095s", name, hex) == 2) {
        python[name] = hex;
    }
    // pclose also gives the exit status of the script, so a missing interpreter or a failing
    // script stops the test before empty strings are compared.
    ASSERT_EQ(0, pclose(p));
    // operator[] would insert an empty string for a name that was not printed, so the count is
    // settled first.
    ASSERT_EQ(6u, python.size());

    // Takes the base type, so a body is written only because encode is dispatched to the derived
    // class.
    auto encoded = [](CNssMsgBase &m) {
        ACE_Message_Block b(size_t(0));
        EXPECT_EQ(0u, m.encode(&b));
        return Hex(std::string(b.base(), b.length()));
    };
    CNssMsgBase heartbeat(0x0002, 0, "", 0, 0);
    EXPECT_EQ(python["heartbeat"], encoded(heartbeat));
    CNssJsonMsg json(0x0100, 0, "J-1", 0, 7);
    json.SetJson("{\"a\":1}", 7);
    EXPECT_EQ(python["json"], encoded(json));
    CNssMsgBody body(0x0200, 0x11223344, "B", 5, 9, 5);
    body.SetValue("\0\1\2", 3);
    EXPECT_EQ(python["body"], encoded(body));
    CNssXMLMsg xml(0x0300, 0, "X", 0, 0);
    xml.SetXML("<a/>", 4);
    EXPECT_EQ(python["xml"], encoded(xml));
    CNssRegisterMsg reg(0x0000, 0, "R-1", 0, 0);
    reg.GetHeader().usiVersion = 0x0101;
    reg.GetHeader().szReserve[1] = 1;
    reg.SetDeviceCode("DEV");
    std::string digest;
    for (int i = 0; i < 32; ++i) digest += "ab";
    reg.SetDigest(digest.c_str(), 64);
    EXPECT_EQ(python["register"], encoded(reg));
    CNssRegisterMsg challenge(0x9000, 0, "R-1", 109100065, 0);
    challenge.GetHeader().szReserve[1] = 1;
    // The challenge text travels in the device code field and no digest follows.
    challenge.SetDeviceCode("QUJDREVGR0hJSktMTU5PUA==");
    EXPECT_EQ(python["challenge"], encoded(challenge));
}

} // namespace
