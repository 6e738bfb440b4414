// The REST server's acceptor, its limits on connections, and the calls that
// configure and run it.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RestServerInternal.h"
#include "RestSigpipe.h"

namespace rest {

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
    int backlog =
        conf.uiBacklog == 0 ? SOMAXCONN : (conf.uiBacklog > INT_MAX ? INT_MAX : static_cast<int>(conf.uiBacklog));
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
                    rest::Warn("error: cannot accept connections (%s, %zu open); retrying", strerror(errno),
                               m_connections.load());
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
                rest::Warn("warning: %zu connections open, refusing new ones until some end", kMaxConnections);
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

} // namespace rest

namespace {

using rest::Server;
namespace ssl = boost::asio::ssl;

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

} // extern "C"
