#include "HttpResponse.h"

#include <string.h>
#include <strings.h>

namespace kpzhttp {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool NameIs(const char *name, size_t len, const char *want)
{
    return len == strlen(want) && strncasecmp(name, want, len) == 0;
}

// A plain decimal that fits 63 bits.
bool ParseLength(const std::string &v, int64_t *out)
{
    if (v.empty() || v.size() > 19) {
        return false;
    }
    uint64_t n = 0;
    for (char c : v) {
        if (!IsDigit(c)) {
            return false;
        }
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    *out = static_cast<int64_t>(n);
    return true;
}

bool HasChunkedToken(const std::string &v)
{
    size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && (IsSpace(v[i]) || v[i] == ',')) {
            ++i;
        }
        size_t start = i;
        while (i < v.size() && v[i] != ',' && v[i] != ';' && !IsSpace(v[i])) {
            ++i;
        }
        if (i - start == 7 && strncasecmp(v.c_str() + start, "chunked", 7) == 0) {
            return true;
        }
        while (i < v.size() && v[i] != ',') {
            ++i;
        }
    }
    return false;
}

// The quoted realm and nonce of a Digest challenge; false when either is
// missing or a quoted value lacks its closing quote.
bool ParseDigestChallenge(const std::string &v, std::string *realm, std::string *nonce)
{
    if (v.size() < 7 || strncasecmp(v.c_str(), "Digest", 6) != 0 || !IsSpace(v[6])) {
        return false;
    }
    bool haveRealm = false;
    bool haveNonce = false;
    size_t i = 6;
    while (i < v.size()) {
        while (i < v.size() && (IsSpace(v[i]) || v[i] == ',')) {
            ++i;
        }
        size_t nameStart = i;
        while (i < v.size() && v[i] != '=' && v[i] != ',' && !IsSpace(v[i])) {
            ++i;
        }
        const std::string name = v.substr(nameStart, i - nameStart);
        while (i < v.size() && IsSpace(v[i])) {
            ++i;
        }
        if (i >= v.size() || v[i] != '=') {
            continue;
        }
        ++i;
        while (i < v.size() && IsSpace(v[i])) {
            ++i;
        }
        std::string value;
        bool quoted = false;
        if (i < v.size() && v[i] == '"') {
            size_t close = v.find('"', i + 1);
            if (close == std::string::npos) {
                return false; // the rest of the line is no value
            }
            value = v.substr(i + 1, close - i - 1);
            quoted = true;
            i = close + 1;
        } else {
            size_t start = i;
            while (i < v.size() && v[i] != ',' && !IsSpace(v[i])) {
                ++i;
            }
            value = v.substr(start, i - start);
        }
        if (!quoted) {
            continue;
        }
        if (!haveRealm && strcasecmp(name.c_str(), "realm") == 0) {
            *realm = value;
            haveRealm = true;
        } else if (!haveNonce && strcasecmp(name.c_str(), "nonce") == 0) {
            *nonce = value;
            haveNonce = true;
        }
    }
    // Both go back to the server inside our own request head.
    return haveRealm && haveNonce && !HasControl(realm->data(), realm->size()) &&
           !HasControl(nonce->data(), nonce->size());
}

} // namespace

bool HasControl(const char *text, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

size_t FindHeadEnd(const char *text, size_t len)
{
    // A blank line: "\r\n\r\n", "\n\n" or "\r\n\n".
    for (size_t i = 0; i + 1 < len; ++i) {
        if (text[i] != '\n') {
            continue;
        }
        if (text[i + 1] == '\n') {
            return i + 2;
        }
        if (text[i + 1] == '\r' && i + 2 < len && text[i + 2] == '\n') {
            return i + 3;
        }
    }
    return 0;
}

int ParseStatusLine(const char *text, size_t len)
{
    const char *nl = static_cast<const char *>(memchr(text, '\n', len));
    size_t lineLen = nl != nullptr ? static_cast<size_t>(nl - text) : len;
    if (lineLen < 5 || memcmp(text, "HTTP/", 5) != 0) {
        return 0;
    }
    const char *sp = static_cast<const char *>(memchr(text, ' ', lineLen));
    if (sp == nullptr) {
        return 0;
    }
    size_t at = static_cast<size_t>(sp - text) + 1;
    if (at + 3 > lineLen || !IsDigit(text[at]) || !IsDigit(text[at + 1]) || !IsDigit(text[at + 2])) {
        return 0;
    }
    if (at + 3 < lineLen && text[at + 3] != ' ' && text[at + 3] != '\r') {
        return 0;
    }
    return (text[at] - '0') * 100 + (text[at + 1] - '0') * 10 + (text[at + 2] - '0');
}

void ParseHead(const char *text, size_t len, ResponseHead *out)
{
    *out = ResponseHead();
    out->status = ParseStatusLine(text, len);
    const char *nl = static_cast<const char *>(memchr(text, '\n', len));
    size_t pos = nl != nullptr ? static_cast<size_t>(nl - text) + 1 : len;
    while (pos < len) {
        const char *end = static_cast<const char *>(memchr(text + pos, '\n', len - pos));
        size_t lineEnd = end != nullptr ? static_cast<size_t>(end - text) : len;
        size_t next = end != nullptr ? lineEnd + 1 : len;
        if (lineEnd > pos && text[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        const char *line = text + pos;
        size_t lineLen = lineEnd - pos;
        pos = next;
        // A header's name starts its line; folded continuation lines are skipped.
        if (lineLen == 0 || IsSpace(line[0])) {
            continue;
        }
        const char *colon = static_cast<const char *>(memchr(line, ':', lineLen));
        if (colon == nullptr) {
            continue;
        }
        const size_t nameLen = static_cast<size_t>(colon - line);
        size_t v = nameLen + 1;
        while (v < lineLen && IsSpace(line[v])) {
            ++v;
        }
        size_t vEnd = lineLen;
        while (vEnd > v && IsSpace(line[vEnd - 1])) {
            --vEnd;
        }
        const std::string value(line + v, vEnd - v);
        if (NameIs(line, nameLen, "Content-Length")) {
            int64_t n = 0;
            if (!ParseLength(value, &n) || (out->hasContentLength && n != out->contentLength)) {
                out->badContentLength = true;
            } else {
                out->hasContentLength = true;
                out->contentLength = n;
            }
        } else if (NameIs(line, nameLen, "Transfer-Encoding")) {
            out->chunked = out->chunked || HasChunkedToken(value);
        } else if (NameIs(line, nameLen, "WWW-Authenticate") && !out->hasChallenge) {
            std::string realm, nonce;
            if (ParseDigestChallenge(value, &realm, &nonce)) {
                out->hasChallenge = true;
                out->realm = realm;
                out->nonce = nonce;
            }
        }
    }
}

} // namespace kpzhttp
