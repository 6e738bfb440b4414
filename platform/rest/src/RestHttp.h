// HTTP/1.1 request reading and response writing of the REST server, kept
// apart from the sockets so that the parts that read peer input can be
// driven on their own.
#ifndef REST_HTTP_H
#define REST_HTTP_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "RestBuffer.h"

namespace rest {

// What one request may hold: a head of at most kMaxHead bytes and
// kMaxFields header lines (431 beyond), a body of at most kMaxBody (413).
constexpr size_t kMaxHead = 64u * 1024u;
constexpr size_t kMaxFields = 100;
constexpr size_t kMaxBody = 16u * 1024u * 1024u;

using Fields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;
    int version = 11;
    Fields fields; // as received, in order
    Bytes body;
    bool expectContinue = false;
};

// One request; a new parser per request.
class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    RequestParser();
    HttpRequest &request() { return m_req; }

    // put() with the limits of the whole head, which the base class counts
    // per call only: the bytes used, ec as put() sets it.
    size_t Feed(const char *data, size_t size, boost::beast::error_code &ec);

private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;
    using verb = boost::beast::http::verb;
    using field = boost::beast::http::field;

    void on_request_impl(verb, string_view method, string_view target, int version, error_code &ec) override;
    void on_response_impl(int, string_view, int, error_code &ec) override;
    void on_field_impl(field, string_view name, string_view value, error_code &ec) override;
    void on_header_impl(error_code &ec) override;
    void on_body_init_impl(const boost::optional<uint64_t> &length, error_code &ec) override;
    size_t on_body_impl(string_view body, error_code &ec) override;
    void on_chunk_header_impl(uint64_t, string_view, error_code &ec) override;
    size_t on_chunk_body_impl(uint64_t, string_view body, error_code &ec) override;
    void on_finish_impl(error_code &ec) override;

    size_t Append(string_view body, error_code &ec);

    HttpRequest m_req;
    size_t m_headBytes = 0;
};

// Status of a failed read: 431 for a head over its limits, 413 for a body
// over its limit, 400 for anything else that is not HTTP.
int StatusOfParseError(const boost::beast::error_code &ec);

// Percent-decoding; '+' as a blank only where plusIsSpace (query texts).
std::string DecodeUrl(const std::string &text, bool plusIsSpace);

// The path (decoded) and the decoded name/value pairs of the query.
void SplitTarget(const std::string &target, std::string *path, Fields *query);

// A whole response. Header lines whose name or value could break the
// framing (CR, LF, NUL, an empty or malformed name) are left out, as are
// Content-Length and Transfer-Encoding, which are the server's own.
Bytes SerializeResponse(int status, const Fields &headers, const char *contentType, const char *body, size_t bodyLen,
                        bool close);

} // namespace rest

#endif // REST_HTTP_H
