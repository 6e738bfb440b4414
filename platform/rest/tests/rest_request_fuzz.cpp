// Feeds arbitrary bytes to the server's request reader in the pieces a
// socket might deliver them, then decodes the target and answers, as the
// server does with what a peer sends.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "RestHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the piece size, the rest is the stream.
    size_t piece = 1 + data[0] % 64;
    std::string buffer;
    rest::RequestParser parser;
    boost::beast::error_code ec;
    for (size_t pos = 1; pos < size && !parser.is_done();) {
        size_t n = std::min(piece, size - pos);
        buffer.append(reinterpret_cast<const char *>(data + pos), n);
        pos += n;
        while (!buffer.empty() && !parser.is_done()) {
            ec = {};
            size_t used = parser.Feed(buffer.data(), buffer.size(), ec);
            buffer.erase(0, used);
            if (ec || used == 0) {
                break;
            }
        }
        if (ec && ec != boost::beast::http::error::need_more) {
            (void)rest::StatusOfParseError(ec);
            return 0;
        }
    }
    if (parser.is_header_done()) {
        rest::HttpRequest &req = parser.request();
        std::string path;
        rest::Fields query;
        rest::SplitTarget(req.target, &path, &query);
        rest::Bytes out = rest::SerializeResponse(200, req.fields, path.c_str(), req.body.data(), req.body.size(),
                                                  !parser.keep_alive());
        if (out.compare(0, 9, "HTTP/1.1 ") != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
