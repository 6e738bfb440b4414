// The database address rewriters, on their real fixed paths inside a
// private root.
#include "kpz_systool.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "private_root.h"

using CBB::CSysTool;
using namespace kpztest;

namespace {

const char kOdbc[] = "/usr/local/etc/odbc.ini";
const char kOdbcBak[] = "/tmp/odbc.ini.bak";
const char kJdbc[] = "/home/kpz_quorp/trellm-apache-tomcat/webapps/QUORP/WEB-INF/classes/db.properties";
const char kJdbcBak[] = "/tmp/db.properties.bak";

const std::string kLongComment = "; " + std::string(300, 'c') + "\n";

// The fixture with each rewritable line either original or rewritten.
struct Odbc {
    std::map<std::string, std::string> lines = {
        {"ZS", "Servername  = 10.0.0.1\n"}, {"ZP", "Port        = 5432\n"},
        {"KS", "Servername  = 10.0.0.2\n"}, {"KP", "Port        = 5433\n"},
        {"BS", "Servername = 10.0.0.3\n"},  {"BP", "Port = 5434\n"},
        {"VS", "Servername = 10.1.0.1\n"},  {"VP", "Port = 6000\n"},
        {"CS", "Servername = 10.1.0.2\n"},  {"CP", "Port = 6001\n"},
    };
    Odbc &Set(const std::string &section, const std::string &host, const char *port)
    {
        lines[section + "S"] = "Servername\t= " + host + "\n";
        if (port) lines[section + "P"] = std::string("Port\t= ") + port + "\n";
        return *this;
    }
    std::string Text() const
    {
        return "[ODBC Data Sources]\nzeph = PostgreSQL Unicode\n" + kLongComment +
               "[zeph]\nDescription = zeph db\n"
               "Driver      = /usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n" +
               lines.at("ZS") + lines.at("ZP") +
               "Database    = zeph\n"
               "[other]\nServername  = 10.9.9.9\nPort        = 1111\n"
               "[kolv]\n" +
               lines.at("KS") + "Database    = kolv\n" + lines.at("KP") +
               "ReadOnly    = No\n"
               "[brix]\n" +
               lines.at("BS") + lines.at("BP") + "[centerV2]\n" + lines.at("VS") + lines.at("VP") + "[center]\n" +
               lines.at("CS") + lines.at("CP") + "Trace = No";
    }
};

// A db.url line longer than any fixed line buffer.
const std::string kOldUrl = "db.url=jdbc\\:postgresql\\://10.0.0.9\\:5432/brix?" + std::string(180, 'p') + "\n";

std::string Jdbc(const std::string &url)
{
    return "# " + std::string(150, '#') + "\ndb.driver=org.postgresql.Driver\n" + url + "db.user=brix\n";
}

std::string NewUrl(const std::string &host, const std::string &port)
{
    return "db.url=jdbc\\:postgresql\\://" + host + "\\:" + port + "/brix\n";
}

std::set<std::string> Entries(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

// Nothing but the file itself is left beside it (the host's other entries
// of the directory show through the overlay).
void ExpectNothingBeside(const std::string &dir, const std::string &name)
{
    for (const std::string &entry : Entries(dir)) {
        EXPECT_TRUE(entry == name || entry.find(name) == std::string::npos) << "left beside " << name << ": " << entry;
    }
    EXPECT_EQ(Entries(dir).count(name), 1u);
}

void WriteFixtures()
{
    WriteText(kOdbc, Odbc().Text());
    WriteText(kJdbc, Jdbc(kOldUrl));
}

TEST(UpdateOdbcSourceInfo, RunModeZeroRewritesThreeSectionsAndJdbc)
{
    InPrivateRoot([] {
        WriteFixtures();
        ASSERT_EQ(chown(kOdbc, 123, 456), 0);
        ASSERT_EQ(chmod(kOdbc, 0640), 0);
        EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(0, "db-host.example:6543", "u", "p"), 0);
        std::string expected = Odbc()
                                   .Set("Z", "db-host.example", "6543")
                                   .Set("K", "db-host.example", "6543")
                                   .Set("B", "db-host.example", "6543")
                                   .Text();
        EXPECT_EQ(ReadText(kOdbc), expected);
        EXPECT_EQ(ReadText(kJdbc), Jdbc(NewUrl("db-host.example", "6543")));
        // The file keeps its mode and owner; nothing else is left beside it.
        struct stat st;
        ASSERT_EQ(stat(kOdbc, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, 123u);
        EXPECT_EQ(st.st_gid, 456u);
        ExpectNothingBeside("/usr/local/etc", "odbc.ini");
        ExpectNothingBeside("/home/kpz_quorp/trellm-apache-tomcat/webapps/QUORP/WEB-INF/classes", "db.properties");
        // The staging copies stay, owner-only, with the new text.
        ASSERT_EQ(lstat(kOdbcBak, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(ReadText(kOdbcBak), expected);
        ASSERT_EQ(lstat(kJdbcBak, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    });
}

TEST(UpdateOdbcSourceInfo, RunModeOneRewritesCenterSectionsOnly)
{
    InPrivateRoot([] {
        WriteFixtures();
        EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(1, "10.20.30.40:7000", nullptr, nullptr), 0);
        EXPECT_EQ(ReadText(kOdbc), Odbc().Set("V", "10.20.30.40", "7000").Set("C", "10.20.30.40", "7000").Text());
        EXPECT_EQ(ReadText(kJdbc), Jdbc(kOldUrl));
        // A host alone changes the Servername lines and leaves the ports.
        WriteFixtures();
        EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(1, "db2", nullptr, nullptr), 0);
        EXPECT_EQ(ReadText(kOdbc), Odbc().Set("V", "db2", nullptr).Set("C", "db2", nullptr).Text());
        // Another run mode changes nothing.
        WriteFixtures();
        EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(7, "db3:1", nullptr, nullptr), 0);
        EXPECT_EQ(ReadText(kOdbc), Odbc().Text());
    });
}

// The port taken at one section's Servername line stays for the rest of the
// file: a later section's Port line that comes before its Servername line
// gets it, and ends that section.
TEST(UpdateOdbcSourceInfo, PortCarriedIntoALaterSection)
{
    InPrivateRoot([] {
        WriteText(kOdbc, "[center]\nServername = a\nPort = 1\n"
                         "[centerV3]\nPort = 2\nServername = b\n");
        EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(1, "h:4321", nullptr, nullptr), 0);
        EXPECT_EQ(ReadText(kOdbc), "[center]\nServername\t= h\nPort\t= 4321\n"
                                   "[centerV3]\nPort\t= 4321\nServername = b\n");
        // Without an earlier port the same line ends the section unchanged.
        WriteText(kOdbc, "[centerV3]\nPort = 2\nServername = b\n");
        EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(1, "h:4321", nullptr, nullptr), 0);
        EXPECT_EQ(ReadText(kOdbc), "[centerV3]\nPort = 2\nServername = b\n");
    });
}

TEST(UpdateOdbcSourceInfo, InjectedAddressesAreRefusedBeforeAnyFileIsOpened)
{
    InPrivateRoot([] {
        WriteFixtures();
        const char *bad[] = {"10.0.0.1\nDriver=/tmp/evil.so:5432",
                             "10.0.0.1:5432\n",
                             "host name:5432",
                             "a=b:1",
                             "[zeph]:1",
                             "h:0",
                             "h:65536",
                             "h:",
                             ":5432",
                             "h:12a",
                             "h:+80",
                             "h:-1",
                             "",
                             "h:5432:1",
                             "h:123456",
                             "h\t:1"};
        for (const char *address : bad) {
            SCOPED_TRACE(address);
            EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(0, address, nullptr, nullptr), EINVAL);
            EXPECT_EQ(CSysTool::UpdateJdbcSourceInfo(address, nullptr, nullptr), EINVAL);
        }
        EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(0, nullptr, nullptr, nullptr), EINVAL);
        EXPECT_EQ(ReadText(kOdbc), Odbc().Text());
        EXPECT_EQ(ReadText(kJdbc), Jdbc(kOldUrl));
        EXPECT_FALSE(Exists(kOdbcBak));
        EXPECT_FALSE(Exists(kJdbcBak));
        // The edges of the accepted form.
        EXPECT_EQ(CSysTool::UpdateJdbcSourceInfo("A-b.9:65535", nullptr, nullptr), 0);
        EXPECT_EQ(ReadText(kJdbc), Jdbc(NewUrl("A-b.9", "65535")));
        EXPECT_EQ(CSysTool::UpdateJdbcSourceInfo("x:1", nullptr, nullptr), 0);
        EXPECT_EQ(ReadText(kJdbc), Jdbc(NewUrl("x", "1")));
    });
}

TEST(UpdateOdbcSourceInfo, SymlinkAtTheStagingPathIsNotFollowed)
{
    InPrivateRoot([] {
        WriteFixtures();
        WriteText("/victim", "precious\n", 0644);
        ASSERT_EQ(symlink("/victim", kOdbcBak), 0);
        ASSERT_EQ(symlink("/victim", kJdbcBak), 0);
        EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(0, "h1:2000", nullptr, nullptr), 0);
        EXPECT_EQ(ReadText("/victim"), "precious\n");
        struct stat st;
        ASSERT_EQ(lstat(kOdbcBak, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        ASSERT_EQ(lstat(kJdbcBak, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(ReadText(kJdbc), Jdbc(NewUrl("h1", "2000")));
    });
}

TEST(UpdateOdbcSourceInfo, FullDiskLeavesTheFileWhole)
{
    InPrivateRoot([] {
        ASSERT_TRUE(MountSmallTmpfs("/usr/local/etc", "64k"));
        std::string big = Odbc().Text() + "\n";
        for (int i = 0; i < 500; ++i) big += "; filler line " + std::string(60, 'f') + "\n";
        WriteText(kOdbc, big);
        ASSERT_EQ(ReadText(kOdbc), big) << "fixture must fit the small disk";
        EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(0, "h:1", nullptr, nullptr), ENOSPC);
        EXPECT_EQ(ReadText(kOdbc), big);
        ExpectNothingBeside("/usr/local/etc", "odbc.ini");
    });
}

TEST(UpdateOdbcSourceInfo, FileMountedOnItsOwnIsRewrittenInPlace)
{
    InPrivateRoot([] {
        WriteText("/srv/odbc-real.ini", Odbc().Text() + std::string(5000, '\n'));
        WriteText(kOdbc, "");
        ASSERT_TRUE(BindMount("/srv/odbc-real.ini", kOdbc));
        EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(1, "bind-host:15432", nullptr, nullptr), 0);
        // The text is shorter than before: the tail is cut off too.
        std::string expected =
            Odbc().Set("V", "bind-host", "15432").Set("C", "bind-host", "15432").Text() + std::string(5000, '\n');
        EXPECT_EQ(ReadText(kOdbc), expected);
        EXPECT_EQ(ReadText("/srv/odbc-real.ini"), expected);
        ExpectNothingBeside("/usr/local/etc", "odbc.ini");
    });
}

TEST(UpdateOdbcSourceInfo, SymbolicLinkStaysItsTargetIsRewritten)
{
    InPrivateRoot([] {
        const struct {
            const char *name;
            const char *link;
            const char *target;
            const char *linkText; // relative or absolute
        } cases[] = {
            {"odbc.ini, relative link", kOdbc, "/srv/conf/odbc.ini", "../../../srv/conf/odbc.ini"},
            {"db.properties, absolute link", kJdbc, "/srv/conf/db.properties", "/srv/conf/db.properties"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            WriteFixtures();
            std::string text = ReadText(c.link);
            WriteText(c.target, text);
            ASSERT_EQ(unlink(c.link), 0);
            ASSERT_EQ(symlink(c.linkText, c.link), 0);
            EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(0, "linked-host:7777", nullptr, nullptr), 0);
            char buf[256] = {};
            ASSERT_GT(readlink(c.link, buf, sizeof buf - 1), 0) << "the link must stay";
            EXPECT_STREQ(buf, c.linkText);
            std::string expected = c.link == std::string(kOdbc) ? Odbc()
                                                                      .Set("Z", "linked-host", "7777")
                                                                      .Set("K", "linked-host", "7777")
                                                                      .Set("B", "linked-host", "7777")
                                                                      .Text()
                                                                : Jdbc(NewUrl("linked-host", "7777"));
            EXPECT_EQ(ReadText(c.target), expected);
            ExpectNothingBeside("/srv/conf", c.target + strlen("/srv/conf/"));
            ASSERT_EQ(unlink(c.link), 0);
            ASSERT_EQ(unlink(c.target), 0);
        }
    });
}

TEST(UpdateOdbcSourceInfo, WritableFileInADirectoryTheUserMayNotWrite)
{
    InPrivateRoot([] {
        WriteFixtures();
        const uid_t nobody = 65534;
        ASSERT_EQ(chown("/usr/local/etc", 0, 0), 0);
        ASSERT_EQ(chmod("/usr/local/etc", 0755), 0);
        ASSERT_EQ(chown(kOdbc, nobody, nobody), 0);
        ASSERT_EQ(chmod(kOdbc, 0644), 0);
        unlink(kOdbcBak); // the user must be able to make its own
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
            _exit(CSysTool::UpdateOdbcSourceInfo(1, "in-place:9999", nullptr, nullptr));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadText(kOdbc), Odbc().Set("V", "in-place", "9999").Set("C", "in-place", "9999").Text());
        struct stat st;
        ASSERT_EQ(stat(kOdbc, &st), 0);
        EXPECT_EQ(st.st_uid, nobody);
    });
}

TEST(UpdateOdbcSourceInfo, MissingFiles)
{
    InPrivateRoot([] {
        unlink(kOdbc);
        unlink(kJdbc);
        EXPECT_EQ(CSysTool::UpdateOdbcSourceInfo(0, "h:1", nullptr, nullptr), ENOENT);
        EXPECT_EQ(CSysTool::UpdateJdbcSourceInfo("h:1", nullptr, nullptr), 1);
        EXPECT_EQ(CSysTool::ReadOdbcSourceInfo("zeph"), "");
        // A JDBC file without odbc.ini's sections still works alone.
        WriteText(kJdbc, Jdbc(kOldUrl));
        EXPECT_EQ(CSysTool::UpdateJdbcSourceInfo("h", nullptr, nullptr), 0);
        EXPECT_EQ(ReadText(kJdbc), Jdbc(kOldUrl)); // no port: the line stays
    });
}

TEST(ReadOdbcSourceInfo, ValuesOfASection)
{
    InPrivateRoot([] {
        WriteFixtures();
        EXPECT_EQ(CSysTool::ReadOdbcSourceInfo("zeph"), "10.0.0.1\n");
        EXPECT_EQ(CSysTool::ReadOdbcSourceInfo("zeph", "Port"), "5432");
        EXPECT_EQ(CSysTool::ReadOdbcSourceInfo("kolv", "Database"), "kolv");
        EXPECT_EQ(CSysTool::ReadOdbcSourceInfo("center"), "10.1.0.1\n"); // "[centerV2" matches first
        EXPECT_EQ(CSysTool::ReadOdbcSourceInfo("center]", "Port"), "6001");
        EXPECT_EQ(CSysTool::ReadOdbcSourceInfo("center]", "Trace"), "No");
        EXPECT_EQ(CSysTool::ReadOdbcSourceInfo("absent"), "");
    });
}

TEST(UpdateOdbcSourceInfo, ConcurrentUpdatesLeaveOneWholeResult)
{
    InPrivateRoot([] {
        WriteFixtures();
        std::vector<std::thread> threads;
        std::vector<int> results(8 * 5, -1);
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t, &results] {
                std::string address = "host" + std::to_string(t) + ":" + std::to_string(5000 + t);
                for (int i = 0; i < 5; ++i) {
                    results[t * 5 + i] = t % 2 == 0
                                             ? CSysTool::UpdateOdbcSourceInfo(0, address.c_str(), nullptr, nullptr)
                                             : CSysTool::UpdateJdbcSourceInfo(address.c_str(), nullptr, nullptr);
                }
            });
        }
        for (std::thread &th : threads) th.join();
        for (int r : results) EXPECT_EQ(r, 0);
        std::string odbc = ReadText(kOdbc);
        bool whole = false;
        for (int t = 0; t < 8; t += 2) {
            std::string h = "host" + std::to_string(t), p = std::to_string(5000 + t);
            if (odbc == Odbc().Set("Z", h, p.c_str()).Set("K", h, p.c_str()).Set("B", h, p.c_str()).Text())
                whole = true;
        }
        EXPECT_TRUE(whole) << odbc;
        std::string jdbc = ReadText(kJdbc);
        bool jdbcWhole = false;
        for (int t = 0; t < 8; ++t) {
            if (jdbc == Jdbc(NewUrl("host" + std::to_string(t), std::to_string(5000 + t)))) jdbcWhole = true;
        }
        EXPECT_TRUE(jdbcWhole) << jdbc;
        ExpectNothingBeside("/usr/local/etc", "odbc.ini");
    });
}

} // namespace
