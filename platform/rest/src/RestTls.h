// TLS settings of the server, read from the environment.
#ifndef REST_TLS_H
#define REST_TLS_H

#include <openssl/ssl.h>

namespace rest {

// Loads the server certificate (or the process's ephemeral one) and sets up
// client verification. False, with the reason on standard error, when the
// settings cannot be used.
bool SetupServerCtx(SSL_CTX &ctx);

} // namespace rest

#endif // REST_TLS_H
