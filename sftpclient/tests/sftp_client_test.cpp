// CSftpClient and the exported functions against Debian's sshd, with
// OpenSSH's sftp as the independent client for cross-checks.
#include <algorithm>

#include "SftpTestSupport.h"

using namespace fttest;

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

// An empty workspace must get no separator: "/" would turn names relative to the login directory
// into absolute ones. A backslash at the end counts as a separator too and is not translated.
TEST(SftpWorkspace, SeparatorRules)
{
    const struct {
        const char *in;
        const char *stored;
    } cases[] = {{"up", "up/"}, {"a/b", "a/b/"}, {"a/", "a/"}, {"a\\", "a\\"}, {"", ""}};
    for (const auto &c : cases) {
        CBB::CSftpClient client;
        client.SetRemoteWorkspace(c.in);
        EXPECT_EQ(c.stored, client.GetRemoteWorkspace()) << c.in;
        client.SetRemoteWorkspace(static_cast<const char *>(nullptr));
        EXPECT_EQ(c.stored, client.GetRemoteWorkspace()) << "NULL keeps the workspace";
    }
}

// One client goes through a whole session, and the results are read straight from the server's
// home directory. The steps build on one another: ws must exist before the uploads, the uploaded
// files are the sources of the downloads, and the directory listing counts on the clean-up before
// it.
TEST(SftpClient, DirectoriesUploadsAndDownloads)
{
    TempDir local;
    // 3000001 bytes are 732 pieces of 4096 and a rest of 1729, so the last piece of the upload is
    // a short one.
    const std::string data = RandomBytes(3000001, 1);
    WriteFile(local.file("src.bin"), data);

    CBB::CSftpClient client;
    Configure(client);
    client.SetRemoteWorkspace("ws");
    ASSERT_TRUE(client.Init());
    ASSERT_TRUE(client.Login());
    EXPECT_TRUE(client.Login()) << "a logged-in client stays logged in";

    // Directories: the workspace, an existing one, a private one, a missing parent.
    EXPECT_TRUE(client.Mkdir());
    EXPECT_EQ(0755u, ModeOf(g_sshd->home() + "/ws"));
    EXPECT_TRUE(client.Mkdir());
    EXPECT_TRUE(client.Mkdir("ws/private", true));
    EXPECT_EQ(0700u, ModeOf(g_sshd->home() + "/ws/private"));
    EXPECT_FALSE(client.Mkdir("no/such/parent", false));
    EXPECT_FALSE(Exists(g_sshd->home() + "/no"));
    EXPECT_FALSE(client.Mkdir("", false));
    EXPECT_FALSE(client.Mkdir(nullptr, false));

    // Uploads land under the workspace with the modes asked for.
    ASSERT_TRUE(client.UploadFile(local.file("src.bin").c_str(), "rw.bin", false));
    ASSERT_TRUE(client.UploadFile(local.file("src.bin").c_str(), "ro.bin", true));
    EXPECT_EQ(0644u, ModeOf(g_sshd->home() + "/ws/rw.bin"));
    EXPECT_EQ(0400u, ModeOf(g_sshd->home() + "/ws/ro.bin"));
    EXPECT_EQ(data, ReadFile(g_sshd->home() + "/ws/rw.bin"));
    EXPECT_EQ(data, ReadFile(g_sshd->home() + "/ws/ro.bin"));
    // The first upload fails at the local open, the second at the remote one, as ws/no/dir was
    // never made.
    EXPECT_FALSE(client.UploadFile(local.file("missing").c_str(), "x.bin", false));
    EXPECT_FALSE(client.UploadFile(local.file("src.bin").c_str(), "no/dir/x.bin", false));

    // A new download target gets 0755 less the umask, an existing one keeps its mode.
    ASSERT_TRUE(client.DownloadFile("rw.bin", local.file("new.bin").c_str()));
    EXPECT_EQ(data, ReadFile(local.file("new.bin")));
    EXPECT_EQ(0755u & ~CurrentUmask(), ModeOf(local.file("new.bin")));
    WriteFile(local.file("old.bin"), "old content");
    // 0640 is not what a new file gets under the usual umask of 022, so a target that lost its own
    // mode to the default shows.
    chmod(local.file("old.bin").c_str(), 0640);
    ASSERT_TRUE(client.DownloadFile("ro.bin", local.file("old.bin").c_str()));
    EXPECT_EQ(data, ReadFile(local.file("old.bin")));
    EXPECT_EQ(0640u, ModeOf(local.file("old.bin")));

    // A target with a second link is written into, not replaced.
    WriteFile(local.file("linked.bin"), "linked");
    ASSERT_EQ(0, link(local.file("linked.bin").c_str(), local.file("link2.bin").c_str()));
    ASSERT_TRUE(client.DownloadFile("rw.bin", local.file("linked.bin").c_str()));
    // The download did not name link2.bin; it has the new data only if both names still lead to
    // the same file. Had linked.bin been replaced by a rename, "linked" would be found here.
    EXPECT_EQ(data, ReadFile(local.file("link2.bin")));
    unlink(local.file("link2.bin").c_str());
    unlink(local.file("linked.bin").c_str());

    // A failed download leaves the target as it was and no temporary file.
    WriteFile(local.file("keep.bin"), "keep me");
    chmod(local.file("keep.bin").c_str(), 0600);
    // The remote open fails when the local partial file is already open, so this covers giving up
    // before Commit.
    EXPECT_FALSE(client.DownloadFile("absent.bin", local.file("keep.bin").c_str()));
    EXPECT_EQ("keep me", ReadFile(local.file("keep.bin")));
    EXPECT_EQ(0600u, ModeOf(local.file("keep.bin")));
    EXPECT_FALSE(client.DownloadFile("rw.bin", (local.path() + "/no/dir/x").c_str()));
    // Comparing the complete listing finds a leftover temporary file whatever its name is.
    EXPECT_EQ((std::vector<std::string>{"keep.bin", "new.bin", "old.bin", "src.bin"}), Entries(local.path()));

    // Taken before Logout, so that only log text from here on is searched. The reason text is the
    // one Logout hands to libssh2; finding it shows that the server got a regular disconnect and
    // not just a closed socket.
    const size_t offset = LogSize();
    client.Logout();
    EXPECT_FALSE(client.UploadFile(local.file("src.bin").c_str(), "after.bin", false));
    EXPECT_NE(std::string::npos, LogAfter(offset, "11: normal shutdown").find("11: normal shutdown"));
    client.Exit();
}

// A client that never logged in has a null m_pSftp, which is tested before a file is touched: b is
// not even created.
TEST(SftpClient, TransfersNeedALogin)
{
    TempDir local;
    WriteFile(local.file("a"), "a");
    CBB::CSftpClient client;
    EXPECT_FALSE(client.Mkdir("x", false));
    EXPECT_FALSE(client.UploadFile(local.file("a").c_str(), "a", false));
    EXPECT_FALSE(client.DownloadFile("a", local.file("b").c_str()));
    EXPECT_FALSE(Exists(local.file("b")));
    EXPECT_EQ(-1, client.OpenLocalFileForRead(nullptr));
    EXPECT_EQ(-1, client.OpenLocalFileForWrite(nullptr));
}

// Every form of the fingerprint file that must let the login through, and
// every one that must stop it before any authentication request.
TEST(SftpHostKey, FingerprintFile)
{
    const std::string addr = LoopbackAddress();
    const std::string port = std::to_string(g_sshd->port());
    std::string fp = g_sshd->fingerprint();
    std::string upper = fp;
    for (char &c : upper) {
        c = static_cast<char>(toupper(c));
    }
    std::string colons;
    for (size_t i = 0; i < fp.size(); i += 2) {
        // A pair starts at each even offset, and all but the first get a colon in front: "a1b2c3"
        // becomes "a1:b2:c3".
        colons += (i > 0 ? ":" : "") + fp.substr(i, 2);
    }
    std::string wrong = fp;
    // One changed digit keeps the line well formed, so it is the comparison of the bytes that has
    // to refuse it.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const std::string other = std::to_string(g_sshd->port() == 65535 ? 65534 : g_sshd->port() + 1);

    TempDir d;
    // In the colons case the CR has to be dropped as white space. In the case with several keys
    // the wrong line comes first, so a search that ended at the first line for the host would
    // fail. The short one has 38 digits left of 40.
    const struct {
        const char *name;
        std::string content; // empty name below means: variable unset
        bool accepted;
    } cases[] = {
        {"plain", addr + " " + port + " " + fp + "\n", true},
        {"upper case", addr + " " + port + " " + upper + "\n", true},
        {"colons", addr + " " + port + "  " + colons + "\r\n", true},
        {"comments, blanks, several keys",
         "# servers\n\n   \n" + addr + " " + port + " " + wrong + "\n" + addr + " " + port + " " + fp + "\n", true},
        {"no final newline", addr + " " + port + " " + fp, true},
        {"wrong key", addr + " " + port + " " + wrong + "\n", false},
        {"other port", addr + " " + other + " " + fp + "\n", false},
        {"other host", "localhost " + port + " " + fp + "\n", false},
        {"commented out", "#" + addr + " " + port + " " + fp + "\n", false},
        {"short", addr + " " + port + " " + fp.substr(2) + "\n", false},
        {"trailing field", addr + " " + port + " " + fp + " extra\n", false},
        {"empty", "", false},
    };
    // SshdEnvironment has set the variable, so getenv does not return null here. The value is put
    // back at the end for the tests that follow.
    const std::string saved = getenv("SFTP_HOST_FINGERPRINTS");
    int n = 0;
    for (const auto &c : cases) {
        const std::string file = d.file("fp" + std::to_string(n++));
        WriteFile(file, c.content);
        setenv("SFTP_HOST_FINGERPRINTS", file.c_str(), 1);
        const size_t offset = LogSize();
        bool ok;
        {
            // The client lives in a scope of its own because its destructor logs out, and
            // ConnectionLog waits for the "Disconnected from" line that sshd writes then.
            CBB::CSftpClient client;
            Configure(client);
            ok = client.Login();
        }
        EXPECT_EQ(c.accepted, ok) << c.name;
        const std::string log = ConnectionLog(offset);
        if (c.accepted) {
            EXPECT_NE(std::string::npos, log.find("Accepted password for " + g_sshd->user())) << c.name;
        } else {
            EXPECT_NE(std::string::npos, log.find("Disconnected from")) << c.name << "\n" << log;
            // The user name first goes to the server in the authentication request, together with
            // the password, so a log without the name shows that neither was sent.
            EXPECT_EQ(std::string::npos, log.find(g_sshd->user())) << c.name << ": reached authentication\n" << log;
        }
    }
    // Empty and null stand for two states, a variable set to nothing and one not set at all; the
    // third names a file that is not there. Each must refuse the login through the exported
    // function too.
    for (const char *setting : std::vector<const char *>{"", nullptr, "/nonexistent/fingerprints"}) {
        if (setting == nullptr) {
            unsetenv("SFTP_HOST_FINGERPRINTS");
        } else {
            setenv("SFTP_HOST_FINGERPRINTS", setting, 1);
        }
        const size_t offset = LogSize();
        EXPECT_NE(0, KPZ_Sftp_Client_UploadFile(addr.c_str(), g_sshd->port(), g_sshd->user().c_str(),
                                                g_sshd->password().c_str(), "/etc/hostname", "hostname"));
        const std::string log = ConnectionLog(offset);
        EXPECT_EQ(std::string::npos, log.find(g_sshd->user())) << (setting ? setting : "unset") << "\n" << log;
    }
    setenv("SFTP_HOST_FINGERPRINTS", saved.c_str(), 1);
    EXPECT_FALSE(Exists(g_sshd->home() + "/hostname"));
}

// The fingerprint recipe as README.md shows it (the indented block of the
// SFTP section that reads the host key files), so the test runs exactly what
// an operator is told to run.
std::string ReadmeFingerprintRecipe()
{
    // Indented lines are gathered in block. When another line ends the block, it is kept if it
    // mentions "ssh_host_" and dropped otherwise. Gathering starts at the heading with the
    // section's title and stops at the next heading of that level.
    std::istringstream in(ReadFile(KPZ_SOURCE_DIR "/README.md"));
    std::string line;
    std::string block;
    bool inSection = false;
    auto isRecipe = [&] { return block.find("ssh_host_") != std::string::npos; };
    while (std::getline(in, line)) {
        // rfind at position 0 matches only the start of the line, and the blank after "##" keeps
        // "### " sub-headings from ending the section.
        if (line.rfind("## ", 0) == 0) {
            if (inSection) {
                break;
            }
            inSection = line.find("SFTP file-transfer client") != std::string::npos;
        } else if (inSection && line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
        } else if (!block.empty()) {
            if (isRecipe()) {
                break;
            }
            block.clear();
        }
    }
    // A block that runs up to the next heading or the end of the file has not been checked yet, so
    // it is checked here. An empty result makes the caller's first ReplaceAll fail, and the test
    // with it.
    return isRecipe() ? block : std::string();
}

// Replaces every from in text (at least one) by to.
bool ReplaceAll(std::string *text, const std::string &from, const std::string &to)
{
    size_t count = 0;
    // The search goes on behind the inserted text, so a to that contains from is not replaced
    // again.
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
        ++count;
    }
    // False when nothing matched, so the test stops if the README's example values change instead
    // of running the recipe with them.
    return count > 0;
}

// Against a server with Debian's default host key set, the README's recipe
// makes a file the client logs in with; the ed25519 line alone is refused
// before authentication, as libssh2 is shown another of the keys.
TEST(SftpHostKey, ReadmeRecipeCoversEveryHostKey)
{
    SshdPeer server;
    ASSERT_TRUE(server.Start({"ed25519", "ecdsa", "rsa"})) << server.error();
    const std::string addr = LoopbackAddress();
    const std::string port = std::to_string(server.port());

    TempDir d;
    std::string recipe = ReadmeFingerprintRecipe();
    // Points the recipe at this server's keys and, in the next step, its address, so the system's
    // own keys are not read.
    ASSERT_TRUE(ReplaceAll(&recipe, "/etc/ssh/", server.KeyDir() + "/")) << recipe;
    ASSERT_TRUE(ReplaceAll(&recipe, "10.0.0.5 22 ", addr + " " + port + " ")) << recipe;
    WriteFile(d.file("recipe.sh"), recipe);
    int code = -1;
    WriteFile(d.file("all"), RunCommand("sh '" + d.file("recipe.sh") + "'", &code));
    ASSERT_EQ(0, code) << recipe;
    const std::string ed25519Line = addr + " " + port + " " + server.fingerprint() + "\n";
    WriteFile(d.file("ed25519"), ed25519Line);
    const std::string all = ReadFile(d.file("all"));
    EXPECT_EQ(3, std::count(all.begin(), all.end(), '\n')) << all;
    EXPECT_NE(std::string::npos, all.find(ed25519Line)) << all;

    WriteFile(d.file("payload"), "payload");
    const std::string saved = getenv("SFTP_HOST_FINGERPRINTS");
    // The refused case must run first: its check that up.bin does not exist would otherwise meet
    // the file of the accepted one.
    const struct {
        const char *file;
        bool accepted;
    } cases[] = {{"ed25519", false}, {"all", true}};
    for (const auto &c : cases) {
        setenv("SFTP_HOST_FINGERPRINTS", d.file(c.file).c_str(), 1);
        const size_t offset = server.Log().size();
        const int up = KPZ_Sftp_Client_UploadFile(addr.c_str(), server.port(), server.user().c_str(),
                                                  server.password().c_str(), d.file("payload").c_str(), "up.bin");
        if (c.accepted) {
            EXPECT_EQ(0, up) << c.file;
            EXPECT_EQ("payload", ReadFile(server.home() + "/up.bin")) << c.file;
            EXPECT_EQ(0, KPZ_Sftp_Client_DownloadFile(addr.c_str(), server.port(), server.user().c_str(),
                                                      server.password().c_str(), "up.bin", d.file("back").c_str()))
                << c.file;
            EXPECT_EQ("payload", ReadFile(d.file("back"))) << c.file;
        } else {
            EXPECT_NE(0, up) << c.file;
            const std::string log = ConnectionLog(offset, server);
            EXPECT_NE(std::string::npos, log.find("Disconnected from")) << c.file << "\n" << log;
            EXPECT_EQ(std::string::npos, log.find(server.user())) << c.file << ": reached authentication\n" << log;
            EXPECT_FALSE(Exists(server.home() + "/up.bin")) << c.file;
        }
    }
    setenv("SFTP_HOST_FINGERPRINTS", saved.c_str(), 1);
}

TEST(SftpClient, WrongPasswordAndHostNames)
{
    CBB::CSftpClient client;
    Configure(client);
    client.SetPassword("not-" + g_sshd->password());
    const size_t offset = LogSize();
    EXPECT_FALSE(client.Login());
    // In contrast to the host key tests, the key was accepted here and the password did reach the
    // server.
    EXPECT_NE(std::string::npos, LogAfter(offset, "Failed password").find("Failed password for " + g_sshd->user()));
    // The same client logs in once the password is right: what the failed
    // login left is given back first.
    client.SetPassword(g_sshd->password());
    EXPECT_TRUE(client.Login());

    // Names are not looked up: only a dotted address connects.
    CBB::CSftpClient named;
    Configure(named);
    named.SetHostname("localhost");
    EXPECT_FALSE(named.Connect());
    EXPECT_FALSE(named.Login());
}

TEST(SftpExported, ArgumentsAndPorts)
{
    TempDir local;
    WriteFile(local.file("f"), "payload");
    const std::string addr = LoopbackAddress();
    const char *h = addr.c_str();
    const char *u = g_sshd->user().c_str();
    const char *p = g_sshd->password().c_str();
    const int port = g_sshd->port();
    const std::string f = local.file("f");
    // Each of these uploads has one null among arguments that are otherwise good, so the 1 comes
    // from Transfer's null check, before a client is made.
    EXPECT_EQ(1, KPZ_Sftp_Client_UploadFile(nullptr, port, u, p, f.c_str(), "r"));
    EXPECT_EQ(1, KPZ_Sftp_Client_UploadFile(h, port, nullptr, p, f.c_str(), "r"));
    EXPECT_EQ(1, KPZ_Sftp_Client_UploadFile(h, port, u, nullptr, f.c_str(), "r"));
    EXPECT_EQ(1, KPZ_Sftp_Client_UploadFile(h, port, u, p, nullptr, "r"));
    EXPECT_EQ(1, KPZ_Sftp_Client_UploadFile(h, port, u, p, f.c_str(), nullptr));
    EXPECT_EQ(1, KPZ_Sftp_Client_DownloadFile(nullptr, port, u, p, "r", f.c_str()));
    EXPECT_EQ(1, KPZ_Sftp_Client_DownloadFile(h, port, u, p, nullptr, f.c_str()));
    EXPECT_EQ(1, KPZ_Sftp_Client_DownloadFile(h, port, u, p, "r", nullptr));
    // Out-of-range ports are refused, never cut to the server's port.
    const size_t offset = LogSize();
    // The last two have the server's port in their low 16 bits: for port 2222 they are 67758 and
    // -63314, and a plain cast to unsigned short would turn both into 2222.
    for (int bad : {0, -1, 65536, 65536 + port, -65536 + port}) {
        EXPECT_EQ(1, KPZ_Sftp_Client_UploadFile(h, bad, u, p, f.c_str(), "r")) << bad;
        EXPECT_EQ(1, KPZ_Sftp_Client_DownloadFile(h, bad, u, p, "r", local.file("g").c_str())) << bad;
    }
    EXPECT_EQ(0, KPZ_Sftp_Client_UploadFile(h, port, u, p, f.c_str(), "r"));
    const std::string log = LogAfter(offset, "Disconnected from");
    // The log is counted from before the bad ports were tried. A single connection, that of the
    // good upload, shows that none of the ten calls before it reached the server.
    EXPECT_EQ(1u, [&] {
        size_t count = 0;
        for (size_t at = log.find("Connection from"); at != std::string::npos;
             at = log.find("Connection from", at + 1)) {
            ++count;
        }
        return count;
    }()) << log;
    EXPECT_EQ(0644u, ModeOf(g_sshd->home() + "/r"));
    EXPECT_EQ(0, KPZ_Sftp_Client_DownloadFile(h, port, u, p, "r", local.file("g").c_str()));
    EXPECT_EQ("payload", ReadFile(local.file("g")));
    EXPECT_EQ(1, KPZ_Sftp_Client_DownloadFile(h, port, u, p, "absent", local.file("g").c_str()));
    EXPECT_EQ("payload", ReadFile(local.file("g")));
}

// OpenSSH's sftp, with the password through sshpass, checks what the
// library wrote and writes what the library reads.
TEST(SftpCrossCheck, OpenSshClientBothWays)
{
    TempDir local;
    const std::string data = RandomBytes(3000001, 7);
    WriteFile(local.file("ours.bin"), data);
    // OpenSSH looks up a host on a port other than 22 as [address]:port in known_hosts, and strict
    // checking refuses a host it does not find.
    WriteFile(local.file("known_hosts"), "[" + std::string(LoopbackAddress()) + "]:" + std::to_string(g_sshd->port()) +
                                             " " + g_sshd->HostKeyPub());
    // With -F /dev/null the user's own configuration has no effect, and without key login sftp has
    // to use the password, which sshpass -e takes from the SSHPASS variable.
    const std::string sftp = "SSHPASS='" + g_sshd->password() + "' sshpass -e sftp -q -F /dev/null -P " +
                             std::to_string(g_sshd->port()) + " -o UserKnownHostsFile=" + local.file("known_hosts") +
                             " -o StrictHostKeyChecking=yes -o PubkeyAuthentication=no " + g_sshd->user() + "@" +
                             LoopbackAddress();
    ASSERT_EQ(0,
              KPZ_Sftp_Client_UploadFile(LoopbackAddress(), g_sshd->port(), g_sshd->user().c_str(),
                                         g_sshd->password().c_str(), local.file("ours.bin").c_str(), "cross-ours.bin"));
    int code = -1;
    // printf puts the two local paths in place of %s, and sftp reads the get and put commands from
    // its standard input. The get fetches what the library uploaded; the put provides the file
    // that the library downloads next.
    RunCommand("printf 'get cross-ours.bin %s\\nput %s cross-theirs.bin\\n' '" + local.file("fetched.bin") + "' '" +
                   local.file("ours.bin") + "' | " + sftp + " >/dev/null 2>&1",
               &code);
    ASSERT_EQ(0, code);
    EXPECT_EQ(Sha256Of(local.file("ours.bin")), Sha256Of(local.file("fetched.bin")));
    ASSERT_EQ(0, KPZ_Sftp_Client_DownloadFile(LoopbackAddress(), g_sshd->port(), g_sshd->user().c_str(),
                                              g_sshd->password().c_str(), "cross-theirs.bin",
                                              local.file("back.bin").c_str()));
    EXPECT_EQ(Sha256Of(local.file("ours.bin")), Sha256Of(local.file("back.bin")));
    EXPECT_EQ(data.size(), ReadFile(local.file("back.bin")).size());
}

} // namespace
