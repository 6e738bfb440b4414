// A language file, read line by line into the English map.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AlarmReadConfFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        char tmpl[] = "/tmp/gravmoth-fuzz-lang-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0) {
            close(fd);
        }
        return std::string(tmpl);
    }();
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    fwrite(data, 1, size, f);
    fclose(f);
    (void)ALM_ParseConfigFile(path.c_str(), true);
    for (const auto &e : g_ENLanguageDatas) {
        if (e.first.size() > 127 || e.second.size() > 511) {
            abort(); // the line limits let a key or value through
        }
    }
    g_ENLanguageDatas.clear();
    return 0;
}
