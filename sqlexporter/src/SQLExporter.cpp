// SQL templates read from their XML file through the XML cursor.
#include "sql_exporter.h"

#include <cstring>
#include <set>
#include <type_traits>

#include "kpz_xml.h"
#include "vestolk.h"

namespace CBB {

namespace {

const int kBadArgument = 2;
const int kNotInitialised = 109100003;
const int kDoesNotFit = 109100006;

// True when the template holds a %n conversion, which would write through
// the caller's arguments, whatever its position, flags, width, precision
// and length modifier. "%%" is literal text.
bool WritesThroughArguments(const std::string &text)
{
    static const char kFlagsWidthLength[] = "0123456789$-+ #'*.hlLqjzZtI";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            continue;
        }
        ++i;
        while (i < text.size() && text[i] != '\0' && strchr(kFlagsWidthLength, text[i]) != nullptr) {
            ++i;
        }
        if (i < text.size() && text[i] == 'n') {
            return true;
        }
    }
    return false;
}

// A literal 0 or NULL after len selects the va_list form; on targets where
// a va_list parameter is a pointer that arrives here as a null pointer.
template <typename List>
bool IsNullList(List list)
{
    if constexpr (std::is_pointer<List>::value) {
        return list == nullptr;
    } else {
        return false;
    }
}

} // namespace

void TrimBlank(std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
}

CSQLExporter::CSQLExporter() : m_bInit(false) {}

CSQLExporter::~CSQLExporter()
{
    Clean();
}

bool CSQLExporter::Init(const char *xmlPath)
{
    Clean();
    if (xmlPath == nullptr) {
        return false;
    }
    CXml xml(nullptr);
    if (!xml.Load(xmlPath) || !xml.FindElem("sqllist") || !xml.IntoElem()) {
        return false;
    }
    std::set<std::string> refused;
    do {
        const char *id = xml.GetAttributeValue("id");
        if (id == nullptr) {
            continue;
        }
        std::string key = id;
        std::string text = xml.GetElemValue();
        TrimBlank(key);
        TrimBlank(text);
        if (refused.count(key) != 0) {
            continue;
        }
        if (WritesThroughArguments(text)) {
            refused.insert(key); // and a later template of that id stays out too
            continue;
        }
        m_mapSQL.emplace(key, text); // the first of two equal identifiers wins
    } while (xml.NextElem());
    m_bInit = true;
    return true;
}

int CSQLExporter::GetSQL(const char *id, char *buf, int len, ...) const
{
    va_list args;
    va_start(args, len);
    const int result = GetSQL(id, buf, len, args);
    va_end(args);
    return result;
}

int CSQLExporter::GetSQL(const char *id, char *buf, int len, va_list args) const
{
    if (id == nullptr || buf == nullptr || len <= 0 || IsNullList(args)) {
        return kBadArgument;
    }
    if (!m_bInit) {
        return kNotInitialised;
    }
    const auto it = m_mapSQL.find(id);
    if (it == m_mapSQL.end()) {
        return kBadArgument;
    }
    if (vsnprintf_s(buf, size_t(len), size_t(len), it->second.c_str(), args) < 0) {
        return kDoesNotFit;
    }
    return 0;
}

void CSQLExporter::Clean()
{
    if (m_bInit) {
        m_mapSQL.clear();
        m_bInit = false;
    }
}

} // namespace CBB
