// zlib deflate and inflate of buffers, FILE streams and files.
#include "kpz_compression.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace CBB {
namespace {

const unsigned int kSlice = 16384;
const uint64_t kMaxTotal = UINT_MAX;

bool ValidLevel(int level)
{
    return level >= -1 && level <= 9;
}

std::unique_ptr<unsigned char[]> NewSlice()
{
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kSlice]);
}

// The slice a file pass reads into and the one it writes out of.
struct FileSlices {
    std::unique_ptr<unsigned char[]> in = NewSlice();
    std::unique_ptr<unsigned char[]> out = NewSlice();
    bool Made() const { return in && out; }
};

// Where the next piece of output goes: straight into the room left in the
// caller's buffer, else into the work slice (the measuring forms, and the
// check for more output once the caller's buffer is full). The slice is
// allocated when first needed: a stored call that fits never needs it.
class OutputSink {
public:
    OutputSink(unsigned char *out, uint64_t capacity) : m_out(out), m_capacity(capacity) {}

    bool Prepare(z_stream &zs)
    {
        const uint64_t room = m_out != nullptr ? m_capacity - m_total : 0;
        m_direct = room > 0;
        if (m_direct) {
            m_given = unsigned(room < kMaxDirect ? room : kMaxDirect);
            zs.next_out = m_out + m_total;
        } else {
            if (!m_slice && !(m_slice = NewSlice())) {
                return false;
            }
            m_given = kSlice;
            zs.next_out = m_slice.get();
        }
        zs.avail_out = m_given;
        return true;
    }

    // Counts what the last call produced; false when it does not fit the
    // caller's buffer or the 32-bit result.
    bool Take(const z_stream &zs)
    {
        const uint64_t n = m_given - zs.avail_out;
        if (m_out != nullptr && !m_direct && n > 0) {
            return false; // the caller's buffer is full and more came
        }
        m_total += n;
        return m_total <= kMaxTotal;
    }

    uint64_t Total() const { return m_total; }

private:
    static const unsigned kMaxDirect = 1u << 30;

    unsigned char *m_out;
    uint64_t m_capacity;
    std::unique_ptr<unsigned char[]> m_slice;
    uint64_t m_total = 0;
    unsigned m_given = 0;
    bool m_direct = false;
};

// Deflates in into out (NULL: count only) of the given capacity.
bool DeflateBuffer(const unsigned char *in, unsigned int inLen, unsigned char *out, uint64_t capacity, uint64_t &total,
                   int level)
{
    if (in == nullptr || !ValidLevel(level)) {
        return false;
    }
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) {
        return false;
    }
    OutputSink sink(out, capacity);
    bool ok = true;
    uint64_t fed = 0;
    int flush;
    do {
        const unsigned int n = unsigned(inLen - fed < kSlice ? inLen - fed : kSlice);
        flush = fed + n == inLen ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = const_cast<unsigned char *>(in + fed);
        zs.avail_in = n;
        do {
            if (!sink.Prepare(zs) || deflate(&zs, flush) == Z_STREAM_ERROR || !sink.Take(zs)) {
                ok = false;
            }
        } while (ok && zs.avail_out == 0);
        if (zs.avail_in != 0) {
            ok = false;
        }
        fed += n;
    } while (ok && flush != Z_FINISH);
    deflateEnd(&zs);
    total = sink.Total();
    return ok;
}

enum class InflateResult { Ended, Incomplete, Failed };

InflateResult InflateBuffer(const unsigned char *in, unsigned int inLen, unsigned char *out, uint64_t capacity,
                            uint64_t &total)
{
    if (in == nullptr) {
        return InflateResult::Failed;
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return InflateResult::Failed;
    }
    OutputSink sink(out, capacity);
    InflateResult result = InflateResult::Incomplete;
    if (inLen > 0) {
        // All the input at once: zlib copies the last 32 KiB of output into
        // its window whenever a call returns, so short input slices would
        // copy most of the output a second time.
        zs.next_in = const_cast<unsigned char *>(in);
        zs.avail_in = inLen;
        do {
            if (!sink.Prepare(zs)) {
                result = InflateResult::Failed;
                break;
            }
            const int ret = inflate(&zs, Z_NO_FLUSH);
            if (ret == Z_NEED_DICT || ret == Z_STREAM_ERROR || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR ||
                !sink.Take(zs)) {
                result = InflateResult::Failed;
            } else if (ret == Z_STREAM_END) {
                result = InflateResult::Ended;
            }
        } while (result == InflateResult::Incomplete && zs.avail_out == 0);
    }
    inflateEnd(&zs);
    total = sink.Total();
    return result;
}

bool WriteAll(FILE *out, const unsigned char *data, size_t n)
{
    return n == 0 || (fwrite(data, 1, n, out) == n && !ferror(out));
}

// Spelling test: same pointer, or the same text once every '/' and '\\' is
// skipped, both absolute or both relative.
bool SamePath(const char *a, const char *b)
{
    if (a == b) {
        return true;
    }
    if (a == nullptr || b == nullptr || (a[0] == '/') != (b[0] == '/')) {
        return false;
    }
    for (;;) {
        while (*a == '/' || *a == '\\') {
            ++a;
        }
        while (*b == '/' || *b == '\\') {
            ++b;
        }
        if (*a != *b) {
            return false;
        }
        if (*a == '\0') {
            return true;
        }
        ++a;
        ++b;
    }
}

// Same file: the spelling test, or two existing paths on one inode (a
// link, "./x" against "x").
bool SameFile(const char *a, const char *b)
{
    if (SamePath(a, b)) {
        return true;
    }
    struct stat sa, sb;
    return a != nullptr && b != nullptr && stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens the output for writing, truncated; refuses the file the input is
// open on, which is checked before anything is truncated.
FilePtr OpenOutput(const std::string &name, FILE *input)
{
    struct stat si, so;
    if (fstat(fileno(input), &si) != 0) {
        return nullptr;
    }
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    if (fstat(fd, &so) != 0 || (so.st_dev == si.st_dev && so.st_ino == si.st_ino) ||
        (S_ISREG(so.st_mode) && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
        close(fd);
    }
    return FilePtr(f);
}

// Runs a stream form from inPath to outName; the output's flush and close
// are part of the result (a full disk fails there).
template <typename Run>
bool RunOnFiles(const char *inPath, const std::string &outName, Run run)
{
    FilePtr in(fopen(inPath, "rb"));
    if (!in) {
        return false;
    }
    FilePtr out = OpenOutput(outName, in.get());
    if (!out) {
        return false;
    }
    bool ok = run(in.get(), out.get());
    ok = fflush(out.get()) == 0 && ok;
    ok = fclose(out.release()) == 0 && ok;
    return ok;
}

} // namespace

bool CCompression::GetZipBufferLength(const unsigned char *in, unsigned int inLen, unsigned int &outLen,
                                      enCompressionLevel level)
{
    uint64_t total = 0;
    const bool ok = DeflateBuffer(in, inLen, nullptr, 0, total, level);
    outLen = total <= kMaxTotal ? unsigned(total) : 0;
    return ok;
}

bool CCompression::Zip(const unsigned char *in, unsigned int inLen, unsigned char *out, unsigned int &outLen,
                       enCompressionLevel level)
{
    uint64_t total = 0;
    if (out == nullptr || !DeflateBuffer(in, inLen, out, outLen, total, level)) {
        outLen = 0;
        return false;
    }
    outLen = unsigned(total);
    return true;
}

bool CCompression::GetUnZipBufferLength(const unsigned char *in, unsigned int inLen, unsigned int &outLen)
{
    uint64_t total = 0;
    switch (InflateBuffer(in, inLen, nullptr, 0, total)) {
    case InflateResult::Ended: outLen = unsigned(total); return true;
    case InflateResult::Incomplete: outLen = unsigned(total); return false;
    case InflateResult::Failed:
        if (total > kMaxTotal) {
            outLen = 0;
        }
        return false;
    }
    return false;
}

bool CCompression::UnZip(const unsigned char *in, unsigned int inLen, unsigned char *out, unsigned int &outLen)
{
    uint64_t total = 0;
    if (out == nullptr || InflateBuffer(in, inLen, out, outLen, total) != InflateResult::Ended) {
        outLen = 0;
        return false;
    }
    outLen = unsigned(total);
    return true;
}

bool CCompression::Zip(FILE *in, FILE *out, enCompressionLevel level)
{
    if (in == nullptr || out == nullptr || !ValidLevel(level)) {
        return false;
    }
    FileSlices slices;
    if (!slices.Made()) {
        return false;
    }
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) {
        return false;
    }
    bool ok = true;
    int flush;
    do {
        const size_t n = fread(slices.in.get(), 1, kSlice, in);
        if (ferror(in)) {
            ok = false;
            break;
        }
        flush = feof(in) ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = slices.in.get();
        zs.avail_in = unsigned(n);
        do {
            zs.next_out = slices.out.get();
            zs.avail_out = kSlice;
            if (deflate(&zs, flush) == Z_STREAM_ERROR || !WriteAll(out, slices.out.get(), kSlice - zs.avail_out)) {
                ok = false;
            }
        } while (ok && zs.avail_out == 0);
        if (zs.avail_in != 0) {
            ok = false;
        }
    } while (ok && flush != Z_FINISH);
    deflateEnd(&zs);
    return ok;
}

bool CCompression::UnZip(FILE *in, FILE *out)
{
    if (in == nullptr || out == nullptr) {
        return false;
    }
    FileSlices slices;
    if (!slices.Made()) {
        return false;
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return false;
    }
    bool ok = true;
    bool ended = false;
    while (ok && !ended) {
        const size_t n = fread(slices.in.get(), 1, kSlice, in);
        if (n == 0) {
            break;
        }
        zs.next_in = slices.in.get();
        zs.avail_in = unsigned(n);
        do {
            zs.next_out = slices.out.get();
            zs.avail_out = kSlice;
            const int ret = inflate(&zs, Z_NO_FLUSH);
            if (ret == Z_NEED_DICT || ret == Z_STREAM_ERROR || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR ||
                !WriteAll(out, slices.out.get(), kSlice - zs.avail_out)) {
                ok = false;
            } else if (ret == Z_STREAM_END) {
                ended = true;
            }
        } while (ok && !ended && zs.avail_out == 0);
    }
    inflateEnd(&zs);
    return ok && ended;
}

bool CCompression::Zip(const char *inPath, const char *outPath, enCompressionLevel level)
{
    if (inPath == nullptr || !ValidLevel(level)) {
        return false;
    }
    std::string name;
    if (outPath != nullptr) {
        name = outPath;
        if (SameFile(inPath, outPath)) {
            name += ".zip";
        }
    } else {
        const char *dot = strrchr(inPath, '.');
        if (dot == nullptr || SamePath(dot, ".zip")) {
            name = std::string(inPath) + ".zip";
        } else {
            name = std::string(inPath, dot) + ".zip";
        }
    }
    return RunOnFiles(inPath, name, [level](FILE *in, FILE *out) { return Zip(in, out, level); });
}

bool CCompression::UnZip(const char *inPath, const char *outPath)
{
    if (inPath == nullptr || outPath == nullptr || SameFile(inPath, outPath)) {
        return false;
    }
    return RunOnFiles(inPath, outPath, [](FILE *in, FILE *out) { return UnZip(in, out); });
}

} // namespace CBB
