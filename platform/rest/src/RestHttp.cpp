/*
 * Turns the bytes of an HTTP/1.1 request into an HttpRequest, and builds the bytes of a response.
 * Feed hands input to Beast's parser, which calls back into the on_..._impl overrides; these copy
 * what they are given into m_req. A limit that is passed sets an error code, which
 * StatusOfParseError turns into the status to answer with. SplitTarget and DecodeUrl then take the
 * raw target apart, while SerializeResponse works from its arguments alone and shares no state
 * with the parser.
 */
#include "RestHttp.h"

#include <string.h>
#include <strings.h>

#include <algorithm>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

namespace rest {

namespace http = boost::beast::http;

RequestParser::RequestParser()
{
    header_limit(static_cast<uint32_t>(kMaxHead));
    body_limit(kMaxBody);
    // Stops after the head, so that what it took can be counted.
    eager(false);
}

size_t RequestParser::Feed(const char *data, size_t size, boost::beast::error_code &ec)
{
    // Noted before put(), because the call that completes the head must still be counted as head
    // bytes.
    bool inHead = !is_header_done();
    size_t used = put(boost::asio::const_buffer(data, size), ec);
    if (inHead) {
        m_headBytes += used;
        // Bytes that put() did not take come in again with the next call, so they are tested
        // against the limit but not added to the count. With 65,000 bytes taken and 600 pending,
        // 65,600 exceeds 65,536 and the read fails. Once the head is done, what is left belongs to
        // the body and counts as 0.
        size_t pending = is_header_done() ? 0 : size - used;
        if (m_headBytes + pending > kMaxHead) {
            ec = http::error::header_limit;
            return used;
        }
        if (is_header_done()) {
            // From here on one call may run through as much of the body as it is given.
            eager(true);
        }
    }
    return used;
}

void RequestParser::on_request_impl(verb, string_view method, string_view target, int version, error_code &)
{
    // The views point into the caller's input, so the text is copied before that buffer is reused.
    m_req.method.assign(method.data(), method.size());
    m_req.target.assign(target.data(), target.size());
    m_req.version = version;
}

void RequestParser::on_response_impl(int, string_view, int, error_code &ec)
{
    ec = http::error::bad_version; // never called for a request parser
}

void RequestParser::on_field_impl(field f, string_view name, string_view value, error_code &ec)
{
    // The check comes before the insertion: 100 fields are kept and the 101st ends the read with a
    // 431.
    if (m_req.fields.size() >= kMaxFields) {
        ec = http::error::header_limit;
        return;
    }
    m_req.fields.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    // The length is compared first because the view has no terminator; strncasecmp then stays
    // within its 12 characters.
    if (f == field::expect && value.size() == 12 && strncasecmp(value.data(), "100-continue", 12) == 0) {
        m_req.expectContinue = true;
    }
}

void RequestParser::on_header_impl(error_code &) {}

void RequestParser::on_body_init_impl(const boost::optional<uint64_t> &length, error_code &)
{
    // Room is made as the body arrives: a declared length alone must not
    // cost memory.
    if (length) {
        // A declared 10 MiB reserves only 65,536 bytes, and a declared 500 reserves 500. A chunked
        // body declares no length and reserves nothing.
        m_req.body.reserve(static_cast<size_t>(std::min<uint64_t>(*length, 64u * 1024u)));
    }
}

// Shared by plain and chunked bodies, so both meet the same limit on the total gathered so far. A
// piece that would pass it is refused whole.
size_t RequestParser::Append(string_view body, error_code &ec)
{
    if (m_req.body.size() + body.size() > kMaxBody) {
        ec = http::error::body_limit;
        return 0;
    }
    m_req.body.append(body.data(), body.size());
    return body.size();
}

size_t RequestParser::on_body_impl(string_view body, error_code &ec)
{
    return Append(body, ec);
}

void RequestParser::on_chunk_header_impl(uint64_t, string_view, error_code &) {}

size_t RequestParser::on_chunk_body_impl(uint64_t, string_view body, error_code &ec)
{
    return Append(body, ec);
}

void RequestParser::on_finish_impl(error_code &) {}

int StatusOfParseError(const boost::beast::error_code &ec)
{
    if (ec == http::error::header_limit) {
        return 431;
    }
    if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
        return 413;
    }
    return 400;
}

namespace {

// Gives 0 to 15 for a hex digit of either case, such as 11 for 'B', and -1 for anything else.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A token of RFC 9110: what a header name may be made of.
bool IsTokenChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool SafeName(const std::string &name)
{
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

bool SafeValue(const std::string &value)
{
    // The explicit length 3 keeps the NUL in the search set; without it the string would end
    // before that character.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

} // namespace

std::string DecodeUrl(const std::string &text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie within the text: "%2F" gives 2 * 16 + 15 = 47, a slash, while a
        // cut-off "%2" or a malformed "%zz" is copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            int hi = HexValue(text[i + 1]);
            int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                // Skips the blank rule below, so "%2B" stays a plus sign even in a query. Decoded
                // output is not scanned again: "%2541" becomes "%41".
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

void SplitTarget(const std::string &target, std::string *path, Fields *query)
{
    size_t q = target.find('?');
    *path = DecodeUrl(target.substr(0, q), false);
    query->clear();
    if (q == std::string::npos) {
        return;
    }
    std::string rest = target.substr(q + 1);
    size_t hash = rest.find('#');
    // The fragment is cut before decoding, so an encoded "%23" remains part of a value.
    if (hash != std::string::npos) {
        rest.resize(hash);
    }
    size_t pos = 0;
    // Splitting comes before decoding, so an encoded separator cannot split a pair: "a=1%262&b"
    // gives a = "1&2" and b = "". Empty pieces, as in "a&&b", are skipped.
    while (pos <= rest.size()) {
        size_t amp = rest.find('&', pos);
        std::string pair = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            std::string name = pair.substr(0, eq);
            // Only the first '=' separates, so "a=b=c" gives the value "b=c".
            std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
            query->emplace_back(DecodeUrl(name, true), DecodeUrl(value, true));
        }
        if (amp == std::string::npos) {
            break;
        }
        pos = amp + 1;
    }
}

Bytes SerializeResponse(int status, const Fields &headers, const char *contentType, const char *body, size_t bodyLen,
                        bool close)
{
    boost::beast::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
    Bytes out;
    out.reserve(128 + bodyLen);
    out += "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto &h : headers) {
        // These four headers are written below from the arguments; a second copy from the caller
        // could contradict them.
        if (!SafeName(h.first) || !SafeValue(h.second) || strcasecmp(h.first.c_str(), "Content-Length") == 0 ||
            strcasecmp(h.first.c_str(), "Transfer-Encoding") == 0 || strcasecmp(h.first.c_str(), "Connection") == 0 ||
            strcasecmp(h.first.c_str(), "Content-Type") == 0) {
            continue;
        }
        out += h.first;
        out += ": ";
        out += h.second;
        out += "\r\n";
    }
    std::string type = contentType != nullptr ? contentType : "";
    // A body without a type is labelled as plain text; an empty body without one gets no
    // Content-Type line.
    if (type.empty() && bodyLen > 0) {
        type = "text/plain";
    }
    if (!type.empty() && SafeValue(type)) {
        out += "Content-Type: ";
        out += type;
        out += "\r\n";
    }
    // Written even for 0, so that the peer knows where the response ends when the connection stays
    // open.
    out += "Content-Length: ";
    out += std::to_string(bodyLen);
    out += "\r\n";
    if (close) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    // With a length of 0 the body pointer is not touched and may be null.
    if (bodyLen > 0) {
        out.append(body, bodyLen);
    }
    return out;
}

} // namespace rest
