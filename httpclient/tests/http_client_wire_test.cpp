// CHttpClient and the exported functions against a scripted raw-socket
// peer: request heads byte for byte, Digest retries, framing and the
// failures that real servers do not produce on demand.
#include <grp.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <functional>

#include "HttpClient.h"
#include "WirePeer.h"

using namespace fttest;

namespace {

const int kBadUrl = 109100055;
const int kBadResponse = 109100056;
const int kReceive = 109100022;
const int kSend = 109100021;
const int kNoStatus = 109100063;

const std::string k200 = "HTTP/1.1 200 OK\r\n";

mode_t CurrentUmask()
{
    mode_t m = umask(0);
    umask(m);
    return m;
}

// A Digest retry head: prefix, 32 hex digits of response, suffix.
void ExpectDigestHead(const std::string &head, const std::string &prefix, const std::string &suffix)
{
    ASSERT_EQ(prefix.size() + 32 + suffix.size(), head.size()) << head;
    EXPECT_EQ(prefix, head.substr(0, prefix.size()));
    EXPECT_EQ(std::string::npos, head.substr(prefix.size(), 32).find_first_not_of("0123456789abcdef"));
    EXPECT_EQ(suffix, head.substr(prefix.size() + 32));
}

TEST(HttpWireHeads, PlainAndExternHeaderDownloads)
{
    WirePeer peer(List({List({RecvHead(), Send(k200 + "Content-Length: 5\r\n\r\nhello")}),
                        List({RecvHead(), Send(k200 + "\r\nworld")})}));
    TempDir d;
    CBB::CHttpClient c;
    ASSERT_TRUE(c.Init());
    ASSERT_TRUE(c.DownloadFileByRemoteURL(d.file("a").c_str(), peer.Url("/dir one/f.bin?q=a b&x=1").c_str()))
        << c.GetLastErrorCode();
    EXPECT_EQ("GET /dir%20one/f.bin?q=a%20b&x=1 HTTP/1.1\r\nHost: " + peer.HostHeader() +
                  "\r\nConnection: Close\r\n\r\n",
              peer.Received(0));
    EXPECT_EQ("hello", ReadFile(d.file("a")));
    EXPECT_EQ(5, c.GetWrittenSize());
    EXPECT_EQ(5, c.GetFileContentLength());
    EXPECT_EQ(0666u & ~CurrentUmask(), ModeOf(d.file("a")));

    ASSERT_TRUE(c.SetExternHeader("X-Token: t1"));
    EXPECT_FALSE(c.SetExternHeader("X-Evil: 1\r\nX-More: 2"));
    EXPECT_FALSE(c.SetExternHeader("X-Evil: 1\n"));
    // The same client on the same server: a new connection, the stored header.
    ASSERT_TRUE(c.DownloadFileByRemotePath(d.file("b").c_str(), "/g")) << c.GetLastErrorCode();
    EXPECT_EQ("GET /g HTTP/1.1\r\nHost: " + peer.HostHeader() + "\r\nX-Token: t1\r\nConnection: Close\r\n\r\n",
              peer.Received(1));
    EXPECT_EQ("world", ReadFile(d.file("b")));
    EXPECT_EQ(2, peer.Connections());

    // A refused download on the same client counts no bytes of the earlier one.
    WirePeer refusing(List({List({RecvHead(), Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")})}));
    EXPECT_FALSE(c.DownloadFileByRemoteURL(d.file("c").c_str(), refusing.Url("/gone").c_str()));
    EXPECT_EQ(kBadResponse, c.GetLastErrorCode());
    EXPECT_EQ(0, c.GetWrittenSize());
}

std::string Challenge(const std::string &realm, const std::string &nonce)
{
    return "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nWWW-Authenticate: Digest realm=\"" + realm +
           "\", charset=UTF-8, nonce=\"" + nonce + "\", qop=\"auth\", algorithm=MD5\r\n\r\n";
}

TEST(HttpWireHeads, DigestDownloadAnswersOnceOnANewConnection)
{
    WirePeer peer(List({List({RecvHead(), Send(Challenge("files@host", "n0nce/1=")), Hold(300)}),
                        List({RecvHead(), CheckDigest("mufasa", "files@host", "Circle Of Life", "n0nce/1=", "GET"),
                              Send(k200 + "Content-Length: 4\r\n\r\nbody")})}));
    TempDir d;
    CBB::CHttpClient c;
    c.Init();
    ASSERT_TRUE(c.SetUserName("mufasa"));
    ASSERT_TRUE(c.SetPassword("Circle Of Life"));
    ASSERT_TRUE(c.SetExternHeader("X-Token: t1"));
    ASSERT_TRUE(c.DownloadFileByRemoteURL(d.file("a").c_str(), peer.Url("/x y").c_str())) << c.GetLastErrorCode();
    EXPECT_EQ("body", ReadFile(d.file("a")));
    EXPECT_EQ(2, peer.Connections());
    const std::string retry = peer.Received(1);
    const std::string prefix = "GET /x%20y HTTP/1.1\r\nHost: " + peer.HostHeader() +
                               "\r\nAuthorization: Digest username=\"mufasa\",realm=\"files@host\","
                               "nonce=\"n0nce/1=\",uri=\"/x%20y\",response=\"";
    ExpectDigestHead(retry, prefix, "\"\r\nConnection: Close\r\n\r\n");
    EXPECT_EQ("ok", peer.Digest(1));
}

// The challenge's parameters in any order, realm and nonce only as whole
// parameter names.
TEST(HttpWireHeads, ChallengeParametersInAnyOrder)
{
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nX-Realm: realm=\"header\"\r\nWWW-Authenticate: Digest qop=\"auth\", "
        "nonce=\"late-nonce\", xrealm=\"decoy\", realm=\"true realm\", opaque=\"o\"\r\n\r\n";
    WirePeer peer(List({List({RecvHead(), Send(challenge)}),
                        List({RecvHead(), CheckDigest("u", "true realm", "pw", "late-nonce", "GET"),
                              Send(k200 + "Content-Length: 2\r\n\r\nok")})}));
    TempDir d;
    EXPECT_EQ(0, KPZ_Http_Client_DownloadFile(d.file("a").c_str(), peer.Url("/p").c_str(), "u", "pw"));
    EXPECT_EQ("ok", peer.Digest(1));
    EXPECT_EQ("ok", ReadFile(d.file("a")));
}

TEST(HttpWireHeads, UploadHeadsPlainAndDigest)
{
    // An early 200 lets the body follow on the same connection.
    WirePeer plain(List(
        {List({RecvHead(), Send(k200 + "Content-Length: 0\r\n\r\n"), Recv(5), Send("HTTP/1.1 201 Created\r\n\r\n")})}));
    TempDir d;
    WriteFile(d.file("up"), "hello");
    CBB::CHttpClient c;
    c.Init();
    ASSERT_TRUE(c.UploadFileByRemoteURL(d.file("up").c_str(), plain.Url("/in box").c_str())) << c.GetLastErrorCode();
    int status = 0;
    ASSERT_TRUE(c.GetLastHttpResponseCode(&status)) << c.GetLastErrorCode();
    EXPECT_EQ(201, status);
    c.Exit();
    EXPECT_EQ("POST /in%20box HTTP/1.1\r\nContent-Type: application/octet-stream\r\nHost: " + plain.HostHeader() +
                  "\r\nContent-Length: 5\r\nConnection: Close\r\n\r\nhello",
              plain.Received(0));

    // A 401 at once: the Digest head goes on a new connection, the body after it.
    WirePeer digest(
        List({List({RecvHead(), Send(Challenge("up", "abc")), Hold(300)}),
              List({RecvHead(), CheckDigest("u", "up", "p w", "abc", "POST"), Recv(5), Send(k200 + "\r\n")})}));
    CBB::CHttpClient c2;
    c2.Init();
    c2.SetUserName(std::string("u"));
    c2.SetPassword(std::string("p w"));
    ASSERT_TRUE(c2.UploadFileByRemoteURL(d.file("up").c_str(), digest.Url("/up").c_str())) << c2.GetLastErrorCode();
    ASSERT_TRUE(c2.GetLastHttpResponseCode(&status));
    EXPECT_EQ(200, status);
    c2.Exit();
    EXPECT_EQ("POST /up HTTP/1.1\r\nContent-Type: application/octet-stream\r\nHost: " + digest.HostHeader() +
                  "\r\nContent-Length: 5\r\nConnection: Close\r\n\r\n",
              digest.Received(0))
        << "no body on the refused connection";
    const std::string retry = digest.Received(1);
    const std::string prefix =
        "POST /up HTTP/1.1\r\nContent-Type: application/octet-stream\r\nHost: " + digest.HostHeader() +
        "\r\nAuthorization: Digest username=\"u\",realm=\"up\",nonce=\"abc\",uri=\"/up\","
        "response=\"";
    ExpectDigestHead(retry, prefix, "\"\r\nContent-Length: 5\r\nConnection: Close\r\n\r\nhello");
    EXPECT_EQ("ok", digest.Digest(1));
}

// Responses that must fail the download and leave an existing target as it was.
TEST(HttpWireDownload, RefusedResponsesKeepTheTarget)
{
    const struct {
        const char *name;
        std::string script;
        int code;
        int connections;
    } cases[] = {
        {"chunked",
         List({List({RecvHead(), Send(k200 + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")})}),
         kBadResponse, 1},
        {"length with letters", List({List({RecvHead(), Send(k200 + "Content-Length: 12abc\r\n\r\nhello")})}),
         kBadResponse, 1},
        {"negative length", List({List({RecvHead(), Send(k200 + "Content-Length: -1\r\n\r\nhello")})}), kBadResponse,
         1},
        {"length past 63 bits",
         List({List({RecvHead(), Send(k200 + "Content-Length: 9223372036854775808\r\n\r\nhello")})}), kBadResponse, 1},
        {"two lengths", List({List({RecvHead(), Send(k200 + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello")})}),
         kBadResponse, 1},
        {"short body", List({List({RecvHead(), Send(k200 + "Content-Length: 10\r\n\r\nhello")})}), kReceive, 1},
        {"not found", List({List({RecvHead(), Send("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!")})}),
         kBadResponse, 1},
        {"not HTTP", List({List({RecvHead(), Send("SSH-2.0-OpenSSH\r\n\r\n")})}), kBadResponse, 1},
        {"closed at once", List({List({RecvHead()})}), kBadResponse, 1},
        {"head cut off", List({List({RecvHead(), Send(k200 + "Content-Le")})}), kBadResponse, 1},
        {"head past 64 KiB", List({List({RecvHead(), Send(k200 + "X-Pad: " + std::string(70000, 'a')), Hold(2000)})}),
         kBadResponse, 1},
        {"challenge without nonce",
         List({List({RecvHead(), Send("HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\"\r\n\r\n")})}),
         kBadResponse, 1},
        {"nonce without closing quote",
         List({List(
             {RecvHead(), Send("HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"abc\r\n\r\n")})}),
         kBadResponse, 1},
        {"nonce only in the body",
         List({List({RecvHead(), Send("HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\"\r\n\r\nnonce=\"n\"")})}),
         kBadResponse, 1},
        {"401 twice", List({List({RecvHead(), Send(Challenge("r", "n"))})}), kBadResponse, 2},
        {"control byte in the nonce", List({List({RecvHead(), Send(Challenge("r", "n\x01once"))})}), kBadResponse, 1},
        {"DEL in the realm", List({List({RecvHead(), Send(Challenge("r\x7f", "n"))})}), kBadResponse, 1},
        {"retry answered 404",
         List({List({RecvHead(), Send(Challenge("r", "n"))}),
               List({RecvHead(), Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")})}),
         kBadResponse, 2},
    };
    TempDir d;
    for (const auto &c : cases) {
        WirePeer peer(c.script);
        const std::string target = d.file("precious");
        WriteFile(target, "precious");
        chmod(target.c_str(), 0640);
        EXPECT_EQ(c.code, KPZ_Http_Client_DownloadFile(target.c_str(), peer.Url("/f").c_str(), "u", "p")) << c.name;
        EXPECT_EQ("precious", ReadFile(target)) << c.name;
        EXPECT_EQ(0640u, ModeOf(target)) << c.name;
        EXPECT_EQ(std::vector<std::string>{"precious"}, Entries(d.path())) << c.name;
        EXPECT_EQ(c.connections, peer.Connections()) << c.name;
    }
}

TEST(HttpWireDownload, BodiesAndFraming)
{
    const std::string big = RandomBytes(3 * 1024 * 1024 + 17, 3);
    const std::string nul = std::string("a\0b\0", 4) + std::string(1000, '\0') + "z";
    const struct {
        const char *name;
        std::string script;
        std::string body;
        int64_t contentLength;      // -1: none announced
        bool peerKeepsOpen = false; // the download must end without the peer's close
    } cases[] = {
        {"whole response in one write",
         List({List({RecvHead(), Send(k200 + "Content-Length: 11\r\n\r\nhello world")})}), "hello world", 11},
        {"head split across writes",
         List({List({RecvHead(), Send("HTTP/1.1 200 OK\r\nCont"), Sleep(200), Send("ent-Length: 6\r\n\r"), Sleep(200),
                     Send("\nsplit!")})}),
         "split!", 6},
        {"close right after the head", List({List({RecvHead(), Send(k200 + "\r\nonly this")})}), "only this", -1},
        {"bare LF head", List({List({RecvHead(), Send("HTTP/1.0 200 OK\nContent-Length: 2\n\nok")})}), "ok", 2},
        {"lengths elsewhere",
         List({List({RecvHead(), Send(k200 + "X-Original-Content-Length: 3\r\n\r\nContent-Length: 2\r\n\r\nrest")})}),
         "Content-Length: 2\r\n\r\nrest", -1},
        {"case of the name", List({List({RecvHead(), Send(k200 + "content-LENGTH:   3  \r\n\r\nabc")})}), "abc", 3},
        {"NUL bytes in the body", List({List({RecvHead(), Send(k200 + "Content-Length: 1005\r\n\r\n" + nul)})}), nul,
         1005},
        {"bytes past the length", List({List({RecvHead(), Send(k200 + "Content-Length: 3\r\n\r\nabcdef")})}), "abc", 3},
        {"length reached, connection held",
         List({List({RecvHead(), Send(k200 + "Content-Length: 4\r\n\r\nab"), Sleep(100), Send("cd"), Hold(120000)})}),
         "abcd", 4, true},
        {"past the write threshold",
         List({List({RecvHead(), Send(k200 + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big)})}),
         big, static_cast<int64_t>(big.size())},
    };
    TempDir d;
    for (const auto &c : cases) {
        WirePeer peer(c.script);
        CBB::CHttpClient client;
        client.Init();
        ASSERT_TRUE(client.DownloadFileByRemoteURL(d.file("out").c_str(), peer.Url("/f").c_str()))
            << c.name << ": " << client.GetLastErrorCode();
        if (c.peerKeepsOpen) {
            EXPECT_FALSE(peer.Closed(0)) << c.name << ": the download waited for the peer's close";
        }
        EXPECT_TRUE(ReadFile(d.file("out")) == c.body) << c.name;
        EXPECT_EQ(static_cast<int64_t>(c.body.size()), client.GetWrittenSize()) << c.name;
        EXPECT_EQ(c.contentLength < 0 ? 0 : c.contentLength, client.GetFileContentLength()) << c.name;
        EXPECT_EQ((std::vector<std::string>{"out"}), Entries(d.path())) << c.name;
    }
}

// Runs the download in a child process as nobody; its result.
int DownloadAsNobody(const std::string &target, const std::string &url)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int rc = -1;
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            rc = KPZ_Http_Client_DownloadFile(target.c_str(), url.c_str(), nullptr, nullptr);
        }
        ssize_t n = write(fds[1], &rc, sizeof(rc));
        _exit(n == static_cast<ssize_t>(sizeof(rc)) ? 0 : 1);
    }
    close(fds[1]);
    int rc = -1;
    if (pid < 0 || read(fds[0], &rc, sizeof(rc)) != static_cast<ssize_t>(sizeof(rc))) {
        rc = -1;
    }
    close(fds[0]);
    if (pid > 0) {
        waitpid(pid, nullptr, 0);
    }
    return rc;
}

struct stat StatOf(const std::string &path)
{
    struct stat st;
    memset(&st, 0, sizeof(st));
    stat(path.c_str(), &st);
    return st;
}

// What a download does to targets that are not plain files of the caller
// in a directory it may write: each stays what it was, with its owner,
// group, mode and links; a temporary file that a killed download left goes.
TEST(HttpWireDownload, TargetsKeepWhatTheyAre)
{
    ASSERT_EQ(0u, getuid()) << "owners and nobody's downloads need root";
    const std::string ok = List({List({RecvHead(), Send(k200 + "Content-Length: 5\r\n\r\nhello")})});
    const std::string refused = List({List({RecvHead(), Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")})});
    int fifoReader = -1;
    int heldTemp = -1;
    const std::string stale = ".t.part-0123456789abcdef";
    const std::string held = ".t.part-fedcba9876543210";
    const struct {
        const char *name;
        mode_t dirMode;
        std::function<void(const std::string &dir, const std::string &target)> setUp;
        bool ok;
        bool asNobody;
        std::function<void(const std::string &dir, const std::string &target)> check;
    } cases[] = {
        {"FIFO", 0755,
         [&](const std::string &, const std::string &t) {
             ASSERT_EQ(0, mkfifo(t.c_str(), 0600));
             fifoReader = open(t.c_str(), O_RDONLY | O_NONBLOCK);
         },
         true, false,
         [&](const std::string &dir, const std::string &t) {
             EXPECT_TRUE(S_ISFIFO(StatOf(t).st_mode));
             char buf[16] = {0};
             EXPECT_EQ(5, read(fifoReader, buf, sizeof(buf)));
             EXPECT_STREQ("hello", buf);
             close(fifoReader);
             EXPECT_EQ(std::vector<std::string>{"t"}, Entries(dir));
         }},
        {"character device", 0755,
         [](const std::string &, const std::string &t) {
             ASSERT_EQ(0, mknod(t.c_str(), S_IFCHR | 0666, makedev(1, 3))); // as /dev/null
         },
         true, false,
         [](const std::string &, const std::string &t) {
             EXPECT_TRUE(S_ISCHR(StatOf(t).st_mode));
             EXPECT_EQ(makedev(1, 3), StatOf(t).st_rdev);
         }},
        {"second hard link", 0755,
         [](const std::string &dir, const std::string &t) {
             WriteFile(t, "old");
             ASSERT_EQ(0, link(t.c_str(), (dir + "/other").c_str()));
         },
         true, false,
         [](const std::string &dir, const std::string &t) {
             EXPECT_EQ("hello", ReadFile(dir + "/other"));
             EXPECT_EQ(2u, StatOf(t).st_nlink);
             EXPECT_EQ(StatOf(t).st_ino, StatOf(dir + "/other").st_ino);
             EXPECT_EQ((std::vector<std::string>{"other", "t"}), Entries(dir));
         }},
        {"second hard link, refused", 0755,
         [](const std::string &dir, const std::string &t) {
             WriteFile(t, "old");
             ASSERT_EQ(0, link(t.c_str(), (dir + "/other").c_str()));
         },
         false, false,
         [](const std::string &dir, const std::string &t) {
             EXPECT_EQ("old", ReadFile(t));
             EXPECT_EQ(2u, StatOf(t).st_nlink);
             EXPECT_EQ((std::vector<std::string>{"other", "t"}), Entries(dir));
         }},
        {"owner and group", 0755,
         [](const std::string &, const std::string &t) {
             WriteFile(t, "old");
             ASSERT_EQ(0, chown(t.c_str(), 4242, 4343));
             ASSERT_EQ(0, chmod(t.c_str(), 0640));
         },
         true, false,
         [](const std::string &, const std::string &t) {
             EXPECT_EQ(4242u, StatOf(t).st_uid);
             EXPECT_EQ(4343u, StatOf(t).st_gid);
             EXPECT_EQ(0640u, ModeOf(t));
         }},
        {"another's file, as nobody", 0777,
         [](const std::string &, const std::string &t) {
             WriteFile(t, "old");
             ASSERT_EQ(0, chown(t.c_str(), 4242, 4343));
             ASSERT_EQ(0, chmod(t.c_str(), 0666));
         },
         true, true,
         [](const std::string &dir, const std::string &t) {
             EXPECT_EQ(4242u, StatOf(t).st_uid);
             EXPECT_EQ(4343u, StatOf(t).st_gid);
             EXPECT_EQ(0666u, ModeOf(t));
             EXPECT_EQ(std::vector<std::string>{"t"}, Entries(dir));
         }},
        {"directory nobody may not write", 0755,
         [](const std::string &, const std::string &t) {
             WriteFile(t, "old content");
             ASSERT_EQ(0, chown(t.c_str(), 65534, 65534));
         },
         true, true,
         [](const std::string &dir, const std::string &t) {
             EXPECT_EQ(65534u, StatOf(t).st_uid);
             EXPECT_EQ(std::vector<std::string>{"t"}, Entries(dir));
         }},
        {"directory nobody may not write, refused", 0755,
         [](const std::string &, const std::string &t) {
             WriteFile(t, "old");
             ASSERT_EQ(0, chown(t.c_str(), 65534, 65534));
         },
         false, true, [](const std::string &, const std::string &t) { EXPECT_EQ("old", ReadFile(t)); }},
        {"temporary files left behind", 0755,
         [&](const std::string &dir, const std::string &t) {
             WriteFile(t, "old");
             WriteFile(dir + "/" + stale, "partial");
             WriteFile(dir + "/.t.part-notatemp", "other");
             WriteFile(dir + "/" + held, "in use");
             heldTemp = open((dir + "/" + held).c_str(), O_RDONLY); // as a running download holds its own
             ASSERT_EQ(0, flock(heldTemp, LOCK_EX));
         },
         true, false,
         [&](const std::string &dir, const std::string &) {
             close(heldTemp);
             EXPECT_EQ((std::vector<std::string>{held, ".t.part-notatemp", "t"}), Entries(dir));
         }},
    };
    TempDir d;
    chmod(d.path().c_str(), 0755);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = d.file("c" + std::to_string(n++));
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        ASSERT_EQ(0, chmod(dir.c_str(), c.dirMode));
        const std::string target = dir + "/t";
        c.setUp(dir, target);
        WirePeer peer(c.ok ? ok : refused);
        const int rc = c.asNobody
                           ? DownloadAsNobody(target, peer.Url("/f"))
                           : KPZ_Http_Client_DownloadFile(target.c_str(), peer.Url("/f").c_str(), nullptr, nullptr);
        EXPECT_EQ(c.ok ? 0 : kBadResponse, rc);
        if (c.ok && S_ISREG(StatOf(target).st_mode)) {
            EXPECT_EQ("hello", ReadFile(target));
        }
        c.check(dir, target);
    }
}

TEST(HttpWireUpload, EarlyAnswersAndClosedPeers)
{
    TempDir d;
    WriteFile(d.file("small"), "hello");
    WriteFile(d.file("big"), RandomBytes(8 * 1024 * 1024, 4));
    // A refusal ends the upload before the body.
    WirePeer refused(List({List({RecvHead(), Send("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"), RecvAll()})}));
    EXPECT_EQ(kBadResponse,
              KPZ_Http_Client_UploadFile(d.file("small").c_str(), refused.Url("/u").c_str(), nullptr, nullptr));
    const std::string got = refused.Received(0);
    EXPECT_EQ(got.size(), got.find("\r\n\r\n") + 4) << "the body must not be sent";
    // A 401 without a usable challenge, and a cut-off early answer.
    for (const std::string &answer :
         {std::string("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n"), k200 + "X-Partial"}) {
        WirePeer peer(List({List({RecvHead(), Send(answer)})}));
        EXPECT_EQ(kBadResponse, KPZ_Http_Client_UploadFile(d.file("small").c_str(), peer.Url("/u").c_str(), "u", "p"));
        EXPECT_EQ(1, peer.Connections());
    }
    // A peer that closes after the head: the send fails, no SIGPIPE.
    WirePeer closer(List({List({RecvHead(), CloseConn()})}));
    EXPECT_EQ(kSend, KPZ_Http_Client_UploadFile(d.file("big").c_str(), closer.Url("/u").c_str(), nullptr, nullptr));
}

// The body is exactly the announced length, even from a file that grows or
// a device that never ends.
TEST(HttpWireUpload, BodyIsTheAnnouncedLength)
{
    WirePeer peer(List({List({RecvHead(), Send("HTTP/1.1 200 OK\r\n\r\n"), RecvAll()})}));
    EXPECT_EQ(0, KPZ_Http_Client_UploadFile("/dev/zero", peer.Url("/u").c_str(), nullptr, nullptr));
    const std::string got = peer.Received(0);
    EXPECT_NE(std::string::npos, got.find("\r\nContent-Length: 0\r\n"));
    EXPECT_EQ(got.size(), got.find("\r\n\r\n") + 4) << "nothing after the head";
}

// A file that ends before its measured size fails the upload: a sysfs
// attribute measures a page and reads a few bytes.
TEST(HttpWireUpload, FileShorterThanMeasuredFails)
{
    const char *shorter = "/sys/devices/system/cpu/online";
    const int fd = open(shorter, O_RDONLY);
    const off_t measured = fd < 0 ? -1 : lseek(fd, 0, SEEK_END);
    if (fd >= 0) {
        close(fd);
    }
    const std::string content = ReadFile(shorter);
    if (measured <= static_cast<off_t>(content.size())) {
        GTEST_SKIP() << shorter << " does not read shorter than its size here";
    }
    WirePeer peer(List({List({RecvHead(), Send("HTTP/1.1 200 OK\r\n\r\n"), RecvAll()})}));
    EXPECT_EQ(109100015, KPZ_Http_Client_UploadFile(shorter, peer.Url("/u").c_str(), nullptr, nullptr));
    const std::string got = peer.Received(0);
    EXPECT_NE(std::string::npos, got.find("\r\nContent-Length: " + std::to_string(measured) + "\r\n"));
    EXPECT_EQ(content, got.substr(got.find("\r\n\r\n") + 4));
}

TEST(HttpWireUpload, FinalStatus)
{
    TempDir d;
    WriteFile(d.file("small"), "hello");
    const std::string early = k200 + "\r\n";
    const struct {
        const char *name;
        std::string finalAnswer;
        int result;
        int status;
    } cases[] = {
        {"created", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", 1, 201},
        {"ok, split", "HTTP/1.1 2|00 OK\r\n\r\n", 0, 200},
        {"server error", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", 1, 500},
        {"no number", "HTTP/1.1 abc\r\n\r\n", kNoStatus, -7},
        {"no status line", "hello\r\n\r\n", kNoStatus, -7},
        {"nothing", "", kReceive, -7},
    };
    for (const auto &c : cases) {
        std::string steps = List({RecvHead(), Send(early), Recv(5)});
        const size_t bar = c.finalAnswer.find('|');
        if (bar != std::string::npos) {
            steps = List({RecvHead(), Send(early), Recv(5), Send(c.finalAnswer.substr(0, bar)), Sleep(200),
                          Send(c.finalAnswer.substr(bar + 1))});
        } else if (!c.finalAnswer.empty()) {
            steps = List({RecvHead(), Send(early), Recv(5), Send(c.finalAnswer)});
        }
        WirePeer peer("[" + steps + "]");
        int status = -7;
        EXPECT_EQ(c.result, KPZ_Http_Client_UploadFileWithStateCode(d.file("small").c_str(), peer.Url("/u").c_str(),
                                                                    nullptr, nullptr, &status))
            << c.name;
        EXPECT_EQ(c.status, status) << c.name;
    }
    CBB::CHttpClient idle;
    int status = 0;
    EXPECT_FALSE(idle.GetLastHttpResponseCode(&status)) << "no connection";
    EXPECT_EQ(2, idle.GetLastErrorCode());
}

TEST(HttpWireInput, UrlsNamesAndSizesRefusedBeforeConnecting)
{
    WirePeer peer(List({List({RecvHead(), Send(k200 + "\r\n")})}));
    TempDir d;
    WriteFile(d.file("small"), "hello");
    const std::string hp = peer.HostHeader();
    const struct {
        std::string url;
        int code;
    } urls[] = {
        {"https://" + hp + "/f", kBadUrl},
        {"ftp://" + hp + "/f", kBadUrl},
        {"http://" + hp, kBadUrl},
        {"http://", kBadUrl},
        {"http:///f", kBadUrl},
        {"http://" + std::string(LoopbackAddress()) + ":0/f", kBadUrl},
        {"http://" + std::string(LoopbackAddress()) + ":65536/f", kBadUrl},
        {"http://" + std::string(LoopbackAddress()) + ":000/f", kBadUrl},
        {"http://" + std::string(LoopbackAddress()) + ":0065536/f", kBadUrl},
        {"http://" + std::string(LoopbackAddress()) + ":" + std::to_string(65536 + peer.port()) + "/f", kBadUrl},
        {"http://" + std::string(LoopbackAddress()) + ":8o/f", kBadUrl},
        {"http://" + std::string(LoopbackAddress()) + ":/f", kBadUrl},
        {"http://" + hp + "/f\r\nX-Injected: 1", kBadUrl},
        {"http://" + hp + "/f\nX", kBadUrl},
        {"http://" + hp + "/f\tX", kBadUrl},
    };
    for (const auto &u : urls) {
        EXPECT_EQ(u.code, KPZ_Http_Client_DownloadFile(d.file("x").c_str(), u.url.c_str(), nullptr, nullptr)) << u.url;
        EXPECT_EQ(u.code, KPZ_Http_Client_UploadFile(d.file("small").c_str(), u.url.c_str(), nullptr, nullptr))
            << u.url;
    }
    // A user name with a line break or a double quote is refused by the
    // setter, the old one kept.
    CBB::CHttpClient c;
    EXPECT_TRUE(c.SetUserName("good"));
    EXPECT_FALSE(c.SetUserName("bad\r\nX-Injected: 1"));
    EXPECT_FALSE(c.SetUserName(std::string("bad\n")));
    EXPECT_FALSE(c.SetUserName("bad\",realm=\"other"));
    EXPECT_FALSE(c.SetUserName(std::string("\"")));
    EXPECT_FALSE(c.SetUserName(static_cast<const char *>(nullptr)));
    EXPECT_FALSE(c.SetPassword(static_cast<const char *>(nullptr)));
    const std::string url = peer.Url("/f");
    EXPECT_EQ(2, KPZ_Http_Client_DownloadFile(d.file("x").c_str(), url.c_str(), "bad\r\nX: 1", "p"));
    EXPECT_EQ(2, KPZ_Http_Client_UploadFile(d.file("small").c_str(), url.c_str(), "bad\nX: 1", "p"));
    EXPECT_EQ(2, KPZ_Http_Client_DownloadFile(d.file("x").c_str(), url.c_str(), "bad\"", "p"));
    int status = 0;
    EXPECT_EQ(2, KPZ_Http_Client_UploadFileWithStateCode(d.file("small").c_str(), url.c_str(), "bad\r", "p", &status));
    EXPECT_EQ(2, KPZ_Http_Client_UploadFileWithStateCode(d.file("small").c_str(), url.c_str(), "u", "p", nullptr));
    EXPECT_EQ(2, KPZ_Http_Client_UploadFile(nullptr, url.c_str(), nullptr, nullptr));
    EXPECT_EQ(2, KPZ_Http_Client_DownloadFile(d.file("x").c_str(), nullptr, nullptr, nullptr));
    // 4 GiB and more do not fit the size count: refused before anything is sent.
    const std::string sparse = d.file("sparse");
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(0, ftruncate(fd, 4294967297LL));
    close(fd);
    EXPECT_EQ(109100006, KPZ_Http_Client_UploadFile(sparse.c_str(), url.c_str(), nullptr, nullptr));
    EXPECT_EQ(109100015, KPZ_Http_Client_UploadFile(d.file("missing").c_str(), url.c_str(), nullptr, nullptr));
    // Without a connection the path forms refuse.
    CBB::CHttpClient fresh;
    EXPECT_FALSE(fresh.DownloadFileByRemotePath(d.file("x").c_str(), "/f"));
    EXPECT_EQ(2, fresh.GetLastErrorCode());
    EXPECT_FALSE(fresh.UploadFileByRemotePath(d.file("small").c_str(), "/f"));
    EXPECT_EQ(0, peer.Connections());
    EXPECT_FALSE(Exists(d.file("x")));
}

TEST(HttpWireConnections, EveryTransferConnectsToItsTarget)
{
    const std::string ok = List({List({RecvHead(), Send(k200 + "Content-Length: 1\r\n\r\n1")})});
    WirePeer a(ok);
    WirePeer b(ok);
    TempDir d;
    CBB::CHttpClient c;
    c.Init();
    ASSERT_TRUE(c.DownloadFileByRemoteURL(d.file("1").c_str(), a.Url("/1").c_str()));
    ASSERT_TRUE(c.DownloadFileByRemoteURL(d.file("2").c_str(), b.Url("/2").c_str()));
    ASSERT_TRUE(c.DownloadFileByRemotePath(d.file("3").c_str(), "/3"));
    ASSERT_TRUE(c.DownloadFileByRemoteURL(d.file("4").c_str(), a.Url("/4").c_str()));
    // Leading zeros in the port are part of its number.
    const std::string zeros = "http://" + std::string(LoopbackAddress()) + ":000" + std::to_string(a.port()) + "/z";
    ASSERT_TRUE(c.DownloadFileByRemoteURL(d.file("z").c_str(), zeros.c_str())) << c.GetLastErrorCode();
    EXPECT_NE(std::string::npos, a.Received(2).find("GET /z HTTP/1.1\r\nHost: " + a.HostHeader() + "\r\n"));
    EXPECT_EQ(3, a.Connections());
    EXPECT_EQ(2, b.Connections());
    EXPECT_NE(std::string::npos, b.Received(1).find("GET /3 HTTP/1.1\r\nHost: " + b.HostHeader() + "\r\n"));
    // A refused connect forgets the target.
    const int closedPort = FreePort();
    EXPECT_FALSE(c.DownloadFileByRemoteURL(
        d.file("5").c_str(),
        ("http://" + std::string(LoopbackAddress()) + ":" + std::to_string(closedPort) + "/5").c_str()));
    EXPECT_EQ(109100019, c.GetLastErrorCode());
    EXPECT_FALSE(c.DownloadFileByRemotePath(d.file("6").c_str(), "/6"));
    EXPECT_EQ(2, c.GetLastErrorCode());
    c.Exit();
    EXPECT_FALSE(c.DownloadFileByRemotePath(d.file("7").c_str(), "/7"));
}

} // namespace
