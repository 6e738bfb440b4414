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

#ifdef __cplusplus
}
#endif

#endif /* REST_TYPE_DEF_H */
