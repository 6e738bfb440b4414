// Response heads straight from a peer: the head finder, the status line and
// the header reader must hold up against anything.
#include <stddef.h>
#include <stdint.h>

#include "HttpResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    size_t end = kpzhttp::FindHeadEnd(text, size);
    if (end > size) {
        __builtin_trap();
    }
    kpzhttp::ResponseHead head;
    kpzhttp::ParseHead(text, end != 0 ? end : size, &head);
    int status = kpzhttp::ParseStatusLine(text, size);
    if (status < 0 || status > 999 || head.contentLength < 0) {
        __builtin_trap();
    }
    return 0;
}
