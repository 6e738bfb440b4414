// RFC 2617 digest computation over OpenSSL's EVP MD5.
#include "kpz_security.h"

#include <string.h>
#include <strings.h>

#include <openssl/evp.h>

// Computes the two hashes of HTTP Digest authentication in steps that the caller chains. The HA1
// function turns the credentials into a hex key, and the caller hands that key to the response
// function together with the request data. Both build their input through Md5Hex, which joins
// fields with ':', and both return 0 on success and 1 on a null argument or a failed digest.
// Nothing is kept between calls; the result goes into the caller's buffer, which needs
// KPZ_SECURITY_HASHHEX_LEN bytes.
#define KPZ_SECURITY_API extern "C" __attribute__((visibility("default")))

namespace {

const unsigned int kMd5Len = 16;

// MD5 over the given pieces joined by ':'; lower-case hex into out (33 bytes).
bool Md5Hex(const char *const *pieces, size_t count, char *out)
{
    // The context is heap memory, so later failures are carried in ok down to the single free
    // instead of returning early.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    bool ok = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    // The separator precedes each piece but the first, so an empty piece still keeps its colon:
    // "u", "", "p" is hashed as "u::p".
    for (size_t i = 0; ok && i < count; ++i) {
        if (i > 0) {
            ok = EVP_DigestUpdate(ctx, ":", 1) == 1;
        }
        if (ok) {
            ok = EVP_DigestUpdate(ctx, pieces[i], strlen(pieces[i])) == 1;
        }
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // out is written only after this check, so a failed digest leaves it untouched.
    ok = ok && EVP_DigestFinal_ex(ctx, md, &len) == 1 && len == kMd5Len;
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        return false;
    }
    static const char hex[] = "0123456789abcdef";
    // High nibble first: the byte 0xd4 becomes 'd' then '4'.
    for (unsigned int i = 0; i < kMd5Len; ++i) {
        out[2 * i] = hex[md[i] >> 4];
        out[2 * i + 1] = hex[md[i] & 0x0f];
    }
    out[2 * kMd5Len] = '\0';
    return true;
}

} // namespace

KPZ_SECURITY_API int KPZ_Security_Http_MD5_DigestCalcHA1(const char *pszAlg, const char *pszUserName,
                                                         const char *pszRealm, const char *pszPassword,
                                                         const char *pszNonce, const char *pszCNonce,
                                                         char *pszSessionKey)
{
    if (pszAlg == nullptr || pszUserName == nullptr || pszRealm == nullptr || pszPassword == nullptr ||
        pszNonce == nullptr || pszCNonce == nullptr || pszSessionKey == nullptr) {
        return 1;
    }
    char ha1[KPZ_SECURITY_HASHHEX_LEN];
    const char *userPieces[] = {pszUserName, pszRealm, pszPassword};
    if (!Md5Hex(userPieces, 3, ha1)) {
        return 1;
    }
    // Case is ignored, and any other name, the empty one included, yields the plain HA1.
    if (strcasecmp(pszAlg, "md5-sess") == 0) {
        // The first hash goes in as its 32 hex characters, not as 16 raw bytes.
        const char *sessPieces[] = {ha1, pszNonce, pszCNonce};
        return Md5Hex(sessPieces, 3, pszSessionKey) ? 0 : 1;
    }
    // sizeof covers the terminator as well.
    memcpy(pszSessionKey, ha1, sizeof(ha1));
    return 0;
}

KPZ_SECURITY_API int KPZ_Security_Http_MD5_DigestCalcResponse(const char *pszHA1, const char *pszNonce,
                                                              const char *pszNonceCount, const char *pszCNonce,
                                                              const char *pszQop, const char *pszMethod,
                                                              const char *pszDigestUri, const char *pszHEntity,
                                                              char *pszResponse)
{
    // A missing qop is passed as "", not as null.
    if (pszHA1 == nullptr || pszNonce == nullptr || pszNonceCount == nullptr || pszCNonce == nullptr ||
        pszQop == nullptr || pszMethod == nullptr || pszDigestUri == nullptr || pszHEntity == nullptr ||
        pszResponse == nullptr) {
        return 1;
    }
    char ha2[KPZ_SECURITY_HASHHEX_LEN];
    // The entity hash comes last so that a count of 2 drops it, leaving for example
    // "GET:/dir/index.html".
    const char *ha2Pieces[] = {pszMethod, pszDigestUri, pszHEntity};
    // Only "auth-int" protects the entity body.
    const size_t ha2Count = strcasecmp(pszQop, "auth-int") == 0 ? 3 : 2;
    if (!Md5Hex(ha2Pieces, ha2Count, ha2)) {
        return 1;
    }
    if (*pszQop != '\0') {
        // qop is hashed exactly as the caller spelled it, although the auth-int comparison above
        // ignores case.
        const char *pieces[] = {pszHA1, pszNonce, pszNonceCount, pszCNonce, pszQop, ha2};
        return Md5Hex(pieces, 6, pszResponse) ? 0 : 1;
    }
    // Without a qop the nonce count and client nonce stay out of the hash, yet they must still be
    // non-null.
    const char *pieces[] = {pszHA1, pszNonce, ha2};
    return Md5Hex(pieces, 3, pszResponse) ? 0 : 1;
}
