// Inflates peer bytes with the buffer forms, measuring first as the NSS
// plug-in does; the two forms must agree.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kpz_compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsigned int measured = 0;
    const bool ok = CBB::CCompression::GetUnZipBufferLength(data, unsigned(size), measured);
    std::vector<unsigned char> out(ok ? measured + 1 : 65536);
    unsigned int len = ok ? measured : unsigned(out.size());
    const bool stored = CBB::CCompression::UnZip(data, unsigned(size), out.data(), len);
    if (ok != stored || (ok && len != measured)) {
        abort();
    }
    if (stored) {
        // What inflated deflates again and inflates back to the same size.
        unsigned int zlen = 0;
        if (!CBB::CCompression::GetZipBufferLength(out.data(), len, zlen, CBB::CL_BEST_SPEED)) {
            abort();
        }
        std::vector<unsigned char> z(zlen);
        unsigned int zstored = zlen;
        unsigned int back = 0;
        if (!CBB::CCompression::Zip(out.data(), len, z.data(), zstored, CBB::CL_BEST_SPEED) || zstored != zlen ||
            !CBB::CCompression::GetUnZipBufferLength(z.data(), zstored, back) || back != len) {
            abort();
        }
    }
    return 0;
}
