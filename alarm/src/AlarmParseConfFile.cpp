// The language files: "key = value" lines, read in pieces of 769 characters.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "AlarmAdapter.h"
#include "AlarmReadConfFile.h"
#include "vestolk.h"

// Never destroyed: a send thread may still look a text up while the process exits.
LanguageMap &g_ENLanguageDatas = *new LanguageMap;
LanguageMap &g_ZHLanguageDatas = *new LanguageMap;
// Set once the language file has been opened and read through, even if some of its lines were
// refused; a failed open leaves it unchanged.
bool g_bInitLangFileFlagEN = false;
bool g_bInitLangFileFlagZH = false;

namespace {

const size_t kLineBuf = 770;
const size_t kKeyMax = 127;
// Measured with the line end still attached: 510 characters plus '\n' pass, 511 plus '\n' are
// refused.
const size_t kValueMax = 511;

bool IsBlank(char c)
{
    // isspace is undefined for negative values, which the bytes of UTF-8 Chinese text are wherever
    // char is signed.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

extern "C" {

ALARM_EXPORT void ALM_RemoveTrailingChar(ALM_CHAR *path, ALM_CHAR c)
{
    if (path == nullptr) {
        return;
    }
    size_t len = strnlen(path, 512);
    while (len > 0 && path[len - 1] == c) {
        path[--len] = '\0';
    }
}

// Merges the file into the map of its language: a repeated key takes the later value, and entries
// from an earlier call stay. The result is therefore the size of the whole map, not the number of
// lines read; it is 0 when the file can't be opened.
ALARM_EXPORT ALM_INT32 ALM_ParseConfigFile(const ALM_CHAR *pConfigFilePath, bool bIsEn)
{
    if (pConfigFilePath == nullptr) {
        ALM_ERR("can't open '%s'", "(null)");
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(ALM_ConfMutex());
    LanguageMap &map = bIsEn ? g_ENLanguageDatas : g_ZHLanguageDatas;
    FILE *f = fopen(pConfigFilePath, "re");
    if (f == nullptr) {
        ALM_ERR("can't open '%s'", pConfigFilePath);
        return 0;
    }
    char line[kLineBuf];
    int lineNo = 0;
    while (fgets(line, sizeof(line), f) != nullptr) {
        ++lineNo;
        const char *p = line;
        while (*p != '\0' && IsBlank(*p)) {
            ++p;
        }
        if (*p == '\0' || *p == '#') {
            continue;
        }
        const char *keyEnd = p;
        while (*keyEnd != '\0' && !IsBlank(*keyEnd) && *keyEnd != '=') {
            ++keyEnd;
        }
        const char *value = keyEnd;
        // Skips any run of blanks and '=', so "key = text\n" gives the key "key" and the value
        // "text\n". For "key=\n" the line end is skipped as well, the value is empty and the line
        // is refused with code 1.
        while (*value != '\0' && (IsBlank(*value) || *value == '=')) {
            ++value;
        }
        size_t keyLen = static_cast<size_t>(keyEnd - p);
        size_t valueLen = strlen(value);
        int uiRet = 0;
        if (valueLen == 0) {
            uiRet = 1;
        } else if (keyLen > kKeyMax) {
            uiRet = 2;
            ALM_ERR("var name to long %s, line %d:%d . only support %d len\n", pConfigFilePath, lineNo,
                    static_cast<int>(keyLen), static_cast<int>(kKeyMax));
        } else if (valueLen > kValueMax) {
            uiRet = 3;
            ALM_ERR("value name to long %s, line %d:%d . only support %d len\n", pConfigFilePath, lineNo,
                    static_cast<int>(valueLen), static_cast<int>(kValueMax));
        }
        if (uiRet != 0) {
            ALM_ERR("uiRet=%d,error parsing %s, line %d:%d\n", uiRet, pConfigFilePath, lineNo,
                    static_cast<int>(p - line));
            continue;
        }
        char stored[kValueMax + 1];
        if (strcpy_s(stored, sizeof(stored), value) != 0) {
            continue;
        }
        ALM_RemoveTrailingChar(stored, '/');
        // '\n' has to go before '\r': in "text\r\n" the '\r' becomes the last character only after
        // the '\n' is cut.
        ALM_RemoveTrailingChar(stored, '\n');
        ALM_RemoveTrailingChar(stored, '\r');
        map[std::string(p, keyLen)] = stored;
    }
    fclose(f);
    (bIsEn ? g_bInitLangFileFlagEN : g_bInitLangFileFlagZH) = true;
    return static_cast<ALM_INT32>(map.size());
}

// Ignores its first argument and starts no load. A null name and an unknown key both give an empty
// string; a found text is copied while the lock is held, so the caller can use it without the
// lock.
ALARM_EXPORT std::string ALM_GetConfigVar(ALM_CHAR *, ALM_CHAR *pVarName, bool bIsEn)
{
    if (pVarName == nullptr) {
        return std::string();
    }
    std::lock_guard<std::recursive_mutex> lock(ALM_ConfMutex());
    const LanguageMap &map = bIsEn ? g_ENLanguageDatas : g_ZHLanguageDatas;
    LanguageMap::const_iterator it = map.find(pVarName);
    if (it == map.end()) {
        ALM_ERR("get %s failed", pVarName);
        return std::string();
    }
    return it->second;
}

} // extern "C"
