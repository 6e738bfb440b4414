/* Transport SDK: the process's TLS REST server on a port from 40000 to 41000
 * at the node address, on which the other libraries register their URLs.
 * Results: 0 success, 1 failure. */
#ifndef PLINTHMARROW_H
#define PLINTHMARROW_H

#define PLINTHMARROW_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Chooses the port and starts the server thread; 0 once started (now or
 * earlier), 1 when the start failed (the next call starts over). */
PLINTHMARROW_API int PlinthmarrowInit(void);

/* The bound port once the server thread has had a configuration accepted;
 * 1 before that. */
PLINTHMARROW_API unsigned short GetSdkPort(void);

/* The node address in a new 64-byte array that the caller releases with
 * delete[]; empty when there is none or it does not fit. */
PLINTHMARROW_API char *GetSdkIP(void);

/* Registers pRestResource (a REST_RESOURCE the caller keeps alive) for the
 * path szUrl; the REST library's result (0 = registered). */
PLINTHMARROW_API int RegisterUrl(char *szUrl, void *pRestResource);

#ifdef __cplusplus
}
#endif

#endif /* PLINTHMARROW_H */
