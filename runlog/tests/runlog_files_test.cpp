// The live file and its archives: groups, the file chosen at start,
// rotation into gzip archives, count trimming, age cleaning, the exit flush
// and the batch text's limits.
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <random>
#include <set>

#include "RunlogHarness.h"

using namespace runlog_test;

namespace {

std::string StampAgo(long seconds)
{
    time_t t = time(nullptr) - seconds;
    struct tm local;
    localtime_r(&t, &local);
    char buf[16];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
    return buf;
}

unsigned Mode(const std::string &path)
{
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::all);
}

// Every record line of the live file and of the archives, in file order.
std::vector<std::string> AllRecordLines(const std::string &logDir)
{
    std::vector<std::string> out;
    for (auto &gz : FilesIn(logDir, ".log.gz")) {
        auto lines = RecordLines(Gunzip(gz));
        out.insert(out.end(), lines.begin(), lines.end());
    }
    for (auto &live : FilesIn(logDir, ".log")) {
        auto lines = RecordLines(ReadFile(live));
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

TEST(RunlogFiles, TenRecordsMakeOneGroupFollowedByAnEmptyLine)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc");
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        for (int i = 0; i < 10; ++i) {
            LOG_TextAdapt(ERR, 0, DEBUG_LOG, "first %d", i);
        }
        std::string live = LiveFile(sc.logDir);
        ASSERT_TRUE(WaitUntil([&] { return RecordLines(ReadFile(live)).size() == 10; }));
        for (int i = 0; i < 10; ++i) {
            LOG_TextAdapt(ERR, 0, DEBUG_LOG, "second %d", i);
        }
        ASSERT_TRUE(WaitUntil([&] { return RecordLines(ReadFile(live)).size() == 20; }));
        auto lines = Lines(ReadFile(live));
        ASSERT_EQ(22u, lines.size());
        EXPECT_EQ("", lines[10]);
        EXPECT_EQ("", lines[21]);
        EXPECT_NE(std::string::npos, lines[9].find("first 9"));
        EXPECT_NE(std::string::npos, lines[11].find("second 0"));
    });
}

TEST(RunlogFiles, StartAppendsToTheNewestLiveFileOfItsService)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc");
        for (const char *name : {"svc_20240101000000.log", "svc_20240301000000.log", "svc2_20250101000000.log",
                                 "_20240101000000.log", "svc_2024010100000a.log", "svc_20250101000000.log.gz"}) {
            WriteFile(sc.logDir + name, "old\n");
        }
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        LOG_TextAdapt(ERR, 0, DEBUG_LOG, "appended");
        LOG_Buffer_to_File_When_Exit();
        std::string target = ReadFile(sc.logDir + "svc_20240301000000.log");
        EXPECT_EQ(0u, target.find("old\n"));
        EXPECT_NE(std::string::npos, target.find("appended"));
        EXPECT_EQ("old\n", ReadFile(sc.logDir + "svc_20240101000000.log"));
        EXPECT_EQ("old\n", ReadFile(sc.logDir + "svc2_20250101000000.log"));
        // No new live file made (the archive may already be aged out).
        EXPECT_EQ(5u, FilesIn(sc.logDir, ".log").size());

        char found[128];
        std::string dir = sc.logDir;
        ASSERT_EQ(0u, LOG_RunlogFindLogFile(&dir[0], found));
        EXPECT_STREQ("svc_20240301000000.log", found);
        std::string missing = sc.dir + "/none/";
        EXPECT_EQ(1u, LOG_RunlogFindLogFile(&missing[0], found));
    });
}

TEST(RunlogFiles, RotationArchivesTrimsAndStartsANewLiveFile)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc", "1K", 3);
        // Three archives already present (young enough for the age cleaner):
        // the oldest must go to make room.
        std::vector<std::string> present;
        for (long hoursAgo : {2, 3, 1}) {
            present.push_back(sc.logDir + "svc_20231231000000_" + StampAgo(hoursAgo * 3600) + ".log.gz");
            WriteFile(present.back(), "");
        }
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        std::string firstLive = LiveFile(sc.logDir);
        std::string liveStem = fs::path(firstLive).filename().string();
        liveStem = liveStem.substr(0, liveStem.size() - 4);
        auto archiveOfFirst = [&] {
            for (auto &gz : FilesIn(sc.logDir, ".log.gz")) {
                if (fs::path(gz).filename().string().rfind(liveStem + "_", 0) == 0) {
                    return gz;
                }
            }
            return std::string();
        };
        for (int i = 0; i < 30; ++i) {
            LOG_TextAdapt(ERR, 0, DEBUG_LOG, "record %02d %s", i, std::string(60, 'r').c_str());
        }
        ASSERT_TRUE(WaitUntil([&] { return !archiveOfFirst().empty() && !LiveFile(sc.logDir).empty(); }));
        std::string archive = archiveOfFirst();
        EXPECT_FALSE(fs::exists(present[1])) << "the oldest archive stays";
        EXPECT_TRUE(fs::exists(present[0]));
        EXPECT_TRUE(fs::exists(present[2]));
        EXPECT_EQ(3u, FilesIn(sc.logDir, ".log.gz").size());
        EXPECT_TRUE(
            std::regex_match(fs::path(archive).filename().string(), std::regex("svc_\\d{14}_\\d{14}\\.log\\.gz")));
        EXPECT_EQ(0440u, Mode(archive));
        std::string content = Gunzip(archive);
        EXPECT_GE(content.size(), 1024u);
        EXPECT_NE(std::string::npos, content.find("record 00"));
        EXPECT_EQ(0640u, Mode(LiveFile(sc.logDir)));
    });
}

TEST(RunlogFiles, FileCountOfOneKeepsOneArchive)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc", "1K", 1);
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        std::set<std::string> archives;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 20; ++i) {
                LOG_TextAdapt(ERR, 0, DEBUG_LOG, "round %d record %d %s", round, i, std::string(80, 'x').c_str());
            }
            // Each rotation removes every archive first: one remains, a new one.
            ASSERT_TRUE(WaitUntil([&] {
                auto gz = FilesIn(sc.logDir, ".log.gz");
                return gz.size() == 1 && archives.count(gz[0]) == 0;
            }));
            archives.insert(FilesIn(sc.logDir, ".log.gz")[0]);
            // Archives are named by the second of their rotation.
            std::string stamp = StampAgo(0);
            WaitUntil([&] { return StampAgo(0) != stamp; });
        }
    });
}

TEST(RunlogFiles, AgeCleanerRunsAtStart)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc");
        std::string old = sc.logDir + "svc_20240101000000_" + StampAgo(8 * 86400) + ".log.gz";
        std::string young = sc.logDir + "svc_20240101000000_" + StampAgo(6 * 86400) + ".log.gz";
        WriteFile(old, "");
        WriteFile(young, "");
        ASSERT_EQ(0u, LOG_SetPIDCycle(0, 7, 0));
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        EXPECT_TRUE(WaitUntil([&] { return !fs::exists(old); }));
        EXPECT_TRUE(fs::exists(young));
    });
}

TEST(RunlogFiles, ExitFlushWritesBothBuffers)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc");
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        std::string live = LiveFile(sc.logDir);
        for (int i = 0; i < 5; ++i) {
            LOG_TextAdapt(ERR, 0, DEBUG_LOG, "queued %d", i);
        }
        LOG_Buffer_to_File_When_Exit();
        auto lines = RecordLines(ReadFile(live));
        ASSERT_EQ(5u, lines.size());
        std::set<std::string> seen;
        for (auto &l : lines) {
            ParsedLine p;
            ASSERT_TRUE(ParseLine(l, p));
            seen.insert(p.text);
        }
        EXPECT_EQ(5u, seen.size());
        // Both buffers are empty afterwards: a second flush adds no record.
        LOG_Buffer_to_File_When_Exit();
        EXPECT_EQ(5u, RecordLines(ReadFile(live)).size());
    });
}

TEST(RunlogFiles, FullLengthGroupsNeverOverrunTheBatchText)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc", "100M", 10);
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        // 2048 records of 4066 characters make lines longer than the batch
        // text holds; the group goes out in several appends.
        std::string text(4060, 'z');
        for (int i = 0; i < 2048; ++i) {
            ASSERT_EQ(0u, LOG_TextAdapt(ERR, 0, DEBUG_LOG, "%05d:%s", i, text.c_str()));
        }
        LOG_Buffer_to_File_When_Exit();
        std::string live = LiveFile(sc.logDir);
        auto lines = RecordLines(ReadFile(live));
        ASSERT_EQ(2048u, lines.size());
        std::set<int> ids;
        for (auto &l : lines) {
            ParsedLine p;
            ASSERT_TRUE(ParseLine(l, p));
            ASSERT_EQ(4066u, p.text.size());
            ids.insert(std::stoi(p.text.substr(0, 5)));
        }
        EXPECT_EQ(2048u, ids.size());
    });
}

TEST(RunlogFiles, FailedCompressionKeepsTheLiveFile)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc", "100M", 10);
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        std::string live = LiveFile(sc.logDir);
        // 512 KiB that do not compress, then a file-size limit far below it:
        // the archive's writes fail part-way.
        std::string noise(512 * 1024, '\0');
        std::mt19937 rng(7);
        for (auto &c : noise) {
            c = static_cast<char>(rng());
        }
        WriteFile(live, noise);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {64 * 1024, 64 * 1024};
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &lim));
        std::string name = live;
        EXPECT_EQ(1u, LOG_GzipLogFile(&name[0], static_cast<uint32_t>(noise.size())));
        EXPECT_EQ(noise, ReadFile(live));
        EXPECT_TRUE(FilesIn(sc.logDir, ".gz").empty()) << "partial archive left behind";
    });
}

TEST(RunlogFiles, ExitFlushDuringRotationLosesNothing)
{
    RunInChild([](Scenario &sc) {
        sc.WriteLogJson("svc", "4K", 2000);
        ASSERT_EQ(0u, LOG_QuimbrelInit("svc", 12));
        std::atomic<bool> done{false};
        std::atomic<unsigned> flushes{0};
        std::atomic<int> written{0};
        bool rotated = false;
        std::thread writer([&] {
            // Groups far smaller than the read buffer, each taken by an exit
            // flush before the next comes, so that no record is dropped for
            // overload; on until the drain has rotated twice (at most once a
            // second: archives are named by it).
            rotated = WaitUntil([&] {
                for (int i = 0; i < 20; ++i) {
                    LOG_TextAdapt(ERR, 0, DEBUG_LOG, "n%05d %s", written++, std::string(100, 'q').c_str());
                }
                unsigned seen = flushes.load();
                // The flush under way may have begun before the group ended.
                WaitUntil([&] { return flushes.load() >= seen + 2; });
                return FilesIn(sc.logDir, ".log.gz").size() >= 2;
            });
            done = true;
        });
        while (!done) {
            LOG_Buffer_to_File_When_Exit();
            flushes++;
            // A host's thread, not a spin: the drain must get the rotation
            // lock between two flushes.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writer.join();
        ASSERT_TRUE(rotated) << "the drain must rotate twice";
        LOG_Buffer_to_File_When_Exit();
        // Rotation may still be running on the drain: wait for a settled count.
        const size_t total = static_cast<size_t>(written.load());
        std::set<int> ids;
        WaitUntil([&] {
            ids.clear();
            for (auto &l : AllRecordLines(sc.logDir)) {
                ParsedLine p;
                if (ParseLine(l, p)) {
                    ids.insert(std::stoi(p.text.substr(1)));
                }
            }
            return ids.size() == total;
        });
        EXPECT_EQ(total, ids.size());
    });
}

} // namespace
