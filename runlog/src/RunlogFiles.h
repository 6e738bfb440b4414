// What the run log's file sources share: the live file's drain
// (RunlogFile.cpp), its rotation into gzip archives (RunlogRotate.cpp) and
// the trimming of those archives (RunlogTrim.cpp).
#ifndef RUNLOG_FILES_H
#define RUNLOG_FILES_H

#include <cstddef>
#include <cstring>
#include <ctime>

// Live files and archives carry a local time as 14 digits, "YYYYmmddHHMMSS".
constexpr size_t kStampLen = 14;

inline bool EndsWith(const char *name, size_t len, const char *suffix)
{
    size_t n = strlen(suffix);
    return len >= n && memcmp(name + len - n, suffix, n) == 0;
}

// The calendar fields of a stamp's first 14 characters, each as its digits
// give it (a month 13 stays 13, for mktime to carry over); false when one of
// them is no digit. Nothing else of *out is set.
bool RunlogReadStamp(const char *stamp, struct tm *out);

#endif // RUNLOG_FILES_H
