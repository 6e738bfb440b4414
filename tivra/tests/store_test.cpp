// Records of the public interface and the configuration store, in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "DataModel.h"
#include "JsonParser.h"
#include "PmaInterface.h"
#include "tivra.h"

namespace {

// Gives unique_ptr the library's own free function in place of delete, so a record is still
// released when a failing ASSERT leaves the test early.
struct ObjDeleter {
    void operator()(ConfigObject *o) const { FreeConfigObject(o); }
};
struct ItemDeleter {
    void operator()(ConfigItem *i) const { FreeConfigItem(i); }
};
using ObjPtr = std::unique_ptr<ConfigObject, ObjDeleter>;
using ItemPtr = std::unique_ptr<ConfigItem, ItemDeleter>;

// The name length comes from strlen, so the name is passed whole and must not be null. The caller
// owns the result through ObjPtr.
ObjPtr Obj(const char *name, TIVRA_OBJECT_OWN own = TIVRA_OBJECT_PUBLIC, const char *ver = "1.0")
{
    return ObjPtr(AllocConfigObject(ver, own, name, static_cast<unsigned>(strlen(name))));
}

// One instance serves the whole process, so records and registrations would carry over between
// tests if the fixture did not initialize and finalize it around each one.
DataModel *Store()
{
    return DataModel::GetInstance();
}

// The length passed excludes the terminating NUL: "0123456789" is stored with length 10, which
// later decides whether a modification fits in place.
bool Add(const char *svc, const ConfigObject *o, const char *id, const char *text)
{
    return Store()->AddCfgData(svc, o, id, text, static_cast<unsigned>(strlen(text)));
}

bool Mod(const char *svc, const ConfigObject *o, const char *id, const char *text)
{
    return Store()->ModCfgData(svc, o, id, text, static_cast<unsigned>(strlen(text)));
}

// Ids of an object in insertion order, walked through the exported functions.
std::vector<std::string> Walk(const char *svc, const ConfigObject *o)
{
    // Each item handed out is the caller's to free, and the current one serves as the position for
    // finding its successor. So the next item is fetched before the current one is freed; the
    // other way round would read released memory.
    std::vector<std::string> ids;
    ConfigItem *cur = GetFirstItem(svc, o);
    while (cur != nullptr) {
        ids.push_back(cur->szRecordID);
        ConfigItem *next = nullptr;
        // A nonzero result marks the end of the list, and null then stops the loop.
        if (GetNextItem(cur, &next) != 0) {
            next = nullptr;
        }
        FreeConfigItem(cur);
        cur = next;
    }
    return ids;
}

// ChangeA and ChangeB have the same body on purpose of the tests: only their addresses are
// compared, to tell which registration the store kept.
int ChangeA(const ConfigItem *, TIVRA_OPERATION_TYPE)
{
    return 0;
}
int ChangeB(const ConfigItem *, TIVRA_OPERATION_TYPE)
{
    return 0;
}
// Registered and compared by address only; the tests here do not call it.
MaintainResult *Maintain(const char *, const char *, const char *)
{
    return nullptr;
}
void InitOk() {}

// Starts each test with an initialized store and finalizes it afterwards. A failed ASSERT in SetUp
// keeps the test body from running on a store that did not start.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Store()->Initialize());
        // This is a static member, so a value left by one test would otherwise be seen by the
        // next.
        DataModel::m_uRunlogObj = 0;
    }
    // After FinalEmptiesStoreButKeepsLock this runs on a store that TivraFinal has already made
    // inactive. The result is dropped, so such a second call cannot fail a test.
    void TearDown() override { (void)Store()->Fianlize(); }
};

} // namespace

// ---------------- records ----------------

TEST(Records, ConfigObjectCutsVersionAndKeepsName)
{
    ConfigObject *o = AllocConfigObject("1.0.0", TIVRA_OBJECT_GLOBAL, "objname", 7);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->szVersion, "1.0");
    EXPECT_EQ(o->eOwn, TIVRA_OBJECT_GLOBAL);
    EXPECT_EQ(o->uiNameLength, 7u);
    EXPECT_STREQ(o->szName, "objname");
    FreeConfigObject(o);

    // A name length shorter than the name cuts it; NULL sources leave fields empty.
    o = AllocConfigObject(nullptr, TIVRA_OBJECT_PUBLIC, "objname", 3);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->szName, "obj");
    EXPECT_STREQ(o->szVersion, "");
    FreeConfigObject(o);
    // A null name wins over the stated length of 5: the field ends up empty.
    o = AllocConfigObject("1", TIVRA_OBJECT_PUBLIC, nullptr, 5);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->szName, "");
    FreeConfigObject(o);
}

TEST(Records, ConfigItemCutsIdAndCopiesText)
{
    // Forty characters go in and 36 are expected back, so ids that differ only after the 36th
    // character would become equal.
    std::string id40(40, 'i');
    ConfigItem *i = AllocConfigItem(id40.c_str(), "abcdef", 3);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(std::string(i->szRecordID), std::string(36, 'i'));
    // EXPECT_EQ takes its arguments by const reference; the unary plus hands it a temporary value
    // instead of a reference to the field itself.
    EXPECT_EQ(+i->uiConfigDataLength, 3u);
    EXPECT_STREQ(i->szConfigData, "abc");
    FreeConfigItem(i);

    // The copy stops at the text's NUL even when the length is larger.
    i = AllocConfigItem("r", "ab", 10);
    ASSERT_NE(i, nullptr);
    EXPECT_STREQ(i->szConfigData, "ab");
    // The field keeps the requested 10 although the text has 2 characters. It is therefore a
    // capacity, not the text length, and ModifyInPlaceGrowAndAdd depends on that.
    EXPECT_EQ(+i->uiConfigDataLength, 10u);
    FreeConfigItem(i);
}

TEST(Records, CheckAndMaintainResultsCutDescriptions)
{
    std::string d2000(2000, 'd');
    CheckResult *c = AllocCheckResult(7, d2000.c_str(), nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->iResult, 7);
    EXPECT_EQ(strlen(c->szDesc), 1024u);
    EXPECT_STREQ(c->szDescZh, "");
    FreeCheckResult(c);

    // With null data the stated length 99 is replaced by 0, unlike a config item, whose length
    // field stays as requested even when the text is shorter.
    MaintainResult *m = AllocMaintainResult(1, "ok", d2000.c_str(), 99, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(+m->uiDataLength, 0u);
    EXPECT_STREQ(m->szData, "");
    EXPECT_EQ(strlen(m->szDescZh), 1024u);
    FreeMaintainResult(m);

    // The cut counts bytes and ignores JSON structure: the first 4 characters of the text are the
    // brace, a quote, the letter a and a quote.
    m = AllocMaintainResult(0, nullptr, nullptr, 4, "{\"a\":1}");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(+m->uiDataLength, 4u);
    EXPECT_STREQ(m->szData, "{\"a\"");
    FreeMaintainResult(m);
}

TEST(Records, FreeFunctionsTolerateNull)
{
    FreeConfigObject(nullptr);
    FreeConfigItem(nullptr);
    FreeCheckResult(nullptr);
    FreeMaintainResult(nullptr);
    FreeRecIDList(nullptr);
    // The list function takes the address of the head pointer, so there are two null cases: no
    // address at all, and a valid address holding an empty list.
    RecIDNode *empty = nullptr;
    FreeRecIDList(&empty);
    EXPECT_EQ(empty, nullptr);
}

TEST(Records, WaitBeforeQueryIsStoredUnchanged)
{
    // Expects the initial value, so any test that changes this process-wide setting has to put 60
    // back, as the last line here does.
    EXPECT_EQ(GetWaitBeforeQuery(), 60);
    // A negative value shows that the setter neither clamps nor rejects its input.
    SetWaitBeforeQuery(-3);
    EXPECT_EQ(GetWaitBeforeQuery(), -3);
    EXPECT_EQ(waitBeforeQuery, -3);
    SetWaitBeforeQuery(60);
}

TEST(Records, InstanceIdNeedsBufferAndBoundPort)
{
    EXPECT_EQ(GetInstatnceID(nullptr), -1);
    // A real start time stamp and a node address, so only the port can refuse
    // the id: no transport server has bound one in this process (1).
    JsonParser::InitStartTimeStamp();
    ASSERT_NE(JsonParser::GetStartTimeStamp(), 0);
    setenv("COMMONIP", "10.1.2.3", 1);
    // 28 hex digits plus the terminating NUL. The preset text reveals any write made by a call
    // that then refuses.
    char id[29] = "untouched";
    EXPECT_EQ(GetInstatnceID(id), -1);
    EXPECT_STREQ(id, "untouched");
    unsetenv("COMMONIP");
    EXPECT_EQ(GetInstatnceID(id), -1);
}

TEST(Records, InstanceIdFromItsParts)
{
    // The first two rows are accepted. Each refused row changes one input of the first row: the
    // address, the port or the stamp.
    struct Case {
        const char *ip;
        unsigned short port;
        int64_t stamp;
        const char *id; // NULL: refused
    } cases[] = {
        {"10.1.2.3", 40000, 255, "0A0102039C4000000000000000FF"},
        // Only the stamp's low 32 bits are used.
        {"127.0.0.27", 40999, 0x1A2B3C4D5LL, "7F00001BA02700000000A2B3C4D5"},
        {"", 40000, 255, nullptr},
        {"10.1.2", 40000, 255, nullptr},
        {"node.example", 40000, 255, nullptr},
        {"10.1.2.3", 65535, 255, nullptr},
        {"10.1.2.3", 1, 255, nullptr},
        {"10.1.2.3", 40000, 0, nullptr},
    };
    for (const Case &c : cases) {
        char id[29] = "untouched";
        EXPECT_EQ(MakeInstanceID(c.ip, c.port, c.stamp, id), c.id == nullptr ? -1 : 0) << c.ip;
        EXPECT_STREQ(id, c.id == nullptr ? "untouched" : c.id) << c.ip << " " << c.port;
    }
}

// Without a kubelet the lookup falls back to the environment, and the fixed
// command's complaints do not reach the host's standard error.
TEST(Records, NodeAddressWithoutKubelet)
{
    if (access("/usr/local/bin/kubelet", F_OK) == 0) {
        GTEST_SKIP() << "this machine runs a kubelet";
    }
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/tivra-stderr-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Pushes out text buffered earlier, which would otherwise land in the temporary file and be
    // taken for output of the lookups.
    fflush(stderr);
    int saved = dup(2);
    ASSERT_GE(saved, 0);
    // Redirects descriptor 2 itself rather than the stderr stream, so output of a child process
    // that inherits the descriptor is caught as well.
    ASSERT_EQ(dup2(fd, 2), 2);
    setenv("COMMONIP", "10.9.8.7", 1);
    setenv("HOSTING_SERVER_IP", "10.6.5.4", 1);
    // The two address kinds read different variables: REST_SERVER_IP falls back to COMMONIP and
    // PMA_IP to HOSTING_SERVER_IP. Distinct values make a mix-up visible, and an unknown kind such
    // as 7 yields an empty string.
    std::string forServer = PmaInterface::GetNodeIP(REST_SERVER_IP);
    std::string forAgent = PmaInterface::GetNodeIP(PMA_IP);
    std::string other = PmaInterface::GetNodeIP(7);
    fflush(stderr);
    ASSERT_EQ(dup2(saved, 2), 2);
    close(saved);
    unsetenv("COMMONIP");
    unsetenv("HOSTING_SERVER_IP");
    // This lookup runs after standard error is restored, so the file read below covers just the
    // three lookups above.
    std::string noEnv = PmaInterface::GetNodeIP(REST_SERVER_IP);
    EXPECT_EQ(forServer, "10.9.8.7");
    EXPECT_EQ(forAgent, "10.6.5.4");
    EXPECT_EQ(other, "");
    EXPECT_EQ(noEnv, "");
    struct stat st = {};
    ASSERT_EQ(fstat(fd, &st), 0);
    std::string written(static_cast<size_t>(st.st_size), '\0');
    // Reads from offset 0 explicitly, because descriptor 2 shared this file's offset and any
    // output would have moved it to the end.
    EXPECT_EQ(pread(fd, &written[0], written.size(), 0), st.st_size);
    close(fd);
    unlink(path);
    EXPECT_EQ(written, "");
}

// ---------------- registration ----------------

TEST_F(StoreTest, RegistrationRules)
{
    ObjPtr pub = Obj("pub");
    ObjPtr priv = Obj("priv", TIVRA_OBJECT_PRIVATE);
    EXPECT_EQ(RegisterConfigObject(nullptr, nullptr, ChangeA, nullptr), -1);
    // A private object belongs to one service, so it cannot be registered without a service name;
    // the public one on the next line can.
    EXPECT_EQ(RegisterConfigObject(nullptr, priv.get(), ChangeA, nullptr), -1);
    EXPECT_EQ(RegisterConfigObject(nullptr, pub.get(), ChangeA, nullptr), 0);
    EXPECT_EQ(RegisterConfigObject("svc", pub.get(), ChangeB, nullptr), 0);
    // The first registration's callbacks stay.
    EXPECT_EQ(Store()->GetConfigChangeCB("other", pub.get()), &ChangeA);

    EXPECT_EQ(RegisterMaintainCb(nullptr, pub.get(), Maintain), -1);
    EXPECT_EQ(RegisterMaintainCb("svc", priv.get(), Maintain), -1); // not registered
    EXPECT_EQ(RegisterMaintainCb("svc", pub.get(), Maintain), 0);
    EXPECT_EQ(Store()->GetMaintainCB("svc", pub.get()), &Maintain);

    EXPECT_EQ(RegisterDataInitOKCb(nullptr, InitOk), -1);
    EXPECT_EQ(RegisterDataInitOKCb("svc", InitOk), 0);
    // A service has one init callback: a repeat is refused even with the same function, whereas
    // registering an object again returns 0.
    EXPECT_EQ(RegisterDataInitOKCb("svc", InitOk), -1);
    EXPECT_EQ(Store()->GetDataInitOKCB("svc"), &InitOk);
    EXPECT_EQ(Store()->GetDataInitOKCB("nobody"), nullptr);
}

TEST_F(StoreTest, ServiceKeys)
{
    ObjPtr priv = Obj("p", TIVRA_OBJECT_PRIVATE);
    ObjPtr pub = Obj("q", TIVRA_OBJECT_PUBLIC);
    ObjPtr glob = Obj("g", TIVRA_OBJECT_GLOBAL);
    ASSERT_EQ(RegisterConfigObject("s1", priv.get(), nullptr, nullptr), 0);
    ASSERT_EQ(RegisterConfigObject("s2", priv.get(), nullptr, nullptr), 0);
    ASSERT_EQ(RegisterConfigObject("s1", pub.get(), nullptr, nullptr), 0);
    ASSERT_EQ(RegisterConfigObject("s2", pub.get(), nullptr, nullptr), 0);
    ASSERT_EQ(RegisterConfigObject(nullptr, glob.get(), nullptr, nullptr), 0);
    // Two private objects, one per service; one public and one global for all.
    EXPECT_EQ(Store()->GetConfigObjCount("s1"), 3u);
    EXPECT_EQ(Store()->GetConfigObjCount("s2"), 3u);
    // A service that registered nothing still sees the public and the global object, but neither
    // of the private ones.
    EXPECT_EQ(Store()->GetConfigObjCount("s3"), 2u);
    EXPECT_EQ(Store()->GetConfigObjCount(nullptr), 0u);
    ASSERT_TRUE(Add("s1", priv.get(), "r", "one"));
    EXPECT_EQ(GetConfigItemCount("s1", priv.get()), 1u);
    EXPECT_EQ(GetConfigItemCount("s2", priv.get()), 0u);
    // Without a service name the private object cannot be found, which is reported as UINT32_MAX;
    // 0 on the line above means found but empty.
    EXPECT_EQ(GetConfigItemCount(nullptr, priv.get()), UINT32_MAX);

    ConfigObjectList list;
    ASSERT_TRUE(Store()->GetCfgObjList("s1", list));
    EXPECT_EQ(list.size(), 3u);
    // The list holds records that the caller must free one by one.
    for (ConfigObject *o : list) {
        FreeConfigObject(o);
    }
}

TEST_F(StoreTest, RunlogModelObjectIsNotCounted)
{
    ObjPtr a = Obj("a");
    ObjPtr runlog = Obj("com.zelvor.tzo.om.runlog.model");
    ASSERT_EQ(RegisterConfigObject("svc", a.get(), nullptr, nullptr), 0);
    EXPECT_EQ(Store()->GetConfigObjCount("svc"), 1u);
    ASSERT_EQ(RegisterConfigObject("svc", runlog.get(), nullptr, nullptr), 0);
    EXPECT_EQ(Store()->GetConfigObjCount("svc"), 1u);
    // Registering the same object again must not shift the count either, so the adjustment for
    // this name may be applied only once.
    ASSERT_EQ(RegisterConfigObject("svc", runlog.get(), nullptr, nullptr), 0);
    EXPECT_EQ(Store()->GetConfigObjCount("svc"), 1u);
}

TEST_F(StoreTest, ItemCountOfUnknownAndEmptyObjects)
{
    ObjPtr a = Obj("a");
    // Three cases to keep apart: an unregistered object gives UINT32_MAX, a null object gives 0,
    // and a registered object without records also gives 0.
    EXPECT_EQ(GetConfigItemCount("svc", a.get()), UINT32_MAX);
    EXPECT_EQ(GetConfigItemCount("svc", nullptr), 0u);
    ASSERT_EQ(RegisterConfigObject("svc", a.get(), nullptr, nullptr), 0);
    EXPECT_EQ(GetConfigItemCount("svc", a.get()), 0u);
    EXPECT_EQ(GetRecIDList("svc", a.get()), nullptr);
    EXPECT_EQ(GetFirstItem("svc", a.get()), nullptr);
}

// ---------------- records in the store ----------------

TEST_F(StoreTest, ModifyInPlaceGrowAndAdd)
{
    ObjPtr a = Obj("a");
    ASSERT_EQ(RegisterConfigObject("svc", a.get(), nullptr, nullptr), 0);
    ASSERT_TRUE(Add("svc", a.get(), "r1", "0123456789"));
    ASSERT_TRUE(Add("svc", a.get(), "r2", "x"));

    // Shorter: in place, same position, capacity kept.
    ASSERT_TRUE(Mod("svc", a.get(), "r1", "abcd"));
    // The returned record is a copy owned by the caller, so ItemPtr may free it without touching
    // the store.
    ItemPtr r1(GetItemByRecID("r1"));
    ASSERT_TRUE(r1);
    EXPECT_STREQ(r1->szConfigData, "abcd");
    // Still 10 for a 4-character text: the record keeps its room, so a later text of up to 10
    // characters fits without moving it.
    EXPECT_EQ(+r1->uiConfigDataLength, 10u);
    EXPECT_EQ(Walk("svc", a.get()), (std::vector<std::string>{"r1", "r2"}));

    // Longer than the capacity: moves to the tail with the new capacity.
    ASSERT_TRUE(Mod("svc", a.get(), "r1", "abcdefghijkl"));
    r1.reset(GetItemByRecID("r1"));
    EXPECT_STREQ(r1->szConfigData, "abcdefghijkl");
    EXPECT_EQ(+r1->uiConfigDataLength, 12u);
    EXPECT_EQ(Walk("svc", a.get()), (std::vector<std::string>{"r2", "r1"}));

    // Unknown id: added at the tail.
    ASSERT_TRUE(Mod("svc", a.get(), "r3", "new"));
    EXPECT_EQ(Walk("svc", a.get()), (std::vector<std::string>{"r2", "r1", "r3"}));
}

TEST_F(StoreTest, AddRefusals)
{
    ObjPtr a = Obj("a");
    ObjPtr unknown = Obj("unknown");
    ASSERT_EQ(RegisterConfigObject("svc", a.get(), nullptr, nullptr), 0);
    ASSERT_TRUE(Add("svc", a.get(), "r", "first"));
    // Adding never overwrites: the duplicate is refused and "first" stays. Changing a record goes
    // through ModCfgData.
    EXPECT_FALSE(Add("svc", a.get(), "r", "second"));
    ItemPtr r(GetItemByRecID("r"));
    EXPECT_STREQ(r->szConfigData, "first");
    EXPECT_FALSE(Add("svc", unknown.get(), "r", "x"));
    EXPECT_FALSE(Store()->AddCfgData("svc", nullptr, "r", "x", 1));
    EXPECT_FALSE(Store()->AddCfgData("svc", a.get(), nullptr, "x", 1));
    // A modification adds an unknown id, but only inside a registered object; an unknown object is
    // refused.
    EXPECT_FALSE(Mod("svc", unknown.get(), "r", "x"));
    EXPECT_FALSE(Store()->RmvCfgData("svc", unknown.get(), "r"));
}

TEST_F(StoreTest, RemoveKeepsListLinked)
{
    ObjPtr a = Obj("a");
    ASSERT_EQ(RegisterConfigObject("svc", a.get(), nullptr, nullptr), 0);
    // Removing an absent id from a registered object counts as success, while AddRefusals shows
    // that an unknown object makes the same call fail.
    EXPECT_TRUE(Store()->RmvCfgData("svc", a.get(), "absent"));
    ASSERT_TRUE(Add("svc", a.get(), "only", "x"));
    ASSERT_TRUE(Store()->RmvCfgData("svc", a.get(), "only"));
    // With the only record gone both ends must be null; a stale tail would have the next add link
    // onto a freed record.
    EXPECT_EQ(Store()->GetFirstItem("svc", a.get()), nullptr);
    EXPECT_EQ(Store()->GetLastItem("svc", a.get()), nullptr);

    for (const char *id : {"h", "m", "t"}) {
        ASSERT_TRUE(Add("svc", a.get(), id, id));
    }
    ASSERT_TRUE(Store()->RmvCfgData("svc", a.get(), "h"));
    // The store's own method is used here for its back link, pPreItem, and the result is not
    // freed, unlike items from the exported GetFirstItem.
    ConfigItemEx *head = Store()->GetFirstItem("svc", a.get());
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->szRecordID, "m");
    EXPECT_EQ(head->pPreItem, nullptr);
    // Appending n makes the list m, t, n, so the next removal takes t from the middle and has to
    // join m and n.
    ASSERT_TRUE(Add("svc", a.get(), "n", "n"));
    ASSERT_TRUE(Store()->RmvCfgData("svc", a.get(), "t"));
    EXPECT_EQ(Walk("svc", a.get()), (std::vector<std::string>{"m", "n"}));
}

TEST_F(StoreTest, DigestInputAndIdListAreInIdOrder)
{
    ObjPtr a = Obj("a");
    ASSERT_EQ(RegisterConfigObject("svc", a.get(), nullptr, nullptr), 0);
    ASSERT_TRUE(Add("svc", a.get(), "b", "2"));
    ASSERT_TRUE(Add("svc", a.get(), "a10", "1"));
    ASSERT_TRUE(Add("svc", a.get(), "a9", "3"));
    // Ids compare character by character, not as numbers: a10 precedes a9 because 1 sorts before
    // 9, and b comes last. Their texts 1, 3 and 2 join to "132"; insertion order would give "213".
    EXPECT_EQ(Store()->GetCfgObjData("svc", a.get()), "132");
    RecIDNode *list = GetRecIDList("svc", a.get());
    std::vector<std::string> ids;
    for (RecIDNode *n = list; n != nullptr; n = n->pNext) {
        ids.push_back(n->szRecordID);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a10", "a9", "b"}));
    FreeRecIDList(&list);
    EXPECT_EQ(list, nullptr);
}

TEST_F(StoreTest, WalkFunctions)
{
    ObjPtr a = Obj("a");
    ASSERT_EQ(RegisterConfigObject("svc", a.get(), nullptr, nullptr), 0);
    for (const char *id : {"z", "y", "x"}) {
        ASSERT_TRUE(Add("svc", a.get(), id, id));
    }
    // Hosts wrap the walk in the lock; the functions take it again inside.
    AcquireLock();
    EXPECT_EQ(Walk("svc", a.get()), (std::vector<std::string>{"z", "y", "x"}));
    ItemPtr last(GetLastItem("svc", a.get()));
    ReleaseLock();
    ASSERT_TRUE(last);
    EXPECT_STREQ(last->szRecordID, "x");
    // A marker address that is compared but never dereferenced. If it is still in place after a
    // call, the function did not write to its output.
    ConfigItem *sentinel = reinterpret_cast<ConfigItem *>(0x1);
    ConfigItem *out = sentinel;
    EXPECT_EQ(GetNextItem(last.get(), &out), -1);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(GetPreItem(last.get(), &out), 0);
    // Has to stop the test on failure, because the next line would dereference the marker.
    ASSERT_NE(out, sentinel);
    EXPECT_STREQ(out->szRecordID, "y");
    FreeConfigItem(out);
    ItemPtr first(GetFirstItem("svc", a.get()));
    out = sentinel;
    EXPECT_EQ(GetPreItem(first.get(), &out), -1);
    EXPECT_EQ(out, sentinel);
    // A record built by hand, whose id is not in the store, has no neighbours to return.
    ItemPtr stranger(AllocConfigItem("nope", "", 0));
    EXPECT_EQ(GetNextItem(stranger.get(), &out), -1);
    EXPECT_EQ(GetNextItem(nullptr, &out), -1);
    EXPECT_EQ(GetNextItem(first.get(), nullptr), -1);
    EXPECT_EQ(GetItemByRecID(nullptr), nullptr);
    EXPECT_EQ(GetItemByRecID("nope"), nullptr);
}

TEST_F(StoreTest, SameIdInTwoObjectsStaysApart)
{
    ObjPtr a = Obj("a");
    ObjPtr b = Obj("b");
    ASSERT_EQ(RegisterConfigObject("svc", a.get(), nullptr, nullptr), 0);
    ASSERT_EQ(RegisterConfigObject("svc", b.get(), nullptr, nullptr), 0);
    ASSERT_TRUE(Add("svc", a.get(), "id", "a-text"));
    ASSERT_TRUE(Add("svc", b.get(), "id", "b-text"));
    ASSERT_TRUE(Mod("svc", b.get(), "id", "b2"));
    // The lookup is limited to one object; GetItemByRecID receives only an id and could not say
    // which of the two records is meant.
    EXPECT_STREQ(Store()->GetItemInObject("svc", a.get(), "id")->szConfigData, "a-text");
    EXPECT_STREQ(Store()->GetItemInObject("svc", b.get(), "id")->szConfigData, "b2");
    ASSERT_TRUE(Store()->RmvCfgData("svc", b.get(), "id"));
    EXPECT_NE(Store()->GetItemInObject("svc", a.get(), "id"), nullptr);
}

TEST_F(StoreTest, CheckCfgDataComparesIdsExactly)
{
    ObjPtr a = Obj("a");
    ASSERT_EQ(RegisterConfigObject("svc", a.get(), nullptr, nullptr), 0);
    for (const char *id : {"a1", "a10", "b_c", "c"}) {
        ASSERT_TRUE(Add("svc", a.get(), id, id));
    }
    ConfigItemList removed;
    // The list names the ids to keep; records missing from it leave the store and go to removed,
    // where the caller frees them. Here a1 is a prefix of a10 and c is contained in b_c, so a
    // substring match would wrongly keep both.
    Store()->CheckCfgData("svc", a.get(), {"a10", "b_c"}, removed);
    std::vector<std::string> gone;
    for (ConfigItem *i : removed) {
        gone.push_back(i->szRecordID);
        FreeConfigItem(i);
    }
    EXPECT_EQ(gone, (std::vector<std::string>{"a1", "c"}));
    EXPECT_EQ(Walk("svc", a.get()), (std::vector<std::string>{"a10", "b_c"}));
}

TEST_F(StoreTest, FinalEmptiesStoreButKeepsLock)
{
    ObjPtr a = Obj("a");
    ASSERT_EQ(RegisterConfigObject("svc", a.get(), nullptr, nullptr), 0);
    ASSERT_TRUE(Add("svc", a.get(), "r", "x"));
    EXPECT_TRUE(Store()->IsActive());
    EXPECT_EQ(TivraFinal(), 0);
    EXPECT_FALSE(Store()->IsActive());
    // Hosts may still take the lock after shutdown, so it has to outlive the store's contents.
    AcquireLock();
    EXPECT_EQ(GetItemByRecID("r"), nullptr);
    // UINT32_MAX rather than 0 shows that the registration is gone too, not just the records.
    EXPECT_EQ(GetConfigItemCount("svc", a.get()), UINT32_MAX);
    ReleaseLock();
}
