#include "kpz_aes.h"

#include "AesCtrInternal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cpuid.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace kpz_aes_ctr {

// Test names and failure messages say which path ran.
void PrintTo(CtrPath path, std::ostream *os)
{
    *os << Name(path);
}

} // namespace kpz_aes_ctr

namespace {

using Bytes = std::vector<unsigned char>;
using kpz_aes_ctr::CtrPath;

Bytes Hex(const std::string &hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes Random(size_t n)
{
    Bytes b(n);
    if (n) {
        EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
    }
    return b;
}

// One AES block through EVP's ECB mode: the reference block cipher.
Bytes EncryptBlock(const Bytes &key, const unsigned char block[16])
{
    const EVP_CIPHER *c = key.size() == 16   ? EVP_aes_128_ecb()
                          : key.size() == 24 ? EVP_aes_192_ecb()
                                             : EVP_aes_256_ecb();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(16);
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The counter rule written out byte by byte: add one to byte 0, carry upward.
void IncrementLe(unsigned char ctr[16])
{
    for (int i = 0; i < 16; ++i) {
        if (++ctr[i] != 0) break;
    }
}

// Plain counter mode as described, block by block.
Bytes ReferenceCtr(const Bytes &in, unsigned char ctr[16], const Bytes &key)
{
    Bytes out(in.size());
    for (size_t pos = 0; pos < in.size(); pos += 16) {
        size_t s = std::min<size_t>(16, in.size() - pos);
        Bytes k = EncryptBlock(key, ctr);
        if (s == 16) IncrementLe(ctr);
        for (size_t i = 0; i < s; ++i) out[pos + i] = in[pos + i] ^ k[i];
    }
    return out;
}

// The selective forms as described: the block cipher on block 0 of each
// chunk, the previous plaintext block as the mask of every other block.
Bytes ReferenceSelective(const Bytes &in, unsigned char ctr[16], const Bytes &key, double ratio, bool decrypt)
{
    long n = (ratio >= -1e-7 && ratio <= 1e-7) ? 10 : static_cast<long>(1 / ratio);
    Bytes out(in.size());
    size_t pos = 0;
    while (pos < in.size()) {
        size_t c = std::min<size_t>(in.size() - pos, 16 * n);
        Bytes r = EncryptBlock(key, ctr);
        if (c == static_cast<size_t>(16 * n)) IncrementLe(ctr);
        for (size_t j = 0; j < c / 16; ++j) {
            Bytes plain(16);
            for (int i = 0; i < 16; ++i) {
                unsigned char v = in[pos + 16 * j + i] ^ r[i];
                out[pos + 16 * j + i] = v;
                plain[i] = decrypt ? v : in[pos + 16 * j + i];
            }
            r = plain;
        }
        for (size_t i = 0; i < c % 16; ++i) {
            out[pos + (c / 16) * 16 + i] = in[pos + (c / 16) * 16 + i] ^ r[i];
        }
        pos += c;
    }
    return out;
}

Bytes RandomCounter(int variant)
{
    Bytes c = Random(16);
    // Counters about to carry across the low and the high half.
    if (variant % 3 == 1) memset(c.data(), 0xff, 8);
    if (variant % 3 == 2) memset(c.data(), 0xff, 16);
    return c;
}

// Every counter-mode path this processor runs; the plain-mode tests hold
// each of them to the same expectations.
std::vector<CtrPath> PathsHere()
{
    std::vector<CtrPath> paths;
    for (CtrPath p : {CtrPath::Evp, CtrPath::AesNi, CtrPath::Vaes}) {
        if (kpz_aes_ctr::Runs(p)) paths.push_back(p);
    }
    return paths;
}

class AesCtrPath : public testing::TestWithParam<CtrPath> {
protected:
    void Cry(const unsigned char *in, int len, unsigned char *out, unsigned char counter[16], const unsigned char *key,
             int keyBits)
    {
        kpz_aes_ctr::Cry(GetParam(), in, len, out, counter, key, keyBits);
    }
};

INSTANTIATE_TEST_SUITE_P(Here, AesCtrPath, testing::ValuesIn(PathsHere()),
                         [](const testing::TestParamInfo<CtrPath> &info) {
                             std::string name = kpz_aes_ctr::Name(info.param);
                             for (char &c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

struct NistVector {
    int bits;
    const char *key;
    const char *cipher[4];
};

TEST_P(AesCtrPath, NistSp80038aBlockByBlock)
{
    // SP 800-38A F.5.1, F.5.3, F.5.5. NIST counts big-endian; each input
    // block is set as the counter, so only the block cipher is compared,
    // and the counter then steps by one in byte 0.
    const char *counters[4] = {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "f0f1f2f3f4f5f6f7f8f9fafbfcfdff00",
                               "f0f1f2f3f4f5f6f7f8f9fafbfcfdff01", "f0f1f2f3f4f5f6f7f8f9fafbfcfdff02"};
    const char *plain[4] = {"6bc1bee22e409f96e93d7e117393172a", "ae2d8a571e03ac9c9eb76fac45af8e51",
                            "30c81c46a35ce411e5fbc1191a0a52ef", "f69f2445df4f9b17ad2b417be66c3710"};
    const NistVector vectors[] = {
        {128,
         "2b7e151628aed2a6abf7158809cf4f3c",
         {"874d6191b620e3261bef6864990db6ce", "9806f66b7970fdff8617187bb9fffdff", "5ae4df3edbd5d35e5b4f09020db03eab",
          "1e031dda2fbe03d1792170a0f3009cee"}},
        {192,
         "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         {"1abc932417521ca24f2b0459fe7e6e0b", "090339ec0aa6faefd5ccc2c6f4ce8e94", "1e36b26bd1ebc670d1bd1d665620abf7",
          "4f78a7f6d29809585a97daec58c6b050"}},
        {256,
         "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         {"601ec313775789a5b7a7f504bbf3d228", "f443e3ca4d62b59aca84e990cacaf5c5", "2b0930daa23de94ce87017ba2d84988d",
          "dfc9c58db67aada613c2dd08457941a6"}},
    };
    for (const NistVector &v : vectors) {
        SCOPED_TRACE(v.bits);
        Bytes key = Hex(v.key);
        for (int i = 0; i < 4; ++i) {
            Bytes ctr = Hex(counters[i]);
            Bytes p = Hex(plain[i]);
            Bytes out(16);
            Cry(p.data(), 16, out.data(), ctr.data(), key.data(), v.bits);
            EXPECT_EQ(out, Hex(v.cipher[i])) << "block " << i;
            Bytes next = Hex(counters[i]);
            next[0] = 0xf1;
            EXPECT_EQ(ctr, next);
            // Decryption is the same transform.
            Bytes back(16);
            Bytes ctr2 = Hex(counters[i]);
            Cry(out.data(), 16, back.data(), ctr2.data(), key.data(), v.bits);
            EXPECT_EQ(back, p);
        }
    }
}

TEST_P(AesCtrPath, KnownAnswerAndCounterSteps)
{
    Bytes key(16, 0), ctr(16, 0), in(16, 0), out(16);
    Cry(in.data(), 16, out.data(), ctr.data(), key.data(), 128);
    EXPECT_EQ(out, Hex("66e94bd4ef8a2c3b884cfa59ca342b2e"));

    Bytes c = Hex("ffff0000000000000000000000000000");
    Cry(in.data(), 16, out.data(), c.data(), key.data(), 128);
    EXPECT_EQ(c, Hex("00000100000000000000000000000000"));
    Bytes all(16, 0xff);
    Cry(in.data(), 16, out.data(), all.data(), key.data(), 128);
    EXPECT_EQ(all, Bytes(16, 0));

    Bytes big(32, 0), o(32);
    Bytes c2(16, 0);
    Cry(big.data(), 32, o.data(), c2.data(), key.data(), 128);
    EXPECT_EQ(c2[0], 2);
    Bytes c3(16, 0);
    Cry(big.data(), 20, o.data(), c3.data(), key.data(), 128);
    EXPECT_EQ(c3[0], 1); // the 4-byte tail does not step the counter
    Bytes c4(16, 7);
    Cry(big.data(), 0, o.data(), c4.data(), key.data(), 128);
    EXPECT_EQ(c4, Bytes(16, 7));
}

TEST_P(AesCtrPath, MatchesEcbOverLittleEndianCountersForEveryLength)
{
    for (int bits : {128, 192, 256}) {
        Bytes key = Random(bits / 8);
        for (int len = 0; len <= 300; ++len) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << len << " bytes");
            Bytes in = Random(len);
            Bytes ctr = RandomCounter(len);
            Bytes refCtr = ctr;
            Bytes expected = ReferenceCtr(in, refCtr.data(), key);
            Bytes out(len);
            Cry(in.data(), len, out.data(), ctr.data(), key.data(), bits);
            ASSERT_EQ(out, expected);
            ASSERT_EQ(ctr, refCtr);
            // In place gives the same.
            Bytes inPlace = in;
            Bytes ctr2 = RandomCounter(len);
            Bytes refCtr2 = ctr2;
            Bytes expected2 = ReferenceCtr(in, refCtr2.data(), key);
            Cry(inPlace.data(), len, inPlace.data(), ctr2.data(), key.data(), bits);
            ASSERT_EQ(inPlace, expected2);
        }
    }
}

TEST_P(AesCtrPath, ConsecutiveCallsContinueTheKeyStream)
{
    Bytes key = Random(32), in = Random(48 + 5000);
    Bytes c1 = Random(16), c2 = c1;
    Bytes one(48), three(48);
    Cry(in.data(), 48, one.data(), c1.data(), key.data(), 256);
    for (int i = 0; i < 3; ++i) {
        Cry(in.data() + 16 * i, 16, three.data() + 16 * i, c2.data(), key.data(), 256);
    }
    EXPECT_EQ(one, three);
    EXPECT_EQ(c1, c2);
    // A length beyond one internal batch, split at an odd whole block.
    Bytes whole(5000), parts(5000);
    Bytes d1 = Random(16), d2 = d1;
    Cry(in.data(), 5000, whole.data(), d1.data(), key.data(), 256);
    Cry(in.data(), 1616, parts.data(), d2.data(), key.data(), 256);
    Cry(in.data() + 1616, 5000 - 1616, parts.data() + 1616, d2.data(), key.data(), 256);
    EXPECT_EQ(whole, parts);
    EXPECT_EQ(d1, d2);
}

// Counters whose low 32 bits, low half or all 128 bits wrap `before`
// blocks in, so that the wrap falls at every place in a batch of up to
// sixteen blocks, and once a few batches in.
std::vector<Bytes> WrapCounters()
{
    std::vector<uint64_t> befores = {40};
    for (uint64_t b = 0; b <= 17; ++b) befores.push_back(b);
    std::vector<Bytes> counters = {Bytes(16, 0), Random(16)};
    for (uint64_t before : befores) {
        struct {
            uint64_t lo, hi;
        } values[] = {{0xffffffffu - before, 0x0123456789abcdefu},
                      {UINT64_MAX - before, 0x0123456789abcdefu},
                      {UINT64_MAX - before, UINT64_MAX}};
        for (const auto &v : values) {
            Bytes c(16);
            memcpy(c.data(), &v.lo, 8);
            memcpy(c.data() + 8, &v.hi, 8);
            counters.push_back(c);
        }
    }
    return counters;
}

// The one-pass paths against libcrypto's ECB path; that one against the
// block-by-block reference.
TEST_P(AesCtrPath, MatchesTheEcbPathAtEveryLengthAndWrap)
{
    std::vector<int> lengths;
    for (int len = 0; len <= 300; ++len) lengths.push_back(len);
    lengths.push_back(64 * 1024 + 1);
    const Bytes data = Random(64 * 1024 + 1);
    const std::vector<Bytes> counters = WrapCounters();
    for (int bits : {128, 192, 256}) {
        const Bytes key = Random(bits / 8);
        for (size_t ci = 0; ci < counters.size(); ++ci) {
            for (int len : lengths) {
                SCOPED_TRACE(testing::Message() << bits << " bits, counter " << ci << ", " << len << " bytes");
                Bytes in(data.begin(), data.begin() + len);
                Bytes refCtr = counters[ci], expected(len);
                if (GetParam() == CtrPath::Evp) {
                    expected = ReferenceCtr(in, refCtr.data(), key);
                } else {
                    kpz_aes_ctr::Cry(CtrPath::Evp, in.data(), len, expected.data(), refCtr.data(), key.data(), bits);
                }
                Bytes ctr = counters[ci], out(len, 0xa5);
                Cry(in.data(), len, out.data(), ctr.data(), key.data(), bits);
                ASSERT_EQ(out, expected);
                ASSERT_EQ(ctr, refCtr);
                Bytes inPlace = in;
                ctr = counters[ci];
                Cry(inPlace.data(), len, inPlace.data(), ctr.data(), key.data(), bits);
                ASSERT_EQ(inPlace, expected);
                ASSERT_EQ(ctr, refCtr);
            }
        }
    }
}

TEST(AesCtr, TakesTheFastestPathTheProcessorHas)
{
    // Not every compiler's __builtin_cpu_supports knows "vaes": its bit is
    // read here; "avx2" also says that the OS saves the ymm state.
    unsigned a = 0, b = 0, c = 0, d = 0;
    const bool vaesBit = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
    const bool aesNi = __builtin_cpu_supports("aes");
    const bool vaes = aesNi && vaesBit && __builtin_cpu_supports("avx2");
    EXPECT_EQ(kpz_aes_ctr::Runs(CtrPath::AesNi), aesNi);
    EXPECT_EQ(kpz_aes_ctr::Runs(CtrPath::Vaes), vaes);
    EXPECT_TRUE(kpz_aes_ctr::Runs(CtrPath::Evp));
    const CtrPath expected = vaes ? CtrPath::Vaes : aesNi ? CtrPath::AesNi : CtrPath::Evp;
    EXPECT_EQ(kpz_aes_ctr::Chosen(), expected);
    RecordProperty("path", kpz_aes_ctr::Name(kpz_aes_ctr::Chosen()));

    // The exported function goes through it.
    Bytes key = Random(16), in = Random(1000), ctr = Random(16), refCtr = ctr;
    Bytes expectedOut = ReferenceCtr(in, refCtr.data(), key), out(1000);
    AesCtrCry(in.data(), 1000, out.data(), ctr.data(), key.data(), 128);
    EXPECT_EQ(out, expectedOut);
    EXPECT_EQ(ctr, refCtr);
}

TEST(AesCtr, SelectiveFormsMatchTheirReference)
{
    const double ratios[] = {0.0, 1e-8, -1e-8, 0.5, 0.1, 1.0, 0.3, 0.07, 0.01};
    for (int bits : {128, 192, 256}) {
        Bytes key = Random(bits / 8);
        for (double ratio : ratios) {
            for (int len : {0, 1, 15, 16, 17, 31, 32, 33, 100, 159, 160, 161, 300, 1601, 5000}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, ratio " << ratio << ", " << len);
                Bytes in = Random(len);
                Bytes ctr = RandomCounter(len), refCtr = ctr, start = ctr;
                Bytes expected = ReferenceSelective(in, refCtr.data(), key, ratio, false);
                Bytes enc(len);
                AesCtrSelectiveEncry(in.data(), len, enc.data(), ctr.data(), key.data(), bits, ratio);
                ASSERT_EQ(enc, expected);
                ASSERT_EQ(ctr, refCtr);

                Bytes dctr = start, drefCtr = start;
                Bytes dexpected = ReferenceSelective(enc, drefCtr.data(), key, ratio, true);
                ASSERT_EQ(dexpected, in);
                Bytes dec = enc; // in place
                AesCtrSelectiveDecry(dec.data(), len, dec.data(), dctr.data(), key.data(), bits, ratio);
                ASSERT_EQ(dec, in);
                ASSERT_EQ(dctr, drefCtr);

                if (ratio == 1.0) {
                    Bytes plain(len);
                    Bytes pc = start;
                    AesCtrCry(in.data(), len, plain.data(), pc.data(), key.data(), bits);
                    ASSERT_EQ(plain, enc);
                }
            }
        }
    }
}

TEST(AesCtr, SelectiveChunkOfTwoBlocks)
{
    Bytes key = Random(16), in = Random(32), ctr(16, 0), out(32);
    AesCtrSelectiveEncry(in.data(), 32, out.data(), ctr.data(), key.data(), 128, 0.5);
    Bytes zero(16, 0);
    Bytes k = EncryptBlock(key, zero.data());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i], in[i] ^ k[i]);
        EXPECT_EQ(out[16 + i], in[16 + i] ^ in[i]);
    }
    EXPECT_EQ(ctr[0], 1);
}

TEST(AesCtr, BadKeyLengthOrRatioZeroesOutputAndKeepsCounter)
{
    Bytes key = Random(32);
    const Bytes plain = Random(100);
    for (int bits : {0, 64, 100, 127, 129, 512, -128}) {
        SCOPED_TRACE(bits);
        Bytes ctr = Random(16), before = ctr;
        for (CtrPath path : PathsHere()) {
            SCOPED_TRACE(kpz_aes_ctr::Name(path));
            Bytes buf = plain;
            kpz_aes_ctr::Cry(path, buf.data(), 100, buf.data(), ctr.data(), key.data(), bits);
            EXPECT_EQ(buf, Bytes(100, 0));
            EXPECT_EQ(ctr, before);
        }
        Bytes out(100, 0xaa);
        AesCtrSelectiveEncry(plain.data(), 100, out.data(), ctr.data(), key.data(), bits, 0.1);
        EXPECT_EQ(out, Bytes(100, 0));
        EXPECT_EQ(ctr, before);
        Bytes dec = plain;
        AesCtrSelectiveDecry(dec.data(), 100, dec.data(), ctr.data(), key.data(), bits, 0.1);
        EXPECT_EQ(dec, Bytes(100, 0));
        EXPECT_EQ(ctr, before);
    }
    for (double ratio : {std::nan(""), 1.0000001, 2.0, -1e-6, -0.5, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(ratio);
        Bytes buf = plain, ctr = Random(16), before = ctr;
        AesCtrSelectiveEncry(buf.data(), 100, buf.data(), ctr.data(), key.data(), 128, ratio);
        EXPECT_EQ(buf, Bytes(100, 0));
        EXPECT_EQ(ctr, before);
        Bytes dec = plain;
        AesCtrSelectiveDecry(dec.data(), 100, dec.data(), ctr.data(), key.data(), 128, ratio);
        EXPECT_EQ(dec, Bytes(100, 0));
        EXPECT_EQ(ctr, before);
    }
}

TEST(AesCtr, NullPointersAndNegativeLengthDoNothing)
{
    Bytes key = Random(16), in = Random(32), ctr = Random(16), before = ctr;
    Bytes out(32, 0xaa);
    const Bytes untouched = out;
    for (CtrPath path : PathsHere()) {
        kpz_aes_ctr::Cry(path, nullptr, 32, out.data(), ctr.data(), key.data(), 128);
        kpz_aes_ctr::Cry(path, in.data(), 32, nullptr, ctr.data(), key.data(), 128);
        kpz_aes_ctr::Cry(path, in.data(), 32, out.data(), nullptr, key.data(), 128);
        kpz_aes_ctr::Cry(path, in.data(), 32, out.data(), ctr.data(), nullptr, 128);
        kpz_aes_ctr::Cry(path, in.data(), -1, out.data(), ctr.data(), key.data(), 128);
    }
    AesCtrSelectiveEncry(in.data(), -16, out.data(), ctr.data(), key.data(), 128, 0.1);
    AesCtrSelectiveDecry(in.data(), 32, out.data(), ctr.data(), nullptr, 128, 0.1);
    AesCtrSelectiveEncry(in.data(), -16, out.data(), ctr.data(), key.data(), 7, 0.1);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(ctr, before);
}

} // namespace
