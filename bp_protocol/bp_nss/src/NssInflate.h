// Bounded inflation of a received body.
#ifndef NSS_INFLATE_H
#define NSS_INFLATE_H

#include <cstddef>

enum NssInflateResult {
    NSS_INFLATE_OK = 0,
    NSS_INFLATE_TOO_BIG = 1, // the body passes the limit: inflation stopped there
    NSS_INFLATE_BAD = 2,     // not a whole zlib stream
    NSS_INFLATE_NO_MEMORY = 3
};

// Inflates the zlib stream in into a buffer of its own (released with
// free), never producing more than limit bytes. Bytes after the end of the
// stream are ignored.
NssInflateResult NssInflateBounded(const unsigned char *in, size_t inLen, size_t limit, unsigned char **out,
                                   size_t *outLen);

#endif
