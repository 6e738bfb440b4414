// The push handler called in-process with built requests, the digest and
// the compare-and-apply step.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataModel.h"
#include "JsonParser.h"
#include "PmaInterface.h"
#include "RestHeader.h"
#include "RestServerExtern.h"
#include "SyncCmdProcess.h"
#include "tivra.h"
#include "TivraTestCodec.h"
#include "TivraTestLockProbe.h"

namespace {

using tivra_test::B64;
using tivra_test::UnB64;

// Compared character by character: the blanks after the colons belong to the text, and its length
// of 43 is used in the Base64 test.
const char *const kFailure = "{\"returncode\": \"-1\",\"returnmsg\": \"failure\"}";
const char *const kSvc = "svc";

// Keeps the handler's return value, the status and the reply apart, because a refused push still
// returns 0 with status 200 and tells of the failure only in the reply.
struct Answer {
    int rc = 0;
    int status = 0;
    bool hasBody = false;
    std::string reply; // decoded
    std::string contentType;
};

// Posts rawBody (already on the wire form) to the handler.
Answer PushRaw(const std::string &rawBody)
{
    // The request needs a pointer to writable bytes. The vector adds no NUL after them, so the
    // handler has to go by body_len.
    std::vector<unsigned char> body(rawBody.begin(), rawBody.end());
    ST_REST_REQUEST request = {};
    // An empty body is passed as a null pointer with length 0.
    request.body = body.empty() ? nullptr : body.data();
    request.body_len = body.size();
    ST_REST_RESPONSE response = {};
    response.header = tzo_restHeadContentCreate();
    Answer a;
    a.rc = PmaInterface::UpdateConfigData(&request, &response);
    a.status = response.retCode;
    a.hasBody = response.body != nullptr;
    if (response.body != nullptr) {
        // Decoded by body_len, without counting on a NUL. The copy is made before the body is
        // freed.
        a.reply = UnB64(std::string(reinterpret_cast<char *>(response.body), response.body_len));
        free(response.body); // allocRspBody outside a server: the caller frees it
    }
    const char *ct = tzo_restHeadContentValueGet(response.header, "Content-Type");
    a.contentType = ct == nullptr ? "" : ct;
    tzo_restHeadContentDestory(response.header);
    return a;
}

Answer Push(const std::string &json)
{
    return PushRaw(B64(json));
}

// Takes the members without their braces and makes them the single atom of a push. Nothing is
// escaped, so the caller writes valid JSON, or broken JSON on purpose.
std::string Atom(const std::string &members)
{
    return "{\"atoms\":[{" + members + "}]}";
}

const std::string kObj = "\"object\":{\"name\":\"obj\",\"ver\":\"1.0\",\"own\":\"public\"}";
const std::string kBare = "\"object\":{\"name\":\"bare\",\"ver\":\"1.0\",\"own\":\"public\"}";

// The data goes in as raw JSON, so a test can pass an object where an array is wanted. The task id
// is always "t1", which the expected replies repeat.
std::string ConfigPush(const std::string &op, const std::string &data, const std::string &object = kObj)
{
    return Atom("\"oprtype\":\"" + op + "\",\"service\":\"svc\",\"taskid\":\"t1\"," + object + ",\"data\":" + data);
}

struct Event {
    std::string id;
    // The text the callback was handed. For a Set this is the record before the change, so it
    // differs from storedNow.
    std::string text;
    TIVRA_OPERATION_TYPE op;
    std::string storedNow; // the store's text for the id when the callback ran
    bool lockFree;         // another thread could take the store's lock meanwhile
};

// Guards the recorded events, calls and counters, since callbacks also run on threads other than
// the test's.
std::mutex g_mutex;
std::vector<Event> g_events;
std::vector<std::string> g_maintainCalls;
std::string g_maintainData;
bool g_maintainNull = false;
int g_checkCalls = 0;
int g_lockHeldInCallback = 0; // callbacks (check, maintain) that ran with the lock held

tivra_test::LockProbe g_probe;

bool StoreLockFreeForOthers()
{
    return g_probe.FreeForOthers();
}

// Returns a copy, so a test can walk the events without holding the mutex.
std::vector<Event> Events()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_events;
}

// Records for each change what the callback was given, what the store held at that moment, and
// whether the store's lock was free. The tests read the order of store change and callback from
// this.
int OnChange(const ConfigItem *item, TIVRA_OPERATION_TYPE op)
{
    bool lockFree = StoreLockFreeForOthers();
    // Looks the record up by its id alone, not by object, so it tells something sure only where
    // the id is used in one object.
    ConfigItem *now = GetItemByRecID(item->szRecordID);
    // Taken after the probe and the store lookup, so this callback never waits for the store's
    // lock while it holds the mutex.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back(
        {item->szRecordID, item->szConfigData, op, now == nullptr ? "<none>" : now->szConfigData, lockFree});
    if (now != nullptr) {
        // The lookup hands out an item that the caller must release; its text has been copied into
        // the event by now.
        FreeConfigItem(now);
    }
    return 0;
}

CheckResult *OnCheck(const ConfigItem *item, TIVRA_OPERATION_TYPE op)
{
    bool lockFree = StoreLockFreeForOthers();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_checkCalls;
        g_lockHeldInCallback += lockFree ? 0 : 1;
    }
    // Packs what the callback was given into the message, so that the reply itself shows it: a
    // check of a Create with {"a":1} and no id gives "|{"a":1}|0".
    std::string desc =
        std::string(item->szRecordID) + "|" + item->szConfigData + "|" + std::to_string(static_cast<int>(op));
    // 42 is a code of this test's own; it cannot be mistaken for the -1 the handler answers when
    // no check ran.
    return AllocCheckResult(42, desc.c_str(), "zh");
}

MaintainResult *OnMaintain(const char *taskId, const char *data, const char *oprType)
{
    bool lockFree = StoreLockFreeForOthers();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lockHeldInCallback += lockFree ? 0 : 1;
        g_maintainCalls.push_back(std::string(taskId) + "|" + data + "|" + oprType);
    }
    // The call is recorded before this, so a null result can be told apart from a callback that
    // was not called.
    if (g_maintainNull) {
        return nullptr;
    }
    return AllocMaintainResult(3, "done", "zh", static_cast<unsigned>(g_maintainData.size()), g_maintainData.c_str());
}

ConfigObject *NewObj(const char *name)
{
    return AllocConfigObject("1.0", TIVRA_OBJECT_PUBLIC, name, static_cast<unsigned>(strlen(name)));
}

std::string StoredText(const char *objName, const char *id)
{
    ConfigObject *o = NewObj(objName);
    // The item found still belongs to the store, so the lock is held until its text has been
    // copied.
    DataModel::GetInstance()->AcquireLock();
    ConfigItemEx *item = DataModel::GetInstance()->GetItemInObject(kSvc, o, id);
    std::string text = item == nullptr ? "<none>" : item->szConfigData;
    DataModel::GetInstance()->ReleaseLock();
    FreeConfigObject(o);
    return text;
}

unsigned Count(const char *objName)
{
    ConfigObject *o = NewObj(objName);
    unsigned n = GetConfigItemCount(kSvc, o);
    FreeConfigObject(o);
    return n;
}

// Each test starts with two empty objects in service "svc": "obj" with all three callbacks and
// "bare" without any. TearDown checks for every test that no callback ran under the store's lock.
class PushTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Messages to the centre fail at once: no local endpoint.
        setenv("REST_UNIX_SOCKET", "/nonexistent/tivra-test.sock", 1);
        ASSERT_TRUE(DataModel::GetInstance()->Initialize());
        ConfigObject *o = NewObj("obj");
        ASSERT_EQ(RegisterConfigObject(kSvc, o, OnChange, OnCheck), 0);
        ASSERT_EQ(RegisterMaintainCb(kSvc, o, OnMaintain), 0);
        FreeConfigObject(o);
        o = NewObj("bare"); // no callbacks at all
        ASSERT_EQ(RegisterConfigObject(kSvc, o, nullptr, nullptr), 0);
        FreeConfigObject(o);
        // The recorders are process-wide and still hold what the test before left in them.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.clear();
        g_maintainCalls.clear();
        g_maintainData.clear();
        g_maintainNull = false;
        g_checkCalls = 0;
        g_lockHeldInCallback = 0;
    }
    void TearDown() override
    {
        // Resynchronisation threads must be done before the process may end.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A thread still at work would use a store that Fianlize is taking down. The wait is
        // limited to 30 seconds, and the check after it turns a thread that hangs into a failure.
        while (SyncCmdProcess::m_iThreadsRunning > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(SyncCmdProcess::m_iThreadsRunning, 0);
        // The probe's threads are joined before the results are read.
        g_probe.JoinPending();
        // Every callback ran with the store's lock free for other threads.
        for (const Event &e : Events()) {
            EXPECT_TRUE(e.lockFree) << e.id << " op " << e.op;
        }
        // Check and maintain callbacks leave no event, so they count here what the event's
        // lockFree says for change callbacks.
        EXPECT_EQ(g_lockHeldInCallback, 0);
        (void)DataModel::GetInstance()->Fianlize();
    }

    // Puts a record straight into the store, past the push handler. No callback runs, so Events()
    // afterwards holds only what the push under test caused.
    void Seed(const char *obj, const char *id, const char *text)
    {
        ConfigObject *o = NewObj(obj);
        DataModel::GetInstance()->AcquireLock();
        ASSERT_TRUE(DataModel::GetInstance()->AddCfgData(kSvc, o, id, text, static_cast<unsigned>(strlen(text))));
        DataModel::GetInstance()->ReleaseLock();
        FreeConfigObject(o);
    }
};

} // namespace

TEST(Base64, RoundTripAndSizes)
{
    char out[128];
    // 43 bytes make 15 groups of three, the last one padded, and 15 times 4 is 60. The NUL is not
    // part of the returned length.
    EXPECT_EQ(PmaInterface::Base64Encode(kFailure, 43, out, sizeof(out)), 60);
    EXPECT_EQ(std::string(out), B64(kFailure));
    char back[64];
    // The decoder returns the number of bytes and also ends them with a NUL, which the string
    // comparison after it needs.
    EXPECT_EQ(PmaInterface::Base64Decode(out, 60, back), 43);
    EXPECT_STREQ(back, kFailure);
    // Empty input is a success of length 0 with an empty, terminated text, not the -1 of a null
    // pointer.
    EXPECT_EQ(PmaInterface::Base64Encode("", 0, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");
    // "abc" needs four characters and the NUL, so a buffer of 4 is refused as a whole.
    EXPECT_EQ(PmaInterface::Base64Encode("abc", 3, out, 4), -1); // no room for the NUL
    EXPECT_EQ(PmaInterface::Base64Encode(nullptr, 3, out, 4), -1);
    EXPECT_EQ(PmaInterface::Base64Decode(nullptr, 3, back), -1);

    std::string big(100000, 'q');
    // Four characters for every started group of three, and one for the NUL: 100000 bytes make
    // 33334 groups, so the buffer has 133337 bytes and n is 133336.
    std::vector<char> enc(4 * ((big.size() + 2) / 3) + 1);
    int n =
        PmaInterface::Base64Encode(big.data(), static_cast<int>(big.size()), enc.data(), static_cast<int>(enc.size()));
    ASSERT_EQ(n, static_cast<int>(enc.size() - 1));
    // As long as the encoded text and so more than the decoded bytes and their NUL need.
    std::vector<char> dec(enc.size());
    EXPECT_EQ(PmaInterface::Base64Decode(enc.data(), n, dec.data()), static_cast<int>(big.size()));
    EXPECT_EQ(std::string(dec.data()), big);
}

TEST(Digest, KnownVectorAndEmpty)
{
    ASSERT_TRUE(DataModel::GetInstance()->Initialize());
    ConfigObject *o = NewObj("d");
    ASSERT_EQ(RegisterConfigObject(kSvc, o, nullptr, nullptr), 0);
    // An object without records has an empty digest, not the digest of an empty text. The
    // empty-object case in DigestCheck depends on this.
    EXPECT_EQ(PmaInterface::CalCrc(kSvc, o), "");
    DataModel::GetInstance()->AcquireLock();
    ASSERT_TRUE(DataModel::GetInstance()->AddCfgData(kSvc, o, "e", "", 0));
    DataModel::GetInstance()->ReleaseLock();
    EXPECT_EQ(PmaInterface::CalCrc(kSvc, o), ""); // only empty texts
    DataModel::GetInstance()->AcquireLock();
    ASSERT_TRUE(DataModel::GetInstance()->AddCfgData(kSvc, o, "r", "abc", 3));
    DataModel::GetInstance()->ReleaseLock();
    // The empty record "e" adds nothing: DigestCheck expects the same value for an object that
    // holds only "abc". The digest alone does not show such a record, but the count does.
    EXPECT_EQ(PmaInterface::CalCrc(kSvc, o),
              "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==");
    EXPECT_EQ(PmaInterface::CalCrc(kSvc, nullptr), "");
    FreeConfigObject(o);
    (void)DataModel::GetInstance()->Fianlize();
}

TEST_F(PushTest, CreateSetDelete)
{
    // The third record has no id. It is left out of the store, the callbacks and the reply, and
    // the push still counts as a full success.
    Answer a = Push(ConfigPush("Create", "[{\"cm_obj_id\":\"r1\",\"k\":1},{\"cm_obj_id\":\"r2\","
                                         "\"k\":2},{\"no_id\":1}]"));
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.contentType, "text/plain");
    EXPECT_EQ(a.reply, "{\"atoms\":{\"taskid\":\"t1\",\"data\":[{\"cm_obj_id\":\"r1\"},"
                       "{\"cm_obj_id\":\"r2\"}]},\"returncode\":\"0\",\"returnmsg\":\"all success\"}");
    // The id is kept apart from the text, so the stored record no longer has its "cm_obj_id"
    // member.
    EXPECT_EQ(StoredText("obj", "r1"), "{\"k\":1}");
    std::vector<Event> ev = Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].op, TIVRA_CONFIG_OP_ADD);
    EXPECT_EQ(ev[0].text, "{\"k\":1}");
    // The record is in the store before the service hears of it, so a callback may read it back.
    EXPECT_EQ(ev[0].storedNow, "{\"k\":1}");

    // Set: the callback sees the record as it was, the store already has the new text.
    a = Push(ConfigPush("Set", "[{\"cm_obj_id\":\"r1\",\"k\":10}]"));
    EXPECT_EQ(a.reply, "{\"atoms\":{\"taskid\":\"t1\",\"data\":[{\"cm_obj_id\":\"r1\"}]},"
                       "\"returncode\":\"0\",\"returnmsg\":\"all success\"}");
    ev = Events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[2].op, TIVRA_CONFIG_OP_MOD);
    EXPECT_EQ(ev[2].text, "{\"k\":1}");
    EXPECT_EQ(ev[2].storedNow, "{\"k\":10}");

    // Set of an unknown record adds it; the callback gets an empty record.
    a = Push(ConfigPush("Set", "[{\"cm_obj_id\":\"r9\",\"v\":true}]"));
    EXPECT_NE(a.reply.find("\"returncode\":\"0\""), std::string::npos);
    ev = Events();
    ASSERT_EQ(ev.size(), 4u);
    // The event still carries the id, though the record's text is empty.
    EXPECT_EQ(ev[3].id, "r9");
    EXPECT_EQ(ev[3].text, "");
    EXPECT_EQ(StoredText("obj", "r9"), "{\"v\":true}");

    // The callback gets the text of the removed record, while a lookup made from inside the
    // callback no longer finds it.
    a = Push(ConfigPush("Delete", "[{\"cm_obj_id\":\"r2\",\"k\":2}]"));
    EXPECT_NE(a.reply.find("\"returncode\":\"0\""), std::string::npos);
    ev = Events();
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[4].op, TIVRA_CONFIG_OP_RMV);
    EXPECT_EQ(ev[4].text, "{\"k\":2}");
    EXPECT_EQ(ev[4].storedNow, "<none>");
    // "r1" and "r9" are left.
    EXPECT_EQ(Count("obj"), 2u);

    // An empty array is a complete push with nothing to do and succeeds; data that is not an array
    // gets returncode "2" in the malformed cases.
    a = Push(ConfigPush("Create", "[]"));
    EXPECT_EQ(a.reply, "{\"atoms\":{\"taskid\":\"t1\",\"data\":[]},\"returncode\":\"0\","
                       "\"returnmsg\":\"all success\"}");
}

TEST_F(PushTest, CreateOfAHeldRecordTakesThePushedOne)
{
    // Seeded without a callback, so the service has not yet heard of "r1" when the Create arrives.
    Seed("obj", "r1", "{\"old\":1}");
    Answer a = Push(ConfigPush("Create", "[{\"cm_obj_id\":\"r1\",\"k\":1},{\"cm_obj_id\":\"r2\"}]"));
    EXPECT_EQ(a.reply, "{\"atoms\":{\"taskid\":\"t1\",\"data\":[{\"cm_obj_id\":\"r1\"},"
                       "{\"cm_obj_id\":\"r2\"}]},\"returncode\":\"0\",\"returnmsg\":\"all success\"}");
    // The store holds what the service was told and what the centre holds.
    EXPECT_EQ(StoredText("obj", "r1"), "{\"k\":1}");
    // The held record was replaced and not doubled: "r1" and "r2" make two.
    EXPECT_EQ(Count("obj"), 2u);
    std::vector<Event> ev = Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].id, "r1");
    // Reported as an add with the new text, although the store already had a record under this id.
    EXPECT_EQ(ev[0].op, TIVRA_CONFIG_OP_ADD);
    EXPECT_EQ(ev[0].text, "{\"k\":1}");
    EXPECT_EQ(ev[0].storedNow, "{\"k\":1}");
    EXPECT_EQ(ev[1].id, "r2");
}

TEST_F(PushTest, StoreFailureGetsNoCallbackAndThePartsReply)
{
    // An object the service does not hold: no store change, so no callback;
    // the reply lists the records as the centre's protocol has it.
    const std::string unknown = "\"object\":{\"name\":\"nope\",\"ver\":\"1.0\",\"own\":\"public\"}";
    // The three operations take the same way out: returncode "0" and the id in the list, with the
    // store untouched. The reply therefore does not prove that a record was stored.
    for (const char *op : {"Create", "Set", "Delete"}) {
        Answer a = Push(ConfigPush(op, "[{\"cm_obj_id\":\"r1\"}]", unknown));
        EXPECT_EQ(a.reply, "{\"atoms\":{\"taskid\":\"t1\",\"data\":[{\"cm_obj_id\":\"r1\"}]},"
                           "\"returncode\":\"0\",\"returnmsg\":\"all success\"}")
            << op;
    }
    EXPECT_EQ(GetItemByRecID("r1"), nullptr);
    EXPECT_TRUE(Events().empty());
}

TEST_F(PushTest, SetAndDeleteStayInTheirObject)
{
    // Ids are unique within an object only. Both objects hold "same", so a change that searched by
    // id alone could hit the wrong one.
    Seed("obj", "same", "obj-text");
    Seed("bare", "same", "bare-text");
    Push(ConfigPush("Set", "[{\"cm_obj_id\":\"same\",\"n\":1}]", kBare));
    EXPECT_EQ(StoredText("obj", "same"), "obj-text");
    EXPECT_EQ(StoredText("bare", "same"), "{\"n\":1}");
    Push(ConfigPush("Delete", "[{\"cm_obj_id\":\"same\"}]", kBare));
    EXPECT_EQ(StoredText("obj", "same"), "obj-text");
    EXPECT_EQ(StoredText("bare", "same"), "<none>");
    EXPECT_TRUE(Events().empty()); // "bare" has no callback
}

TEST_F(PushTest, OnlyTheFirstAtomRuns)
{
    std::string body = "{\"atoms\":[{\"oprtype\":\"Create\",\"service\":\"svc\",\"taskid\":\"t\"," + kObj +
                       ",\"data\":[{\"cm_obj_id\":\"a\"}]},{\"oprtype\":\"Create\","
                       "\"service\":\"svc\",\"taskid\":\"t\"," +
                       kObj + ",\"data\":[{\"cm_obj_id\":\"b\"}]}]}";
    Push(body);
    // The record has only an id, so its text is the empty object.
    EXPECT_EQ(StoredText("obj", "a"), "{}");
    EXPECT_EQ(StoredText("obj", "b"), "<none>");
}

// Every malformed push is answered, changes nothing and calls nobody.
TEST_F(PushTest, MalformedPushes)
{
    // The Delete rows below aim at this record. If one of them ran, the count would drop to 0; if
    // a Create ran, it would rise to 2.
    Seed("obj", "keep", "k");
    struct Case {
        const char *what;
        std::string wire;
        bool hasBody;
        // Two kinds of refusal: a push that cannot be read or lacks a needed member gets kFailure,
        // while a configuration atom with a task id but without an object or a data array gets a
        // reply of its own with returncode "2" and no records.
        std::string reply;
    } cases[] = {
        {"empty body", "", true, kFailure},
        {"not base64", "!!!!", true, kFailure},
        {"base64 of binary", B64(std::string("\x01\xff\x00z", 4)), true, kFailure},
        {"not json", B64("not json"), true, kFailure},
        {"json but no atoms", B64("{\"x\":1}"), true, kFailure},
        {"atoms not array", B64("{\"atoms\":{}}"), true, kFailure},
        {"atoms empty", B64("{\"atoms\":[]}"), true, kFailure},
        {"atom not object", B64("{\"atoms\":[1]}"), true, kFailure},
        {"no oprtype", B64(Atom("\"service\":\"svc\"")), true, kFailure},
        {"no service", B64(Atom("\"oprtype\":\"Create\"")), true, kFailure},
        {"service not string", B64(Atom("\"oprtype\":\"Create\",\"service\":1")), true, kFailure},
        {"config without taskid",
         B64(Atom("\"oprtype\":\"Delete\",\"service\":\"svc\"," + kObj + ",\"data\":[{\"cm_obj_id\":\"keep\"}]")), true,
         kFailure},
        {"maintenance without taskid", B64(Atom("\"oprtype\":\"restart\",\"service\":\"svc\"")), true, kFailure},
        {"config without object",
         B64(Atom("\"oprtype\":\"Delete\",\"service\":\"svc\",\"taskid\":\"t\","
                  "\"data\":[{\"cm_obj_id\":\"keep\"}]")),
         true,
         "{\"atoms\":{\"taskid\":\"t\",\"data\":[]},\"returncode\":\"2\",\"returnmsg\":\"all "
         "failure\"}"},
        {"config data not array", B64(ConfigPush("Delete", "{\"cm_obj_id\":\"keep\"}")), true,
         "{\"atoms\":{\"taskid\":\"t1\",\"data\":[]},\"returncode\":\"2\",\"returnmsg\":\"all "
         "failure\"}"},
        // A digest atom without "data" is read as consistent: nothing is changed.
        {"crc without data", B64(Atom("\"oprtype\":\"CRC\",\"service\":\"svc\"," + kObj)), true,
         "{\"isConsistent\":\"Yes\",\"name\":\"obj\"}"},
        {"truncated json", B64("{\"atoms\":[{\"oprtype\":\"Create\""), true, kFailure},
        {"json and trailing bytes", B64(ConfigPush("Delete", "[{\"cm_obj_id\":\"keep\"}]") + " trailing junk"), true,
         kFailure},
        // A NUL in a string would be stored cut where it stands.
        {"string value holding a NUL", B64(ConfigPush("Create", "[{\"cm_obj_id\":\"nul\",\"v\":\"a\\u0000b\"}]")), true,
         kFailure},
        {"member name holding a NUL", B64(ConfigPush("Create", "[{\"cm_obj_id\":\"nul\",\"v\\u0000w\":1}]")), true,
         kFailure},
    };
    for (const Case &c : cases) {
        Answer a = PushRaw(c.wire);
        EXPECT_EQ(a.rc, 0) << c.what;
        // Refusals do not show in the status or the return value; the sender has to read the
        // reply.
        EXPECT_EQ(a.status, 200) << c.what;
        EXPECT_EQ(a.hasBody, c.hasBody) << c.what;
        EXPECT_EQ(a.reply, c.reply) << c.what;
        EXPECT_EQ(a.contentType, c.hasBody ? "text/plain" : "") << c.what;
        // Checked after each case, so a row that changed the store is named by its own label.
        EXPECT_EQ(Count("obj"), 1u) << c.what;
    }
    EXPECT_TRUE(Events().empty());
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_TRUE(g_maintainCalls.empty());
    }
    // Without a request and a response there is nothing to answer into, so this is the one call
    // here that returns non-zero.
    EXPECT_EQ(PmaInterface::UpdateConfigData(nullptr, nullptr), -1);

    // An escaped backslash followed by "u0000" is text, not a NUL.
    Answer a = Push(ConfigPush("Create", "[{\"cm_obj_id\":\"bs\",\"v\":\"a\\\\u0000b\"}]"));
    EXPECT_NE(a.reply.find("\"returncode\":\"0\""), std::string::npos) << a.reply;
    // In the JSON text the value is a, two backslashes, u0000b, which reads as a single backslash
    // and plain characters. Printing escapes the backslash again, so the stored text equals what
    // was sent.
    EXPECT_EQ(StoredText("obj", "bs"), "{\"v\":\"a\\\\u0000b\"}");
}

TEST_F(PushTest, SemanticCheck)
{
    struct Case {
        // Members added after oprtype and service. The kind of check stands in "checktype";
        // without it the check fails even though "obj" has a callback.
        std::string atom;
        // The message shows id, text and operation. A Set takes the id from originalData and the
        // text from modifiedData, so r5 with a changed from 1 to 2 reads r5|{"a":2}|1. If
        // originalData is missing, the check fails.
        std::string reply;
    } cases[] = {
        {"\"checktype\":\"Create\"," + kObj + ",\"data\":{\"a\":1}",
         "{\"returncode\":\"42\",\"returnmsg\":\"|{\\\"a\\\":1}|0\",\"returnmsg_zh\":\"zh\"}"},
        {"\"checktype\":\"Set\"," + kObj +
             ",\"data\":{\"originalData\":{\"cm_obj_id\":\"r5\",\"a\":1},\"modifiedData\":{\"a\":2}}",
         "{\"returncode\":\"42\",\"returnmsg\":\"r5|{\\\"a\\\":2}|1\",\"returnmsg_zh\":\"zh\"}"},
        {"\"checktype\":\"Delete\"," + kObj + ",\"data\":{\"cm_obj_id\":\"r6\",\"a\":3}",
         "{\"returncode\":\"42\",\"returnmsg\":\"r6|{\\\"a\\\":3}|2\",\"returnmsg_zh\":\"zh\"}"},
        {"\"checktype\":\"Create\"," + kBare + ",\"data\":{\"a\":1}",
         "{\"returncode\":\"-1\",\"returnmsg\":\"failure\",\"returnmsg_zh\":\"\xE5\xA4\xB1\xE8\xB4\xA5\"}"},
        {kObj + ",\"data\":{\"a\":1}",
         "{\"returncode\":\"-1\",\"returnmsg\":\"failure\",\"returnmsg_zh\":\"\xE5\xA4\xB1\xE8\xB4\xA5\"}"},
        {"\"checktype\":\"Set\"," + kObj + ",\"data\":{\"modifiedData\":{}}",
         "{\"returncode\":\"-1\",\"returnmsg\":\"failure\",\"returnmsg_zh\":\"\xE5\xA4\xB1\xE8\xB4\xA5\"}"},
    };
    for (const Case &c : cases) {
        Answer a = Push(Atom("\"oprtype\":\"semanticalcheck\",\"service\":\"svc\"," + c.atom));
        EXPECT_EQ(a.reply, c.reply) << c.atom;
    }
    // A check only asks the service: the records it names are not stored, and no change callback
    // runs.
    EXPECT_EQ(Count("obj"), 0u);
    EXPECT_TRUE(Events().empty());
}

TEST_F(PushTest, Maintenance)
{
    struct Case {
        // What the callback returns as its data. An array is passed on as it is, an object is
        // wrapped into one, so {"x":1} becomes [{"x":1}], and an empty text becomes [{}]. A text
        // that is not exactly one JSON value gives returncode "500".
        const char *data;
        // With a null result the reply still has its "end" atom, but with returncode "-1" and no
        // "returnmsg_zh".
        bool nullResult;
        std::string reply;
    } cases[] = {
        {"{\"x\":1}", false,
         "{\"atoms\":[{\"taskid\":\"tm\",\"type\":\"end\",\"data\":\"[{\\\"x\\\":1}]\"}],"
         "\"taskid\":\"tm\",\"returncode\":\"3\",\"returnmsg\":\"done\",\"returnmsg_zh\":\"zh\"}"},
        {"[1,2]", false,
         "{\"atoms\":[{\"taskid\":\"tm\",\"type\":\"end\",\"data\":\"[1,2]\"}],\"taskid\":\"tm\","
         "\"returncode\":\"3\",\"returnmsg\":\"done\",\"returnmsg_zh\":\"zh\"}"},
        {"", false,
         "{\"atoms\":[{\"taskid\":\"tm\",\"type\":\"end\",\"data\":\"[{}]\"}],\"taskid\":\"tm\","
         "\"returncode\":\"3\",\"returnmsg\":\"done\",\"returnmsg_zh\":\"zh\"}"},
        {"not json", false,
         "{\"taskid\":\"tm\",\"atoms\":[],\"returncode\":\"500\",\"returnmsg\":\"Maintain result "
         "data is invalid\"}"},
        {"{\"x\":1} trailing junk", false,
         "{\"taskid\":\"tm\",\"atoms\":[],\"returncode\":\"500\",\"returnmsg\":\"Maintain result "
         "data is invalid\"}"},
        {"", true,
         "{\"atoms\":[{\"taskid\":\"tm\",\"type\":\"end\",\"data\":\"[{}]\"}],\"taskid\":\"tm\","
         "\"returncode\":\"-1\",\"returnmsg\":\"failure\"}"},
    };
    for (const Case &c : cases) {
        // Both settings must be in place before the push, since OnMaintain reads them during the
        // call.
        g_maintainData = c.data;
        g_maintainNull = c.nullResult;
        Answer a = Push(
            Atom("\"oprtype\":\"restart\",\"service\":\"svc\",\"taskid\":\"tm\"," + kObj + ",\"data\":{\"p\":[1]}"));
        EXPECT_EQ(a.reply, c.reply) << c.data;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // One call for each row: the callback's data is judged after it has run, so the work is done
    // even where the reply says "500".
    ASSERT_EQ(g_maintainCalls.size(), 6u);
    // The callback gets the pushed data as compact JSON text and the operation under the name it
    // was sent with.
    EXPECT_EQ(g_maintainCalls[0], "tm|{\"p\":[1]}|restart");
}

// Operation names are case-sensitive. "create" is not the configuration operation "Create" but
// goes to the maintain callback, as "restart" does, and stores nothing.
TEST_F(PushTest, LowerCaseCreateIsMaintenance)
{
    g_maintainData = "[]";
    // The same data as a real Create would carry, so only the case of the operation decides.
    Answer a = Push(ConfigPush("create", "[{\"cm_obj_id\":\"r1\"}]"));
    EXPECT_NE(a.reply.find("\"type\":\"end\""), std::string::npos);
    EXPECT_EQ(Count("obj"), 0u);
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_maintainCalls.size(), 1u);
    EXPECT_EQ(g_maintainCalls[0], "t1|[{\"cm_obj_id\":\"r1\"}]|create");
    // Without a maintain callback: the failure members.
    g_maintainCalls.clear();
    // "bare" has no maintain callback, so the data, a plain number here, reaches no one.
    a = Push(Atom("\"oprtype\":\"restart\",\"service\":\"svc\",\"taskid\":\"t\"," + kBare + ",\"data\":1"));
    EXPECT_NE(a.reply.find("\"returncode\":\"-1\",\"returnmsg\":\"failure\""), std::string::npos);
}

TEST_F(PushTest, DigestCheck)
{
    const std::string abc = "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==";
    // Sends a digest atom and gives back the decoded reply. There is no task id in it: a digest
    // check does not need one, unlike configuration and maintenance pushes.
    auto crc = [](const std::string &object, const std::string &data) {
        return Push(Atom("\"oprtype\":\"CRC\",\"service\":\"svc\"," + object + ",\"data\":" + data)).reply;
    };
    // Empty object: consistent only with count 0 and an empty digest.
    EXPECT_EQ(crc(kBare, "{\"crcvalue\":\"\",\"count\":0}"), "{\"isConsistent\":\"Yes\",\"name\":\"bare\"}");
    EXPECT_EQ(crc(kBare, "{\"crcvalue\":\"x\",\"count\":0}"), "{\"isConsistent\":\"No\",\"name\":\"bare\"}");
    Seed("bare", "r", "abc");
    // Digest and count must both agree. The two cases after this one change one of them each: a
    // count of 2 for the one record, then a digest that lacks its last character.
    EXPECT_EQ(crc(kBare, "{\"crcvalue\":\"" + abc + "\",\"count\":1}"), "{\"isConsistent\":\"Yes\",\"name\":\"bare\"}");
    EXPECT_EQ(crc(kBare, "{\"crcvalue\":\"" + abc + "\",\"count\":2}"), "{\"isConsistent\":\"No\",\"name\":\"bare\"}");
    EXPECT_EQ(crc(kBare, "{\"crcvalue\":\"" + abc.substr(0, 87) + "\",\"count\":1}"),
              "{\"isConsistent\":\"No\",\"name\":\"bare\"}");
    // An atom without digest, count or object is read as consistent, and
    // nothing is queried or changed.
    EXPECT_EQ(crc(kBare, "{\"count\":1}"), "{\"isConsistent\":\"Yes\",\"name\":\"bare\"}");
    EXPECT_EQ(crc(kBare, "{\"crcvalue\":\"" + abc + "\"}"), "{\"isConsistent\":\"Yes\",\"name\":\"bare\"}");
    // With no object named, the name in the reply is empty.
    EXPECT_EQ(Push(Atom("\"oprtype\":\"CRC\",\"service\":\"svc\",\"data\":{\"crcvalue\":\"x\","
                        "\"count\":3}"))
                  .reply,
              "{\"isConsistent\":\"Yes\",\"name\":\"\"}");
    EXPECT_EQ(StoredText("bare", "r"), "abc");
}

TEST_F(PushTest, SyncfgAnswersAtOnceAndHandsTheWorkToAThread)
{
    const std::string data = "{\"crcvalue\":\"\",\"count\":0}";
    // The counter is process-wide, so the test looks at its growth and not at its value.
    int before = SyncCmdProcess::m_iThreadsStarted;
    Answer a =
        Push(Atom("\"oprtype\":\"syncfg\",\"service\":\"svc\",\"taskid\":\"ts\"," + kBare + ",\"data\":" + data));
    EXPECT_EQ(a.reply, "{\"returncode\":\"0\",\"returnmsg\":\"sync successfully\",\"name\":\"bare\"}");
    // Checked right after the reply: the thread has been started by then, but it need not be
    // finished. TearDown waits for it.
    EXPECT_EQ(SyncCmdProcess::m_iThreadsStarted, before + 1);

    // Without an object the reply names none; whatever the check found, the
    // reply is the same.
    a = Push(Atom("\"oprtype\":\"syncfg\",\"service\":\"svc\",\"data\":" + data));
    EXPECT_EQ(a.reply, "{\"returncode\":\"0\",\"returnmsg\":\"sync successfully\",\"name\":\"\"}");
    // "obj" is empty, so digest "x" and count 5 do not match it. The sender still gets the same
    // text, because the reply tells that the request was taken and not how the comparison ended.
    a = Push(Atom("\"oprtype\":\"syncfg\",\"service\":\"svc\"," + kObj + ",\"data\":{\"crcvalue\":\"x\",\"count\":5}"));
    EXPECT_EQ(a.reply, "{\"returncode\":\"0\",\"returnmsg\":\"sync successfully\",\"name\":\"obj\"}");
}

TEST_F(PushTest, PushAfterFinalGetsTheFailureText)
{
    // TearDown still calls Fianlize after this and does not look at its result.
    EXPECT_EQ(TivraFinal(), 0);
    Answer a = Push(ConfigPush("Create", "[{\"cm_obj_id\":\"r1\"}]"));
    // A push that comes too late is answered like a malformed one and reaches neither the store
    // nor a callback.
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.reply, kFailure);
    EXPECT_TRUE(Events().empty());
}

// ---------------- compare and apply ----------------

namespace {

// Builds a centre reply with one object entry. The entry names its object by "name" alone, since
// the compare tests pass the object itself as an argument.
std::string Reply(const std::string &data)
{
    return "{\"returncode\":\"0\",\"payload\":{\"objects\":[{\"object\":{\"name\":\"obj\"},"
           "\"data\":" +
           data + "}]}}";
}

} // namespace

TEST_F(PushTest, CompareAppliesEveryDifference)
{
    // The seeds cover the cases of a comparison: an equal record, a changed one, and one the reply
    // does not list. The record in "bare" shares an id with a new one.
    Seed("obj", "same", "{\"v\":1}");
    Seed("obj", "changed", "{\"v\":1}");
    Seed("obj", "a1", "{\"gone\":1}");
    Seed("bare", "new", "other object");
    ConfigObject *o = NewObj("obj");
    ASSERT_TRUE(
        PmaInterface::CompareCfgData(kSvc, o,
                                     Reply("[{\"cm_obj_id\":\"same\",\"v\":1},{\"cm_obj_id\":\"changed\",\"v\":2},"
                                           "{\"cm_obj_id\":\"new\",\"v\":3},{\"cm_obj_id\":\"a10\",\"v\":4},{\"x\":0}]")
                                         .c_str(),
                                     nullptr));
    FreeConfigObject(o);
    std::vector<Event> ev = Events();
    // "same" has equal text and causes no call, and the record without an id is passed over. The
    // changes come in the reply's order, the removal after them.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].id, "changed");
    EXPECT_EQ(ev[0].op, TIVRA_CONFIG_OP_MOD);
    // As with a Set push, the callback gets the old text, while the store holds {"v":2}.
    EXPECT_EQ(ev[0].text, "{\"v\":1}");
    EXPECT_EQ(ev[1].id, "new"); // another object's "new" is not this object's record
    EXPECT_EQ(ev[1].op, TIVRA_CONFIG_OP_ADD);
    EXPECT_EQ(ev[2].id, "a10");
    EXPECT_EQ(ev[3].id, "a1"); // "a1" is not kept because "a10" is listed
    EXPECT_EQ(ev[3].op, TIVRA_CONFIG_OP_RMV);
    EXPECT_EQ(ev[3].text, "{\"gone\":1}");
    EXPECT_EQ(StoredText("obj", "changed"), "{\"v\":2}");
    EXPECT_EQ(StoredText("obj", "a1"), "<none>");
    EXPECT_EQ(StoredText("bare", "new"), "other object");
    // "same", "changed", "new" and "a10".
    EXPECT_EQ(Count("obj"), 4u);
}

// Only the reply's first object is compared; a later one, here the same
// object again with other records, is not read.
TEST_F(PushTest, CompareUsesTheFirstObjectOfTheReply)
{
    Seed("obj", "x", "{\"v\":0}");
    // The second entry would add "y" if it were read, and "x" would be removed if the compare took
    // that entry alone.
    std::string reply = "{\"returncode\":\"0\",\"payload\":{\"objects\":["
                        "{\"object\":{\"name\":\"obj\"},\"data\":[{\"cm_obj_id\":\"x\",\"v\":1}]},"
                        "{\"object\":{\"name\":\"obj\"},\"data\":[{\"cm_obj_id\":\"y\",\"v\":2}]}]}}";
    ConfigObject *o = NewObj("obj");
    ASSERT_TRUE(PmaInterface::CompareCfgData(kSvc, o, reply.c_str(), nullptr));
    FreeConfigObject(o);
    std::vector<Event> ev = Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].id, "x");
    EXPECT_EQ(ev[0].op, TIVRA_CONFIG_OP_MOD);
    EXPECT_EQ(StoredText("obj", "x"), "{\"v\":1}");
    EXPECT_EQ(StoredText("obj", "y"), "<none>");
    EXPECT_EQ(Count("obj"), 1u);
}

TEST_F(PushTest, CompareWithEmptyDataRemovesAll)
{
    Seed("obj", "x", "1");
    Seed("obj", "y", "2");
    ConfigObject *o = NewObj("obj");
    // An empty array says that the centre holds nothing, so every record goes. A reply without the
    // array is refused instead, as the test of replies without payload shows.
    ASSERT_TRUE(PmaInterface::CompareCfgData(kSvc, o, Reply("[]").c_str(), nullptr));
    FreeConfigObject(o);
    std::vector<Event> ev = Events();
    // One removal for each record; which of the two comes first is not checked.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].op, TIVRA_CONFIG_OP_RMV);
    EXPECT_EQ(ev[1].op, TIVRA_CONFIG_OP_RMV);
    EXPECT_EQ(Count("obj"), 0u);
}

TEST_F(PushTest, CompareWithoutCallbackChangesNothing)
{
    Seed("bare", "x", "1");
    ConfigObject *o = NewObj("bare");
    // Without a change callback the whole step is refused before the first difference is applied:
    // "y" is not added and "x" is not removed.
    EXPECT_FALSE(PmaInterface::CompareCfgData(kSvc, o, Reply("[{\"cm_obj_id\":\"y\"}]").c_str(), nullptr));
    EXPECT_EQ(StoredText("bare", "x"), "1");
    EXPECT_EQ(StoredText("bare", "y"), "<none>");
    FreeConfigObject(o);
}

TEST_F(PushTest, CompareRefusesRepliesWithoutPayload)
{
    Seed("obj", "x", "1");
    ConfigObject *o = NewObj("obj");
    // From no payload to a first entry without "data", and then texts that are not one JSON value.
    // None of these may be taken for an empty data array, which would remove every record of the
    // object.
    for (const char *body : {"{\"returncode\":\"0\"}", "{\"payload\":{}}", "{\"payload\":{\"objects\":[]}}",
                             "{\"payload\":{\"objects\":[{\"object\":{}}]}}", "not json",
                             "{\"payload\":{\"objects\":[{\"data\":[]}]}} trailing"}) {
        EXPECT_FALSE(PmaInterface::CompareCfgData(kSvc, o, body, nullptr)) << body;
    }
    EXPECT_FALSE(PmaInterface::CompareCfgData(kSvc, o, nullptr, nullptr));
    FreeConfigObject(o);
    // The seeded record is still there after every refused reply.
    EXPECT_EQ(Count("obj"), 1u);
    EXPECT_TRUE(Events().empty());
}

TEST_F(PushTest, QueryReplyLoad)
{
    // One entry for a registered object, one for an object the service does not hold, and one
    // without an object. Only the first can be stored, but the others do not make the load fail.
    const char *body = "{\"returncode\":\"0\",\"payload\":{\"objects\":["
                       "{\"object\":{\"name\":\"obj\",\"ver\":\"1.0\",\"own\":\"public\"},\"data\":["
                       "{\"cm_obj_id\":\"q1\",\"a\":1},{\"cm_obj_id\":\"q2\",\"a\":2}]},"
                       "{\"object\":{\"name\":\"unregistered\",\"ver\":\"1.0\",\"own\":\"public\"},"
                       "\"data\":[{\"cm_obj_id\":\"q3\"}]},{\"data\":[]}]}}";
    EXPECT_TRUE(PmaInterface::ProcQueryResp(kSvc, body));
    EXPECT_EQ(Count("obj"), 2u);
    EXPECT_EQ(StoredText("obj", "q2"), "{\"a\":2}");
    EXPECT_EQ(GetItemByRecID("q3"), nullptr);
    EXPECT_TRUE(Events().empty()); // the load calls no change callback
    // Loading again: the adds fail, the load still counts.
    EXPECT_TRUE(PmaInterface::ProcQueryResp(kSvc, body));
    // The records are neither doubled nor lost by the second load.
    EXPECT_EQ(Count("obj"), 2u);
    // No payload: nothing was loaded, a failure.
    EXPECT_FALSE(PmaInterface::ProcQueryResp(kSvc, "{\"returncode\":\"0\"}"));
    EXPECT_FALSE(PmaInterface::ProcQueryResp(kSvc, "{\"payload\":{\"objects\":{}}}"));
    // A reply with bytes after its JSON text is not JSON.
    std::string junk = std::string(body) + " x";
    // The same body was accepted above, so the extra bytes alone are the reason for the refusal.
    EXPECT_FALSE(PmaInterface::ProcQueryResp(kSvc, junk.c_str()));
}

TEST(Sigpipe, HandlerKeepsTheProcessAlive)
{
    char out[16];
    ASSERT_EQ(PmaInterface::Base64Encode("x", 1, out, sizeof(out)), 4);
    // Filled by the sigaction call below, which passes no new action and so only reads the current
    // one.
    struct sigaction current = {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, &PmaInterface::sigpipe_handle);
    // The default action of SIGPIPE ends the process, so reaching the next line shows that the
    // handler took the signal.
    ASSERT_EQ(raise(SIGPIPE), 0); // handled: the test goes on
    SUCCEED();
}

// Hosts walk their records while pushes change them; the walk functions take
// the store's lock, so the walk never touches a released record.
TEST_F(PushTest, WalkWhilePushesChangeTheObject)
{
    std::string create = ConfigPush("Create",
                                    "[{\"cm_obj_id\":\"w1\"},{\"cm_obj_id\":\"w2\"},"
                                    "{\"cm_obj_id\":\"w3\"}]",
                                    kBare);
    // Deletes in another order than the records were added, so a walker can meet the list with its
    // middle or its head gone.
    std::string remove = ConfigPush("Delete",
                                    "[{\"cm_obj_id\":\"w2\"},{\"cm_obj_id\":\"w1\"},"
                                    "{\"cm_obj_id\":\"w3\"}]",
                                    kBare);
    // The pusher goes on until the walker has seen records in many walks
    // (or a deadline passes), so the walk really meets a changing list.
    std::atomic<int> walksWithRecords{0};
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // At least 300 rounds, then on until 200 walks have seen records or 20 seconds are over.
        // Each round ends with the remove, so the object is empty when the thread finishes.
        for (int i = 0; i < 300 || (walksWithRecords < 200 && std::chrono::steady_clock::now() < deadline); ++i) {
            Push(create);
            Push(remove);
        }
        done = true;
    });
    ConfigObject *o = NewObj("bare");
    std::vector<std::string> bad; // walks that were not a part of w1, w2, w3 in order
    while (!done) {
        std::string walk;
        // The walker owns each item it is given and must free it.
        ConfigItem *cur = GetFirstItem(kSvc, o);
        // Three ids make 6 characters, so the limit of 64 is reached only by a walk that goes
        // round and round. It then ends as a bad walk, not as a test that hangs.
        while (cur != nullptr && walk.size() < 64) {
            walk += cur->szRecordID;
            ConfigItem *next = nullptr;
            // The next item is fetched before the current one is freed, because the current one
            // marks the place in the list. Any other result than 0 ends this walk.
            if (GetNextItem(cur, &next) != 0) {
                next = nullptr;
            }
            FreeConfigItem(cur);
            cur = next;
        }
        // Needed when the length limit stopped the walk with an item still in hand.
        if (cur != nullptr) {
            FreeConfigItem(cur);
        }
        if (!walk.empty()) {
            ++walksWithRecords;
        }
        // Records are added as w1, w2, w3 and taken away in any order: a
        // walk reads some of them in that order, each once.
        size_t at = 0;
        // Moves forward only on a match. "w1w3" matches w1 and w3 and ends at 4, its full length;
        // "w3w1" matches only w3, ends at 2 and is bad. An empty walk ends at 0 and passes.
        for (const char *id : {"w1", "w2", "w3"}) {
            if (walk.compare(at, 2, id) == 0) {
                at += 2;
            }
        }
        // Five bad walks are enough to show; more would only fill memory.
        if (at != walk.size() && bad.size() < 5) {
            bad.push_back(walk);
        }
    }
    // Joined before the final checks, so the last remove is done when the records are counted.
    pusher.join();
    FreeConfigObject(o);
    EXPECT_EQ(Count("bare"), 0u);
    // Fails if the deadline came first, since too few walks would then have met records for the
    // result to mean much.
    EXPECT_GE(walksWithRecords, 200);
    // The message is built only when the check fails, so bad[0] is not touched on an empty vector.
    EXPECT_TRUE(bad.empty()) << bad[0];
}
