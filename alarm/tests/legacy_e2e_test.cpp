// The legacy generation end to end: host processes on libgravmoth post to
// the fake operations agent on librest's Unix socket. Definitions load once
// per process, so every case runs in a host process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AgentHarness.h"
#include "AlarmInterface.h"

using namespace alarm_test;

namespace {

// One agent serves all the tests in this program. Requests, scripts and waits are looked up by
// application id, so each case needs an "APPID" of its own or it would count another case's posts.
FakeAgent *g_agent = nullptr;
const std::string kData = std::string(KPZ_SOURCE_DIR) + "/alarm/tests/data";

class AgentEnv : public ::testing::Environment {
public:
    // Runs before the first test, so g_agent is set and listening by the time a case hands it to
    // HostStart.
    void SetUp() override
    {
        g_agent = new FakeAgent;
        ASSERT_TRUE(g_agent->Start());
    }
    void TearDown() override
    {
        // Errors the agent gathered during the cases are judged once here, after the last test.
        // Comparing with an empty vector rather than testing empty() makes gtest print the
        // entries.
        EXPECT_EQ(g_agent->Errors(), std::vector<std::string>());
        g_agent->Stop();
    }
};
// The environment must be registered before RUN_ALL_TESTS, which the initialiser of this otherwise
// unread constant ensures. gtest takes ownership of the object, so nothing here deletes it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new AgentEnv);

// The alarm interface takes char * even for text passed in. The pointer is good only while the
// string lives: with a temporary, as in C(kData + "/defs.xml"), that is until the end of the full
// expression holding the call.
char *C(const std::string &s)
{
    return const_cast<char *>(s.c_str());
}

// Sends one legacy alarm with the given parameters, one slot each.
int Send(const char *id, GenClearType type, const std::vector<std::pair<std::string, std::string>> &params)
{
    // The slot count is fixed here and equals the number of parameters, so no slot stays unfilled.
    // A case that needs unfilled slots has to build its object by hand.
    AlarmObject *o = AllocAlarmObject(const_cast<char *>(id), type, static_cast<unsigned>(params.size()));
    if (o == nullptr) {
        // Differs from the 1 the cases expect, so a failed allocation shows up as a failed send
        // wherever the result is checked.
        return -1;
    }
    for (const auto &p : params) {
        AppendParam(o, C(p.first), C(p.second));
    }
    int rc = SendAlarm(o);
    // The object remains the caller's after SendAlarm, whatever that returned, and is released
    // here while the post may still be outstanding.
    FreeAlarmObject(o);
    return rc;
}

// Gives a child a known starting point. The variables that feed the addresses and the alarm source
// are removed, so values inherited from the machine running the tests cannot get into the expected
// texts. Call it first, then set what the case needs, since it would wipe those settings.
void SetIdentity(const char *appid)
{
    setenv("APPID", appid, 1);
    setenv("APPNAME", "appn", 1);
    unsetenv("HOSTING_SERVER_IP");
    unsetenv("SERVER_IP");
    unsetenv("NODE_ID");
    unsetenv("PODNAME");
}

TEST(LegacyAgent, RequestFormatRenderingAndResetClear)
{
    // The body runs in a child process, where a gtest failure would not reach the parent's report.
    // It therefore hands back a text, and the empty one at its end means success.
    EXPECT_CHILD_OK(InChild([]() -> std::string {
        const char *app = "legacy-fmt";
        SetIdentity(app);
        unsetenv("APPNAME");
        setenv("HOSTING_SERVER_IP", "10.1.1.1", 1);
        setenv("SERVER_IP", "10.2.2.2", 1);
        setenv("NODE_ID", "node7", 1);
        setenv("PODNAME", "pod-a", 1);
        std::string err = HostStart(*g_agent, "legacysvc");
        CHILD_EXPECT(err.empty(), err);
        std::string xml = kData + "/defs.xml";
        // Taken before the first InitAlarm and paired with hi below, so that the window covers the
        // time of every alarm this case sends.
        long long lo = NowMs();
        // Without "APPNAME" the start stops before its thread and is run again later.
        CHILD_EXPECT(InitAlarm(C(xml), C("sid"), C("sins"), Y) == 1, "");
        // The return value is 1 for the stopped start too, so only the log tells that it stopped.
        // Waiting for the line also keeps "APPNAME" from being restored too early.
        CHILD_EXPECT(WaitLog("APPNAME is NULL"), "");
        setenv("APPNAME", "appn", 1);
        CHILD_EXPECT(InitAlarm(C(xml), C("sid"), C("sins"), Y) == 1, "");
        CHILD_EXPECT(InitAlarm(C(xml), C("sid"), C("sins"), Y) == 1, "a started manager starts once");

        // The values probe number conversion: 300 is expected back as 44, which is 300 - 256, and
        // -1 as 4294967295, the largest unsigned 32-bit value. For "state" and "level", -1 has to
        // come out as a word.
        CHILD_EXPECT(Send("1001", GEN_ALARM,
                          {{"host", "h1"}, {"count", "300"}, {"total", "-1"}, {"state", "-1"}, {"level", "-1"}}) == 1,
                     "");
        // "peer" is missing: the count still matches and its piece is left out.
        CHILD_EXPECT(Send("1002", GEN_ALARM, {{"port", "80"}, {"other", "x"}}) == 1, "");
        CHILD_EXPECT(Send("1003", CLEAR_ALARM, {{"name", "n1"}}) == 1, "");
        // Three slots, one filled: the two never filled collapse into one
        // empty entry, so the count of two matches.
        AlarmObject *partial = AllocAlarmObject(C("1002"), GEN_ALARM, 3);
        CHILD_EXPECT(AppendParam(partial, C("peer"), C("p9")) == 1, "");
        CHILD_EXPECT(SendAlarm(partial) == 1, "");
        FreeAlarmObject(partial);
        CHILD_EXPECT(WaitLog("The alarm param number is error"), "");
        // Refused by the manager, still 1 for the caller: no definition, a wrong count.
        CHILD_EXPECT(Send("4242", GEN_ALARM, {{"a", "b"}}) == 1, "");
        CHILD_EXPECT(Send("1003", GEN_ALARM, {{"name", "n1"}, {"x", "y"}}) == 1, "");
        CHILD_EXPECT(WaitLog("Get alarm 4242 failed, there is not this alarm!"), "");
        CHILD_EXPECT(WaitLog("alarmid is 1003, check alarmmodel failed!"), "");

        std::vector<std::string> objs;
        // Five entries are due: the reset-clear entry, then 1001, 1002, 1003 and the partly filled
        // 1002. The wide time range and the ignored error text let this poll look only at the
        // count; the strict reading follows.
        CHILD_EXPECT(WaitUntil(
                         [&] {
                             std::string e;
                             objs = AllObjects(*g_agent, app, 0, 1LL << 50, &e);
                             return objs.size() >= 5;
                         },
                         15000),
                     objs.size());
        // Read only after all five entries have arrived, so none of their times can lie above it.
        long long hi = NowMs();
        err.clear();
        objs = AllObjects(*g_agent, app, lo, hi, &err);
        CHILD_EXPECT(err.empty(), err);
        CHILD_EXPECT(objs.size() == 5, objs.size());
        // The reset-clear entry comes before any alarm and names all three definitions, though its
        // "serviceName" is that of the disk service alone. It is asked for by the Y given to
        // InitAlarm; the cases that pass N get no such entry.
        CHILD_EXPECT(objs[0] == "{\"alarmName\":\"\",\"appId\":\"legacy-fmt\",\"alarmId\":\"0\",\"serviceName\":"
                                "\"diskService\",\"serviceIp\":\"10.2.2.2\",\"restClearAlarmList\":[{\"alarmId\":"
                                "\"1001\"},{\"alarmId\":\"1002\"},{\"alarmId\":\"1003\"}],\"occurTime\":0}",
                     objs[0]);
        // A raised alarm has a generation time and -1 as its clear time. The 1003 clear checked
        // below is the mirror image, with -1 as the generation time.
        CHILD_EXPECT(
            objs[1] ==
                "{\"alarmName\":\"EN:Disk full##ZH:磁盘满##\",\"appId\":\"legacy-fmt\",\"alarmId\":\"1001\","
                "\"appName\":\"appn\",\"serviceName\":\"diskService\",\"alarmEventType\":1,\"genClearAlarmType\":0,"
                "\"alarmLevel\":2,\"alarmGenTime\":0,\"alarmClearTime\":-1,\"alarmClearType\":2,"
                "\"isCanAutoClearType\":1,\"eventType\":3,\"probableCause\":\"\",\"nodeID\":\"10.1.1.1\","
                "\"NodeIp\":\"10.1.1.1\",\"serviceID\":\"sid\",\"serviceInstID\":\"sins\",\"rsetClear\":1,"
                "\"location\":\"EN:Host=h1,Count=44##ZH:主机=h1,计数=44##\",\"appendInfo\":\"EN:Total=4294967295,"
                "State=broken,Level=minus one,Alarm Source=pod-a,Alarm Source Location=10.1.1.1:node7##ZH:总数="
                "4294967295,状态=损坏,级别=负一,告警源=pod-a,告警源位置=10.1.1.1:node7##\"}",
            objs[1]);
        CHILD_EXPECT(objs[2].find("\"location\":\"EN:Port=80##ZH:端口=80##\",\"appendInfo\":\"EN:Alarm Source="
                                  "pod-a,Alarm Source Location=10.1.1.1:node7##ZH:告警源=pod-a,告警源位置="
                                  "10.1.1.1:node7##\"") != std::string::npos,
                     objs[2]);
        CHILD_EXPECT(objs[3].find("\"alarmId\":\"1003\",\"appName\":\"appn\",\"serviceName\":\"netService\","
                                  "\"alarmEventType\":1,\"genClearAlarmType\":1,\"alarmLevel\":1,\"alarmGenTime\":-1,"
                                  "\"alarmClearTime\":0,\"alarmClearType\":0,") != std::string::npos,
                     objs[3]);
        // Only "peer" was filled, and it belongs to the appended text. The location therefore
        // keeps its language frames with nothing between them.
        CHILD_EXPECT(objs[4].find("\"location\":\"EN:##ZH:##\",\"appendInfo\":\"EN:Peer=p9,Alarm Source=pod-a,") !=
                         std::string::npos,
                     objs[4]);
        // The entries may be spread over several posts, so the transport details are checked on
        // each one.
        for (const AgentRequest &r : g_agent->Requests(app)) {
            CHILD_EXPECT(r.path == "/om/v1/request", r.path);
            CHILD_EXPECT(r.ct == "application/json", r.ct);
            CHILD_EXPECT(r.cl == std::to_string(r.raw.size()), r.cl);
            CHILD_EXPECT(Envelope(r.json) == "{\"service\":{\"name\":\"szServiceName\",\"appid\":\"legacy-fmt\","
                                             "\"ipaddress\":\"10.1.1.1\",\"port\":7888,\"time_stamp\":0},"
                                             "\"business\":{\"name\":\"PushAlarm\"}}",
                         Envelope(r.json));
            // Looks at the body as text, because the position of the service node at the very
            // start is part of what is checked.
            CHILD_EXPECT(r.json.find("{\"service\":") == 0 &&
                             r.json.find("\"payload\":{\"alarmList\":[") != std::string::npos,
                         r.json.substr(0, 60));
        }
        return "";
    }));
}

// Without "HOSTING_SERVER_IP" the source location is "SERVER_IP" and "NODE_ID".
TEST(LegacyAgent, SourceLocationFromServerIp)
{
    EXPECT_CHILD_OK(InChild([]() -> std::string {
        const char *app = "legacy-srvip";
        SetIdentity(app);
        // SetIdentity has removed "HOSTING_SERVER_IP", which leaves "nodeID" empty, and "PODNAME",
        // which is why the appended text expected below starts at the source location with no
        // "Alarm Source=" piece.
        setenv("SERVER_IP", "10.9.9.9", 1);
        setenv("NODE_ID", "n2", 1);
        std::string err = HostStart(*g_agent, "legacysvc");
        CHILD_EXPECT(err.empty(), err);
        CHILD_EXPECT(InitAlarm(C(kData + "/defs.xml"), C("s"), C("i"), N) == 1, "");
        CHILD_EXPECT(Send("1003", GEN_ALARM, {{"name", "n1"}}) == 1, "");
        CHILD_EXPECT(g_agent->WaitRequests(app, 1, 15000), "");
        std::vector<std::string> objs = AlarmObjects(g_agent->Requests(app)[0].json, 0, 1LL << 50);
        // With N there is no reset-clear entry, so the one alarm is the whole batch.
        CHILD_EXPECT(objs.size() == 1, objs.size());
        CHILD_EXPECT(objs[0].find("\"nodeID\":\"\"") != std::string::npos, objs[0]);
        CHILD_EXPECT(objs[0].find("\"appendInfo\":\"EN:Alarm Source Location=10.9.9.9:n2##ZH:告警源位置="
                                  "10.9.9.9:n2##\"") != std::string::npos,
                     objs[0]);
        return "";
    }));
}

// Batches of at most 50 in queue order; the queue takes 1024 records, also
// from senders that race for the last places.
TEST(LegacyAgent, BatchesAndQueueLimit)
{
    EXPECT_CHILD_OK(InChild(
        []() -> std::string {
            const char *app = "legacy-batch";
            SetIdentity(app);
            std::string err = HostStart(*g_agent, "legacysvc");
            CHILD_EXPECT(err.empty(), err);
            // One entry per post, in order. Posts 1 and 5 get no answer until Release, which stops
            // the sending side at a known point while the queue fills behind it.
            g_agent->Script(app, {"hold", "ok", "ok", "ok", "hold"});
            CHILD_EXPECT(InitAlarm(C(kData + "/defs.xml"), C("s"), C("i"), N) == 1, "");
            CHILD_EXPECT(Send("1003", GEN_ALARM, {{"name", "first"}}) == 1, "");
            // Without this wait "first" could share a batch with the records sent next, and the
            // sizes checked below would vary from run to run.
            CHILD_EXPECT(g_agent->WaitRequests(app, 1, 15000), "the first post");
            for (int i = 0; i < 120; ++i) {
                Send("1003", GEN_ALARM, {{"name", std::to_string(i)}});
            }
            g_agent->Release(app);
            // The first post plus three for the 120 records that piled up behind it: 50, 50 and
            // 20.
            CHILD_EXPECT(g_agent->WaitRequests(app, 4, 15000), "");
            std::vector<AgentRequest> reqs = g_agent->Requests(app);
            std::vector<size_t> sizes;
            std::vector<std::string> names;
            for (const AgentRequest &r : reqs) {
                std::vector<std::string> objs = AlarmObjects(r.json, 0, 1LL << 50);
                sizes.push_back(objs.size());
                for (const std::string &o : objs) {
                    size_t p = o.find("Name=");
                    // Cuts the value out of the first language's text: 5 is the length of "Name=",
                    // and the value runs up to the next "##".
                    names.push_back(o.substr(p + 5, o.find("##", p) - p - 5));
                }
            }
            CHILD_EXPECT((sizes == std::vector<size_t>{1, 50, 50, 20}), sizes.size());
            for (int i = 0; i < 120; ++i) {
                // names[0] is "first", hence the shift by one. Going through the batches in
                // posting order proves that the queue keeps its order across batch borders.
                CHILD_EXPECT(names[static_cast<size_t>(i) + 1] == std::to_string(i), names[static_cast<size_t>(i) + 1]);
            }

            // The fifth post is held: 8 senders race for the 1024 places.
            CHILD_EXPECT(Send("1003", GEN_ALARM, {{"name", "held"}}) == 1, "");
            // The "held" record must have left the queue before the race starts, otherwise it
            // would occupy one of the 1024 places.
            CHILD_EXPECT(g_agent->WaitRequests(app, 5, 15000), "the held post");
            std::vector<std::thread> senders;
            // 8 times 200 makes 1600 sends for 1024 places, so 576 must be turned away. Their
            // results are not checked here; the count of delivered records decides.
            for (int t = 0; t < 8; ++t) {
                senders.emplace_back([] {
                    for (int i = 0; i < 200; ++i) {
                        Send("1003", GEN_ALARM, {{"name", "r"}});
                    }
                });
            }
            for (std::thread &t : senders) {
                t.join();
            }
            g_agent->Release(app);
            // 1024 records: 20 batches of 50 and one of 24.
            CHILD_EXPECT(g_agent->WaitRequests(app, 26, 60000), g_agent->Requests(app).size());
            CHILD_EXPECT(WaitLog("the alarm queue is full, this alarm has been removed !"), "");
            reqs = g_agent->Requests(app);
            size_t queued = 0;
            // Indexes 0 to 4 are the posts already accounted for, the held one included.
            for (size_t i = 5; i < reqs.size(); ++i) {
                queued += AlarmObjects(reqs[i].json, 0, 1LL << 50).size();
            }
            CHILD_EXPECT(queued == 1024, queued);
            // Together with the total this shows that the batches before the last were filled up:
            // 1024 - 20 * 50 = 24.
            CHILD_EXPECT(AlarmObjects(reqs.back().json, 0, 1LL << 50).size() == 24, "");
            return "";
        },
        120));
}

// A refused batch is posted again, unchanged, 3 s later, until a reply
// says "OK"; the HTTP status plays no part.
TEST(LegacyAgent, RetriesEveryFailureThreeSecondsApart)
{
    EXPECT_CHILD_OK(InChild(
        []() -> std::string {
            const char *app = "legacy-retry";
            SetIdentity(app);
            std::string err = HostStart(*g_agent, "legacysvc");
            CHILD_EXPECT(err.empty(), err);
            // Five replies that must count as failures, among them "ok" in lower case and a
            // numeric "retCode", then one with HTTP status 500 that must end the retries.
            g_agent->Script(
                app, {"drop", "json:{\"returncode\":\"ok\"}", "json:{\"retCode\":0}", "empty", "nonb64", "status:500"});
            CHILD_EXPECT(InitAlarm(C(kData + "/defs.xml"), C("s"), C("i"), N) == 1, "");
            CHILD_EXPECT(Send("1003", GEN_ALARM, {{"name", "again"}}) == 1, "");
            // Six posts have five pauses of 3 s between them, at least 15 s in all, so the limit
            // is generous.
            CHILD_EXPECT(g_agent->WaitRequests(app, 6, 60000), g_agent->Requests(app).size());
            // Waiting for the success line first means that the sixth reply has been handled
            // before the posts are counted.
            CHILD_EXPECT(WaitLog("send alarmModels success!"), "");
            std::vector<AgentRequest> reqs = g_agent->Requests(app);
            CHILD_EXPECT(reqs.size() == 6, reqs.size());
            std::string retried = RetriedUnchanged(reqs);
            CHILD_EXPECT(retried.empty(), retried);
            CHILD_EXPECT(WaitLog("Opsagent pResponse is NULL."), "");
            CHILD_EXPECT(WaitLog("Opsagent response body is NULL"), "");
            // The status is logged although that reply was accepted.
            CHILD_EXPECT(WaitLog("Opsagent response retCode is 500 "), "");
            return "";
        },
        100));
}

// A batch whose request cannot be built ("APPID" gone) waits 3 s before it
// is tried again instead of spinning.
TEST(LegacyAgent, UnbuildableRequestWaitsBeforeTheRetry)
{
    EXPECT_CHILD_OK(InChild(
        []() -> std::string {
            const char *app = "legacy-noappid";
            SetIdentity(app);
            std::string err = HostStart(*g_agent, "legacysvc");
            CHILD_EXPECT(err.empty(), err);
            CHILD_EXPECT(InitAlarm(C(kData + "/defs.xml"), C("s"), C("i"), N) == 1, "");
            // Removed only after InitAlarm, so the start goes through and the failure falls on
            // building the request.
            unsetenv("APPID");
            CHILD_EXPECT(Send("1003", GEN_ALARM, {{"name", "late"}}) == 1, "");
            const char *failure = "AlmJsonParser::GenServiceNode, szAppID is NULL.";
            CHILD_EXPECT(WaitLog(failure), "");
            setenv("APPID", app, 1);
            CHILD_EXPECT(g_agent->WaitRequests(app, 1, 15000), "");
            // The failure is seen once the run log delivers it: on a slow host
            // that can take past the pause, and the batch fails again before
            // "APPID" is back. Whatever their number, every try comes a pause
            // after the one before, the post last.
            CHILD_EXPECT(LogSettled(), "the run log delivered nothing more");
            std::vector<double> tries = LogTimes(failure);
            const size_t failures = tries.size();
            // Adding the time of the post lets one loop check the last pause too. With failures at
            // 0 s and 3 s and the post at 6 s, both gaps are tested.
            tries.push_back(g_agent->Requests(app)[0].t);
            for (size_t i = 0; i < tries.size(); ++i) {
                CHILD_EXPECT(tries[i] > 0, "no time stamp on failure " << i);
                // The first try has no predecessor; the test on i comes first so that tries[i - 1]
                // is not read for it.
                CHILD_EXPECT(i == 0 || PausedBefore(tries[i] - tries[i - 1]),
                             "try " << i << " of " << failures << " failures: " << tries[i] - tries[i - 1]);
            }
            return "";
        },
        60));
}

// A definition file that does not load leaves only the empty reset-clear
// entry, and every legacy alarm is refused.
TEST(LegacyAgent, MalformedDefinitionsSendOnlyTheEmptyResetClear)
{
    // A complete definition of alarm 1. Cutting 6 characters off its end leaves "</Alar", so the
    // truncated case breaks inside a closing tag.
    std::string good = "<R><Alarm><AlarmID>1</AlarmID><ServiceType>s</ServiceType></Alarm></R>";
    // The entity case expands to just 64 characters, 8 times 8, so it does not depend on a size
    // limit being reached. In the last case the XML itself is good and only the Chinese texts are
    // absent, which shows that a missing language file also stops the load.
    struct Case {
        const char *name;
        std::string xml;
        bool withZh;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 6), true},
        {"entity bomb",
         "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
         "<R><Alarm><AlarmID>1</AlarmID><ServiceType>&b;</ServiceType></Alarm></R>",
         true},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
         "<R><Alarm><AlarmID>1</AlarmID><ServiceType>&x;</ServiceType></Alarm></R>",
         true},
        {"external DTD",
         "<?xml version=\"1.0\"?><!DOCTYPE R SYSTEM "
         "\"file:///etc/hostname\"><R><Alarm><AlarmID>1</AlarmID></Alarm></R>",
         true},
        {"not XML", "plain text", true},
        {"missing zh_CN", good, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        mkdir(dir.file("en_US").c_str(), 0700);
        WriteFile(dir.file("en_US/language.properties"), "1_ALARMNAME = one\n");
        if (c.withZh) {
            mkdir(dir.file("zh_CN").c_str(), 0700);
            WriteFile(dir.file("zh_CN/language.properties"), "1_ALARMNAME = 一\n");
        }
        WriteFile(dir.file("defs.xml"), c.xml);
        std::string xml = dir.file("defs.xml");
        // The counter gives each round its own id, which keeps the requests of earlier rounds out
        // of the counts below.
        std::string app = "legacy-bad" + std::to_string(n++);
        EXPECT_CHILD_OK(InChild([&]() -> std::string {
            SetIdentity(app.c_str());
            setenv("SERVER_IP", "10.3.3.3", 1);
            std::string err = HostStart(*g_agent, "legacysvc");
            CHILD_EXPECT(err.empty(), err);
            // The result is 1 for a file that does not load as well; the failure shows only in the
            // log and in what is posted.
            CHILD_EXPECT(InitAlarm(C(xml), C("s"), C("i"), Y) == 1, "");
            // Uses the very id the definitions describe, so the refusal shows that nothing of the
            // file was kept.
            CHILD_EXPECT(Send("1", GEN_ALARM, {{"a", "b"}}) == 1, "");
            CHILD_EXPECT(WaitLog("Get alarm 1 failed, there is not this alarm!"), "");
            CHILD_EXPECT(g_agent->WaitRequests(app, 1, 15000), "");
            std::vector<AgentRequest> reqs = g_agent->Requests(app);
            CHILD_EXPECT(reqs.size() == 1, reqs.size());
            std::vector<std::string> objs = AlarmObjects(reqs[0].json, 0, 1LL << 50);
            CHILD_EXPECT(objs.size() == 1, objs.size());
            // Compared with a good load, the entry has an empty list and no "serviceName" at all,
            // since no definition is there to supply one.
            CHILD_EXPECT(objs[0] == "{\"alarmName\":\"\",\"appId\":\"" + app +
                                        "\",\"alarmId\":\"0\",\"serviceIp\":\"10.3.3.3\",\"restClearAlarmList\":[],"
                                        "\"occurTime\":0}",
                         objs[0]);
            return "";
        }));
    }
}

} // namespace
