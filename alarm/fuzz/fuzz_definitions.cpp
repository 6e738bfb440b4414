// The alarm definition file through the whole load: the Xerces DOM parse
// with its settings and the building of the definition list.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AlarmReadConfFile.h"

namespace {

void Write(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f != nullptr) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/gravmoth-fuzz-defs-XXXXXX";
        std::string d = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
        mkdir((d + "/en_US").c_str(), 0700);
        mkdir((d + "/zh_CN").c_str(), 0700);
        const char lang[] = "1_ALARMNAME = one\n1_p = P\n1_e_1 = E\n";
        Write(d + "/en_US/language.properties", reinterpret_cast<const uint8_t *>(lang), sizeof(lang) - 1);
        Write(d + "/zh_CN/language.properties", reinterpret_cast<const uint8_t *>(lang), sizeof(lang) - 1);
        // Held for the whole run: each load's initialise/terminate pair
        // then only counts, instead of building the parser platform anew.
        ALM_XmlParseConfInit();
        return d;
    }();
    std::string xml = dir + "/defs.xml";
    Write(xml, data, size);
    char resolved[PATH_MAX];
    if (realpath(xml.c_str(), resolved) == nullptr) {
        return 0;
    }
    ALM_SetConfFilePath(resolved);
    ALM_ConfInit();
    (void)ALM_GetAlarmIds();
    (void)ALM_GetAlarmParaLengthbyAlarmId(1);
    // Start over for the next input: the load runs once per process otherwise.
    ALM_FreeConfInfo(g_stCfgParaInfo.head);
    g_stCfgParaInfo.head = nullptr;
    g_uiInitFlag = 0;
    return 0;
}
