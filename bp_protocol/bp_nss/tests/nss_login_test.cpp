// Login of NSS links: the register exchange, the challenge-response digest
// (checked against OpenSSL's HMAC) and the lock-out, whose clock is the
// system's: this test binary defines time() so the test sets it.
#include <atomic>
#include <cstring>
#include <ctime>

#include "NssHarness.h"

// The clock stands still between the test's moves: a second that passes
// while a test runs would put a failure a second further in the past than
// the test says, and turn "locked for 300 s more" into "unlocked".
static std::atomic<long> g_timeShift{0};
// Each test starts well after every failure an earlier one recorded, so
// the clock never runs back between tests.
static long g_testBase = 0;
// The shift counts from the start of the running test, not from the last call, so two calls do not
// add up: ShiftClock(300) followed by ShiftClock(301) ends 301 seconds after the start.
static void ShiftClock(long seconds)
{
    g_timeShift = g_testBase + seconds;
}

// Defined with C linkage in this binary, it takes the place of the library's time() for code that
// is linked to it. The value is a start second read once plus the shift, so it moves only when a
// test changes g_timeShift.
extern "C" time_t time(time_t *out)
{
    // The real clock is read on the first call alone. It is read with clock_gettime because a call
    // of time() here would come back to this function.
    static const time_t start = [] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    }();
    time_t now = start + g_timeShift.load();
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

namespace {

using namespace nsstest;

const char *const KEY = "0123456789abcdef0123456789abcdef"; // 32 characters
// How many issued nonces the plug-in remembers.
const size_t BP_NSS_NONCES = 65536;

// The register message is a 116-byte header, a 40-byte device field and the digest, so its length
// is 156 without a digest and 220 with one of 64 characters.
std::string RegisterRequest(unsigned short version, const std::string &trans, const std::string &device,
                            const std::string &digest)
{
    // A longer device name is cut to 40 bytes and a shorter one padded with NULs. The min keeps
    // the pad count from wrapping around when the name is longer than the field.
    std::string body = device.substr(0, 40) + std::string(40 - std::min<size_t>(40, device.size()), '\0') + digest;
    std::string m = RawHeader(0x0000, static_cast<unsigned>(156 + digest.size()), trans) + body;
    // The version goes in high byte first: 0x0101 sets both bytes to 1, 0x0100 sets them to 1 and
    // 0.
    m[0] = char(version >> 8);
    m[1] = char(version);
    // Byte 81 is the version byte that the receiver stores as the peer's version;
    // PeerVersionByteIsSigned overwrites it.
    m[81] = 1;
    return m;
}

// A server that checks digests. Its default key is the one KeyedClient uses, so a pair built from
// both defaults authenticates, and a test gets a mismatch by passing another key to one side.
Settings DigestServer(const std::string &key = KEY)
{
    Settings s;
    s.authType = BP::AUTH_TYPE_DIGEST;
    s.key = key;
    return s;
}

// Sets the key but leaves authType at its default, since the client's part is to sign, not to
// check.
Settings KeyedClient(const std::string &key = KEY)
{
    Settings s;
    s.key = key;
    return s;
}

class LoginTest : public EngineTest {
protected:
    void TearDown() override
    {
        // 2000 seconds is more than the largest shift left to this step (301) plus a lock of 301,
        // so the failures of one test have expired when the next begins. Tests that move the clock
        // an hour add 3600 themselves. The base must grow before ShiftClock(0), which sets the
        // clock from it.
        g_testBase += 2000;
        ShiftClock(0);
        EngineTest::TearDown();
    }
};

// One server link from peerIp that receives one register request.
struct Attempt {
    // The whole attempt runs in the constructor, and the members hold its outcome. Failures are
    // counted per peerIp, so attempts that pass the same address share one count, although each
    // has a link of its own.
    Attempt(const Settings &s, const std::string &peerIp, const std::string &request)
        : server(false, "s-link", "SRV", s)
    {
        // The peer address has to be in place before the request is received, since the lock-out
        // is looked up by it.
        server.link.SetAddresses("10.200.0.1", 6000, peerIp, 5000);
        server.proto->NotifyOpen();
        server.link.Inject(request);
        result = server.proto->NotifyRecv();
        // A refused request leaves nothing sent, and rsp then stays empty, which Refused() relies
        // on.
        if (!server.link.sent.empty()) {
            rsp = server.link.sent.back().bytes;
        }
        // The outcome is read before NotifyClose, so that it describes the login and not the link
        // after its close.
        authed = server.proto->IsAuthed();
        state = server.proto->GetLoginFlag();
        closed = server.link.closeCount > 0;
        server.proto->NotifyClose();
        (void)BPStandin::TakeCommands();
    }
    // Both conditions are needed. A wrong digest still gets an answer and an open, unauthenticated
    // link, which is not a refusal.
    bool Refused() const { return closed && rsp.empty(); }
    // Kept after the attempt so that tests can still look at the link id, the peer version and the
    // element's updates.
    Endpoint server;
    int result;
    std::string rsp;
    bool authed;
    unsigned state;
    bool closed;
};

// An address no other attempt of this process has used: the lock-out map
// lives as long as the plug-in.
std::string FreshPeer()
{
    static int n = 0;
    ++n;
    return "10.50." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

// A /64 no other attempt of this process has used, as "2001:db8:0:<n>:".
std::string FreshPrefixV6()
{
    static int n = 0;
    char buf[64];
    // Four groups make up the 64 bits of the network. The colon at the end lets the caller append
    // the host part directly.
    snprintf(buf, sizeof(buf), "2001:db8:0:%x:", ++n);
    return buf;
}

// The digest has the right length of 64 but the wrong content, so it fails in the comparison.
// Version 0x0100 makes the server check it at once, without a challenge.
std::string WrongRequest(int i)
{
    return RegisterRequest(0x0100, "T" + std::to_string(i), "DEV", std::string(64, 'e'));
}

TEST_F(LoginTest, ChallengeThenDigestOverTheNonce)
{
    Pair p{KeyedClient(), DigestServer()};
    // The server is opened first, because the client sends its register request from within its
    // own NotifyOpen.
    p.server.proto->NotifyOpen();
    p.client.proto->NotifyOpen();
    // The first request: a digest over its own transaction number.
    ASSERT_EQ(1u, p.client.link.sent.size());
    // A copy, because Pump adds to the sent list while this message is still needed further down.
    std::string first = p.client.link.sent[0].bytes;
    // The transaction number fills a 64-byte field at offset 12 and is padded with NULs, so
    // reading it as a C string drops the padding.
    std::string trans(first.c_str() + 12);
    EXPECT_EQ(0x0101, GetBe16(first, 0));
    EXPECT_EQ(Digest("CLI", KEY, trans), first.substr(156));
    // The length field at offset 112 counts the whole message: 116 header bytes, 40 for the device
    // and 64 for the digest.
    EXPECT_EQ(220u, GetBe32(first, 112));

    p.Pump();
    ASSERT_GE(p.server.link.sent.size(), 2u);
    const std::string &challenge = p.server.link.sent[0].bytes;
    EXPECT_EQ(0x9000, GetBe16(challenge, 2));
    // The result code at offset 76 tells the two answers of type 0x9000 apart: this value asks for
    // a second request, 0 means the login is done.
    EXPECT_EQ(109100065u, GetBe32(challenge, 76));
    // The nonce stands at the start of the body, where the success response carries the server's
    // id.
    std::string nonce(challenge.c_str() + 116);
    EXPECT_EQ(24u, nonce.size());
    EXPECT_EQ(nonce, p.client.proto->GetNonce());
    EXPECT_EQ(first.substr(12, 64), challenge.substr(12, 64));

    ASSERT_EQ(2u, p.client.link.sent.size());
    const std::string &second = p.client.link.sent[1].bytes;
    EXPECT_EQ(Digest("CLI", KEY, nonce), second.substr(156));
    const std::string &ok = p.server.link.sent[1].bytes;
    EXPECT_EQ(0u, GetBe32(ok, 76));
    EXPECT_EQ("SRV", std::string(ok.c_str() + 116));
    // Flag 4 means logged in and is reached without a valid digest too, so IsAuthed has to be
    // checked separately.
    EXPECT_EQ(4u, p.server.proto->GetLoginFlag());
    EXPECT_EQ(4u, p.client.proto->GetLoginFlag());
    EXPECT_TRUE(p.server.proto->IsAuthed());
    EXPECT_EQ(1u, BPStandin::CountLogs("process login response", "not auth, need to login again."));
    // The whole exchange never shows the key.
    EXPECT_EQ(0u, BPStandin::CountLogsMentioning(KEY));
    (void)BPStandin::TakeCommands();
}

TEST_F(LoginTest, OldClientIsVerifiedWithoutChallenge)
{
    // Without a challenge the digest is made over the request's own transaction number, here
    // OLD-1, and a single request completes the login.
    std::string req = RegisterRequest(0x0100, "OLD-1", "DEV", Digest("DEV", KEY, "OLD-1"));
    Attempt a(DigestServer(), FreshPeer(), req);
    EXPECT_EQ(0, a.result);
    EXPECT_TRUE(a.authed);
    EXPECT_EQ(4u, a.state);
    EXPECT_EQ(0u, GetBe32(a.rsp, 76));
    EXPECT_EQ(0x0100, GetBe16(a.rsp, 0));
}

// A challenged exchange resent from another address as a login without
// challenge, whose transaction number is the nonce, is refused for an hour.
TEST_F(LoginTest, ChallengedExchangeIsNotReplayedWithoutChallenge)
{
    Pair p{KeyedClient(), DigestServer()};
    p.Open();
    ASSERT_TRUE(p.server.proto->IsAuthed());
    ASSERT_EQ(2u, p.client.link.sent.size());
    const std::string nonce(p.server.link.sent[0].bytes.c_str() + 116);
    // The second request is the one signed over the nonce. Used as a transaction number, that
    // nonce makes the same digest valid for a login without challenge.
    const std::string digest = p.client.link.sent[1].bytes.substr(156);
    ASSERT_EQ(Digest("CLI", KEY, nonce), digest);
    (void)BPStandin::TakeCommands();
    // The nonce is issued at second 0, and at is the second of the replay. A nonce 3599 seconds
    // old is still remembered, one of 3600 is not. The cases are in order of time, so the clock
    // does not run back.
    struct Case {
        const char *name;
        unsigned short version;
        long at;
        bool refused;
    } cases[] = {{"version 0x0100", 0x0100, 0, true},
                 {"another version without challenge", 0x0102, 0, true},
                 {"within the hour", 0x0100, 3599, true},
                 {"an hour later the nonce is forgotten", 0x0100, 3600, false}};
    for (const Case &c : cases) {
        ShiftClock(c.at);
        // The digest is correct for this device, key and transaction number, so nothing but the
        // record of issued nonces can refuse it. The last case proves this by logging in.
        Attempt a(DigestServer(), FreshPeer(), RegisterRequest(c.version, nonce, "CLI", digest));
        EXPECT_EQ(c.refused, a.Refused()) << c.name;
        EXPECT_EQ(!c.refused, a.authed) << c.name;
    }
    EXPECT_EQ(3u, BPStandin::CountLogs("nss client login", "transaction number is a nonce of this server."));
    g_testBase += 3600; // the clock of the next test starts after this one's
}

TEST_F(LoginTest, SettingRefusesEveryLoginWithoutChallenge)
{
    for (bool refuse : {false, true}) {
        Settings s = DigestServer();
        s.refuseLegacy = refuse;
        // The digest is correct, so a refusal in the second round can come only from the setting.
        Attempt keyed(s, FreshPeer(), RegisterRequest(0x0100, "OLD-2", "DEV", Digest("DEV", KEY, "OLD-2")));
        EXPECT_EQ(refuse, keyed.Refused());
        EXPECT_EQ(!refuse, keyed.authed);
        Attempt keyless(s, FreshPeer(), RegisterRequest(0x0100, "OLD-3", "DEV", ""));
        EXPECT_EQ(refuse, keyless.Refused());
        // A client of version 0x0101 logs in with the challenge either way.
        Pair pair{KeyedClient(), s};
        pair.Open();
        EXPECT_TRUE(pair.server.proto->IsAuthed()) << refuse;
        (void)BPStandin::TakeCommands();
    }
    // Two refusals are expected, the keyed and the keyless attempt of the round in which refuse is
    // true.
    EXPECT_EQ(2u, BPStandin::CountLogs("nss client login failed", "login of version 0x0100 refused"));
}

// The record of issued nonces is bounded: once it had to forget a nonce
// younger than an hour, logins without challenge are refused until that
// nonce's hour is over.
TEST_F(LoginTest, FullNonceRecordRefusesLoginsWithoutChallenge)
{
    Settings s = DigestServer();
    s.bufferSize = 512;
    Endpoint server(false, "s", "SRV", s);
    server.link.SetAddresses("10.200.0.1", 6000, FreshPeer(), 5000);
    // The answers are not recorded over the many rounds, so the loop reads GetNonce to see that a
    // challenge was issued.
    server.link.recordSends = false;
    const std::string challenged = RegisterRequest(0x0101, "C", "DEV", std::string(64, 'c'));
    // The <= makes 65537 rounds, one more than the record holds. The clock stands still meanwhile,
    // so the nonce pushed out by the last round is younger than an hour.
    for (size_t i = 0; i <= BP_NSS_NONCES; ++i) {
        server.proto->NotifyOpen();
        server.link.Inject(challenged);
        ASSERT_EQ(0, server.proto->NotifyRecv());
        ASSERT_EQ(24u, server.proto->GetNonce().size());
        server.proto->NotifyClose();
        // Queued commands and logs are dropped every 1024 rounds, so that they do not pile up over
        // the whole loop.
        if (i % 1024 == 0) {
            (void)BPStandin::TakeCommands();
            BPStandin::ClearLogs();
        }
    }
    (void)BPStandin::TakeCommands();
    const std::string old = RegisterRequest(0x0100, "OLD-4", "DEV", Digest("DEV", KEY, "OLD-4"));
    // Address and digest are both fine here, so the refusal comes from the incomplete record
    // alone. The same request is accepted once the hour is over.
    Attempt refused(DigestServer(), FreshPeer(), old);
    EXPECT_TRUE(refused.Refused());
    EXPECT_EQ(1u, BPStandin::CountLogs("nss client login", "issued nonces not all known"));
    ShiftClock(3600);
    Attempt later(DigestServer(), FreshPeer(), old);
    EXPECT_TRUE(later.authed);
    g_testBase += 3600; // the nonces of this test are gone before the next one
}

// Both register responses, the challenge and the success, repeat the
// request's version, opaque field, trace id and transaction number.
TEST_F(LoginTest, ResponsesRepeatTheRequestHeader)
{
    // Version 0x0101 is answered with the challenge and 0x0100 with success, so the two rounds
    // cover both kinds of response.
    for (unsigned short version : {0x0101, 0x0100}) {
        std::string req = RegisterRequest(version, "OP-1", "DEV", Digest("DEV", KEY, "OP-1"));
        // The two fields get different values, so a response that swaps them or leaves them zero
        // fails the comparison.
        req.replace(4, 4, Be32(0x11223344));
        req.replace(8, 4, Be32(0x55667788));
        Attempt a(DigestServer(), FreshPeer(), req);
        ASSERT_FALSE(a.rsp.empty()) << version;
        EXPECT_EQ(version == 0x0101 ? 109100065u : 0u, GetBe32(a.rsp, 76)) << version;
        // Bytes 2 and 3 are left out because they hold the message type, which differs between
        // request and response. The 72 bytes from offset 4 are the opaque field (4), the trace id
        // (4) and the transaction number (64).
        EXPECT_EQ(Hex(req.substr(0, 2) + req.substr(4, 72)), Hex(a.rsp.substr(0, 2) + a.rsp.substr(4, 72))) << version;
    }
}

// The peer's version byte is read as a signed byte and widened, on both
// sides of the login.
TEST_F(LoginTest, PeerVersionByteIsSigned)
{
    // 0x80 read as a signed byte is -128, which widened to 32 bits and stored unsigned is
    // 0xFFFFFF80. Values up to 0x7F stay as they are.
    struct Case {
        unsigned char byte;
        unsigned int stored;
    } cases[] = {{1, 1}, {0x7F, 127}, {0x80, 0xFFFFFF80u}, {0xFF, 0xFFFFFFFFu}};
    for (const Case &c : cases) {
        std::string req = RegisterRequest(0x0100, "V", "DEV", "");
        req[81] = static_cast<char>(c.byte);
        Attempt a(Settings(), FreshPeer(), req);
        EXPECT_EQ(c.stored, a.server.link.GetPeerVersionInfo()) << int(c.byte);

        Endpoint client(true, "c", "CLI", Settings());
        client.proto->NotifyOpen();
        // A success response made by hand: the three characters of the id and 37 NULs fill the
        // 40-byte field, which gives the length of 156.
        std::string rsp = RawHeader(0x9000, 156) + "SRV" + std::string(37, '\0');
        rsp[81] = static_cast<char>(c.byte);
        client.link.Inject(rsp);
        EXPECT_EQ(0, client.proto->NotifyRecv());
        EXPECT_EQ(c.stored, client.link.GetPeerVersionInfo()) << int(c.byte);
        client.proto->NotifyClose();
        (void)BPStandin::TakeCommands();
    }
}

// A client opened again without a close in between starts its login
// afresh: its register request is not signed over the old nonce.
TEST_F(LoginTest, ReopenedClientForgetsTheNonceBeforeItLogsIn)
{
    Endpoint client(true, "c", "CLI", KeyedClient());
    client.proto->NotifyOpen();
    const std::string nonce = "OLD-NONCE-OLD-NONCE-0000";
    // A challenge made by hand. The nonce has 24 characters, so 16 NULs fill up the field.
    client.link.Inject(RawHeader(0x9000, 156, "", 109100065) + nonce + std::string(40 - nonce.size(), '\0'));
    EXPECT_EQ(0, client.proto->NotifyRecv());
    ASSERT_EQ(nonce, client.proto->GetNonce());
    ASSERT_EQ(2u, client.link.sent.size());
    EXPECT_EQ(Digest("CLI", KEY, nonce), client.link.sent[1].bytes.substr(156));
    // Opening again sends a third request at once. The old nonce must be gone by then, or that
    // request would be signed over a challenge the new login never received.
    client.proto->NotifyOpen();
    ASSERT_EQ(3u, client.link.sent.size());
    const std::string &req = client.link.sent[2].bytes;
    EXPECT_EQ(Digest("CLI", KEY, std::string(req.c_str() + 12)), req.substr(156));
    EXPECT_TRUE(client.proto->GetNonce().empty());
    client.proto->NotifyClose();
    (void)BPStandin::TakeCommands();
}

TEST_F(LoginTest, WithoutDigestTheLinkStaysUnauthenticated)
{
    // The client has no key and so sends no digest. The server lets it in without a challenge, but
    // the link stays unauthenticated.
    Pair p{Settings(), DigestServer()};
    p.Open();
    EXPECT_EQ(4u, p.server.proto->GetLoginFlag());
    EXPECT_FALSE(p.server.proto->IsAuthed());
    EXPECT_TRUE(p.server.proto->GetNonce().empty()); // no challenge
    EXPECT_EQ(1u, p.server.link.sent.size());
    EXPECT_EQ(0u, GetBe32(p.server.link.sent[0].bytes, 76));
    (void)BPStandin::TakeCommands();
}

TEST_F(LoginTest, WrongKeyLogsInUnauthenticated)
{
    Pair p{KeyedClient("another key"), DigestServer()};
    // The failed digest is counted against this address, so a fresh one keeps the count away from
    // other tests. Both ends are given the same two addresses, mirrored, before the link opens.
    const std::string peer = FreshPeer();
    p.client.link.SetAddresses(peer, 5000, "10.200.0.1", 6000);
    p.server.link.SetAddresses("10.200.0.1", 6000, peer, 5000);
    p.Open();
    EXPECT_EQ(4u, p.server.proto->GetLoginFlag());
    EXPECT_FALSE(p.server.proto->IsAuthed());
    EXPECT_EQ(1u, BPStandin::CountLogs("nss client login", "check digest fail"));
    EXPECT_EQ(1u, BPStandin::CountLogs("NSSP check register", "the digest is wrong"));
    // The peer's address appears only masked.
    EXPECT_EQ(0u, BPStandin::CountLogsMentioning(peer));
    // This asks for at least one line with the masked address. Without it, the check above would
    // also pass if no address were logged at all.
    EXPECT_LT(0u, BPStandin::CountLogsMentioning("10.50.*.*"));
    (void)BPStandin::TakeCommands();
}

TEST_F(LoginTest, TenFailuresLockFor301Seconds)
{
    const std::string peer = FreshPeer();
    // Ten wrong digests are each answered and leave the link logged in. The lock first shows on
    // the eleventh attempt.
    for (int i = 1; i <= 10; ++i) {
        Attempt a(DigestServer(), peer, WrongRequest(i));
        EXPECT_EQ(4u, a.state) << i; // logged in, unauthenticated
        EXPECT_FALSE(a.authed) << i;
    }
    Attempt locked(DigestServer(), peer, WrongRequest(11));
    EXPECT_TRUE(locked.Refused());
    EXPECT_EQ(1u, BPStandin::CountLogs("nss client login", "Client IP or link id is locked."));
    // The "is locked" line shows the address masked, like every other line.
    EXPECT_EQ(1u, BPStandin::CountLogs("NSS login , check client lock status", "Client IP[10.50.*.*] is locked"));
    EXPECT_EQ(0u, BPStandin::CountLogsMentioning(peer));
    // Another address is not affected, even with a correct digest.
    Attempt other(DigestServer(), FreshPeer(), RegisterRequest(0x0100, "X", "DEV", Digest("DEV", KEY, "X")));
    EXPECT_TRUE(other.authed);

    ShiftClock(300);
    // The digest is correct, so this shows that a lock is not lifted by a valid login. The
    // failures date from second 0, and the lock still holds at 300 but not at 301.
    Attempt stillLocked(DigestServer(), peer, RegisterRequest(0x0100, "Y", "DEV", Digest("DEV", KEY, "Y")));
    EXPECT_TRUE(stillLocked.Refused());
    ShiftClock(301);
    Attempt again(DigestServer(), peer, WrongRequest(12));
    EXPECT_FALSE(again.Refused());
    EXPECT_EQ(4u, again.state);
    // That failure counted 1: nine more are needed to lock again.
    for (int i = 0; i < 8; ++i) {
        Attempt a(DigestServer(), peer, WrongRequest(20 + i));
        EXPECT_FALSE(a.Refused()) << i;
    }
    // One failure after the expiry, eight in the loop and this one make ten. It is still answered,
    // and the next attempt is refused.
    Attempt ninth(DigestServer(), peer, WrongRequest(30));
    EXPECT_FALSE(ninth.Refused());
    Attempt relocked(DigestServer(), peer, WrongRequest(31));
    EXPECT_TRUE(relocked.Refused());
}

TEST_F(LoginTest, CorrectDigestClearsTheCount)
{
    const std::string peer = FreshPeer();
    // Nine failures are one short of a lock, so the correct login that follows is still let in and
    // can clear the count.
    for (int i = 0; i < 9; ++i) {
        Attempt a(DigestServer(), peer, WrongRequest(i));
    }
    Attempt good(DigestServer(), peer, RegisterRequest(0x0100, "G", "DEV", Digest("DEV", KEY, "G")));
    EXPECT_TRUE(good.authed);
    EXPECT_EQ(1u, BPStandin::CountLogs("NSS login , check client lock state", "is cleared"));
    for (int i = 0; i < 9; ++i) {
        Attempt a(DigestServer(), peer, WrongRequest(100 + i));
    }
    Attempt tenth(DigestServer(), peer, WrongRequest(200));
    EXPECT_FALSE(tenth.Refused()); // 18 failures had the count not been cleared
}

TEST_F(LoginTest, FewFailuresExpireToo)
{
    const std::string peer = FreshPeer();
    for (int i = 0; i < 3; ++i) {
        Attempt a(DigestServer(), peer, WrongRequest(i));
    }
    ShiftClock(301);
    // Three expired and seven new failures make ten. Had the first three still counted, the next
    // attempt would be refused.
    for (int i = 0; i < 7; ++i) {
        Attempt a(DigestServer(), peer, WrongRequest(10 + i));
    }
    Attempt next(DigestServer(), peer, WrongRequest(99));
    EXPECT_FALSE(next.Refused()); // 10 without the expiry of the first three
}

TEST_F(LoginTest, OldEntriesLeaveTheMap)
{
    for (int i = 0; i < 200; ++i) {
        Attempt a(DigestServer(), FreshPeer(), WrongRequest(i));
    }
    ShiftClock(301);
    // With the logs cleared, the line counted below can come only from the login that follows.
    BPStandin::ClearLogs();
    Attempt good(DigestServer(), FreshPeer(), RegisterRequest(0x0100, "G", "DEV", Digest("DEV", KEY, "G")));
    EXPECT_TRUE(good.authed);
    // That login comes from an address of its own, so expired entries of other peers are removed
    // as well. A size of 0 also needs the failures of earlier tests to be expired, which TearDown
    // sees to.
    EXPECT_EQ(1u, BPStandin::CountLogs("NSS login , check client lock state", "remain Map size is[0]"));
}

// An IPv6 peer counts by its /64: a host that picks a new address of its
// /64 for every attempt is locked out all the same.
TEST_F(LoginTest, Ipv6PeersCountByTheirSlash64)
{
    // The IPv6 counterpart of Attempt, which takes its peer as IPv4 text. It returns the same
    // condition as Attempt::Refused, read before the link is closed.
    auto attempt = [](const std::string &v6, const std::string &req) {
        Endpoint server(false, "s", "SRV", DigestServer());
        ACE_INET_Addr peer;
        // The 1 has ACE convert the port to network byte order.
        peer.set(5000, v6.c_str(), 1, AF_INET6);
        server.link.SetPeerAddr(peer);
        server.proto->NotifyOpen();
        server.link.Inject(req);
        server.proto->NotifyRecv();
        bool refused = server.link.closeCount > 0 && server.link.sent.empty();
        server.proto->NotifyClose();
        (void)BPStandin::TakeCommands();
        return refused;
    };
    const std::string net = FreshPrefixV6();
    for (int i = 0; i < 10; ++i) {
        char host[32];
        // The host part changes in several groups with every round: i = 0 gives 1:0:0:1 and i = 9
        // gives a:900:0:40. The first four groups stay the same, so the ten failures share one
        // count.
        snprintf(host, sizeof(host), "%x:%x:0:%x", i + 1, 0x100 * i, 7 * i + 1);
        EXPECT_FALSE(attempt(net + host, WrongRequest(i))) << i;
    }
    EXPECT_TRUE(attempt(net + "ffff:1:2:3", WrongRequest(10)));
    // Another /64 has a count of its own. The prefix already ends in a colon, so ":1" completes it
    // to a "::1" address.
    EXPECT_FALSE(attempt(FreshPrefixV6() + ":1", WrongRequest(11)));
    // A v4-mapped peer is its IPv4 address.
    const std::string v4 = FreshPeer();
    for (int i = 0; i < 10; ++i) {
        Attempt a(DigestServer(), v4, WrongRequest(i));
    }
    // The ten failures were recorded under the plain IPv4 address, so a refusal here shows that
    // both forms share one entry.
    EXPECT_TRUE(attempt("::ffff:" + v4, WrongRequest(12)));
}

// The map holds at most 100000 peers; the one whose last failure is oldest
// is forgotten first.
TEST_F(LoginTest, LockMapIsBounded)
{
    const size_t bound = 100000;
    const std::string early = FreshPeer();
    // Nine failures leave this peer one short of a lock, so it shows below whether its entry
    // survived.
    for (int i = 0; i < 9; ++i) {
        Attempt a(DigestServer(), early, WrongRequest(i));
    }
    Settings s = DigestServer();
    s.bufferSize = 512;
    Endpoint server(false, "s", "SRV", s);
    server.link.recordSends = false;
    const std::string wrong = WrongRequest(0);
    // With the early peer, one address more than the bound has failed. The clock does not move, so
    // only the order of the failures makes the early peer the oldest.
    for (size_t i = 0; i < bound; ++i) {
        char ip[32];
        snprintf(ip, sizeof(ip), "10.%u.%u.%u", unsigned(100 + i / 65536), unsigned(i / 256 % 256), unsigned(i % 256));
        server.link.SetAddresses("10.200.0.1", 6000, ip, 5000);
        server.proto->NotifyOpen();
        server.link.Inject(wrong);
        ASSERT_EQ(0, server.proto->NotifyRecv());
        server.proto->NotifyClose();
        if (i % 1024 == 0) {
            (void)BPStandin::TakeCommands();
            BPStandin::ClearLogs();
        }
    }
    (void)BPStandin::TakeCommands();
    BPStandin::ClearLogs();
    Attempt good(DigestServer(), FreshPeer(), RegisterRequest(0x0100, "G", "DEV", Digest("DEV", KEY, "G")));
    EXPECT_TRUE(good.authed);
    EXPECT_EQ(1u, BPStandin::CountLogs("NSS login , check client lock state", "remain Map size is[100000]"));
    // The nine early failures were forgotten: the tenth counts one.
    Attempt tenth(DigestServer(), early, WrongRequest(9));
    // Had the nine failures been kept, the one before this would have been the tenth and this
    // attempt would be refused.
    Attempt after(DigestServer(), early, WrongRequest(10));
    EXPECT_FALSE(after.Refused());
}

TEST_F(LoginTest, ServerKeyProblemsDoNotCountAgainstTheClient)
{
    Settings undecipherable = DigestServer();
    const std::string peer2 = FreshPeer();
    // Twelve attempts are more than the ten that lock an address, so the last two would be refused
    // if these failures were counted.
    for (int i = 0; i < 12; ++i) {
        Endpoint server(false, "s", "SRV", undecipherable);
        // The key is replaced between construction and NotifyOpen, which Attempt leaves no room
        // for, so the steps are written out here. This text cannot be deciphered, and the digest
        // calculation fails on it.
        static_cast<BP::IProtocol *>(server.proto)->SetAuthKey("not-enciphered");
        server.link.SetAddresses("10.200.0.1", 6000, peer2, 5000);
        server.proto->NotifyOpen();
        server.link.Inject(WrongRequest(i));
        server.proto->NotifyRecv();
        EXPECT_FALSE(server.link.closeCount > 0 && server.link.sent.empty()) << i;
        EXPECT_FALSE(server.proto->IsAuthed());
        server.proto->NotifyClose();
        (void)BPStandin::TakeCommands();
    }
    EXPECT_EQ(12u, BPStandin::CountLogs("CalcRegisterDigest", "KPZ_WDQ_DecryptKey fail"));
    const std::string peer3 = FreshPeer();
    BPStandin::SetHmacFails(true);
    for (int i = 0; i < 12; ++i) {
        Attempt a(DigestServer(), peer3, WrongRequest(i));
        EXPECT_FALSE(a.Refused()) << i;
    }
    EXPECT_EQ(12u, BPStandin::CountLogs("calc register digest", "GetHMACSHA256Hex failed, hmace len is zero"));
}

// Records the authenticated flag at the moment the link is re-keyed.
class WatchingElement : public BPStandin::NetElement {
public:
    WatchingElement() : NetElement(9, false, "SRV") {}
    int UpdateLink(const std::string &oldId, const std::string &newId) override
    {
        // The flag is recorded before the call is passed on, so it shows what holds at the moment
        // the link gets its new id. Without a protocol it records false.
        authedAtUpdate.push_back(proto != nullptr && proto->IsAuthed());
        return NetElement::UpdateLink(oldId, newId);
    }
    BP::CNSSP *proto = nullptr;
    std::vector<bool> authedAtUpdate;
};

TEST_F(LoginTest, LaterUnverifiedRequestTakesTheFlagBack)
{
    Endpoint server(false, "s-link", "SRV", DigestServer());
    WatchingElement element;
    element.proto = server.proto;
    BPStandin::MemLink link(&element, "s-link", "SRV");
    link.SetNeedSwitchId(true);
    link.SetAddresses("10.200.0.1", 6000, FreshPeer(), 5000);
    // The protocol is moved to the watched link before it opens, so the logins below re-key the
    // link through WatchingElement.
    server.proto->m_pILink = &link;
    server.proto->NotifyOpen();
    link.Inject(RegisterRequest(0x0100, "A", "FIRST", Digest("FIRST", KEY, "A")));
    server.proto->NotifyRecv();
    EXPECT_TRUE(server.proto->IsAuthed());
    EXPECT_EQ("FIRST", link.GetId());
    // First a wrong digest, then none. The device names become SECOND64 and SECOND0, so each
    // request brings a new id and causes another update.
    for (const std::string &digest : {std::string(64, 'w'), std::string()}) {
        link.Inject(RegisterRequest(0x0100, "B", "SECOND" + std::to_string(digest.size()), digest));
        server.proto->NotifyRecv();
        EXPECT_FALSE(server.proto->IsAuthed());
        EXPECT_EQ(4u, server.proto->GetLoginFlag());
    }
    ASSERT_EQ(3u, element.authedAtUpdate.size());
    EXPECT_TRUE(element.authedAtUpdate[0]);
    // A false here means the flag was taken back before the link got its new id, so the new id is
    // not seen as authenticated even for a moment.
    EXPECT_FALSE(element.authedAtUpdate[1]);
    EXPECT_FALSE(element.authedAtUpdate[2]);
    server.proto->NotifyClose();
    // The local link is destroyed before server, as it was declared later, so the protocol must
    // not keep pointing to it.
    server.proto->m_pILink = &server.link;
}

class RefusingHandle : public BP::IMsgHandle {
public:
    void HandlePkg(const std::string &, int, const std::string &, const char *, unsigned int) override {}
    bool OnLoginServer(const std::string &transNo, int, const std::string &, const char *, unsigned int) override
    {
        // Keeping the transaction number lets the test prove that the handle was asked before the
        // login was refused.
        seen = transNo;
        return false;
    }
    std::string seen;
};

TEST_F(LoginTest, RefusalsCloseWithoutAnswer)
{
    // The message handle refuses the peer.
    {
        Endpoint server(false, "s", "SRV", Settings());
        // The old handle is deleted first, since overwriting the pointer would lose it.
        delete server.proto->m_pMsgHandle;
        RefusingHandle *handle = new RefusingHandle;
        server.proto->m_pMsgHandle = handle;
        server.proto->NotifyOpen();
        server.link.Inject(RegisterRequest(0x0100, "REF-1", "DEV", ""));
        // NotifyRecv returns 1 for the refused login and the flag stays at 3, short of the 4 of a
        // completed one.
        EXPECT_EQ(1, server.proto->NotifyRecv());
        EXPECT_EQ("REF-1", handle->seen);
        EXPECT_TRUE(server.link.sent.empty());
        EXPECT_EQ(1, server.link.closeCount);
        EXPECT_EQ(3u, server.proto->GetLoginFlag());
        server.proto->NotifyClose();
    }
    // The element refuses the new link id: both sides close.
    {
        Pair p{Settings(), Settings()};
        p.server.element.SetUpdateResult(1);
        p.Open();
        EXPECT_EQ(1, p.server.link.closeCount);
        EXPECT_EQ(1u, BPStandin::CountLogs("in process login req, update to link failed", "$id=CLI"));
    }
    {
        Pair p{Settings(), Settings()};
        // Here the server has already accepted the login. The client fails when it takes over the
        // server's id from the response.
        p.client.element.SetUpdateResult(1);
        p.Open();
        EXPECT_EQ(1, p.client.link.closeCount);
        EXPECT_EQ(1u, BPStandin::CountLogs("in process login resp, update to link failed", "$id=SRV"));
    }
    (void)BPStandin::TakeCommands();
}

TEST_F(LoginTest, ClientClosesOnAnErrorResponse)
{
    Endpoint client(true, "c", "CLI", Settings());
    client.proto->NotifyOpen();
    // A code that is neither 0 nor the challenge's 109100065 ends the login: the client closes and
    // does not try again.
    std::string rsp = RawHeader(0x9000, 156, "", 109100063) + std::string(40, '\0');
    client.link.Inject(rsp);
    EXPECT_EQ(1, client.proto->NotifyRecv());
    EXPECT_EQ(1, client.link.closeCount);
    EXPECT_EQ(1u, BPStandin::CountLogs("nss login to server, FAIL", "$code=109100063"));
    client.proto->NotifyClose();
    (void)BPStandin::TakeCommands();
}

TEST_F(LoginTest, EmptyDeviceCodeKeepsTheLinkId)
{
    // The device field is all NULs. The login succeeds, but there is no id to take over, so the
    // element is not asked for an update.
    Attempt a(Settings(), FreshPeer(), RegisterRequest(0x0100, "E", "", ""));
    EXPECT_EQ(4u, a.state);
    EXPECT_EQ("s-link", a.server.link.GetId());
    EXPECT_TRUE(a.server.element.updates.empty());
}

TEST_F(LoginTest, ClientWithoutUsableKeySendsNoDigest)
{
    // Two ways to have no usable key: a text that cannot be deciphered, and a good key whose HMAC
    // calculation fails.
    for (bool hmacFails : {false, true}) {
        Settings s;
        s.key = hmacFails ? KEY : "";
        Endpoint client(true, "c", "CLI", s);
        if (!hmacFails) {
            static_cast<BP::IProtocol *>(client.proto)->SetAuthKey("not-enciphered");
        }
        // Has to be set before NotifyOpen, which calculates the digest and sends the request.
        BPStandin::SetHmacFails(hmacFails);
        client.proto->NotifyOpen();
        ASSERT_EQ(1u, client.link.sent.size());
        // 156 bytes are the header and the device field alone, so the request goes out, but
        // without a digest.
        EXPECT_EQ(156u, client.link.sent[0].bytes.size()) << hmacFails;
        EXPECT_EQ(2u, client.proto->GetLoginFlag());
        client.proto->NotifyClose();
        // The switch outlives the endpoint, so it is turned off again after each round.
        BPStandin::SetHmacFails(false);
    }
    (void)BPStandin::TakeCommands();
}

} // namespace
