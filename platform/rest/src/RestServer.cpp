// REST server: one per process, bound by configServer and run by startServer
// on the caller's thread. Accepts, TLS handshakes and request reads run on a
// few I/O threads; only a complete request reaches a handler, on the worker
// pool. Every connection has one deadline at a time, so a peer that is slow
// or silent costs a socket and a little memory, never a thread.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "RestHttp.h"
#include "RestInternal.h"
#include "RestServerExtern.h"
#include "RestSigpipe.h"
#include "RestTls.h"

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Deadlines of a connection, each counted from the event named.
constexpr std::chrono::seconds kHandshakeTime(10); // accept to the end of the TLS handshake
constexpr std::chrono::seconds kHeadTime(10);      // handshake, or first byte of a later request, to its whole head
constexpr std::chrono::seconds kIdleTime(60);      // a response to the first byte of the next request
constexpr std::chrono::seconds kGraceTime(10);     // added to a body's or response's transfer time
constexpr size_t kMinRate = 64u * 1024u;           // bytes per second a body or response must move
constexpr size_t kBodiesAtOnce = 64u * 1024u * 1024u; // declared bytes of all bodies being received (503 beyond)
constexpr std::chrono::seconds kLingerTime(2);     // reading the rest after the last answer
constexpr size_t kLingerBytes = 1024u * 1024u;     // and no more than this
constexpr size_t kMaxConnections = 10000;
constexpr size_t kReadChunk = 16u * 1024u;
constexpr size_t kWorkers = 32;
// Requests with bodies of kLargeBody bytes or more run on kLargeWorkers
// threads of their own. A handler's temporary memory stays with the
// allocator arena of its thread; spread over every worker, a few large
// requests would leave each of them holding as much.
constexpr size_t kLargeBody = 1024u * 1024u;
constexpr size_t kLargeWorkers = 2;
constexpr unsigned kMaxIoThreads = 4;

std::chrono::seconds TransferTime(size_t bytes)
{
    return kGraceTime + std::chrono::seconds(bytes / kMinRate);
}

struct Routes {
    std::shared_mutex mtx;
    std::unordered_map<std::string, REST_RESOURCE *> map;

    REST_RESOURCE *Find(const std::string &path)
    {
        std::shared_lock<std::shared_mutex> lock(mtx);
        auto it = map.find(path);
        return it != map.end() ? it->second : nullptr;
    }
};

// Never destroyed: a server thread may still be serving while the process exits.
Routes &TheRoutes()
{
    static Routes *r = new Routes;
    return *r;
}

// Reply bodies handed out by allocRspBody during one handler call on this thread.
struct BodyAllocs {
    std::vector<std::pair<REST_UCHAR *, size_t>> blocks;
};
thread_local BodyAllocs *t_allocs = nullptr;

struct HeadList {
    REST_HEADCONTENTS_S *p = tzo_restHeadContentCreate();
    HeadList() = default;
    HeadList(const HeadList &) = delete;
    HeadList &operator=(const HeadList &) = delete;
    ~HeadList() { tzo_restHeadContentDestory(p); }
};

HANDLE_REQUEST_FUNC PickHandler(const REST_RESOURCE &r, const std::string &method)
{
    if (method == "GET") {
        return r.pfnHandleGet;
    }
    if (method == "POST") {
        return r.pfnHandlePost;
    }
    if (method == "DELETE") {
        return r.pfnHandleDelete;
    }
    if (method == "PUT") {
        return r.pfnHandlePut;
    }
    return nullptr;
}

std::string AllowedMethods(const REST_RESOURCE &r)
{
    std::string allow;
    auto add = [&allow](bool on, const char *m) {
        if (on) {
            allow += allow.empty() ? "" : ", ";
            allow += m;
        }
    };
    add(r.pfnHandleGet != nullptr, "GET");
    add(r.pfnHandlePost != nullptr, "POST");
    add(r.pfnHandleDelete != nullptr, "DELETE");
    add(r.pfnHandlePut != nullptr, "PUT");
    return allow;
}

struct Peer {
    std::string ip;
    int port = 0;
};

rest::Bytes ErrorResponse(int status, bool close, const rest::Fields &headers = {})
{
    return rest::SerializeResponse(status, headers, nullptr, nullptr, 0, close);
}

// Runs the handler for one request; the serialised response.
rest::Bytes CallHandler(HANDLE_REQUEST_FUNC fn, rest::HttpRequest &req, const std::string &path,
                        const rest::Fields &query, const Peer &peer, bool close)
{
    HeadList queryList;
    HeadList reqHeaders;
    HeadList rspHeaders;
    if (queryList.p == nullptr || reqHeaders.p == nullptr || rspHeaders.p == nullptr) {
        return ErrorResponse(500, close);
    }
    const char *cookie = "";
    for (const auto &kv : query) {
        if (tzo_restHeadContentAdd(queryList.p, kv.first.c_str(), kv.second.c_str()) != 0) {
            return ErrorResponse(500, close);
        }
    }
    for (const auto &kv : req.fields) {
        if (tzo_restHeadContentAdd(reqHeaders.p, kv.first.c_str(), kv.second.c_str()) != 0) {
            return ErrorResponse(500, close);
        }
        if (cookie[0] == '\0' && strcasecmp(kv.first.c_str(), "Cookie") == 0) {
            cookie = kv.second.c_str();
        }
    }
    std::string ip = peer.ip;
    std::string url = path;
    std::string cookieText = cookie;
    size_t bodyLen = req.body.size();
    // NUL-terminated so that handlers may read a text body as a string.
    req.body.push_back('\0');

    ST_REST_REQUEST request = {};
    request.ip = &ip[0];
    request.port = peer.port;
    request.url = &url[0];
    request.query = queryList.p;
    request.body = reinterpret_cast<REST_UCHAR *>(&req.body[0]);
    request.body_len = bodyLen;
    request.cookie = &cookieText[0];
    request.header = reqHeaders.p;

    ST_REST_RESPONSE response = {};
    response.retCode = 200;
    response.header = rspHeaders.p;

    BodyAllocs allocs;
    t_allocs = &allocs;
    REST_INT rc = fn(&request, &response);
    t_allocs = nullptr;

    struct FreeAllocs {
        BodyAllocs &a;
        ~FreeAllocs()
        {
            for (const auto &b : a.blocks) {
                free(b.first);
            }
        }
    } freeAllocs{allocs};

    if (rc != 0 || response.retCode < 100 || response.retCode > 599) {
        return ErrorResponse(500, close);
    }
    // Only what allocRspBody handed out is sent, and never read past its size.
    size_t sendLen = 0;
    if (response.body != nullptr) {
        for (const auto &b : allocs.blocks) {
            if (b.first == response.body) {
                sendLen = std::min(response.body_len, b.second);
            }
        }
    }
    rest::Fields headers;
    std::string contentType;
    rest::ForEachHeader(response.header, [&](const char *name, const char *value) {
        if (strcasecmp(name, "Content-Type") == 0) {
            contentType = value;
        } else {
            headers.emplace_back(name, value);
        }
    });
    return rest::SerializeResponse(response.retCode, headers, contentType.c_str(),
                                   reinterpret_cast<const char *>(response.body), sendLen, close);
}

class Server;

// One accepted connection; every member is used on its strand only, but
// for the request, which the worker running its handler owns meanwhile.
template <bool Tls>
class Connection : public std::enable_shared_from_this<Connection<Tls>> {
public:
    using Stream = std::conditional_t<Tls, ssl::stream<tcp::socket>, tcp::socket>;

    using Strand = net::strand<net::io_context::executor_type>;

    Connection(Server &server, Strand strand, tcp::socket socket, Peer peer);
    ~Connection();
    void Start();

private:
    enum class Phase { Handshake, Head, Idle, Body, Handling, Writing, Linger, Closed };

    tcp::socket &Socket()
    {
        if constexpr (Tls) {
            return m_stream ? m_stream->next_layer() : m_socket;
        } else {
            return m_socket;
        }
    }
    // What requests are read from and answers written to: the TLS stream
    // once the handshake has begun.
    Stream &Io()
    {
        if constexpr (Tls) {
            return *m_stream;
        } else {
            return m_socket;
        }
    }
    void Arm(std::chrono::steady_clock::duration d);
    void ArmAt(Clock::time_point at);
    void WaitFirstByte();
    bool BeginBody();
    void HoldBodyToRate();
    void ReleaseBody();
    void Disarm() { m_timer.expires_at(Clock::time_point::max()); }
    void Close();
    void Handshake();
    void NextRequest(bool afterResponse);
    void Read();
    void OnRead(const error_code &ec, size_t n);
    void Parse();
    void Dispatch();
    void Write(rest::Bytes out, bool close);
    void Linger();

    Server &m_server;
    Strand m_strand;
    tcp::socket m_socket;                // until the TLS stream takes it over
    std::optional<ssl::stream<tcp::socket>> m_stream;
    net::steady_timer m_timer;
    boost::beast::flat_buffer m_buffer{rest::kMaxHead + kReadChunk};
    std::optional<rest::RequestParser> m_parser;
    rest::Bytes m_out;
    Peer m_peer;
    Phase m_phase = Phase::Handshake;
    bool m_closeAfterWrite = false;
    size_t m_lingered = 0;
    size_t m_bodyReserved = 0;   // of the server's bytes for bodies being received
    Clock::time_point m_bodyDue; // when the body must be complete
};

class Server {
public:
    Server() : m_acceptor(m_ioc), m_pauseTimer(m_ioc) {}

    // TLS with the given client verification, else plain TCP.
    int Bind(const REST_CONF &conf, const rest::ClientVerify *tls);
    int Run();

    net::io_context &Io() { return m_ioc; }
    ssl::context *Tls() { return m_tls ? &*m_tls : nullptr; }
    net::thread_pool &Workers(size_t bodyBytes)
    {
        return bodyBytes >= kLargeBody ? *m_largeWorkers : *m_workers;
    }
    void Accepted() { m_connections.fetch_add(1, std::memory_order_relaxed); }
    void Released() { m_connections.fetch_sub(1, std::memory_order_relaxed); }
    // Room for a body of `bytes` among those being received at once.
    bool ReserveBody(size_t bytes)
    {
        size_t held = m_bodyBytes.load(std::memory_order_relaxed);
        do {
            if (bytes > kBodiesAtOnce - held) {
                return false;
            }
        } while (!m_bodyBytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
        return true;
    }
    void ReleaseBody(size_t bytes) { m_bodyBytes.fetch_sub(bytes, std::memory_order_relaxed); }

private:
    void WaitAccept();
    void AcceptReady();

    // Outlive the I/O context, whose pending handlers release connections.
    std::atomic<size_t> m_connections{0};
    std::atomic<size_t> m_bodyBytes{0};
    rest::RateLimit m_limitLog;
    rest::RateLimit m_acceptLog;
    std::optional<ssl::context> m_tls;
    std::unique_ptr<net::thread_pool> m_workers;
    std::unique_ptr<net::thread_pool> m_largeWorkers;

    net::io_context m_ioc;
    tcp::acceptor m_acceptor;
    net::steady_timer m_pauseTimer;
    tcp m_protocol = tcp::v4();
};

template <bool Tls>
Connection<Tls>::Connection(Server &server, Strand strand, tcp::socket socket, Peer peer)
    : m_server(server), m_strand(std::move(strand)), m_socket(std::move(socket)), m_timer(m_strand),
      m_peer(std::move(peer))
{
    m_server.Accepted();
}

template <bool Tls>
Connection<Tls>::~Connection()
{
    ReleaseBody();
    m_server.Released();
}

template <bool Tls>
void Connection<Tls>::Start()
{
    net::dispatch(m_strand, [self = this->shared_from_this()] {
        if constexpr (Tls) {
            self->Arm(kHandshakeTime);
            self->WaitFirstByte();
        } else {
            self->NextRequest(false);
        }
    });
}

// A peer that has sent nothing yet costs no TLS state, nor does one that
// closes without a byte: the socket turning readable may mean its end.
template <bool Tls>
void Connection<Tls>::WaitFirstByte()
{
    m_socket.async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](const error_code &ec) {
        if (ec || self->m_phase == Phase::Closed) {
            self->Close();
            return;
        }
        char byte;
        ssize_t got = recv(self->m_socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            self->WaitFirstByte();
            return;
        }
        if (got <= 0) {
            self->Close();
            return;
        }
        self->Handshake();
    });
}

template <bool Tls>
void Connection<Tls>::Arm(std::chrono::steady_clock::duration d)
{
    ArmAt(Clock::now() + d);
}

template <bool Tls>
void Connection<Tls>::ArmAt(Clock::time_point at)
{
    m_timer.expires_at(at);
    m_timer.async_wait([self = this->shared_from_this()](const error_code &ec) {
        // A wait replaced by a later Arm reports an error, or finds its
        // expiry moved on.
        if (!ec && self->m_timer.expiry() <= Clock::now()) {
            self->Close();
        }
    });
}

template <bool Tls>
void Connection<Tls>::Close()
{
    if (m_phase == Phase::Closed) {
        return;
    }
    m_phase = Phase::Closed;
    ReleaseBody();
    error_code ignored;
    m_timer.cancel();
    Socket().shutdown(tcp::socket::shutdown_both, ignored);
    Socket().close(ignored);
}

template <bool Tls>
void Connection<Tls>::Handshake()
{
    if constexpr (Tls) {
        m_stream.emplace(std::move(m_socket), *m_server.Tls());
        m_stream->async_handshake(ssl::stream_base::server,
                                  [self = this->shared_from_this()](const error_code &ec) {
                                      if (ec || self->m_phase == Phase::Closed) {
                                          self->Close();
                                          return;
                                      }
                                      self->NextRequest(false);
                                  });
    }
}

template <bool Tls>
void Connection<Tls>::NextRequest(bool afterResponse)
{
    m_parser.emplace();
    m_closeAfterWrite = false;
    if (m_buffer.size() > 0) {
        // Pipelined: the next request has begun already.
        m_phase = Phase::Head;
        Arm(kHeadTime);
        Parse();
        return;
    }
    m_phase = afterResponse ? Phase::Idle : Phase::Head;
    Arm(afterResponse ? kIdleTime : kHeadTime);
    Read();
}

template <bool Tls>
void Connection<Tls>::Read()
{
    size_t room = std::min(kReadChunk, m_buffer.max_size() - m_buffer.size());
    auto done = [self = this->shared_from_this()](const error_code &ec, size_t n) {
        self->OnRead(ec, n);
    };
    Io().async_read_some(m_buffer.prepare(room), std::move(done));
}

template <bool Tls>
void Connection<Tls>::OnRead(const error_code &ec, size_t n)
{
    if (m_phase == Phase::Closed) {
        return;
    }
    if (ec) {
        Close();
        return;
    }
    m_buffer.commit(n);
    if (m_phase == Phase::Linger) {
        m_lingered += m_buffer.size();
        m_buffer.consume(m_buffer.size());
        if (m_lingered > kLingerBytes) {
            Close();
        } else {
            Read();
        }
        return;
    }
    if (m_phase == Phase::Idle) {
        m_phase = Phase::Head;
        Arm(kHeadTime);
    }
    Parse();
}

template <bool Tls>
void Connection<Tls>::Parse()
{
    error_code ec;
    while (m_buffer.size() > 0 && !m_parser->is_done()) {
        size_t used = m_parser->Feed(static_cast<const char *>(m_buffer.data().data()), m_buffer.size(), ec);
        m_buffer.consume(used);
        if (ec || used == 0) {
            break;
        }
    }
    if (!ec && !m_parser->is_done() && m_buffer.size() >= m_buffer.max_size()) {
        ec = boost::beast::http::error::header_limit; // never reached while the parser's limit holds
    }
    if (ec && ec != boost::beast::http::error::need_more) {
        Write(ErrorResponse(rest::StatusOfParseError(ec), true), true);
        return;
    }
    if (m_parser->is_done()) {
        Dispatch();
        return;
    }
    if (m_phase == Phase::Body) {
        HoldBodyToRate();
    }
    if (m_phase == Phase::Head && m_parser->is_header_done()) {
        if (!BeginBody()) {
            Write(ErrorResponse(503, true), true);
            return;
        }
        if (m_parser->request().expectContinue) {
            m_parser->request().expectContinue = false;
            m_out = "HTTP/1.1 100 Continue\r\n\r\n";
            auto done = [self = this->shared_from_this()](const error_code &wec, size_t) {
                if (wec || self->m_phase == Phase::Closed) {
                    self->Close();
                    return;
                }
                self->Read();
            };
            net::async_write(Io(), net::buffer(m_out), std::move(done));
            return;
        }
    }
    Read();
}

// The body's room among those being received at once, and its deadline:
// its whole declared length at the minimum rate.
template <bool Tls>
bool Connection<Tls>::BeginBody()
{
    boost::optional<uint64_t> len = m_parser->content_length();
    size_t bytes = len ? static_cast<size_t>(std::min<uint64_t>(*len, rest::kMaxBody)) : rest::kMaxBody;
    if (!m_server.ReserveBody(bytes)) {
        return false;
    }
    m_bodyReserved = bytes;
    m_phase = Phase::Body;
    m_bodyDue = Clock::now() + TransferTime(bytes);
    ArmAt(m_bodyDue);
    return true;
}

// After each read of the body: the bytes still to come must move at the
// minimum rate too, so a peer that stalls near the end does not keep what
// it sent for the whole length's time. The deadline only ever comes nearer
// (moved when by a second or more, not on every read).
template <bool Tls>
void Connection<Tls>::HoldBodyToRate()
{
    size_t received = std::min(m_parser->request().body.size(), m_bodyReserved);
    Clock::time_point due = Clock::now() + TransferTime(m_bodyReserved - received);
    if (due + std::chrono::seconds(1) <= m_bodyDue) {
        m_bodyDue = due;
        ArmAt(due);
    }
}

template <bool Tls>
void Connection<Tls>::ReleaseBody()
{
    if (m_bodyReserved > 0) {
        m_server.ReleaseBody(m_bodyReserved);
        m_bodyReserved = 0;
    }
}

template <bool Tls>
void Connection<Tls>::Dispatch()
{
    m_phase = Phase::Handling;
    ReleaseBody();
    Disarm();
    rest::HttpRequest &req = m_parser->request();
    bool close = !m_parser->keep_alive();
    std::string path;
    rest::Fields query;
    rest::SplitTarget(req.target, &path, &query);
    REST_RESOURCE *resource = TheRoutes().Find(path);
    if (resource == nullptr) {
        Write(ErrorResponse(404, close), close);
        return;
    }
    HANDLE_REQUEST_FUNC fn = PickHandler(*resource, req.method);
    if (fn == nullptr) {
        Write(ErrorResponse(405, close, {{"Allow", AllowedMethods(*resource)}}), close);
        return;
    }
    net::thread_pool &workers = m_server.Workers(req.body.size());
    net::post(workers, [self = this->shared_from_this(), fn, path = std::move(path),
                        query = std::move(query), close] {
        rest::Bytes out;
        try {
            out = CallHandler(fn, self->m_parser->request(), path, query, self->m_peer, close);
        } catch (...) {
            out = ErrorResponse(500, true);
        }
        // Nothing else of the connection is pending while its handler runs
        // (no read, no deadline), so the answer is started from here; its
        // completion runs on the strand again.
        self->Write(std::move(out), close);
    });
}

template <bool Tls>
void Connection<Tls>::Write(rest::Bytes out, bool close)
{
    if (m_phase == Phase::Closed) {
        return;
    }
    m_phase = Phase::Writing;
    m_out = std::move(out);
    m_closeAfterWrite = close;
    Arm(TransferTime(m_out.size()));
    auto done = [self = this->shared_from_this()](const error_code &ec, size_t) {
        if (ec || self->m_phase == Phase::Closed) {
            self->Close();
            return;
        }
        rest::Bytes().swap(self->m_out);
        if (self->m_closeAfterWrite) {
            self->Linger();
        } else {
            self->NextRequest(true);
        }
    };
    net::async_write(Io(), net::buffer(m_out), std::move(done));
}

// After the last answer: no more is sent, and what the peer still sends is
// read and dropped for a moment, so that closing does not reset the
// connection before the peer has read the answer.
template <bool Tls>
void Connection<Tls>::Linger()
{
    m_phase = Phase::Linger;
    ReleaseBody();
    m_parser.reset();
    m_buffer.consume(m_buffer.size());
    error_code ignored;
    Socket().shutdown(tcp::socket::shutdown_send, ignored);
    Arm(kLingerTime);
    Read();
}

int Server::Bind(const REST_CONF &conf, const rest::ClientVerify *tls)
{
    if (tls != nullptr) {
        m_tls.emplace(ssl::context::tls_server);
        int rc = rest::SetupServerCtx(*m_tls->native_handle(), *tls);
        if (rc != REST_OK) {
            return rc;
        }
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo *found = nullptr;
    std::string port = std::to_string(conf.port);
    if (getaddrinfo(conf.ip, port.c_str(), &hints, &found) != 0 || found == nullptr) {
        return REST_ERR_BIND;
    }
    std::unique_ptr<struct addrinfo, void (*)(struct addrinfo *)> hold(found, freeaddrinfo);
    m_protocol = found->ai_family == AF_INET6 ? tcp::v6() : tcp::v4();
    // Commands the host runs must not inherit the port.
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return REST_ERR_BIND;
    }
    int yes = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    int backlog = conf.uiBacklog == 0 ? SOMAXCONN
                                      : (conf.uiBacklog > INT_MAX ? INT_MAX : static_cast<int>(conf.uiBacklog));
    if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return REST_ERR_BIND;
    }
    error_code ec;
    m_acceptor.assign(m_protocol, fd, ec);
    if (ec) {
        close(fd);
        return REST_ERR_BIND;
    }
    return REST_OK;
}

void Server::WaitAccept()
{
    m_acceptor.async_wait(tcp::acceptor::wait_read, [this](const error_code &ec) {
        if (ec) {
            if (ec != net::error::operation_aborted) {
                m_ioc.stop();
            }
            return;
        }
        AcceptReady();
    });
}

void Server::AcceptReady()
{
    for (int i = 0; i < 64; ++i) {
        struct sockaddr_storage addr;
        socklen_t len = sizeof(addr);
        int fd = accept4(m_acceptor.native_handle(), reinterpret_cast<struct sockaddr *>(&addr), &len,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the queue waits until connections end.
                if (m_acceptLog.Allow(60)) {
                    rest::Warn("error: cannot accept connections (%s, %zu open); retrying",
                               strerror(errno), m_connections.load());
                }
                m_pauseTimer.expires_after(std::chrono::milliseconds(100));
                m_pauseTimer.async_wait([this](const error_code &ec) {
                    if (!ec) {
                        WaitAccept();
                    }
                });
                return;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            continue; // the peer gave up before the accept, and the like
        }
        if (m_connections.load(std::memory_order_relaxed) >= kMaxConnections) {
            if (m_limitLog.Allow(60)) {
                rest::Warn("warning: %zu connections open, refusing new ones until some end",
                           kMaxConnections);
            }
            struct linger reset = {1, 0};
            (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
            close(fd);
            continue;
        }
        // Small answers written in pieces must not wait for the peer's delayed ACK.
        int yes = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        Peer peer;
        char text[INET6_ADDRSTRLEN] = {0};
        if (addr.ss_family == AF_INET) {
            const auto *a = reinterpret_cast<const struct sockaddr_in *>(&addr);
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
            peer.port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto *a = reinterpret_cast<const struct sockaddr_in6 *>(&addr);
            inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof(text));
            peer.port = ntohs(a->sin6_port);
        }
        peer.ip = text;
        try {
            auto strand = net::make_strand(m_ioc);
            tcp::socket sock(strand);
            error_code ec;
            sock.assign(m_protocol, fd, ec);
            if (ec) {
                close(fd);
                continue;
            }
            // From here the socket owns the descriptor; a connection counts
            // itself from its construction to its end.
            try {
                if (m_tls) {
                    std::make_shared<Connection<true>>(*this, strand, std::move(sock), std::move(peer))->Start();
                } else {
                    std::make_shared<Connection<false>>(*this, strand, std::move(sock), std::move(peer))->Start();
                }
            } catch (...) {
            }
        } catch (...) {
            close(fd);
        }
    }
    WaitAccept();
}

int Server::Run()
{
    // The I/O and worker threads start from this one and inherit the mask.
    rest::SigpipeBlock noSigpipe;
    std::vector<std::thread> io;
    try {
        m_workers = std::make_unique<net::thread_pool>(kWorkers);
        m_largeWorkers = std::make_unique<net::thread_pool>(kLargeWorkers);
        WaitAccept();
        unsigned n = std::max(1u, std::min(kMaxIoThreads, std::thread::hardware_concurrency() / 4));
        for (unsigned i = 1; i < n; ++i) {
            io.emplace_back([this] { m_ioc.run(); });
        }
    } catch (...) {
        m_ioc.stop();
    }
    int rc = REST_OK;
    try {
        m_ioc.run();
    } catch (...) {
        rc = REST_ERR_SERVE;
    }
    m_ioc.stop();
    for (auto &t : io) {
        t.join();
    }
    for (auto *pool : {m_workers.get(), m_largeWorkers.get()}) {
        if (pool != nullptr) {
            pool->join();
        }
    }
    return rc == REST_OK ? REST_ERR_SERVE : rc; // it only ever stops on a failure
}

struct ServerState {
    std::mutex mtx;
    bool initialised = false;
    bool ssl = false;
    bool serving = false;
    std::unique_ptr<Server> server; // bound, not yet or currently serving
    // Every TLS context holds a reference to Asio's OpenSSL set-up object,
    // whose other references are statics released at exit: once the last
    // goes, a context built on a server thread after that would take a
    // reference to freed memory. This one is taken before the first context.
    ssl::detail::openssl_init<> opensslInit;
};

// Never destroyed: the server thread may still be serving while the process exits.
ServerState &State()
{
    static ServerState *s = new ServerState;
    return *s;
}

} // namespace

extern "C" {

REST_API REST_INT InitRestServer(void)
{
    ServerState &st = State();
    std::lock_guard<std::mutex> lock(st.mtx);
    st.initialised = true;
    return REST_OK;
}

REST_API REST_INT regResource(const REST_CHAR *path, REST_RESOURCE *resource)
{
    if (path == nullptr || path[0] != '/' || resource == nullptr) {
        return REST_ERR_PARAM;
    }
    Routes &routes = TheRoutes();
    try {
        std::unique_lock<std::shared_mutex> lock(routes.mtx);
        routes.map[path] = resource;
    } catch (...) {
        return REST_ERR_MEMORY;
    }
    return REST_OK;
}

REST_API REST_INT configRestSsl(REST_INT enable)
{
    if (enable != 0 && enable != 1) {
        return REST_ERR_PARAM;
    }
    ServerState &st = State();
    std::lock_guard<std::mutex> lock(st.mtx);
    st.ssl = enable == 1;
    return REST_OK;
}

REST_API REST_INT configServer(REST_CONF *conf)
{
    if (conf == nullptr || conf->ip == nullptr || conf->ip[0] == '\0') {
        return REST_ERR_PARAM;
    }
    ServerState &st = State();
    std::lock_guard<std::mutex> lock(st.mtx);
    if (!st.initialised || st.serving) {
        return REST_ERR_STATE;
    }
    // A server bound but never started lets go of its port here.
    st.server.reset();
    try {
        // TLS when either switch asks for it.
        bool tls = st.ssl || conf->isSsl != 0;
        rest::ClientVerify verify;
        if (tls) {
            int rc = rest::ReadClientVerify(&verify);
            if (rc != REST_OK) {
                return rc;
            }
        }
        auto server = std::make_unique<Server>();
        int rc = server->Bind(*conf, tls ? &verify : nullptr);
        if (rc != REST_OK) {
            return rc;
        }
        st.server = std::move(server);
    } catch (...) {
        return REST_ERR_MEMORY;
    }
    return REST_OK;
}

REST_API REST_INT startServer(void)
{
    ServerState &st = State();
    Server *server;
    {
        std::lock_guard<std::mutex> lock(st.mtx);
        if (!st.server || st.serving) {
            return REST_ERR_STATE;
        }
        st.serving = true;
        server = st.server.get();
    }
    int rc = server->Run();
    std::lock_guard<std::mutex> lock(st.mtx);
    st.serving = false;
    st.server.reset();
    return rc;
}

REST_API REST_INT allocRspBody(REST_UCHAR **body, REST_SIZE_T size)
{
    if (body == nullptr) {
        return REST_ERR_PARAM;
    }
    REST_UCHAR *p = static_cast<REST_UCHAR *>(calloc(size > 0 ? size : 1, 1));
    if (p == nullptr) {
        return REST_ERR_MEMORY;
    }
    if (t_allocs != nullptr) {
        try {
            t_allocs->blocks.emplace_back(p, size);
        } catch (...) {
            free(p);
            return REST_ERR_MEMORY;
        }
    }
    *body = p;
    return REST_OK;
}

} // extern "C"
