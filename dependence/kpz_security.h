/*
 * HTTP Digest (RFC 2617, MD5) helpers of the platform security library.
 * Every text argument is NUL-terminated and must not be NULL; results are
 * 32 lower-case hex digits and a NUL written into the caller's 33 bytes.
 * Both return 0 on success and non-zero on failure.
 */
#ifndef KPZ_SECURITY_H
#define KPZ_SECURITY_H

#ifdef __cplusplus
extern "C" {
#endif

#define KPZ_SECURITY_HASHHEX_LEN 33

/* HA1 = MD5(user:realm:password); for "md5-sess",
 * HA1 = MD5(MD5(user:realm:password):nonce:cnonce). */
int KPZ_Security_Http_MD5_DigestCalcHA1(const char *pszAlg, const char *pszUserName, const char *pszRealm,
                                        const char *pszPassword, const char *pszNonce, const char *pszCNonce,
                                        char *pszSessionKey);

/* request-digest over HA1, the nonce and HA2 = MD5(method:uri[:HEntity]);
 * with a qop, nonce count, client nonce and qop enter the digest too. */
int KPZ_Security_Http_MD5_DigestCalcResponse(const char *pszHA1, const char *pszNonce, const char *pszNonceCount,
                                             const char *pszCNonce, const char *pszQop, const char *pszMethod,
                                             const char *pszDigestUri, const char *pszHEntity, char *pszResponse);

#ifdef __cplusplus
}
#endif

#endif
