/* Client side of the platform's REST library. */
#ifndef REST_CLIENT_EXTERN_H
#define REST_CLIENT_EXTERN_H

#include "RestTypeDef.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called with "" and 2: a POST of request->body to request->url with the
 * request's headers. Blocks until the exchange ends. 0: a response arrived
 * (whatever its status) and *response is set, its body NUL-terminated.
 * Non-zero: failure; *response may still be set. */
REST_INT sendRequest(const REST_CHAR *method, REST_INT type, ST_REST_REQUEST *request, ST_REST_RESPONSE **response);
void freeRestResponse(ST_REST_RESPONSE **response);

#ifdef __cplusplus
}
#endif

#endif /* REST_CLIENT_EXTERN_H */
