// The Base64 coder, the reply tests and the give-up path of a reply that
// cannot be decoded at all.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AlarmManager.h"
#include "AlmJsonParser.h"
#include "AlmPmaInterface.h"
#include "Base64.h"
#include "RestClientExtern.h"

// The give-up test asks for a buffer that cannot be had: under
// AddressSanitizer the allocation must fail as it does in production.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

std::string Enc(const std::string &in)
{
    std::vector<char> out(in.size() * 2 + 8, '\0');
    unsigned len = 0;
    EXPECT_EQ(tzo_alm_base64_encode(const_cast<char *>(in.data()), static_cast<int>(in.size()), out.data(), &len), 0);
    EXPECT_EQ(len, 4 * ((in.size() + 2) / 3));
    return std::string(out.data(), len);
}

// Decodes inlen characters of text into a buffer with guard bytes after
// 3 x inlen / 4; the guards must stay untouched.
int Dec(const std::string &text, int inlen, std::string &out)
{
    size_t room = static_cast<size_t>(inlen < 0 ? 0 : inlen) * 3 / 4;
    std::vector<char> buf(room + 16, '\x5a');
    int n = -7;
    int rc = tzo_alm_base64_decode(const_cast<char *>(text.c_str()), inlen, buf.data(), &n);
    for (size_t i = room; i < buf.size(); ++i) {
        EXPECT_EQ(buf[i], '\x5a') << "written past 3 x inlen / 4 at " << i;
    }
    out = rc == 0 ? std::string(buf.data(), static_cast<size_t>(n)) : "";
    return rc;
}

TEST(Base64, EncodesLikeRfc4648)
{
    EXPECT_EQ(Enc("abc"), "YWJj");
    EXPECT_EQ(Enc("a"), "YQ==");
    EXPECT_EQ(Enc("ab"), "YWI=");
    EXPECT_EQ(Enc(""), "");
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    std::vector<unsigned char> ref(400);
    int n = EVP_EncodeBlock(ref.data(), reinterpret_cast<const unsigned char *>(all.data()), 256);
    EXPECT_EQ(Enc(all), std::string(reinterpret_cast<char *>(ref.data()), static_cast<size_t>(n)));
    unsigned len = 0;
    char out[8];
    EXPECT_EQ(tzo_alm_base64_encode(nullptr, 1, out, &len), -1);
    EXPECT_EQ(tzo_alm_base64_encode(out, 1, nullptr, &len), -1);
}

TEST(Base64, DecodeCases)
{
    struct Case {
        std::string text;
        int inlen;
        int rc;
        std::string out;
    } cases[] = {
        {"YWJj", 4, 0, "abc"},
        {"YQ==", 4, 0, "a"},
        {"YWI=", 4, 0, "ab"},
        {"YWJ", 3, -1, ""},                // not a multiple of 4
        {"YWJj\n", 5, -1, ""},             // a line break making up the length still counts
        {"YW\nJj  YWJj", 12, 0, "abcabc"}, // blanks inside are skipped
        {"YW\r\nJjYQ", 8, 0, "abc"},       // an incomplete last group writes nothing
        {"YW*j", 4, -1, ""},
        {"YW\xc3\xa9", 4, -1, ""},                   // bytes of 128 and more
        {"YWJjYWJj", 4, 0, "abc"},                   // bounded by the length, not by the terminator
        {std::string("YWJj\0YWJj", 9), 8, 0, "abc"}, // a zero byte ends the text
        {"", 0, 0, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(Dec(c.text, c.inlen, out), c.rc) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    int n = 0;
    char buf[4];
    EXPECT_EQ(tzo_alm_base64_decode(nullptr, 4, buf, &n), -1);
}

TEST(Base64, RoundTrip)
{
    std::string data;
    for (int i = 0; i < 3000; ++i) {
        data += static_cast<char>((i * 7919) & 0xff);
        std::string enc = Enc(data.substr(0, static_cast<size_t>(i) % 97));
        std::string dec;
        ASSERT_EQ(Dec(enc, static_cast<int>(enc.size()), dec), 0);
        ASSERT_EQ(dec, data.substr(0, static_cast<size_t>(i) % 97));
    }
}

TEST(AgentReplies, ReturnCodes)
{
    struct Case {
        const char *text;
        const char *legacy;
        const char *ex;
    } cases[] = {
        {"{\"returncode\":\"OK\"}", "OK", ""},
        {"{\"returncode\":\"ok\"}", "ok", ""},
        {"{\"returncode\":0}", "", ""},
        {"{\"retCode\":0}", "", "OK"},
        {"{\"retCode\":\"0\"}", "", "OK"},
        {"{\"retCode\":1}", "", "Failed"},
        {"{\"retCode\":\"1\"}", "", "Failed"},
        {"{\"retCode\":0.5}", "", "Failed"},
        {"{\"retCode\":null}", "", "Failed"},
        {"{}", "", ""},
        {"not json", "", ""},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AlmJsonParser::GetRetCode(c.text), c.legacy) << c.text;
        EXPECT_EQ(AlmJsonParser::GetRetCodeEx(c.text), c.ex) << c.text;
    }
    EXPECT_EQ(AlmJsonParser::GetRetCodeEx(nullptr), "");
}

// A reply whose decoding buffer cannot be allocated ends the batch: its
// records are released once and the batch is empty for the send thread.
TEST(AgentReplies, UndecodableReplyGivesTheBatchUp)
{
    std::list<AlarmModel *> batch;
    for (int i = 0; i < 3; ++i) {
        batch.push_back(static_cast<AlarmModel *>(calloc(1, sizeof(AlarmModel))));
    }
    ST_REST_RESPONSE *response = static_cast<ST_REST_RESPONSE *>(calloc(1, sizeof(ST_REST_RESPONSE)));
    response->retCode = 200;
    response->body = static_cast<REST_UCHAR *>(calloc(1, 8));
    response->body_len = SIZE_MAX / 2; // no buffer of that size can be had
    EXPECT_EQ(AlarmManager::GetInstance()->processRestResponse(batch, response), AlmPmaInterface::REPLY_GIVE_UP);
    EXPECT_TRUE(batch.empty());
}

TEST(AgentReplies, AcceptedReplyReleasesTheBatch)
{
    std::list<AlarmModel *> batch{static_cast<AlarmModel *>(calloc(1, sizeof(AlarmModel)))};
    ST_REST_RESPONSE *response = static_cast<ST_REST_RESPONSE *>(calloc(1, sizeof(ST_REST_RESPONSE)));
    response->retCode = 503;
    const char ok[] = "eyJyZXR1cm5jb2RlIjoiT0sifQ=="; // {"returncode":"OK"}
    response->body = static_cast<REST_UCHAR *>(calloc(1, sizeof(ok)));
    memcpy(response->body, ok, sizeof(ok));
    response->body_len = sizeof(ok) - 1;
    EXPECT_EQ(AlarmManager::GetInstance()->processRestResponse(batch, response), AlmPmaInterface::REPLY_ACCEPTED);
    EXPECT_TRUE(batch.empty());
}

} // namespace
