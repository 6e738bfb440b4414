// The platform readers on their real fixed paths, each case in a fresh
// process with a private root (so the caches start empty).
#include "kpz_platform_info.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "private_root.h"

using namespace kpztest;

namespace {

// These fixed paths are the contract with the readers: the cases below place files here and pass
// no path to any reader, so a changed constant leaves the reader looking at a file that was not
// written.
const char kPortInfo[] = "/sluvo/output/portinfo.json";
// Takes precedence over kCloud2. RunAndWorkMode has both files in place and gets the error of this
// one, although kCloud2 still holds valid values.
const char kCloud[] = "/home/kpz_common/cloudconfig.xml";
const char kCloud2[] = "/usr/local/Velbo/config/cloudconfig.xml";
const char kModeIni[] = "/home/kpz_common/config/networkMode.ini";
const char kVersion[] = "/home/kpz_common/CompatibilityVersion.xml";
const char kServices[] = "/Config/service_network_config.xml";

// Both arguments go in as raw text, so cards must be well-formed elements, while serviceType may
// be something like "abc". Other cases rely on the fixed values: SUBTYPE 4, RunMode 2 and the
// nested WorkMode "active".
std::string Cloud(const std::string &serviceType, const std::string &cards)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CloudConfig>\n  <ServiceType>" + serviceType +
           "</ServiceType>\n  <SUBTYPE>4</SUBTYPE>\n  <RunMode>2</RunMode>\n"
           "  <WorkMode><WorkMode>active</WorkMode></WorkMode>\n  <NETWORKCARDINFO>" +
           cards + "</NETWORKCARDINFO>\n</CloudConfig>\n";
}

// The entries are pasted in unchecked, so a caller can pass a bare 3 or a string as an entry, and
// must put the commas between entries itself.
std::string PortInfo(const std::string &entries)
{
    return "{\"ports_list\": [" + entries + "]}";
}

// Runs fn with standard output captured; returns what it printed.
template <typename Fn>
std::string Printed(Fn fn)
{
    // GoogleTest allows one stdout capture at a time, so calls to Printed must not be nested. An
    // EXPECT that fails inside fn prints into the captured text too, so a comparison of the result
    // then fails as well.
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

TEST(NetworkFace, PortInfoEntryGivesTheCard)
{
    InPrivateRoot([] {
        // The face names are translated before the lookup: EXTERNAL_API finds "outerservice" and
        // INTERNAL_API finds "innerservice". A name with no translation, such as custom_face, is
        // searched for as it is.
        WriteText(kPortInfo, PortInfo(R"({"net_name": "innerservice", "ref_nic": ["eth1"]},
                                         {"net_name": "outerservice", "ref_nic": ["eth7", "eth8"]},
                                         {"net_name": "custom_face", "ref_nic": ["lo"]})"));
        // cloudconfig.xml is there too but not read while portinfo.json opens.
        WriteText(kCloud, Cloud("3", "<SERVICE3_EXTERNAL_API>eth9</SERVICE3_EXTERNAL_API>"));
        std::string nic;
        EXPECT_EQ(KPZ_GetNetCardNameByNetworkface("EXTERNAL_API", nic), 0);
        // Two cards are listed for this entry and the first one is taken, so eth8 plays no part.
        EXPECT_EQ(nic, "eth7");
        EXPECT_EQ(KPZ_GetNetCardNameByNetworkface("INTERNAL_API", nic), 0);
        EXPECT_EQ(nic, "eth1");
        EXPECT_EQ(KPZ_GetNetCardNameByNetworkface("EXTERNAL_OM", nic), 1); // tzo_outer_om absent
        // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its terminator.
        // The readers get no length, so a caller's buffer must be at least this large.
        char ip[16] = "x";
        EXPECT_EQ(KPZ_GetIpByNetworkface("custom_face", ip), 0); // looked up unchanged
        EXPECT_STREQ(ip, "127.0.0.1");
        // A null argument gives 2, which keeps it apart from the 1 of a card that is not found.
        EXPECT_EQ(KPZ_GetNetCardNameByNetworkface(nullptr, nic), 2);
        EXPECT_EQ(KPZ_GetIpByNetworkface("EXTERNAL_API", nullptr), 2);
    });
}

TEST(NetworkFace, EmptyCardAndMalformedPortInfoGiveOneWithoutFallback)
{
    InPrivateRoot([] {
        // This file would resolve EXTERNAL_API to lo and return 0. Each 1 expected below therefore
        // also shows that cloudconfig.xml was not used as a fallback once portinfo.json could be
        // opened.
        WriteText(kCloud, Cloud("3", "<SERVICE3_EXTERNAL_API>lo</SERVICE3_EXTERNAL_API>"));
        WriteText(kPortInfo, PortInfo(R"({"net_name": "outerservice", "ref_nic": [""]})"));
        // Preset so that a write on the failure path would show: the output string must keep its
        // old value when 1 is returned.
        std::string nic = "unchanged";
        std::string out = Printed([&] { EXPECT_EQ(KPZ_GetNetCardNameByNetworkface("EXTERNAL_API", nic), 1); });
        EXPECT_EQ(out, "Can not find net card!\n");
        EXPECT_EQ(nic, "unchanged");
        char ip[16];
        out = Printed([&] { EXPECT_EQ(KPZ_GetIpByNetworkface("EXTERNAL_API", ip), 1); });
        EXPECT_EQ(out, "Can not find net card!\n");

        // Each shape breaks a different step: parsing, the type of the root, the type of
        // ports_list, the type of net_name, and then ref_nic being absent, empty, not an array or
        // holding no text. The last one is an empty file. They all end in the same code, 1.
        const char *shapes[] = {
            "{\"ports_list\": [", // does not parse
            "[1, 2]",
            "{\"ports_list\": {\"net_name\": \"outerservice\"}}",
            "{\"ports_list\": 7}",
            "{}",
            "{\"ports_list\": [{\"net_name\": 5, \"ref_nic\": [\"lo\"]}]}", // skipped: none left
            "{\"ports_list\": [{\"net_name\": \"outerservice\", \"ref_nic\": [7]}]}",
            "{\"ports_list\": [{\"net_name\": \"outerservice\", \"ref_nic\": []}]}",
            "{\"ports_list\": [{\"net_name\": \"outerservice\", \"ref_nic\": \"lo\"}]}",
            "{\"ports_list\": [{\"net_name\": \"outerservice\"}]}",
            "{\"ports_list\": [{\"net_name\": \"outerservice\", \"ref_nic\": {\"0\": \"lo\"}}]}",
            "",
        };
        for (const char *shape : shapes) {
            SCOPED_TRACE(shape);
            WriteText(kPortInfo, shape);
            EXPECT_EQ(KPZ_GetNetCardNameByNetworkface("EXTERNAL_API", nic), 1);
            EXPECT_EQ(KPZ_GetIpByNetworkface("EXTERNAL_API", ip), 1);
        }
    });
}

TEST(NetworkFace, EntriesWithoutTextNetNameAreSkipped)
{
    InPrivateRoot([] {
        // Where these entries carry a ref_nic it names eth9, so an entry wrongly accepted would
        // show up as eth9 instead of lo.
        const char *skipped[] = {
            "3",
            "\"outerservice\"",
            "[\"outerservice\"]",
            "{\"ref_nic\": [\"eth9\"]}",
            "{\"net_name\": 5, \"ref_nic\": [\"eth9\"]}",
            "{\"net_name\": null, \"ref_nic\": [\"eth9\"]}",
            "{\"net_name\": [\"outerservice\"], \"ref_nic\": [\"eth9\"]}",
            "{\"net_name\": {\"name\": \"outerservice\"}, \"ref_nic\": [\"eth9\"]}",
        };
        for (const char *entry : skipped) {
            SCOPED_TRACE(entry);
            // The unusable entry comes first in the list. A reader that gave up at the first bad
            // entry, rather than going on to the next, would return 1 here.
            WriteText(kPortInfo, PortInfo(std::string(entry) + R"(, {"net_name": "outerservice", "ref_nic": ["lo"]})"));
            std::string nic;
            EXPECT_EQ(KPZ_GetNetCardNameByNetworkface("EXTERNAL_API", nic), 0);
            EXPECT_EQ(nic, "lo");
            char ip[16] = "";
            EXPECT_EQ(KPZ_GetIpByNetworkface("EXTERNAL_API", ip), 0);
            EXPECT_STREQ(ip, "127.0.0.1");
        }
    });
}

TEST(NetworkFace, CloudConfigServiceTypeTable)
{
    InPrivateRoot([] {
        // The element name is built from the service type and the face: type "3" with EXTERNAL_API
        // reads SERVICE3_EXTERNAL_API. Type "3" with INTERNAL_API has no element here and so
        // fails.
        std::string cards = "<SERVICE3_EXTERNAL_API>lo</SERVICE3_EXTERNAL_API>"
                            "<SERVICE54_EXTERNAL_API>lo</SERVICE54_EXTERNAL_API>"
                            "<SERVICE62_INTERNAL_OM>lo</SERVICE62_INTERNAL_OM>"
                            "<SERVICE10_EXTERNAL_API>no-such-if0</SERVICE10_EXTERNAL_API>";
        // The ip and nic fields are the expected return codes of the two readers, kept apart
        // because they differ for the same file. Type 54 is accepted by the card reader only. For
        // type 10 the card reader returns the name without checking that the interface exists,
        // while the address reader has to query it and gets 109100040.
        struct Case {
            const char *type;
            const char *face;
            int ip;
            int nic;
        } cases[] = {
            {"3", "EXTERNAL_API", 0, 0},
            {"62", "INTERNAL_OM", 0, 0},                  // the face is used unchanged here
            {"54", "EXTERNAL_API", 109100027, 0},         // card reader only
            {"3", "INTERNAL_API", 109100027, 109100027},  // element missing
            {"11", "EXTERNAL_API", 109100027, 109100027}, // outside the table
            {"60", "EXTERNAL_API", 109100027, 109100027},
            {"abc", "EXTERNAL_API", 109100027, 109100027},
            {"10", "EXTERNAL_API", 109100040, 0}, // no such interface
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.type) + " " + c.face);
            // The file is rewritten for each case within one process, so these two readers must
            // look at it on every call and not keep an earlier service type.
            WriteText(kCloud, Cloud(c.type, cards));
            char ip[16] = "";
            EXPECT_EQ(KPZ_GetIpByNetworkface(c.face, ip), c.ip);
            // The address is compared only after a success; what the buffer holds after an error
            // is not part of this check.
            if (c.ip == 0) {
                EXPECT_STREQ(ip, "127.0.0.1");
            }
            std::string nic;
            EXPECT_EQ(KPZ_GetNetCardNameByNetworkface(c.face, nic), c.nic);
        }
        // Only the second path: still found.
        unlink(kCloud);
        // With the first path gone, the same content under the second path must give the same
        // answer.
        WriteText(kCloud2, Cloud("3", cards));
        std::string nic;
        EXPECT_EQ(KPZ_GetNetCardNameByNetworkface("EXTERNAL_API", nic), 0);
        EXPECT_EQ(nic, "lo");
        // Neither path.
        unlink(kCloud2);
        char ip[16];
        // With no cloudconfig.xml to open, both readers return 109100015, distinct from the
        // 109100027 of a file that opens but has no usable entry.
        EXPECT_EQ(KPZ_GetIpByNetworkface("EXTERNAL_API", ip), 109100015);
        EXPECT_EQ(KPZ_GetNetCardNameByNetworkface("EXTERNAL_API", nic), 109100015);
    });
}

// This reader needs no file, so the case runs without a private root and relies on the loopback
// interface being up with 127.0.0.1. The long name below is cut to "lo-but-much-lon", which
// matches no interface; it must not be taken for "lo".
TEST(LocalIpAddress, InterfaceAddress)
{
    char ip[16] = "";
    EXPECT_EQ(KPZ_GetLocalIpAddress("lo", ip), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(KPZ_GetLocalIpAddress("no-such-if0", ip), 109100040);
    // A name longer than an interface name is cut to 15 characters.
    EXPECT_EQ(KPZ_GetLocalIpAddress("lo-but-much-longer-than-fifteen", ip), 109100040);
    EXPECT_EQ(KPZ_GetLocalIpAddress(nullptr, ip), 2);
    EXPECT_EQ(KPZ_GetLocalIpAddress("lo", nullptr), 2);
}

TEST(NetworkMode, ModeFromTheFileThenFromTheCache)
{
    InPrivateRoot([] {
        // The mode is the text after the first space, up to the line end, and only the first line
        // counts.
        WriteText(kModeIni, "networkMode standard\nignored second line\n");
        char mode[64];
        EXPECT_EQ(KPZ_GetNetworkMode(mode, sizeof mode), 0);
        EXPECT_STREQ(mode, "standard");
        EXPECT_EQ(KPZ_isSharedNetwork(), 1);
        // A buffer that is too small is not an error: the mode is cut to size - 1 characters and
        // terminated, so 4 bytes receive "sta" and the call still returns 0. The cache keeps the
        // whole word, as the next full-size call shows.
        char small[4];
        EXPECT_EQ(KPZ_GetNetworkMode(small, sizeof small), 0);
        EXPECT_STREQ(small, "sta");
        // The file gone, then invalid: the last valid mode stays.
        unlink(kModeIni);
        EXPECT_EQ(KPZ_GetNetworkMode(mode, sizeof mode), 0);
        EXPECT_STREQ(mode, "standard");
        // Mode names are case-sensitive, so this counts as invalid and the cached "standard" is
        // returned.
        WriteText(kModeIni, "networkMode STANDARD\n");
        EXPECT_EQ(KPZ_GetNetworkMode(mode, sizeof mode), 0);
        EXPECT_STREQ(mode, "standard");
        // A valid mode in the file wins over the cache, so a change takes effect at the next call.
        // "standard" counts as shared, "compatible" does not.
        WriteText(kModeIni, "networkMode compatible\n");
        EXPECT_EQ(KPZ_isSharedNetwork(), 0);
        EXPECT_EQ(Printed([&] { EXPECT_EQ(KPZ_GetNetworkMode(nullptr, 4), 2); }), "input param is invalid.\n");
        EXPECT_EQ(KPZ_GetNetworkMode(mode, 0), 2);
    });
}

TEST(NetworkMode, NothingValidEverRead)
{
    InPrivateRoot([] {
        // Each line fails for its own reason: upper case, no space, a trailing space, a second
        // space that becomes part of the mode, and a cut. In the last one 58 letters and the space
        // use 59 of the 62 characters, which leaves "sim".
        const std::string lines[] = {"networkMode STANDARD\n", "standard\n", "networkMode simplify \n",
                                     "networkMode  simplify\n",
                                     // the mode cut by the 62 characters of the line read
                                     std::string(58, 'k') + " simplify\n"};
        char mode[64];
        for (const std::string &line : lines) {
            SCOPED_TRACE(line);
            WriteText(kModeIni, line);
            // With no earlier valid mode to fall back on, the call returns -1 and stores an empty
            // string in the buffer, which was never initialised here.
            std::string out = Printed([&] { EXPECT_EQ(KPZ_GetNetworkMode(mode, sizeof mode), -1); });
            EXPECT_EQ(out, "get networkMode failed.\n");
            EXPECT_STREQ(mode, "");
        }
        unlink(kModeIni);
        // The 0 returned here is the same as for a valid mode that is not shared; only the printed
        // text tells the two apart. The first line is the mode reader's own message, the second is
        // added on top of it.
        std::string out = Printed([] { EXPECT_EQ(KPZ_isSharedNetwork(), 0); });
        EXPECT_EQ(out, "get networkMode failed.\nget network mode failed\n");
        // The word before the space is not checked, so "m" serves as well as "networkMode".
        WriteText(kModeIni, "m simplify"); // no line end
        EXPECT_EQ(KPZ_GetNetworkMode(mode, sizeof mode), 0);
        EXPECT_STREQ(mode, "simplify");
    });
}

TEST(NetworkMode, CacheSharedBetweenThreads)
{
    InPrivateRoot([] {
        WriteText(kModeIni, "networkMode simplify\n");
        char first[16];
        // The cache must be filled before the threads start. Otherwise a reader that met the
        // missing file would have nothing to fall back on and would return -1.
        ASSERT_EQ(KPZ_GetNetworkMode(first, sizeof first), 0); // the cache now holds it
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&bad] {
                for (int i = 0; i < 200; ++i) {
                    char mode[16];
                    if (KPZ_GetNetworkMode(mode, sizeof mode) != 0 || strcmp(mode, "simplify") != 0) ++bad;
                }
            });
        }
        // File and cache hold the same mode, so a reader must get "simplify" whichever one it ends
        // up using. Any other text or a nonzero code points to a race on the cache.
        for (int i = 0; i < 50; ++i) {
            unlink(kModeIni); // the readers fall back on the cache meanwhile
            WriteText(kModeIni, "networkMode simplify\n");
        }
        // The threads refer to the local counter, so they must be joined before it is read and
        // before it goes out of scope.
        for (std::thread &th : threads) th.join();
        EXPECT_EQ(bad.load(), 0);
    });
}

TEST(CloudConfig, RunAndWorkMode)
{
    InPrivateRoot([] {
        // Starts at a value that the file never holds, so that the 2 expected later must have come
        // from RunMode.
        unsigned int run = 99;
        std::string work;
        EXPECT_EQ(Printed([&] { EXPECT_EQ(KPZ_GetRunMode(&run), -1); }), "open config file failed\n");
        // The two readers report a missing file differently: -1 for the run mode, 1 for the work
        // mode.
        EXPECT_EQ(Printed([&] { EXPECT_EQ(KPZ_GetWorkMode(work), 1); }), "open config file failed\n");
        EXPECT_EQ(Printed([] { EXPECT_EQ(KPZ_GetRunMode(nullptr), -1); }), "input param is invalid\n");
        WriteText(kCloud2, Cloud("3", ""));
        EXPECT_EQ(KPZ_GetRunMode(&run), 0);
        EXPECT_EQ(run, 2u);
        EXPECT_EQ(KPZ_GetWorkMode(work), 0);
        EXPECT_EQ(work, "active");
        // This file is found first and has a RunMode that is no number and no WorkMode at all.
        // Both calls fail, although kCloud2 still holds 2 and "active": the second path replaces a
        // missing file, not a missing value.
        WriteText(kCloud, "<CloudConfig><RunMode>fast</RunMode></CloudConfig>");
        EXPECT_EQ(KPZ_GetRunMode(&run), 109100027);
        EXPECT_EQ(KPZ_GetWorkMode(work), 109100027);
    });
}

TEST(SysConfig, ValuesReadOnceThenKept)
{
    InPrivateRoot([] {
        int type = -1, sub = -1;
        CBB::SysConfig *cfg = CBB::SysConfig::instance();
        ASSERT_EQ(cfg, CBB::SysConfig::instance());
        // A failure is not remembered. The same object reads the file again at the next call, so a
        // file that appears later is picked up.
        EXPECT_EQ(cfg->GetServiceType(type), 1); // no file yet: tried again later
        WriteText(kCloud2, "<CloudConfig><ServiceType>5</ServiceType></CloudConfig>");
        EXPECT_EQ(cfg->GetServiceType(type), 0);
        EXPECT_EQ(type, 5);
        EXPECT_EQ(cfg->GetSubType(sub), 1); // SUBTYPE missing
        // The new file offers type 7 and SUBTYPE 4. The type was already read and stays 5, whereas
        // the subtype, whose read failed above, is still open and comes from this file: each value
        // is kept on its own.
        WriteText(kCloud, Cloud("7", ""));
        EXPECT_EQ(cfg->GetServiceType(type), 0);
        EXPECT_EQ(type, 5); // kept, the file is not read again
        std::vector<std::thread> threads;
        std::atomic<int> bad{0};
        // The subtype has not been read successfully yet, so the threads may race to make the
        // first read. Each call must return 0 and 4, whether it reads the file or finds the value
        // already kept.
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                int s = 0;
                for (int i = 0; i < 50; ++i) {
                    if (cfg->GetSubType(s) != 0 || s != 4) ++bad;
                }
            });
        }
        for (std::thread &th : threads) th.join();
        EXPECT_EQ(bad.load(), 0);
        EXPECT_STREQ(g_cloudConfigPath, kCloud);
        EXPECT_STREQ(g_cloudConfigPathDRASQ, kCloud2);
    });
}

// From and To are the bounds of the accepted versions, and current is the value that a successful
// check overwrites.
std::string VersionXml(const std::string &current, const std::string &from, const std::string &to)
{
    return "<CompatibilityVersion>\n    <CurrentVersion>" + current +
           "</CurrentVersion>\n    <VersionList>\n        <From>" + from + "</From>\n        <To>" + to +
           "</To>\n    </VersionList>\n</CompatibilityVersion>\n";
}

TEST(Versions, ComparedAsTextAndWritten)
{
    InPrivateRoot([] {
        std::string v;
        // Without the file both calls fail: there is no current version to read and there are no
        // bounds to compare with.
        EXPECT_FALSE(KPZ_ReadCurrentVersion(v));
        EXPECT_FALSE(KPZ_JudgeVersionCompatibility("V1.0.2"));
        WriteText(kVersion, VersionXml("V1.0.1", "V1.0.1", "V1.0.3"));
        EXPECT_TRUE(KPZ_ReadCurrentVersion(v));
        EXPECT_EQ(v, "V1.0.1");
        // A positive answer has a side effect: the version asked about is saved as CurrentVersion,
        // as the read that follows shows.
        EXPECT_TRUE(KPZ_JudgeVersionCompatibility("V1.0.2"));
        EXPECT_TRUE(KPZ_ReadCurrentVersion(v));
        EXPECT_EQ(v, "V1.0.2");
        // Kept to compare the whole file: a refused version must leave every byte as it was.
        // "V1.0.4" sorts after To and the empty string sorts before From.
        std::string before = ReadText(kVersion);
        EXPECT_FALSE(KPZ_JudgeVersionCompatibility("V1.0.4"));
        EXPECT_FALSE(KPZ_JudgeVersionCompatibility(""));
        EXPECT_EQ(ReadText(kVersion), before);
        // By text, "V1.0.10" lies between "V1.0.1" and "V1.0.9".
        WriteText(kVersion, VersionXml("V1.0.1", "V1.0.1", "V1.0.9"));
        // The text "V1.0.1" is a prefix of "V1.0.10", so the latter sorts after it, and at the
        // sixth character '1' sorts before '9'. Compared as numbers, 10 would exceed 9 and be
        // refused.
        EXPECT_TRUE(KPZ_JudgeVersionCompatibility("V1.0.10"));
        EXPECT_TRUE(KPZ_ReadCurrentVersion(v));
        EXPECT_EQ(v, "V1.0.10");
        // Writing does not check the bounds: "V2" sorts after the To of "V1.0.9" and is stored all
        // the same.
        EXPECT_TRUE(KPZ_WriteCurrentVersion("V2"));
        EXPECT_TRUE(KPZ_ReadCurrentVersion(v));
        EXPECT_EQ(v, "V2");
        // Missing To: not compatible.
        WriteText(kVersion, "<CompatibilityVersion><CurrentVersion>a</CurrentVersion>"
                            "<VersionList><From>A</From></VersionList></CompatibilityVersion>");
        // "B" sorts after the From of "A", so the refusal comes from the missing upper bound
        // alone.
        EXPECT_FALSE(KPZ_JudgeVersionCompatibility("B"));
    });
}

TEST(Versions, FailedSaveIsReported)
{
    InPrivateRoot([] {
        WriteText(kVersion, VersionXml("V1", "V1", "V3"));
        // A read-only mount of the file: the load works, the save cannot.
        ASSERT_EQ(mount(kVersion, kVersion, nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(mount(nullptr, kVersion, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        EXPECT_FALSE(KPZ_WriteCurrentVersion("V2"));
        // "V2" lies between V1 and V3, so the comparison passes and the false can only come from
        // the failed save. Compatible here means accepted and also recorded.
        EXPECT_FALSE(KPZ_JudgeVersionCompatibility("V2"));
        std::string v;
        EXPECT_TRUE(KPZ_ReadCurrentVersion(v));
        EXPECT_EQ(v, "V1");
    });
}

TEST(ProductType, TextBetweenFirstAndLastQuote)
{
    InPrivateRoot([] {
        std::string t = "unchanged";
        EXPECT_FALSE(KPZ_ReadProductType(t));
        // The second line has quotes of its own, yet the result ends at the last quote of the
        // first line: the search does not run across lines.
        WriteText("/home/kpz_common/product.config", "product=\"KPZ Cloud\"\nother=\"x\"\n");
        EXPECT_TRUE(KPZ_ReadProductType(t));
        EXPECT_EQ(t, "KPZ Cloud");
        WriteText("/home/kpz_common/product.config", "a \"x\" b \"y\"\n");
        EXPECT_TRUE(KPZ_ReadProductType(t));
        EXPECT_EQ(t, "x\" b \"y");
        WriteText("/home/kpz_common/product.config", "only \"one quote\n");
        // The earlier success left text in t, so it is reset to show that a line with a single
        // quote changes nothing.
        t = "unchanged";
        EXPECT_FALSE(KPZ_ReadProductType(t));
        EXPECT_EQ(t, "unchanged");
    });
}

// The first "web" service has no port list, so the search must go on to the next service of that
// name. The wanted entries are mixed with a PortInfo without an attribute, a comment and an
// unrelated element, and "late" comes after all of these to show that none of them ends the
// search.
const char kServicesXml[] = R"(<?xml version="1.0"?>
<Content>
  <Services>
    <Service>
      <SoftName>other</SoftName>
      <PortInfoList><PortInfo><ServiceAttribute>http</ServiceAttribute><PortValue>1</PortValue></PortInfo></PortInfoList>
    </Service>
    <Service><SoftName>web</SoftName></Service>
    <Note>between</Note>
    <Service>
      <SoftName>web</SoftName>
      <PortInfoList>
        <PortInfo><PortValue>2</PortValue></PortInfo>
        <PortInfo><ServiceAttribute>http</ServiceAttribute><PortValue>28080</PortValue></PortInfo>
        <PortInfo><ServiceAttribute>https</ServiceAttribute><PortValue>28443</PortValue></PortInfo>
        <!-- a comment -->
        <Other/>
        <PortInfo><ServiceAttribute>admin</ServiceAttribute></PortInfo>
        <PortInfo><ServiceAttribute>late</ServiceAttribute><PortValue>29999</PortValue></PortInfo>
      </PortInfoList>
    </Service>
  </Services>
</Content>
)";

TEST(DynamicPort, PortOfTheServiceAttribute)
{
    InPrivateRoot([] {
        char port[16];
        EXPECT_EQ(Printed([&] { EXPECT_EQ(KPZ_getDynamicPort("web", "http", port, sizeof port), -1); }),
                  "open config file failed\n");
        WriteText(kServices, kServicesXml);
        EXPECT_EQ(KPZ_getDynamicPort("web", "http", port, sizeof port), 0);
        EXPECT_STREQ(port, "28080");
        EXPECT_EQ(KPZ_getDynamicPort("web", "https", port, sizeof port), 0);
        EXPECT_STREQ(port, "28443");
        EXPECT_EQ(KPZ_getDynamicPort("web", "late", port, sizeof port), 0);
        EXPECT_STREQ(port, "29999");
        EXPECT_EQ(KPZ_getDynamicPort("other", "http", port, sizeof port), 0);
        EXPECT_STREQ(port, "1");
        // The port is cut to fit like the network mode above: 3 bytes take "28" and the
        // terminator, and the call still returns 0. A caller cannot tell from the code that digits
        // are missing.
        char small[3];
        EXPECT_EQ(KPZ_getDynamicPort("web", "http", small, sizeof small), 0);
        EXPECT_STREQ(small, "28");
        // The attribute is found here but its entry has no PortValue, which is an error with its
        // own message.
        EXPECT_EQ(Printed([&] { EXPECT_EQ(KPZ_getDynamicPort("web", "admin", port, sizeof port), -1); }),
                  "PortValue is not exist\n");
        EXPECT_EQ(KPZ_getDynamicPort("web", "ftp", port, sizeof port), -1);
        // The buffer ends up empty, so the "1" left by the earlier successful call cannot be
        // mistaken for the port of "ftp".
        EXPECT_STREQ(port, "");
        EXPECT_EQ(KPZ_getDynamicPort("none", "http", port, sizeof port), -1);
        // A length below 1 leaves no room even for the terminator, so it is refused before the
        // lookup.
        for (int len : {0, -1}) {
            EXPECT_EQ(Printed([&] { EXPECT_EQ(KPZ_getDynamicPort("web", "http", port, len), -1); }),
                      "the input param is invalid\n");
        }
        EXPECT_EQ(KPZ_getDynamicPort(nullptr, "http", port, sizeof port), -1);
        // This parses well but has a different root element, so no service is found and the result
        // is -1.
        WriteText(kServices, "<Other><Services/></Other>");
        EXPECT_EQ(KPZ_getDynamicPort("web", "http", port, sizeof port), -1);
    });
}

} // namespace
