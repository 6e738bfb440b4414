// Server TLS: certificate chain and key from REST_TLS_CERT / REST_TLS_KEY, or
// a self-signed certificate made in memory once per process; clients are
// verified against REST_TLS_CLIENT_CA unless REST_TLS_VERIFY_CLIENT=0.
#include "RestTls.h"

#include <mutex>
#include <string>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "RestInternal.h"

namespace rest {
namespace {

// The server's threads and the clients' callers may still be inside OpenSSL
// while the process exits; OpenSSL's exit handler would free its state under
// them. Whichever first call of OpenSSL in the process decides whether that
// handler is registered, so the library decides it when it is loaded.
__attribute__((constructor)) void InitOpenSslWithoutExitHandler()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

struct Ephemeral {
    std::mutex mtx;
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
};

// Never destroyed: server threads may still use it while the process exits.
Ephemeral &EphemeralState()
{
    static Ephemeral *e = new Ephemeral;
    return *e;
}

bool AddExt(X509 *cert, int nid, const char *value)
{
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (ext == nullptr) {
        return false;
    }
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

bool MakeEphemeral(X509 **certOut, EVP_PKEY **keyOut)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    bool ok = key != nullptr && cert != nullptr;
    unsigned char serial[16];
    BIGNUM *bn = nullptr;
    if (ok) {
        ok = RAND_bytes(serial, sizeof(serial)) == 1;
        serial[0] &= 0x7f; // positive
    }
    if (ok) {
        bn = BN_bin2bn(serial, sizeof(serial), nullptr);
        ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    }
    if (ok) {
        X509_NAME *name = X509_get_subject_name(cert);
        ok = X509_set_version(cert, 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
             X509_gmtime_adj(X509_getm_notAfter(cert), 3650L * 24 * 3600) != nullptr &&
             X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char *>("librest ephemeral"), -1, -1, 0) == 1 &&
             X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, key) == 1 &&
             AddExt(cert, NID_basic_constraints, "critical,CA:FALSE") &&
             AddExt(cert, NID_ext_key_usage, "serverAuth") && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    BN_free(bn);
    if (!ok) {
        X509_free(cert);
        EVP_PKEY_free(key);
        return false;
    }
    *certOut = cert;
    *keyOut = key;
    return true;
}

bool UseEphemeral(SSL_CTX &ctx)
{
    Ephemeral &e = EphemeralState();
    std::lock_guard<std::mutex> lock(e.mtx);
    if (e.cert == nullptr) {
        if (!MakeEphemeral(&e.cert, &e.key)) {
            Warn("error: cannot make the ephemeral server certificate");
            return false;
        }
        Warn("warning: REST_TLS_CERT and REST_TLS_KEY are not set; serving with an ephemeral "
             "self-signed certificate that no client can verify");
    }
    return SSL_CTX_use_certificate(&ctx, e.cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, e.key) == 1;
}

bool UseFiles(SSL_CTX &ctx, const std::string &cert, const std::string &key)
{
    if (SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1) {
        Warn("error: cannot load the certificate chain of REST_TLS_CERT (%s)", cert.c_str());
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(&ctx) != 1) {
        Warn("error: cannot load the key of REST_TLS_KEY (%s) or it does not match the certificate", key.c_str());
        return false;
    }
    return true;
}

int SetupClientVerify(SSL_CTX &ctx, const ClientVerify &verify)
{
    if (!verify.on) {
        static std::once_flag once;
        std::call_once(once, [] {
            Warn("warning: REST_TLS_VERIFY_CLIENT=0: client certificates are not verified, any "
                 "peer that reaches the port may call the registered resources");
        });
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_NONE, nullptr);
        return REST_OK;
    }
    if (SSL_CTX_load_verify_locations(&ctx, verify.ca.c_str(), nullptr) != 1) {
        Warn("error: cannot load the CA file of REST_TLS_CLIENT_CA (%s)", verify.ca.c_str());
        return REST_ERR_TLS;
    }
    // Tells clients which CAs are accepted, so they can pick their certificate.
    STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(verify.ca.c_str());
    if (names != nullptr) {
        SSL_CTX_set_client_CA_list(&ctx, names);
    }
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return REST_OK;
}

} // namespace

int ReadClientVerify(ClientVerify *verify)
{
    verify->on = Env("REST_TLS_VERIFY_CLIENT") != "0";
    verify->ca = verify->on ? Env("REST_TLS_CLIENT_CA") : std::string();
    if (verify->on && verify->ca.empty()) {
        // The caller retries every second; one line a minute says it all.
        static RateLimit s_once;
        if (s_once.Allow(60)) {
            Warn("error: %s; the server does not start (set it, or set REST_TLS_VERIFY_CLIENT=0 "
                 "to serve unverified clients)",
                 kNoClientCaText);
        }
        return REST_ERR_NO_CLIENT_CA;
    }
    return REST_OK;
}

int SetupServerCtx(SSL_CTX &ctx, const ClientVerify &verify)
{
    ERR_clear_error();
    if (SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) != 1) {
        return REST_ERR_TLS;
    }
    std::string cert = Env("REST_TLS_CERT");
    std::string key = Env("REST_TLS_KEY");
    bool ok;
    if (cert.empty() && key.empty()) {
        ok = UseEphemeral(ctx);
    } else if (cert.empty() || key.empty()) {
        Warn("error: REST_TLS_CERT and REST_TLS_KEY must be set together");
        ok = false;
    } else {
        ok = UseFiles(ctx, cert, key);
    }
    int rc = ok ? SetupClientVerify(ctx, verify) : REST_ERR_TLS;
    // Idle connections keep no record buffers.
    SSL_CTX_set_mode(&ctx, SSL_MODE_RELEASE_BUFFERS);
    ERR_clear_error();
    return rc;
}

} // namespace rest
