/*
 * Answers questions about the host from its configuration files: product and version, network card
 * and IPv4 address of a network face, network mode, run and work mode, dynamic ports and service
 * type. A lookup opens its file, picks out one value and hands it back through an out parameter,
 * with the return value telling success. Addresses take two steps: FindNetCard turns the face into
 * a card name, then an ioctl asks the kernel for that card's address. Files are read anew on each
 * call, except that SysConfig keeps a value once read; the network mode also remembers its last
 * valid value. Each of these two has its own mutex.
 */
#include "kpz_platform_info.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "kpz_xml.h"
#include "vestolk.h"

extern "C" {

// SysConfig reads its paths through these exported pointers, whereas FindNetCard, KPZ_GetRunMode
// and KPZ_GetWorkMode use kCloudConfig and kCloudConfigDrasq. Pointing these elsewhere therefore
// leaves those three unaffected.
KPZ_BASE_API const char *g_cloudConfigPath = "/home/kpz_common/cloudconfig.xml";
KPZ_BASE_API const char *g_cloudConfigPathDRASQ = "/usr/local/Velbo/config/cloudconfig.xml";

// The result is that of vsnprintf_s: negative on failure, and also when the text had to be cut to
// count characters. FindNetCard relies on this to reject a path that does not fit.
KPZ_BASE_API int KPZ_SNPRINTF(char *dest, size_t destMax, size_t count, const char *format, ...)
{
    if (dest == nullptr || destMax == 0) {
        return -1; // destMax - 1 would wrap round
    }
    // Keeps one byte for the terminator: a count of 20 for a 16-byte buffer becomes 15.
    if (count >= destMax) {
        count = destMax - 1;
    }
    va_list args;
    va_start(args, format);
    int rc = vsnprintf_s(dest, destMax, count, format, args);
    va_end(args);
    return rc;
}

} // extern "C"

namespace {

const char kProductConfig[] = "/home/kpz_common/product.config";
const char kVersionFile[] = "/home/kpz_common/CompatibilityVersion.xml";
const char kCloudConfig[] = "/home/kpz_common/cloudconfig.xml";
const char kCloudConfigDrasq[] = "/usr/local/Velbo/config/cloudconfig.xml";
const char kNetworkModeFile[] = "/home/kpz_common/config/networkMode.ini";
const char kPortInfo[] = "/sluvo/output/portinfo.json";
const char kServiceNetworkConfig[] = "/Config/service_network_config.xml";

// Service types of "CloudConfig/ServiceType" and the service names that
// prefix their NETWORKCARDINFO elements. The names are the deployer's and
// this table is the one place that holds them. The IP reader accepts the
// types 1-10, 20-53 and 62; the network-card reader also 54-59 (nicOnly).
struct ServiceType {
    unsigned int type;
    const char *name;
    // True for a type that has a name only when a network card is asked for, not an IP address.
    bool nicOnly;
};

const ServiceType kServiceTypes[] = {
    {1, "SERVICE1", false},   {2, "SERVICE2", false},   {3, "SERVICE3", false},   {4, "SERVICE4", false},
    {5, "SERVICE5", false},   {6, "SERVICE6", false},   {7, "SERVICE7", false},   {8, "SERVICE8", false},
    {9, "SERVICE9", false},   {10, "SERVICE10", false}, {20, "SERVICE20", false}, {21, "SERVICE21", false},
    {22, "SERVICE22", false}, {23, "SERVICE23", false}, {24, "SERVICE24", false}, {25, "SERVICE25", false},
    {26, "SERVICE26", false}, {27, "SERVICE27", false}, {28, "SERVICE28", false}, {29, "SERVICE29", false},
    {30, "SERVICE30", false}, {31, "SERVICE31", false}, {32, "SERVICE32", false}, {33, "SERVICE33", false},
    {34, "SERVICE34", false}, {35, "SERVICE35", false}, {36, "SERVICE36", false}, {37, "SERVICE37", false},
    {38, "SERVICE38", false}, {39, "SERVICE39", false}, {40, "SERVICE40", false}, {41, "SERVICE41", false},
    {42, "SERVICE42", false}, {43, "SERVICE43", false}, {44, "SERVICE44", false}, {45, "SERVICE45", false},
    {46, "SERVICE46", false}, {47, "SERVICE47", false}, {48, "SERVICE48", false}, {49, "SERVICE49", false},
    {50, "SERVICE50", false}, {51, "SERVICE51", false}, {52, "SERVICE52", false}, {53, "SERVICE53", false},
    {54, "SERVICE54", true},  {55, "SERVICE55", true},  {56, "SERVICE56", true},  {57, "SERVICE57", true},
    {58, "SERVICE58", true},  {59, "SERVICE59", true},  {62, "SERVICE62", false},
};

// Null means the type is not accepted for this kind of lookup. Type 55 gives "SERVICE55" with
// forNic and null without it; type 11 has no row and gives null either way.
const char *ServiceName(unsigned int type, bool forNic)
{
    for (const ServiceType &row : kServiceTypes) {
        if (row.type == type) return row.nicOnly && !forNic ? nullptr : row.name;
    }
    return nullptr;
}

// Flushed at once because stdout is fully buffered when it is not a terminal, and the line would
// otherwise appear late.
void PrintLine(const char *text)
{
    printf("%s\n", text);
    fflush(stdout);
}

// An empty file counts as a failure, but a file that starts with a line break succeeds with an
// empty line.
bool ReadFirstLine(const char *path, std::string &line)
{
    std::ifstream f(path);
    if (!f.is_open() || !std::getline(f, line)) return false;
    return true;
}

// Takes the null of a missing element as a failure, so lookups can be passed in directly. Text
// after the digits is ignored: "12 x" gives 12.
bool ParseUnsigned(const char *text, unsigned int &value)
{
    return text != nullptr && sscanf_s(text, "%u", &value) == 1;
}

// The second file is tried only when the first does not load. An element missing from a first file
// that loads is not looked up in the second.
bool LoadCloudConfig(CBB::CXml &xml, const char *first, const char *second)
{
    return xml.Load(first) || xml.Load(second);
}

// A face outside the table is returned unchanged, so a caller may also pass a "net_name" directly.
// This mapping serves portinfo.json alone; the element names in cloudconfig.xml use the face as
// given.
const char *FaceNetName(const char *face)
{
    static const struct {
        const char *face;
        const char *netName;
    } kFaces[] = {{"EXTERNAL_API", "outerservice"},
                  {"INTERNAL_API", "innerservice"},
                  {"EXTERNAL_OM", "tzo_outer_om"},
                  {"INTERNAL_OM", "tzo_inner_om"}};
    for (const auto &f : kFaces) {
        if (strcmp(face, f.face) == 0) return f.netName;
    }
    return face;
}

// The network card of a face in portinfo.json: 0 and nic, or 1. An entry
// without a text "net_name" is skipped; any other unexpected shape counts
// as a file that does not parse.
int NicFromPortInfo(std::ifstream &file, const char *face, std::string &nic)
{
    try {
        Json::CharReaderBuilder builder;
        Json::Value root;
        std::string errors;
        if (!Json::parseFromStream(builder, file, &root, &errors) || !root.isObject()) return 1;
        const Json::Value &ports = root["ports_list"];
        if (!ports.isArray()) return 1;
        const std::string wanted = FaceNetName(face);
        for (const Json::Value &entry : ports) {
            if (!entry.isObject()) continue;
            const Json::Value &netName = entry["net_name"];
            if (!netName.isString() || netName.asString() != wanted) continue;
            const Json::Value &refNic = entry["ref_nic"];
            // The first entry with the wanted name decides: if its "ref_nic" is unusable the
            // search ends here, even if a later entry has the same name. Only the first card of
            // the list is used.
            if (!refNic.isArray() || refNic.empty() || !refNic[0].isString()) return 1;
            nic = refNic[0].asString();
            if (nic.empty()) {
                PrintLine("Can not find net card!");
                return 1;
            }
            return 0;
        }
        // No entry carried the wanted name.
        return 1;
    } catch (const std::exception &) {
        return 1;
    }
}

// The network card of a face: portinfo.json when it opens, else
// cloudconfig.xml; 0 and nic, or the reader's code.
int FindNetCard(const char *face, bool forNic, std::string &nic)
{
    std::ifstream portInfo(kPortInfo);
    // Once portinfo.json opens, its answer is final, even a failure. The service type is not
    // looked at on this route, so forNic matters only below.
    if (portInfo.is_open()) return NicFromPortInfo(portInfo, face, nic);

    CBB::CXml xml;
    if (!LoadCloudConfig(xml, kCloudConfig, kCloudConfigDrasq)) return KPZ_ERR_CONFIG_FILE;
    unsigned int type = 0;
    if (!ParseUnsigned(xml.GetElemValueEx("CloudConfig/ServiceType"), type)) {
        return KPZ_ERR_CONFIG_VALUE;
    }
    const char *service = ServiceName(type, forNic);
    if (service == nullptr) return KPZ_ERR_CONFIG_VALUE;
    char path[128];
    // For type 21 and face "EXTERNAL_OM" the path is
    // "CloudConfig/NETWORKCARDINFO/SERVICE21_EXTERNAL_OM".
    if (KPZ_SNPRINTF(path, sizeof path, sizeof path - 1, "CloudConfig/NETWORKCARDINFO/%s_%s", service, face) < 0) {
        return KPZ_ERR_CONFIG_VALUE;
    }
    const char *card = xml.GetElemValueEx(path);
    if (card == nullptr) return KPZ_ERR_CONFIG_VALUE;
    nic = card;
    return 0;
}

// Copies at most outLen - 1 characters and terminates.
void CopyCut(char *out, int outLen, const char *text)
{
    size_t n = strnlen(text, static_cast<size_t>(outLen) - 1);
    strncpy_s(out, static_cast<size_t>(outLen), text, n);
}

// Guards g_networkMode, which holds the last valid mode read, or an empty string until there has
// been one.
std::mutex g_networkModeLock;
char g_networkMode[16] = "";

// The match is exact, so a trailing blank or carriage return makes a mode invalid. An accepted
// mode has at most 10 characters and fits g_networkMode with its terminator.
bool ValidNetworkMode(const std::string &mode)
{
    return mode == "compatible" || mode == "standard" || mode == "simplify";
}

// Next following sibling element of this name (other elements between are
// passed over).
bool NextNamed(CBB::CXml &xml, const char *name)
{
    while (xml.NextElem()) {
        const char *n = xml.GetElem();
        if (n != nullptr && strcmp(n, name) == 0) return true;
    }
    return false;
}

// The SoftName's PortInfo with this ServiceAttribute, from the cursor on
// the "Services" element's first child: 0 and out, else -1.
int FindPort(CBB::CXml &xml, const char *softName, const char *attribute, char *out, int outLen)
{
    for (bool service = xml.FindElem("Service"); service; service = NextNamed(xml, "Service")) {
        if (!xml.IntoElem()) continue; // an empty Service
        bool nameMatches = xml.FindElem("SoftName") && strcmp(xml.GetElemValue(), softName) == 0;
        // A Service with the right name but no matching port does not end the search; a later
        // Service with the same SoftName is still examined.
        if (nameMatches && xml.FindElem("PortInfoList") && xml.IntoElem()) {
            for (bool info = xml.FindElem("PortInfo"); info; info = NextNamed(xml, "PortInfo")) {
                if (!xml.IntoElem()) continue;
                if (xml.FindElem("ServiceAttribute") && strcmp(xml.GetElemValue(), attribute) == 0) {
                    // The attribute has matched, so a missing PortValue ends the whole search
                    // instead of moving on to the next PortInfo.
                    if (!xml.FindElem("PortValue")) {
                        PrintLine("PortValue is not exist");
                        return -1;
                    }
                    CopyCut(out, outLen, xml.GetElemValue());
                    return 0;
                }
                xml.OutOfElem();
            }
            xml.OutOfElem(); // back on PortInfoList
        }
        xml.OutOfElem(); // back on Service
    }
    return -1;
}

} // namespace

extern "C" {

// Takes the text between the first and the last double quote of the first line, so quotes in
// between are kept: x="A"B" gives A"B. A line with fewer than two quotes fails, while "" succeeds
// with an empty result.
KPZ_BASE_API bool KPZ_ReadProductType(std::string &out)
{
    std::string line;
    if (!ReadFirstLine(kProductConfig, line)) return false;
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    if (first == std::string::npos || first == last) return false;
    out = line.substr(first + 1, last - first - 1);
    return true;
}

KPZ_BASE_API bool KPZ_ReadCurrentVersion(std::string &out)
{
    CBB::CXml xml(kVersionFile);
    if (!xml.Load()) return false;
    const char *version = xml.GetElemValueEx("CompatibilityVersion/CurrentVersion");
    if (version == nullptr) return false;
    out = version;
    return true;
}

KPZ_BASE_API bool KPZ_WriteCurrentVersion(const std::string &version)
{
    CBB::CXml xml(kVersionFile);
    // The order matters: Save runs only after the load and the change have succeeded, so a missing
    // element leaves the file as it was.
    return xml.Load() && xml.SetElemValueEx("CompatibilityVersion/CurrentVersion", version.c_str()) && xml.Save();
}

// More than a test: a version within From and To, both ends included, is also written to the file
// as the current version. False can therefore mean out of range, an unreadable file or a failed
// write.
KPZ_BASE_API bool KPZ_JudgeVersionCompatibility(const std::string &version)
{
    if (version.empty()) return false;
    std::string from, to;
    {
        // The block closes this document before KPZ_WriteCurrentVersion loads and saves the same
        // file; from and to are copies that outlive it.
        CBB::CXml xml(kVersionFile);
        if (!xml.Load()) return false;
        const char *f = xml.GetElemValueEx("CompatibilityVersion/VersionList/From");
        if (f == nullptr) return false;
        from = f;
        const char *t = xml.GetElemValueEx("CompatibilityVersion/VersionList/To");
        if (t == nullptr) return false;
        to = t;
    }
    // Plain byte-wise text order: "V1.10" sorts before "V1.9".
    if (from.compare(version) > 0 || version.compare(to) > 0) return false;
    return KPZ_WriteCurrentVersion(version);
}

KPZ_BASE_API int KPZ_GetLocalIpAddress(const char *ifName, char *out)
{
    if (ifName == nullptr || out == nullptr) return 2;
    // The socket is just a handle for the ioctl; nothing is sent through it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return KPZ_ERR_SOCKET;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // An interface name is limited to IFNAMSIZ - 1 characters, so a longer one is cut to fit the
    // field.
    strncpy_s(ifr.ifr_name, sizeof ifr.ifr_name, ifName, strnlen(ifName, IFNAMSIZ - 1));
    ifr.ifr_addr.sa_family = AF_INET;
    int rc = KPZ_ERR_IF_ADDRESS;
    if (ioctl(fd, SIOCGIFADDR, &ifr) == 0) {
        char text[INET_ADDRSTRLEN] = "";
        const struct sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(&ifr.ifr_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr) {
            KPZ_SNPRINTF(out, 16, 15, "%s", text);
            rc = 0;
        }
    }
    close(fd);
    return rc;
}

// out follows the 16-byte rule of KPZ_GetLocalIpAddress. Passing false for forNic makes the
// cloudconfig.xml route refuse types 54-59.
KPZ_BASE_API int KPZ_GetIpByNetworkface(const char *face, char *out)
{
    if (face == nullptr || out == nullptr) return 2;
    std::string nic;
    int rc = FindNetCard(face, false, nic);
    return rc != 0 ? rc : KPZ_GetLocalIpAddress(nic.c_str(), out);
}

KPZ_BASE_API int KPZ_GetNetCardNameByNetworkface(const char *face, std::string &nic)
{
    if (face == nullptr) return 2;
    // NicFromPortInfo can assign an empty name before it fails, so the lookup works on a local
    // string and nic changes only on success.
    std::string found;
    int rc = FindNetCard(face, true, found);
    if (rc == 0) nic = found;
    return rc;
}

// A file that is missing or holds no valid mode does not fail the call if an earlier call found
// one: the remembered mode is returned. -1 means that no valid mode has been read so far in this
// process, and out is then an empty string.
KPZ_BASE_API int KPZ_GetNetworkMode(char *out, int outLen)
{
    if (out == nullptr || outLen <= 0) {
        PrintLine("input param is invalid.");
        return 2;
    }
    memset_s(out, static_cast<size_t>(outLen), 0, static_cast<size_t>(outLen));
    std::string line;
    std::lock_guard<std::mutex> guard(g_networkModeLock);
    if (ReadFirstLine(kNetworkModeFile, line)) {
        line = line.substr(0, 62);
        size_t blank = line.find(' ');
        // The mode is everything after the first blank: "mode standard" has its blank at 4 and
        // yields "standard".
        if (blank != std::string::npos && ValidNetworkMode(line.substr(blank + 1))) {
            strcpy_s(g_networkMode, sizeof g_networkMode, line.c_str() + blank + 1);
        }
    }
    if (g_networkMode[0] == '\0') {
        PrintLine("get networkMode failed.");
        return -1;
    }
    CopyCut(out, outLen, g_networkMode);
    return 0;
}

// Gives 1 for "standard" and "simplify". A failed read gives 0, the same as "compatible", so
// callers cannot tell the two apart.
KPZ_BASE_API int KPZ_isSharedNetwork(void)
{
    char mode[64];
    if (KPZ_GetNetworkMode(mode, sizeof mode) != 0) {
        PrintLine("get network mode failed");
        return 0;
    }
    return strcmp(mode, "compatible") != 0 ? 1 : 0;
}

KPZ_BASE_API int KPZ_GetRunMode(unsigned int *out)
{
    if (out == nullptr) {
        PrintLine("input param is invalid");
        return -1;
    }
    CBB::CXml xml;
    if (!LoadCloudConfig(xml, kCloudConfig, kCloudConfigDrasq)) {
        PrintLine("open config file failed");
        return -1;
    }
    // Parsed into a local so that *out keeps its value when the element is missing or not a
    // number.
    unsigned int value = 0;
    if (!ParseUnsigned(xml.GetElemValueEx("CloudConfig/RunMode"), value)) {
        return KPZ_ERR_CONFIG_VALUE;
    }
    *out = value;
    return 0;
}

// Returns 1 when neither file loads, where KPZ_GetRunMode returns -1.
KPZ_BASE_API int KPZ_GetWorkMode(std::string &out)
{
    CBB::CXml xml;
    if (!LoadCloudConfig(xml, kCloudConfig, kCloudConfigDrasq)) {
        PrintLine("open config file failed");
        return 1;
    }
    const char *mode = xml.GetElemValueEx("CloudConfig/WorkMode/WorkMode");
    if (mode == nullptr) return KPZ_ERR_CONFIG_VALUE;
    out = mode;
    return 0;
}

KPZ_BASE_API int KPZ_getDynamicPort(const char *softName, const char *attribute, char *out, int outLen)
{
    if (softName == nullptr || attribute == nullptr || out == nullptr || outLen <= 0) {
        PrintLine("the input param is invalid");
        return -1;
    }
    // Cleared first, so a failed lookup leaves an empty string.
    memset_s(out, static_cast<size_t>(outLen), 0, static_cast<size_t>(outLen));
    CBB::CXml xml(kServiceNetworkConfig);
    if (!xml.Load()) {
        PrintLine("open config file failed");
        return -1;
    }
    xml.GetRootPos();
    const char *root = xml.GetElem();
    if (root == nullptr || strcmp(root, "Content") != 0) return -1;
    // Steps from the root into its children, then into those of "Services", which is where
    // FindPort expects the cursor.
    if (!xml.IntoElem() || !xml.FindElem("Services") || !xml.IntoElem()) return -1;
    return FindPort(xml, softName, attribute, out, outLen);
}

} // extern "C"

namespace CBB {

// Holds the single SysConfig and the mutex for its fields. Get receives the flag and value of one
// setting by reference, so the same code serves both settings.
struct SysConfigAccess {
    static SysConfig instance;
    static std::mutex lock;

    // A value once read is kept for the life of the process; a failed read
    // is tried again on the next call.
    static int Get(const char *element, bool &known, int &value, int &out)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Without the lock around this test, two threads could both read the file and write the
        // same fields at once. out is left alone when the read fails.
        if (!known) {
            CXml xml;
            unsigned int number = 0;
            if (!LoadCloudConfig(xml, g_cloudConfigPath, g_cloudConfigPathDRASQ) ||
                !ParseUnsigned(xml.GetElemValueEx(element), number)) {
                return 1;
            }
            value = static_cast<int>(number);
            known = true;
        }
        out = value;
        return 0;
    }
};

SysConfig SysConfigAccess::instance;
std::mutex SysConfigAccess::lock;

SysConfig::SysConfig() : m_bServiceTypeKnown(false), m_bSubTypeKnown(false), m_iServiceType(0), m_iSubType(0) {}

SysConfig::~SysConfig() = default;

// Returns the same object to every caller, which must not delete it.
SysConfig *SysConfig::instance()
{
    return &SysConfigAccess::instance;
}

// Gives 0 and the value, or 1 with out unchanged. A later edit of the file goes unnoticed once a
// value has been read.
int SysConfig::GetServiceType(int &out)
{
    return SysConfigAccess::Get("CloudConfig/ServiceType", m_bServiceTypeKnown, m_iServiceType, out);
}

int SysConfig::GetSubType(int &out)
{
    return SysConfigAccess::Get("CloudConfig/SUBTYPE", m_bSubTypeKnown, m_iSubType, out);
}

} // namespace CBB
