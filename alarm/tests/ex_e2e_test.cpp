// The second generation end to end: host processes on libgravmoth with the
// default and co-process managers posting to the fake operations agent, and
// the alarm check reached over the transport server's mutual TLS.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "AgentHarness.h"
#include "AlarmInterface.h"
#include "plinthmarrow.h"

using namespace alarm_test;

namespace {

FakeAgent *g_agent = nullptr;
std::string g_pki;

class AgentEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_agent = new FakeAgent;
        ASSERT_TRUE(g_agent->Start());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        g_pki = std::string(cwd) + "/pki";
        std::filesystem::remove_all(g_pki);
        ASSERT_EQ(system(("bash " KPZ_TESTSUPPORT_DIR "/make_test_pki.sh " + g_pki).c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(g_agent->Errors(), std::vector<std::string>());
        g_agent->Stop();
    }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new AgentEnv);

void SetIdentity(const char *appid)
{
    setenv("APPID", appid, 1);
    setenv("APPNAME", "exapp", 1);
    unsetenv("HOSTING_SERVER_IP");
    unsetenv("SERVER_IP");
    unsetenv("NODE_ID");
    unsetenv("PODNAME");
    // The transport SDK's address for host processes of this suite.
    setenv("COMMONIP", "127.0.0.29", 1);
}

// The transport server's certificate and the CA its clients must come from.
void SetServerTls()
{
    setenv("REST_TLS_CERT", (g_pki + "/server.pem").c_str(), 1);
    setenv("REST_TLS_KEY", (g_pki + "/server.key").c_str(), 1);
    setenv("REST_TLS_CLIENT_CA", (g_pki + "/ca.pem").c_str(), 1);
}

TZOAlarm *Make(const char *id, int type, const std::vector<std::pair<std::string, std::string>> &params)
{
    TZOAlarm *a = TZOAllocAlarm(id, type);
    for (const auto &p : params) {
        TZOAppendAlarmParam(a, p.first.c_str(), p.second.c_str());
    }
    return a;
}

int Send(const char *id, int type, const std::vector<std::pair<std::string, std::string>> &params,
         void *handle = nullptr)
{
    TZOAlarm *a = Make(id, type, params);
    int rc = handle == nullptr ? TZOSendAlarm(a) : TZOSendAlarm4CoProcess(handle, a);
    TZOFreeAlarm(a);
    return rc;
}

TEST(SecondGeneration, RequestFormatIdentityAndResetClear)
{
    EXPECT_CHILD_OK(InChild([]() -> std::string {
        // The default manager read the service address when the library was
        // loaded, with the environment as it was then.
        char *atLoad = GetSdkIP();
        const std::string loadIp = atLoad;
        delete[] atLoad;
        SetIdentity("ex-fmt");
        setenv("HOSTING_SERVER_IP", "10.1.1.1", 1);
        setenv("NODE_ID", "node9", 1);
        setenv("PODNAME", "pod-x", 1);
        std::string err = HostStart(*g_agent, "exsvc");
        CHILD_EXPECT(err.empty(), err);
        // Queued before the start: it waits, without app id or service name.
        TZOAlarm *early =
            Make("2001", 0, {{"zeta", "1"}, {"alpha", "2"}, {"zeta", "3"}, {"long", std::string(200, 'x')}});
        CHILD_EXPECT(TZOResetAlarmTime(early, 1600000000000LL) == 0, "");
        CHILD_EXPECT(TZOSetAlarmServiceName(early, const_cast<char *>("ignored")) == 0, "");
        CHILD_EXPECT(TZOSendAlarm(early) == 0, "");
        TZOFreeAlarm(early);
        CHILD_EXPECT(TZOInitGravmoth() == 0, "");
        CHILD_EXPECT(TZOInitGravmoth() == 0, "a started manager starts once");
        CHILD_EXPECT(TZORegisterRsetClearInfo("svc-ex", "sid", "sins", 0) == 0, "");
        CHILD_EXPECT(TZORegisterInfo("svc-ex", "label1") == 0, "");
        CHILD_EXPECT(TZORegisterInfo("svc-ex", "label2") == 0, "");
        CHILD_EXPECT(WaitLog("AlarmManagerEx::RegisterRsetClear Repeat process"), "");
        long long lo = NowMs();
        CHILD_EXPECT(Send("2002", 1, {{"p", "v"}}) == 0, "");
        std::vector<std::string> objs;
        CHILD_EXPECT(WaitUntil(
                         [&] {
                             objs.clear();
                             for (const std::string &app : {"", "ex-fmt"}) {
                                 for (const std::string &o : AllObjects(*g_agent, app)) {
                                     objs.push_back(o);
                                 }
                             }
                             return objs.size() >= 3;
                         },
                         15000),
                     objs.size());
        long long hi = NowMs();
        CHILD_EXPECT(objs.size() == 3, objs.size());
        CHILD_EXPECT(objs[0] == "{\"alarmId\":\"2001\",\"appId\":\"\",\"occurTime\":0,\"serviceName\":\"\","
                                "\"serviceIp\":\"" +
                                    loadIp +
                                    "\",\"servicePort\":1,\"serviceLabel\":\"\",\"alarmType\":1,"
                                    "\"serviceId\":\"\",\"serviceInstId\":\"\",\"rsetClear\":0,\"nodeIp\":\"\","
                                    "\"callBackInfo\":{\"serviceName\":\"\",\"registerName\":\"\",\"serviceIp\":"
                                    "\"" +
                                    loadIp +
                                    "\"},\"parameters\":[{\"paramName\":\"AlarmSource\",\"paramValue\":"
                                    "\"pod-x\"},{\"paramName\":\"alpha\",\"paramValue\":\"2\"},{\"paramName\":\"long\","
                                    "\"paramValue\":\"" +
                                    std::string(127, 'x') +
                                    "\"},{\"paramName\":\"zeta\","
                                    "\"paramValue\":\"1\"}]}",
                     objs[0]);
        CHILD_EXPECT(objs[1] == "{\"alarmId\":\"0\",\"appId\":\"ex-fmt\",\"occurTime\":0,\"serviceName\":\"svc-ex\","
                                "\"serviceIp\":\"127.0.0.29\",\"servicePort\":1,\"serviceLabel\":\"label1\"}",
                     objs[1]);
        CHILD_EXPECT(objs[2] == "{\"alarmId\":\"2002\",\"appId\":\"ex-fmt\",\"occurTime\":0,\"serviceName\":"
                                "\"svc-ex\",\"serviceIp\":\"127.0.0.29\",\"servicePort\":1,\"serviceLabel\":\"label2\","
                                "\"alarmType\":2,\"serviceId\":\"sid\",\"serviceInstId\":\"sins\",\"rsetClear\":1,"
                                "\"nodeIp\":\"10.1.1.1\",\"callBackInfo\":{\"serviceName\":\"svc-ex\",\"registerName\":"
                                "\"svc-ex\",\"serviceIp\":\"127.0.0.29\"},\"parameters\":[{\"paramName\":"
                                "\"AlarmSource\",\"paramValue\":\"pod-x\"},{\"paramName\":\"AlarmSourceLocation\","
                                "\"paramValue\":\"10.1.1.1\"},{\"paramName\":\"p\",\"paramValue\":\"v\"}]}",
                     objs[2]);
        // The times: the one set by the caller kept, the others stamped at the send.
        std::vector<AgentRequest> all = g_agent->All();
        bool kept = false;
        long long stamped = 0;
        for (const AgentRequest &r : all) {
            kept = kept || r.json.find("\"occurTime\":1600000000000,") != std::string::npos;
            const std::string head = "\"alarmId\":\"2002\",\"appId\":\"ex-fmt\",\"occurTime\":";
            size_t p = r.json.find(head);
            if (p != std::string::npos) {
                stamped = atoll(r.json.c_str() + p + head.size());
            }
            if (r.appid == "ex-fmt" || r.appid.empty()) {
                CHILD_EXPECT(r.ct == "application/json", r.ct);
                CHILD_EXPECT(Envelope(r.json) == "{\"business\":{\"name\":\"PushAlarm\"},\"Receiver\":\"SendAlarm\"}",
                             Envelope(r.json));
            }
        }
        CHILD_EXPECT(kept, "the caller's time");
        CHILD_EXPECT(stamped >= lo && stamped <= hi, stamped);
        return "";
    }));
}

// 1024 alarms queue and the 1025th is refused; senders that race for the
// last places are held to the limit exactly; batches keep the queue order.
TEST(SecondGeneration, QueueLimitAndBatches)
{
    EXPECT_CHILD_OK(InChild(
        []() -> std::string {
            SetIdentity("ex-batch");
            std::string err = HostStart(*g_agent, "exsvc");
            CHILD_EXPECT(err.empty(), err);
            // Alarms queued before the start carry no app id.
            g_agent->Script("", {"hold"});
            for (int i = 0; i < 1024; ++i) {
                CHILD_EXPECT(Send("7", 0, {{"seq", std::to_string(i)}}) == 0, i);
            }
            CHILD_EXPECT(Send("7", 0, {{"seq", "refused"}}) == -1, "the 1025th");
            CHILD_EXPECT(TZOInitGravmoth() == 0, "");
            CHILD_EXPECT(g_agent->WaitRequests("", 1, 15000), "the held first batch");
            // The thread holds 50 in its batch: 50 places are free.
            std::atomic<int> accepted{0};
            std::vector<std::thread> senders;
            for (int t = 0; t < 8; ++t) {
                senders.emplace_back([&accepted] {
                    for (int i = 0; i < 100; ++i) {
                        if (Send("7", 0, {{"seq", "late"}}) == 0) {
                            ++accepted;
                        }
                    }
                });
            }
            for (std::thread &t : senders) {
                t.join();
            }
            CHILD_EXPECT(accepted == 50, accepted.load());
            g_agent->Release("");
            std::vector<std::string> seqs;
            CHILD_EXPECT(WaitUntil(
                             [&] {
                                 seqs.clear();
                                 for (const AgentRequest &r : g_agent->All()) {
                                     std::vector<std::string> objs = AlarmObjects(r.json, 0, 1LL << 50);
                                     if (r.gen == "ex" && objs.size() > 50) {
                                         seqs.push_back("batch too large");
                                     }
                                     for (const std::string &o : objs) {
                                         size_t p = o.find("\"paramName\":\"seq\",\"paramValue\":\"");
                                         if (p != std::string::npos) {
                                             seqs.push_back(o.substr(p + 32, o.find('"', p + 32) - p - 32));
                                         }
                                     }
                                 }
                                 return seqs.size() >= 1074;
                             },
                             60000),
                         seqs.size());
            CHILD_EXPECT(seqs.size() == 1074, seqs.size());
            for (int i = 0; i < 1024; ++i) {
                CHILD_EXPECT(seqs[static_cast<size_t>(i)] == std::to_string(i),
                             i << " " << seqs[static_cast<size_t>(i)]);
            }
            for (size_t i = 1024; i < seqs.size(); ++i) {
                CHILD_EXPECT(seqs[i] == "late", seqs[i]);
            }
            return "";
        },
        120));
}

// Every kind of refusal is posted again 3 s later, until success; the HTTP
// status plays no part, and {"retCode":"1"} is a refusal.
TEST(SecondGeneration, RetriesEveryFailureThreeSecondsApart)
{
    EXPECT_CHILD_OK(InChild(
        []() -> std::string {
            const char *app = "ex-retry";
            SetIdentity(app);
            std::string err = HostStart(*g_agent, "exsvc");
            CHILD_EXPECT(err.empty(), err);
            g_agent->Script(app, {"json:{\"retCode\":1}", "json:{\"retCode\":\"1\"}", "json:{\"returncode\":\"OK\"}",
                                  "empty", "nonb64", "status:500"});
            CHILD_EXPECT(TZOInitGravmoth() == 0, "");
            CHILD_EXPECT(Send("9", 0, {{"k", "v"}}) == 0, "");
            CHILD_EXPECT(g_agent->WaitRequests(app, 6, 60000), g_agent->Requests(app).size());
            CHILD_EXPECT(WaitLog("send alarms success!"), "");
            std::vector<AgentRequest> reqs = g_agent->Requests(app);
            CHILD_EXPECT(reqs.size() == 6, reqs.size());
            std::string retried = RetriedUnchanged(reqs);
            CHILD_EXPECT(retried.empty(), retried);
            return "";
        },
        100));
}

// Co-process managers post beside the default one, each with its own
// identity, and deal with their reset-clear alarm once.
TEST(SecondGeneration, CoProcessManagers)
{
    EXPECT_CHILD_OK(InChild(
        []() -> std::string {
            SetIdentity("ex-default");
            setenv("HOSTING_SERVER_IP", "x", 1); // one character: not taken
            std::string err = HostStart(*g_agent, "exsvc");
            CHILD_EXPECT(err.empty(), err);
            CHILD_EXPECT(TZOInitGravmoth() == 0, "");
            void *a = TZOInitGravmoth4CoProcess("co-a", "svc-a", "10.7.7.7", "");
            void *b = TZOInitGravmoth4CoProcess("co-b", "svc-b", "", "");
            CHILD_EXPECT(a != nullptr && b != nullptr, "");
            CHILD_EXPECT(TZORegisterRsetClearInfo4CoProcess(a, "svc-a", "sid-a", "ins-a", 1) == 0, "");
            CHILD_EXPECT(TZORegisterRsetClear(a) == 0, "");
            CHILD_EXPECT(WaitLog("AlarmManagerEx::RegisterRsetClear Repeat process"), "");
            CHILD_EXPECT(TZORegisterInfo4CoProcess(b, "label-b") == 0, "");
            CHILD_EXPECT(TZORegisterRsetClearInfo4CoProcess(a, "svc-a", "", "ins-a", 1) == -1,
                         "empty id with reset-clear");
            CHILD_EXPECT(TZORegisterRsetClearInfo4CoProcess(nullptr, "s", "i", "j", 0) == -1, "");
            CHILD_EXPECT(TZOSendAlarm4CoProcess(nullptr, nullptr) == -1, "");
            std::vector<std::thread> senders;
            for (void *h : {a, b, static_cast<void *>(nullptr)}) {
                senders.emplace_back([h] {
                    for (int i = 0; i < 60; ++i) {
                        Send("11", 0, {{"n", std::to_string(i)}}, h);
                    }
                });
            }
            for (std::thread &t : senders) {
                t.join();
            }
            CHILD_EXPECT(WaitUntil(
                             [] {
                                 return AllObjects(*g_agent, "co-a").size() >= 61 &&
                                        AllObjects(*g_agent, "co-b").size() >= 61 &&
                                        AllObjects(*g_agent, "ex-default").size() >= 60;
                             },
                             20000),
                         AllObjects(*g_agent, "co-a").size() << " " << AllObjects(*g_agent, "co-b").size() << " "
                                                             << AllObjects(*g_agent, "ex-default").size());
            std::vector<std::string> objsA = AllObjects(*g_agent, "co-a");
            CHILD_EXPECT(objsA[0] == "{\"alarmId\":\"0\",\"appId\":\"co-a\",\"occurTime\":0,\"serviceName\":\"svc-a\","
                                     "\"serviceIp\":\"127.0.0.29\",\"servicePort\":1,\"serviceLabel\":\"\"}",
                         objsA[0]);
            CHILD_EXPECT(
                objsA[1].find("\"serviceName\":\"svc-a\",\"serviceIp\":\"127.0.0.29\",\"servicePort\":1,"
                              "\"serviceLabel\":\"\",\"alarmType\":1,\"serviceId\":\"sid-a\",\"serviceInstId\":"
                              "\"ins-a\",\"rsetClear\":1,\"nodeIp\":\"10.7.7.7\",") != std::string::npos,
                objsA[1]);
            // No node address anywhere but the manager's: no "AlarmSourceLocation".
            CHILD_EXPECT(objsA[1].find("AlarmSourceLocation") == std::string::npos, objsA[1]);
            std::vector<std::string> objsB = AllObjects(*g_agent, "co-b");
            CHILD_EXPECT(objsB[0].find("\"serviceName\":\"svc-b\",\"serviceIp\":\"127.0.0.29\",\"servicePort\":1,"
                                       "\"serviceLabel\":\"label-b\"}") != std::string::npos,
                         objsB[0]);
            for (size_t i = 1; i < objsB.size(); ++i) {
                CHILD_EXPECT(objsB[i].find("\"appId\":\"co-b\"") != std::string::npos, objsB[i]);
                CHILD_EXPECT(objsB[i].find("\"paramValue\":\"" + std::to_string(i - 1) + "\"") != std::string::npos,
                             objsB[i]);
            }
            // The default manager has no service name: no reset-clear alarm is sent for it.
            std::vector<std::string> objsD = AllObjects(*g_agent, "ex-default");
            CHILD_EXPECT(objsD.size() == 60 && objsD[0].find("\"alarmId\":\"11\"") != std::string::npos, objsD[0]);
            // Without the node address of "HOSTING_SERVER_IP", "SERVER_IP" as it is at the send.
            setenv("SERVER_IP", "10.8.8.8", 1);
            CHILD_EXPECT(Send("11", 0, {{"n", "late"}}, a) == 0, "");
            CHILD_EXPECT(WaitUntil([] { return AllObjects(*g_agent, "co-a").size() >= 62; }, 15000), "");
            std::string late = AllObjects(*g_agent, "co-a")[61];
            CHILD_EXPECT(late.find("\"nodeIp\":\"10.8.8.8\"") != std::string::npos, late);
            CHILD_EXPECT(late.find("{\"paramName\":\"AlarmSourceLocation\",\"paramValue\":\"10.8.8.8\"}") !=
                             std::string::npos,
                         late);
            return "";
        },
        60));
}

// A host that sends alarms but never starts the transport server: each
// read of the unbound port logs a warning, and the managers read it again
// at most once a second, however many alarms go out meanwhile.
TEST(SecondGeneration, UnboundPortIsReadAgainAtMostOnceASecond)
{
    EXPECT_CHILD_OK(InChild(
        []() -> std::string {
            const char *app = "ex-noport";
            SetIdentity(app);
            std::string err = HostStart(*g_agent, "exsvc");
            CHILD_EXPECT(err.empty(), err);
            CHILD_EXPECT(TZOInitGravmoth() == 0, "");
            const std::string warning = "GetSdkPort err ,Restserver has not bind port!";
            CHILD_EXPECT(LogSettled(), "");
            const size_t before = LogCount(warning);
            const int alarms = 500;
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < alarms; ++i) {
                CHILD_EXPECT(Send("12", 0, {{"n", std::to_string(i)}}) == 0, i);
            }
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            CHILD_EXPECT(LogSettled(), "");
            const size_t reads = LogCount(warning) - before;
            CHILD_EXPECT(static_cast<double>(reads) <= elapsed + 1, reads << " reads in " << elapsed << " s");
            // The alarms themselves went out, with the port as it was.
            CHILD_EXPECT(
                WaitUntil([&] { return AllObjects(*g_agent, app).size() >= static_cast<size_t>(alarms); }, 30000),
                AllObjects(*g_agent, app).size());
            CHILD_EXPECT(AllObjects(*g_agent, app)[0].find("\"servicePort\":1,") != std::string::npos,
                         AllObjects(*g_agent, app)[0]);
            return "";
        },
        60));
}

// ---------------- the alarm check ----------------

std::mutex &CallMutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

std::vector<std::pair<std::string, std::thread::id>> &Calls()
{
    static auto *v = new std::vector<std::pair<std::string, std::thread::id>>;
    return *v;
}

void OnCheck(char *alarms)
{
    std::lock_guard<std::mutex> lock(CallMutex());
    Calls().emplace_back(alarms, std::this_thread::get_id());
}

void OnCheckCo(char *alarms)
{
    std::lock_guard<std::mutex> lock(CallMutex());
    Calls().emplace_back(std::string("co:") + alarms, std::this_thread::get_id());
}

std::vector<std::string> CallTexts()
{
    std::lock_guard<std::mutex> lock(CallMutex());
    std::vector<std::string> out;
    for (const auto &c : Calls()) {
        out.push_back(c.first);
    }
    return out;
}

std::string B64(const std::string &in)
{
    std::vector<unsigned char> out(4 * ((in.size() + 2) / 3) + 1);
    int n =
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()));
    return std::string(reinterpret_cast<char *>(out.data()), static_cast<size_t>(n));
}

std::string Hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

struct CheckAnswer {
    std::string error;
    int status = 0;
    std::string contentType;
    std::string body; // raw bytes
};

enum class Cert { Valid, OtherCa, None };

// Posts each (path, body) on a TLS connection of its own.
std::vector<CheckAnswer> Post(const std::vector<std::pair<std::string, std::string>> &reqs, Cert cert = Cert::Valid)
{
    TempDir dir;
    std::string in;
    for (const auto &r : reqs) {
        in += "{\"path\": \"" + r.first + "\", \"body_hex\": \"" + Hex(r.second) + "\"}\n";
    }
    WriteFile(dir.file("in.jsonl"), in);
    std::string cmd = "python3 " + std::string(KPZ_SOURCE_DIR) + "/alarm/tests/check_client.py 127.0.0.29 " +
                      std::to_string(GetSdkPort()) + " " + g_pki + "/ca.pem";
    if (cert == Cert::Valid) {
        cmd += " " + g_pki + "/client.pem " + g_pki + "/client.key";
    } else if (cert == Cert::OtherCa) {
        cmd += " " + g_pki + "/other-client.pem " + g_pki + "/other-client.key";
    }
    std::string out = resttest::RunCommand(cmd + " < " + dir.file("in.jsonl"));
    std::vector<CheckAnswer> answers;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        cJSON *root = cJSON_Parse(line.c_str());
        CheckAnswer a;
        a.error = JsonStr(root, "error");
        const cJSON *st = cJSON_GetObjectItemCaseSensitive(root, "status");
        a.status = cJSON_IsNumber(st) ? st->valueint : 0;
        a.contentType = JsonStr(root, "content_type");
        std::string hex = JsonStr(root, "body_hex");
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            a.body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        cJSON_Delete(root);
        answers.push_back(a);
    }
    return answers;
}

std::string CheckBody(const std::string &service, const std::string &alarms)
{
    return B64("{\"callBackInfo\":{\"serviceName\":\"" + service +
               "\",\"serviceIp\":\"127.0.0.29\"},"
               "\"callBackAlarms\":" +
               alarms + "}");
}

TEST(AlarmCheck, RegistrationRepliesAndCallbacksOverMutualTls)
{
    EXPECT_CHILD_OK(InChild(
        []() -> std::string {
            SetIdentity("ex-chk");
            std::string err = HostStart(*g_agent, "exsvc");
            CHILD_EXPECT(err.empty(), err);
            SetServerTls();
            // Made before the transport server exists: its port reads 1.
            void *co = TZOInitGravmoth4CoProcess("co-chk", "cosvc", "", "");
            CHILD_EXPECT(co != nullptr, "");
            CHILD_EXPECT(TZORegisterAlarmCheckCallBackFun(nullptr, OnCheck) == -1, "");
            CHILD_EXPECT(TZORegisterAlarmCheckCallBackFun("chk0", nullptr) == -1, "");
            // Before TZOInitGravmoth: the URL has an empty app id.
            CHILD_EXPECT(TZORegisterAlarmCheckCallBackFun("chk0", OnCheck) == 0, "");
            CHILD_EXPECT(WaitLog("RegResource success,iret=0, url=/chk0//alarmCheck/callBack, serviceName=chk0"), "");
            CHILD_EXPECT(WaitUntil([] { return GetSdkPort() != 1; }, 20000), "the server did not bind");
            unsigned short port = GetSdkPort();
            CHILD_EXPECT(TZOInitGravmoth() == 0, "");
            CHILD_EXPECT(TZORegisterAlarmCheckCallBackFun("chk1", OnCheck) == 0, "");
            CHILD_EXPECT(TZORegisterAlarmCheckCallBackFun4CoProcess(co, OnCheckCo) == 0, "");
            CHILD_EXPECT(LogCount("AlarmManagerEx::ResitAlarmCheckInterface Alarm Check Thread start success") <= 1,
                         "");

            // The co-process manager read the port while it was 1: its alarms carry the bound one.
            CHILD_EXPECT(Send("31", 0, {{"k", "v"}}, co) == 0, "");
            CHILD_EXPECT(g_agent->WaitRequests("co-chk", 1, 15000), "");
            std::string json = g_agent->Requests("co-chk")[0].json;
            CHILD_EXPECT(json.find("\"servicePort\":" + std::to_string(port) + ",") != std::string::npos, json);
            CHILD_EXPECT(json.find("\"callBackInfo\":{\"serviceName\":\"cosvc\",\"registerName\":\"cosvc\","
                                   "\"serviceIp\":\"127.0.0.29\"}") != std::string::npos,
                         json);

            const std::string url0 = "/chk0//alarmCheck/callBack";
            const std::string url1 = "/chk1/ex-chk/alarmCheck/callBack";
            const std::string urlCo = "/cosvc/co-chk/alarmCheck/callBack";
            const std::string reply = std::string("eyJyZXRDb2RlIjogIjAiLCJyZXREZXNjIjogInN1Y2Nlc3MifQ==\0", 53);
            std::vector<std::pair<std::string, std::string>> reqs = {
                {url1, CheckBody("chk1", "[{\"a\":1},{\"b\":2}]")},
                {url1, CheckBody("chk1", "{\"seq\":1}")},
                {url0, CheckBody("chk0", "{\"seq\":2}")},
                {urlCo, CheckBody("cosvc", "{\"seq\":3}")},
                {url1, CheckBody("nobody", "{\"seq\":4}")},                   // no such service: dropped
                {url1, B64("{\"callBackInfo\":{\"serviceName\":\"chk1\"}}")}, // no alarms: dropped
                {url1, B64("{\"callBackAlarms\":[1]}")},                      // no callBackInfo
                {url1, B64("{\"callBackInfo\":{\"serviceName\":5},\"callBackAlarms\":[1]}")},
                {url1, B64("not json")},
                {url1, CheckBody("chk1", "{\"seq\":5}")},
            };
            std::vector<CheckAnswer> answers = Post(reqs);
            CHILD_EXPECT(answers.size() == reqs.size(), answers.size());
            for (size_t i = 0; i < answers.size(); ++i) {
                CHILD_EXPECT(answers[i].error.empty(), i << " " << answers[i].error);
                CHILD_EXPECT(answers[i].status == 200, i << " " << answers[i].status);
                CHILD_EXPECT(answers[i].contentType == "text/plain", answers[i].contentType);
                CHILD_EXPECT(answers[i].body == reply, i << " " << answers[i].body);
            }
            std::vector<std::string> expected = {"[{\"a\":1},{\"b\":2}]", "{\"seq\":1}", "{\"seq\":2}",
                                                 "co:{\"seq\":3}", "{\"seq\":5}"};
            CHILD_EXPECT(WaitUntil([&] { return CallTexts().size() >= expected.size(); }, 15000), CallTexts().size());
            CHILD_EXPECT(CallTexts() == expected, CallTexts().size());
            CHILD_EXPECT(WaitLog("There is no service nobody"), "");
            CHILD_EXPECT(WaitLog("Get empty call back info, callBackInfo is"), "");
            CHILD_EXPECT(WaitLog("The response body convert to json failed."), "");
            {
                std::lock_guard<std::mutex> lock(CallMutex());
                for (const auto &c : Calls()) {
                    CHILD_EXPECT(c.second == Calls()[0].second, "one check thread");
                    CHILD_EXPECT(c.second != std::this_thread::get_id(), "not the host's thread");
                }
            }

            // Malformed bodies get no reply of the alarm SDK and queue nothing.
            std::vector<std::pair<std::string, std::string>> bad = {
                {url1, "not base64!!"},          {url1, "YWJ"}, {url1, ""}, {url1, std::string(8, '\0')},
                {url1, B64("{\"x\":1}") + "\n"},
            };
            answers = Post(bad);
            CHILD_EXPECT(answers.size() == bad.size(), answers.size());
            for (size_t i = 0; i < answers.size(); ++i) {
                CHILD_EXPECT(answers[i].error.empty() && answers[i].status != 200, i << " " << answers[i].status);
                CHILD_EXPECT(answers[i].body != reply, i);
            }
            // Without a certificate of the trusted CA nothing gets through.
            for (Cert cert : {Cert::None, Cert::OtherCa}) {
                answers = Post({{url1, CheckBody("chk1", "{\"seq\":\"intruder\"}")}}, cert);
                CHILD_EXPECT(answers.size() == 1 && !answers[0].error.empty(), answers.size());
            }
            answers = Post({{url1, CheckBody("chk1", "{\"seq\":6}")}});
            CHILD_EXPECT(answers.size() == 1 && answers[0].status == 200, "");
            CHILD_EXPECT(WaitUntil([&] { return CallTexts().size() >= 6; }, 15000), CallTexts().size());
            CHILD_EXPECT(CallTexts().size() == 6 && CallTexts()[5] == "{\"seq\":6}", CallTexts().back());

            // An empty name registers nothing and empties the default manager's name.
            CHILD_EXPECT(TZORegisterAlarmCheckCallBackFun("", OnCheck) == 0, "");
            CHILD_EXPECT(WaitLog("AlarmManagerEx::ResitAlarmCheckInterface szServiceName Is empty"), "");
            CHILD_EXPECT(Send("32", 0, {}) == 0, "");
            CHILD_EXPECT(WaitUntil([] { return !AllObjects(*g_agent, "ex-chk").empty(); }, 15000), "");
            CHILD_EXPECT(AllObjects(*g_agent, "ex-chk")[0].find("\"serviceName\":\"\",") != std::string::npos,
                         AllObjects(*g_agent, "ex-chk")[0]);
            return "";
        },
        120));
}

// Two first registrations at once set the endpoint up once.
TEST(AlarmCheck, ConcurrentFirstRegistrations)
{
    EXPECT_CHILD_OK(InChild(
        []() -> std::string {
            SetIdentity("ex-chk2");
            std::string err = HostStart(*g_agent, "exsvc");
            CHILD_EXPECT(err.empty(), err);
            SetServerTls();
            CHILD_EXPECT(TZOInitGravmoth() == 0, "");
            void *co = TZOInitGravmoth4CoProcess("co-2", "cosvc2", "", "");
            std::atomic<int> ok{0};
            std::thread t1([&] { ok += TZORegisterAlarmCheckCallBackFun("first", OnCheck) == 0; });
            std::thread t2([&] { ok += TZORegisterAlarmCheckCallBackFun4CoProcess(co, OnCheckCo) == 0; });
            t1.join();
            t2.join();
            CHILD_EXPECT(ok == 2, ok.load());
            CHILD_EXPECT(WaitLog("url=/cosvc2/co-2/alarmCheck/callBack"), "");
            CHILD_EXPECT(WaitLog("url=/first/ex-chk2/alarmCheck/callBack"), "");
            CHILD_EXPECT(LogCount("AlarmManagerEx::ResitAlarmCheckInterface Start to init alarm check.") == 1,
                         LogCount("AlarmManagerEx::ResitAlarmCheckInterface Start to init alarm check."));
            CHILD_EXPECT(WaitUntil([] { return GetSdkPort() != 1; }, 20000), "");
            std::vector<CheckAnswer> answers =
                Post({{"/cosvc2/co-2/alarmCheck/callBack", CheckBody("cosvc2", "[1]")},
                      {"/first/ex-chk2/alarmCheck/callBack", CheckBody("first", "[2]")}});
            CHILD_EXPECT(answers.size() == 2 && answers[0].status == 200 && answers[1].status == 200, "");
            CHILD_EXPECT(WaitUntil([] { return CallTexts().size() >= 2; }, 15000), "");
            CHILD_EXPECT((CallTexts() == std::vector<std::string>{"co:[1]", "[2]"}), CallTexts().size());
            return "";
        },
        60));
}

} // namespace
