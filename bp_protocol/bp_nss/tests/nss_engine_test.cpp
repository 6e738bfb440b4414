// The NSS protocol engine loaded as a plug-in: framing, inflating,
// dispatch, the send path, timers and link-status reports, with pairs of
// engines over in-memory links, one pump and the framework's clock.
#include <cstring>

#include <zlib.h>

#include "NssHarness.h"

namespace {

using namespace nsstest;

// Test data that is the same on each run: a linear congruential step whose unsigned overflow wraps
// by definition. Bits 16 to 19 pick one of the letters a to p, so a byte carries about 4 bits and
// zlib can shrink it.
std::string Body(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    unsigned x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>('a' + (x >> 16) % 16); // compressible, not trivial
    }
    return s;
}

std::string Zlib(const std::string &in)
{
    // compressBound gives the worst case for the buffer; compress2 then writes the real size to n,
    // and the resize cuts off the unused tail.
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef *>(&out[0]), &n, reinterpret_cast<const Bytef *>(in.data()),
                              in.size(), Z_DEFAULT_COMPRESSION));
    out.resize(n);
    return out;
}

// expect has to be at least the plain size, or uncompress fails for want of room. The final resize
// lets a shorter result show up in the caller's comparison.
std::string Unzlib(const std::string &in, size_t expect)
{
    std::string out(expect, '\0');
    uLongf n = expect;
    EXPECT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef *>(&out[0]), &n, reinterpret_cast<const Bytef *>(in.data()),
                               in.size()));
    out.resize(n);
    return out;
}

// A compressed message as a peer sends it: bit 0 of reserve byte 0 set.
std::string Compressed(unsigned short type, const std::string &plain, const std::string &trans = "")
{
    std::string z = Zlib(plain);
    // The header states the compressed length, since framing works on the bytes on the wire.
    std::string m = RawMessage(type, z, trans);
    m[80] = 1;
    return m;
}

// For tests that start after the login: both ends are in state 4, and the commands, sent bytes and
// log lines of the login are thrown away so that counts begin at zero.
class Logged : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        pair.reset(new Pair(Settings(), Settings()));
        pair->Open();
        ASSERT_EQ(4u, pair->client.proto->GetLoginFlag());
        ASSERT_EQ(4u, pair->server.proto->GetLoginFlag());
        (void)BPStandin::TakeCommands();
        pair->client.link.sent.clear();
        pair->server.link.sent.clear();
        BPStandin::ClearLogs();
    }
    void TearDown() override
    {
        // The pair holds counted memory, so it has to go before the base class compares the
        // counters.
        pair.reset();
        EngineTest::TearDown();
    }
    std::unique_ptr<Pair> pair;
};

// Follows a plain login through everything it leaves behind: the link ids, the server's status
// report, the result of the client's link creation and the two register messages.
TEST_F(EngineTest, LoginWithoutAuthReportsBothEnds)
{
    // Braces are needed: with parentheses this line would declare a function.
    Pair p{Settings(), Settings()};
    p.client.link.SetTransId("CREATE-1");
    p.client.link.SetElementName("element-A");
    p.Open();
    EXPECT_EQ(4u, p.client.proto->GetLoginFlag());
    EXPECT_EQ(4u, p.server.proto->GetLoginFlag());
    EXPECT_TRUE(p.server.proto->IsAuthed());
    // Each end takes the peer's local link id as its link id.
    EXPECT_EQ("SRV", p.client.link.GetId());
    EXPECT_EQ("CLI", p.server.link.GetId());
    ASSERT_EQ(1u, p.server.element.updates.size());
    EXPECT_EQ("s-link", p.server.element.updates[0].first);

    std::vector<BPStandin::CmdRecord> cmds = BPStandin::TakeCommands();
    std::vector<BPStandin::CmdRecord> status = CommandsOf(cmds, BP::CMD_TYPE_LINK_MSG, 0x8001);
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ("TID00000001", status[0].transId); // the client's register request
    EXPECT_EQ(2, status[0].bytes[0]);            // host order: logged in
    std::vector<BPStandin::CmdRecord> created = CommandsOf(cmds, BP::CMD_TYPE_CREATE_LINK_RSP);
    ASSERT_EQ(1u, created.size());
    EXPECT_EQ("CREATE-1", created[0].transId);
    EXPECT_EQ("SRV", created[0].linkId);
    EXPECT_EQ(1u, created[0].linkVersion);
    // 142 = 65 + 65 + 12: a zeroed text field, the element name with its terminator, and the
    // trailing 12 bytes compared below.
    ASSERT_EQ(142u, created[0].bytes.size());
    EXPECT_EQ(std::string(65, '\0'), created[0].bytes.substr(0, 65));
    EXPECT_EQ("element-A", std::string(created[0].bytes.c_str() + 65));
    EXPECT_EQ(std::string("\x00\x00\x00\x00\x01\x00\x00\x00\x00\x01\x00\x01", 12), created[0].bytes.substr(130));
    EXPECT_TRUE(p.client.link.IsAsyncCreateLink());
    EXPECT_EQ(0, p.client.link.Deadline());
    // Register messages carry version byte 1; the client's request 0x0101.
    ASSERT_FALSE(p.client.link.sent.empty());
    const std::string &req = p.client.link.sent[0].bytes;
    EXPECT_EQ(0x0101, GetBe16(req, 0));
    EXPECT_EQ(1, req[81]);
    EXPECT_EQ(156u, req.size());
    EXPECT_EQ("CLI", std::string(req.c_str() + 116));
    const std::string &rsp = p.server.link.sent[0].bytes;
    EXPECT_EQ(0x9000, GetBe16(rsp, 0x2));
    EXPECT_EQ(0x0101, GetBe16(rsp, 0));
    // Bytes 12 to 75 are the transaction number, returned unchanged so that the peer can match the
    // answer.
    EXPECT_EQ(req.substr(12, 64), rsp.substr(12, 64));
    EXPECT_EQ(1u, p.client.link.GetPeerVersionInfo());
}

// The result must not depend on how the stream is cut. Message A has 122 bytes and B 3116; the
// cuts fall one byte before the end of a header, right after it, one byte before the end of a
// body, and in the case of 50 and 3000 bytes inside A's header and inside B.
TEST_F(Logged, FramingEveryChunking)
{
    struct Case {
        const char *name;
        std::vector<size_t> pieces; // 0: the rest
    };
    const std::string a = RawMessage(0x0100, Body(6), "A", 7);
    const std::string b = RawMessage(0x0101, Body(3000, 2), "B", 8);
    const std::string both = a + b;
    std::vector<Case> cases = {{"whole and coalesced", {0}},
                               {"115 then 1", {115, 1, 0}},
                               {"header then body bytes", {116, 5, 1, 0}},
                               {"three receives", {50, 3000, 0}}};
    for (const Case &c : cases) {
        size_t at = 0;
        for (size_t piece : c.pieces) {
            size_t n = piece == 0 ? both.size() - at : piece;
            pair->server.link.Inject(both.substr(at, n));
            at += n;
            // An unfinished message is not an error: the receive returns 0 and the engine keeps
            // what it has.
            EXPECT_EQ(0, pair->server.proto->NotifyRecv()) << c.name;
        }
        std::vector<BPStandin::InRecord> in = BPStandin::TakeInMessages();
        ASSERT_EQ(2u, in.size()) << c.name;
        EXPECT_EQ(a, in[0].bytes) << c.name;
        EXPECT_EQ(b, in[1].bytes) << c.name;
        EXPECT_EQ(0x0100, in[0].msgType);
        EXPECT_EQ("A", in[0].transNo);
        EXPECT_EQ(7u, in[0].traceId);
        EXPECT_EQ("CLI", in[0].linkId);
        EXPECT_EQ(9, in[0].elemType);
    }
    // One byte at a time.
    pair->server.link.SetChunk(1);
    pair->server.link.Inject(both);
    while (pair->server.link.Pending() > 0) {
        // ASSERT rather than EXPECT, as a failing receive might leave bytes pending and the loop
        // would not end.
        ASSERT_EQ(0, pair->server.proto->NotifyRecv());
    }
    std::vector<BPStandin::InRecord> in = BPStandin::TakeInMessages();
    ASSERT_EQ(2u, in.size());
    EXPECT_EQ(b, in[1].bytes);
    EXPECT_EQ(0u, pair->server.link.closeCount);
}

// The receive buffer defaults to 1048576 bytes, so the two largest bodies cannot fit it together
// with their header and must be assembled over several receives.
TEST_F(Logged, SizesFrom116To3MiB)
{
    for (size_t body : {size_t(0), size_t(6), size_t(65536), size_t(1048576), size_t(3 * 1048576)}) {
        std::string m = RawMessage(0x0200, Body(body, unsigned(body)));
        pair->server.link.Inject(m);
        pair->Pump();
        std::vector<BPStandin::InRecord> in = BPStandin::TakeInMessages();
        ASSERT_EQ(1u, in.size()) << body;
        // Compared with == so that a mismatch does not print megabytes.
        EXPECT_TRUE(in[0].bytes == m) << body;
    }
    EXPECT_FALSE(pair->server.proto->IsAssembling());
}

// The stated length is judged from the header alone, before any body arrives. 104857599 is the
// largest accepted; 115 is one less than a header, and both it and the two values above the limit
// end the link.
TEST_F(Logged, PacketLengthBounds)
{
    // 104857599 is framed (the block waits for the rest); one more is not.
    std::string h = RawHeader(0x0200, 104857599);
    pair->server.link.Inject(h);
    EXPECT_EQ(0, pair->server.proto->NotifyRecv());
    EXPECT_TRUE(pair->server.proto->IsAssembling());
    EXPECT_EQ(0, pair->server.link.closeCount);

    for (unsigned bad : {115u, 104857600u, 0xFFFFFFFFu}) {
        Pair p{Settings(), Settings()};
        p.Open();
        BPStandin::ClearLogs();
        // The valid message behind the bad header must not be handled: once a length is wrong, the
        // start of the next message is unknown.
        p.server.link.Inject(RawHeader(0x0200, bad) + RawMessage(0x0200, "x"));
        EXPECT_EQ(1, p.server.proto->NotifyRecv()) << bad;
        EXPECT_EQ(1, p.server.link.closeCount) << bad;
        EXPECT_EQ(0u, p.server.proto->GetDataLen());
        EXPECT_TRUE(BPStandin::TakeInMessages().empty()) << bad;
        EXPECT_EQ(1u, BPStandin::CountLogs("process recv ", "Decode Packet Length fail")) << bad;
        // Closed by the engine: its timers leave the link alone until the
        // framework reports the close (no second close, no heartbeat).
        BPStandin::Advance(100);
        // 100 s is past both the 10 s heartbeat and the 40 s silence limit, so a timer that still
        // worked on this link would close it again.
        p.server.proto->Routing();
        EXPECT_EQ(1, p.server.link.closeCount) << bad;
        p.Pump();
        (void)BPStandin::TakeCommands();
    }
}

// Before login, and on a server link of auth type 1 until the peer has
// proved the key, nothing larger than a register message and nothing
// compressed is taken in.
TEST_F(EngineTest, BeforeLoginOnlyRegisterSizedPlainMessages)
{
    // OPEN is before login, UNAUTHED is logged in without a proven key, AUTHED is logged in with
    // one.
    enum Stage { OPEN, UNAUTHED, AUTHED };
    // With the header this makes 413 bytes, one more than the largest register message of 116 + 40
    // + 256 = 412.
    const std::string big = std::string(413 - 116, 'x');
    // closes and dispatched are separate because there are three outcomes: the link is closed, the
    // message is dropped quietly, or it reaches the dispatcher. The 412-byte request before login
    // is of the second kind.
    struct Case {
        const char *name;
        Stage stage;
        std::string bytes;
        bool closes;
        bool dispatched;
    } cases[] = {
        {"413 bytes", OPEN, RawMessage(0x0200, big), true, false},
        {"compressed heartbeat", OPEN, Compressed(0x0002, ""), true, false},
        {"412-byte business request", OPEN, RawMessage(0x0200, std::string(412 - 116, 'x')), false, false},
        {"unauthenticated: 413-byte listed request", UNAUTHED, RawMessage(0x0500, big), true, false},
        {"unauthenticated: 413-byte response", UNAUTHED, RawMessage(0x9500, big), true, false},
        {"unauthenticated: compressed listed request", UNAUTHED, Compressed(0x0500, "z"), true, false},
        {"unauthenticated: 412-byte listed request", UNAUTHED, RawMessage(0x0500, std::string(412 - 116, 'x')), false,
         true},
        {"authenticated: 413-byte request", AUTHED, RawMessage(0x0600, big), false, true},
        {"authenticated: compressed request", AUTHED, Compressed(0x0600, big), false, true},
    };
    const std::string key = "stage-key";
    for (const Case &c : cases) {
        Settings s;
        if (c.stage != OPEN) {
            s.authType = BP::AUTH_TYPE_DIGEST;
            s.key = key;
            // Types listed here are handed on even before the peer has proved the key, provided
            // they pass the size and compression limits.
            s.authMessages = {0x0500};
        }
        Endpoint server(false, "s", "SRV", s);
        server.proto->NotifyOpen();
        if (c.stage != OPEN) {
            // A request of version 0x0100 proves the key at once, with its own transaction number
            // T1 as the challenge. Without a digest the server still goes to state 4 but IsAuthed
            // stays false, which gives the middle stage.
            std::string digest = c.stage == AUTHED ? Digest("DEV", key, "T1") : std::string();
            server.link.Inject(RawMessage(0x0000, "DEV" + std::string(37, '\0') + digest, "T1"));
            ASSERT_EQ(0, server.proto->NotifyRecv()) << c.name;
            ASSERT_EQ(4u, server.proto->GetLoginFlag()) << c.name;
            ASSERT_EQ(c.stage == AUTHED, server.proto->IsAuthed()) << c.name;
        }
        server.link.Inject(c.bytes);
        // A dropped message does not fail the receive; a refused one does.
        EXPECT_EQ(c.closes ? 1 : 0, server.proto->NotifyRecv()) << c.name;
        EXPECT_EQ(c.closes ? 1 : 0, server.link.closeCount) << c.name;
        EXPECT_EQ(c.dispatched ? 1u : 0u, BPStandin::TakeInMessages().size()) << c.name;
        server.proto->NotifyClose();
        (void)BPStandin::TakeCommands();
    }
}

// State 2 is a client that has sent its register request and waits for the answer. A request
// arriving then gets neither an answer nor a close, just a log line.
TEST_F(EngineTest, BusinessRequestInState2IsDroppedWithoutAnswer)
{
    Endpoint client(true, "c", "CLI", Settings());
    client.proto->NotifyOpen();
    ASSERT_EQ(2u, client.proto->GetLoginFlag());
    client.link.sent.clear();
    client.link.Inject(RawMessage(0x0300, "abc"));
    EXPECT_EQ(0, client.proto->NotifyRecv());
    EXPECT_EQ(0, client.link.closeCount);
    EXPECT_TRUE(client.link.sent.empty());
    EXPECT_TRUE(BPStandin::TakeInMessages().empty());
    EXPECT_EQ(1u, BPStandin::CountLogs("nss Illegal message, close the connection", "fail to login"));
    client.proto->NotifyClose();
}

// The dispatcher sees a message as if it had been sent plain: the length field states the inflated
// size and the compression bit is cleared.
TEST_F(Logged, CompressedBodiesAreInflatedOrDropped)
{
    std::string plain = Body(65536, 3);
    pair->server.link.Inject(Compressed(0x0200, plain, "Z"));
    pair->Pump();
    std::vector<BPStandin::InRecord> in = BPStandin::TakeInMessages();
    ASSERT_EQ(1u, in.size());
    EXPECT_EQ(116 + plain.size(), in[0].bytes.size());
    EXPECT_EQ(116 + plain.size(), GetBe32(in[0].bytes, 112));
    EXPECT_EQ(0, in[0].bytes[80]);
    EXPECT_TRUE(in[0].bytes.substr(116) == plain);

    // Not a zlib stream, or one cut short: dropped, the link stays.
    std::string z = Zlib(plain);
    std::string cut = RawMessage(0x0200, z.substr(0, z.size() / 2));
    cut[80] = 1;
    std::string junk = RawMessage(0x0200, "not zlib at all");
    junk[80] = 1;
    // All three go in together, so the last one arrives just if the two bad ones are skipped by
    // exactly their stated length.
    pair->server.link.Inject(cut + junk + RawMessage(0x0201, "after"));
    pair->Pump();
    in = BPStandin::TakeInMessages();
    ASSERT_EQ(1u, in.size());
    EXPECT_EQ(0x0201, in[0].msgType);
    EXPECT_EQ(2u, BPStandin::CountLogs("UnZip Msg Block", "Get UnZip Buffer Length from cbb fail"));
    EXPECT_EQ(0, pair->server.link.closeCount);
}

// The limit counts the inflated body without its header: 104857599 bytes pass, although the whole
// message then has 104857715, and one byte more is dropped.
TEST_F(Logged, InflatedSizeLimit)
{
    size_t got = 0;
    // The lambda captures nothing; got reaches it through the context pointer instead. It stays 0
    // as long as nothing is dispatched.
    BPStandin::SetInWithoutHook([](const char *, size_t len, void *ctx) { *static_cast<size_t *>(ctx) = len; }, &got);
    // Zeros shrink to a small fraction, so the wire size stays far below the framing limit and the
    // inflated size alone decides.
    std::string zeros(104857600, '\0');
    std::string over = Compressed(0x0200, zeros);
    zeros.pop_back();
    std::string at = Compressed(0x0200, zeros);
    zeros.clear();
    zeros.shrink_to_fit();
    pair->server.link.Inject(over);
    pair->Pump();
    EXPECT_EQ(0u, got); // 104857600: dropped
    EXPECT_EQ(1u, BPStandin::CountLogs("UnZip Msg Block", "bUnzipBoom =0"));
    pair->server.link.Inject(at);
    pair->Pump();
    EXPECT_EQ(104857599u + 116, got);
    EXPECT_EQ(0, pair->server.link.closeCount);
}

// Until the key is proved, three kinds of message part ways: a request outside the list is
// answered by the engine itself, while a listed request and a response go on to the dispatcher.
TEST_F(EngineTest, UnauthenticatedLinkAnswersRequestsOutsideTheList)
{
    Settings server;
    server.authType = BP::AUTH_TYPE_DIGEST;
    server.key = "server-key";
    server.authMessages = {0x0500};
    Pair p{Settings(), server}; // the client has no key: no digest
    p.Open();
    ASSERT_EQ(4u, p.server.proto->GetLoginFlag());
    EXPECT_FALSE(p.server.proto->IsAuthed());
    (void)BPStandin::TakeCommands();
    p.server.link.sent.clear();

    std::string request = RawMessage(0x1234, "body", "REQ-9", 77);
    p.server.link.Inject(request + RawMessage(0x0500, "listed") + RawMessage(0x9100, "a response"));
    EXPECT_EQ(0, p.server.proto->NotifyRecv());
    ASSERT_EQ(1u, p.server.link.sent.size());
    const std::string &rsp = p.server.link.sent[0].bytes;
    ASSERT_EQ(116u, rsp.size());
    EXPECT_EQ(0x1234 + 0x9000, GetBe16(rsp, 2));
    EXPECT_EQ(109100065u, GetBe32(rsp, 76));
    EXPECT_EQ(116u, GetBe32(rsp, 112));
    EXPECT_EQ(request.substr(12, 64), rsp.substr(12, 64));
    EXPECT_EQ(77u, GetBe32(rsp, 8));
    std::vector<BPStandin::InRecord> in = BPStandin::TakeInMessages();
    ASSERT_EQ(2u, in.size());
    EXPECT_EQ(0x0500, in[0].msgType);
    EXPECT_EQ(0x9100, in[1].msgType);
    EXPECT_EQ(0, p.server.link.closeCount);
}

// The scripted result of the dispatcher decides the answer. 0x3A5D641C is turned into 109100063,
// 0x3A5D641B is passed on unchanged and 5 stays unanswered. A message of type 0x9400 is itself a
// response, and answering it could set two peers answering each other.
TEST_F(Logged, DispatcherRefusalsAndTheirAnswers)
{
    struct Case {
        int refusal;
        unsigned short type;
        bool answered;
        unsigned int code;
        bool compressed;
    } cases[] = {{0x3A5D641C, 0x0400, true, 109100063, false},
                 {0x3A5D641B, 0x0400, true, 0x3A5D641B, false},
                 {5, 0x0400, false, 0, false},
                 {0x3A5D641C, 0x9400, false, 0, false},
                 {0x7000, 0x7000, false, 0, false},
                 {0x3A5D641C, 0x0400, true, 109100063, true}};
    for (const Case &c : cases) {
        pair->server.link.sent.clear();
        pair->client.link.sent.clear();
        BPStandin::ScriptInWithoutResults({c.refusal});
        std::string m = RawMessage(c.type, c.compressed ? Zlib("q") : std::string("q"), "T-REF", 5);
        m[80] = c.compressed ? 3 : 2; // the answer keeps bit 1 and never says compressed
        m[81] = 7;
        pair->server.link.Inject(m);
        EXPECT_EQ(0, pair->server.proto->NotifyRecv());
        ASSERT_EQ(c.answered ? 1u : 0u, pair->server.link.sent.size()) << c.refusal;
        if (c.answered) {
            const std::string &rsp = pair->server.link.sent[0].bytes;
            EXPECT_EQ(static_cast<unsigned short>(c.type + 0x9000), GetBe16(rsp, 2));
            EXPECT_EQ(c.code, GetBe32(rsp, 76));
            EXPECT_EQ(m.substr(0, 2), rsp.substr(0, 2));
            // Bytes 4 to 75 cover opaque, trace id and transaction number. With the checks around
            // it, this leaves type, code, compression bit and length as the parts that may differ
            // from the request.
            EXPECT_EQ(m.substr(4, 72), rsp.substr(4, 72));
            EXPECT_EQ(2, rsp[80]) << c.compressed;
            EXPECT_EQ(m.substr(81, 31), rsp.substr(81, 31));
        }
        EXPECT_EQ(1u, BPStandin::TakeInMessages().size()); // handed over whatever the result
    }
    EXPECT_EQ(0, pair->server.link.closeCount);
}

TEST_F(Logged, HandleCmdSendsOnlyLoggedInMessages)
{
    BP::CCmd cmd;
    std::string m = RawMessage(0x0700, Body(1000));
    m.replace(112, 4, Be32(999)); // a wrong length field is rewritten
    m[80] = 3;                    // a plain send clears only the compression bit
    cmd.SetMsgBlock(BP::NewDataBlock(m.data(), m.size()));
    // The test makes the data block in place of the framework, so it also counts it in slot 200;
    // without this the release would leave the slot below its baseline.
    ++g_bp_memstat[200];
    cmd.SetTraceID(0x0A0B0C0D);
    pair->client.proto->HandleCmd(&cmd);
    ASSERT_EQ(1u, pair->client.link.sent.size());
    const std::string &out = pair->client.link.sent[0].bytes;
    EXPECT_EQ(m.size(), out.size());
    EXPECT_EQ(0x0A0B0C0Du, GetBe32(out, 8));
    EXPECT_EQ(m.size(), GetBe32(out, 112));
    EXPECT_EQ(2, out[80]);
    EXPECT_FALSE(pair->client.link.sent[0].heartbeat);

    // Compressed on request: a header-only message goes out as 124 bytes.
    BP::CCmd small;
    std::string h = RawMessage(0x0701, "");
    small.SetMsgBlock(BP::NewDataBlock(h.data(), h.size()));
    ++g_bp_memstat[200];
    small.SetCompress(true);
    pair->client.proto->HandleCmd(&small);
    ASSERT_EQ(2u, pair->client.link.sent.size());
    const std::string &z = pair->client.link.sent[1].bytes;
    // zlib needs 8 bytes even for empty input, so compressing makes this message longer: 116 + 8 =
    // 124.
    ASSERT_EQ(124u, z.size());
    EXPECT_EQ(1, z[80]);
    EXPECT_EQ(124u, GetBe32(z, 112));
    EXPECT_EQ(Hex(Zlib("")), Hex(z.substr(116)));

    BP::CCmd big;
    std::string body = Body(65536, 9);
    std::string bm = RawMessage(0x0702, body);
    big.SetMsgBlock(BP::NewDataBlock(bm.data(), bm.size()));
    ++g_bp_memstat[200];
    big.SetCompress(true);
    pair->client.proto->HandleCmd(&big);
    ASSERT_EQ(3u, pair->client.link.sent.size());
    const std::string &zb = pair->client.link.sent[2].bytes;
    EXPECT_EQ(zb.size(), GetBe32(zb, 112));
    EXPECT_TRUE(Unzlib(zb.substr(116), body.size()) == body);
    // ... and the peer engine inflates it back.
    pair->Pump();
    std::vector<BPStandin::InRecord> in = BPStandin::TakeInMessages();
    ASSERT_EQ(3u, in.size());
    EXPECT_TRUE(in[2].bytes.substr(116) == body);
    EXPECT_EQ(std::string(h), in[1].bytes);
}

TEST_F(Logged, HandleCmdRefusals)
{
    // Shorter than a header: no trace id written, nothing sent.
    BP::CCmd shortCmd;
    std::string s(100, 'S');
    shortCmd.SetMsgBlock(BP::NewDataBlock(s.data(), s.size()));
    ++g_bp_memstat[200];
    // Would land in bytes 8 to 11 if it were written, so the comparison with 100 untouched S
    // characters shows that the length is checked first.
    shortCmd.SetTraceID(0xFFFFFFFF);
    pair->client.proto->HandleCmd(&shortCmd);
    EXPECT_TRUE(pair->client.link.sent.empty());
    EXPECT_EQ(s, std::string(shortCmd.GetMsgBlock()->base(), 100));

    BP::CCmd empty;
    pair->client.proto->HandleCmd(&empty);
    EXPECT_EQ(1u, BPStandin::CountLogs("Empty_MSG,Maybe OutOf Memory!", "message=null"));

    // A send the link refuses is a failed send.
    BP::CCmd cmd;
    std::string m = RawMessage(0x0700, "x");
    cmd.SetMsgBlock(BP::NewDataBlock(m.data(), m.size()));
    ++g_bp_memstat[200];
    pair->client.link.failSends = true;
    pair->client.proto->HandleCmd(&cmd);
    EXPECT_EQ(1u, BPStandin::CountLogs("Send request fail", "error code:1"));
    pair->client.link.failSends = false;

    // Not logged in: discarded.
    Endpoint idle(true, "i", "IDLE", Settings());
    idle.link.failSends = true; // the register request is never sent
    idle.proto->NotifyOpen();
    // State 1 means opened with the register request still unsent; the refused send keeps the
    // client there.
    EXPECT_EQ(1u, idle.proto->GetLoginFlag());
    idle.link.failSends = false;
    idle.proto->HandleCmd(&cmd);
    EXPECT_TRUE(idle.link.sent.empty());
    // Waiting for the register response (state 2): discarded too.
    Endpoint waiting(true, "w", "WAIT", Settings());
    waiting.proto->NotifyOpen();
    ASSERT_EQ(2u, waiting.proto->GetLoginFlag());
    waiting.link.sent.clear();
    waiting.proto->HandleCmd(&cmd);
    EXPECT_TRUE(waiting.link.sent.empty());
    EXPECT_EQ(2u, BPStandin::CountLogs("nss Connections are not logged in, discard the message "));
    waiting.proto->NotifyClose();
    idle.proto->NotifyClose();
    (void)BPStandin::TakeCommands();
}

// A buffer must hold at least one header. Below 116 none is made, and the first receive closes the
// link; at 116 everything works, merely in more steps.
TEST_F(EngineTest, ReceiveBufferSizes)
{
    for (unsigned size : {0u, 1u, 115u}) {
        Settings s;
        s.bufferSize = size;
        Endpoint server(false, "s", "SRV", s);
        server.proto->NotifyOpen();
        EXPECT_FALSE(server.proto->HasRecvBuffer()) << size;
        server.link.Inject(RawMessage(0x0000, std::string(40, '\0')));
        EXPECT_EQ(1, server.proto->NotifyRecv()) << size;
        EXPECT_EQ(1, server.link.closeCount) << size;
        server.proto->NotifyClose();
        (void)BPStandin::TakeCommands();
    }
    // 116 bytes frame every message, assembled over several receives.
    Settings s;
    s.bufferSize = 116;
    Pair p{s, s};
    p.Open();
    ASSERT_EQ(4u, p.server.proto->GetLoginFlag());
    std::string m = RawMessage(0x0200, Body(5000));
    // Two messages of 5116 bytes pass through a 116-byte buffer, so bodies have to go to the
    // assembled block and not be kept in the buffer.
    p.server.link.Inject(m + m);
    p.Pump();
    std::vector<BPStandin::InRecord> in = BPStandin::TakeInMessages();
    ASSERT_EQ(2u, in.size());
    EXPECT_EQ(m, in[1].bytes);
    (void)BPStandin::TakeCommands();
}

TEST_F(EngineTest, CloseInsideAHandlerEndsThePass)
{
    // With and without a framework that reports the close at once.
    for (bool reportAtOnce : {false, true}) {
        Endpoint server(false, "s", "SRV", Settings());
        if (reportAtOnce) {
            // Here NotifyClose runs inside NotifyRecv, so the close is handled while the receive
            // is still on the stack and has to notice it on return.
            server.link.onClose = [&server] {
                server.notifiedClose = true;
                server.proto->NotifyClose();
            };
        }
        server.proto->NotifyOpen();
        // A register request without its body cannot be decoded: the link
        // is closed, and what follows in the same read is not handled.
        server.link.Inject(RawMessage(0x0000, "") + RawMessage(0x0200, "never"));
        EXPECT_EQ(1, server.proto->NotifyRecv());
        EXPECT_EQ(1, server.link.closeCount);
        EXPECT_TRUE(BPStandin::TakeInMessages().empty());
        EXPECT_TRUE(server.link.sent.empty());
        // Each variant reports the close exactly once: either the callback did it or this line
        // does.
        if (!server.notifiedClose) {
            server.proto->NotifyClose();
        }
        // Open again: nothing of the old pass is left.
        server.link.closed = false;
        server.link.onClose = nullptr;
        server.proto->NotifyOpen();
        EXPECT_EQ(0u, server.proto->GetDataLen());
        EXPECT_EQ(0u, server.proto->GetReadPos());
        EXPECT_FALSE(server.proto->IsAssembling());
        server.link.Inject(RawMessage(0x0000, "CLI" + std::string(37, '\0')));
        EXPECT_EQ(0, server.proto->NotifyRecv());
        EXPECT_EQ(4u, server.proto->GetLoginFlag());
        server.proto->NotifyClose();
        (void)BPStandin::TakeCommands();
    }
}

// 300 of 616 bytes arrive, so the block is waiting for 316 more when the link is opened again.
// Left in place, it would swallow the first bytes of the new connection as its body.
TEST_F(EngineTest, NotifyOpenDropsAHalfFramedMessage)
{
    Pair p{Settings(), Settings()};
    p.Open();
    p.server.link.Inject(RawMessage(0x0200, Body(500)).substr(0, 300));
    EXPECT_EQ(0, p.server.proto->NotifyRecv());
    EXPECT_TRUE(p.server.proto->IsAssembling());
    p.server.proto->NotifyOpen(); // without a close in between
    EXPECT_FALSE(p.server.proto->IsAssembling());
    EXPECT_EQ(0u, p.server.proto->GetDataLen());
    p.server.proto->NotifyClose();
    p.client.proto->NotifyClose();
    (void)BPStandin::TakeCommands();
}

// The handle turns a raw package into one command. Two usable packages and two unusable ones go
// in, a null pointer and one of 115 bytes, and just the first two reach the dispatcher.
TEST_F(EngineTest, HandlePkgMakesCommands)
{
    BP::ILinkCreater *creater = Plugin::Get().NewCreater();
    BP::IMsgHandle *handle = creater->BuildMsgHandle();
    // A transaction number of 64 characters has no NUL in the field, so the id must be taken by
    // length.
    std::string pkg = RawHeader(0x1234, 116, std::string(64, 'T'));
    BPStandin::ScriptMsgInResults({0, 0x3A5D641C});
    handle->HandlePkg("ignored", 4, "L-9", pkg.data(), static_cast<unsigned>(pkg.size()));
    std::string three = RawMessage(0x0042, "body", "abc");
    handle->HandlePkg("", 4, "L-9", three.data(), static_cast<unsigned>(three.size()));
    handle->HandlePkg("", 4, "L-9", nullptr, 5);
    handle->HandlePkg("", 4, "L-9", pkg.data(), 115);
    std::vector<BPStandin::CmdRecord> cmds = BPStandin::TakeCommands();
    ASSERT_EQ(2u, cmds.size());
    EXPECT_EQ(0x1234u, cmds[0].reqId);
    EXPECT_EQ(std::string(64, 'T'), cmds[0].transId);
    EXPECT_EQ(116u, cmds[0].bytes.size());
    EXPECT_EQ(BP::CMD_TYPE_LINK_MSG, cmds[0].cmdType);
    EXPECT_EQ(4, cmds[0].elemType);
    EXPECT_EQ("L-9", cmds[0].linkId);
    EXPECT_EQ("abc", cmds[1].transId);
    EXPECT_EQ(three, cmds[1].bytes);
    EXPECT_EQ(1u, BPStandin::CountLogs("dispatcher cmd", "failed"));
    EXPECT_EQ(1u, BPStandin::CountLogs("Point pPkgData is null.", "Make sure there is something wrong"));
    EXPECT_EQ(1u, BPStandin::CountLogs("package refused"));
    EXPECT_TRUE(handle->OnLoginServer("", 0, "", nullptr, 0));
    delete handle;
    // Objects from the plug-in are counted in slot 200, and a test that deletes them has to lower
    // the count by hand.
    --g_bp_memstat[200];
    delete creater;
    --g_bp_memstat[200];
}

// Values such as 0 must come through as they are and not be replaced by a default, since a
// heartbeat of 0 has its own effect on the timers.
TEST_F(EngineTest, CreaterHandsOverEverySettingUnchanged)
{
    Settings s;
    s.heartbeat = 0;
    s.loginTimeout = 0;
    s.bufferSize = 4096;
    s.authType = BP::AUTH_TYPE_DIGEST;
    s.key = "k";
    s.authMessages = {1, 2, 3};
    s.refuseLegacy = true;
    Endpoint e(false, "s", "SRV", s);
    EXPECT_EQ(0u, e.proto->GetHeartBeat());
    EXPECT_EQ(0u, e.proto->GetLoginTimeout());
    EXPECT_EQ(4096u, e.proto->GetBufferSize());
    EXPECT_EQ(BP::AUTH_TYPE_DIGEST, e.proto->GetAuthType());
    EXPECT_EQ(BPStandin::EncipherKey("k"), e.proto->GetAuthKeySetting());
    EXPECT_EQ((std::list<unsigned>{1, 2, 3}), e.proto->GetAuthMessageList());
    EXPECT_TRUE(e.proto->IsAuthMessage(2));
    EXPECT_TRUE(e.proto->GetRefuseLegacyLogin());
    EXPECT_EQ(1u, BPStandin::CountLogsMentioning("NSS Link Creater Build Protocol start"));
    EXPECT_EQ(1u, BPStandin::CountLogsMentioning("NSS Link Creater Build Protocol end"));
    EXPECT_EQ(1u, BPStandin::CountLogsMentioning("NSS Link Creater Build Msg Handle"));
    EXPECT_EQ(1u, BPStandin::CountLogsMentioning("Link Creater  Create Link Creater end"));
    // Off unless the framework turns it on.
    BP::ILinkCreater *fresh = Plugin::Get().NewCreater();
    BP::IProtocol *plain = fresh->BuildProtocol();
    EXPECT_FALSE(static_cast<BP::CNSSP *>(plain)->GetRefuseLegacyLogin());
    delete plain;
    delete fresh;
    g_bp_memstat[200] -= 2;
}

// A packet length of 5 is below a header and drives the engine through its error path, which would
// otherwise log, with no logger there.
TEST_F(EngineTest, NoLoggerNoCrash)
{
    BPStandin::SetLoggerPresent(false);
    Pair p{Settings(), Settings()};
    p.Open();
    p.server.link.Inject(RawHeader(0x0200, 5));
    EXPECT_EQ(1, p.server.proto->NotifyRecv());
    p.Pump();
    for (const BPStandin::LogLine &l : BPStandin::Logs()) {
        EXPECT_EQ(7, l.level) << l.summary; // only the process's debug function
    }
    (void)BPStandin::TakeCommands();
}

// ---- link status ----------------------------------------------------------

TEST_F(EngineTest, LinkStatusRecordOnClose)
{
    Endpoint e(false, "L1", "SRV", Settings());
    // The arguments are the local address and port, then the peer's; the record puts the peer
    // first.
    e.link.SetAddresses("10.1.2.4", 6000, "10.1.2.3", 5000);
    e.link.SetPeerVersionInfo(1);
    e.proto->NotifyOpen();
    e.proto->NotifyClose();
    std::vector<BPStandin::CmdRecord> cmds = BPStandin::TakeCommands();
    ASSERT_EQ(1u, cmds.size());
    const BPStandin::CmdRecord &c = cmds[0];
    EXPECT_EQ(BP::CMD_TYPE_LINK_MSG, c.cmdType);
    EXPECT_EQ(0x8001u, c.reqId);
    EXPECT_EQ("TID00000001", c.transId);
    EXPECT_EQ("L1", c.linkId);
    EXPECT_EQ(1u, c.linkVersion);
    // The record is in host order, so this helper fits a little-endian machine, unlike Be32 for
    // the wire header.
    auto le32 = [](unsigned v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // 4 + 40 + 40 + 16 + 4 + 16 + 4 + 4 + 1 + 4 + 1 = 134. The leading 4 is the state reported for
    // a close; the id and address fields are padded with NULs to their fixed width.
    std::string expect = le32(4) + "L1" + std::string(38, '\0') + std::string(40, '\0') + "10.1.2.3" +
                         std::string(8, '\0') + le32(5000) + "10.1.2.4" + std::string(8, '\0') + le32(6000) + le32(0) +
                         std::string(1, '\0') + le32(1) + std::string(1, '\0');
    ASSERT_EQ(134u, expect.size());
    EXPECT_EQ(Hex(expect), Hex(c.bytes));

    // A time-out reports 5; a 45-character id is cut to 40 in the record only.
    std::string longId(45, 'i');
    Endpoint t(false, longId, "SRV", Settings());
    t.proto->NotifyOpen();
    t.proto->NotifyTimeout();
    cmds = BPStandin::TakeCommands();
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(5u, static_cast<unsigned char>(cmds[0].bytes[0]));
    EXPECT_EQ(longId, cmds[0].linkId);
    EXPECT_EQ(std::string(40, 'i'), cmds[0].bytes.substr(4, 40));
    EXPECT_EQ(std::string(40, '\0'), cmds[0].bytes.substr(44, 40));
}

// The address field has 16 bytes. The long IPv6 text has 20 characters and is cut after
// 2001:db8:1:2:3:4, which fills all 16; an IPv4-mapped address is shown in its dotted form.
TEST_F(EngineTest, LinkStatusAddressTexts)
{
    struct Case {
        const char *peer;
        std::string field;
    } cases[] = {{"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4"}, {"::ffff:10.1.2.3", "10.1.2.3"}};
    for (const Case &c : cases) {
        Endpoint e(false, "L6", "SRV", Settings());
        ACE_INET_Addr peer;
        peer.set(7000, c.peer, 1, AF_INET6);
        e.link.SetPeerAddr(peer);
        e.proto->NotifyOpen();
        e.proto->NotifyClose();
        std::vector<BPStandin::CmdRecord> cmds = BPStandin::TakeCommands();
        ASSERT_EQ(1u, cmds.size());
        std::string field = cmds[0].bytes.substr(84, 16);
        // strnlen stops at 16 because a full field has no terminator.
        EXPECT_EQ(c.field, std::string(field.c_str(), strnlen(field.c_str(), 16))) << c.peer;
        EXPECT_EQ(7000u, *reinterpret_cast<const unsigned *>(cmds[0].bytes.data() + 100));
    }
}

// A client reports the creation of its link first and logins after that by status report. What
// switches it over is an accepted result: as long as the dispatcher refuses it, the next login
// sends the result again.
TEST_F(EngineTest, CreateLinkResultOnceThenStatusReports)
{
    Pair p{Settings(), Settings()};
    p.client.link.SetElementName(std::string(70, 'n'));
    BPStandin::ScriptMsgInResults({0, 1}); // server's report, then the result is refused
    p.Open();
    std::vector<BPStandin::CmdRecord> cmds = BPStandin::TakeCommands();
    std::vector<BPStandin::CmdRecord> created = CommandsOf(cmds, BP::CMD_TYPE_CREATE_LINK_RSP);
    ASSERT_EQ(1u, created.size());
    EXPECT_EQ(std::string(64, 'n'), std::string(created[0].bytes.c_str() + 65));
    EXPECT_FALSE(p.client.link.IsAsyncCreateLink()); // refused: still synchronous
    EXPECT_EQ(1u, BPStandin::CountLogs("notify creat link sync resp", "$dispatch_msg=fail"));

    // Log in again on the same link: another result, accepted this time.
    p.client.proto->NotifyOpen(); // the framework opens it again: a new register request
    p.Pump();
    created = CommandsOf(BPStandin::TakeCommands(), BP::CMD_TYPE_CREATE_LINK_RSP);
    ASSERT_EQ(1u, created.size());
    EXPECT_TRUE(p.client.link.IsAsyncCreateLink());
    // From now on the client reports a login with a status report.
    p.client.proto->NotifyOpen(); // the framework opens it again: a new register request
    p.Pump();
    cmds = BPStandin::TakeCommands();
    EXPECT_TRUE(CommandsOf(cmds, BP::CMD_TYPE_CREATE_LINK_RSP).empty());
    std::vector<BPStandin::CmdRecord> status = CommandsOf(cmds, BP::CMD_TYPE_LINK_MSG, 0x8001);
    ASSERT_EQ(2u, status.size()); // one from each end
    for (const BPStandin::CmdRecord &s : status) {
        EXPECT_EQ(2u, static_cast<unsigned char>(s.bytes[0]));
    }
}

// ---- timers -------------------------------------------------------------

TEST_F(EngineTest, HeartbeatAndSilence)
{
    Pair p{Settings(), Settings()};
    p.Open();
    p.client.link.sent.clear();
    auto heartbeats = [&p] {
        size_t n = 0;
        for (const auto &s : p.client.link.sent) {
            n += s.heartbeat && GetBe16(s.bytes, 2) == 0x0002;
        }
        return n;
    };
    // 9 s is under the 10 s interval; the next second reaches it and the heartbeat goes out at
    // exactly 10.
    BPStandin::Advance(9);
    p.Tick();
    EXPECT_EQ(0u, heartbeats());
    BPStandin::Advance(1);
    p.Tick();
    ASSERT_EQ(1u, heartbeats());
    const std::string &hb = p.client.link.sent.back().bytes;
    EXPECT_EQ(RawHeader(0x0002, 116), hb);
    // The server answers with an empty transaction number and trace id 0.
    ASSERT_FALSE(p.server.link.sent.empty());
    EXPECT_EQ(RawHeader(0x9002, 116), p.server.link.sent.back().bytes);
    EXPECT_TRUE(p.server.link.sent.back().heartbeat);
    BPStandin::Advance(10);
    p.Tick();
    EXPECT_EQ(2u, heartbeats());
    EXPECT_EQ(0, p.client.link.closeCount + p.server.link.closeCount);

    // The server stops answering: after more than 40 s of silence the
    // client closes.
    p.server.link.failSends = true;
    time_t lastRecv = p.client.proto->GetLastRecvTime();
    // Steps one second at a time and checks before each step, so the close is pinned to the first
    // moment past 40 s. Routing is called without the pump, since received bytes would renew the
    // receive time.
    while (BPStandin::Now() - lastRecv <= 40) {
        EXPECT_EQ(0, p.client.link.closeCount);
        BPStandin::Advance(1);
        p.client.proto->Routing();
    }
    EXPECT_EQ(1, p.client.link.closeCount);
    EXPECT_EQ(1u, BPStandin::CountLogs("nss Hartbeat Timeout close connnect"));
    p.server.link.failSends = false;
    p.Pump();
    (void)BPStandin::TakeCommands();
}

// With an interval of 0 the client sends a heartbeat on Routing even with no time gone by. The
// silence limit is then 0 as well: at 0 s the server stays, since the limit must be exceeded, and
// after 1 s it closes.
TEST_F(EngineTest, HeartbeatZero)
{
    Settings s;
    s.heartbeat = 0;
    Pair p{s, s};
    p.Open();
    p.client.link.sent.clear();
    p.client.proto->Routing();
    EXPECT_EQ(1u, p.client.link.sent.size());
    p.server.proto->Routing();
    EXPECT_EQ(0, p.server.link.closeCount);
    BPStandin::Advance(1);
    p.server.proto->Routing();
    EXPECT_EQ(1, p.server.link.closeCount);
    p.Pump();
    (void)BPStandin::TakeCommands();
}

// A login has to be complete within the timeout, whichever end is stuck and at whatever step. With
// 30 s set, the link survives second 30 and is closed at 31.
TEST_F(EngineTest, LoginWatch)
{
    Settings s;
    s.loginTimeout = 30;
    struct Case {
        const char *name;
        bool client;
        bool failFirstSend;
        bool challenged;
    } cases[] = {{"server never sent a request", false, false, false},
                 {"client without a response", true, false, false},
                 {"client whose request could not be sent", true, true, false},
                 {"server left in state 3 after a challenge", false, false, true}};
    for (const Case &c : cases) {
        Settings es = s;
        if (c.challenged) {
            es.authType = BP::AUTH_TYPE_DIGEST;
            es.key = "shared";
        }
        Endpoint e(c.client, "w", "W", es);
        // Refusing sends during the open keeps the client in state 1; they are allowed again
        // afterwards so that nothing but the timer can end the link.
        e.link.failSends = c.failFirstSend;
        e.proto->NotifyOpen();
        e.link.failSends = false;
        if (c.challenged) {
            // A 0x0101 request with a digest gets the challenge; then nothing.
            std::string body = std::string("PEER") + std::string(36, '\0') + std::string(64, 'f');
            // 220 = 116 + 40 + 64, a digest of 64 characters. The made-up digest still leads to
            // state 3, since a 0x0101 request is met with a challenge.
            std::string req = RawHeader(0x0000, 220, "T1") + body;
            req[1] = 0x01;
            e.link.Inject(req);
            EXPECT_EQ(0, e.proto->NotifyRecv());
            ASSERT_EQ(3u, e.proto->GetLoginFlag()) << c.name;
            EXPECT_EQ(24u, e.proto->GetNonce().size());
        }
        BPStandin::Advance(30);
        e.proto->Routing();
        EXPECT_EQ(0, e.link.closeCount) << c.name;
        BPStandin::Advance(1);
        e.proto->Routing();
        EXPECT_EQ(1, e.link.closeCount) << c.name;
        e.proto->NotifyClose();
        (void)BPStandin::TakeCommands();
    }
}

// The heartbeats keep the silence timer content, so the close at 61 s can only come from the
// separate limit for proving the key. 60 s is still within it. loginTimeout is left at 3600 and
// plays no part.
TEST_F(EngineTest, AuthenticationDeadlineEvenWithHeartbeats)
{
    Settings server;
    server.authType = BP::AUTH_TYPE_DIGEST;
    server.key = "server-key";
    Pair p{Settings(), server};
    p.Open();
    ASSERT_FALSE(p.server.proto->IsAuthed());
    for (int i = 0; i < 6; ++i) {
        BPStandin::Advance(10);
        p.Tick();
        EXPECT_EQ(0, p.server.link.closeCount) << i;
    }
    BPStandin::Advance(1); // 61 s after the open
    p.server.proto->Routing();
    EXPECT_EQ(1, p.server.link.closeCount);
    EXPECT_EQ(1u, BPStandin::CountLogs("nss link auth timeout close connnect"));
    p.Pump();
    (void)BPStandin::TakeCommands();
}

// After a step back of 500 s the stamps lie in the future and elapsed times would be negative,
// holding up the timers until the clock caught up. Both ends therefore take the present time as
// their new stamps and stay open.
TEST_F(EngineTest, ClockSetBack)
{
    Pair p{Settings(), Settings()};
    p.Open();
    p.client.link.sent.clear();
    p.server.link.sent.clear();
    BPStandin::Advance(-500);
    p.client.proto->Routing();
    p.server.proto->Routing();
    EXPECT_EQ(1u, p.client.link.sent.size()); // a client in state 4 sends a heartbeat
    EXPECT_TRUE(p.server.link.sent.empty());
    EXPECT_EQ(2u, BPStandin::CountLogs("nss system time modified"));
    EXPECT_EQ(BPStandin::Now(), p.client.proto->GetHeartbeatStamp());
    EXPECT_EQ(BPStandin::Now(), p.server.proto->GetLastRecvTime());
    EXPECT_EQ(0, p.client.link.closeCount + p.server.link.closeCount);
    p.Pump();
    p.server.proto->NotifyClose();
    p.client.proto->NotifyClose();
    (void)BPStandin::TakeCommands();
}

// The client is in state 2 here. A heartbeat is neither answered nor treated as a failed receive,
// and the drop leaves a log line.
TEST_F(EngineTest, HeartbeatsOutsideState4AreDropped)
{
    Endpoint client(true, "c", "CLI", Settings());
    client.proto->NotifyOpen();
    client.link.sent.clear();
    client.link.Inject(RawHeader(0x0002, 116));
    EXPECT_EQ(0, client.proto->NotifyRecv());
    EXPECT_TRUE(client.link.sent.empty());
    EXPECT_EQ(1u,
              BPStandin::CountLogs("register KEEPALIVE message is Illegal message, the login flag is not LOGIN_OK"));
    client.proto->NotifyClose();
    (void)BPStandin::TakeCommands();
}

} // namespace
