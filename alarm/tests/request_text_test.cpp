// The second-generation request text, printed from per-alarm templates,
// against cJSON's own printing of the whole tree built member by member;
// the parameter store against the ordered map it stands for; the Base64
// encoder against OpenSSL at every tail length.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AlarmManagerEx.h"
#include "AlmJsonParser.h"
#include "Base64.h"

namespace {

// What the alarm says of itself, kept beside the alarm to build the
// reference tree from.
struct AlarmCase {
    std::string id;
    EU_GEN_CLEAR_TYPE kind;
    long long occur;
    long long rsetClear;
    unsigned port;
    std::string appId, serviceName, serviceIp, label, serviceId, insId, nodeIp;
    std::vector<std::pair<std::string, std::string>> params; // in append order
};

cJSON *Str(const std::string &s)
{
    return cJSON_CreateString(s.c_str());
}

cJSON *Num(long long v)
{
    // cJSON holds numbers as doubles, so integers beyond 2^53 may be rounded before printing. The
    // printed templates have to show the same rounded value, not the exact integer.
    return cJSON_CreateNumber(static_cast<double>(v));
}

// cJSON prints members in the order they were added, and the comparison is on text, so the order
// of these calls is part of what is tested. Moving one line makes the tests fail even if the JSON
// means the same.
cJSON *ReferenceAlarm(const AlarmCase &s)
{
    // Any kind other than GENERATE and CLEAR counts as an event; the table reaches this branch
    // with EU_GEN_CLEAR_ERROR.
    long long type = s.kind == GENERATE ? EU_FAULT : (s.kind == CLEAR ? EU_RECOVERY : EU_EVENT);
    cJSON *o = cJSON_CreateObject();
    // An id of more than nine characters does not fit the record: it is empty.
    cJSON_AddItemToObject(o, "alarmId", Str(s.id.size() > 9 ? "" : s.id));
    cJSON_AddItemToObject(o, "appId", Str(s.appId));
    cJSON_AddItemToObject(o, "occurTime", Num(s.occur));
    cJSON_AddItemToObject(o, "serviceName", Str(s.serviceName));
    cJSON_AddItemToObject(o, "serviceIp", Str(s.serviceIp));
    cJSON_AddItemToObject(o, "servicePort", Num(s.port));
    cJSON_AddItemToObject(o, "serviceLabel", Str(s.label));
    if (s.id == "0") {
        return o;
    }
    cJSON_AddItemToObject(o, "alarmType", Num(type));
    cJSON_AddItemToObject(o, "serviceId", Str(s.serviceId));
    cJSON_AddItemToObject(o, "serviceInstId", Str(s.insId));
    cJSON_AddItemToObject(o, "rsetClear", Num(s.rsetClear));
    cJSON_AddItemToObject(o, "nodeIp", Str(s.nodeIp));
    cJSON *cb = cJSON_CreateObject();
    cJSON_AddItemToObject(cb, "serviceName", Str(s.serviceName));
    cJSON_AddItemToObject(cb, "registerName", Str(s.serviceName));
    cJSON_AddItemToObject(cb, "serviceIp", Str(s.serviceIp));
    cJSON_AddItemToObject(o, "callBackInfo", cb);
    // The map also sorts the names by byte value, so parameters are expected in that order and not
    // in the order they were appended.
    std::map<std::string, std::string> byName;
    for (const auto &p : s.params) {
        byName.emplace(p.first, p.second); // the first value of a name wins
    }
    cJSON *params = cJSON_CreateArray();
    for (const auto &p : byName) {
        cJSON *e = cJSON_CreateObject();
        cJSON_AddItemToObject(e, "paramName", Str(p.first));
        cJSON_AddItemToObject(e, "paramValue", Str(p.second));
        cJSON_AddItemToArray(params, e);
    }
    cJSON_AddItemToObject(o, "parameters", params);
    return o;
}

std::string ReferenceText(const std::vector<AlarmCase> &cases)
{
    cJSON *root = cJSON_CreateObject();
    cJSON *business = cJSON_CreateObject();
    cJSON_AddItemToObject(business, "name", Str("PushAlarm"));
    cJSON_AddItemToObject(root, "business", business);
    cJSON *payload = cJSON_CreateObject();
    cJSON *list = cJSON_CreateArray();
    for (const AlarmCase &s : cases) {
        // The array takes ownership of each alarm tree, so the single cJSON_Delete of the root
        // below releases everything.
        cJSON_AddItemToArray(list, ReferenceAlarm(s));
    }
    cJSON_AddItemToObject(payload, "alarmList", list);
    cJSON_AddItemToObject(root, "payload", payload);
    cJSON_AddItemToObject(root, "Receiver", Str("SendAlarm"));
    char *text = cJSON_PrintUnformatted(root);
    // The text is copied because cJSON allocated the buffer, which is released on the next line.
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

// The caller owns the returned alarm; the tests put it in a batch and release that with
// AlarmManagerEx::deleteAlarms.
AlarmEx *Make(const AlarmCase &s)
{
    AlarmEx *a = new AlarmEx(s.id.c_str(), s.kind);
    a->ResetAlarmTime(s.occur);
    a->setRsetClear(s.rsetClear);
    a->setServicePort(static_cast<ALM_UINT16>(s.port));
    a->setAppId(s.appId);
    a->setServiceName(s.serviceName);
    a->SetServiceIp(s.serviceIp);
    a->setServiceLabel(s.label);
    a->setServiceId(s.serviceId);
    a->setServiceInsId(s.insId);
    a->setNodeIp(s.nodeIp);
    for (const auto &p : s.params) {
        a->appendParameter(p.first.c_str(), p.second.c_str());
    }
    return a;
}

std::string Printed(const std::vector<AlarmCase> &cases)
{
    std::list<AlarmEx *> batch;
    for (const AlarmCase &s : cases) {
        batch.push_back(Make(s));
    }
    char *text = AlmJsonParser::GenRestDataJsonEx(batch);
    // A null result becomes a visible marker, so a failed print shows up as a mismatch instead of
    // a crash in the string constructor.
    std::string out = text != nullptr ? text : "<NULL>";
    cJSON_free(text);
    AlarmManagerEx::deleteAlarms(batch);
    return out;
}

// Every byte below 32, the two that cJSON escapes above it, DEL, UTF-8.
std::string AwkwardText()
{
    std::string s;
    // The loop starts at 1 because a zero byte would end the C strings through which these texts
    // are passed.
    for (int c = 1; c < 32; ++c) {
        s += static_cast<char>(c);
    }
    // The quote and the backslash need escaping, the slash must stay as it is, and the final two
    // bytes are not valid UTF-8 and must pass through unchanged.
    s += "\"\\/\x7f \xe5\x91\x8a\xe8\xad\xa6 \xff\x80";
    return s;
}

std::vector<AlarmCase> Table()
{
    // The values sit on both sides of the points where cJSON changes its format. Those within int
    // range print as integers; the others are first tried with 15 significant digits, so
    // 999999999999999 prints in full while 1000000000000000 becomes 1e+15.
    const long long kNumbers[] = {0,
                                  1,
                                  -1,
                                  INT_MAX,
                                  static_cast<long long>(INT_MAX) + 1,
                                  INT_MIN,
                                  static_cast<long long>(INT_MIN) - 1,
                                  1767051234567LL,
                                  99999999999999LL,
                                  999999999999999LL,
                                  -999999999999999LL,
                                  1000000000000000LL,
                                  -1000000000000000LL,
                                  1000000000000001LL,
                                  (1LL << 53) + 1,
                                  123456789012345678LL,
                                  LLONG_MAX,
                                  LLONG_MIN,
                                  -LLONG_MAX};
    std::vector<AlarmCase> cases;
    size_t i = 0;
    for (long long occur : kNumbers) {
        AlarmCase s;
        s.id = std::to_string(100000 + i);
        s.kind = i % 3 == 0 ? GENERATE : (i % 3 == 1 ? CLEAR : EU_GEN_CLEAR_ERROR);
        s.occur = occur;
        // The shift by five gives each alarm two different numbers: alarm 0 has occurTime 0 and
        // rsetClear INT_MIN. The modulo wraps the last five alarms to the start of the list.
        s.rsetClear = kNumbers[(i + 5) % (sizeof(kNumbers) / sizeof(kNumbers[0]))];
        s.port = i % 2 == 0 ? 65535 : static_cast<unsigned>(i);
        s.appId = "app-" + std::to_string(i);
        s.serviceName = i % 4 == 0 ? "" : "svc";
        s.serviceIp = "10.1.2." + std::to_string(i);
        s.label = i % 5 == 0 ? AwkwardText() : "label";
        s.serviceId = std::string(127, 'i');
        s.insId = "ins\ttab";
        s.nodeIp = i % 2 == 0 ? "" : "node";
        // Reverse order, a repeated name, empty texts, awkward texts.
        s.params = {
            {"zeta", "last"},    {"alpha", "first"}, {"zeta", "ignored"}, {"", ""}, {"AlarmSource", AwkwardText()},
            {AwkwardText(), "v"}};
        // Between zero and three further parameters vary the length of the array from alarm to
        // alarm.
        for (size_t k = 0; k < i % 4; ++k) {
            s.params.push_back({"p" + std::to_string(k), std::to_string(occur)});
        }
        cases.push_back(s);
        ++i;
    }
    // No parameter at all; more parameters than fit the inline store.
    AlarmCase bare = cases[1];
    bare.params.clear();
    cases.push_back(bare);
    AlarmCase many = cases[2];
    // The names are added from 40 down to 1, so they arrive out of order. Sorted as text, param-10
    // comes before param-2.
    for (int k = 40; k > 0; --k) {
        many.params.push_back({"param-" + std::to_string(k), std::string(127, static_cast<char>('a' + k % 26))});
    }
    cases.push_back(many);
    // Ids of nine characters and of ten.
    AlarmCase id9 = cases[4];
    id9.id = "123456789";
    cases.push_back(id9);
    // This id prints as an empty text, while the nine-character one above prints in full.
    AlarmCase id10 = cases[5];
    id10.id = "1234567890";
    cases.push_back(id10);
    // The reset-clear alarm carries only its first seven members.
    AlarmCase reset = cases[3];
    reset.id = "0";
    cases.push_back(reset);
    return cases;
}

TEST(RequestText, BatchPrintsAsCJsonPrintsTheTree)
{
    std::vector<AlarmCase> all = Table();
    // The whole table as one batch, and each alarm as a batch of its own.
    EXPECT_EQ(Printed(all), ReferenceText(all));
    // Single batches show which alarm differs, and they also cover a list that has no separator
    // between alarms.
    for (const AlarmCase &s : all) {
        std::vector<AlarmCase> one{s};
        EXPECT_EQ(Printed(one), ReferenceText(one)) << "alarm " << s.id << " occurTime " << s.occur;
    }
    // A full batch of 50 in queue order, the reset-clear alarm among them.
    std::vector<AlarmCase> fifty;
    // The table has 24 alarms, so the index wraps and the reset-clear alarm, the last of them,
    // lands at positions 23 and 47, each time with full alarms on both sides.
    for (size_t k = 0; k < 50; ++k) {
        fifty.push_back(all[k % all.size()]);
    }
    EXPECT_EQ(Printed(fifty), ReferenceText(fifty));
}

TEST(RequestText, BatchBodyIsTheBase64OfTheText)
{
    std::vector<AlarmCase> all = Table();
    std::list<AlarmEx *> batch;
    for (const AlarmCase &s : all) {
        batch.push_back(Make(s));
    }
    AlarmManagerEx manager;
    char *body = nullptr;
    char *encoded = nullptr;
    // Starting at -1 makes the later check prove that the call itself set the result to 0.
    int result = -1;
    ASSERT_EQ(manager.getSendAlarmJsonData(batch, body, encoded, result), 0);
    ASSERT_EQ(result, 0);
    std::string text = body;
    // Base64 turns every 3 bytes into 4 characters, and OpenSSL adds a terminator, so twice the
    // text length is ample room.
    std::vector<unsigned char> ref(text.size() * 2);
    int n = EVP_EncodeBlock(ref.data(), reinterpret_cast<const unsigned char *>(text.data()),
                            static_cast<int>(text.size()));
    EXPECT_EQ(std::string(encoded), std::string(reinterpret_cast<char *>(ref.data()), static_cast<size_t>(n)));
    EXPECT_EQ(text, ReferenceText(all));
    // The two buffers come from different allocators: the text goes back through cJSON_free and
    // the encoded body through free.
    cJSON_free(body);
    free(encoded);
    AlarmManagerEx::deleteAlarms(batch);
}

TEST(AlarmParams, ActsAsTheOrderedMap)
{
    // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        AlarmEx a("1", GENERATE);
        ParamMap ref;
        size_t n = rng() % 60;
        for (size_t k = 0; k < n; ++k) {
            // Short names from a small alphabet repeat often and share prefixes.
            std::string name(rng() % 4, 'a');
            for (char &c : name) {
                // The byte 0xff checks that names are compared as unsigned bytes, as std::string
                // does: it must sort after "b", not before 0x01.
                c = static_cast<char>("ab\x01\xff"[rng() % 4]);
            }
            // Lengths run up to 199 and the reference keeps the whole value, so this store must
            // not cut at 127 as the exported records do.
            std::string value(rng() % 200, static_cast<char>('a' + k % 26));
            a.appendParameter(name.c_str(), value.c_str());
            // emplace leaves an existing entry alone, which matches the rule that the first value
            // of a name wins.
            ref.emplace(name, value);
        }
        ASSERT_EQ(a.getParamMap(), ref);
        ASSERT_EQ(a.params().Count(), ref.size());
        // Copying and assigning are checked in every round, so they meet both small stores and
        // ones with many parameters.
        AlarmEx copy(&a);
        ASSERT_EQ(copy.getParamMap(), ref);
        AlarmEx assigned;
        assigned = copy;
        ASSERT_EQ(assigned.getParamMap(), ref);
    }
    AlarmEx nulls("1", GENERATE);
    // A null name and a null value are stored as empty texts rather than being skipped.
    nulls.appendParameter(nullptr, nullptr);
    EXPECT_EQ(nulls.getParamMap(), (ParamMap{{"", ""}}));
}

TEST(Base64, EncodesEveryTailLengthAsOpenSsl)
{
    std::mt19937 rng(5);
    std::string in(4096 + 7, '\0');
    for (char &c : in) {
        c = static_cast<char>(rng());
    }
    // Lengths 0 to 64 are taken one by one, which covers each remainder modulo 3 many times. After
    // that they grow as 129, 259, 519, 1039 and 2079; the next, 4159, exceeds the 4103 bytes of
    // input and ends the loop.
    for (size_t len = 0; len < in.size(); len = len < 64 ? len + 1 : len * 2 + 1) {
        // The filler byte makes any write past the reported length visible to the check at the end
        // of the loop.
        std::vector<char> out(len * 2 + 8, '\x5a');
        unsigned n = 0;
        ASSERT_EQ(tzo_alm_base64_encode(&in[0], static_cast<int>(len), out.data(), &n), 0);
        std::vector<unsigned char> ref(len * 2 + 8);
        int m = EVP_EncodeBlock(ref.data(), reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(len));
        // Both sides are built from their lengths, because the encoder under test leaves its
        // output without a terminator.
        ASSERT_EQ(std::string(out.data(), n), std::string(reinterpret_cast<char *>(ref.data()), static_cast<size_t>(m)))
            << len;
        EXPECT_EQ(out[n], '\x5a') << "no terminator is written, length " << len;
    }
}

} // namespace
