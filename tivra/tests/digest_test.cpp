// The object digest against SHA-512 over the concatenated texts computed
// here independently, and object lookups in a store of many objects.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataModel.h"
#include "PmaInterface.h"
#include "RecordDigest.h"
#include "tivra.h"

namespace {

struct ObjDeleter {
    void operator()(ConfigObject *o) const { FreeConfigObject(o); }
};
using ObjPtr = std::unique_ptr<ConfigObject, ObjDeleter>;

ObjPtr Obj(const std::string &name, TIVRA_OBJECT_OWN own = TIVRA_OBJECT_PUBLIC, const char *ver = "1.0")
{
    return ObjPtr(AllocConfigObject(ver, own, name.c_str(), static_cast<unsigned>(name.size())));
}

DataModel *Store()
{
    return DataModel::GetInstance();
}

// SHA-512 in Base64 of `text`, "" for an empty text, as the centre computes it.
std::string Reference(const std::string &text)
{
    if (text.empty()) {
        return "";
    }
    unsigned char digest[64];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha512(), nullptr);
    unsigned char out[89];
    int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
    return std::string(reinterpret_cast<char *>(out), static_cast<size_t>(n));
}

class DigestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Store()->Initialize()); }
    void TearDown() override { Store()->Fianlize(); }
};

using Records = std::vector<std::pair<std::string, std::string>>; // id, text, in insertion order

// `count` records of the texts `textOf(i)`, with ids that sort as i does,
// in an insertion order that is not the id order.
Records Numbered(size_t count, const std::function<std::string(size_t)> &textOf)
{
    Records out;
    for (size_t n = 0; n < count; ++n) {
        size_t i = (n * 7919) % count;
        char id[16];
        snprintf(id, sizeof id, "r%07zu", i);
        out.emplace_back(id, textOf(i));
    }
    return out;
}

// Fills the object with the records and returns their texts concatenated
// in id order (with the modifications applied).
std::string Fill(const ConfigObject *o, const Records &records, const Records &modified = {})
{
    std::map<std::string, std::string> sorted;
    Store()->AcquireLock();
    for (const auto &r : records) {
        EXPECT_TRUE(
            Store()->AddCfgData("svc", o, r.first.c_str(), r.second.c_str(), static_cast<unsigned>(r.second.size())));
        sorted[r.first] = r.second;
    }
    for (const auto &r : modified) {
        EXPECT_TRUE(
            Store()->ModCfgData("svc", o, r.first.c_str(), r.second.c_str(), static_cast<unsigned>(r.second.size())));
        sorted[r.first] = r.second;
    }
    Store()->ReleaseLock();
    std::string concatenated;
    for (const auto &kv : sorted) {
        concatenated += kv.second;
    }
    return concatenated;
}

struct DigestCase {
    const char *name;
    Records records;
};

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

// `count` texts of `textLen` to `textLen` + 4 bytes.
Records Many(size_t count, size_t textLen)
{
    return Numbered(count, [textLen](size_t i) { return Repeat(static_cast<char>('a' + i % 26), textLen + i % 5); });
}

TEST_F(DigestTest, EqualsTheDigestOfTheConcatenatedTextsInIdOrder)
{
    const std::vector<DigestCase> cases = {
        {"no records", {}},
        {"only empty texts", {{"a", ""}, {"b", ""}}},
        {"one record", {{"abc", "abc"}}},
        {"ids out of order", {{"b", "2"}, {"a", "1"}, {"c", ""}, {"aa", "x"}}},
        {"empty texts between", {{"3", "three"}, {"1", ""}, {"2", "two"}, {"0", ""}}},
        {"texts over the gathering area", {{"big1", Repeat('x', 70000)}, {"big0", Repeat('y', 20000)}, {"s", "s"}}},
        {"many short texts across areas", Many(5000, 97)},
        {"many mid-sized texts", Many(300, 1000)},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(Store()->Initialize());
        ObjPtr target = Obj("target");
        ObjPtr other = Obj("other");
        ASSERT_EQ(0, RegisterConfigObject("svc", target.get(), nullptr, nullptr));
        ASSERT_EQ(0, RegisterConfigObject("svc", other.get(), nullptr, nullptr));
        SCOPED_TRACE(c.name);
        std::string concatenated = Fill(target.get(), c.records);
        // The other object's records, under the same ids, must not count.
        Records noise;
        for (const auto &r : c.records) {
            noise.emplace_back(r.first, "noise");
        }
        Fill(other.get(), noise);
        EXPECT_EQ(Reference(concatenated), PmaInterface::CalCrc("svc", target.get())) << c.name;
        Store()->Fianlize();
    }
}

TEST_F(DigestTest, InPlaceModificationsCountUpToTheirTerminator)
{
    ObjPtr o = Obj("target");
    ASSERT_EQ(0, RegisterConfigObject("svc", o.get(), nullptr, nullptr));
    Store()->AcquireLock();
    ASSERT_TRUE(Store()->AddCfgData("svc", o.get(), "a", "0123456789", 10));
    ASSERT_TRUE(Store()->AddCfgData("svc", o.get(), "b", "tail", 4));
    ASSERT_TRUE(Store()->ModCfgData("svc", o.get(), "a", "xy", 2)); // shorter text in place
    Store()->ReleaseLock();
    EXPECT_EQ(Reference("xytail"), PmaInterface::CalCrc("svc", o.get()));
}

// Objects are found by ownership, version and name among many; the records
// of each stay with their own object. Public and global objects share the
// service key: only their ownership tells them apart.
TEST_F(DigestTest, ManyObjectsKeepTheirOwnRecords)
{
    const int kObjects = 300;
    Store()->AcquireLock();
    for (int n = 0; n < kObjects; ++n) {
        std::string name = "obj" + std::to_string(n);
        for (const char *ver : {"1.0", "2.0"}) {
            for (TIVRA_OBJECT_OWN own : {TIVRA_OBJECT_PUBLIC, TIVRA_OBJECT_GLOBAL, TIVRA_OBJECT_PRIVATE}) {
                ObjPtr o = Obj(name, own, ver);
                ASSERT_EQ(0, RegisterConfigObject("svc", o.get(), nullptr, nullptr));
                std::string text = name + "/" + ver + "/" + std::to_string(own);
                ASSERT_TRUE(
                    Store()->AddCfgData("svc", o.get(), "id", text.c_str(), static_cast<unsigned>(text.size())));
            }
        }
    }
    Store()->ReleaseLock();
    for (int n = 0; n < kObjects; n += 37) {
        std::string name = "obj" + std::to_string(n);
        for (const char *ver : {"1.0", "2.0"}) {
            for (TIVRA_OBJECT_OWN own : {TIVRA_OBJECT_PUBLIC, TIVRA_OBJECT_GLOBAL, TIVRA_OBJECT_PRIVATE}) {
                ObjPtr o = Obj(name, own, ver);
                std::string text = name + "/" + ver + "/" + std::to_string(own);
                EXPECT_EQ(Reference(text), PmaInterface::CalCrc("svc", o.get())) << text;
                EXPECT_EQ(1u, GetConfigItemCount("svc", o.get()));
            }
        }
    }
    // A private object of another service is another object.
    ObjPtr privateElsewhere = Obj("obj0", TIVRA_OBJECT_PRIVATE, "1.0");
    EXPECT_EQ(UINT32_MAX, GetConfigItemCount("other-svc", privateElsewhere.get()));
    // After Finalize and Initialize nothing is found any more.
    Store()->Fianlize();
    ASSERT_TRUE(Store()->Initialize());
    ObjPtr gone = Obj("obj0");
    EXPECT_EQ(UINT32_MAX, GetConfigItemCount("svc", gone.get()));
    EXPECT_EQ("", PmaInterface::CalCrc("svc", gone.get()));
}

// Threads of this process, from /proc.
int ThreadCount()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) {
        return -1;
    }
    while (struct dirent *e = readdir(d)) {
        n += e->d_name[0] != '.';
    }
    closedir(d);
    return n;
}

std::string TextOf(size_t i, size_t len)
{
    std::string t(len, static_cast<char>('a' + i % 26));
    if (len > 0) {
        t[0] = static_cast<char>('A' + i % 26);
    }
    return t;
}

// Objects large enough for the second thread, and the sizes around its
// threshold and around the gathered pieces (64 KiB) and long texts (16 KiB,
// hashed in place): the digest is that of the concatenated texts, and the
// thread is gone when the digest is.
TEST_F(DigestTest, LargeObjectsWalkedOnASecondThreadKeepTheDigest)
{
    struct Case {
        const char *name;
        Records records;
        Records modified;
        bool walked;
    };
    auto fixed = [](size_t len) { return [len](size_t i) { return TextOf(i, len); }; };
    // 2048 texts of 32 bytes fill the first piece exactly; the thread walks
    // on when 2048 records or more are left.
    std::vector<Case> cases;
    cases.push_back({"one record short of the thread", Numbered(2048 + 2047, fixed(32)), {}, false});
    cases.push_back({"just enough records for the thread", Numbered(2048 + 2048, fixed(32)), {}, true});
    cases.push_back({"texts filling every piece exactly", Numbered(20000, fixed(64)), {}, true});
    cases.push_back({"texts of every length from 1 to 300",
                     Numbered(12000, [](size_t i) { return TextOf(i, 1 + i % 300); }),
                     {},
                     true});
    // After 5000 short texts, runs of long texts longer than the queue,
    // at, below and above the in-place length, with short ones between.
    cases.push_back({"long texts in the walked part",
                     Numbered(5200,
                              [](size_t i) {
                                  if (i < 5000) {
                                      return TextOf(i, 40);
                                  }
                                  static const size_t kLens[] = {16384, 16384, 16383, 70000, 5};
                                  return TextOf(i, i < 5040 ? 16384 : kLens[i % 5]);
                              }),
                     {},
                     true});
    Records sparse = Numbered(6000, [](size_t i) { return i % 7 == 0 ? std::string() : TextOf(i, 90); });
    Records shorter;
    for (size_t i = 11; i < 6000; i += 11) {
        char id[16];
        snprintf(id, sizeof id, "r%07zu", i);
        shorter.emplace_back(id, TextOf(i + 1, i % 3)); // in place, up to its new terminator
    }
    cases.push_back({"empty and shortened texts in the walked part", sparse, shorter, true});
    cases.push_back({"pieces enough to reuse every buffer", Numbered(30000, fixed(100)), {}, true});

    for (const auto &c : cases) {
        ASSERT_TRUE(Store()->Initialize());
        ObjPtr o = Obj("target");
        ASSERT_EQ(0, RegisterConfigObject("svc", o.get(), nullptr, nullptr));
        std::string concatenated = Fill(o.get(), c.records, c.modified);

        int threads = ThreadCount();
        EXPECT_EQ(Reference(concatenated), PmaInterface::CalCrc("svc", o.get())) << c.name;
        EXPECT_EQ(threads, ThreadCount()) << c.name;

        // The same walk, to see that the case takes the path it is for.
        unsigned char digest[64];
        RecordDigestRun run;
        Store()->AcquireLock();
        const ConfigItemMap *items = Store()->GetCfgObjRecords("svc", o.get());
        ASSERT_NE(items, nullptr);
        EXPECT_TRUE(DigestRecords(*items, digest, &run)) << c.name;
        Store()->ReleaseLock();
        EXPECT_EQ(c.walked, run.walked) << c.name;
        EXPECT_EQ(concatenated.size(), run.bytes) << c.name;
        EXPECT_EQ(threads, ThreadCount()) << c.name;
        Store()->Fianlize();
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KPZ_UNDER_SANITIZER 1
#endif

#ifndef KPZ_UNDER_SANITIZER
// Size of this process's address space, from /proc.
size_t AddressSpace()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 7, "VmSize:") == 0) {
            return static_cast<size_t>(strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
        }
    }
    return 0;
}

// The exit code of the check below, run in the child: 0 when the walk
// stayed on the calling thread and the digest is the expected one.
int DigestWithoutRoomForAThread(const ConfigObject *o, size_t bytes, const std::string &expected)
{
    // Room for the gathering areas, not for a thread's stack.
    pthread_attr_t attr;
    size_t stack = 0;
    if (pthread_getattr_default_np(&attr) != 0 || pthread_attr_getstacksize(&attr, &stack) != 0) {
        return 2;
    }
    (void)pthread_attr_destroy(&attr);
    rlimit limit = {AddressSpace() + stack / 2, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        return 2;
    }
    unsigned char digest[64];
    RecordDigestRun run;
    Store()->AcquireLock();
    bool ok = DigestRecords(*Store()->GetCfgObjRecords("svc", o), digest, &run);
    Store()->ReleaseLock();
    if (!ok || run.walked || run.bytes != bytes) {
        return 3;
    }
    return PmaInterface::CalCrc("svc", o) == expected ? 0 : 4;
}

#endif

// With no room for a thread's stack the walk stays on the calling thread,
// with the same digest. Run in a fresh process, where no stack of an ended
// thread is kept for reuse.
TEST_F(DigestTest, WithoutASecondThreadTheCallingThreadWalks)
{
#ifdef KPZ_UNDER_SANITIZER
    GTEST_SKIP() << "address-space limits do not mix with the sanitizers' shadow memory";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ObjPtr o = Obj("target");
    ASSERT_EQ(0, RegisterConfigObject("svc", o.get(), nullptr, nullptr));
    std::string concatenated = Fill(o.get(), Numbered(20000, [](size_t i) { return TextOf(i, 50); }));
    std::string expected = Reference(concatenated);
    EXPECT_EXIT(_exit(DigestWithoutRoomForAThread(o.get(), concatenated.size(), expected)),
                ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
