// TLS settings of the server, read from the environment.
#ifndef REST_TLS_H
#define REST_TLS_H

#include <openssl/ssl.h>

namespace rest {

// Largest request body the server reads (answered 413 beyond).
constexpr size_t kMaxServedBody = 16u * 1024u * 1024u;

// Loads the server certificate (or the process's ephemeral one) and sets up
// client verification. False, with the reason on standard error, when the
// settings cannot be used.
bool SetupServerCtx(SSL_CTX &ctx);

} // namespace rest

#endif // REST_TLS_H
