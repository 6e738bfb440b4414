// Reading of HTTP response heads as they come from the peer.
#ifndef KPZ_HTTP_RESPONSE_H
#define KPZ_HTTP_RESPONSE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace kpzhttp {

const size_t kMaxHeadSize = 64 * 1024;

struct ResponseHead {
    int status = 0; // 0: no readable status line
    bool hasContentLength = false;
    bool badContentLength = false; // not a plain decimal that fits 63 bits, or two different values
    int64_t contentLength = 0;
    bool chunked = false;
    bool hasChallenge = false; // a Digest challenge with quoted realm and nonce
    std::string realm;
    std::string nonce;
};

// True when the len bytes of text hold a control character (below 0x20, NUL
// included, or DEL): such text must not go into a request head.
bool HasControl(const char *text, size_t len);

// Length of the head (through its blank line) at the start of text, or 0
// while the blank line has not arrived.
size_t FindHeadEnd(const char *text, size_t len);

// The status of a status line "HTTP/x.y NNN ...", or 0.
int ParseStatusLine(const char *text, size_t len);

// Reads the status line and the headers of a complete head.
void ParseHead(const char *text, size_t len, ResponseHead *out);

} // namespace kpzhttp

#endif
