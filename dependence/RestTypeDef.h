/* Types of the platform's REST library (librest). */
#ifndef REST_TYPE_DEF_H
#define REST_TYPE_DEF_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char REST_CHAR;
typedef unsigned char REST_UCHAR;
typedef int REST_INT;
typedef unsigned int REST_UINT;
typedef size_t REST_SIZE_T;
typedef unsigned short REST_UINT16;
typedef unsigned int REST_BOOL;

/* Header list; made, filled, read and destroyed with the RestHeader.h calls. */
typedef struct tagRestHeadContent_S REST_HEADCONTENTS_S;

typedef struct stru_REST_REQUEST {
    REST_CHAR *ip;
    REST_INT port;
    REST_CHAR *url;
    REST_HEADCONTENTS_S *query;
    REST_UCHAR *body;
    REST_SIZE_T body_len;
    REST_CHAR *cookie;
    REST_HEADCONTENTS_S *header;
} ST_REST_REQUEST;

typedef struct stru_REST_RESPONSE {
    REST_INT retCode; /* HTTP status */
    REST_UCHAR *body;
    REST_SIZE_T body_len;
    REST_HEADCONTENTS_S *header;
} ST_REST_RESPONSE;

typedef REST_INT (*HANDLE_REQUEST_FUNC)(ST_REST_REQUEST *request, ST_REST_RESPONSE *response);

/* Handlers of one path; NULL: the method is not served. */
typedef struct REST_RESOURCE_STRUCT {
    HANDLE_REQUEST_FUNC pfnHandleGet;
    HANDLE_REQUEST_FUNC pfnHandlePost;
    HANDLE_REQUEST_FUNC pfnHandleDelete;
    HANDLE_REQUEST_FUNC pfnHandlePut;
} REST_RESOURCE;

typedef struct REST_CONF_STRUCT {
    REST_CHAR *ip;
    REST_UINT16 port;
    REST_BOOL isSsl;
    REST_UINT uiBacklog;
} REST_CONF;

/* Non-zero results of the library's calls. */
#define REST_OK 0
#define REST_ERR_PARAM 1         /* missing or malformed argument */
#define REST_ERR_STATE 2         /* call out of order (not initialised, not configured, already serving) */
#define REST_ERR_TLS 3           /* TLS settings unusable, or the peer failed verification */
#define REST_ERR_BIND 4          /* address and port cannot be bound */
#define REST_ERR_MEMORY 5        /* out of memory */
#define REST_ERR_SERVE 6         /* the server loop failed */
#define REST_ERR_CONNECT 7       /* the peer cannot be reached */
#define REST_ERR_TIMEOUT 8       /* no complete answer in time */
#define REST_ERR_TRANSPORT 9     /* any other failure of the exchange */
#define REST_ERR_TOO_LARGE 10    /* response body beyond the client's limit */
#define REST_ERR_NO_CLIENT_CA 11 /* client verification is on and REST_TLS_CLIENT_CA is not set */

#ifdef __cplusplus
}
#endif

#endif /* REST_TYPE_DEF_H */
