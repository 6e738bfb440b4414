// REST server: one cpp-httplib server per process, bound by configServer and
// run by startServer on the caller's thread; handlers run on its worker pool.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <httplib.h>

#include "RestInternal.h"
#include "RestServerExtern.h"
#include "RestSigpipe.h"
#include "RestTls.h"

namespace {

constexpr size_t kMaxRequestBody = rest::kMaxServedBody;
constexpr time_t kReadTimeoutSec = 10;
constexpr time_t kWriteTimeoutSec = 10;
constexpr size_t kKeepAliveMaxRequests = 1000;
// Each connection holds a worker from its handshake on, for up to the read
// time-out when the peer stays silent: enough workers that a handful of idle
// connections cannot stop the service.
constexpr size_t kWorkers = 64;

struct ServerState {
    std::mutex mtx; // guards the fields below up to the routes
    bool initialised = false;
    bool ssl = false;
    bool serving = false;
    std::unique_ptr<httplib::Server> server; // bound, not yet or currently serving
    int listenFd = -1;                       // its listening socket

    std::shared_mutex routesMtx;
    std::unordered_map<std::string, REST_RESOURCE *> routes;
};

// Never destroyed: the server thread may still be serving while the process exits.
ServerState &State()
{
    static ServerState *s = new ServerState;
    return *s;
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

std::vector<char> CText(const std::string &s)
{
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
}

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

void Fail(httplib::Response &res, int status)
{
    res.status = status;
    res.body.clear();
}

void CallHandler(HANDLE_REQUEST_FUNC fn, const httplib::Request &req, httplib::Response &res)
{
    HeadList query;
    HeadList reqHeaders;
    HeadList rspHeaders;
    if (query.p == nullptr || reqHeaders.p == nullptr || rspHeaders.p == nullptr) {
        Fail(res, 500);
        return;
    }
    for (const auto &kv : req.params) {
        if (tzo_restHeadContentAdd(query.p, kv.first.c_str(), kv.second.c_str()) != 0) {
            Fail(res, 500);
            return;
        }
    }
    for (const auto &kv : req.headers) {
        // cpp-httplib files the peer's and its own address among the headers.
        if (kv.first == "REMOTE_ADDR" || kv.first == "REMOTE_PORT" || kv.first == "LOCAL_ADDR" ||
            kv.first == "LOCAL_PORT") {
            continue;
        }
        if (tzo_restHeadContentAdd(reqHeaders.p, kv.first.c_str(), kv.second.c_str()) != 0) {
            Fail(res, 500);
            return;
        }
    }
    std::vector<char> ip = CText(req.remote_addr);
    std::vector<char> url = CText(req.path);
    std::vector<char> cookie = CText(req.get_header_value("Cookie"));
    // NUL-terminated so that handlers may read a text body as a string.
    std::vector<REST_UCHAR> body(req.body.begin(), req.body.end());
    body.push_back('\0');

    ST_REST_REQUEST request = {};
    request.ip = ip.data();
    request.port = req.remote_port;
    request.url = url.data();
    request.query = query.p;
    request.body = body.data();
    request.body_len = req.body.size();
    request.cookie = cookie.data();
    request.header = reqHeaders.p;

    ST_REST_RESPONSE response = {};
    response.retCode = 200;
    response.header = rspHeaders.p;

    BodyAllocs allocs;
    t_allocs = &allocs;
    REST_INT rc = fn(&request, &response);
    t_allocs = nullptr;

    // Only what allocRspBody handed out is freed here, and a body from it is
    // never read past its size.
    size_t bodyLen = response.body_len;
    for (const auto &b : allocs.blocks) {
        if (b.first == response.body && bodyLen > b.second) {
            bodyLen = b.second;
        }
    }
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
        Fail(res, 500);
        return;
    }
    res.status = response.retCode;
    std::string contentType;
    rest::ForEachHeader(response.header, [&](const char *name, const char *value) {
        if (strcasecmp(name, "Content-Type") == 0) {
            contentType = value;
        } else if (strcasecmp(name, "Content-Length") != 0 &&
                   strcasecmp(name, "Transfer-Encoding") != 0) {
            res.set_header(name, value);
        }
    });
    if (response.body != nullptr && bodyLen > 0) {
        res.set_content(reinterpret_cast<const char *>(response.body), bodyLen,
                        contentType.empty() ? "text/plain" : contentType.c_str());
    } else if (!contentType.empty()) {
        res.set_header("Content-Type", contentType);
    }
}

void Dispatch(const httplib::Request &req, httplib::Response &res)
{
    ServerState &st = State();
    REST_RESOURCE *resource = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(st.routesMtx);
        auto it = st.routes.find(req.path);
        if (it != st.routes.end()) {
            resource = it->second;
        }
    }
    if (resource == nullptr) {
        Fail(res, 404);
        return;
    }
    HANDLE_REQUEST_FUNC fn = PickHandler(*resource, req.method);
    if (fn == nullptr) {
        Fail(res, 405);
        res.set_header("Allow", AllowedMethods(*resource));
        return;
    }
    CallHandler(fn, req, res);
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
    ServerState &st = State();
    try {
        std::unique_lock<std::shared_mutex> lock(st.routesMtx);
        st.routes[path] = resource;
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
    // cpp-httplib closes the listening socket only when it stops serving; a
    // server bound but never started must let go of its port here.
    if (st.server && st.listenFd >= 0) {
        close(st.listenFd);
    }
    st.listenFd = -1;
    st.server.reset();
    try {
        std::unique_ptr<httplib::Server> svr;
        // TLS when either switch asks for it.
        if (st.ssl || conf->isSsl != 0) {
            auto ssl = std::make_unique<httplib::SSLServer>(
                [](SSL_CTX &ctx) { return rest::SetupServerCtx(ctx); });
            if (!ssl->is_valid()) {
                return REST_ERR_TLS;
            }
            svr = std::move(ssl);
        } else {
            svr = std::make_unique<httplib::Server>();
        }
        // One catch-all route per method: the routing by exact path is ours,
        // and a route reads the request body before it runs (up to the cap).
        const char *all = ".*";
        svr->Get(all, Dispatch);
        svr->Post(all, Dispatch);
        svr->Put(all, Dispatch);
        svr->Delete(all, Dispatch);
        svr->Patch(all, Dispatch);
        svr->Options(all, Dispatch);
        svr->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
        svr->set_payload_max_length(kMaxRequestBody);
        svr->set_read_timeout(kReadTimeoutSec, 0);
        svr->set_write_timeout(kWriteTimeoutSec, 0);
        svr->set_keep_alive_max_count(kKeepAliveMaxRequests);
        // Small answers written in pieces must not wait for the peer's delayed ACK.
        svr->set_tcp_nodelay(true);
        // The listening socket is kept to apply the requested backlog, which
        // the library itself fixes at build time.
        auto listenFd = std::make_shared<int>(-1);
        svr->set_socket_options([listenFd](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
            // Commands the host runs must not inherit the port.
            fcntl(sock, F_SETFD, FD_CLOEXEC);
            *listenFd = sock;
        });
        if (!svr->bind_to_port(conf->ip, conf->port)) {
            return REST_ERR_BIND;
        }
        if (*listenFd >= 0 && conf->uiBacklog > 0) {
            int backlog = conf->uiBacklog > INT_MAX ? INT_MAX : static_cast<int>(conf->uiBacklog);
            listen(*listenFd, backlog);
        }
        st.server = std::move(svr);
        st.listenFd = *listenFd;
    } catch (...) {
        return REST_ERR_MEMORY;
    }
    return REST_OK;
}

REST_API REST_INT startServer(void)
{
    ServerState &st = State();
    httplib::Server *svr;
    {
        std::lock_guard<std::mutex> lock(st.mtx);
        if (!st.server || st.serving) {
            return REST_ERR_STATE;
        }
        st.serving = true;
        svr = st.server.get();
    }
    bool ok;
    {
        // The worker threads start from this one and inherit the mask.
        rest::SigpipeBlock noSigpipe;
        try {
            ok = svr->listen_after_bind();
        } catch (...) {
            ok = false;
        }
    }
    std::lock_guard<std::mutex> lock(st.mtx);
    st.serving = false;
    st.server.reset();
    st.listenFd = -1; // closed by the server when it stopped
    return ok ? REST_OK : REST_ERR_SERVE;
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
