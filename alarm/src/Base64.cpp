/*
 * Converts bytes to Base64 text and back with two lookup tables that are filled at program start
 * and only read afterwards. The encoder maps 12 bits at a time to character pairs, in loops of
 * shrinking step, and pads the last one or two bytes. The decoder runs a fast loop over plain
 * groups of four and hands over to a tolerant character loop at the first blank, padding or other
 * special byte. Callers supply output buffers that are large enough, since neither direction can
 * check their size.
 */
#include "Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Sextet of each byte; 64 for "=", 65 for a skipped blank, 66 for invalid.
struct DecodeTable {
    // Filled during static initialization, so a static initializer in another source file must not
    // rely on it.
    uint8_t v[256];
    DecodeTable()
    {
        // Everything starts as invalid and the loops below overwrite the exceptions. A zero byte
        // stays 66, which makes the fast decoding loop stop at it.
        for (int i = 0; i < 256; ++i) {
            v[i] = 66;
        }
        for (int i = 0; i < 64; ++i) {
            v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
        }
        v[static_cast<unsigned char>('=')] = 64;
        v[static_cast<unsigned char>('\n')] = 65;
        v[static_cast<unsigned char>('\r')] = 65;
        v[static_cast<unsigned char>(' ')] = 65;
    }
};

const DecodeTable kDecode;

// The two characters of every 12-bit value, in output order.
struct PairTable {
    char v[4096][2];
    PairTable()
    {
        for (int i = 0; i < 4096; ++i) {
            // The upper six bits choose the first character, the lower six the second: 0x4d0 is 19
            // and 16, giving "TQ".
            v[i][0] = kAlphabet[i >> 6];
            v[i][1] = kAlphabet[i & 63];
        }
    }
};

const PairTable kPairs;

} // namespace

int tzo_alm_base64_encode(char *indata, int inlen, char *outdata, unsigned int *outlen)
{
    if (indata == nullptr || outdata == nullptr || inlen < 0) {
        return -1;
    }
    const unsigned char *in = reinterpret_cast<const unsigned char *>(indata);
    size_t n = static_cast<size_t>(inlen);
    char *out = outdata;
    size_t i = 0;
    // Two groups at a time from one 8-byte load (big-endian order), each
    // group as two 12-bit halves; the rest as single groups.
    for (; i + 8 <= n; i += 6) {
        // Eight bytes are loaded but six are used, hence the loop bound of i + 8. The copy permits
        // unaligned input, and the swap presumes a little-endian host. The first input byte then
        // sits in bits 56 to 63, so the four 12-bit halves start at bits 52, 40, 28 and 16.
        uint64_t w;
        memcpy(&w, in + i, sizeof(w));
        w = __builtin_bswap64(w);
        memcpy(out, kPairs.v[(w >> 52) & 0xfff], 2);
        memcpy(out + 2, kPairs.v[(w >> 40) & 0xfff], 2);
        memcpy(out + 4, kPairs.v[(w >> 28) & 0xfff], 2);
        memcpy(out + 6, kPairs.v[(w >> 16) & 0xfff], 2);
        out += 8;
    }
    // Takes a six-byte block that has fewer than two bytes after it, where the eight-byte load
    // would read past the input.
    for (; i + 6 <= n; i += 6) {
        uint32_t a = (static_cast<uint32_t>(in[i]) << 16) | (static_cast<uint32_t>(in[i + 1]) << 8) | in[i + 2];
        uint32_t b = (static_cast<uint32_t>(in[i + 3]) << 16) | (static_cast<uint32_t>(in[i + 4]) << 8) | in[i + 5];
        memcpy(out, kPairs.v[a >> 12], 2);
        memcpy(out + 2, kPairs.v[a & 0xfff], 2);
        memcpy(out + 4, kPairs.v[b >> 12], 2);
        memcpy(out + 6, kPairs.v[b & 0xfff], 2);
        out += 8;
    }
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (static_cast<uint32_t>(in[i]) << 16) | (static_cast<uint32_t>(in[i + 1]) << 8) | in[i + 2];
        memcpy(out, kPairs.v[v >> 12], 2);
        memcpy(out + 2, kPairs.v[v & 0xfff], 2);
        out += 4;
    }
    // One byte left gives two characters and "==": 0x4d becomes "TQ==". Two left give three and
    // "=": 0x4d 0x61 becomes "TWE=". With none left nothing is added.
    if (n - i == 1) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16;
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = '=';
        out[3] = '=';
        out += 4;
    } else if (n - i == 2) {
        uint32_t v = (static_cast<uint32_t>(in[i]) << 16) | (static_cast<uint32_t>(in[i + 1]) << 8);
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = '=';
        out += 4;
    }
    if (outlen != nullptr) {
        *outlen = static_cast<unsigned int>(out - outdata);
    }
    return 0;
}

int tzo_alm_base64_decode(char *indata, int inlen, char *outdata, int *outlen)
{
    // The multiple of 4 is checked on the raw length, so skipped blanks count too: "TWFu" with one
    // line feed is five characters and is refused.
    if (indata == nullptr || outdata == nullptr || inlen < 0 || inlen % 4 != 0) {
        return -1;
    }
    const unsigned char *in = reinterpret_cast<const unsigned char *>(indata);
    const unsigned char *end = in + inlen;
    unsigned char *out = reinterpret_cast<unsigned char *>(outdata);
    unsigned char *o = out;
    // Whole groups without blanks or padding, the common case.
    while (end - in >= 4) {
        uint8_t a = kDecode.v[in[0]], b = kDecode.v[in[1]], c = kDecode.v[in[2]], d = kDecode.v[in[3]];
        // Sextets stay below 64 and the three special codes all have bit 6 set, so one OR tests
        // four characters at once.
        if ((a | b | c | d) >= 64) {
            break;
        }
        uint32_t v =
            (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) | (static_cast<uint32_t>(c) << 6) | d;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
        in += 4;
    }
    // The rest, character by character: blanks skipped, "=" a zero sextet
    // that lowers the bytes per group for the whole remaining text.
    uint32_t acc = 0;
    int have = 0;
    int pads = 0;
    for (; in < end && *in != '\0'; ++in) {
        uint8_t s = kDecode.v[*in];
        if (s == 65) {
            continue;
        }
        if (s == 66) {
            // Groups decoded earlier remain in outdata, and *outlen is not set on this path.
            return -1;
        }
        if (s == 64) {
            ++pads;
            s = 0;
        }
        acc = (acc << 6) | s;
        if (++have == 4) {
            // For "TQ==" the accumulator is 0x4d0000 with two pads, so just the byte 0x4d is
            // written.
            int bytes = pads == 0 ? 3 : (pads == 1 ? 2 : 1);
            o[0] = static_cast<unsigned char>(acc >> 16);
            if (bytes > 1) {
                o[1] = static_cast<unsigned char>(acc >> 8);
            }
            if (bytes > 2) {
                o[2] = static_cast<unsigned char>(acc);
            }
            o += bytes;
            acc = 0;
            have = 0;
        }
    }
    // A last group with fewer than four characters, blanks not counted, writes nothing, and the
    // call still returns 0.
    if (outlen != nullptr) {
        *outlen = static_cast<int>(o - out);
    }
    return 0;
}
