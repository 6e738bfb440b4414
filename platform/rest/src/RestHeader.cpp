// Header lists: names and values are copied in; lookups are case-insensitive
// as HTTP field names are.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "RestInternal.h"

namespace {

// Accepts a half-built entry too, since calloc leaves unset pointers null and free(nullptr) does
// nothing. A linked entry must be taken off its list first, or its neighbours keep pointing at
// freed memory.
void FreeEntry(RestHeadEntry *e)
{
    free(e->name);
    free(e->value);
    free(e);
}

} // namespace

extern "C" {

REST_API REST_HEADCONTENTS_S *tzo_restHeadContentCreate(void)
{
    REST_HEADCONTENTS_S *list = static_cast<REST_HEADCONTENTS_S *>(malloc(sizeof(REST_HEADCONTENTS_S)));
    if (list != nullptr) {
        // An empty list is a head that points to itself, so adding and walking need no special
        // case for it.
        INIT_LIST_HEAD(&list->entries);
    }
    return list;
}

REST_API REST_INT tzo_restHeadContentAdd(REST_HEADCONTENTS_S *list, const REST_CHAR *name, const REST_CHAR *value)
{
    if (list == nullptr || name == nullptr || value == nullptr) {
        return 1;
    }
    RestHeadEntry *e = static_cast<RestHeadEntry *>(calloc(1, sizeof(RestHeadEntry)));
    if (e == nullptr) {
        return 1;
    }
    e->name = strdup(name);
    e->value = strdup(value);
    if (e->name == nullptr || e->value == nullptr) {
        FreeEntry(e);
        return 1;
    }
    // Appending keeps insertion order, and a repeated name gets a second entry instead of
    // replacing the first.
    list_add_tail(&e->node, &list->entries);
    return 0;
}

// Walks from the oldest entry, so the first of several equal names wins. The returned text still
// belongs to the list and is gone after a clear or destroy.
REST_API const REST_CHAR *tzo_restHeadContentValueGet(REST_HEADCONTENTS_S *list, const REST_CHAR *name)
{
    if (list == nullptr || name == nullptr) {
        return nullptr;
    }
    struct list_head *pos;
    list_for_each(pos, &list->entries)
    {
        RestHeadEntry *e = list_entry(pos, RestHeadEntry, node);
        if (strcasecmp(e->name, name) == 0) {
            return e->value;
        }
    }
    return nullptr;
}

REST_API void tzo_restHeadContentClear(REST_HEADCONTENTS_S *list)
{
    if (list == nullptr) {
        return;
    }
    struct list_head *pos;
    struct list_head *n;
    // The safe form fetches the next node before the body runs, because the current one is freed
    // there. The head itself stays valid, so the list can be filled again.
    list_for_each_safe(pos, n, &list->entries)
    {
        list_del(pos);
        FreeEntry(list_entry(pos, RestHeadEntry, node));
    }
}

REST_API void tzo_restHeadContentDestory(REST_HEADCONTENTS_S *list)
{
    if (list == nullptr) {
        return;
    }
    tzo_restHeadContentClear(list);
    free(list);
}

} // extern "C"

namespace rest {

void Warn(const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 511 characters is cut off, and the result is still terminated.
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    fprintf(stderr, "librest: %s\n", text);
    fflush(stderr);
}

std::string Env(const char *name)
{
    const char *v = getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

} // namespace rest
