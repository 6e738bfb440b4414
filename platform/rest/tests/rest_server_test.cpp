// The REST server as a host runs it, in a child process per configuration,
// driven from outside by the curl command over real TLS on loopback.
#include <poll.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "RestHeader.h"
#include "RestServerExtern.h"
#include "RestServerChild.h"
#include "RestTestSupport.h"

using namespace resttest;

namespace {

// Allocates one byte more than the text and copies its terminating NUL too, but leaves the NUL out
// of body_len: "late" takes 5 bytes and sets body_len to 4. A failed allocation gives 1, which the
// handlers hand on as their own failure.
REST_INT SetBody(ST_REST_RESPONSE *rsp, const std::string &text)
{
    if (allocRspBody(&rsp->body, text.size() + 1) != 0) {
        return 1;
    }
    memcpy(rsp->body, text.c_str(), text.size() + 1);
    rsp->body_len = text.size();
    return 0;
}

// Sends the request back so that a test can see from outside what the handler was given: url,
// query field and termination go into headers, the body into the body. The body is copied by
// length, so NUL bytes inside it survive.
REST_INT Echo(ST_REST_REQUEST *req, ST_REST_RESPONSE *rsp)
{
    const char *a = tzo_restHeadContentValueGet(req->query, "a");
    tzo_restHeadContentAdd(rsp->header, "X-Url", req->url);
    // A request without the field a gets "-", so the header is there either way and an absent
    // field can be told from an empty one.
    tzo_restHeadContentAdd(rsp->header, "X-Query-a", a != nullptr ? a : "-");
    // Reads the byte just after the body, body[5] for "hello". This counts on the server keeping a
    // NUL there, which is what the routing test checks.
    tzo_restHeadContentAdd(rsp->header, "X-Body-Terminated", req->body[req->body_len] == '\0' ? "yes" : "no");
    tzo_restHeadContentAdd(rsp->header, "Content-Type", "application/json");
    return SetBody(rsp, std::string(reinterpret_cast<char *>(req->body), req->body_len));
}
// Fills in nothing and returns non-zero, which the client must see as status 500.
REST_INT Fail(ST_REST_REQUEST *, ST_REST_RESPONSE *)
{
    return 1;
}
REST_INT Created(ST_REST_REQUEST *, ST_REST_RESPONSE *rsp)
{
    // Handlers that leave retCode alone are answered with 200 in these tests, so 201 shows that a
    // handler's own value is used.
    rsp->retCode = 201;
    return SetBody(rsp, "made");
}
REST_INT Overlong(ST_REST_REQUEST *, ST_REST_RESPONSE *rsp)
{
    if (allocRspBody(&rsp->body, 4) != 0) {
        return 1;
    }
    // Four bytes without a NUL fill the allocation exactly, so the client must receive "abcd" and
    // nothing after it.
    memcpy(rsp->body, "abcd", 4);
    rsp->body_len = 100000; // beyond what was allocated
    return 0;
}
// Returns success with a status that is no HTTP status, so the 500 the test expects comes from the
// server's check of retCode and not from the handler's result.
REST_INT BadStatus(ST_REST_REQUEST *, ST_REST_RESPONSE *rsp)
{
    rsp->retCode = 42;
    return 0;
}
REST_INT Late(ST_REST_REQUEST *, ST_REST_RESPONSE *rsp)
{
    return SetBody(rsp, "late");
}
// Its body differs from those of Echo and Late, so the answer alone tells which handler a path led
// to.
REST_INT Replaced(ST_REST_REQUEST *, ST_REST_RESPONSE *rsp)
{
    return SetBody(rsp, "replaced");
}

// The first slot serves GET and the second POST, as the requests of the tests show. A null slot
// makes the server answer 405 for that method. The resources are registered by address, so they
// live at namespace scope and outlast every registration.
REST_RESOURCE g_echo = {Echo, Echo, nullptr, nullptr};
REST_RESOURCE g_fail = {nullptr, Fail, nullptr, nullptr};
REST_RESOURCE g_created = {nullptr, Created, nullptr, nullptr};
REST_RESOURCE g_overlong = {Overlong, nullptr, nullptr, nullptr};
REST_RESOURCE g_badStatus = {BadStatus, nullptr, nullptr, nullptr};
REST_RESOURCE g_late = {Late, nullptr, nullptr, nullptr};
REST_RESOURCE g_replaced = {Replaced, nullptr, nullptr, nullptr};

// Runs inside a request, so the new path is added while the server is already serving. If
// regResource fails, the 1 returned turns into a 500 and the test misses its "ok".
REST_INT Register(ST_REST_REQUEST *, ST_REST_RESPONSE *rsp)
{
    return regResource("/late", &g_late) == 0 ? SetBody(rsp, "ok") : 1;
}
// Puts another resource on a path that RegisterAll has already taken. g_replaced has only a GET
// handler, so the old POST handler of the path goes too.
REST_INT Replace(ST_REST_REQUEST *, ST_REST_RESPONSE *rsp)
{
    return regResource("/echo", &g_replaced) == 0 ? SetBody(rsp, "ok") : 1;
}
// What a command run from a handler inherits: the sockets it holds.
REST_INT ChildSockets(ST_REST_REQUEST *, ST_REST_RESPONSE *rsp)
{
    // Within the single quotes $$ is the process id of the inner sh, so the loop lists the
    // descriptors that this shell inherited. A socket reads as "socket:" and a number, and grep
    // prints how many such lines there were.
    std::string out = RunCommand("sh -c 'for f in /proc/$$/fd/*; do readlink \"$f\"; done' | grep -c '^socket:'");
    return SetBody(rsp, out);
}
REST_RESOURCE g_childSockets = {ChildSockets, nullptr, nullptr, nullptr};
// The thread that runs the handler, and the size of the body it was given.
REST_INT HandlerThread(ST_REST_REQUEST *req, ST_REST_RESPONSE *rsp)
{
    // Gives for example "4711 5": the kernel's id of the thread, a blank and the body length.
    // threadOf in the test of large requests splits it at the blank.
    return SetBody(rsp, std::to_string(gettid()) + " " + std::to_string(req->body_len));
}
REST_RESOURCE g_thread = {nullptr, HandlerThread, nullptr, nullptr};
REST_RESOURCE g_register = {nullptr, Register, nullptr, nullptr};
REST_RESOURCE g_replace = {nullptr, Replace, nullptr, nullptr};

// Leaves out "/late" on purpose: the path must be unknown until a request to "/register" adds it.
void RegisterAll()
{
    regResource("/echo", &g_echo);
    regResource("/fail", &g_fail);
    regResource("/created", &g_created);
    regResource("/overlong", &g_overlong);
    regResource("/badstatus", &g_badStatus);
    regResource("/register", &g_register);
    regResource("/replace", &g_replace);
    regResource("/child-sockets", &g_childSockets);
    regResource("/thread", &g_thread);
}

// A server process with every resource of this test.
class ServerChild : public resttest::ServerChild {
public:
    // The defaults give TLS on loopback. With port 0 a test has no number of its own to rely on,
    // so it takes the address from url() or port().
    ServerChild(const Env &env, const std::string &stderrPath, bool ssl = true, const char *ip = "127.0.0.1",
                unsigned short port = 0)
        : resttest::ServerChild(env, stderrPath, RegisterAll, ssl, ip, port)
    {
    }
};

// Keeps curl's own outcome apart from the server's answer. A failed handshake shows in exitCode,
// while a 404 or 500 shows only in status, because curl is run without its option to fail on HTTP
// errors.
struct CurlResult {
    int exitCode = -1;
    std::string status; // "000" when no response arrived
    std::string headers;
    std::string body;
};

class RestServerTest : public PkiSuite {
protected:
    // Returns a new list each time, so a test may change entries without touching another's. Tests
    // reach the entries by position: 0 is the certificate, 1 the key, 2 the client CA, and the
    // last is the switch for client verification. A new order in MutualTlsEnv would have to be
    // followed here.
    static Env MutualTls() { return MutualTlsEnv(s_dir->path()); }

    // Pastes args and url into a shell command. The url is put in single quotes here, but args
    // goes in as it is, so callers quote file names and empty values themselves.
    static CurlResult Curl(const std::string &args, const std::string &url)
    {
        CurlResult r;
        std::string body = s_dir->file("curl.body");
        std::string hdrs = s_dir->file("curl.headers");
        // The file names are the same for every call. Without the unlink, a request that got no
        // response could be judged by the headers and body of the one before.
        unlink(body.c_str());
        unlink(hdrs.c_str());
        // The body and headers go to files, so standard output holds only the status code. The
        // proxy option keeps a proxy set in the environment from taking the request, and the time
        // limit turns a server that hangs into a failed test.
        r.status = RunCommand("curl -sS --noproxy '*' --max-time 20 -o '" + body + "' -D '" + hdrs +
                                  "' -w '%{http_code}' " + args + " '" + url + "' 2>/dev/null",
                              &r.exitCode);
        r.headers = ReadFile(hdrs);
        r.body = ReadFile(body);
        return r;
    }

    static std::string StderrPath() { return s_dir->file("server.stderr"); }
};

TEST_F(RestServerTest, RoutesByPathAndMethodOverMutualTls)
{
    ServerChild server(MutualTls(), StderrPath());
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());

    struct Case {
        const char *name;
        std::string args;
        std::string path;
        std::string status;
        const char *body;       // NULL: not checked
        const char *headerLine; // NULL: not checked
    } cases[] = {
        {"GET with the query stripped from the route", "", "/echo?a=1", "200", "", "X-Query-a: 1"},
        {"url is the path", "", "/echo?a=1", "200", nullptr, "X-Url: /echo"},
        {"handler's content type", "", "/echo", "200", nullptr, "Content-Type: application/json"},
        {"POST body reaches the handler NUL-terminated", "--data-binary hello", "/echo", "200", "hello",
         "X-Body-Terminated: yes"},
        {"unknown path", "", "/nope", "404", nullptr, nullptr},
        {"path prefix is no match", "", "/echo/more", "404", nullptr, nullptr},
        {"method not served", "-X PUT -d ''", "/echo", "405", nullptr, "Allow: GET, POST"},
        {"DELETE not served", "-X DELETE", "/echo", "405", nullptr, nullptr},
        {"handler failure", "-d ''", "/fail", "500", nullptr, nullptr},
        {"handler's status", "-d ''", "/created", "201", "made", nullptr},
        {"body length beyond the allocation is cut to it", "", "/overlong", "200", "abcd", nullptr},
        {"status out of range", "", "/badstatus", "500", nullptr, nullptr},
    };
    // Each case runs a new curl, so it makes its own connection and handshake and depends on
    // nothing an earlier case left open.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CurlResult r = Curl(CurlClientCert() + " " + c.args, server.url(c.path));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.status, c.status);
        // An empty string is a real expectation, that the body is empty; only a null pointer skips
        // the check.
        if (c.body != nullptr) {
            EXPECT_EQ(r.body, c.body);
        }
        if (c.headerLine != nullptr) {
            // The line end is part of the search, so the value must stop there: "X-Url: /echo" is
            // not found in "X-Url: /echo?a=1", and "Allow: GET, POST" fails if more methods
            // follow.
            EXPECT_NE(r.headers.find(std::string(c.headerLine) + "\r\n"), std::string::npos) << r.headers;
        }
    }
}

TEST_F(RestServerTest, CommandsRunByTheHostInheritNoSocket)
{
    ServerChild server(MutualTls(), StderrPath());
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    // The listening socket and the connection of the request itself are
    // open in the server while the command runs.
    CurlResult r = Curl(CurlClientCert(), server.url("/child-sockets"));
    EXPECT_EQ(r.status, "200");
    // grep ends its count with a newline, and the handler passes the output on unchanged.
    EXPECT_EQ(r.body, "0\n");
}

TEST_F(RestServerTest, RegistersAndReplacesWhileServing)
{
    ServerChild server(MutualTls(), StderrPath());
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());

    // Asked first to show that the path is unknown, so that the later 200 can only come from the
    // registration.
    EXPECT_EQ(Curl(CurlClientCert(), server.url("/late")).status, "404");
    // The empty -d makes curl send a POST, the one method that "/register" and "/replace" serve.
    // The registrations change the child process only, so other tests still find the resources of
    // RegisterAll.
    EXPECT_EQ(Curl(CurlClientCert() + " -d ''", server.url("/register")).body, "ok");
    CurlResult late = Curl(CurlClientCert(), server.url("/late"));
    EXPECT_EQ(late.status, "200");
    EXPECT_EQ(late.body, "late");

    EXPECT_EQ(Curl(CurlClientCert() + " -d ''", server.url("/replace")).body, "ok");
    CurlResult replaced = Curl(CurlClientCert(), server.url("/echo"));
    EXPECT_EQ(replaced.status, "200");
    EXPECT_EQ(replaced.body, "replaced");
}

TEST_F(RestServerTest, RefusesClientsWithoutAValidCertificate)
{
    ServerChild server(MutualTls(), StderrPath());
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());

    // The refused clients still trust the server's CA, so it is the server that turns them away
    // and not curl's own check. The last case shows that the same server does serve a client with
    // the right certificate.
    struct Case {
        const char *name;
        std::string args;
        bool served;
    } cases[] = {
        {"no client certificate", "--cacert '" + Pki("ca.pem") + "'", false},
        {"certificate of another CA",
         "--cacert '" + Pki("ca.pem") + "' --cert '" + Pki("other-client.pem") + "' --key '" + Pki("other-client.key") +
             "'",
         false},
        {"certificate of the configured CA", CurlClientCert(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CurlResult r = Curl(c.args, server.url("/echo"));
        if (c.served) {
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.status, "200");
        } else {
            // A refusal must come as a broken connection without any HTTP response, not as an
            // error status.
            EXPECT_NE(r.exitCode, 0);
            EXPECT_EQ(r.status, "000");
        }
    }
}

TEST_F(RestServerTest, AnswersTooLargeBodiesWith413)
{
    ServerChild server(MutualTls(), StderrPath());
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    std::string big = s_dir->file("big.bin");
    // This is 16 MiB and one byte, 16777217 in all. Together with the 1 MiB body below, the test
    // fixes only that the limit lies somewhere between the two.
    WriteFile(big, std::string(16u * 1024u * 1024u + 1u, 'b'));
    // The answer comes before the client has sent more than the server
    // reads after it: a client still sending megabytes when the server
    // closes would have its connection reset, the answer unread or not as
    // the machine's speed has it.
    struct Case {
        const char *name;
        const char *args;
    } tooLarge[] = {
        // Answered at the head; the client never sends the body (and waits
        // for no timer of its own before it would).
        {"announced by its length", " -H 'Expect: 100-continue' --expect100-timeout 600"},
        // Answered once the limit is passed, with no more than the chunks'
        // end still to come.
        {"in chunks", " -H 'Expect:' -H 'Transfer-Encoding: chunked'"},
    };
    for (const Case &c : tooLarge) {
        SCOPED_TRACE(c.name);
        // Should the server wait for the body instead of answering at the head, curl would hold it
        // back until its 20 second limit, and the status would be "000". In the second case the
        // empty Expect header stops curl from waiting at all.
        CurlResult r = Curl(CurlClientCert() + c.args + " -H 'Content-Type: application/octet-stream'" +
                                " --data-binary '@" + big + "'",
                            server.url("/echo"));
        EXPECT_EQ(r.status, "413");
    }
    std::string fits = s_dir->file("fits.bin");
    WriteFile(fits, std::string(1024u * 1024u, 'f'));
    CurlResult ok =
        Curl(CurlClientCert() + " -H 'Content-Type: application/octet-stream'" + " --data-binary '@" + fits + "'",
             server.url("/echo"));
    EXPECT_EQ(ok.status, "200");
    // Only the length is compared, which shows that the whole body went in and came out again.
    EXPECT_EQ(ok.body.size(), 1024u * 1024u);
    // A client that waits for 100 Continue gets it, and a form-encoded body
    // has the same limit as any other.
    CurlResult form =
        Curl(CurlClientCert() + " -H 'Expect: 100-continue'" + " -H 'Content-Type: application/x-www-form-urlencoded'" +
                 " --data-binary '@" + fits + "'",
             server.url("/echo"));
    EXPECT_EQ(form.status, "200");
    EXPECT_EQ(form.body.size(), 1024u * 1024u);
    // curl writes the headers of interim responses to the same file, so the 100 response comes
    // first and the 200 after it. The text compared is 21 characters and two line ends, 25 in all.
    EXPECT_EQ(form.headers.compare(0, 25, "HTTP/1.1 100 Continue\r\n\r\n"), 0) << form.headers;
    unlink(big.c_str());
    unlink(fits.c_str());
}

// A handler's temporary memory stays with its thread's allocator arena: large
// requests, however many, are handled by two threads only, small ones by any.
TEST_F(RestServerTest, LargeRequestsRunOnTwoThreadsOnly)
{
    // Served without TLS, so the requests below use the http scheme and need no client
    // certificate.
    ServerChild server(MutualTls(), StderrPath(), false);
    ASSERT_EQ(server.configResult(), 0);
    std::string large = s_dir->file("large.bin");
    WriteFile(large, std::string(1024u * 1024u + 1, 'l'));
    // Posts the data and returns the thread's id. If the answer has no blank, the length compares
    // as empty and fails, and the whole body is returned instead of substr throwing.
    auto threadOf = [&](const std::string &data, const std::string &wantLen) {
        CurlResult r =
            Curl("-H 'Content-Type: application/octet-stream' --data-binary " + data, server.url("/thread", "http"));
        EXPECT_EQ(r.status, "200");
        size_t blank = r.body.find(' ');
        EXPECT_EQ(blank == std::string::npos ? "" : r.body.substr(blank + 1), wantLen);
        return r.body.substr(0, blank);
    };
    std::set<std::string> largeThreads;
    std::set<std::string> smallThreads;
    // Large and small requests take turns, so both kinds are spread over the same life of the
    // server. The leading @ makes curl send the file's content, while "small" is itself the body
    // of 5 bytes.
    for (int i = 0; i < 24; ++i) {
        largeThreads.insert(threadOf("'@" + large + "'", std::to_string(1024u * 1024u + 1)));
        smallThreads.insert(threadOf("small", "5"));
    }
    // An upper bound only: the requests come one after another, so a single thread may well serve
    // them all.
    EXPECT_LE(largeThreads.size(), 2u);
    for (const std::string &t : largeThreads) {
        EXPECT_EQ(smallThreads.count(t), 0u) << "a large request ran on a small one's thread";
    }
    unlink(large.c_str());
}

TEST_F(RestServerTest, HostilePeersNeitherExhaustNorStopTheServer)
{
    ServerChild server(MutualTls(), StderrPath());
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    // The script takes the port, the mode and then the three certificate files. The source
    // directory is a string literal joined on at compile time.
    std::string peer =
        "python3 '" KPZ_SOURCE_DIR "/platform/rest/tests/hostile_peer.py' " + std::to_string(server.port()) + " ";
    std::string pki = " '" + Pki("ca.pem") + "' '" + Pki("client.pem") + "' '" + Pki("client.key") + "'";

    struct Case {
        const char *mode;
        const char *wantPrefix;
    } cases[] = {
        {"garbage", ""},         // any answer or a close; the server must live on
        {"longline", "cut "},    // a header line without end
        {"manyheaders", "cut "}, // header lines without end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        std::string out = RunCommand(peer + c.mode + pki + " 2>&1");
        // With an empty prefix this compares no characters and holds for any output. For the other
        // modes the output must begin with "cut ".
        EXPECT_EQ(out.compare(0, strlen(c.wantPrefix), c.wantPrefix), 0) << out;
        // Asked after each attack, so a server that died or stopped serving is noticed in the case
        // that caused it.
        CurlResult after = Curl(CurlClientCert(), server.url("/echo"));
        EXPECT_EQ(after.status, "200");
    }

    // Connections that never speak hold workers only until the read time-out;
    // a few dozen of them must not keep a real client waiting.
    std::vector<int> idle;
    // These connections send nothing, not even the start of a TLS handshake.
    for (int i = 0; i < 40; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
        idle.push_back(fd);
    }
    CurlResult r = Curl(CurlClientCert(), server.url("/echo"));
    EXPECT_EQ(r.status, "200");
    // Served while every silent one was still open: a server whose workers
    // waited on them would have answered only once their time-out had
    // closed some.
    for (int fd : idle) {
        struct pollfd still = {fd, POLLIN, 0};
        // With a time-out of 0 poll only looks. A connection closed by the server would count as
        // readable and give 1, so 0 means it is still open and silent.
        EXPECT_EQ(poll(&still, 1, 0), 0) << "a silent connection was closed before the client was served";
    }
    // And the server lets go of a silent connection after its read time-out.
    struct pollfd p = {idle[0], POLLIN, 0};
    // Waits at most 30 seconds for the server to close the connection, so the read time-out must
    // be shorter than that.
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    char c;
    // An orderly close gives 0 and a reset gives -1, and both will do; a 1 would mean that the
    // server had sent data.
    EXPECT_LE(recv(idle[0], &c, 1, 0), 0);
    for (int fd : idle) {
        close(fd);
    }
}

TEST_F(RestServerTest, VerificationOffServesAnyClientWithAWarning)
{
    Env env = MutualTls();
    env.back().second = "0"; // REST_TLS_VERIFY_CLIENT
    ServerChild server(env, StderrPath());
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    // Sends no client certificate, which the same server refuses when verification is on.
    CurlResult r = Curl("--cacert '" + Pki("ca.pem") + "'", server.url("/echo"));
    EXPECT_EQ(r.status, "200");
    EXPECT_NE(ReadFile(StderrPath()).find("REST_TLS_VERIFY_CLIENT=0"), std::string::npos);
}

TEST_F(RestServerTest, EphemeralCertificateWhenNoneIsConfigured)
{
    Env env = MutualTls();
    // Both entries have to go: a certificate without its key is an error of its own, as the test
    // of unusable settings shows.
    env[0].second = nullptr; // REST_TLS_CERT
    env[1].second = nullptr; // REST_TLS_KEY
    ServerChild server(env, StderrPath());
    ASSERT_EQ(server.configResult(), 0) << ReadFile(StderrPath());
    EXPECT_NE(ReadFile(StderrPath()).find("ephemeral self-signed certificate"), std::string::npos);

    // Verifiable by no CA, so only a client that skips the check gets through.
    CurlResult verified = Curl(CurlClientCert(), server.url("/echo"));
    EXPECT_NE(verified.exitCode, 0);
    EXPECT_EQ(verified.status, "000");
    // The -k option only stops curl from checking the server. The client certificate is still
    // needed, since the server goes on verifying clients.
    CurlResult unchecked = Curl(CurlClientCert() + " -k", server.url("/echo"));
    EXPECT_EQ(unchecked.status, "200");
}

TEST_F(RestServerTest, PlainHttpWhenTlsIsOff)
{
    // The environment still names all the certificates, so this also shows that the ssl argument
    // decides and not their presence.
    ServerChild server(MutualTls(), StderrPath(), false);
    ASSERT_EQ(server.configResult(), 0);
    CurlResult r = Curl("--data-binary plain", server.url("/echo", "http"));
    EXPECT_EQ(r.status, "200");
    EXPECT_EQ(r.body, "plain");
}

TEST_F(RestServerTest, ConfigServerFailsOnUnusableSettings)
{
    unsigned short heldPort = FreeLoopbackPort();
    // The port has to stay taken until the loop is over, or the case of the bound port would find
    // it free. That is why held is closed only at the end.
    int held = HoldPort(heldPort);
    ASSERT_GE(held, 0);
    std::string missing = s_dir->file("missing.pem");

    // Each case spoils one thing in a setup that otherwise works, so the error code can be put
    // down to it. With variable -1 the value is not used. The foreign address is from a range
    // reserved for documentation, which no host should own.
    struct Case {
        const char *name;
        int variable; // index into MutualTls(), -1: none
        const char *value;
        const char *ip;
        unsigned short port;
        int want;
        const char *stderrText;
    } cases[] = {
        {"verification on without a client CA", 2, nullptr, "127.0.0.1", 0, REST_ERR_NO_CLIENT_CA,
         "client certificate verification is on and REST_TLS_CLIENT_CA is not set"},
        {"client CA file missing", 2, missing.c_str(), "127.0.0.1", 0, REST_ERR_TLS, "REST_TLS_CLIENT_CA"},
        {"certificate without key", 1, nullptr, "127.0.0.1", 0, REST_ERR_TLS, "must be set together"},
        {"certificate file missing", 0, missing.c_str(), "127.0.0.1", 0, REST_ERR_TLS, "REST_TLS_CERT"},
        {"port already bound", -1, nullptr, "127.0.0.1", heldPort, REST_ERR_BIND, nullptr},
        {"address not of this host", -1, nullptr, "192.0.2.1", 0, REST_ERR_BIND, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env env = MutualTls();
        if (c.variable >= 0) {
            env[c.variable].second = c.value;
        }
        ServerChild server(env, StderrPath(), true, c.ip, c.port);
        EXPECT_EQ(server.configResult(), c.want);
        if (c.stderrText != nullptr) {
            EXPECT_NE(ReadFile(StderrPath()).find(c.stderrText), std::string::npos) << ReadFile(StderrPath());
        }
    }
    close(held);
}

// Calls the library directly, without the fixture. The body runs in a child process, so the
// changed environment, the redirected stderr and the library's state do not reach the other tests.
TEST(RestServerCalls, MissingClientCaIsSaidOnceAMinute)
{
    TempDir dir;
    std::string errPath = dir.file("stderr");
    EXPECT_CHILD_PASSES([&] {
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(err, 0);
        // Descriptor 2 now leads to the file, so whatever the library writes to stderr from here
        // on can be read by the parent.
        dup2(err, 2);
        // Clears what the environment of the test run may hold. With the verification switch
        // unset, verification is on, which the error expected below relies on.
        unsetenv("REST_TLS_CLIENT_CA");
        unsetenv("REST_TLS_VERIFY_CLIENT");
        unsetenv("REST_TLS_CERT");
        unsetenv("REST_TLS_KEY");
        ASSERT_EQ(InitRestServer(), REST_OK);
        ASSERT_EQ(configRestSsl(1), REST_OK);
        // Five attempts follow each other well within a minute. Each must still return the error;
        // only the message is held back.
        for (int i = 0; i < 5; ++i) {
            REST_CONF conf = {const_cast<char *>("127.0.0.1"), FreeLoopbackPort(), 1, 16};
            EXPECT_EQ(configServer(&conf), REST_ERR_NO_CLIENT_CA) << i;
            EXPECT_EQ(startServer(), REST_ERR_STATE); // nothing bound
        }
    });
    std::string text = ReadFile(errPath);
    const std::string line = "client certificate verification is on and REST_TLS_CLIENT_CA is not set";
    size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    // Searching from just after the first hit finds any second one, so the line must be there
    // exactly once.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

// All calls share one child process, and their order matters: the first two expect a library that
// has not been initialised, the later ones follow InitRestServer.
TEST(RestServerCalls, RefusesCallsOutOfOrderOrWithBadArguments)
{
    EXPECT_CHILD_PASSES([] {
        REST_CONF conf = {const_cast<char *>("127.0.0.1"), FreeLoopbackPort(), 0, 16};
        EXPECT_EQ(configServer(&conf), REST_ERR_STATE); // before InitRestServer
        EXPECT_EQ(startServer(), REST_ERR_STATE);       // nothing configured
        EXPECT_EQ(InitRestServer(), REST_OK);
        EXPECT_EQ(configServer(nullptr), REST_ERR_PARAM);
        REST_CONF noIp = {nullptr, 1, 0, 16};
        EXPECT_EQ(configServer(&noIp), REST_ERR_PARAM);
        REST_CONF emptyIp = {const_cast<char *>(""), 1, 0, 16};
        EXPECT_EQ(configServer(&emptyIp), REST_ERR_PARAM);
        EXPECT_EQ(configRestSsl(2), REST_ERR_PARAM);
        EXPECT_EQ(regResource(nullptr, &g_echo), REST_ERR_PARAM);
        EXPECT_EQ(regResource("no-slash", &g_echo), REST_ERR_PARAM);
        EXPECT_EQ(regResource("/x", nullptr), REST_ERR_PARAM);
        EXPECT_EQ(regResource("/x", &g_echo), REST_OK);
        EXPECT_EQ(regResource("/x", &g_late), REST_OK); // again: replaced
        EXPECT_EQ(allocRspBody(nullptr, 4), REST_ERR_PARAM);

        // Configuring again lets go of the socket bound before.
        REST_CONF again = {const_cast<char *>("127.0.0.1"), FreeLoopbackPort(), 0, 16};
        // The port is the same each time, so the second and third call can only bind if the socket
        // before has been closed.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(configServer(&again), REST_OK) << i;
        }
        // HoldPort gives a negative value when it can't take the port. startServer has not
        // succeeded here, so it is configServer alone that binds and keeps the port.
        int held = HoldPort(again.port);
        EXPECT_LT(held, 0); // still bound by the last configuration
        if (held >= 0) {
            close(held);
        }
    });
}

} // namespace
