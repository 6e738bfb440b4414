// Buffers, streams and files through CBB::CCompression, checked against
// an implementation that is not ours (Python's zlib module) and against
// zlib's own one-shot functions.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RestTestSupport.h"

#include "kpz_compression.h"

using CBB::CCompression;
using CBB::enCompressionLevel;
using Bytes = std::vector<unsigned char>;

namespace {
// Every byte zlib's inflate produced in this process, the library's calls
// included: the executable's inflate below stands in front of zlib's.
std::atomic<uint64_t> g_inflated{0};
} // namespace

// Forwards each call unchanged to zlib and adds the growth of total_out to g_inflated, so a test
// can read the counter before and after a library call and learn how much that call really
// inflated.
extern "C" int inflate(z_streamp strm, int flush)
{
    using Fn = int (*)(z_streamp, int);
    // RTLD_NEXT skips the executable's own definition. An ordinary lookup would find this function
    // again and recurse without end. The static is resolved once, on the first call.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "inflate"));
    // total_out runs over the whole life of the stream, so only the difference across this call
    // may be counted. A null stream is still passed on and adds nothing.
    const uLong before = strm != nullptr ? strm->total_out : 0;
    const int r = real(strm, flush);
    if (strm != nullptr) {
        g_inflated += strm->total_out - before;
    }
    return r;
}

namespace {

// Exactly the range ValidLevel accepts, -1 to 9, so loops over it reach the levels that have no
// enumerator too.
const int kLevels[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

enCompressionLevel Level(int l)
{
    return static_cast<enCompressionLevel>(l);
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Each byte is the
// low eight bits of one generator value.
Bytes RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &c : b) {
        c = static_cast<unsigned char>(gen());
    }
    return b;
}

// Compressible text-like data.
Bytes TextBytes(size_t n)
{
    static const char *words[] = {"select ", "alarm ", "link ", "record ", "value=", "42 ", "\n", "<node/> "};
    std::mt19937 gen(7);
    Bytes b;
    // Whole words are appended until at least n bytes are there, and the resize then cuts the last
    // one. For n = 10, a word of 7 bytes and one of 6 give 13, cut to 10.
    while (b.size() < n) {
        // The modulus must stay equal to the number of entries in words.
        const char *w = words[gen() % 8];
        b.insert(b.end(), w, w + strlen(w));
    }
    b.resize(n);
    return b;
}

// The ASSERT leaves only this helper: on a failed write the calling test is marked failed but runs
// on.
void WriteFile(const std::string &path, const Bytes &b)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    ASSERT_TRUE(f.good()) << path;
}

// A file that cannot be opened reads as empty, so callers for whom that matters also check that
// the result is not empty.
Bytes ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class CompressionTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests may rely on m_dir being set.
    void SetUp() override
    {
        m_scratch = std::make_unique<resttest::TempDir>(resttest::CurrentDir() + "/cmp");
        m_dir = m_scratch->path();
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { EXPECT_TRUE(m_scratch->Remove()); }

    std::string Path(const std::string &name) const { return m_dir + "/" + name; }

    // Runs a Python script with the zlib module; arguments are paths.
    int Python(const std::string &code, const std::string &args = "")
    {
        const std::string script = Path("peer.py");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the script before python3 is started. Each call overwrites the previous script.
        std::ofstream(script) << "import sys, zlib\n" << code << "\n";
        const std::string cmd = "python3 '" + script + "' " + args;
        // Zero only when the interpreter ran and the script exited normally. A failed Python
        // assert gives a non-zero status, which the tests compare with 0.
        return system(cmd.c_str());
    }

    // Measures, then stores into a buffer of exactly that size, so every use also checks that the
    // two forms agree. The checks are EXPECT because an ASSERT cannot return from a function with
    // a result.
    Bytes ZipBuffer(const Bytes &in, int level)
    {
        unsigned int len = 0;
        EXPECT_TRUE(CCompression::GetZipBufferLength(in.data(), unsigned(in.size()), len, Level(level)));
        Bytes out(len);
        unsigned int cap = len;
        EXPECT_TRUE(CCompression::Zip(in.data(), unsigned(in.size()), out.data(), cap, Level(level)));
        EXPECT_EQ(len, cap);
        return out;
    }

    std::unique_ptr<resttest::TempDir> m_scratch;
    std::string m_dir;
};

TEST_F(CompressionTest, EmptyInputStreams)
{
    const struct {
        int level;
        Bytes stream;
    } cases[] = {
        {-1, {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {9, {0x78, 0xda, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {0, {0x78, 0x01, 0x01, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01}},
    };
    // Zip refuses a null input even when the length is 0, and an empty vector may hand out null,
    // so a real address is used.
    const unsigned char none[1] = {0};
    for (const auto &c : cases) {
        // Starting from a value that no case expects shows that the call really stored the length.
        unsigned int len = 999;
        ASSERT_TRUE(CCompression::GetZipBufferLength(none, 0, len, Level(c.level)));
        EXPECT_EQ(c.stream.size(), len);
        Bytes out(len);
        unsigned int cap = len;
        ASSERT_TRUE(CCompression::Zip(none, 0, out.data(), cap, Level(c.level)));
        EXPECT_EQ(c.stream, out) << c.level;
        // One byte short: with 7 of 8 bytes the caller's buffer fills, the next deflate call goes
        // to the work slice, and the byte that appears there makes the sink report failure.
        cap = len - 1;
        EXPECT_FALSE(CCompression::Zip(none, 0, out.data(), cap, Level(c.level)));
        EXPECT_EQ(0u, cap);

        unsigned int size = 999;
        EXPECT_TRUE(CCompression::GetUnZipBufferLength(c.stream.data(), unsigned(c.stream.size()), size));
        EXPECT_EQ(0u, size);
        unsigned char sink[1];
        // A capacity of 0 is enough for an empty result: the sink uses its own slice from the
        // start, and nothing arrives in it that would have needed room.
        size = 0;
        EXPECT_TRUE(CCompression::UnZip(c.stream.data(), unsigned(c.stream.size()), sink, size));
    }
}

// Bad levels and null pointers must be refused before any work. The storing forms also set the
// length to 0, which tells a caller that nothing in the buffer may be used.
TEST_F(CompressionTest, BadArguments)
{
    const Bytes data = TextBytes(100);
    unsigned char out[256];
    for (int level : {-2, 10, 100}) {
        unsigned int len = sizeof out;
        EXPECT_FALSE(CCompression::GetZipBufferLength(data.data(), 100, len, Level(level)));
        len = sizeof out;
        EXPECT_FALSE(CCompression::Zip(data.data(), 100, out, len, Level(level)));
        EXPECT_EQ(0u, len);
    }
    unsigned int len = sizeof out;
    EXPECT_FALSE(CCompression::GetZipBufferLength(nullptr, 10, len, CBB::CL_DEFAULT_COMPRESSION));
    EXPECT_FALSE(CCompression::Zip(nullptr, 10, out, len, CBB::CL_DEFAULT_COMPRESSION));
    len = sizeof out;
    EXPECT_FALSE(CCompression::Zip(data.data(), 100, nullptr, len, CBB::CL_DEFAULT_COMPRESSION));
    EXPECT_FALSE(CCompression::GetUnZipBufferLength(nullptr, 10, len));
    EXPECT_FALSE(CCompression::UnZip(nullptr, 10, out, len));
    const Bytes z = ZipBuffer(data, -1);
    len = sizeof out;
    EXPECT_FALSE(CCompression::UnZip(z.data(), unsigned(z.size()), nullptr, len));
    // The null check comes before the first read or write, so the real stdout here and stdin below
    // are left alone.
    EXPECT_FALSE(CCompression::Zip(static_cast<FILE *>(nullptr), stdout, CBB::CL_DEFAULT_COMPRESSION));
    EXPECT_FALSE(CCompression::UnZip(stdin, static_cast<FILE *>(nullptr)));
    EXPECT_FALSE(CCompression::Zip(static_cast<const char *>(nullptr), "x", CBB::CL_DEFAULT_COMPRESSION));
    EXPECT_FALSE(CCompression::UnZip(static_cast<const char *>(nullptr), "x"));
    EXPECT_FALSE(CCompression::UnZip(Path("in").c_str(), static_cast<const char *>(nullptr)));

    // A bad level on paths touches no file.
    WriteFile(Path("in"), data);
    EXPECT_FALSE(CCompression::Zip(Path("in").c_str(), Path("out").c_str(), Level(10)));
    EXPECT_FALSE(Exists(Path("out")));
    EXPECT_FALSE(Exists(Path("in.zip")));
}

// Our streams are exactly zlib's (no prefix, no other header), and Python
// inflates them at every level.
TEST_F(CompressionTest, PythonInflatesOurStreams)
{
    // 70000 compressible bytes and 30000 random ones make 100000, which is six full input slices
    // of 16384 and a seventh of 1696, so the stream is built across several deflate calls.
    Bytes data = TextBytes(70000);
    const Bytes noise = RandomBytes(30000, 1);
    data.insert(data.end(), noise.begin(), noise.end());
    std::string args;
    for (int level : kLevels) {
        const Bytes z = ZipBuffer(data, level);
        // compressBound gives a size that is enough for any level. compress2 then lowers refLen to
        // the real size, and the buffer is cut to it before comparing.
        uLongf refLen = compressBound(uLong(data.size()));
        Bytes ref(refLen);
        ASSERT_EQ(Z_OK, compress2(ref.data(), &refLen, data.data(), uLong(data.size()), level));
        ref.resize(refLen);
        if (level != 0) { // stored blocks follow the input slicing
            EXPECT_EQ(ref, z) << level;
        }
        // The shift by one keeps a minus sign out of the file name: level -1 becomes z0 and level
        // 9 becomes z10.
        const std::string name = Path("z" + std::to_string(level + 1));
        WriteFile(name, z);
        args += " '" + name + "'";
    }
    WriteFile(Path("plain"), data);
    // eof shows that the stream has a proper end and an empty unused_data that nothing follows it,
    // so a stream with extra bytes would fail even if its content were right.
    ASSERT_EQ(0, Python("want = open(sys.argv[1], 'rb').read()\n"
                        "for p in sys.argv[2:]:\n"
                        "    d = zlib.decompressobj()\n"
                        "    got = d.decompress(open(p, 'rb').read())\n"
                        "    assert d.eof and not d.unused_data and got == want, p\n",
                        "'" + Path("plain") + "'" + args));
}

TEST_F(CompressionTest, WeInflatePythonStreams)
{
    const Bytes data = TextBytes(200000);
    WriteFile(Path("plain"), data);
    // Leaves one file per level, plain.-1 to plain.9, for the loop below, and plain.dict, which
    // can only be inflated with the dictionary given to compressobj.
    ASSERT_EQ(0, Python("data = open(sys.argv[1], 'rb').read()\n"
                        "for level in range(-1, 10):\n"
                        "    open(sys.argv[1] + '.%d' % level, 'wb').write(zlib.compress(data, level))\n"
                        "c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, b'select alarm')\n"
                        "open(sys.argv[1] + '.dict', 'wb').write(c.compress(data) + c.flush())\n",
                        "'" + Path("plain") + "'"));
    for (int level : kLevels) {
        const Bytes z = ReadFile(Path("plain." + std::to_string(level)));
        ASSERT_FALSE(z.empty());
        unsigned int size = 0;
        ASSERT_TRUE(CCompression::GetUnZipBufferLength(z.data(), unsigned(z.size()), size)) << level;
        EXPECT_EQ(data.size(), size);
        // The extra byte is a guard: the call is told only about size bytes, so the guard must
        // keep its value.
        Bytes out(size + 1, 0xEE);
        unsigned int cap = size;
        ASSERT_TRUE(CCompression::UnZip(z.data(), unsigned(z.size()), out.data(), cap));
        EXPECT_EQ(size, cap);
        EXPECT_EQ(0, memcmp(out.data(), data.data(), data.size()));
        EXPECT_EQ(0xEE, out[size]); // nothing past the capacity

        cap = size - 1;
        EXPECT_FALSE(CCompression::UnZip(z.data(), unsigned(z.size()), out.data(), cap));
        EXPECT_EQ(0u, cap);

        // Truncated: the measuring form reports what it got so far.
        const unsigned half = unsigned(z.size() / 2);
        size = 0;
        EXPECT_FALSE(CCompression::GetUnZipBufferLength(z.data(), half, size));
        EXPECT_GT(size, 0u);
        EXPECT_LT(size, data.size());
        // There is room for the whole result here, so the failure can only come from the missing
        // end of the stream.
        cap = unsigned(out.size());
        EXPECT_FALSE(CCompression::UnZip(z.data(), half, out.data(), cap));
        EXPECT_EQ(0u, cap);
        const unsigned allButLast = unsigned(z.size() - 1); // Adler-32 incomplete
        // All the data can be inflated at this point, yet without the complete checksum inflate
        // does not report the end, so the result stays Incomplete and UnZip fails.
        cap = unsigned(out.size());
        EXPECT_FALSE(CCompression::UnZip(z.data(), allButLast, out.data(), cap));

        // Trailing bytes after the end are ignored.
        Bytes tail = z;
        tail.insert(tail.end(), {'j', 'u', 'n', 'k'});
        cap = unsigned(out.size());
        EXPECT_TRUE(CCompression::UnZip(tail.data(), unsigned(tail.size()), out.data(), cap));
        EXPECT_EQ(data.size(), cap);

        // A changed byte fails (checksum or data error).
        Bytes bad = z;
        // The last four bytes are the checksum, so this flips one bit in it: the data inflates as
        // before and the mismatch is found only at the end.
        bad[bad.size() - 2] ^= 0x40;
        cap = unsigned(out.size());
        EXPECT_FALSE(CCompression::UnZip(bad.data(), unsigned(bad.size()), out.data(), cap));
        EXPECT_EQ(0u, cap);
    }
    // A stream that needs a preset dictionary is refused.
    const Bytes dict = ReadFile(Path("plain.dict"));
    unsigned int size = 12345;
    EXPECT_FALSE(CCompression::GetUnZipBufferLength(dict.data(), unsigned(dict.size()), size));
    // When inflating fails outright, the measuring form leaves outLen as it was, unless the count
    // had passed the 32-bit limit. A truncated stream, in contrast, stores its count.
    EXPECT_EQ(12345u, size);
    const Bytes junk = RandomBytes(1000, 3);
    EXPECT_FALSE(CCompression::GetUnZipBufferLength(junk.data(), unsigned(junk.size()), size));
}

TEST_F(CompressionTest, FileRoundTripsAtEveryLevel)
{
    // The sizes sit around the 16384-byte slice. At an exact multiple, fread fills the slice
    // without seeing the end of file, so a further round with 0 bytes has to finish the stream.
    const size_t sizes[] = {0, 1, 16383, 16384, 16385, 1 << 20};
    std::string pyArgs;
    for (size_t size : sizes) {
        // Zeros expand to many output slices for each input slice, which drives the inner loop of
        // UnZip, while random bytes hardly shrink at all.
        for (bool zeros : {false, true}) {
            const Bytes data = zeros ? Bytes(size, 0) : RandomBytes(size, unsigned(size));
            const std::string base = (zeros ? "zero" : "rand") + std::to_string(size);
            WriteFile(Path(base + ".dat"), data);
            for (int level : kLevels) {
                const std::string z = Path(base + "_" + std::to_string(level + 1) + ".z");
                // The same file is used for every level, so the comparison also relies on the
                // output being truncated each time it is opened.
                const std::string back = Path(base + ".back");
                ASSERT_TRUE(CCompression::Zip(Path(base + ".dat").c_str(), z.c_str(), Level(level)));
                ASSERT_TRUE(CCompression::UnZip(z.c_str(), back.c_str())) << base << " " << level;
                ASSERT_EQ(data, ReadFile(back)) << base << " " << level;
                if (level == -1 || level == 0 || level == 9) {
                    pyArgs += " '" + Path(base + ".dat") + "' '" + z + "'";
                }
            }
        }
    }
    // The arguments alternate between plain and compressed files, 36 pairs in all (6 sizes, 2
    // contents, 3 levels), and the two slices take them apart again.
    ASSERT_EQ(0, Python("a = sys.argv[1:]\n"
                        "for plain, z in zip(a[0::2], a[1::2]):\n"
                        "    assert zlib.decompress(open(z, 'rb').read()) == open(plain, 'rb').read(), z\n",
                        pyArgs));
}

// Zip looks for the last dot in the whole path, not just in the file name, so "dir.d/data" becomes
// "dir.zip". For the same reason the "data" case holds only while the scratch path itself has no
// dot.
TEST_F(CompressionTest, PathOutputNames)
{
    ASSERT_EQ(0, mkdir(Path("dir.d").c_str(), 0755));
    const struct {
        const char *in;
        const char *out; // NULL: derived
        const char *written;
    } cases[] = {
        {"data.txt", nullptr, "data.zip"},     {"data", nullptr, "data.zip"}, {"data.zip", nullptr, "data.zip.zip"},
        {"dir.d/data", nullptr, "dir.zip"},    {"same", "same", "same.zip"},  {"a.tar.gz", nullptr, "a.tar.zip"},
        {"other", "chosen.bin", "chosen.bin"},
    };
    const Bytes data = TextBytes(5000);
    for (const auto &c : cases) {
        // Each case writes its own input first. This matters for data.zip, which the first two
        // cases leave behind as output and the third uses as input.
        WriteFile(Path(c.in), data);
        const std::string out = c.out ? Path(c.out) : std::string();
        ASSERT_TRUE(CCompression::Zip(Path(c.in).c_str(), c.out ? out.c_str() : nullptr, CBB::CL_DEFAULT_COMPRESSION))
            << c.in;
        const Bytes z = ReadFile(Path(c.written));
        ASSERT_FALSE(z.empty()) << c.written;
        unsigned int size = 0;
        EXPECT_TRUE(CCompression::GetUnZipBufferLength(z.data(), unsigned(z.size()), size));
        EXPECT_EQ(data.size(), size);
        EXPECT_EQ(data, ReadFile(Path(c.in))) << "input changed: " << c.in;
    }
}

// Two names of one file: Zip writes beside it, UnZip refuses; the input is
// never truncated.
TEST_F(CompressionTest, SameFileUnderOtherNames)
{
    const Bytes data = TextBytes(40000);
    // x holds a valid stream, so UnZip would have no other reason to fail: a refusal below comes
    // from the two names meaning one file.
    const Bytes z = ZipBuffer(data, 6);
    WriteFile(Path("x"), z);
    ASSERT_EQ(0, symlink(Path("x").c_str(), Path("link").c_str()));
    ASSERT_EQ(0, link(Path("x").c_str(), Path("hard").c_str()));
    // The cases need relative names: "./x" and "x" differ in spelling and are recognised only by
    // device and inode.
    ASSERT_EQ(0, chdir(m_dir.c_str()));
    const struct {
        const char *in, *out, *zipWrites;
    } cases[] = {
        {"x", "link", "link.zip"},
        {"x", "hard", "hard.zip"},
        {"x", "./x", "./x.zip"},
        {"./x", "x", "x.zip"},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(CCompression::UnZip(c.in, c.out)) << c.in << " " << c.out;
        EXPECT_EQ(z, ReadFile("x"));
        ASSERT_TRUE(CCompression::Zip(c.in, c.out, CBB::CL_BEST_SPEED)) << c.in << " " << c.out;
        EXPECT_EQ(z, ReadFile("x"));
        const Bytes written = ReadFile(c.zipWrites);
        unsigned int size = 0;
        EXPECT_TRUE(CCompression::GetUnZipBufferLength(written.data(), unsigned(written.size()), size));
        EXPECT_EQ(z.size(), size);
        // Removed so that each case has to create its output anew; "./x.zip" and "x.zip" are the
        // same file.
        unlink(c.zipWrites);
    }
    // The spelling test alone: no file is opened, so none is created.
    EXPECT_FALSE(CCompression::UnZip((m_dir + "/nofile").c_str(), (m_dir + "//nofile").c_str()));
    // The spelling test skips separators entirely, so "a/b" and "ab" both read as "ab" and count
    // as one file, although they name different ones.
    EXPECT_FALSE(CCompression::UnZip("a/b", "ab"));
    EXPECT_FALSE(Exists("ab"));
    // A link named after the derived output still never opens the input
    // for writing.
    ASSERT_EQ(0, symlink("y", "y.zip"));
    WriteFile("y", data);
    // The derived name y.zip leads through the link to y. OpenOutput opens without truncating,
    // finds the inode of the input and gives up, so y keeps its data.
    EXPECT_FALSE(CCompression::Zip("y", nullptr, CBB::CL_BEST_SPEED));
    EXPECT_EQ(data, ReadFile("y"));
    // Steps out before TearDown removes the directory, so that later tests do not start in one
    // that is gone.
    ASSERT_EQ(0, chdir(".."));
}

TEST_F(CompressionTest, FullDiskFails)
{
    const Bytes data = RandomBytes(100000, 9);
    WriteFile(Path("in"), data);
    // Writes to /dev/full fail with ENOSPC. It is not a regular file, so OpenOutput skips the
    // truncation and the error shows up only when data is written.
    EXPECT_FALSE(CCompression::Zip(Path("in").c_str(), "/dev/full", CBB::CL_DEFAULT_COMPRESSION));
    const std::string z = Path("in.z");
    ASSERT_TRUE(CCompression::Zip(Path("in").c_str(), z.c_str(), CBB::CL_DEFAULT_COMPRESSION));
    EXPECT_FALSE(CCompression::UnZip(z.c_str(), "/dev/full"));
    // Even a small output that only the final flush writes.
    WriteFile(Path("small"), TextBytes(10));
    EXPECT_FALSE(CCompression::Zip(Path("small").c_str(), "/dev/full", CBB::CL_DEFAULT_COMPRESSION));
    EXPECT_FALSE(CCompression::Zip(Path("missing").c_str(), z.c_str(), CBB::CL_DEFAULT_COMPRESSION));
    // The input is opened before the output, so a missing input creates no output file.
    EXPECT_FALSE(CCompression::UnZip(Path("missing").c_str(), Path("out").c_str()));
    EXPECT_FALSE(Exists(Path("out")));
}

TEST_F(CompressionTest, StreamForms)
{
    const Bytes data = TextBytes(50000);
    WriteFile(Path("in"), data);
    FILE *in = fopen(Path("in").c_str(), "rb");
    FILE *out = fopen(Path("out.z").c_str(), "wb");
    ASSERT_TRUE(in && out);
    // 49000 of the 50000 bytes remain, and the comparison further down expects exactly those.
    ASSERT_EQ(0, fseek(in, 1000, SEEK_SET)); // from the current position on
    ASSERT_TRUE(CCompression::Zip(in, out, CBB::CL_BEST_COMPRESSION));
    // Neither stream is closed: more can still be written after the stream.
    ASSERT_EQ(4u, fwrite("tail", 1, 4, out));
    fclose(in);
    fclose(out);

    in = fopen(Path("out.z").c_str(), "rb");
    out = fopen(Path("back").c_str(), "wb");
    ASSERT_TRUE(in && out);
    // The stream is followed by "tail" in the same file, and UnZip must stop at the stream's end
    // without taking those bytes for an error.
    ASSERT_TRUE(CCompression::UnZip(in, out));
    fclose(in);
    fclose(out);
    EXPECT_EQ(Bytes(data.begin() + 1000, data.end()), ReadFile(Path("back")));

    // A truncated stream fails.
    Bytes z = ReadFile(Path("out.z"));
    z.resize(z.size() / 2);
    WriteFile(Path("cut.z"), z);
    // The input runs out before inflate has reported the end, so the loop stops with ended still
    // false.
    EXPECT_FALSE(CCompression::UnZip(Path("cut.z").c_str(), Path("cut.out").c_str()));
}

// Builds the stream by joining pieces rather than deflating 4 GiB: one first block with the zlib
// header, 4096 copies of the next one, the closing bytes and a new checksum. inflatedSize receives
// the size it stands for.
Bytes BombOfZeros(uint64_t &inflatedSize)
{
    // Sync-flushed level-1 blocks of 1 MiB of zeros: each block after the
    // first decodes the same way, so copies of it make a valid stream.
    const unsigned kBlock = 1 << 20;
    const unsigned kBlocks = 4097; // 4 GiB + 1 MiB
    Bytes zeros(kBlock, 0), first(kBlock), next(kBlock), last(64);
    z_stream zs{};
    EXPECT_EQ(Z_OK, deflateInit(&zs, 1));
    auto run = [&](Bytes &out, int flush) {
        zs.next_in = zeros.data();
        // The finishing call brings no input and only closes the stream.
        zs.avail_in = flush == Z_FINISH ? 0 : kBlock;
        zs.next_out = out.data();
        zs.avail_out = unsigned(out.size());
        EXPECT_NE(Z_STREAM_ERROR, deflate(&zs, flush));
        EXPECT_EQ(0u, zs.avail_in);
        out.resize(out.size() - zs.avail_out);
    };
    // The order matters: the first call emits the header, the second yields a block that can
    // follow any number of others like it, and the third yields the end of the stream.
    run(first, Z_SYNC_FLUSH);
    run(next, Z_SYNC_FLUSH);
    run(last, Z_FINISH);
    deflateEnd(&zs);
    // Put the right Adler-32 in for all the zeros.
    uLong one = adler32(adler32(0, nullptr, 0), zeros.data(), kBlock);
    uLong sum = one;
    for (unsigned i = 1; i < kBlocks; ++i) {
        // Combines checksums from their values and the length of the second part, so the 4 GiB
        // never have to be read. The loop starts at 1 because sum already covers the first block.
        sum = adler32_combine(sum, one, kBlock);
    }
    Bytes bomb = first;
    for (unsigned i = 1; i < kBlocks; ++i) {
        bomb.insert(bomb.end(), next.begin(), next.end());
    }
    // Drops the checksum that deflate wrote, as it covers only the two blocks it was given.
    last.resize(last.size() - 4);
    bomb.insert(bomb.end(), last.begin(), last.end());
    // The checksum is stored with its highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bomb.push_back(static_cast<unsigned char>(sum >> shift));
    }
    // Widened before multiplying: the product 4296015872 would wrap to 1048576 in 32 bits.
    inflatedSize = uint64_t(kBlock) * kBlocks;
    return bomb;
}

// 4 GiB + 1 MiB would measure as 1 MiB in 32 bits, and the storing form
// would then "succeed" over data it never copied.
TEST_F(CompressionTest, InflateBombPastFourGiBFails)
{
    uint64_t inflated = 0;
    const Bytes bomb = BombOfZeros(inflated);
    ASSERT_GT(inflated, uint64_t(UINT_MAX));
    // The fixture is a valid stream: zlib itself inflates its first MiB and
    // gets through the second block without error.
    {
        Bytes head(2 << 20);
        z_stream zs{};
        ASSERT_EQ(Z_OK, inflateInit(&zs));
        zs.next_in = const_cast<unsigned char *>(bomb.data());
        zs.avail_in = unsigned(bomb.size());
        zs.next_out = head.data();
        zs.avail_out = unsigned(head.size());
        // Z_OK and not Z_STREAM_END: the 2 MiB buffer is full while the stream still goes on.
        EXPECT_EQ(Z_OK, inflate(&zs, Z_NO_FLUSH));
        EXPECT_EQ(0u, zs.avail_out);
        inflateEnd(&zs);
        EXPECT_EQ(Bytes(head.size(), 0), head);
    }
    unsigned int size = 77;
    EXPECT_FALSE(CCompression::GetUnZipBufferLength(bomb.data(), unsigned(bomb.size()), size));
    // The sink stops once its 64-bit total passes UINT_MAX, and the measuring form then stores 0
    // instead of a wrapped size.
    EXPECT_EQ(0u, size);

    // The storing form stops as soon as its buffer is full: zlib inflates
    // the buffer's MiB and a little more to see the stream goes on, never
    // the 4 GiB behind it.
    Bytes out((1 << 20) + 16, 0xEE);
    unsigned int cap = 1 << 20;
    // The counter runs for the whole process and already holds the output of the calls above, so
    // only its growth across UnZip is judged.
    const uint64_t inflatedBefore = g_inflated;
    EXPECT_FALSE(CCompression::UnZip(bomb.data(), unsigned(bomb.size()), out.data(), cap));
    const uint64_t produced = g_inflated - inflatedBefore;
    EXPECT_EQ(0u, cap);
    // The expected amount is 1048576 bytes into the buffer and at most one slice of 16384 more,
    // 1064960 in all. The lower bound also proves that the library's calls pass through the
    // counting inflate.
    EXPECT_GE(produced, uint64_t(1) << 20);
    EXPECT_LT(produced, uint64_t(2) << 20);
    EXPECT_EQ(0xEE, out[1 << 20]);
}

// The deflate side counts in 64 bits too: 4 GiB - 1 of stored data makes a
// stream larger than 4 GiB - 1, which no unsigned int can hold.
TEST_F(CompressionTest, DeflatePastFourGiBFails)
{
    const size_t len = UINT_MAX;
    // Reading an untouched anonymous mapping gives zeros without needing 4 GiB of memory, which
    // makes an input of this length affordable.
    void *zeros = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(MAP_FAILED, zeros);
    unsigned int size = 77;
    // Stored blocks add their own headers to the data, so the total passes UINT_MAX near the end
    // of the input and the sink refuses it.
    EXPECT_FALSE(CCompression::GetZipBufferLength(static_cast<unsigned char *>(zeros), unsigned(len), size,
                                                  CBB::CL_NO_COMPRESSION));
    EXPECT_EQ(0u, size);
    munmap(zeros, len);
}

} // namespace
