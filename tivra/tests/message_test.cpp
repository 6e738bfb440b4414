// Centre messages and the readers of replies and atoms, in-process.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DataModel.h"
#include "JsonParser.h"
#include "PmaInterface.h"
#include "RestClientExtern.h"
#include "RestHeader.h"
#include "tivra.h"

namespace {

// What the SDK handed to the REST library's client call for one request.
struct Sent {
    // Both requests of the centre test are expected to leave this empty and to carry 2 in type.
    std::string method;
    int type = 0;
    std::string url;
    std::string contentType;
    std::string contentLength;
    std::string body;
    // True when the byte just after the counted body is a NUL; body_len itself does not count that
    // byte.
    bool bodyTerminated = false;
    // Set only for a non-null pointer to an empty text, so a request with a null ip fails the test
    // just as one with an address does.
    bool ipEmpty = false;
    // Starts at -1 so that the expected 0 can only have come from the request.
    int port = -1;
    bool cookieEmpty = false;
};
// Process-wide and in call order. A test that counts or indexes the requests must clear it first.
std::vector<Sent> g_sent;

} // namespace

// The REST library's client call, replaced in this test program: it keeps
// the request and answers the service-information lookup with a centre
// address and every other request with "returncode" "0".
REST_INT sendRequest(const REST_CHAR *method, REST_INT type, ST_REST_REQUEST *request, ST_REST_RESPONSE **response)
{
    // The request stays the caller's, so what the tests look at is copied into strings and flags
    // that remain valid after the call returns.
    Sent s;
    s.method = method;
    s.type = type;
    s.url = request->url;
    const char *ct = tzo_restHeadContentValueGet(request->header, "Content-Type");
    const char *cl = tzo_restHeadContentValueGet(request->header, "Content-Length");
    s.contentType = ct == nullptr ? "<none>" : ct;
    s.contentLength = cl == nullptr ? "<none>" : cl;
    s.body.assign(reinterpret_cast<const char *>(request->body), request->body_len);
    // Index body_len is one past the counted bytes. For the lookup's empty body this reads
    // body[0], so even an empty body needs a real, terminated buffer.
    s.bodyTerminated = request->body[request->body_len] == '\0';
    s.ipEmpty = request->ip != nullptr && request->ip[0] == '\0';
    s.port = request->port;
    s.cookieEmpty = request->cookie != nullptr && request->cookie[0] == '\0';
    g_sent.push_back(s);
    const std::string answer =
        (s.url.rfind("http://unix/", 0) == 0) ? "[{\"ip\":\"10.0.0.9\",\"port\":\"8443\"}]" : "{\"returncode\":\"0\"}";
    // The response passes to the caller, which has to release it; the centre test does so with
    // freeRestResponse. calloc leaves the fields not set below at zero.
    ST_REST_RESPONSE *rsp = static_cast<ST_REST_RESPONSE *>(calloc(1, sizeof(*rsp)));
    rsp->retCode = 200;
    // The extra zeroed byte ends the text, so a reader may take the body as a C string, while
    // body_len leaves that byte out.
    rsp->body = static_cast<REST_UCHAR *>(calloc(1, answer.size() + 1));
    memcpy(rsp->body, answer.data(), answer.size());
    rsp->body_len = answer.size();
    rsp->header = tzo_restHeadContentCreate();
    *response = rsp;
    return 0;
}

namespace {

// Gives the compact cJSON text, in which members stand in the order they were added, so the
// expected strings check order as well as content. A null node gives an empty string. The text is
// copied before cJSON's buffer is released.
std::string Print(cJSON *node)
{
    char *text = cJSON_PrintUnformatted(node);
    std::string s = text == nullptr ? "" : text;
    cJSON_free(text);
    return s;
}

// Registers an object and frees the caller's one at once, so the tests rely on the store not
// needing it after registration.
void Register(const char *svc, const char *name, TIVRA_OBJECT_OWN own)
{
    ConfigObject *o = AllocConfigObject("1.0", own, name, static_cast<unsigned>(strlen(name)));
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
    // without the object.
    ASSERT_EQ(RegisterConfigObject(svc, o, nullptr, nullptr), 0);
    FreeConfigObject(o);
}

// Gives each test an initialised store and a known environment. Both the store and the environment
// are process-wide, so what one test leaves behind would reach the next.
class MessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DataModel::GetInstance()->Initialize());
        // The messages take their application id from here; it comes back as "appid" or
        // "appId":"app7" in the expected texts.
        setenv("APPID", "app7", 1);
        // The subscriber test sets CALL_DOMAIN and TearDown leaves it set, so it is removed here.
        // Otherwise "domainid" could hold "dom1" where an empty text is expected.
        unsetenv("CALL_DOMAIN");
    }
    void TearDown() override
    {
        (void)DataModel::GetInstance()->Fianlize();
        unsetenv("APPID");
    }
};

} // namespace

// The mapping to text is total: TIVRA_OBJECT_INVALID and the number 7, which is none of the listed
// owners, both give "invalid". The way back therefore cannot tell such values apart.
TEST(Ownership, TextsAndBack)
{
    struct Case {
        TIVRA_OBJECT_OWN own;
        const char *text;
    } cases[] = {{TIVRA_OBJECT_PUBLIC, "public"},
                 {TIVRA_OBJECT_GLOBAL, "global"},
                 {TIVRA_OBJECT_PRIVATE, "private"},
                 {TIVRA_OBJECT_INVALID, "invalid"},
                 {static_cast<TIVRA_OBJECT_OWN>(7), "invalid"}};
    for (const Case &c : cases) {
        EXPECT_EQ(JsonParser::GetOwnStr(c.own), c.text);
    }
    EXPECT_EQ(JsonParser::GetOwnEnum("private"), TIVRA_OBJECT_PRIVATE);
    EXPECT_EQ(JsonParser::GetOwnEnum("global"), TIVRA_OBJECT_GLOBAL);
    EXPECT_EQ(JsonParser::GetOwnEnum("public"), TIVRA_OBJECT_PUBLIC);
    // The match is exact and case-sensitive. An unknown text is not an error of its own but gives
    // TIVRA_OBJECT_INVALID, as the empty text does.
    EXPECT_EQ(JsonParser::GetOwnEnum("PUBLIC"), TIVRA_OBJECT_INVALID);
    EXPECT_EQ(JsonParser::GetOwnEnum(""), TIVRA_OBJECT_INVALID);
}

TEST(TaskId, IsAFreshUuid)
{
    std::string a = JsonParser::ApplyTaskID();
    std::string b = JsonParser::ApplyTaskID();
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens, hence 36 characters.
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
}

TEST_F(MessageTest, MessagesNeedAppIdAndABoundPort)
{
    // An object is registered so that an empty service cannot be the reason for the null results
    // below.
    Register("svc", "a", TIVRA_OBJECT_PUBLIC);
    // No transport server has bound a port in this process (GetSdkPort
    // answers 1), so the service block, and with it both messages, is refused.
    setenv("COMMONIP", "127.0.0.1", 1);
    EXPECT_EQ(JsonParser::GenServiceNode("svc"), nullptr);
    EXPECT_EQ(JsonParser::GenQueryCfgDataJson("svc", nullptr), nullptr);
    EXPECT_EQ(JsonParser::GenRegCfgObjJson("svc", nullptr), nullptr);
    unsetenv("APPID");
    EXPECT_EQ(JsonParser::GenQueryCfgDataJson("svc", nullptr), nullptr);
    // GenPublicObjJson and GenPayloadNode do without the service block: other tests get a result
    // from them though no port is bound. Here the missing APPID is what makes them answer null.
    EXPECT_EQ(JsonParser::GenPublicObjJson("svc"), nullptr);
    EXPECT_EQ(JsonParser::GenPayloadNode("svc", "Query", nullptr), nullptr);
    EXPECT_EQ(JsonParser::GenQueryCfgDataJson(nullptr, nullptr), nullptr);
    unsetenv("COMMONIP");
}

TEST_F(MessageTest, PayloadsAndObjectArrays)
{
    Register("svc", "a", TIVRA_OBJECT_PUBLIC);
    // Registered like "a", yet it must appear in neither of the two payloads below.
    Register("svc", "com.zelvor.tzo.om.runlog.model", TIVRA_OBJECT_PUBLIC);

    cJSON *query = JsonParser::GenPayloadNode("svc", "Query", nullptr);
    ASSERT_NE(query, nullptr);
    // A Query payload wraps each entry in an "object" member. The register payload further down
    // puts name, ver and own straight into the array element and uses "cmd" in place of "cmdtype".
    EXPECT_EQ(Print(query), "{\"cmdtype\":\"Query\",\"oprtype\":\"Lst\",\"appid\":\"app7\",\"service\":\"svc\","
                            "\"objects\":[{\"object\":{\"name\":\"a\",\"ver\":\"1.0\",\"own\":\"public\"}}]}");
    cJSON_Delete(query);

    cJSON *reg = JsonParser::GenPayloadNode("svc", "register", nullptr);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(Print(reg), "{\"cmd\":\"register\",\"callbackuri\":\"/alpha/v1/callback\","
                          "\"objects\":[{\"name\":\"a\",\"ver\":\"1.0\",\"own\":\"public\"}]}");
    cJSON_Delete(reg);

    // One given object: the store is not consulted.
    ConfigObject *x = AllocConfigObject("2", TIVRA_OBJECT_PRIVATE, "x", 1);
    // "x" is never registered and is private, but it is still listed: an object handed in is taken
    // as it is.
    cJSON *one = JsonParser::GenObjectNode("svc", "Query", x);
    EXPECT_EQ(Print(one), "[{\"object\":{\"name\":\"x\",\"ver\":\"2\",\"own\":\"private\"}}]");
    cJSON_Delete(one);
    FreeConfigObject(x);
}

// With nothing left to list, the result is an empty array and not null, so a caller must not read
// a non-null node as "there are objects".
TEST_F(MessageTest, OnlyRunlogModelGivesEmptyObjects)
{
    Register("svc", "com.zelvor.tzo.om.runlog.model", TIVRA_OBJECT_PUBLIC);
    cJSON *objects = JsonParser::GenObjectNode("svc", "Query", nullptr);
    EXPECT_EQ(Print(objects), "[]");
    cJSON_Delete(objects);
}

TEST_F(MessageTest, SubscriberPayloadListsSharedObjectsOnly)
{
    Register("svc", "priv", TIVRA_OBJECT_PRIVATE);
    // Unlike GenObjectNode, this gives null when the service has no shared object; a private one
    // does not count.
    EXPECT_EQ(JsonParser::GenPublicObjJson("svc"), nullptr);
    Register("svc", "pub", TIVRA_OBJECT_PUBLIC);
    Register("svc", "glob", TIVRA_OBJECT_GLOBAL);
    Register("svc", "com.zelvor.tzo.om.runlog.model", TIVRA_OBJECT_PUBLIC);
    cJSON *payload = JsonParser::GenPublicObjJson("svc");
    ASSERT_NE(payload, nullptr);
    std::string text = Print(payload);
    // rfind at position 0 checks the beginning only. The order of the objects in the array is left
    // open.
    EXPECT_EQ(text.rfind("{\"appId\":\"app7\",\"serviceName\":\"svc\",\"domainid\":\"\",\"obj\":[", 0), 0u) << text;
    cJSON *obj = cJSON_GetObjectItemCaseSensitive(payload, "obj");
    // The three are "pub", "glob" and the run-log model.
    EXPECT_EQ(cJSON_GetArraySize(obj), 3); // the run-log model is not left out here
    // The closing quote matters: it finds a name ending in "priv" but would not match the
    // ownership text "private".
    EXPECT_EQ(text.find("priv\""), std::string::npos);
    cJSON_Delete(payload);

    // The domain is read when the payload is built, so a change of the environment shows in the
    // next payload without a new Initialize.
    setenv("CALL_DOMAIN", "dom1", 1);
    payload = JsonParser::GenPublicObjJson("svc");
    EXPECT_STREQ(JsonString(payload, "domainid"), "dom1");
    cJSON_Delete(payload);
}

TEST(Readers, GetConfigObject)
{
    struct Case {
        const char *atom;
        // Name and version must both be there under their exact lower-case names; the rows also
        // refuse a name that is a number. For a refused row the three expected values after this
        // flag are not looked at.
        bool ok;
        const char *name;
        // "1.0.0" comes back as "1.0", while "1" stays as it is, so the version read is not always
        // the text that was sent.
        const char *ver;
        // A missing "own" counts as public, while an unknown text such as "PUBLIC" gives
        // TIVRA_OBJECT_INVALID. Neither makes the atom fail.
        TIVRA_OBJECT_OWN own;
    } cases[] = {
        {"{\"object\":{\"name\":\"n\",\"ver\":\"1.0.0\",\"own\":\"private\"}}", true, "n", "1.0", TIVRA_OBJECT_PRIVATE},
        {"{\"object\":{\"name\":\"n\",\"ver\":\"1\",\"own\":\"PUBLIC\"}}", true, "n", "1", TIVRA_OBJECT_INVALID},
        {"{\"object\":{\"name\":\"n\",\"ver\":\"1\"}}", true, "n", "1", TIVRA_OBJECT_PUBLIC},
        {"{\"object\":{\"ver\":\"1\",\"own\":\"public\"}}", false, "", "", TIVRA_OBJECT_PUBLIC},
        {"{\"object\":{\"name\":\"n\",\"own\":\"public\"}}", false, "", "", TIVRA_OBJECT_PUBLIC},
        {"{\"object\":{\"Name\":\"n\",\"ver\":\"1\"}}", false, "", "", TIVRA_OBJECT_PUBLIC},
        {"{\"object\":{\"name\":5,\"ver\":\"1\"}}", false, "", "", TIVRA_OBJECT_PUBLIC},
        {"{\"object\":\"n\"}", false, "", "", TIVRA_OBJECT_PUBLIC},
        {"{}", false, "", "", TIVRA_OBJECT_PUBLIC},
    };
    for (const Case &c : cases) {
        cJSON *atom = cJSON_Parse(c.atom);
        ConfigObject *o = JsonParser::GetConfigObject(atom);
        EXPECT_EQ(o != nullptr, c.ok) << c.atom;
        if (o != nullptr) {
            EXPECT_STREQ(o->szName, c.name);
            EXPECT_STREQ(o->szVersion, c.ver);
            EXPECT_EQ(o->eOwn, c.own) << c.atom;
            FreeConfigObject(o);
        }
        cJSON_Delete(atom);
    }
    EXPECT_EQ(JsonParser::GetConfigObject(nullptr), nullptr);
}

TEST(Readers, GetConfigItemList)
{
    // Six elements go in and three come out. The record without an id, the bare 7 and the record
    // whose id is a number are passed over without failing the list.
    cJSON *atom = cJSON_Parse("{\"data\":[{\"cm_obj_id\":\"a1\",\"k\":1},{\"k\":2},7,{\"cm_obj_id\":3},"
                              "{\"cm_obj_id\":\"0123456789012345678901234567890123456789\",\"v\":\"x\"},"
                              "{\"cm_obj_id\":\"e\"}]}");
    ConfigItemList *list = JsonParser::GetConfigItemList(atom);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    auto it = list->begin();
    EXPECT_STREQ((*it)->szRecordID, "a1");
    // The stored text is the record printed without its id member: {"k":1} is 7 characters, which
    // is the length checked next.
    EXPECT_STREQ((*it)->szConfigData, "{\"k\":1}");
    // The unary plus hands EXPECT_EQ a value and not a reference to the member.
    EXPECT_EQ(+(*it)->uiConfigDataLength, 7u);
    ++it;
    // The pushed id has 40 characters and keeps its first 36. Two ids that differ only after that
    // point would become equal.
    EXPECT_STREQ((*it)->szRecordID, "012345678901234567890123456789012345");
    ++it;
    // A record with nothing but its id is still a record; its text is the empty object.
    EXPECT_STREQ((*it)->szConfigData, "{}");
    FreeConfigItemList(list);
    // The id member is taken out of the caller's tree.
    cJSON *first = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(atom, "data"), 0);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(first, "cm_obj_id"), nullptr);
    cJSON_Delete(atom);

    for (const char *text : {"{}", "{\"data\":{}}", "{\"Data\":[]}"}) {
        atom = cJSON_Parse(text);
        EXPECT_EQ(JsonParser::GetConfigItemList(atom), nullptr) << text;
        cJSON_Delete(atom);
    }
    // An empty array gives an empty list and not null. The caller needs the difference: "no
    // records" is an answer, while a missing or misplaced "data" is a failure.
    atom = cJSON_Parse("{\"data\":[]}");
    list = JsonParser::GetConfigItemList(atom);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->empty());
    FreeConfigItemList(list);
    cJSON_Delete(atom);
}

TEST(Readers, GetCrcValue)
{
    struct Case {
        const char *atom;
        // -1 stands for a refused atom, because 0 is a valid count. A negative count in the atom,
        // here -2, is refused and also gives -1.
        int count;
        // "old" means the caller's string was left alone. That holds also where the digest was
        // good and only the count was missing, so nothing is written before both have passed.
        const char *crc;
    } cases[] = {
        {"{\"data\":{\"crcvalue\":\"abc\",\"count\":3}}", 3, "abc"},
        {"{\"data\":{\"crcvalue\":\"\",\"count\":0}}", 0, ""},
        {"{\"data\":{\"crcvalue\":\"abc\"}}", -1, "old"},
        {"{\"data\":{\"count\":3}}", -1, "old"},
        {"{\"data\":{\"crcvalue\":\"abc\",\"count\":\"3\"}}", -1, "old"},
        {"{\"data\":{\"crcvalue\":\"abc\",\"count\":-2}}", -1, "old"},
        {"{\"data\":[]}", -1, "old"},
        {"{}", -1, "old"},
    };
    for (const Case &c : cases) {
        cJSON *atom = cJSON_Parse(c.atom);
        std::string crc = "old";
        EXPECT_EQ(JsonParser::GetCrcValue(atom, crc), c.count) << c.atom;
        EXPECT_EQ(crc, c.crc) << c.atom;
        cJSON_Delete(atom);
    }
}

TEST(Readers, GetRetCode)
{
    // The message is written when the reply has a "returnmsg"; without one the caller's text
    // stays, so a caller who reuses the string can see an earlier message.
    std::string msg = "kept";
    EXPECT_EQ(JsonParser::GetRetCode("{\"returncode\":\"0\"}", msg), "0");
    EXPECT_EQ(msg, "kept");
    EXPECT_EQ(JsonParser::GetRetCode("{\"returncode\":\"7\",\"returnmsg\":\"bad\"}", msg), "7");
    EXPECT_EQ(msg, "bad");
    EXPECT_EQ(JsonParser::GetRetCode("{\"returnmsg\":\"x\"}", msg), "");
    // The code has to be a JSON string. A number gives the empty text, which is the same answer as
    // for no code or no JSON.
    EXPECT_EQ(JsonParser::GetRetCode("{\"returncode\":0}", msg), "");
    EXPECT_EQ(JsonParser::GetRetCode("not json", msg), "");
    // The whole text must be one JSON value: junk or a second object after it makes the reply
    // unreadable, while blanks and a newline, as in the "3" case below, are accepted.
    EXPECT_EQ(JsonParser::GetRetCode("{\"returncode\":\"0\"} trailing junk", msg), "");
    EXPECT_EQ(JsonParser::GetRetCode("{\"returncode\":\"0\"}{}", msg), "");
    EXPECT_EQ(JsonParser::GetRetCode("{\"returncode\":\"3\"} \n", msg), "3");
    EXPECT_EQ(JsonParser::GetRetCode(nullptr, msg), "");
}

TEST(Readers, GetCMCenterInfo)
{
    struct Case {
        const char *reply;
        const char *ip;
        const char *port;
        // Set to the array's size, even when the first entry is refused and ip and port stay as
        // they were. So a count above 0 does not mean an address was found. -5 shows it was not
        // written.
        int count;
    } cases[] = {
        {"[{\"ip\":\"10.0.0.1\",\"port\":\"8443\"},{\"ip\":\"10.0.0.2\",\"port\":\"1\"}]", "10.0.0.1", "8443", 2},
        {"[]", "old", "old", -5},
        {"not json", "old", "old", -5},
        {"{\"ip\":\"1.1.1.1\",\"port\":\"1\"}", "old", "old", -5},
        {"[{\"ip\":\"10.0.0.1\"}]", "old", "old", 1},
        // The longest texts that fit; one character more is refused, not cut.
        {"[{\"ip\":\"100.100.100.100\",\"port\":\"65535\"}]", "100.100.100.100", "65535", 1},
        {"[{\"ip\":\"100.100.100.1000\",\"port\":\"8443\"}]", "old", "old", 1},
        {"[{\"ip\":\"10.0.0.1\",\"port\":\"844300\"}]", "old", "old", 1},
        {"[{\"ip\":\"10.0.0.1\",\"port\":\"8443\"}] trailing", "old", "old", -5},
    };
    for (const Case &c : cases) {
        char ip[16] = "old";
        char port[6] = "old";
        int count = -5;
        JsonParser::GetCMCenterInfo(c.reply, ip, port, &count);
        EXPECT_STREQ(ip, c.ip) << c.reply;
        EXPECT_STREQ(port, c.port) << c.reply;
        EXPECT_EQ(count, c.count) << c.reply;
    }
    char ip[16] = "old";
    char port[6] = "old";
    int count = -5;
    JsonParser::GetCMCenterInfo(nullptr, ip, port, &count);
    EXPECT_EQ(count, -5);
}

// A message to the centre: the service-information lookup with an empty
// body, then the message to the command URL at the address it named, each
// a JSON POST whose Content-Length is its body's length.
TEST(CentreRequests, LookupThenMessageWithTheirHeaders)
{
    g_sent.clear();
    const std::string body = "{\"payload\":{\"k\":\"v\"}}";
    stru_REST_RESPONSE *response = PmaInterface::SendMessageToCMCenter(body.c_str());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(response->body)), "{\"returncode\":\"0\"}");
    // Takes the address of the pointer; the response must be read before this.
    freeRestResponse(&response);
    ASSERT_EQ(g_sent.size(), 2u);
    struct Expect {
        // The second URL is made of the address and port in the lookup's answer, so it also shows
        // that the answer was read.
        const char *url;
        std::string body;
    } expect[] = {{"http://unix/comPlugin/serviceInfo?serviceName=CMCenter", ""},
                  {"https://10.0.0.9:8443/cm/v1/command", body}};
    for (size_t i = 0; i < 2; ++i) {
        const Sent &s = g_sent[i];
        EXPECT_EQ(s.method, "") << i;
        EXPECT_EQ(s.type, 2) << i;
        EXPECT_EQ(s.url, expect[i].url) << i;
        EXPECT_EQ(s.contentType, "application/json") << i;
        // The lookup must send "0" and not leave the header out; the message sends "21", the
        // length of the body above.
        EXPECT_EQ(s.contentLength, std::to_string(expect[i].body.size())) << i;
        EXPECT_EQ(s.body, expect[i].body) << i;
        EXPECT_TRUE(s.bodyTerminated) << i;
        EXPECT_TRUE(s.ipEmpty) << i;
        EXPECT_EQ(s.port, 0) << i;
        EXPECT_TRUE(s.cookieEmpty) << i;
    }
}
