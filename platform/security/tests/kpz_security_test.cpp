// Digest vectors: RFC 2617's own example and values computed with Python's
// hashlib for the branches the RFC does not illustrate.
#include "kpz_security.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Checks the digest functions against fixed hex strings and checks that they refuse null pointers.
// The constants are the shared credentials, and two helpers wrap the C calls so that a test can
// compare std::string values. The key from Ha1 is fed into Response, just as a real caller chains
// the two functions. The tests keep no state between them and can run in any order.
const char *kUser = "Mufasa";
const char *kRealm = "testrealm@host.com";
const char *kPassword = "Circle Of Life";
const char *kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
const char *kCnonce = "0a4f113b";

// Only the algorithm name varies; the other inputs come from the constants above.
std::string Ha1(const char *alg)
{
    char out[KPZ_SECURITY_HASHHEX_LEN];
    // Prefilling with 'x' exposes a missing terminator: strnlen would then run to the end of the
    // array and the comparison would fail on the extra characters.
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(0, KPZ_Security_Http_MD5_DigestCalcHA1(alg, kUser, kRealm, kPassword, kNonce, kCnonce, out));
    return std::string(out, strnlen(out, sizeof(out)));
}

// The nonce comes last here, unlike in the wrapped function, so that it can default to kNonce.
std::string Response(const std::string &ha1, const char *nc, const char *cnonce, const char *qop, const char *method,
                     const char *uri, const char *hentity, const char *nonce = kNonce)
{
    char out[KPZ_SECURITY_HASHHEX_LEN];
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(0,
              KPZ_Security_Http_MD5_DigestCalcResponse(ha1.c_str(), nonce, nc, cnonce, qop, method, uri, hentity, out));
    return std::string(out, strnlen(out, sizeof(out)));
}

TEST(KpzSecurityDigest, Rfc2617Vectors)
{
    // An empty algorithm name takes the same path as "MD5", which the next check confirms.
    const std::string ha1 = Ha1("");
    EXPECT_EQ("939e7578ed9e3c518a452acee763bce9", ha1);
    EXPECT_EQ(ha1, Ha1("MD5"));
    // The RFC's example, with qop="auth".
    EXPECT_EQ("6629fae49393a05397450978507c4ef1",
              Response(ha1, "00000001", kCnonce, "auth", "GET", "/dir/index.html", ""));
    // The qop-less form a client without nonce counting sends.
    EXPECT_EQ("670fd8c2df070c60b045671b8b24ff02", Response(ha1, "", "", "", "GET", "/dir/index.html", ""));
}

TEST(KpzSecurityDigest, SessionKeyAndIntegrityBranches)
{
    // Two spellings with one expected value pin down the case-insensitive match.
    EXPECT_EQ("5edb191b66dce1584c16cb7e7346fcee", Ha1("md5-sess"));
    EXPECT_EQ("5edb191b66dce1584c16cb7e7346fcee", Ha1("MD5-sess"));
    // auth-int folds the entity hash (here of an empty body) into HA2.
    EXPECT_EQ("300a93ab51aec3aed798376f1fe4e97b", Response(Ha1(""), "00000002", "cn", "auth-int", "POST", "/up",
                                                           "d41d8cd98f00b204e9800998ecf8427e", "nonce1"));
}

TEST(KpzSecurityDigest, NullArgumentsFail)
{
    char out[KPZ_SECURITY_HASHHEX_LEN] = "";
    // The loops read only the first six entries; the closing nullptr is not used.
    const char *a[7] = {"", "u", "r", "p", "n", "c", nullptr};
    // One argument at a time becomes null while the others stay valid, so a failure can only come
    // from that null.
    for (int i = 0; i < 6; ++i) {
        const char *args[6];
        for (int j = 0; j < 6; ++j) {
            args[j] = (j == i) ? nullptr : a[j];
        }
        EXPECT_NE(0, KPZ_Security_Http_MD5_DigestCalcHA1(args[0], args[1], args[2], args[3], args[4], args[5], out))
            << "argument " << i;
    }
    // The output pointer is not part of the loop and gets its own call.
    EXPECT_NE(0, KPZ_Security_Http_MD5_DigestCalcHA1("", "u", "r", "p", "n", "c", nullptr));
    // The empty strings are valid values, including the empty qop, so they cannot cause the
    // expected failure themselves.
    const char *b[8] = {"0123456789abcdef0123456789abcdef", "n", "", "", "", "GET", "/", ""};
    for (int i = 0; i < 8; ++i) {
        const char *args[8];
        for (int j = 0; j < 8; ++j) {
            args[j] = (j == i) ? nullptr : b[j];
        }
        EXPECT_NE(0, KPZ_Security_Http_MD5_DigestCalcResponse(args[0], args[1], args[2], args[3], args[4], args[5],
                                                              args[6], args[7], out))
            << "argument " << i;
    }
    // All inputs are valid here and only the output buffer is null.
    EXPECT_NE(0, KPZ_Security_Http_MD5_DigestCalcResponse(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], nullptr));
}

} // namespace
