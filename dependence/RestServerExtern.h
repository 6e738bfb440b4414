/* Server side of the platform's REST library. Every call returns 0 for success. */
#ifndef REST_SERVER_EXTERN_H
#define REST_SERVER_EXTERN_H

#include "RestTypeDef.h"

#ifdef __cplusplus
extern "C" {
#endif

REST_INT InitRestServer(void);
/* May be called from any thread, also while serving; the caller keeps the
 * table alive. Registering a path again replaces its table. */
REST_INT regResource(const REST_CHAR *path, REST_RESOURCE *resource);
REST_INT configRestSsl(REST_INT enable);
/* Binds and listens; the record stays valid until startServer returns. */
REST_INT configServer(REST_CONF *conf);
/* Serves on the calling thread until the server stops. */
REST_INT startServer(void);
/* Reply body for a handler; freed by the library after sending. */
REST_INT allocRspBody(REST_UCHAR **body, REST_SIZE_T size);

#ifdef __cplusplus
}
#endif

#endif /* REST_SERVER_EXTERN_H */
