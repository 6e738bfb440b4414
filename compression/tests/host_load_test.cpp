// A host that has not linked them loads libkpz_base and libcompression into
// the global symbol scope, as it does before loading the framework's
// plug-ins, which then find GenerateRandom and CCompression there.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using GenerateFn = int (*)(unsigned char *, int);
using MeasureFn = bool (*)(const unsigned char *, unsigned int, unsigned int &, int);
using ZipFn = bool (*)(const unsigned char *, unsigned int, unsigned char *, unsigned int &, int);
using MeasureInFn = bool (*)(const unsigned char *, unsigned int, unsigned int &);
using UnZipFn = bool (*)(const unsigned char *, unsigned int, unsigned char *, unsigned int &);

template <typename Fn>
Fn Global(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

TEST(HostLoad, GlobalScopeServesThePlugins)
{
    ASSERT_EQ(nullptr, dlsym(RTLD_DEFAULT, "GenerateRandom")); // not linked
    for (const char *lib : {"libkpz_base.so", "libcompression.so"}) {
        const std::string path = std::string(KPZ_LIB_DIR) + "/" + lib;
        ASSERT_NE(nullptr, dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) << dlerror();
    }
    auto generate = Global<GenerateFn>("GenerateRandom");
    auto measure = Global<MeasureFn>("_ZN3CBB12CCompression18GetZipBufferLengthEPKhjRjNS_18enCompressionLevelE");
    auto zip = Global<ZipFn>("_ZN3CBB12CCompression3ZipEPKhjPhRjNS_18enCompressionLevelE");
    auto measureIn = Global<MeasureInFn>("_ZN3CBB12CCompression20GetUnZipBufferLengthEPKhjRj");
    auto unzip = Global<UnZipFn>("_ZN3CBB12CCompression5UnZipEPKhjPhRj");
    ASSERT_TRUE(generate && measure && zip && measureIn && unzip);

    // A login challenge, then a body through measure-then-store both ways.
    unsigned char challenge[16];
    ASSERT_EQ(0, generate(challenge, sizeof challenge));
    std::vector<unsigned char> body(3000);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = challenge[i % 16] & 0x0f;
    }
    unsigned int zlen = 0;
    ASSERT_TRUE(measure(body.data(), unsigned(body.size()), zlen, -1));
    std::vector<unsigned char> z(zlen);
    ASSERT_TRUE(zip(body.data(), unsigned(body.size()), z.data(), zlen, -1));
    unsigned int plen = 0;
    ASSERT_TRUE(measureIn(z.data(), zlen, plen));
    ASSERT_EQ(body.size(), plen);
    std::vector<unsigned char> back(plen);
    ASSERT_TRUE(unzip(z.data(), zlen, back.data(), plen));
    EXPECT_EQ(body, back);
}

} // namespace
