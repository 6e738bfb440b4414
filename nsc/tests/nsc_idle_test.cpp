// The dispatcher before any start: every operation refused, the settings,
// the password buffers, the level filter and the exported objects.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <string>

#include "nsc_test_support.h"

using namespace nsctest;

namespace {

size_t SymbolSize(const void *object)
{
    Dl_info info;
    void *entry = nullptr;
    if (dladdr1(object, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return 0;
    return static_cast<const ElfW(Sym) *>(entry)->st_size;
}

bool AllZero(const char *buf, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (buf[i] != 0) return false;
    return true;
}

} // namespace

TEST(NscIdle, EveryOperationIsRefusedBeforeAnyStart)
{
    LogCapture log(0);
    for (const Op &op : Ops()) {
        SCOPED_TRACE(op.name);
        log.Clear();
        EXPECT_EQ(op.call(), op.result == Result::None ? 0u : NSC_ERR_NOT_READY);
        if (op.missing == Missing::Silent) {
            EXPECT_TRUE(log.Lines().empty()) << log.Dump();
        } else {
            const char *text = op.missing == Missing::NotInitH ? "nsc is not initialized]" : "NSC not init]";
            ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
            EXPECT_EQ(log.Lines()[0].text, text);
            EXPECT_EQ(log.Lines()[0].level, 3);
        }
    }
}

TEST(NscIdle, StopBeforeAnyStartIsRefused)
{
    LogCapture log(0);
    EXPECT_EQ(H_NscFinalize(), NSC_ERR_NOT_READY);
    EXPECT_EQ(log.LevelOf("module stop]name=NSC"), 1);
    EXPECT_EQ(log.LevelOf("nsc is not initialized, do not need finalize]"), 3);
    EXPECT_FALSE(log.Has("module stop finish]name=NSC"));
}

TEST(NscIdle, SettingsAreStoredAndLogged)
{
    LogCapture log(0);
    NscSetThreadMonitor(17);
    NscConfHealthCheck(30, 4);
    NscSetPollingCycle(250);
    H_NscSvcDisableGlobalInit(1);
    EXPECT_EQ(g_threadMonitor, 17u);
    EXPECT_EQ(g_healthCheckInterval, 30u);
    EXPECT_EQ(g_healthCheckTimes, 4u);
    EXPECT_EQ(g_pollingCycle, 250u);
    EXPECT_EQ(g_disableGlobalInit, 1u);
    EXPECT_EQ(log.LevelOf("g_threadMonitor=17"), 0);
    EXPECT_EQ(log.LevelOf("g_healthCheckInterval=30,g_healthCheckTimes=4"), 0);
    EXPECT_EQ(log.LevelOf("g_pollingCycle=250"), 0);
    EXPECT_EQ(log.LevelOf("g_disableGlobalInit=1"), 0);
    H_NscSvcDisableGlobalInit(0);
    EXPECT_EQ(g_disableGlobalInit, 0u);
}

// A line of level L reaches the logger when the configured level is at most
// L, or is 5.
TEST(NscIdle, LevelFilter)
{
    struct Case {
        int configured;
        bool debug, error;
    } cases[] = {{0, true, true},   {1, false, true}, {3, false, true},
                 {4, false, false}, {5, true, true},  {6, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.configured);
        LogCapture log(c.configured);
        NscSetPollingCycle(9);                                      // level 0
        EXPECT_EQ(NscSetPasswd(nullptr, 1), NSC_ERR_INVALID_PARAM); // level 3
        EXPECT_EQ(log.Has("g_pollingCycle=9"), c.debug) << log.Dump();
        EXPECT_EQ(log.Has("invalid paramters]"), c.error) << log.Dump();
    }
}

TEST(NscIdle, SslPassword)
{
    LogCapture log(0);
    EXPECT_EQ(NscSetPasswd(nullptr, 3), NSC_ERR_INVALID_PARAM);
    EXPECT_EQ(log.LevelOf("invalid paramters]"), 3);
    std::string long513(513, 'x');
    EXPECT_EQ(NscSetPasswd(long513.c_str(), 513), NSC_ERR_INVALID_PARAM);

    std::string full(512, 'p');
    ASSERT_EQ(NscSetPasswd(full.c_str(), 512), NSC_OK);
    EXPECT_EQ(std::string(g_passwdForSsl), full);
    EXPECT_EQ(g_passwdForSsl[512], 0);

    // At most len characters, up to the text's NUL.
    ASSERT_EQ(NscSetPasswd("secret-one", 6), NSC_OK);
    EXPECT_STREQ(g_passwdForSsl, "secret");
    ASSERT_EQ(NscSetPasswd("abc", 10), NSC_OK);
    EXPECT_STREQ(g_passwdForSsl, "abc");

    // A shorter password leaves nothing of the longer one before it.
    ASSERT_EQ(NscSetPasswd("PASSWORD-SECRET-LONG", 20), NSC_OK);
    ASSERT_EQ(NscSetPasswd("short", 5), NSC_OK);
    EXPECT_STREQ(g_passwdForSsl, "short");
    EXPECT_TRUE(AllZero(g_passwdForSsl + 5, sizeof(g_passwdForSsl) - 5));

    ASSERT_EQ(NscSetPasswd(full.c_str(), 512), NSC_OK);
    NscErasePasswd();
    EXPECT_TRUE(AllZero(g_passwdForSsl, sizeof(g_passwdForSsl)));

    // A copy that fails (source inside the buffer) leaves the buffer empty.
    ASSERT_EQ(NscSetPasswd("overlapping-text", 16), NSC_OK);
    EXPECT_EQ(NscSetPasswd(g_passwdForSsl + 2, 10), NSC_ERR_INVALID_PARAM);
    EXPECT_TRUE(AllZero(g_passwdForSsl, sizeof(g_passwdForSsl)));

    EXPECT_FALSE(log.Contains("secret")) << log.Dump();
    EXPECT_FALSE(log.Contains("ppp")) << log.Dump();
}

TEST(NscIdle, EurekaKeyPassword)
{
    LogCapture log(0);
    std::string full(512, 'k');
    ASSERT_EQ(H_NscSvcSetSSLKeyPassword(full.c_str(), 512), NSC_OK);
    EXPECT_EQ(std::memcmp(g_passwdForEurekaSsl, full.data(), 512), 0);
    EXPECT_EQ(g_passwdForEurekaSsl[512], 0);

    // Refusals leave the buffer as it was.
    std::string longer(513, 'z');
    EXPECT_EQ(H_NscSvcSetSSLKeyPassword(longer.c_str(), 513), NSC_ERR_INVALID_PARAM);
    EXPECT_EQ(H_NscSvcSetSSLKeyPassword("abc", 0), NSC_ERR_INVALID_PARAM);
    EXPECT_EQ(H_NscSvcSetSSLKeyPassword(nullptr, 3), NSC_ERR_INVALID_PARAM);
    EXPECT_EQ(std::memcmp(g_passwdForEurekaSsl, full.data(), 512), 0);
    EXPECT_EQ(log.LevelOf("invalid paramters]"), 3);

    // Exactly len bytes, the earlier content wiped.
    ASSERT_EQ(H_NscSvcSetSSLKeyPassword("a\0b-key", 3), NSC_OK);
    EXPECT_EQ(std::memcmp(g_passwdForEurekaSsl, "a\0b", 3), 0);
    EXPECT_TRUE(AllZero(g_passwdForEurekaSsl + 3, sizeof(g_passwdForEurekaSsl) - 3));

    // A failed copy wipes the buffer.
    ASSERT_EQ(H_NscSvcSetSSLKeyPassword("overlapping-key", 15), NSC_OK);
    EXPECT_EQ(H_NscSvcSetSSLKeyPassword(g_passwdForEurekaSsl + 1, 8), NSC_ERR_INVALID_PARAM);
    EXPECT_TRUE(AllZero(g_passwdForEurekaSsl, sizeof(g_passwdForEurekaSsl)));
    EXPECT_FALSE(log.Contains("key")) << log.Dump();
}

// The key password is wiped by the start whatever its result.
TEST(NscIdle, StartWipesKeyPasswordEvenWhenRefused)
{
    LogCapture log(0);
    ASSERT_EQ(H_NscSvcSetSSLKeyPassword("eureka-key", 10), NSC_OK);
    EXPECT_EQ(H_NscInit("Eureka", "10.0.0.1:8761"), NSC_ERR_INVALID_PARAM);
    EXPECT_TRUE(AllZero(g_passwdForEurekaSsl, sizeof(g_passwdForEurekaSsl)));
    ASSERT_EQ(H_NscSvcSetSSLKeyPassword("eureka-key", 10), NSC_OK);
    EXPECT_EQ(NscInitWithoutQuorum("qev", "no-port"), NSC_ERR_INVALID_PARAM);
    EXPECT_TRUE(AllZero(g_passwdForEurekaSsl, sizeof(g_passwdForEurekaSsl)));
    EXPECT_EQ(log.LevelOf("invalid parameters]serverAddr=no-port"), 3);
    // Both refusals released their claim: the second was checked, not turned
    // away as a start under way.
    EXPECT_FALSE(log.Has("module start failed]name=NSC,init repeated"));
}

// Back-ends read these objects by name; their C sizes are the interface.
TEST(NscIdle, ExportedObjectsKeepTheirCTypes)
{
    struct Obj {
        const char *name;
        const void *address;
        size_t size;
    } objs[] = {
        {"g_threadMonitor", &g_threadMonitor, 4},
        {"g_healthCheckInterval", &g_healthCheckInterval, 4},
        {"g_healthCheckTimes", &g_healthCheckTimes, 4},
        {"g_pollingCycle", &g_pollingCycle, 4},
        {"g_disableGlobalInit", &g_disableGlobalInit, 1},
        {"g_passwdForSsl", g_passwdForSsl, 513},
        {"g_passwdForEurekaSsl", g_passwdForEurekaSsl, 513},
        {"g_nscGenData", &g_nscGenData, 152},
        {"g_dlHandle", &g_dlHandle, 8},
        {"g_pfnNameServerInit", &g_pfnNameServerInit, 8},
        {"g_pstNscInterfaces", &g_pstNscInterfaces, 8},
    };
    for (const Obj &o : objs) {
        SCOPED_TRACE(o.name);
        EXPECT_EQ(dlsym(RTLD_DEFAULT, o.name), o.address);
        EXPECT_EQ(SymbolSize(o.address), o.size);
    }
    EXPECT_EQ(g_dlHandle, nullptr);
    EXPECT_EQ(g_pstNscInterfaces, nullptr);
}
