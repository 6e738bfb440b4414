// REST client over libcurl: one easy handle per call, so calls from many
// threads never share state.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "RestClientExtern.h"
#include "RestInternal.h"
#include "RestSigpipe.h"

namespace {

// The connect limit runs inside the total limit, so a handshake that takes its full 5 s leaves at
// most 55 s for the rest of the exchange.
constexpr long kConnectTimeoutMs = 5000; // TCP and TLS handshake
constexpr long kTotalTimeoutMs = 60000;  // whole exchange
constexpr long kStallTimeSec = 10;       // no byte at all for this long ends it
// 64 MiB. OnBody tests this before each append, so ex.body never grows past it, whatever length
// the server announces.
constexpr size_t kMaxResponseBody = 64u * 1024u * 1024u;
constexpr const char *kDefaultUnixSocket = "/run/rest/rest.sock";

// What one transfer has received so far. The curl callbacks fill it through their user pointer,
// then MapError reads it on failure and MakeResponse on success.
struct Exchange {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool tooLarge = false;
};

// Called by curl for each piece of the body. Returning anything but len makes curl stop with
// CURLE_WRITE_ERROR, and MapError then uses tooLarge to tell an oversized body from a failed
// allocation. A body of exactly the limit passes: with 10 bytes of room left, a piece of 10 is
// taken and one of 11 is refused.
size_t OnBody(char *data, size_t size, size_t n, void *user)
{
    Exchange *ex = static_cast<Exchange *>(user);
    size_t len = size * n;
    if (ex->body.size() + len > kMaxResponseBody) {
        ex->tooLarge = true;
        return 0; // aborts the transfer
    }
    // curl is C code, so no exception may pass through it. A failed append is reported through the
    // return value instead.
    try {
        ex->body.append(data, len);
    } catch (...) {
        return 0;
    }
    return len;
}

// Cuts blanks and line ends at both ends and keeps inner ones: for " a b \r\n" b is 1 and e is 3,
// so 3 characters, "a b", remain. Text made only of blanks gives an empty string.
std::string Trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

size_t OnHeader(char *data, size_t size, size_t n, void *user)
{
    Exchange *ex = static_cast<Exchange *>(user);
    size_t len = size * n;
    try {
        std::string line(data, len);
        // A status line starts a new header block, so only the headers that belong to the final
        // response reach the caller.
        if (line.compare(0, 5, "HTTP/") == 0) {
            ex->headers.clear(); // a new response (after 100 Continue or similar)
        } else {
            size_t colon = line.find(':');
            if (colon != std::string::npos && colon > 0) {
                ex->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
            }
        }
    } catch (...) {
        return 0;
    }
    return len;
}

bool HasCrLf(const char *s)
{
    return strpbrk(s, "\r\n") != nullptr;
}

bool IsUnixUrl(const char *url)
{
    return strncmp(url, "http://unix/", 12) == 0 || strcmp(url, "http://unix") == 0;
}

// Folds curl's codes into the REST_ERR values. The connect, total and stall limits all end as
// CURLE_OPERATION_TIMEDOUT and cannot be told apart by the caller.
REST_INT MapError(CURLcode rc, const Exchange &ex)
{
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return REST_ERR_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return REST_ERR_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR: return REST_ERR_TLS;
    case CURLE_WRITE_ERROR: return ex.tooLarge ? REST_ERR_TOO_LARGE : REST_ERR_MEMORY;
    case CURLE_OUT_OF_MEMORY: return REST_ERR_MEMORY;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return REST_ERR_PARAM;
    default: return REST_ERR_TRANSPORT;
    }
}

// Copies the exchange into heap blocks that the caller releases with freeRestResponse. Returns
// null when any allocation or header insertion fails.
ST_REST_RESPONSE *MakeResponse(long status, const Exchange &ex)
{
    // Zeroed memory keeps body and header null until they are set, so the failure path below can
    // hand over a half-built response.
    ST_REST_RESPONSE *rsp = static_cast<ST_REST_RESPONSE *>(calloc(1, sizeof(ST_REST_RESPONSE)));
    if (rsp == nullptr) {
        return nullptr;
    }
    rsp->retCode = static_cast<REST_INT>(status);
    // One byte more than the body, for a terminating NUL that body_len does not count. It also
    // keeps the size above zero for an empty body, so null here means failure.
    rsp->body = static_cast<REST_UCHAR *>(malloc(ex.body.size() + 1));
    rsp->header = tzo_restHeadContentCreate();
    bool ok = rsp->body != nullptr && rsp->header != nullptr;
    if (ok) {
        memcpy(rsp->body, ex.body.data(), ex.body.size());
        rsp->body[ex.body.size()] = '\0';
        rsp->body_len = ex.body.size();
        for (const auto &h : ex.headers) {
            if (tzo_restHeadContentAdd(rsp->header, h.first.c_str(), h.second.c_str()) != 0) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        // This also sets rsp to null, which is what the return below then reports.
        freeRestResponse(&rsp);
    }
    return rsp;
}

// Owns the curl handle and the request header list. curl does not copy the list, so it must live
// until the transfer is over; keeping both here frees them on every return and on an exception.
struct Easy {
    CURL *h = curl_easy_init();
    curl_slist *headers = nullptr;
    ~Easy()
    {
        curl_slist_free_all(headers);
        if (h != nullptr) {
            curl_easy_cleanup(h);
        }
    }
};

// On failure curl_slist_append returns null and leaves the old list intact. Assigning only on
// success keeps that list reachable for Easy to free.
bool AddHeader(curl_slist *&list, const std::string &line)
{
    curl_slist *n = curl_slist_append(list, line.c_str());
    if (n == nullptr) {
        return false;
    }
    list = n;
    return true;
}

} // namespace

extern "C" {

REST_API REST_INT sendRequest(const REST_CHAR *method, REST_INT type, ST_REST_REQUEST *request,
                              ST_REST_RESPONSE **response)
{
    if (response == nullptr) {
        return REST_ERR_PARAM;
    }
    *response = nullptr;
    // Only the POST is offered: the empty method text with type 2.
    if ((method != nullptr && method[0] != '\0') || type != 2) {
        return REST_ERR_PARAM;
    }
    if (request == nullptr || request->url == nullptr || request->url[0] == '\0' ||
        (request->body == nullptr && request->body_len > 0)) {
        return REST_ERR_PARAM;
    }
    // Global initialisation runs once per process, on the first call that gets past the parameter
    // checks. Its result is kept, so if it fails, every later call reports the same error without
    // trying again.
    static std::once_flag once;
    static CURLcode initRc = CURLE_OK;
    std::call_once(once, [] { initRc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (initRc != CURLE_OK) {
        return REST_ERR_MEMORY;
    }

    // Declared before Easy and so destroyed after it: the block still holds while the handle is
    // cleaned up, which may write to the connection.
    rest::SigpipeBlock noSigpipe; // a peer closing mid-write must not end the process
    try {
        Easy easy;
        if (easy.h == nullptr) {
            return REST_ERR_MEMORY;
        }
        bool expectSet = false;
        bool bad = false;
        bool oom = false;
        // The callback has no way to stop the walk, so bad and oom turn the remaining calls into
        // no-ops and are examined afterwards.
        rest::ForEachHeader(request->header, [&](const char *name, const char *value) {
            if (bad || oom) {
                return;
            }
            // A CR or LF would end the header line early and start another one, and a colon inside
            // the name would move the split between name and value.
            if (name[0] == '\0' || strchr(name, ':') != nullptr || HasCrLf(name) || HasCrLf(value)) {
                bad = true;
                return;
            }
            // curl frames the body from body_len; a second, possibly different
            // length would break the framing.
            if (strcasecmp(name, "Content-Length") == 0) {
                return;
            }
            expectSet = expectSet || strcasecmp(name, "Expect") == 0;
            // curl takes "Name:" with nothing after it as an order to drop that header. An empty
            // value is therefore written as "Name;", which curl sends as "Name:".
            std::string line = std::string(name) + (value[0] != '\0' ? ": " : ";") + value;
            oom = !AddHeader(easy.headers, line);
        });
        if (bad) {
            return REST_ERR_PARAM;
        }
        // No 100-continue round trip for larger bodies.
        if (oom || (!expectSet && !AddHeader(easy.headers, "Expect:"))) {
            return REST_ERR_MEMORY;
        }

        Exchange ex;
        CURL *h = easy.h;
        std::string caFile = rest::Env("REST_TLS_CA");
        std::string clientCert = rest::Env("REST_TLS_CLIENT_CERT");
        std::string clientKey = rest::Env("REST_TLS_CLIENT_KEY");
        std::string unixSocket = rest::Env("REST_UNIX_SOCKET");
        if (unixSocket.empty()) {
            unixSocket = kDefaultUnixSocket;
        }
        // The chain stops at the first option that fails. The size is given explicitly, so the
        // body may contain NUL bytes, and curl reads it from the caller's memory, which must stay
        // unchanged until the transfer ends. The empty proxy string overrides proxy settings from
        // the environment. Redirects are not followed, so a 302 is returned as the response.
        bool ok =
            curl_easy_setopt(h, CURLOPT_URL, request->url) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallTimeSec) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body_len)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                             request->body != nullptr ? reinterpret_cast<char *>(request->body) : "") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK;
        if (ok && request->cookie != nullptr && request->cookie[0] != '\0') {
            ok = curl_easy_setopt(h, CURLOPT_COOKIE, request->cookie) == CURLE_OK;
        }
        // Only the transport changes here: the URL still supplies the path and the Host header,
        // while the connection goes to the socket file.
        if (ok && IsUnixUrl(request->url)) {
            ok = curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, unixSocket.c_str()) == CURLE_OK;
        }
        if (ok && !caFile.empty()) {
            ok = curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str()) == CURLE_OK;
        }
        // Without a separate key path the certificate file is used for both, so it must then
        // contain the private key too.
        if (ok && !clientCert.empty()) {
            ok = curl_easy_setopt(h, CURLOPT_SSLCERT, clientCert.c_str()) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_SSLKEY, (clientKey.empty() ? clientCert : clientKey).c_str()) == CURLE_OK;
        }
        if (!ok) {
            return REST_ERR_MEMORY;
        }

        // Blocks until the exchange ends or a limit expires. On failure whatever arrived is
        // dropped and *response stays null.
        CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            return MapError(rc, ex);
        }
        // Any HTTP status counts as success here: a 404 or 500 gives REST_OK, with the status in
        // retCode.
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        *response = MakeResponse(status, ex);
        return *response != nullptr ? REST_OK : REST_ERR_MEMORY;
    } catch (...) {
        // The function has C linkage, so exceptions end here; Easy has already released the handle
        // by then.
        return REST_ERR_MEMORY;
    }
}

// Takes the address of the caller's pointer in order to clear it, which makes a second call with
// the same variable do nothing.
REST_API void freeRestResponse(ST_REST_RESPONSE **response)
{
    if (response == nullptr || *response == nullptr) {
        return;
    }
    free((*response)->body);
    tzo_restHeadContentDestory((*response)->header);
    free(*response);
    *response = nullptr;
}

} // extern "C"
