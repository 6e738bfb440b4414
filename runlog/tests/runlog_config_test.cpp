// The start's configuration: "./log.json", the centralized-storage file and
// the node address, each case in a fresh process.
#include <cstdio>
#include <cstring>

#include "RunlogHarness.h"

using namespace runlog_test;

namespace {

using Env = std::vector<std::pair<std::string, const char *>>;

// Both {APPID} marks in the path are replaced by the id given to the start, so
// data/{APPID}/svc/{APPID}/ becomes data/12/svc/12/. The size counts in units of 1048576 bytes: 5M
// gives 5242880. The start itself already creates one log file there.
TEST(RunlogConfig, ServiceFileSetsDirectorySizeAndCount)
{
    RunInChild([](Scenario &sc) {
        std::string path = sc.dir + "/data/{APPID}/svc/{APPID}/";
        // substr(1) drops the opening brace of the generated text, so the svc section is spliced
        // in behind another key. The lookup has to find the service by name and not take the first
        // section.
        WriteFile(sc.dir + "/log.json", "{\"other\": {}, " + LogJson("svc", "5M", path, 3).substr(1));
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        EXPECT_EQ(sc.dir + "/data/12/svc/12/", std::string(LOG_GetLogConfPath()));
        EXPECT_EQ(5242880u, LOG_GetLogConfFileSize());
        EXPECT_EQ(3u, LOG_GetLogConfFileNum());
        EXPECT_EQ(1u, FilesIn(sc.dir + "/data/12/svc/12/", ".log").size());
    });
}

// The start adds the closing slash itself. Without it, file names joined to the path would land
// beside the directory, as "plain..." in the parent, and the count inside it would be 0.
TEST(RunlogConfig, DirectoryWithoutClosingSlashKeepsFilesInside)
{
    RunInChild([](Scenario &sc) {
        WriteFile(sc.dir + "/log.json", LogJson("svc", "1M", sc.dir + "/plain", 2));
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        EXPECT_EQ(sc.dir + "/plain/", std::string(LOG_GetLogConfPath()));
        EXPECT_EQ(1u, FilesIn(sc.dir + "/plain", ".log").size());
    });
}

// A service section that is present but wrong fails the start. That differs from an absent file or
// an absent section, which give the defaults tested further down.
TEST(RunlogConfig, RefusedServiceFilesFailTheStart)
{
    // 101M lies one step above the largest accepted size, 100M. The padded case has a valid svc
    // section, so only the length of the file, over 4100 bytes, can cause its refusal.
    const struct {
        const char *name;
        std::string content;
    } cases[] = {
        {"101M", LogJson("svc", "101M", "/tmp/x/", 3)},
        {"1G", LogJson("svc", "1G", "/tmp/x/", 3)},
        {"lower-case unit", LogJson("svc", "10m", "/tmp/x/", 3)},
        {"no unit", LogJson("svc", "10", "/tmp/x/", 3)},
        {"size not a string", "{\"svc\": {\"size\": 5, \"path\": \"/tmp/x/\", \"num\": 3}}"},
        {"no num", "{\"svc\": {\"size\": \"5M\", \"path\": \"/tmp/x/\"}}"},
        {"not JSON", "{\"svc\": "},
        {"too large to read whole", "{\"svc\": {\"size\": \"5M\", \"path\": \"/tmp/x/\", \"num\": 3}, \"pad\": \"" +
                                        std::string(4100, 'p') + "\"}"},
        {"path too long", LogJson("svc", "5M", "/tmp/" + std::string(1100, 'd') + "/", 3)},
    };
    for (const auto &c : cases) {
        RunInChild([&c](Scenario &sc) {
            WriteFile(sc.dir + "/log.json", c.content);
            EXPECT_EQ(1u, LOG_QuimbrelInit("svc", 12)) << c.name;
            // After a refused start a record is turned down with 1, not queued for a later start.
            EXPECT_EQ(1u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "not started")) << c.name;
        });
    }
}

// The upper bound is inclusive: 100M gives 100 * 1048576 = 104857600 bytes, while 101M is refused
// above.
TEST(RunlogConfig, AcceptedSizes)
{
    RunInChild([](Scenario &sc) {
        WriteFile(sc.dir + "/log.json", LogJson("svc", "100M", sc.logDir, 2001));
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        EXPECT_EQ(104857600u, LOG_GetLogConfFileSize());
        EXPECT_EQ(2001u, LOG_GetLogConfFileNum()); // stored without a check
    });
}

// Starts with the defaults, whose directory lies under /opt/tzolog: in a
// mount namespace of its own with an empty /opt, never the machine's.
void DefaultsCase(const std::string &logJson)
{
    // GTEST_SKIP returns only from this helper. The tests calling it must therefore do nothing
    // after the call.
    if (!PrivateOptAvailable()) {
        GTEST_SKIP() << "no private mount namespace here for the default directory under /opt";
    }
    RunInChild(
        [&](Scenario &sc) {
            // This has to come before the start, which creates the default directory and its first
            // file.
            ASSERT_TRUE(MountPrivateOpt());
            std::string dir = "/opt/tzolog/12/runlog-defaults/";
            // Empty text means no log.json is written at all, which is a different case from a
            // file without the service's section.
            if (!logJson.empty()) {
                WriteFile(sc.dir + "/log.json", logJson);
            }
            ASSERT_EQ(0u, LOG_QuimbrelInit("runlog-defaults", 12));
            EXPECT_EQ(dir, std::string(LOG_GetLogConfPath()));
            // 20 * 1048576 bytes. When log.json names another service, its 5M, its count of 3 and
            // its path must not show up here.
            EXPECT_EQ(20971520u, LOG_GetLogConfFileSize());
            EXPECT_EQ(10u, LOG_GetLogConfFileNum());
            EXPECT_EQ(1u, FilesIn(dir, ".log").size());
        },
        {{"Centralized_Log", "/nonexistent/Centralized_Log.json"}});
}

TEST(RunlogConfig, DefaultsWithoutServiceFile)
{
    DefaultsCase("");
}

TEST(RunlogConfig, DefaultsWhenTheServiceIsNotConfigured)
{
    DefaultsCase(LogJson("someone-else", "5M", "/tmp/elsewhere/", 3));
}

// One row of the table: the centralized file's text and the install mode going in, then whether
// batches reach the send function and which local file count and size apply.
struct CentralCase {
    const char *name;
    std::string json;
    const char *installMode;
    bool central;
    uint32_t files;
    uint32_t bytes;
};

// The send function may run on another thread while the test polls this counter, so each access
// goes through the atomic builtins.
uint32_t g_sends = 0;
uint32_t CountSend(char *)
{
    __atomic_add_fetch(&g_sends, 1, __ATOMIC_SEQ_CST);
    // 1 accepts the batch. With 0 it would be offered again and in the end written locally, which
    // would blur the two outcomes the test tells apart.
    return 1;
}

// Local limits and the switch are separate results. A usable file sets 5 files of 10485760 bytes
// unless its own values are in range: LocalLogSize 20 gives 20971520, while a count of 9 or a size
// of 0 falls back. With Platform on and mode level_x, storage is off yet the 5 files still apply.
TEST(RunlogConfig, CentralizedStorageFile)
{
    const std::string base = "\"Centralized_Storage\": \"true\", \"Dir\": \"svc\", \"RootDir\": \"logs\"";
    const CentralCase cases[] = {
        {"on, defaults", "{" + base + "}", nullptr, true, 5, 10485760},
        {"out-of-range local settings", "{" + base + ", \"LocalLogNum\": 9, \"LocalLogSize\": 0}", nullptr, true, 5,
         10485760},
        {"local settings", "{" + base + ", \"LocalLogNum\": 2, \"LocalLogSize\": 20}", nullptr, true, 2, 20971520},
        {"switch as JSON true", "{\"Centralized_Storage\": true, \"Dir\": \"svc\", \"RootDir\": \"logs\"}", nullptr,
         false, 10, 20971520},
        {"empty RootDir", "{\"Centralized_Storage\": \"true\", \"Dir\": \"svc\", \"RootDir\": \"\"}", nullptr, false,
         10, 20971520},
        {"no Dir", "{\"Centralized_Storage\": \"true\", \"RootDir\": \"logs\"}", nullptr, false, 10, 20971520},
        {"no switch", "{\"Dir\": \"svc\", \"RootDir\": \"logs\"}", nullptr, false, 10, 20971520},
        {"platform, nfc", "{" + base + ", \"Platform\": \"true\"}", "level_nfc", true, 5, 10485760},
        {"platform, no mode", "{" + base + ", \"Platform\": \"true\"}", nullptr, true, 5, 10485760},
        {"platform, other mode", "{" + base + ", \"Platform\": \"true\"}", "level_x", false, 5, 10485760},
        {"not JSON", "{", nullptr, false, 10, 20971520},
    };
    for (const auto &c : cases) {
        Env env = {{"INSTALL_MODE", c.installMode}};
        std::string file;
        RunInChild(
            [&c](Scenario &sc) {
                std::string path = sc.dir + "/central.json";
                WriteFile(path, c.json);
                // The path depends on the scenario's directory, so it is set here and not in the
                // env list, and before the start that reads it.
                setenv("Centralized_Log", path.c_str(), 1);
                sc.WriteLogJson("svc");
                // Registered in the cases with storage off too, so that no sends there means the
                // switch is off and not that a function was missing.
                ASSERT_EQ(0u, LOG_RegisterSendMgr(CountSend));
                ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12)) << c.name;
                EXPECT_EQ(c.files, LOG_GetLogConfFileNum()) << c.name;
                EXPECT_EQ(c.bytes, LOG_GetLogConfFileSize()) << c.name;
                // Which drain runs shows whether central storage is on.
                for (int i = 0; i < 10; ++i) {
                    LOG_TextAdapt(ERR, 0, DEBUG_LOG, "record %d", i);
                }
                std::string live = LiveFile(sc.logDir);
                // Waits for whichever drain acts first. Accepted batches stay out of the local
                // file when Dual is not set, so a record found there means the local drain is
                // running.
                ASSERT_TRUE(WaitUntil([&] {
                    return __atomic_load_n(&g_sends, __ATOMIC_SEQ_CST) > 0 || !RecordLines(ReadFile(live)).empty();
                })) << c.name;
                EXPECT_EQ(c.central, __atomic_load_n(&g_sends, __ATOMIC_SEQ_CST) > 0) << c.name;
            },
            env);
    }
}

// Starts with the given centralized file, writes one record and returns
// the instance id its line carries.
std::string InstanceOfOneRecord(Scenario &sc, const std::string &centralJson)
{
    std::string path = sc.dir + "/central.json";
    WriteFile(path, centralJson);
    setenv("Centralized_Log", path.c_str(), 1);
    sc.WriteLogJson("svc");
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function
    // returns a string.
    EXPECT_EQ(0u, LOG_QuimbrelInit("svc", 12));
    LOG_TextAdapt(ERR, 0, DEBUG_LOG, "one");
    // Flushing here puts the single record into the file without waiting for the mover.
    LOG_Buffer_to_File_When_Exit();
    auto lines = RecordLines(ReadFile(LiveFile(sc.logDir)));
    ParsedLine p;
    if (lines.size() != 1 || !ParseLine(lines[0], p)) {
        ADD_FAILURE() << lines.size() << " lines";
        // This text equals none of the expected ids, so the caller's comparison fails as well.
        return "<no line>";
    }
    return p.instance;
}

// The order of choice is the configured InstanceID, then COMMONIP, then the address of the
// interface in MBASE_ETH, and last "None". The 20-letter id is cut to its first 15 characters. The
// id is taken from the file even though central storage is "false" in these cases.
TEST(RunlogConfig, InstanceIdFromTheCentralizedFile)
{
    const struct {
        const char *name;
        std::string extra;
        Env env;
        const char *instance;
    } cases[] = {
        {"configured id is cut",
         ", \"InstanceID\": \"abcdefghijklmnopqrst\"",
         {{"COMMONIP", "10.0.0.5"}},
         "abcdefghijklmno"},
        {"node address from COMMONIP", "", {{"COMMONIP", "10.9.8.7"}}, "10.9.8.7"},
        {"node address from the interface", "", {{"COMMONIP", nullptr}, {"MBASE_ETH", "lo"}}, "None"},
        {"interface that does not exist", "", {{"COMMONIP", nullptr}, {"MBASE_ETH", "nosuch0"}}, "None"},
    };
    for (const auto &c : cases) {
        RunInChild(
            [&c](Scenario &sc) {
                // "0.0.0.0" (a failed lookup) has 7 characters and would be
                // taken; an interface without an address gives "" and is not.
                EXPECT_EQ(c.instance, InstanceOfOneRecord(sc, "{\"Centralized_Storage\": \"false\"" + c.extra + "}"))
                    << c.name;
            },
            c.env);
    }
}

TEST(RunlogConfig, NodeAddressOfAnInterface)
{
    // Another reading of the interface list, from the ip command.
    FILE *p = popen("ip -4 -o addr show 2>/dev/null", "r");
    ASSERT_NE(nullptr, p);
    char line[512];
    std::string ifName, address;
    while (fgets(line, sizeof line, p) != nullptr && ifName.empty()) {
        char name[64], addr[64];
        if (sscanf(line, "%*d: %63s inet %63[0-9.]", name, addr) == 2 && strcmp(addr, "127.0.0.1") != 0) {
            ifName = name;
            address = addr;
        }
    }
    pclose(p);
    if (ifName.empty()) {
        GTEST_SKIP() << "no interface with an IPv4 address other than 127.0.0.1";
    }
    char buf[32];
    ASSERT_EQ(0u, GetNodeDefaultIP(buf, ifName.c_str()));
    EXPECT_EQ(address, std::string(buf));
    ASSERT_EQ(0u, GetNodeDefaultIP(buf, "lo"));
    // The buffer still held the address from the call before, so this also shows that it is
    // emptied. A return of 0 does not mean an address was found: loopback and unknown names give 0
    // with an empty string.
    EXPECT_STREQ("", buf);
    ASSERT_EQ(0u, GetNodeDefaultIP(buf, "nosuch0"));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(1u, GetNodeDefaultIP(nullptr, "lo"));
    // "$(reboot)" is only ever compared with interface names.
    ASSERT_EQ(0u, GetNodeDefaultIP(buf, "$(reboot)"));
    EXPECT_STREQ("", buf);

    // The same address must also arrive in a written record when neither InstanceID nor COMMONIP
    // is given.
    RunInChild(
        [&](Scenario &sc) { EXPECT_EQ(address, InstanceOfOneRecord(sc, "{\"Centralized_Storage\": \"false\"}")); },
        {{"COMMONIP", nullptr}, {"MBASE_ETH", ifName.c_str()}});
}

// Unlike a bad log.json, an unreadable centralized file does not fail the start. It is reported on
// stdout and records go to the local file.
TEST(RunlogConfig, MissingCentralizedFileLeavesItOff)
{
    RunInChild(
        [](Scenario &sc) {
            sc.WriteLogJson("svc");
            ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
            EXPECT_NE(std::string::npos, sc.Stdout().find("Get centralized storage JsonData Failed, using default!"));
            for (int i = 0; i < 10; ++i) {
                LOG_TextAdapt(ERR, 0, DEBUG_LOG, "local %d", i);
            }
            std::string live = LiveFile(sc.logDir);
            // No exit flush is called, so the ten records can only get there through the mover.
            EXPECT_TRUE(WaitUntil([&] { return RecordLines(ReadFile(live)).size() == 10; }));
        },
        {{"Centralized_Log", "/nonexistent/central.json"}});
}

} // namespace
