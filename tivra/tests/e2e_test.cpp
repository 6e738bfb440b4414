// End to end on loopback: a host process on libtivra, a fake configuration
// centre (Python standard library) and pushes posted over mutual TLS.
// One host process for all tests (the SDK starts once per process); the
// tests run in file order and each one states what it expects the centre
// and the store to hold.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plinthmarrow.h"
#include "runlog_interface.h"
#include "tivra.h"
#include "TivraTestCodec.h"

namespace {

using tivra_test::B64;
using tivra_test::UnB64;

const char *const kSvc = "svc1";
const std::string kWork = ".";
std::string g_pki;
std::string g_centreScript;
std::string g_dataFile;
std::string g_logFile;
std::string g_sockDir;
pid_t g_centrePid = -1;
std::thread::id g_hostThread;
// The start time stamp is taken inside TivraInit: between these two.
time_t g_beforeInit = 0;
time_t g_afterInit = 0;

// ---------------- host side ----------------

struct Change {
    std::string id;
    std::string text;
    TIVRA_OPERATION_TYPE op;
};

// The run log's drain thread and the SDK's threads run until the process
// ends, after static destruction has begun: what their callbacks touch is
// made once and never destroyed.
std::mutex &g_mutex = *new std::mutex;
std::condition_variable &g_cond = *new std::condition_variable;
std::vector<Change> &g_changes = *new std::vector<Change>;
int g_initOkCalls = 0;
bool g_initOkOnHostThread = false;
unsigned g_countAtInitOk = 0;

ConfigObject *Obj(const char *name, TIVRA_OBJECT_OWN own = TIVRA_OBJECT_PUBLIC)
{
    return AllocConfigObject("1.0", own, name, static_cast<unsigned>(strlen(name)));
}

unsigned ItemCount(const char *name)
{
    ConfigObject *o = Obj(name);
    unsigned n = GetConfigItemCount(kSvc, o);
    FreeConfigObject(o);
    return n;
}

int OnChange(const ConfigItem *item, TIVRA_OPERATION_TYPE op)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_changes.push_back({item->szRecordID, item->szConfigData, op});
    g_cond.notify_all();
    return 0;
}

CheckResult *OnCheck(const ConfigItem *item, TIVRA_OPERATION_TYPE)
{
    return AllocCheckResult(strcmp(item->szRecordID, "bad") == 0 ? 1 : 0, "checked", "zh");
}

MaintainResult *OnMaintain(const char *taskId, const char *, const char *oprType)
{
    std::string data = std::string("{\"task\":\"") + taskId + "\",\"op\":\"" + oprType + "\"}";
    return AllocMaintainResult(0, "ok", "zh", static_cast<unsigned>(data.size()), data.c_str());
}

void OnInitOk()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_initOkCalls;
    g_initOkOnHostThread = (std::this_thread::get_id() == g_hostThread);
    g_countAtInitOk = ItemCount("cfg.a");
    g_cond.notify_all();
}

std::vector<Change> TakeChanges()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Change> out;
    out.swap(g_changes);
    return out;
}

template <typename Pred>
bool WaitFor(Pred pred, int seconds = 20)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) {
            return true;
        }
        std::unique_lock<std::mutex> lock(g_mutex);
        g_cond.wait_for(lock, std::chrono::milliseconds(20));
    }
    return pred();
}

// Run-log batches handed to the host's central send function.
std::vector<std::string> &g_logBatches = *new std::vector<std::string>;

uint32_t CaptureLog(char *batch)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_logBatches.emplace_back(batch);
    g_cond.notify_all();
    return 0;
}

bool LogsContain(const std::string &needle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const std::string &b : g_logBatches) {
        if (b.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// ---------------- helpers ----------------

std::string Run(const std::string &cmd, const std::string &input = "")
{
    std::string inFile = kWork + "/push_in.txt";
    {
        std::ofstream f(inFile, std::ios::binary);
        f << input;
    }
    FILE *p = popen((cmd + " < " + inFile).c_str(), "r");
    if (p == NULL) {
        return "";
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}



std::string Digest(const std::string &data)
{
    unsigned char md[64];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha512(), NULL);
    return B64(std::string(reinterpret_cast<char *>(md), len));
}

struct Answer {
    std::string error;
    int status = 0;
    std::string contentType;
    std::string reply;  // decoded
};

enum class Cert { Valid, OtherCa, None };

Answer PushRaw(const std::string &wire, Cert cert = Cert::Valid)
{
    std::string cmd = "python3 " + g_centreScript + " push 127.0.0.1 " +
                      std::to_string(GetSdkPort()) + " " + g_pki + "/ca.pem";
    if (cert == Cert::Valid) {
        cmd += " " + g_pki + "/client.pem " + g_pki + "/client.key";
    } else if (cert == Cert::OtherCa) {
        cmd += " " + g_pki + "/other-client.pem " + g_pki + "/other-client.key";
    }
    std::string out = Run(cmd, wire);
    Answer a;
    cJSON *root = cJSON_Parse(out.c_str());
    if (root == NULL) {
        a.error = "no output: " + out;
        return a;
    }
    cJSON *err = cJSON_GetObjectItemCaseSensitive(root, "error");
    if (cJSON_IsString(err)) {
        a.error = err->valuestring;
    } else {
        a.status = cJSON_GetObjectItemCaseSensitive(root, "status")->valueint;
        a.contentType = cJSON_GetObjectItemCaseSensitive(root, "content_type")->valuestring;
        a.reply = UnB64(cJSON_GetObjectItemCaseSensitive(root, "body")->valuestring);
    }
    cJSON_Delete(root);
    return a;
}

Answer Push(const std::string &json, Cert cert = Cert::Valid)
{
    return PushRaw(B64(json), cert);
}

std::string ObjJson(const char *name)
{
    return std::string("\"object\":{\"name\":\"") + name + "\",\"ver\":\"1.0\",\"own\":\"public\"}";
}

std::string Atom(const std::string &op, const char *obj, const std::string &data,
                 const std::string &extra = "")
{
    return "{\"atoms\":[{\"oprtype\":\"" + op + "\",\"service\":\"svc1\",\"taskid\":\"T-" + op +
           "\"," + ObjJson(obj) + ",\"data\":" + data + extra + "}]}";
}

const char *JsonText(const cJSON *object, const char *name)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : NULL;
}

// Requests the fake centre received, in order, as parsed JSON lines.
std::vector<std::pair<std::string, std::string>> CentreLog()
{
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream f(g_logFile);
    std::string line;
    while (std::getline(f, line)) {
        cJSON *root = cJSON_Parse(line.c_str());
        if (root == NULL) {
            continue;  // a line still being written
        }
        char *body = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(root, "body"));
        out.emplace_back(cJSON_GetObjectItemCaseSensitive(root, "path")->valuestring,
                         body == NULL ? "" : body);
        cJSON_free(body);
        cJSON_Delete(root);
    }
    return out;
}

std::vector<std::string> CentreBodies(const std::string &path, const std::string &needle = "")
{
    std::vector<std::string> out;
    for (const auto &e : CentreLog()) {
        if (e.first == path && e.second.find(needle) != std::string::npos) {
            out.push_back(e.second);
        }
    }
    return out;
}

// The "Content-Type" of every request the centre and the node endpoint
// received, in order.
std::vector<std::string> CentreContentTypes()
{
    std::vector<std::string> out;
    std::ifstream f(g_logFile);
    std::string line;
    while (std::getline(f, line)) {
        cJSON *root = cJSON_Parse(line.c_str());
        const char *ct = JsonText(root, "content_type");
        if (ct != NULL) {
            out.push_back(ct);
        }
        cJSON_Delete(root);
    }
    return out;
}

void WriteCentreData(const std::string &json)
{
    std::string tmp = g_dataFile + ".tmp";
    {
        std::ofstream f(tmp);
        f << json;
    }
    rename(tmp.c_str(), g_dataFile.c_str());
}

std::string Records(const std::vector<std::pair<std::string, int>> &recs)
{
    std::string s = "[";
    for (size_t i = 0; i < recs.size(); ++i) {
        s += (i ? "," : "") + std::string("{\"cm_obj_id\":\"") + recs[i].first + "\",\"v\":" +
             std::to_string(recs[i].second) + "}";
    }
    return s + "]";
}

// ---------------- the environment: centre, host start-up, initial load ----------------

class EndToEnd : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_hostThread = std::this_thread::get_id();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        g_pki = std::string(cwd) + "/pki";
        g_centreScript = std::string(KPZ_SOURCE_DIR) + "/tivra/tests/fake_centre.py";
        g_dataFile = std::string(cwd) + "/centre_data.json";
        g_logFile = std::string(cwd) + "/centre_log.jsonl";
        // A short path: Unix socket names are limited to 107 characters.
        char sockDir[] = "/tmp/tivra-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(sockDir), nullptr);
        g_sockDir = sockDir;
        std::string sock = g_sockDir + "/node.sock";
        unlink(g_logFile.c_str());
        ASSERT_EQ(system(("rm -rf " + g_pki + " && bash " + KPZ_SOURCE_DIR +
                          "/platform/rest/tests/make_test_pki.sh " + g_pki)
                             .c_str()),
                  0);
        WriteCentreData("{\"objects\":{\"cfg.a\":" + Records({{"r1", 1}, {"r2", 2}}) + "}}");

        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        g_centrePid = fork();
        ASSERT_GE(g_centrePid, 0);
        if (g_centrePid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("python3", "python3", g_centreScript.c_str(), "serve", sock.c_str(),
                   (g_pki + "/server.pem").c_str(), (g_pki + "/server.key").c_str(),
                   (g_pki + "/ca.pem").c_str(), g_dataFile.c_str(), g_logFile.c_str(),
                   (char *)NULL);
            _exit(127);
        }
        close(fds[1]);
        char line[64] = {0};
        FILE *in = fdopen(fds[0], "r");
        ASSERT_NE(fgets(line, sizeof(line), in), nullptr);
        fclose(in);
        ASSERT_EQ(strncmp(line, "READY ", 6), 0) << line;

        // The host starts the run log with central storage, so the test sees
        // every line the SDK logs.
        {
            std::ofstream(std::string(cwd) + "/log.json")
                << "{\"svc1\": {\"size\": \"20M\", \"path\": \"" << cwd << "/logs/\", \"num\": 10}}";
            std::ofstream(std::string(cwd) + "/central.json")
                << "{\"Centralized_Storage\": \"true\", \"Dir\": \"svc\", \"RootDir\": \"logs\"}";
        }
        setenv("Centralized_Log", (std::string(cwd) + "/central.json").c_str(), 1);
        ASSERT_EQ(LOG_RegisterSendMgr(CaptureLog), 0u);
        ASSERT_EQ(LOG_QuimbrelInit(kSvc, 12), 0u);

        setenv("COMMONIP", "127.0.0.1", 1);
        setenv("APPID", "app1", 1);
        setenv("CALL_DOMAIN", "dom1", 1);
        setenv("REST_UNIX_SOCKET", sock.c_str(), 1);
        setenv("REST_TLS_CA", (g_pki + "/ca.pem").c_str(), 1);
        setenv("REST_TLS_CLIENT_CERT", (g_pki + "/client.pem").c_str(), 1);
        setenv("REST_TLS_CLIENT_KEY", (g_pki + "/client.key").c_str(), 1);
        setenv("REST_TLS_CERT", (g_pki + "/server.pem").c_str(), 1);
        setenv("REST_TLS_KEY", (g_pki + "/server.key").c_str(), 1);
        setenv("REST_TLS_CLIENT_CA", (g_pki + "/ca.pem").c_str(), 1);

        g_beforeInit = time(NULL);
        ASSERT_EQ(TivraInit(), 0);
        g_afterInit = time(NULL);
        ASSERT_TRUE(g_bInitOk);
        for (const char *name : {"cfg.a", "cfg.s", "cfg.big"}) {
            ConfigObject *o = Obj(name);
            ASSERT_EQ(RegisterConfigObject(kSvc, o, OnChange, OnCheck), 0);
            ASSERT_EQ(RegisterMaintainCb(kSvc, o, OnMaintain), 0);
            FreeConfigObject(o);
        }
        ConfigObject *priv = Obj("cfg.private", TIVRA_OBJECT_PRIVATE);
        ASSERT_EQ(RegisterConfigObject(kSvc, priv, OnChange, NULL), 0);
        FreeConfigObject(priv);
        ASSERT_EQ(RegisterDataInitOKCb(kSvc, OnInitOk), 0);
        SetWaitBeforeQuery(0);
        // The host starts the load once the transport server has bound its port.
        ASSERT_TRUE(WaitFor([] { return GetSdkPort() != 1; }));
        ASSERT_EQ(InitGetAllConfigData(kSvc), 0);
        ASSERT_EQ(InitGetAllConfigData("another"), 0);  // starts nothing
        ASSERT_TRUE(WaitFor([] {
            std::lock_guard<std::mutex> lock(g_mutex);
            return g_initOkCalls > 0;
        }));
        // The push URL is registered by a thread of its own: wait until it answers.
        ASSERT_TRUE(WaitFor([] { return PushRaw("").status == 200; }));
    }

    void TearDown() override
    {
        // Resynchronisation threads may still be reading their last reply:
        // let every connection to the centre end before the process does.
        EXPECT_TRUE(WaitFor([] {
            return CentreBodies("<open>").size() == CentreBodies("<closed>").size();
        }));
        if (g_centrePid > 0) {
            kill(g_centrePid, SIGTERM);
            waitpid(g_centrePid, NULL, 0);
        }
        if (!g_sockDir.empty()) {
            unlink((g_sockDir + "/node.sock").c_str());
            rmdir(g_sockDir.c_str());
        }
    }
};

[[maybe_unused]] const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new EndToEnd);

}  // namespace

TEST(EndToEnd, InitialLoad)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_initOkCalls, 1);
        EXPECT_FALSE(g_initOkOnHostThread);
        EXPECT_EQ(g_countAtInitOk, 2u);  // the records were there before the callback
    }
    EXPECT_TRUE(TakeChanges().empty());  // the load calls no change callback
    ConfigItem *r1 = GetItemByRecID("r1");
    ASSERT_NE(r1, nullptr);
    EXPECT_STREQ(r1->szConfigData, "{\"v\":1}");
    FreeConfigItem(r1);

    // Subscriber report: the shared objects only.
    std::vector<std::string> subs = CentreBodies("/tzo/config/subscriber");
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].rfind("{\"payload\":{\"appId\":\"app1\",\"serviceName\":\"svc1\","
                            "\"domainid\":\"dom1\",\"obj\":[",
                            0),
              0u)
        << subs[0];
    EXPECT_NE(subs[0].find("cfg.a"), std::string::npos);
    EXPECT_EQ(subs[0].find("cfg.private"), std::string::npos);

    // Query: for every object, with the bound port in the service block.
    std::vector<std::string> queries = CentreBodies("/cm/v1/command", "\"cmdtype\":\"Query\"");
    ASSERT_EQ(queries.size(), 1u);
    const std::string &q = queries[0];
    EXPECT_NE(q.find("\"service\":{\"name\":\"svc1\",\"appid\":\"app1\",\"ipaddress\":\"127.0.0.1\","
                     "\"port\":" +
                     std::to_string(GetSdkPort()) + ",\"time_stamp\":"),
              std::string::npos)
        << q;
    EXPECT_NE(q.find("\"business\":{\"name\":\"configuration\"}"), std::string::npos);
    EXPECT_NE(q.find("{\"object\":{\"name\":\"cfg.private\",\"ver\":\"1.0\",\"own\":\"private\"}}"),
              std::string::npos);
    EXPECT_EQ(q.find("\"taskid\":\""), 1u);

    // Every request, the lookups of the node endpoint included, is sent as JSON.
    std::vector<std::string> types = CentreContentTypes();
    EXPECT_GE(types.size(), 4u);  // two lookups, the report and the query
    for (const std::string &t : types) {
        EXPECT_EQ(t, "application/json");
    }

    char id[29] = {0};
    ASSERT_EQ(GetInstatnceID(id), 0);
    char expect[16];
    snprintf(expect, sizeof(expect), "7F000001%04X", GetSdkPort());
    EXPECT_EQ(std::string(id).substr(0, 12), expect);
    EXPECT_EQ(std::string(id).substr(12, 8), "00000000");
    ASSERT_EQ(strlen(id), 28u);
    // The last 8 digits are the start time stamp's low 32 bits.
    unsigned long stamp = strtoul(std::string(id).substr(20, 8).c_str(), NULL, 16);
    EXPECT_GE(stamp, static_cast<unsigned long>(g_beforeInit) & 0xFFFFFFFFul) << id;
    EXPECT_LE(stamp, static_cast<unsigned long>(g_afterInit) & 0xFFFFFFFFul) << id;
    EXPECT_EQ(std::string(id).find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
}

TEST(EndToEnd, CreateSetDeleteOverTheWire)
{
    TakeChanges();
    Answer a = Push(Atom("Create", "cfg.a", "[{\"cm_obj_id\":\"n1\",\"x\":\"y\"}]"));
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.contentType.rfind("text/plain", 0), 0u);
    EXPECT_EQ(a.reply, "{\"atoms\":{\"taskid\":\"T-Create\",\"data\":[{\"cm_obj_id\":\"n1\"}]},"
                       "\"returncode\":\"0\",\"returnmsg\":\"all success\"}");
    a = Push(Atom("Set", "cfg.a", "[{\"cm_obj_id\":\"n1\",\"x\":\"z\"}]"));
    EXPECT_NE(a.reply.find("\"returncode\":\"0\""), std::string::npos);
    a = Push(Atom("Delete", "cfg.a", "[{\"cm_obj_id\":\"n1\"}]"));
    EXPECT_NE(a.reply.find("\"returncode\":\"0\""), std::string::npos);
    std::vector<Change> ch = TakeChanges();
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch[0].op, TIVRA_CONFIG_OP_ADD);
    EXPECT_EQ(ch[1].op, TIVRA_CONFIG_OP_MOD);
    EXPECT_EQ(ch[1].text, "{\"x\":\"y\"}");
    EXPECT_EQ(ch[2].op, TIVRA_CONFIG_OP_RMV);
    EXPECT_EQ(GetItemByRecID("n1"), nullptr);
}

TEST(EndToEnd, CheckAndMaintenanceCallbacks)
{
    Answer a = Push("{\"atoms\":[{\"oprtype\":\"semanticalcheck\",\"service\":\"svc1\"," +
                    ObjJson("cfg.a") +
                    ",\"checktype\":\"Delete\",\"data\":{\"cm_obj_id\":\"bad\"}}]}");
    EXPECT_EQ(a.reply, "{\"returncode\":\"1\",\"returnmsg\":\"checked\",\"returnmsg_zh\":\"zh\"}");
    a = Push(Atom("restart", "cfg.a", "{}"));
    EXPECT_EQ(a.reply, "{\"atoms\":[{\"taskid\":\"T-restart\",\"type\":\"end\",\"data\":"
                       "\"[{\\\"task\\\":\\\"T-restart\\\",\\\"op\\\":\\\"restart\\\"}]\"}],"
                       "\"taskid\":\"T-restart\",\"returncode\":\"0\",\"returnmsg\":\"ok\","
                       "\"returnmsg_zh\":\"zh\"}");
}

// A line's origin names the operation it is about, also where a helper
// shared by several operations writes it.
TEST(EndToEnd, LogLinesNameTheirOperation)
{
    ConfigObject *o = Obj("cfg.never-registered");
    EXPECT_EQ(GetLastItem(kSvc, o), nullptr);
    FreeConfigObject(o);
    ConfigItem *stray = AllocConfigItem("stray-id", "", 0);
    ConfigItem *out = NULL;
    EXPECT_EQ(GetPreItem(stray, &out), -1);
    FreeConfigItem(stray);
    ASSERT_TRUE(WaitFor([] {
        return LogsContain("tivraImpl.cpp : ") &&
               LogsContain("<GetPreItem>] GetPreItem, iRet(-1) is not success,recid(stray-id).");
    }));
    EXPECT_TRUE(LogsContain(
        "<GetLastItem>] GetLastItem, failed of pConfigObject(cfg.never-registered,1.0,0)."));
    EXPECT_TRUE(LogsContain(
        "<SendMessageToCMCenter>] PmaInterface::SendMessageToCMCenter, url is https://127.0.0.1:"));
    EXPECT_TRUE(LogsContain("<ReportPublicObject>] PmaInterface::SendMessageToCMCenter, url is "
                            "https://127.0.0.1:"));
}

TEST(EndToEnd, OnlyValidClientCertificatesGetAPushThrough)
{
    unsigned before = ItemCount("cfg.a");
    std::string create = Atom("Create", "cfg.a", "[{\"cm_obj_id\":\"intruder\"}]");
    for (Cert cert : {Cert::OtherCa, Cert::None}) {
        Answer a = Push(create, cert);
        EXPECT_NE(a.error, "") << "status " << a.status;
        EXPECT_EQ(a.status, 0);
    }
    EXPECT_EQ(ItemCount("cfg.a"), before);
    EXPECT_EQ(GetItemByRecID("intruder"), nullptr);
    EXPECT_TRUE(TakeChanges().empty());
}

TEST(EndToEnd, MalformedPushesOverTheWire)
{
    unsigned before = ItemCount("cfg.a");
    const std::string failure = "{\"returncode\": \"-1\",\"returnmsg\": \"failure\"}";
    for (const std::string &wire : {std::string(""), B64("not json"), B64("{\"atoms\":[]}")}) {
        Answer a = PushRaw(wire);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.reply, failure);
    }
    EXPECT_EQ(ItemCount("cfg.a"), before);
}

TEST(EndToEnd, DigestConsistentAndInconsistent)
{
    TakeChanges();
    // Local cfg.a holds r1 {"v":1} and r2 {"v":2}.
    std::string local = Digest("{\"v\":1}{\"v\":2}");
    size_t queriesBefore = CentreBodies("/cm/v1/command", "\"cmdtype\":\"Query\"").size();
    Answer a = Push(Atom("CRC", "cfg.a", "{\"crcvalue\":\"" + local + "\",\"count\":2}"));
    EXPECT_EQ(a.reply, "{\"isConsistent\":\"Yes\",\"name\":\"cfg.a\"}");
    EXPECT_EQ(CentreBodies("/cm/v1/command", "\"cmdtype\":\"Query\"").size(), queriesBefore);

    // The centre now holds r1 changed, r3 new and no r2: the handler
    // re-queries and applies before it answers.
    WriteCentreData("{\"objects\":{\"cfg.a\":" + Records({{"r1", 10}, {"r3", 3}}) + "}}");
    a = Push(Atom("CRC", "cfg.a", "{\"crcvalue\":\"stale\",\"count\":2}"));
    EXPECT_EQ(a.reply, "{\"isConsistent\":\"No\",\"name\":\"cfg.a\"}");
    std::vector<Change> ch = TakeChanges();
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch[0].id, "r1");
    EXPECT_EQ(ch[0].op, TIVRA_CONFIG_OP_MOD);
    EXPECT_EQ(ch[1].id, "r3");
    EXPECT_EQ(ch[1].op, TIVRA_CONFIG_OP_ADD);
    EXPECT_EQ(ch[2].id, "r2");
    EXPECT_EQ(ch[2].op, TIVRA_CONFIG_OP_RMV);
    std::vector<std::string> q = CentreBodies("/cm/v1/command", "\"cmdtype\":\"Query\"");
    ASSERT_EQ(q.size(), queriesBefore + 1);
    EXPECT_NE(q.back().find("\"objects\":[{\"object\":{\"name\":\"cfg.a\""), std::string::npos);
}

TEST(EndToEnd, SyncfgReportsProgressAndOutcome)
{
    TakeChanges();
    std::vector<std::pair<std::string, int>> recs;
    for (int i = 0; i < 250; ++i) {
        char id[16];
        snprintf(id, sizeof(id), "s%03d", i);
        recs.emplace_back(id, i);
    }
    WriteCentreData("{\"objects\":{\"cfg.s\":" + Records(recs) + "}}");
    const std::string extra =
        ",\"instanceid\":\"I1\",\"resource\":\"res\",\"resource_zh\":\"rzh\",\"appid\":\"A1\"";
    Answer a = Push(Atom("syncfg", "cfg.s", "{\"crcvalue\":\"x\",\"count\":250}", extra));
    EXPECT_EQ(a.reply, "{\"returncode\":\"0\",\"returnmsg\":\"sync successfully\",\"name\":\"cfg.s\"}");
    auto reports = [] { return CentreBodies("/cm/v1/command", "\"cmdtype\":\"reportstate\""); };
    auto ended = [&] {
        for (const std::string &r : reports()) {
            if (r.find("\"type\":\"end\"") != std::string::npos &&
                r.find("cfg.s") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(ended));
    std::vector<std::string> rs = reports();
    ASSERT_EQ(rs.size(), 3u);
    const std::string head =
        "{\"payload\":{\"instanceid\":\"I1\",\"oprtype\":\"syncfg\",\"cmdtype\":\"reportstate\","
        "\"service\":\"tzo\",\"resource\":\"res\",\"resource_zh\":\"rzh\",\"returncode\":\"0\","
        "\"appid\":\"A1\",\"type\":\"";
    const std::string tail = "\",\"object\":\"null\",\"taskid\":\"T-syncfg\",\"source\":\"internal\","
                             "\"services\":[{\"service\":\"svc1\",\"data\":[{\"returncode\":\"0\","
                             "\"objectname\":\"cfg.s\"}]}]}}";
    EXPECT_EQ(rs[0], head + "continue" + tail);
    EXPECT_EQ(rs[1], head + "continue" + tail);
    EXPECT_EQ(rs[2], head + "end" + tail);
    EXPECT_EQ(ItemCount("cfg.s"), 250u);
    EXPECT_EQ(TakeChanges().size(), 250u);
}

TEST(EndToEnd, SyncfgConsistentAndUnknownObject)
{
    size_t reportsBefore = CentreBodies("/cm/v1/command", "\"cmdtype\":\"reportstate\"").size();
    size_t queriesBefore = CentreBodies("/cm/v1/command", "\"cmdtype\":\"Query\"").size();
    // cfg.big has no records: count 0 with an empty digest is in step.
    Answer a = Push(Atom("syncfg", "cfg.big", "{\"crcvalue\":\"\",\"count\":0}"));
    EXPECT_EQ(a.reply,
              "{\"returncode\":\"0\",\"returnmsg\":\"sync successfully\",\"name\":\"cfg.big\"}");
    ASSERT_TRUE(WaitFor([&] {
        return CentreBodies("/cm/v1/command", "\"cmdtype\":\"reportstate\"").size() ==
               reportsBefore + 1;
    }));
    std::string r = CentreBodies("/cm/v1/command", "\"cmdtype\":\"reportstate\"").back();
    EXPECT_NE(r.find("\"returncode\":\"0\",\"appid\":\"\",\"type\":\"end\""), std::string::npos) << r;
    EXPECT_EQ(CentreBodies("/cm/v1/command", "\"cmdtype\":\"Query\"").size(), queriesBefore);

    a = Push(Atom("syncfg", "cfg.unknown", "{\"crcvalue\":\"\",\"count\":0}"));
    EXPECT_EQ(a.reply,
              "{\"returncode\":\"0\",\"returnmsg\":\"sync successfully\",\"name\":\"cfg.unknown\"}");
    ASSERT_TRUE(WaitFor([&] {
        return CentreBodies("/cm/v1/command", "\"cmdtype\":\"reportstate\"").size() ==
               reportsBefore + 2;
    }));
    r = CentreBodies("/cm/v1/command", "\"cmdtype\":\"reportstate\"").back();
    EXPECT_NE(r.find("\"returncode\":\"574\""), std::string::npos) << r;
    EXPECT_NE(r.find("{\"returncode\":\"571\",\"objectname\":\"cfg.unknown\"}"), std::string::npos)
        << r;

    // No count to compare: a failure, not "in step".
    a = Push(Atom("syncfg", "cfg.big", "{\"crcvalue\":\"\"}"));
    EXPECT_EQ(a.reply,
              "{\"returncode\":\"0\",\"returnmsg\":\"sync successfully\",\"name\":\"cfg.big\"}");
    ASSERT_TRUE(WaitFor([&] {
        return CentreBodies("/cm/v1/command", "\"cmdtype\":\"reportstate\"").size() ==
               reportsBefore + 3;
    }));
    r = CentreBodies("/cm/v1/command", "\"cmdtype\":\"reportstate\"").back();
    EXPECT_NE(r.find("{\"returncode\":\"571\",\"objectname\":\"cfg.big\"}"), std::string::npos) << r;
    EXPECT_EQ(CentreBodies("/cm/v1/command", "\"cmdtype\":\"Query\"").size(), queriesBefore);
}

TEST(EndToEnd, CentreRefusingTheQuery)
{
    TakeChanges();
    WriteCentreData("{\"objects\":{\"cfg.a\":[]},\"fail_queries\":2}");
    unsigned before = ItemCount("cfg.a");
    // "CRC": the mismatch is answered, the refused re-query changes nothing.
    Answer a = Push(Atom("CRC", "cfg.a", "{\"crcvalue\":\"stale\",\"count\":0}"));
    EXPECT_EQ(a.reply, "{\"isConsistent\":\"No\",\"name\":\"cfg.a\"}");
    EXPECT_EQ(ItemCount("cfg.a"), before);
    // "syncfg": the final report says the object was not brought in step.
    size_t reportsBefore = CentreBodies("/cm/v1/command", "\"cmdtype\":\"reportstate\"").size();
    a = Push(Atom("syncfg", "cfg.a", "{\"crcvalue\":\"stale\",\"count\":0}"));
    EXPECT_EQ(a.reply, "{\"returncode\":\"0\",\"returnmsg\":\"sync successfully\",\"name\":\"cfg.a\"}");
    ASSERT_TRUE(WaitFor([&] {
        return CentreBodies("/cm/v1/command", "\"cmdtype\":\"reportstate\"").size() ==
               reportsBefore + 1;
    }));
    std::string r = CentreBodies("/cm/v1/command", "\"cmdtype\":\"reportstate\"").back();
    EXPECT_NE(r.find("\"returncode\":\"574\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"type\":\"end\""), std::string::npos) << r;
    EXPECT_NE(r.find("{\"returncode\":\"571\",\"objectname\":\"cfg.a\"}"), std::string::npos) << r;
    EXPECT_EQ(ItemCount("cfg.a"), before);
    EXPECT_TRUE(TakeChanges().empty());
}

TEST(EndToEnd, LogsCarryNoRecordContents)
{
    const std::string secret = "S3CRET-pw-0815";
    WriteCentreData("{\"objects\":{\"cfg.big\":[{\"cm_obj_id\":\"k1\",\"password\":\"" + secret +
                    "\"}]}}");
    Push(Atom("Create", "cfg.a", "[{\"cm_obj_id\":\"sec1\",\"password\":\"" + secret + "\"}]"));
    Push(Atom("Create", "cfg.a", "[{\"cm_obj_id\":\"sec1\",\"password\":\"" + secret + "\"}]"));
    Push(Atom("Set", "cfg.a", "[{\"cm_obj_id\":\"sec1\",\"password\":\"" + secret + "x\"}]"));
    Push(Atom("restart", "cfg.a", "{\"password\":\"" + secret + "\"}"));
    Answer a = Push(Atom("CRC", "cfg.big", "{\"crcvalue\":\"x\",\"count\":0}"));
    EXPECT_EQ(a.reply, "{\"isConsistent\":\"No\",\"name\":\"cfg.big\"}");
    ConfigItem *k1 = GetItemByRecID("k1");
    ASSERT_NE(k1, nullptr);
    EXPECT_NE(std::string(k1->szConfigData).find(secret), std::string::npos);
    FreeConfigItem(k1);
    // The run log keeps order: once this line is delivered, so is every
    // line of the pushes before it.
    Push(Atom("CRC", "cfg.marker-end", "{\"crcvalue\":\"x\",\"count\":1}"));
    ASSERT_TRUE(WaitFor([] { return LogsContain("cfg.marker-end"); }));
    EXPECT_TRUE(LogsContain("[../src/PmaInterface.cpp : "));
    EXPECT_TRUE(LogsContain("PmaInterface::UpdateConfigData,func in."));
    EXPECT_TRUE(LogsContain("PmaInterface::ProcConfigMsg, try AddCfgData "
                            "failed.szServiceName=svc1,OBJ,name=cfg.a,ver=1.0,own=0."));
    EXPECT_TRUE(LogsContain("need add.pCfgObj=cfg.big,RecId=k1."));
    EXPECT_FALSE(LogsContain(secret));
    EXPECT_FALSE(LogsContain("password"));
}
