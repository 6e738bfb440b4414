// TLS settings of the server, read from the environment.
#ifndef REST_TLS_H
#define REST_TLS_H

#include <openssl/ssl.h>

#include <string>

#include "RestTypeDef.h"

namespace rest {

// How the server verifies its clients: against the CA file of
// REST_TLS_CLIENT_CA, unless REST_TLS_VERIFY_CLIENT=0 turns it off.
struct ClientVerify {
    bool on = true;
    std::string ca;
};

// Reads the client-verification settings; REST_ERR_NO_CLIENT_CA, said at
// most once a minute, when verification is on and no CA is set. Read before
// any TLS context is built, so a server that cannot start builds none.
int ReadClientVerify(ClientVerify *verify);

// Loads the server certificate (or the process's ephemeral one) and sets up
// client verification. REST_OK, or a REST_ERR_* code with the reason on
// standard error when the settings cannot be used.
int SetupServerCtx(SSL_CTX &ctx, const ClientVerify &verify);

// What a missing client CA is reported as.
constexpr const char *kNoClientCaText = "client certificate verification is on and REST_TLS_CLIENT_CA is not set";

} // namespace rest

#endif // REST_TLS_H
