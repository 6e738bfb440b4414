// Loading the back-end: a refused type, the library missing, then present
// without its registration function, then a start of the other type that
// reuses the loaded library. The steps run in order in one process, since
// the dispatcher keeps the library for the life of the process.
#include <unistd.h>

#include <cstring>
#include <string>

#include "nsc_fake.h"
#include "nsc_test_support.h"

using namespace nsctest;

namespace {
// Carries the name the dispatcher builds for the type "eureka", so creating or removing this link
// decides whether that library can be found.
const std::string kLink = std::string(NSC_LOAD_DIR) + "/libmolta_nsc_eureka.so";

// Clears the record first and copies at most one byte less than the type field holds, so the type
// stays terminated; a longer one would be cut.
NscInitRecord Record(const char *type)
{
    NscInitRecord r;
    std::memset(&r, 0, sizeof(r));
    std::strncpy(r.szType, type, sizeof(r.szType) - 1);
    std::strcpy(r.szServerAddr, "10.0.0.1:8761");
    return r;
}
} // namespace

TEST(NscLoad, TypesThatAreNoLibraryNameAreRefusedBeforeLoading)
{
    // Removes a link left by an interrupted run, which would make the missing-library step find
    // something. Failure is ignored because the link is normally absent.
    unlink(kLink.c_str());
    nscfake::Reset();
    LogCapture log(0);
    // An empty type names no back-end, and a slash would make dlopen take the name as a path
    // instead of searching for it.
    for (const char *type : {"", "../../tmp/x", "/abs", "eu/reka"}) {
        SCOPED_TRACE(type);
        NscInitRecord r = Record(type);
        EXPECT_EQ(NscNameserverReg(&r), NSC_ERR_LOAD);
    }
    EXPECT_FALSE(log.Contains("before dlopen")) << log.Dump();
    EXPECT_TRUE(log.Contains("invalid nameserver type]"));
    for (const Line &l : log.Lines()) EXPECT_EQ(l.level, 3);
    EXPECT_EQ(NscNameserverReg(nullptr), NSC_ERR_LOAD);

    // The type field ends before the hold-time byte.
    log.Clear();
    NscInitRecord r = Record("");
    // Leaves the field without a terminator: reading past its end would bring the 'b' into the
    // library name, which must hold 19 times 'a' and nothing more.
    std::memset(r.szType, 'a', sizeof(r.szType));
    r.ucReconnectHoldtime = 'b';
    EXPECT_EQ(NscNameserverReg(&r), NSC_ERR_LOAD);
    EXPECT_EQ(log.LevelOf("before dlopen]so=libmolta_nsc_" + std::string(19, 'a') + ".so"), 1) << log.Dump();
    EXPECT_EQ(g_dlHandle, nullptr);
}

TEST(NscLoad, MissingLibrary)
{
    LogCapture log(0);
    EXPECT_EQ(NscInit("eureka", "10.0.0.1:8761", nullptr, 0), NSC_ERR_LOAD);
    EXPECT_EQ(log.LevelOf("before dlopen]so=libmolta_nsc_eureka.so"), 1);
    EXPECT_TRUE(log.Contains("Open so failed]so=libmolta_nsc_eureka.so,error="));
    EXPECT_EQ(log.LevelOf("module start failed]name=NSC"), 3);
    EXPECT_EQ(g_dlHandle, nullptr);
    EXPECT_EQ(g_pstNscInterfaces, nullptr);
    // A claim still held would give NSC_ERR_NOT_READY here instead.
    EXPECT_EQ(NscInit("eureka", "10.0.0.1:8761", nullptr, 0), NSC_ERR_LOAD); // claim released
}

TEST(NscLoad, LibraryWithoutItsRegistrationFunction)
{
    // Fails if the link already exists, so the first step must have removed it.
    ASSERT_EQ(symlink(NSC_NOREG_LIB, kLink.c_str()), 0) << std::strerror(errno);
    LogCapture log(0);
    EXPECT_EQ(NscInit("eureka", "10.0.0.1:8761", nullptr, 0), NSC_ERR_LOAD);
    EXPECT_EQ(log.LevelOf("before dlsym]symbol=EurekaNscReg"), 1);
    EXPECT_TRUE(log.Contains("Get symbol failed]symbol=EurekaNscReg,error="));
    // The library stays open although the symbol was not found; the next step depends on this
    // handle.
    EXPECT_NE(g_dlHandle, nullptr);
    EXPECT_EQ(g_pfnNameServerInit, nullptr);
    EXPECT_EQ(g_pstNscInterfaces, nullptr);
    EXPECT_TRUE(nscfake::RegCalls().empty());
}

TEST(NscLoad, OtherTypeReusesTheLoadedLibrary)
{
    // Taken over from the step before, so this test cannot pass when run alone.
    void *handle = g_dlHandle;
    ASSERT_NE(handle, nullptr);
    LogCapture log(0);
    ASSERT_EQ(NscInit("qev", "10.0.0.2:9000", nullptr, 0), NSC_OK) << log.Dump();
    EXPECT_EQ(g_dlHandle, handle);
    EXPECT_FALSE(log.Contains("before dlopen"));
    // No function was kept from the failed start, so the symbol is looked up again, named after
    // the new type.
    EXPECT_EQ(log.LevelOf("before dlsym]symbol=QevNscReg"), 1);
    ASSERT_EQ(nscfake::RegCalls().size(), 1u);
    EXPECT_EQ(nscfake::RegCalls()[0].function, "QevNscReg");
    EXPECT_EQ(H_NscFinalize(), NSC_OK);
    unlink(kLink.c_str());
}
