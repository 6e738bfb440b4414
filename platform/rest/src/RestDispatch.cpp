// Dispatch: routes, the handler call on the worker pools, and the replies
// built from what a handler returns.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "RestServerInternal.h"

namespace rest {

// An answer without body or content type; only the status, the given headers and the close flag go
// into it.
rest::Bytes ErrorResponse(int status, bool close, const rest::Fields &headers)
{
    return rest::SerializeResponse(status, headers, nullptr, nullptr, 0, close);
}

} // namespace rest

namespace {

using rest::ErrorResponse;
using rest::Peer;

// Path to resource, shared by all connections. Lookups take the lock shared and regResource takes
// it exclusively, so requests do not hold each other up.
struct Routes {
    std::shared_mutex mtx;
    std::unordered_map<std::string, REST_RESOURCE *> map;

    // Matches the whole path exactly: a resource at "/a" does not serve "/a/b". The lock covers
    // only the lookup, so the resource is used after it is released and must stay valid for as
    // long as requests may reach it.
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
// Lets allocRspBody, which gets no request argument, find the list of the running call. It is per
// thread, so a block allocated from another thread is not recorded and would not be sent.
thread_local BodyAllocs *t_allocs = nullptr;

// Owns one header list for the length of a call. p is null if creation failed, so it is checked
// before use. Copying is disabled because two owners would destroy the same list.
struct HeadList {
    REST_HEADCONTENTS_S *p = tzo_restHeadContentCreate();
    HeadList() = default;
    HeadList(const HeadList &) = delete;
    HeadList &operator=(const HeadList &) = delete;
    ~HeadList() { tzo_restHeadContentDestory(p); }
};

// Null means the resource does not offer the method, which Dispatch answers with 405. The
// comparison is case-sensitive, and HEAD is not mapped to the GET handler.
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

// Value of the Allow header in a 405 answer, for example "GET, PUT" when only those two handlers
// are set.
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
        // The first non-empty Cookie header wins; later ones remain visible only in the header
        // list.
        if (cookie[0] == '\0' && strcasecmp(kv.first.c_str(), "Cookie") == 0) {
            cookie = kv.second.c_str();
        }
    }
    // The request structure wants writable C strings, so the handler gets private copies and
    // cannot alter the connection's peer or path.
    std::string ip = peer.ip;
    std::string url = path;
    std::string cookieText = cookie;
    // Taken before the NUL is appended, so the handler sees the true length: a 5-byte body is
    // stored as 6 bytes but reported as 5.
    size_t bodyLen = req.body.size();
    // NUL-terminated so that handlers may read a text body as a string.
    req.body.push_back('\0');

    ST_REST_REQUEST request = {};
    request.ip = &ip[0];
    request.port = peer.port;
    request.url = &url[0];
    request.query = queryList.p;
    // Must come after push_back, which may move the body to new storage.
    request.body = reinterpret_cast<REST_UCHAR *>(&req.body[0]);
    request.body_len = bodyLen;
    request.cookie = &cookieText[0];
    request.header = reqHeaders.p;

    ST_REST_RESPONSE response = {};
    // Default status for a handler that sets none.
    response.retCode = 200;
    response.header = rspHeaders.p;

    BodyAllocs allocs;
    t_allocs = &allocs;
    REST_INT rc = fn(&request, &response);
    t_allocs = nullptr;

    // Frees the reply blocks on each return below. The return value is built first, so the body
    // has already been copied into the serialised response.
    struct FreeAllocs {
        BodyAllocs &a;
        ~FreeAllocs()
        {
            for (const auto &b : a.blocks) {
                free(b.first);
            }
        }
    } freeAllocs{allocs};

    // The handler's return code and the HTTP status are separate: a nonzero return gives 500
    // whatever retCode says, and so does a status outside 100 to 599.
    if (rc != 0 || response.retCode < 100 || response.retCode > 599) {
        return ErrorResponse(500, close);
    }
    // Only what allocRspBody handed out is sent, and never read past its size.
    size_t sendLen = 0;
    // With a block of 100 bytes and a body_len of 150, 100 bytes are sent. A pointer that matches
    // no block leaves sendLen at 0.
    if (response.body != nullptr) {
        for (const auto &b : allocs.blocks) {
            if (b.first == response.body) {
                sendLen = std::min(response.body_len, b.second);
            }
        }
    }
    // Content-Type is taken out of the list because SerializeResponse receives it as a separate
    // argument. If the handler set it more than once, the last value counts.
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

} // namespace

namespace rest {

// Called by Parse once the request is complete. Missing routes and methods are answered at once;
// otherwise the handler runs on a worker pool, so a slow one does not hold up the connection's
// strand.
template <bool Tls>
void Connection<Tls>::Dispatch()
{
    m_phase = Phase::Handling;
    // The body has fully arrived, so its share of the receiving budget goes back before the
    // handler starts, however long that takes.
    ReleaseBody();
    // The receive deadline must not close the connection while the handler works.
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
    // The pool is chosen by body size.
    net::thread_pool &workers = m_server.Workers(req.body.size());
    // self keeps the connection, and with it the parser that holds the request, alive until the
    // handler has finished. path and query are moved in because the locals end with this function.
    net::post(workers, [self = this->shared_from_this(), fn, path = std::move(path), query = std::move(query), close] {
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

// The template body is visible only in this source, so both variants are instantiated here for the
// callers elsewhere to link against.
template void Connection<false>::Dispatch();
template void Connection<true>::Dispatch();

} // namespace rest

extern "C" {

// Stores the pointer, not a copy, so the resource must outlive its registration. Registering the
// same path again replaces the earlier entry.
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

// Gives a handler zeroed memory for its reply. During a handler call the block is recorded and
// freed by CallHandler, so the handler must not free it; outside one, nothing here keeps track of
// it and it belongs to the caller.
REST_API REST_INT allocRspBody(REST_UCHAR **body, REST_SIZE_T size)
{
    if (body == nullptr) {
        return REST_ERR_PARAM;
    }
    // A size of 0 still allocates one byte, so null always means failure. The recorded size stays
    // 0 and nothing of it is sent.
    REST_UCHAR *p = static_cast<REST_UCHAR *>(calloc(size > 0 ? size : 1, 1));
    if (p == nullptr) {
        return REST_ERR_MEMORY;
    }
    if (t_allocs != nullptr) {
        try {
            t_allocs->blocks.emplace_back(p, size);
        } catch (...) {
            // A block that could not be recorded would be neither sent nor freed, so it is given
            // back and the call fails with *body untouched.
            free(p);
            return REST_ERR_MEMORY;
        }
    }
    *body = p;
    return REST_OK;
}

} // extern "C"
