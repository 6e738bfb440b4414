#include "NssInflate.h"

#include <climits>
#include <cstdlib>

#include <zlib.h>

NssInflateResult NssInflateBounded(const unsigned char *in, size_t inLen, size_t limit, unsigned char **out,
                                   size_t *outLen)
{
    *out = nullptr;
    *outLen = 0;
    if (in == nullptr || inLen > UINT_MAX) {
        return NSS_INFLATE_BAD;
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return NSS_INFLATE_NO_MEMORY;
    }
    // A guess from the usual ratios; the buffer doubles up to the limit
    // plus one byte, which is how a body that passes the limit is seen.
    size_t cap = inLen < 16384 ? 65536 : inLen * 4;
    if (cap > limit + 1) {
        cap = limit + 1;
    }
    unsigned char *buf = static_cast<unsigned char *>(malloc(cap));
    if (buf == nullptr) {
        inflateEnd(&zs);
        return NSS_INFLATE_NO_MEMORY;
    }
    zs.next_in = const_cast<unsigned char *>(in);
    zs.avail_in = static_cast<uInt>(inLen);
    size_t total = 0;
    NssInflateResult result = NSS_INFLATE_BAD;
    for (;;) {
        if (total == cap) {
            if (cap > limit) {
                result = NSS_INFLATE_TOO_BIG;
                break;
            }
            size_t next = cap * 2 > limit + 1 ? limit + 1 : cap * 2;
            unsigned char *grown = static_cast<unsigned char *>(realloc(buf, next));
            if (grown == nullptr) {
                result = NSS_INFLATE_NO_MEMORY;
                break;
            }
            buf = grown;
            cap = next;
        }
        size_t room = cap - total;
        zs.next_out = buf + total;
        zs.avail_out = static_cast<uInt>(room > UINT_MAX ? UINT_MAX : room);
        uInt before = zs.avail_out;
        int rc = inflate(&zs, Z_NO_FLUSH);
        total += before - zs.avail_out;
        if (rc == Z_STREAM_END) {
            result = total > limit ? NSS_INFLATE_TOO_BIG : NSS_INFLATE_OK;
            break;
        }
        if (rc == Z_BUF_ERROR && zs.avail_out != 0) {
            break; // input ended before the stream did
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            result = rc == Z_MEM_ERROR ? NSS_INFLATE_NO_MEMORY : NSS_INFLATE_BAD;
            break;
        }
    }
    inflateEnd(&zs);
    if (result != NSS_INFLATE_OK) {
        free(buf);
        return result;
    }
    *out = buf;
    *outLen = total;
    return NSS_INFLATE_OK;
}
