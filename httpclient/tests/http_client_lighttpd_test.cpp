// CHttpClient and the exported functions against Debian's lighttpd with
// mod_auth Digest and a storing CGI, with curl as the independent client.
#include "HttpClient.h"
#include "LighttpdPeer.h"

using namespace fttest;

namespace {

LighttpdPeer *g_web = nullptr;

class LighttpdEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_web = new LighttpdPeer;
        ASSERT_TRUE(g_web->Start()) << g_web->error();
    }
    void TearDown() override
    {
        delete g_web;
        g_web = nullptr;
    }
};

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new LighttpdEnvironment);

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(HttpLighttpd, CrossCheckWithCurlBothWays)
{
    TempDir d;
    const std::string data = RandomBytes(3000001, 11);
    WriteFile(d.file("src.bin"), data);
    const std::string sha = Sha256Of(d.file("src.bin"));
    const std::string user = g_web->user();
    const std::string pass = g_web->password();
    const std::string curl = "curl -sf --digest -u '" + user + ":" + pass + "' ";

    // Ours up, curl down.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, KPZ_Http_Client_UploadFile(d.file("src.bin").c_str(),
                                            g_web->Url("/protected/upload.py?name=ours.bin").c_str(), user.c_str(),
                                            pass.c_str()));
    // lighttpd answers a protected POST with 401 at once: the 401 ends the
    // client's 10 s wait for an early answer, and the whole upload (3 MB
    // over loopback) stays far below that wait on any host.
    EXPECT_LT(SecondsSince(start), 9.5) << "the client waited out its early-answer limit";
    ASSERT_TRUE(g_web->WaitStored("ours.bin"));
    int code = -1;
    RunCommand(curl + "-o '" + d.file("curl-down.bin") + "' '" + g_web->Url("/protected/store/ours.bin") + "'", &code);
    ASSERT_EQ(0, code);
    EXPECT_EQ(sha, Sha256Of(d.file("curl-down.bin")));

    // Curl up, ours down.
    RunCommand(curl + "--data-binary @'" + d.file("src.bin") + "' -H 'Content-Type: application/octet-stream' '" +
                   g_web->Url("/protected/upload.py?name=curl.bin") + "' -o /dev/null",
               &code);
    ASSERT_EQ(0, code);
    ASSERT_TRUE(g_web->WaitStored("curl.bin"));
    CBB::CHttpClient c;
    c.Init();
    c.SetUserName(user);
    c.SetPassword(pass);
    ASSERT_TRUE(
        c.DownloadFileByRemoteURL(d.file("ours-down.bin").c_str(), g_web->Url("/protected/store/curl.bin").c_str()))
        << c.GetLastErrorCode();
    EXPECT_EQ(sha, Sha256Of(d.file("ours-down.bin")));
    EXPECT_EQ(3000001, c.GetWrittenSize());
    EXPECT_EQ(3000001, c.GetFileContentLength());
}

TEST(HttpLighttpd, StatusesAndPasswords)
{
    TempDir d;
    WriteFile(d.file("small"), "small body");
    const std::string user = g_web->user();
    const std::string pass = g_web->password();
    int status = 0;
    EXPECT_EQ(1, KPZ_Http_Client_UploadFileWithStateCode(d.file("small").c_str(),
                                                         g_web->Url("/protected/upload.py?name=c201&code=201").c_str(),
                                                         user.c_str(), pass.c_str(), &status));
    EXPECT_EQ(201, status);
    EXPECT_EQ(0, KPZ_Http_Client_UploadFileWithStateCode(d.file("small").c_str(),
                                                         g_web->Url("/protected/upload.py?name=c200").c_str(),
                                                         user.c_str(), pass.c_str(), &status));
    EXPECT_EQ(200, status);
    ASSERT_TRUE(g_web->WaitStored("c200"));
    EXPECT_EQ("small body", ReadFile(g_web->Store("c200")));
    // The retried request is refused as well: the status says so.
    EXPECT_EQ(1, KPZ_Http_Client_UploadFileWithStateCode(d.file("small").c_str(),
                                                         g_web->Url("/protected/upload.py?name=wrong").c_str(),
                                                         user.c_str(), "wrong", &status));
    EXPECT_EQ(401, status);
    // Kept as callers know it: the plain upload reports success once the body is sent.
    EXPECT_EQ(0, KPZ_Http_Client_UploadFile(d.file("small").c_str(),
                                            g_web->Url("/protected/upload.py?name=wrong2").c_str(), user.c_str(),
                                            "wrong"));
    EXPECT_FALSE(Exists(g_web->Store("wrong")));
    EXPECT_FALSE(Exists(g_web->Store("wrong2")));

    // Failed downloads leave an existing target as it was.
    WriteFile(g_web->Www("protected/secret.txt"), "secret");
    const std::string target = d.file("target");
    WriteFile(target, "keep");
    chmod(target.c_str(), 0604);
    EXPECT_EQ(109100056, KPZ_Http_Client_DownloadFile(target.c_str(), g_web->Url("/protected/secret.txt").c_str(),
                                                      user.c_str(), "wrong"));
    EXPECT_EQ(109100056, KPZ_Http_Client_DownloadFile(target.c_str(), g_web->Url("/protected/secret.txt").c_str(),
                                                      nullptr, nullptr))
        << "no credentials: the digest of an empty name and password is refused";
    EXPECT_EQ(109100056,
              KPZ_Http_Client_DownloadFile(target.c_str(), g_web->Url("/missing.txt").c_str(), nullptr, nullptr));
    EXPECT_EQ("keep", ReadFile(target));
    EXPECT_EQ(0604u, ModeOf(target));
    // A good one replaces it, mode kept.
    EXPECT_EQ(0, KPZ_Http_Client_DownloadFile(target.c_str(), g_web->Url("/protected/secret.txt").c_str(), user.c_str(),
                                              pass.c_str()));
    EXPECT_EQ("secret", ReadFile(target));
    EXPECT_EQ(0604u, ModeOf(target));
    EXPECT_EQ((std::vector<std::string>{"small", "target"}), Entries(d.path()));
}

TEST(HttpLighttpd, OneClientManyTransfers)
{
    TempDir d;
    WriteFile(g_web->Www("pub one.txt"), "public");
    WriteFile(d.file("up"), "payload");
    CBB::CHttpClient c;
    c.Init();
    c.SetUserName(g_web->user());
    c.SetPassword(g_web->password());
    ASSERT_TRUE(c.DownloadFileByRemoteURL(d.file("a").c_str(), g_web->Url("/pub one.txt").c_str()))
        << c.GetLastErrorCode();
    EXPECT_EQ("public", ReadFile(d.file("a")));
    // Each later request goes on a connection of its own: lighttpd closed the last one.
    ASSERT_TRUE(c.UploadFileByRemotePath(d.file("up").c_str(), "/protected/upload.py?name=m1")) << c.GetLastErrorCode();
    int status = 0;
    ASSERT_TRUE(c.GetLastHttpResponseCode(&status));
    EXPECT_EQ(200, status);
    ASSERT_TRUE(c.DownloadFileByRemotePath(d.file("b").c_str(), "/protected/store/m1")) << c.GetLastErrorCode();
    EXPECT_EQ("payload", ReadFile(d.file("b")));
    ASSERT_TRUE(c.DownloadFileByRemotePath(d.file("c").c_str(), "/pub%20one.txt")) << c.GetLastErrorCode();
    EXPECT_EQ("public", ReadFile(d.file("c")));
}

// Kept as the protocol has it: with no early answer the body waits 10 s.
TEST(HttpLighttpd, UnprotectedUploadWaitsForAnEarlyAnswer)
{
    TempDir d;
    WriteFile(d.file("up"), "open payload");
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    EXPECT_EQ(0, KPZ_Http_Client_UploadFileWithStateCode(
                     d.file("up").c_str(), g_web->Url("/upload.py?name=open").c_str(), nullptr, nullptr, &status));
    const double took = SecondsSince(start);
    EXPECT_EQ(200, status);
    EXPECT_GE(took, 9.5);
    EXPECT_LT(took, 40.0);
    ASSERT_TRUE(g_web->WaitStored("open"));
    EXPECT_EQ("open payload", ReadFile(g_web->Store("open")));
}

} // namespace
