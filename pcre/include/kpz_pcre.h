/*
 * Regular expressions: thin, checked wrappers over PCRE's 8-bit interface.
 * Options, error texts and results are PCRE's own.
 */
#ifndef KPZ_PCRE_H
#define KPZ_PCRE_H

#include <pcre.h>

#ifdef __cplusplus
extern "C" {
#endif

/* NULL pattern: NULL, PCRE is not called. Otherwise pcre_compile(). */
pcre *kpz_pcre_compile(const char *pattern, int options, const char **errorText, int *errorOffset,
                       const unsigned char *tables);

/*
 * -1 when code, subject or ovector is NULL, or length or ovecSize <= 0
 * (the same value as PCRE's "no match"). Otherwise pcre_exec().
 *
 * When extra sets no recursion limit, the match runs with one that the
 * calling thread's remaining stack can carry; a deeper match returns
 * PCRE_ERROR_RECURSIONLIMIT (-21) instead of overflowing the stack.
 */
int kpz_pcre_exec(const pcre *code, const pcre_extra *extra, const char *subject, int length, int startOffset,
                  int options, int *ovector, int ovecSize);

/* Releases a compiled pattern (or study data) through pcre_free; NULL does nothing. */
void kpz_pcre_free(void *compiled);

#ifdef __cplusplus
}
#endif

#endif /* KPZ_PCRE_H */
