// The object digest against SHA-512 over the concatenated texts computed
// here independently, and object lookups in a store of many objects.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataModel.h"
#include "PmaInterface.h"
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
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha512(), NULL);
    unsigned char out[89];
    int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
    return std::string(reinterpret_cast<char *>(out), static_cast<size_t>(n));
}

class DigestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Store()->Initialize()); }
    void TearDown() override { Store()->Fianlize(); }
};

struct DigestCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> records; // id, text, in insertion order
};

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

std::vector<std::pair<std::string, std::string>> Many(size_t count, size_t textLen)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < count; ++i) {
        // Inserted in an order that is not the id order.
        size_t k = (i * 7919) % count;
        char id[16];
        snprintf(id, sizeof id, "r%06zu", k);
        out.emplace_back(id, Repeat(static_cast<char>('a' + k % 26), textLen + k % 5));
    }
    return out;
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
        ASSERT_EQ(0, RegisterConfigObject("svc", target.get(), NULL, NULL));
        ASSERT_EQ(0, RegisterConfigObject("svc", other.get(), NULL, NULL));
        std::map<std::string, std::string> sorted;
        Store()->AcquireLock();
        for (const auto &r : c.records) {
            ASSERT_TRUE(Store()->AddCfgData("svc", target.get(), r.first.c_str(), r.second.c_str(),
                                            static_cast<unsigned>(r.second.size())))
                << c.name;
            sorted[r.first] = r.second;
            // The other object's records must not count.
            Store()->AddCfgData("svc", other.get(), r.first.c_str(), "noise", 5);
        }
        Store()->ReleaseLock();
        std::string concatenated;
        for (const auto &kv : sorted) {
            concatenated += kv.second;
        }
        EXPECT_EQ(Reference(concatenated), PmaInterface::CalCrc("svc", target.get())) << c.name;
        Store()->Fianlize();
    }
}

TEST_F(DigestTest, InPlaceModificationsCountUpToTheirTerminator)
{
    ObjPtr o = Obj("target");
    ASSERT_EQ(0, RegisterConfigObject("svc", o.get(), NULL, NULL));
    Store()->AcquireLock();
    ASSERT_TRUE(Store()->AddCfgData("svc", o.get(), "a", "0123456789", 10));
    ASSERT_TRUE(Store()->AddCfgData("svc", o.get(), "b", "tail", 4));
    ASSERT_TRUE(Store()->ModCfgData("svc", o.get(), "a", "xy", 2)); // shorter text in place
    Store()->ReleaseLock();
    EXPECT_EQ(Reference("xytail"), PmaInterface::CalCrc("svc", o.get()));
}

// Objects are found by ownership, version and name among many; the records
// of each stay with their own object.
TEST_F(DigestTest, ManyObjectsKeepTheirOwnRecords)
{
    const int kObjects = 300;
    Store()->AcquireLock();
    for (int n = 0; n < kObjects; ++n) {
        std::string name = "obj" + std::to_string(n);
        for (const char *ver : {"1.0", "2.0"}) {
            for (TIVRA_OBJECT_OWN own : {TIVRA_OBJECT_PUBLIC, TIVRA_OBJECT_PRIVATE}) {
                ObjPtr o = Obj(name, own, ver);
                ASSERT_EQ(0, RegisterConfigObject("svc", o.get(), NULL, NULL));
                std::string text = name + "/" + ver + "/" + std::to_string(own);
                ASSERT_TRUE(Store()->AddCfgData("svc", o.get(), "id", text.c_str(), static_cast<unsigned>(text.size())));
            }
        }
    }
    Store()->ReleaseLock();
    for (int n = 0; n < kObjects; n += 37) {
        std::string name = "obj" + std::to_string(n);
        for (const char *ver : {"1.0", "2.0"}) {
            for (TIVRA_OBJECT_OWN own : {TIVRA_OBJECT_PUBLIC, TIVRA_OBJECT_PRIVATE}) {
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

} // namespace
