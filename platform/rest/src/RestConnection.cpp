// A connection's state machine: handshake, reading requests under their
// deadlines, writing answers and lingering before the close.
#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "RestServerInternal.h"

namespace rest {

namespace {

std::chrono::seconds TransferTime(size_t bytes)
{
    return kGraceTime + std::chrono::seconds(bytes / kMinRate);
}

} // namespace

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
        m_stream->async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](const error_code &ec) {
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
    auto done = [self = this->shared_from_this()](const error_code &ec, size_t n) { self->OnRead(ec, n); };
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

template class Connection<false>;
template class Connection<true>;

} // namespace rest
