// Run log: "./log.json", the centralized-storage file, the defaults and the
// node address.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "RunlogInternal.h"

// Settles where the run log writes, how large and how many its files may be, and whether
// centralized storage is on. LOG_RunlogCfgInitial drives it: it takes the service's entry in
// ./log.json or the built-in defaults, then lays the centralized file over the result, which may
// replace size and count but not the directory. The JSON helpers turn a missing or mistyped key
// into "" or 0, so the parsers need only range checks. Results stay in globals, and the service
// name and application id must be set beforehand, since both the key lookup and the default
// directory use them.
LOG_CONFIG_INFO_STRU gstLogConfigInfo;
// Holds "Dir" of the centralized file, cut to RUNLOG_SERVICE_NAME_MAX characters; when it is
// empty, centralized storage is turned off.
char g_scServiceName_new[RUNLOG_SERVICE_NAME_MAX + 1];
// Holds "RootDir" of the centralized file: up to kRootDirMax (32) characters and the terminator.
// Empty also turns centralized storage off.
char g_ServiceGroup[33];
uint32_t g_ulDual = 0;
// Filled by GetNodeIP. The 32 bytes are kNodeIpMax (31) characters and the terminator, so the two
// must change together.
char g_runlogNodeIP[32];

namespace {

constexpr uint32_t kDefaultFileSize = 20971520; // 20 MiB
constexpr uint32_t kDefaultFileNum = 10;
constexpr uint64_t kMaxFileSize = 104857600; // 100 MiB
// This count and the size below replace those of log.json once centralized storage is on;
// LocalLogNum and LocalLogSize may then replace them in turn.
constexpr uint32_t kCentralFileNum = 5;
constexpr uint32_t kCentralFileSizeMiB = 10;
constexpr size_t kRootDirMax = 32;
constexpr size_t kNodeIpMax = 31;
constexpr size_t kEthNameLimit = 32;
const char *const kServiceConfigFile = "./log.json";
const char *const kCentralConfigFile = "/opt/log/Centralized_Log.json";

struct {
    uint32_t ulToLocalFileNum;
} g_stProductRecord; // kept for hosts; nothing reads it

// Frees the parsed tree on every return path. Items and strings fetched from the tree point into
// it, so they may be used only while the root pointer lives.
struct JsonDeleter {
    void operator()(cJSON *p) const { cJSON_Delete(p); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// A key meant to hold a string but holding another type counts as "".
const char *JsonText(const cJSON *item)
{
    // cJSON_IsString is false for a null item, so a missing key gives "" as well. The returned
    // text belongs to the tree and must not be freed.
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

// A key meant to hold a number but holding another type counts as 0.
long long JsonNumber(const cJSON *item)
{
    // A null item, meaning a missing key, fails this test too and counts as 0.
    if (!cJSON_IsNumber(item)) {
        return 0;
    }
    double v = item->valuedouble;
    if (v > static_cast<double>(LLONG_MAX) || v < static_cast<double>(LLONG_MIN)) {
        return 0;
    }
    // The fraction is dropped: 5.9 becomes 5 and 0.9 becomes 0, so a caller's range check sees the
    // whole number.
    return static_cast<long long>(v);
}

// Copies at most maxChars characters and terminates the result, so longer text is cut, not
// refused. destSize must be at least maxChars + 1.
void CopyCut(char *dest, size_t destSize, const char *src, size_t maxChars)
{
    strncpy_s(dest, destSize, src, maxChars);
}

// Hands the buffer to the caller even when reading fails, so that a caller can tell a failed
// allocation (area is null) from a failed read (area is set).
bool ReadJsonFile(const char *path, std::unique_ptr<char[]> &area)
{
    // The nothrow form gives null when memory runs out, so no exception passes through the extern
    // "C" functions that call this.
    area.reset(new (std::nothrow) char[RUNLOG_JSON_AREA_SIZE]);
    if (!area) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):malloc err.");
        return false;
    }
    return LOG_GetJsonData(path, area.get()) == 0;
}

// Sets the live directory; names are formed by appending to it, so a
// configured directory without its closing "/" gets one.
bool SetLogPath(const std::string &path)
{
    std::string dir = path;
    // An empty directory stays empty and does not become "/"; LOG_MkDir later refuses the empty
    // name.
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    // strcpy_s refuses a text that does not fit and does not cut it, so a wrong, shortened
    // directory is never used.
    return strcpy_s(gstLogConfigInfo.strLogPath, sizeof gstLogConfigInfo.strLogPath, dir.c_str()) == 0;
}

} // namespace

extern "C" {

// Writes the default directory, for example "/opt/tzolog/7/abc/" for service "abc" and id 7. The
// size cannot be passed, so the caller's buffer must hold RUNLOG_LOG_PATH_SIZE bytes. The closing
// "/" is needed because file names are appended directly.
LOG_API uint32_t LOG_RunlogGetDefaulPath(const char *pServiceName, int32_t iAppID, char *strDefaulRunlogPath)
{
    if (pServiceName == nullptr || pServiceName[0] == '\0' || iAppID < 0 || strDefaulRunlogPath == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):serviceName/appID is err, AppID = %d", iAppID);
        return 1;
    }
    return snprintf_s(strDefaulRunlogPath, RUNLOG_LOG_PATH_SIZE, RUNLOG_LOG_PATH_SIZE - 1, "/opt/tzolog/%d/%s/", iAppID,
                      pServiceName) < 0
               ? 1
               : 0;
}

// Returns nothing, so a failed path shows only as an empty strLogPath; size and count are set in
// either case.
LOG_API void setDefaultLogConfig(void)
{
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d):Start set default Cfg!");
    if (LOG_RunlogGetDefaulPath(g_scServiceName, static_cast<int32_t>(g_ulAppID), gstLogConfigInfo.strLogPath) != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): LOG_RunlogGetDefaulPath err.");
        gstLogConfigInfo.strLogPath[0] = '\0';
    }
    gstLogConfigInfo.ulLogFileSize = kDefaultFileSize;
    gstLogConfigInfo.ulLogFileNum = kDefaultFileNum;
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d):set default Cfg Success!");
}

// Reads a whole file into pJsonData, which must hold RUNLOG_JSON_AREA_SIZE bytes. The area is
// cleared first and at most one byte less than its size is read, so the text is always terminated
// on success. Returns 0 on success and 1 on any failure.
LOG_API uint32_t LOG_GetJsonData(const char *pFile, char *pJsonData)
{
    if (pFile == nullptr || pJsonData == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Para err. ");
        return 1;
    }
    memset(pJsonData, 0, RUNLOG_JSON_AREA_SIZE);
    char resolved[PATH_MAX];
    // realpath fails for a path that does not exist, and then fopen is not tried; both cases end
    // in the same error below.
    FILE *fp = realpath(pFile, resolved) != nullptr ? fopen(resolved, "r") : nullptr;
    if (fp == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Open Cfgfile err. ");
        return 1;
    }
    if (fseek(fp, 0, SEEK_END) != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):first fseek err. ");
        fclose(fp);
        return 1;
    }
    long size = ftell(fp);
    if (size < 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):ftell err. ");
        fclose(fp);
        return 1;
    }
    if (static_cast<unsigned long>(size) >= RUNLOG_JSON_AREA_SIZE) {
        // The area holds 4095 bytes and the terminator; a longer file
        // cannot be read whole.
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Cfgfile too large. ");
        fclose(fp);
        return 1;
    }
    if (fseek(fp, 0, SEEK_SET) != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):second fseek err. ");
        fclose(fp);
        return 1;
    }
    size_t got = fread(pJsonData, 1, static_cast<size_t>(size), fp);
    fclose(fp);
    // A short read clears the area again, so the caller cannot parse half a document.
    if (got != static_cast<size_t>(size)) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Open Cfgfile err. ");
        memset(pJsonData, 0, RUNLOG_JSON_AREA_SIZE);
        return 1;
    }
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d):Success Get pJsonDate. pJsonData:%s ", pJsonData);
    return 0;
}

// Turns a text such as "20M" into bytes: 20 * 1048576 = 20971520. The number is the leading digits
// and the unit is the last character, K or M in upper case. 0 stands for every refused text, and
// "0K" gives 0 as well, so callers treat 0 as an error.
LOG_API uint32_t LOG_ParseLogConfFileSize(char *RunlogCfgMaxFileSize)
{
    if (RunlogCfgMaxFileSize == nullptr) {
        LOG_Printf(ERR, "LOG_GetRunlogConfFileSize err. ");
        return 0;
    }
    size_t len = strlen(RunlogCfgMaxFileSize);
    uint64_t number = 0;
    for (size_t i = 0; i < len && RunlogCfgMaxFileSize[i] >= '0' && RunlogCfgMaxFileSize[i] <= '9'; ++i) {
        number = number * 10 + static_cast<uint64_t>(RunlogCfgMaxFileSize[i] - '0');
        // Capping after each digit keeps the number from overflowing, however many digits follow.
        // The largest product later, 104857601 * 1048576, still fits in 64 bits.
        if (number > kMaxFileSize) {
            number = kMaxFileSize + 1; // stays above the limit whatever follows
        }
    }
    // An empty text gets '\0' as its unit and is refused below. So is a plain "1048576", whose
    // last character is a digit.
    char unit = len > 0 ? RunlogCfgMaxFileSize[len - 1] : '\0';
    uint64_t bytes;
    if (unit == 'K') {
        bytes = number * 1024;
    } else if (unit == 'M') {
        bytes = number * 1048576;
    } else if (unit == 'G') {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): pscMaxFileSize not support G.");
        return 0;
    } else {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): RunlogCfgMaxFileSize err. ");
        return 0;
    }
    // The limit itself is allowed: "100M" and "102400K" both give 104857600 and pass, while "101M"
    // is refused. What passes therefore fits the 32-bit result.
    if (bytes > kMaxFileSize) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): RunlogCfgMaxFileSize > 100M. ");
        return 0;
    }
    return static_cast<uint32_t>(bytes);
}

// Replaces each oldstr in str, in place. The result is built aside because newstr may be longer
// than oldstr, and inserted text is not searched again: replacing "a" by "aa" in "aba" gives
// "aabaa".
LOG_API char *strrpc(char *str, char *oldstr, char *newstr)
{
    // An empty oldstr would match at every position without moving p, and the loop below would not
    // end.
    if (str == nullptr || oldstr == nullptr || newstr == nullptr || oldstr[0] == '\0') {
        return str;
    }
    // The caller's buffer must have room for the result.
    std::string out;
    size_t oldLen = strlen(oldstr);
    for (const char *p = str; *p != '\0';) {
        if (strncmp(p, oldstr, oldLen) == 0) {
            out += newstr;
            p += oldLen;
        } else {
            out += *p++;
        }
    }
    memcpy(str, out.c_str(), out.size() + 1);
    return str;
}

// Fills gstLogConfigInfo from this service's object in log.json. Returns 1 when the file cannot be
// read or parsed, or when an attribute is missing or refused.
LOG_API uint32_t LOG_Parse_Jsonconfig_file(void)
{
    std::unique_ptr<char[]> data;
    if (!ReadJsonFile(kServiceConfigFile, data)) {
        if (data) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):GetJsonData Failed!");
        }
        return 1;
    }
    JsonPtr root(cJSON_Parse(data.get()));
    if (!root) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Parse Cfg Failed!");
        return 1;
    }
    const cJSON *service = cJSON_GetObjectItemCaseSensitive(root.get(), g_scServiceName);
    // A file that has no entry for this service is no error: the defaults apply and the result is
    // 0.
    if (service == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):service path not config!");
        setDefaultLogConfig();
        return 0;
    }
    const cJSON *sizeAttr = cJSON_GetObjectItemCaseSensitive(service, "size");
    const cJSON *pathAttr = cJSON_GetObjectItemCaseSensitive(service, "path");
    const cJSON *numAttr = cJSON_GetObjectItemCaseSensitive(service, "num");
    if (sizeAttr == nullptr || pathAttr == nullptr || numAttr == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Get Cfg file attributes Failed!");
        return 1;
    }
    // A "size" that is not a string arrives as "" and is refused as 0. The cast only fits the
    // parser's signature; the parser does not write to the text.
    uint32_t size = LOG_ParseLogConfFileSize(const_cast<char *>(JsonText(sizeAttr)));
    if (size == 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Get Cfg ConfFileSize Failed!");
        return 1;
    }
    std::string path = JsonText(pathAttr);
    LOG_Printf(ERR, "[RUN_LOG] log path pathAttr->string is [%s]", path.c_str());
    if (path.find("{APPID}") != std::string::npos) {
        std::string appId = std::to_string(g_ulAppID);
        // The search resumes behind the inserted id. 7 is the length of "{APPID}": with id 42,
        // "/log/{APPID}/x" becomes "/log/42/x".
        for (size_t at = path.find("{APPID}"); at != std::string::npos; at = path.find("{APPID}", at + appId.size())) {
            path.replace(at, 7, appId);
        }
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Get finalpath success , finalpath is [%s]", path.c_str());
    }
    if (!SetLogPath(path)) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):log path longer than %d characters!",
                    static_cast<int>(RUNLOG_LOG_PATH_SIZE - 1));
        return 1;
    }
    // Size and count are stored only after the directory was accepted, so a refused path leaves
    // both as they were.
    gstLogConfigInfo.ulLogFileSize = size;
    gstLogConfigInfo.ulLogFileNum = static_cast<uint32_t>(JsonNumber(numAttr));
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d):Get run.json!\n. ");
    return 0;
}

// Reads the centralized-storage settings. The environment variable Centralized_Log names the file;
// the fixed path is used only when the variable is not set.
LOG_API uint32_t LOG_Parse_JsonCSconfig_file(void)
{
    const char *file = getenv("Centralized_Log");
    if (file != nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):getenv Centralized_Log is: %s! ", file);
    } else {
        file = kCentralConfigFile;
        RUNLOG_DIAG(
            ERR, "[RUN_LOG]%s(%d):getenv Centralized_Log return null, user default Centralized_Log config: %s! ", file);
    }
    std::unique_ptr<char[]> data;
    if (!ReadJsonFile(file, data)) {
        gCentralizedStorage.store(0);
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Get centralized storage JsonData Failed, using default!");
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):gCentralizedStorage: %d", 0);
        return 1;
    }
    JsonPtr root(cJSON_Parse(data.get()));
    if (!root) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Parse centralized storage config Failed!");
        return 1;
    }
    const cJSON *storage = cJSON_GetObjectItemCaseSensitive(root.get(), "Centralized_Storage");
    if (storage == nullptr) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):There is no information about centralized storage, using default!");
        return 0;
    }
    // Only the JSON string "true" switches it on. A JSON boolean true is not a string, so JsonText
    // gives "" and the result is 0.
    uint32_t on = strcmp(JsonText(storage), "true") == 0 ? 1 : 0;
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):gCentralizedStorage: %d", static_cast<int>(on));

    CopyCut(g_scServiceName_new, sizeof g_scServiceName_new,
            JsonText(cJSON_GetObjectItemCaseSensitive(root.get(), "Dir")), RUNLOG_SERVICE_NAME_MAX);
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):g_scServiceName_new: %s", g_scServiceName_new);

    const cJSON *instance = cJSON_GetObjectItemCaseSensitive(root.get(), "InstanceID");
    // A key that is present decides the instance id even if its value is not a string; the id is
    // then empty. The node address is used only when the key is missing.
    if (instance != nullptr) {
        CopyCut(g_ServiceInstanceId, RUNLOG_INSTANCE_ID_MAX + 1, JsonText(instance), RUNLOG_INSTANCE_ID_MAX);
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):update g_ServiceInstanceId: %s", g_ServiceInstanceId);
    } else {
        GetNodeIP();
        size_t ipLen = strlen(g_runlogNodeIP);
        // GetNodeIP may leave the address empty, for instance when the interface has none; the
        // instance id then keeps its former value.
        if (ipLen >= 1 && ipLen <= RUNLOG_INSTANCE_ID_MAX) {
            CopyCut(g_ServiceInstanceId, RUNLOG_INSTANCE_ID_MAX + 1, g_runlogNodeIP, RUNLOG_INSTANCE_ID_MAX);
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):update g_ServiceInstanceId: %s", g_ServiceInstanceId);
        }
    }

    CopyCut(g_ServiceGroup, sizeof g_ServiceGroup, JsonText(cJSON_GetObjectItemCaseSensitive(root.get(), "RootDir")),
            kRootDirMax);
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):g_ServiceGroup: %s", g_ServiceGroup);
    // Centralized storage needs both names, so one that is missing, empty or not a string turns it
    // off whatever the file asked for.
    if (g_scServiceName_new[0] == '\0' || g_ServiceGroup[0] == '\0') {
        on = 0;
    }

    if (on != 0) {
        gstLogConfigInfo.ulLogFileNum = kCentralFileNum;
        gstLogConfigInfo.ulLogFileSize = kCentralFileSizeMiB * 1048576;
        long long num = JsonNumber(cJSON_GetObjectItemCaseSensitive(root.get(), "LocalLogNum"));
        // Values outside 1 to 5 are ignored and the count stays 5. The size below works the same
        // way with 1 to 20 MiB: 20 gives 20971520, while 21 leaves 10485760.
        if (num >= 1 && num <= 5) {
            gstLogConfigInfo.ulLogFileNum = static_cast<uint32_t>(num);
        }
        long long sizeMiB = JsonNumber(cJSON_GetObjectItemCaseSensitive(root.get(), "LocalLogSize"));
        if (sizeMiB >= 1 && sizeMiB <= 20) {
            gstLogConfigInfo.ulLogFileSize = static_cast<uint32_t>(sizeMiB) * 1048576;
        }
        if (strcmp(JsonText(cJSON_GetObjectItemCaseSensitive(root.get(), "Dual")), "true") == 0) {
            g_ulDual = 1;
        }
        if (strcmp(JsonText(cJSON_GetObjectItemCaseSensitive(root.get(), "Platform")), "true") == 0) {
            const char *mode = getenv("INSTALL_MODE");
            // With "Platform" on, an INSTALL_MODE other than "level_nfc" turns centralized storage
            // off. An unset variable leaves it on.
            if (mode != nullptr && strcmp(mode, "level_nfc") != 0) {
                on = 0;
            }
        }
    }
    // The flag is stored last, when the names and limits that go with it are in place.
    gCentralizedStorage.store(on);
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d):Get run.json!\n. ");
    return 0;
}

// Returns 1 only when log.json can be opened but not used. A log.json that cannot be opened means
// defaults, and a failed centralized file only turns that feature off.
LOG_API uint32_t LOG_RunlogCfgInitial(void)
{
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d):Start LOG_RunlogCfgInitial!");
    // Cleared first so that a failed parse does not leave the directory of an earlier start
    // behind.
    memset(gstLogConfigInfo.strLogPath, 0, sizeof gstLogConfigInfo.strLogPath);
    char cwd[PATH_MAX];
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d): Current address is %s", getcwd(cwd, sizeof cwd) ? cwd : "");
    FILE *fp = fopen(kServiceConfigFile, "r");
    if (fp != nullptr) {
        fclose(fp);
        RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d):Open log.json success!");
        if (LOG_Parse_Jsonconfig_file() != 0) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Get Cfg  Failed!");
            return 1;
        }
        RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d):Parse succeed!ulLogFileSize:%d,ulLogFileNum:%d,strLogPath:%s.",
                    static_cast<int>(gstLogConfigInfo.ulLogFileSize), static_cast<int>(gstLogConfigInfo.ulLogFileNum),
                    gstLogConfigInfo.strLogPath);
    } else {
        setDefaultLogConfig();
    }
    // Must come after log.json or the defaults, because it may replace the size and count they
    // set; in the other order its values would be lost.
    if (LOG_Parse_JsonCSconfig_file() != 0) {
        gCentralizedStorage.store(0);
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Get CS config\tFailed!");
    }
    return 0;
}

// Writes the first IPv4 address of interface ethN that is not 127.0.0.1. pcIpBuff must hold
// INET_ADDRSTRLEN bytes. The result is 0 even when no address was found, with an empty text, so
// callers must look at the text too.
LOG_API uint32_t GetNodeDefaultIP(char *pcIpBuff, const char *ethN)
{
    if (pcIpBuff == nullptr || ethN == nullptr) {
        return 1;
    }
    pcIpBuff[0] = '\0';
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return 1;
    }
    for (struct ifaddrs *ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // getifaddrs may list an interface with a null address, so that test comes first; the
        // AF_INET test is what makes the cast to sockaddr_in below valid.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET || ifa->ifa_name == nullptr ||
            strcmp(ifa->ifa_name, ethN) != 0) {
            continue;
        }
        const struct in_addr &addr = reinterpret_cast<struct sockaddr_in *>(ifa->ifa_addr)->sin_addr;
        if (addr.s_addr == htonl(INADDR_LOOPBACK)) {
            continue;
        }
        if (inet_ntop(AF_INET, &addr, pcIpBuff, INET_ADDRSTRLEN) != nullptr) {
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):GET NodeIP succ, IP is %s", pcIpBuff);
            break;
        }
        pcIpBuff[0] = '\0';
    }
    freeifaddrs(list);
    return 0;
}

LOG_API void GetNodeIP(void)
{
    g_runlogNodeIP[0] = '\0';
    const char *commonIp = getenv("COMMONIP");
    if (commonIp != nullptr) {
        size_t len = strlen(commonIp);
        if (len <= kNodeIpMax) {
            strcpy_s(g_runlogNodeIP, sizeof g_runlogNodeIP, commonIp);
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):GetNodeIP when getenv COMMONIP is: %s! ", g_runlogNodeIP);
        } else {
            strcpy_s(g_runlogNodeIP, sizeof g_runlogNodeIP, "0.0.0.0");
            RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):COMMONIP len(%u), beyond max len(%u), err!\n", static_cast<unsigned>(len),
                        static_cast<unsigned>(kNodeIpMax + 1));
        }
        return;
    }
    const char *eth = getenv("MBASE_ETH");
    if (eth == nullptr) {
        eth = "eth0";
    }
    size_t ethLen = strlen(eth);
    if (ethLen >= kEthNameLimit) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):mBase len(%u), beyond max len(%u), err!\n", static_cast<unsigned>(ethLen),
                    static_cast<unsigned>(kEthNameLimit));
        return;
    }
    char ip[INET_ADDRSTRLEN];
    if (GetNodeDefaultIP(ip, eth) == 0) {
        strcpy_s(g_runlogNodeIP, sizeof g_runlogNodeIP, ip);
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):g_runlogNodeIP END, %s \n", g_runlogNodeIP);
    } else {
        strcpy_s(g_runlogNodeIP, sizeof g_runlogNodeIP, "0.0.0.0");
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):GetNodeDefaultIP failed, %s\n", eth);
    }
}

// Returns the live buffer, not a copy: callers must not free it, and its text changes when the
// configuration is read again.
LOG_API char *LOG_GetLogConfPath(void)
{
    return gstLogConfigInfo.strLogPath;
}

LOG_API uint32_t LOG_GetLogConfFileSize(void)
{
    return gstLogConfigInfo.ulLogFileSize;
}

LOG_API uint32_t LOG_GetLogConfFileNum(void)
{
    return gstLogConfigInfo.ulLogFileNum;
}

LOG_API uint32_t LOG_SetToLocalFileNum(uint32_t ulFileNum)
{
    g_stProductRecord.ulToLocalFileNum = ulFileNum;
    return 0;
}

} // extern "C"
