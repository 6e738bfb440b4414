// The REST client against peers that are not built on this library: Python's
// standard-library HTTPS and Unix-socket servers.
#include <signal.h>
#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RestClientExtern.h"
#include "RestHeader.h"
#include "RestTestSupport.h"

using namespace resttest;

namespace {

// A request as the SDKs build it: body NUL-terminated, headers in a list.
class Request {
public:
    // The string arguments are copied into members, so temporaries may be passed. Without a
    // headers argument the request carries a single JSON content type field.
    Request(const std::string &url, const std::string &body,
            std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}})
        : m_url(url), m_body(body)
    {
        // The C struct points into this object's own strings and owns a header list that the
        // destructor frees. Pass a Request by reference: a copy would still point into the first
        // object and free the same list twice.
        m_req.url = &m_url[0];
        m_req.body = reinterpret_cast<REST_UCHAR *>(&m_body[0]);
        // The length leaves out the terminating NUL. An empty body therefore gives length 0 with a
        // pointer that is still not null, unlike the "length without body" case further down.
        m_req.body_len = body.size();
        m_req.header = tzo_restHeadContentCreate();
        for (const auto &h : headers) {
            tzo_restHeadContentAdd(m_req.header, h.first.c_str(), h.second.c_str());
        }
    }
    ~Request() { tzo_restHeadContentDestory(m_req.header); }
    ST_REST_REQUEST *get() { return &m_req; }

private:
    std::string m_url;
    std::string m_body;
    ST_REST_REQUEST m_req = {};
};

// Copies of what a response held, so tests can check it after the response is freed. The initial
// rc of -1 cannot pass for success.
struct Result {
    REST_INT rc = -1;
    int status = 0;
    std::string body;
    bool terminated = false;
    std::string Header(const char *name) const
    {
        auto it = headers.find(name);
        return it != headers.end() ? it->second : std::string("<none>");
    }
    std::map<std::string, std::string> headers;
};

// Sends one request and copies the outcome out of the C response. No response leaves status 0, an
// empty body and terminated false, with rc telling why.
Result Send(Request &req, const std::vector<const char *> &headerNames = {})
{
    Result r;
    ST_REST_RESPONSE *rsp = reinterpret_cast<ST_REST_RESPONSE *>(0x1); // must be reset
    r.rc = sendRequest("", 2, req.get(), &rsp);
    if (rsp != nullptr) {
        r.status = rsp->retCode;
        // Copied by length, not up to a NUL, so a body with zero bytes inside is compared whole.
        r.body.assign(reinterpret_cast<char *>(rsp->body), rsp->body_len);
        // Reads one byte past body_len: the client must allocate room for a terminator it does not
        // count, even when the body is empty.
        r.terminated = rsp->body[rsp->body_len] == '\0';
        // Values are looked up and copied before the release below, because the list they are read
        // from belongs to the response.
        for (const char *name : headerNames) {
            const char *v = tzo_restHeadContentValueGet(rsp->header, name);
            r.headers[name] = v != nullptr ? v : "<none>";
        }
        freeRestResponse(&rsp);
        EXPECT_EQ(rsp, nullptr);
    }
    return r;
}

// One HTTPS peer and one Unix-socket peer serve all tests of the suite, and the client is
// configured through the process environment. A test that changes a variable must put it back
// before it ends, or the tests after it run with the wrong settings.
class RestClientTest : public PkiSuite {
protected:
    static void SetUpTestSuite()
    {
        // The base goes first here and last in the tear-down, so the peers start after its set-up
        // and are gone before its clean-up.
        PkiSuite::SetUpTestSuite();
        setenv("REST_TLS_CA", Pki("ca.pem").c_str(), 1);
        setenv("REST_TLS_CLIENT_CERT", Pki("client.pem").c_str(), 1);
        setenv("REST_TLS_CLIENT_KEY", Pki("client.key").c_str(), 1);
        // With --client-ca this peer demands a client certificate, which the tests on the client's
        // common name and on a missing certificate depend on.
        s_https = Start("serve --tls '" + Pki("server.pem") + "' '" + Pki("server.key") + "' --client-ca '" +
                            Pki("ca.pem") + "'",
                        &s_httpsPort);
        s_unixPath = s_dir->file("peer.sock");
        std::string where;
        s_unix = Start("serve --unix '" + s_unixPath + "'", &where);
        setenv("REST_UNIX_SOCKET", s_unixPath.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete s_https;
        delete s_unix;
        s_https = s_unix = nullptr;
        PkiSuite::TearDownTestSuite();
    }

    // Starts peer.py and waits for its first line, so the peer is ready before a request is sent.
    // The text after "READY " goes to where: "READY 40123" gives "40123", and a line with nothing
    // after the prefix gives an empty string. The caller owns the returned process.
    static Process *Start(const std::string &args, std::string *where)
    {
        // The exec makes the interpreter take the place of the shell, leaving no shell between
        // Process and the peer.
        Process *p = new Process("exec python3 '" KPZ_SOURCE_DIR "/platform/rest/tests/peer.py' " + args);
        std::string line = p->FirstLine();
        EXPECT_EQ(line.compare(0, 6, "READY "), 0) << line;
        *where = line.size() > 6 ? line.substr(6) : "";
        return p;
    }

    // The default port is evaluated at each call, so it sees the value that the suite's set-up
    // stored.
    static std::string Https(const std::string &path, const std::string &port = s_httpsPort)
    {
        return "https://127.0.0.1:" + port + path;
    }

    static Process *s_https;
    static Process *s_unix;
    static std::string s_httpsPort;
    static std::string s_unixPath;
};

Process *RestClientTest::s_https = nullptr;
Process *RestClientTest::s_unix = nullptr;
std::string RestClientTest::s_httpsPort;
std::string RestClientTest::s_unixPath;

TEST_F(RestClientTest, PostsOverHttpsWithBodyHeadersAndClientCertificate)
{
    std::string body = "{\"a\":1}";
    // The caller supplies Content-Length itself, as a field of the list. The peer must still see
    // it exactly once, which the count of 1 below checks.
    Request req(
        Https("/echo"), body,
        {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(body.size())}, {"X-Custom", "v1"}});
    Result r = Send(req, {"X-Seen-Method", "X-Seen-Content-Type", "X-Seen-Content-Length",
                          "X-Seen-Content-Length-Count", "X-Seen-Custom", "X-Seen-Client-CN"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, body);
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(r.Header("X-Seen-Method"), "POST");
    EXPECT_EQ(r.Header("X-Seen-Content-Type"), "application/json");
    EXPECT_EQ(r.Header("X-Seen-Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(r.Header("X-Seen-Content-Length-Count"), "1");
    EXPECT_EQ(r.Header("X-Seen-Custom"), "v1");
    EXPECT_EQ(r.Header("X-Seen-Client-CN"), "client");
}

// The return code speaks for the transport only: an error status or a redirect still gives rc 0
// and a response. The 204 case also checks that a response without a body has a readable,
// terminated one.
TEST_F(RestClientTest, AnyHttpStatusIsAResponse)
{
    struct Case {
        const char *path;
        int status;
        const char *body;
    } cases[] = {
        {"/status/404", 404, "status 404"},
        {"/status/500", 500, "status 500"},
        {"/status/204", 204, ""},
        {"/status/302", 302, "status 302"}, // not followed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Request req(Https(c.path), "");
        Result r = Send(req);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_TRUE(r.terminated);
    }
}

// The host name "unix" selects the socket of REST_UNIX_SOCKET. A 404 with rc 0 already proves the
// peer was reached; the second request shows that the query string travels with the path.
TEST_F(RestClientTest, UnixSocketUrlsGoToTheConfiguredSocket)
{
    Request req("http://unix/om/v1/request", "payload");
    Result r = Send(req, {"X-Seen-Path", "X-Seen-Method"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, 404); // the peer serves /echo only
    Request echo("http://unix/echo?serviceName=CMCenter", "payload");
    r = Send(echo, {"X-Seen-Path", "X-Seen-Method"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "payload");
    EXPECT_EQ(r.Header("X-Seen-Path"), "/echo?serviceName=CMCenter");
}

TEST_F(RestClientTest, LargeResponseBodyArrivesWhole)
{
    // At no more than 16,384 bytes a TLS record, 3,000,000 bytes take at least 184 records, so the
    // client has to put the body together from many reads.
    Request req(Https("/big/3000000"), "");
    Result r = Send(req);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.body, std::string(3000000, 'x'));
}

TEST_F(RestClientTest, TransportFailuresAreNonZeroWithoutResponse)
{
    std::string otherCa = Pki("other-ca.pem");
    std::string otherPort, elsewherePort;
    // These two peers ask for no client certificate, so a failure against them comes from the
    // client's own check of the server.
    std::unique_ptr<Process> otherServer(
        Start("serve --tls '" + Pki("other-server.pem") + "' '" + Pki("other-server.key") + "'", &otherPort));
    std::unique_ptr<Process> elsewhereServer(Start(
        "serve --tls '" + Pki("elsewhere-server.pem") + "' '" + Pki("elsewhere-server.key") + "'", &elsewherePort));
    ASSERT_FALSE(otherPort.empty());
    ASSERT_FALSE(elsewherePort.empty());
    unsigned short closedPort = FreeLoopbackPort();

    struct Case {
        const char *name;
        std::string url;
        // A value below zero accepts any nonzero code. The localhost.localdomain case needs that:
        // whether the name resolves depends on the machine, so the failure may come before the
        // certificate is looked at.
        REST_INT want;
    } cases[] = {
        {"server certificate of a CA not trusted", Https("/echo", otherPort), REST_ERR_TLS},
        {"host name not in the certificate", "https://localhost.localdomain:" + s_httpsPort + "/echo", -1},
        // A certificate of the trusted CA, but for another name and address.
        {"address not in the certificate", Https("/echo", elsewherePort), REST_ERR_TLS},
        {"name not in the certificate", "https://localhost:" + elsewherePort + "/echo", REST_ERR_TLS},
        {"nothing listening", Https("/echo", std::to_string(closedPort)), REST_ERR_CONNECT},
        {"no such unix socket", "", REST_ERR_CONNECT},
        {"scheme not served", "ftp://127.0.0.1/x", REST_ERR_PARAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.url.empty()) {
            setenv("REST_UNIX_SOCKET", s_dir->file("none.sock").c_str(), 1);
        }
        Request req(c.url.empty() ? "http://unix/x" : c.url, "x");
        ST_REST_RESPONSE *rsp = nullptr;
        REST_INT rc = sendRequest("", 2, req.get(), &rsp);
        if (c.want >= 0) {
            EXPECT_EQ(rc, c.want);
        } else {
            EXPECT_NE(rc, 0);
        }
        EXPECT_EQ(rsp, nullptr);
        // Restored after each case. The checks above are EXPECT, not ASSERT, so a failed one still
        // reaches this line.
        setenv("REST_UNIX_SOCKET", s_unixPath.c_str(), 1);
    }
}

TEST_F(RestClientTest, ClientWithoutCertificateIsRefusedByAVerifyingPeer)
{
    unsetenv("REST_TLS_CLIENT_CERT");
    unsetenv("REST_TLS_CLIENT_KEY");
    Request req(Https("/echo"), "x");
    ST_REST_RESPONSE *rsp = nullptr;
    // Only nonzero is asked for. Under TLS 1.3 a client can finish its side of the handshake
    // before it learns of the refusal, so the error may surface at a later step.
    EXPECT_NE(sendRequest("", 2, req.get(), &rsp), 0);
    EXPECT_EQ(rsp, nullptr);
    setenv("REST_TLS_CLIENT_CERT", Pki("client.pem").c_str(), 1);
    setenv("REST_TLS_CLIENT_KEY", Pki("client.key").c_str(), 1);
}

TEST_F(RestClientTest, SilentPeersTimeOut)
{
    std::string silentPort;
    std::unique_ptr<Process> silentTls(
        Start("silent --tls '" + Pki("server.pem") + "' '" + Pki("server.key") + "'", &silentPort));
    // This must stay ahead of the threads: an ASSERT returning while a thread is joinable would
    // end the process.
    ASSERT_FALSE(silentPort.empty());

    // Both at once: one never completes the handshake, one never answers the request.
    REST_INT handshakeRc = -1;
    // Each thread writes its own variable, and both are read only after the joins, so no atomics
    // are needed.
    REST_INT stalledRc = -1;
    std::thread handshake([&] {
        Request req(Https("/echo", silentPort), "x");
        ST_REST_RESPONSE *rsp = nullptr;
        handshakeRc = sendRequest("", 2, req.get(), &rsp);
        freeRestResponse(&rsp);
    });
    std::thread stalled([&] {
        Request req("http://unix/stall", "x");
        ST_REST_RESPONSE *rsp = nullptr;
        stalledRc = sendRequest("", 2, req.get(), &rsp);
        freeRestResponse(&rsp);
    });
    handshake.join();
    stalled.join();
    EXPECT_EQ(handshakeRc, REST_ERR_TIMEOUT);
    EXPECT_EQ(stalledRc, REST_ERR_TIMEOUT);
}

TEST_F(RestClientTest, ManyThreadsAtOnce)
{
    const int kThreads = 8;
    const int kEach = 10;
    std::atomic<int> ok(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each body is unique, such as "t3-7", so an answer delivered to the wrong thread
                // is caught. Even rounds use HTTPS and odd ones the Unix socket, 40 requests each
                // of the 80.
                std::string body = "t" + std::to_string(t) + "-" + std::to_string(i);
                Request req(i % 2 == 0 ? Https("/echo") : std::string("http://unix/echo"), body);
                ST_REST_RESPONSE *rsp = nullptr;
                if (sendRequest("", 2, req.get(), &rsp) == 0 && rsp->retCode == 200 &&
                    std::string(reinterpret_cast<char *>(rsp->body), rsp->body_len) == body) {
                    ++ok;
                }
                freeRestResponse(&rsp);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(ok.load(), kThreads * kEach);
}

TEST_F(RestClientTest, PeerClosingMidRequestRaisesNoSigpipe)
{
    // SIGPIPE left at its default: it would end this process.
    struct sigaction dfl = {};
    // Set explicitly, since an ignored SIGPIPE inherited from the parent process would let the
    // test pass whatever the client did.
    dfl.sa_handler = SIG_DFL;
    struct sigaction old;
    sigaction(SIGPIPE, &dfl, &old);
    // The peer answers at once and closes without reading 8 MiB of body.
    std::string body(8u * 1024u * 1024u, 'p');
    // Two rounds over TLS and two over the plain socket. The return code is dropped because an
    // early answer and a failed write are both acceptable; only the survival of the process
    // counts.
    for (int i = 0; i < 4; ++i) {
        Request req(i % 2 == 0 ? Https("/close") : std::string("http://unix/close"), body);
        ST_REST_RESPONSE *rsp = nullptr;
        (void)sendRequest("", 2, req.get(), &rsp);
        freeRestResponse(&rsp);
    }
    sigaction(SIGPIPE, &old, nullptr);
    SUCCEED();
}

// Needs no peer: the requests must be refused as parameter errors rather than fail on connecting.
// The good request is paired with a wrong method, a wrong type or a null response pointer, so that
// alone is to blame.
TEST(RestClientArgs, RefusesMalformedRequests)
{
    std::string url = "http://unix/x";
    ST_REST_REQUEST good = {};
    good.url = &url[0];
    ST_REST_REQUEST noUrl = {};
    ST_REST_REQUEST noBody = {};
    noBody.url = &url[0];
    noBody.body_len = 3;
    REST_HEADCONTENTS_S *crlf = tzo_restHeadContentCreate();
    // Written out as it stands, this value would end its field and start a second header line, so
    // sendRequest has to refuse it.
    tzo_restHeadContentAdd(crlf, "X-Bad", "a\r\nInjected: 1");
    ST_REST_REQUEST injected = {};
    injected.url = &url[0];
    injected.header = crlf;

    struct Case {
        const char *name;
        const char *method;
        int type;
        ST_REST_REQUEST *req;
    } cases[] = {
        {"method other than the empty text", "GET", 2, &good},
        {"type other than 2", "", 1, &good},
        {"no request", "", 2, nullptr},
        {"no url", "", 2, &noUrl},
        {"length without body", "", 2, &noBody},
        {"header with a line break", "", 2, &injected},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused call must also overwrite the caller's pointer, or the caller might free a
        // stale one.
        ST_REST_RESPONSE *rsp = reinterpret_cast<ST_REST_RESPONSE *>(0x1);
        EXPECT_EQ(sendRequest(c.method, c.type, c.req, &rsp), REST_ERR_PARAM);
        EXPECT_EQ(rsp, nullptr);
    }
    EXPECT_EQ(sendRequest("", 2, &good, nullptr), REST_ERR_PARAM);
    tzo_restHeadContentDestory(crlf);
    freeRestResponse(nullptr);
}

TEST(RestHeaderList, CopiesAndFindsByNameIgnoringCase)
{
    REST_HEADCONTENTS_S *list = tzo_restHeadContentCreate();
    ASSERT_NE(list, nullptr);
    std::string name = "Content-Type";
    std::string value = "text/plain";
    EXPECT_EQ(tzo_restHeadContentAdd(list, name.c_str(), value.c_str()), 0);
    EXPECT_EQ(tzo_restHeadContentAdd(list, "content-type", "second"), 0);
    // Overwriting the sources after the add shows that the list keeps its own copies.
    name.assign("overwritten");
    value.assign("overwritten");
    // Of two fields whose names differ only in case, the first one added is found: "text/plain",
    // not "second".
    EXPECT_STREQ(tzo_restHeadContentValueGet(list, "CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(tzo_restHeadContentValueGet(list, "Missing"), nullptr);
    EXPECT_NE(tzo_restHeadContentAdd(list, nullptr, "v"), 0);
    EXPECT_NE(tzo_restHeadContentAdd(list, "n", nullptr), 0);
    EXPECT_NE(tzo_restHeadContentAdd(nullptr, "n", "v"), 0);
    EXPECT_EQ(tzo_restHeadContentValueGet(nullptr, "n"), nullptr);
    // Clearing drops the entries but keeps the list usable, as the add below shows; only the
    // destroy call ends its life.
    tzo_restHeadContentClear(list);
    EXPECT_EQ(tzo_restHeadContentValueGet(list, "Content-Type"), nullptr);
    EXPECT_EQ(tzo_restHeadContentAdd(list, "Again", "1"), 0);
    EXPECT_STREQ(tzo_restHeadContentValueGet(list, "again"), "1");
    tzo_restHeadContentDestory(list);
    tzo_restHeadContentClear(nullptr);
    tzo_restHeadContentDestory(nullptr);
}

} // namespace
