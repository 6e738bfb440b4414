// What the push handler holds of a large push: the JSON trees it builds are
// counted through cJSON's allocation hooks and set against one parse of the
// same text. A process of its own: the hooks are cJSON's, process-wide.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DataModel.h"
#include "JsonParser.h"
#include "PmaInterface.h"
#include "RestHeader.h"
#include "TivraTestCodec.h"
#include "tivra.h"

namespace {

const char *const kSvc = "svc";

long long g_live = 0;
long long g_peak = 0;
long long g_allocs = 0;

void *CountingMalloc(size_t n)
{
    void *p = malloc(n);
    if (p != nullptr) {
        g_live += static_cast<long long>(malloc_usable_size(p));
        g_peak = std::max(g_peak, g_live);
        ++g_allocs;
    }
    return p;
}

void CountingFree(void *p)
{
    if (p != nullptr) {
        g_live -= static_cast<long long>(malloc_usable_size(p));
        free(p);
    }
}

// Counts what cJSON allocates while it lives.
class CjsonCount {
public:
    CjsonCount()
    {
        g_live = g_peak = g_allocs = 0;
        cJSON_Hooks hooks = {CountingMalloc, CountingFree};
        cJSON_InitHooks(&hooks);
    }
    ~CjsonCount() { cJSON_InitHooks(nullptr); }
    long long Peak() const { return g_peak; }
    long long Allocs() const { return g_allocs; }
};

int OnChange(const ConfigItem *, TIVRA_OPERATION_TYPE)
{
    return 0;
}

// A Create push of n records of a few members each.
std::string CreatePush(int n)
{
    std::string json = "{\"atoms\":[{\"oprtype\":\"Create\",\"service\":\"svc\",\"taskid\":\"t\","
                       "\"object\":{\"name\":\"obj\",\"ver\":\"1.0\",\"own\":\"public\"},\"data\":[";
    char record[160];
    for (int i = 0; i < n; ++i) {
        snprintf(record, sizeof(record), "%s{\"cm_obj_id\":\"r%06d\",\"a\":%d,\"b\":\"x\",\"c\":true,\"d\":\"y\"}",
                 i == 0 ? "" : ",", i, i);
        json += record;
    }
    return json + "]}]}";
}

class PushMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DataModel::GetInstance()->Initialize());
        ConfigObject *o = AllocConfigObject("1.0", TIVRA_OBJECT_PUBLIC, "obj", 3);
        ASSERT_EQ(RegisterConfigObject(kSvc, o, OnChange, nullptr), 0);
        FreeConfigObject(o);
    }
    void TearDown() override { DataModel::GetInstance()->Fianlize(); }

public:
    // Handles the push and checks that all of it was stored.
    static void Handle(const std::string &json, int records)
    {
        std::string wire = tivra_test::B64(json);
        ST_REST_REQUEST request = {};
        request.body = reinterpret_cast<REST_UCHAR *>(&wire[0]);
        request.body_len = wire.size();
        ST_REST_RESPONSE response = {};
        response.header = tzo_restHeadContentCreate();
        ASSERT_EQ(PmaInterface::UpdateConfigData(&request, &response), 0);
        EXPECT_EQ(response.retCode, 200);
        EXPECT_NE(response.body, nullptr);
        free(response.body); // allocRspBody outside a server: the caller frees it
        tzo_restHeadContentDestory(response.header);
        ConfigObject *o = AllocConfigObject("1.0", TIVRA_OBJECT_PUBLIC, "obj", 3);
        EXPECT_EQ(GetConfigItemCount(kSvc, o), static_cast<unsigned>(records));
        FreeConfigObject(o);
    }
};

const int kRecords = 2000;

struct Counts {
    long long allocs = 0;
    long long peak = 0;
};

// What one parse of the push's text allocates and holds at most.
Counts ParseCounts(const std::string &json)
{
    CjsonCount count;
    cJSON_Delete(ParseJson(json.c_str()));
    return {count.Allocs(), count.Peak()};
}

// The same for the whole push, stored.
Counts PushCounts(const std::string &json)
{
    CjsonCount count;
    PushMemoryTest::Handle(json, kRecords);
    return {count.Allocs(), count.Peak()};
}

// The check of the push and its dispatch read one tree.
TEST_F(PushMemoryTest, PushIsParsedOnce)
{
    std::string json = CreatePush(kRecords);
    long long parse = ParseCounts(json).allocs;
    // One parse, a print of each record and the reply: well under two parses.
    EXPECT_LT(PushCounts(json).allocs, 2 * parse) << "one parse allocates " << parse;
}

// The records leave the push's tree as they are stored, and the tree is gone
// before the reply is printed: the handler never holds much more than the
// tree it parsed.
TEST_F(PushMemoryTest, PushTreeIsReleasedAsItIsRead)
{
    std::string json = CreatePush(kRecords);
    long long parse = ParseCounts(json).peak;
    EXPECT_LT(PushCounts(json).peak, parse + parse / 8) << "one parse holds " << parse << " bytes";
}

} // namespace
