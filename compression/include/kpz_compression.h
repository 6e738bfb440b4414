/*
 * CBB::CCompression (libcompression): zlib deflate and inflate of memory
 * buffers, FILE streams and files.
 *
 * Every stream is a bare zlib stream (RFC 1950: two-byte header, deflate
 * data, Adler-32), whatever the output file is called: the path form of Zip
 * names its output "*.zip", but writes no ZIP archive.
 *
 * All members are static, keep no state and may run on any number of
 * threads at once. Memory per call: two 16 KiB work slices plus zlib's own
 * state. Results: true = success.
 *
 * Sizes are unsigned int: an input whose compressed or inflated size would
 * pass 4 GiB - 1 fails (the measuring forms then set outLen to 0).
 */
#ifndef KPZ_COMPRESSION_H
#define KPZ_COMPRESSION_H

#include <cstdio>

#define KPZ_COMPRESSION_API __attribute__((visibility("default")))

namespace CBB {

/* zlib's deflate levels, passed through unchanged; 2..8 by value. */
enum enCompressionLevel {
    CL_DEFAULT_COMPRESSION = -1,
    CL_NO_COMPRESSION = 0,
    CL_BEST_SPEED = 1,
    CL_BEST_COMPRESSION = 9,
};

class KPZ_COMPRESSION_API CCompression {
public:
    /* Exact size of the stream Zip would make for this input and level. */
    static bool GetZipBufferLength(const unsigned char *in, unsigned int inLen, unsigned int &outLen,
                                   enCompressionLevel level);
    /* outLen: capacity of out on entry, stream size on success (0 on failure). */
    static bool Zip(const unsigned char *in, unsigned int inLen, unsigned char *out, unsigned int &outLen,
                    enCompressionLevel level);

    /*
     * Exact inflated size; true only when the stream ends properly (bytes
     * after its end are ignored). A truncated stream leaves the count
     * inflated so far in outLen.
     */
    static bool GetUnZipBufferLength(const unsigned char *in, unsigned int inLen, unsigned int &outLen);
    /* outLen: capacity on entry, inflated size on success (0 on failure). */
    static bool UnZip(const unsigned char *in, unsigned int inLen, unsigned char *out, unsigned int &outLen);

    /* From the current position of in to its end; neither stream is closed. */
    static bool Zip(FILE *in, FILE *out, enCompressionLevel level);
    /* One zlib stream from in; neither stream is closed. */
    static bool UnZip(FILE *in, FILE *out);

    /*
     * Output name: outPath, or outPath + ".zip" when it names the input
     * file; without outPath the input's extension is replaced by ".zip"
     * (a name without a dot, or ending in ".zip", gets ".zip" appended).
     * The input is never opened for writing. A failed compression leaves
     * the partly written output in place.
     */
    static bool Zip(const char *inPath, const char *outPath, enCompressionLevel level);
    /* Both paths required and naming different files. */
    static bool UnZip(const char *inPath, const char *outPath);
};

} // namespace CBB

#endif /* KPZ_COMPRESSION_H */
