// The agent's reply body: bounded Base64 decoding into a buffer of the
// body's length, then both return-code readers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "AlmJsonParser.h"
#include "Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 0x7fffffff) {
        return 0;
    }
    std::vector<char> body(data, data + size);
    std::vector<char> decoded(size, '\0');
    int outLen = 0;
    (void)tzo_alm_base64_decode(body.data(), static_cast<int>(size), decoded.data(), &outLen);
    if (outLen < 0 || static_cast<size_t>(outLen) > size * 3 / 4) {
        abort(); // the decoder wrote past what it may
    }
    (void)AlmJsonParser::GetRetCode(decoded.data());
    (void)AlmJsonParser::GetRetCodeEx(decoded.data());
    return 0;
}
