/* Header lists of the platform's REST library. */
#ifndef REST_HEADER_H
#define REST_HEADER_H

#include "RestTypeDef.h"

#ifdef __cplusplus
extern "C" {
#endif

REST_HEADCONTENTS_S *tzo_restHeadContentCreate(void);
/* Copies name and value. */
REST_INT tzo_restHeadContentAdd(REST_HEADCONTENTS_S *list, const REST_CHAR *name, const REST_CHAR *value);
/* The value of the first header of that name (case-insensitive), valid
 * while the list lives unchanged; NULL when there is none. */
const REST_CHAR *tzo_restHeadContentValueGet(REST_HEADCONTENTS_S *list, const REST_CHAR *name);
void tzo_restHeadContentClear(REST_HEADCONTENTS_S *list);
void tzo_restHeadContentDestory(REST_HEADCONTENTS_S *list);

#ifdef __cplusplus
}
#endif

#endif /* REST_HEADER_H */
