/*
 * String checks for text that comes from outside (libkpz_base). Each
 * returns 0 when the text passes and 1 when it fails; none keeps state.
 */
#ifndef KPZ_STRING_CHECK_H
#define KPZ_STRING_CHECK_H

#include <string>
#include <vector>

#include "kpz_base_export.h"

/* text not NULL and minLen <= strlen(text) <= maxLen. */
KPZ_BASE_C_API int CheckStringLength(const char *text, unsigned int maxLen, unsigned int minLen);

/* Only a-z, A-Z, 0-9, '_', '-' and the characters of extra (may be NULL); "" passes. */
KPZ_BASE_C_API int CheckNormalString(const char *text, const char *extra);

/* Not empty, and every character in set1 or set2 (either may be NULL, not both empty). */
KPZ_BASE_C_API int CheckNumberString(const char *text, const char *set1, const char *set2);

/*
 * Fails when text holds a string of special that no occurrence of a string
 * of ignore covers (";" inside an allowed "a;b", say). A special string that
 * also stands in ignore is never searched for.
 */
KPZ_BASE_C_API int CheckSpecialString(const char *text, const std::vector<std::string> &ignore,
                                      const std::vector<std::string> &special);

#endif /* KPZ_STRING_CHECK_H */
