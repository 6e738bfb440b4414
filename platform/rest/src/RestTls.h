// TLS settings of the server, read from the environment.
#ifndef REST_TLS_H
#define REST_TLS_H

#include <openssl/ssl.h>

#include "RestTypeDef.h"

namespace rest {

// Loads the server certificate (or the process's ephemeral one) and sets up
// client verification. REST_OK, or a REST_ERR_* code with the reason on
// standard error when the settings cannot be used.
int SetupServerCtx(SSL_CTX &ctx);

// What a missing client CA is reported as.
constexpr const char *kNoClientCaText =
    "client certificate verification is on and REST_TLS_CLIENT_CA is not set";

} // namespace rest

#endif // REST_TLS_H
