// REST server: one per process, bound by configServer and run by startServer
// on the caller's thread. Accepts, TLS handshakes and request reads run on a
// few I/O threads; only a complete request reaches a handler, on the worker
// pool. Every connection has one deadline at a time, so a peer that is slow
// or silent costs a socket and a little memory, never a thread.
//
// What its acceptor, connections and dispatch share.
#ifndef REST_SERVER_INTERNAL_H
#define REST_SERVER_INTERNAL_H

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "RestHttp.h"
#include "RestInternal.h"
#include "RestServerExtern.h"
#include "RestTls.h"

namespace rest {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Deadlines of a connection, each counted from the event named.
constexpr std::chrono::seconds kHandshakeTime(10);    // accept to the end of the TLS handshake
constexpr std::chrono::seconds kHeadTime(10);         // handshake, or first byte of a later request, to its whole head
constexpr std::chrono::seconds kIdleTime(60);         // a response to the first byte of the next request
constexpr std::chrono::seconds kGraceTime(10);        // added to a body's or response's transfer time
constexpr size_t kMinRate = 64u * 1024u;              // bytes per second a body or response must move
constexpr size_t kBodiesAtOnce = 64u * 1024u * 1024u; // declared bytes of all bodies being received (503 beyond)
constexpr std::chrono::seconds kLingerTime(2);        // reading the rest after the last answer
constexpr size_t kLingerBytes = 1024u * 1024u;        // and no more than this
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

struct Peer {
    std::string ip;
    int port = 0;
};

rest::Bytes ErrorResponse(int status, bool close, const rest::Fields &headers = {});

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
    tcp::socket m_socket; // until the TLS stream takes it over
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
    net::thread_pool &Workers(size_t bodyBytes) { return bodyBytes >= kLargeBody ? *m_largeWorkers : *m_workers; }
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

// Defined and instantiated for both kinds of stream with the connection's
// state machine and its dispatch.
extern template class Connection<false>;
extern template class Connection<true>;

} // namespace rest

#endif // REST_SERVER_INTERNAL_H
