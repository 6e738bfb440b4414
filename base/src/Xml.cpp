// XML document with a cursor, over tinyxml2.
#include "kpz_xml.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <tinyxml2.h>

#include "vestolk.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLPrinter;

namespace CBB {

bool CXml::m_bFistInit = true;
bool CXml::m_bCondenseWhiteSpace = true;
int CXml::m_eWhiteSpaceDealType = 1;

namespace {

const size_t kBackupNameArea = 257;

// Writes the whole text, checking every write and the close; with sync the
// data is on disk before the call returns.
bool WriteWholeFile(const char *path, const char *data, size_t len, bool sync)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    while (ok && len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        len -= size_t(n);
    }
    if (ok && sync && fsync(fd) != 0) {
        ok = false;
    }
    if (close(fd) != 0) {
        ok = false;
    }
    return ok;
}

// Prints the document as it is saved and writes it to path.
bool PrintToFile(const XMLDocument &doc, const char *path, bool sync)
{
    try {
        XMLPrinter printer(nullptr, false);
        doc.Print(&printer);
        return WriteWholeFile(path, printer.CStr(), size_t(printer.CStrSize() - 1), sync);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Runs a read of a whole document, from a file or from a text; false when
// it fails, an allocation inside the parser included.
template <typename Read>
bool ReadDocument(Read read)
{
    try {
        return read() == tinyxml2::XML_SUCCESS;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace

CXml::CXml(const char *path)
    : m_pXmlDoc(nullptr), m_pCurNode(nullptr), m_pCurElem(nullptr), m_pszFilePath(path), m_pBaseNode(nullptr),
      m_pBaseElem(nullptr)
{
    // Objects may be made on many threads at once; the flag only ever goes
    // from true to false.
    __atomic_store_n(&m_bFistInit, false, __ATOMIC_RELAXED);
}

CXml::~CXml()
{
    delete m_pXmlDoc;
}

bool CXml::SetCondenseWhiteSpace(bool condense)
{
    if (!__atomic_load_n(&m_bFistInit, __ATOMIC_RELAXED)) {
        return false;
    }
    m_bCondenseWhiteSpace = condense;
    m_eWhiteSpaceDealType = condense ? 1 : 0;
    return true;
}

bool CXml::IsWhiteSpaceCondensed()
{
    return m_eWhiteSpaceDealType == 1;
}

bool CXml::NewDocument()
{
    delete m_pXmlDoc;
    m_pXmlDoc = nullptr;
    m_pCurNode = nullptr;
    m_pCurElem = nullptr;
    m_pBaseNode = nullptr;
    m_pBaseElem = nullptr;
    // Whitespace is always kept, whatever the class-wide setting says.
    m_pXmlDoc = new (std::nothrow) XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE);
    return m_pXmlDoc != nullptr;
}

bool CXml::EnsureDocument()
{
    return m_pXmlDoc != nullptr || NewDocument();
}

bool CXml::Load()
{
    if (m_pszFilePath == nullptr || !NewDocument() ||
        !ReadDocument([this] { return m_pXmlDoc->LoadFile(m_pszFilePath); })) {
        return false;
    }
    GetRootPos();
    return true;
}

bool CXml::Load(const char *path)
{
    if (path == nullptr) {
        return false;
    }
    m_pszFilePath = path;
    return Load();
}

bool CXml::Parse(const char *text)
{
    if (text == nullptr || !NewDocument() || !ReadDocument([this, text] { return m_pXmlDoc->Parse(text); })) {
        return false;
    }
    GetRootPos();
    return true;
}

bool CXml::Save()
{
    if (m_pszFilePath == nullptr || m_pXmlDoc == nullptr) {
        return false;
    }
    return PrintToFile(*m_pXmlDoc, m_pszFilePath, false);
}

bool CXml::Save(const char *path)
{
    if (path == nullptr) {
        return false;
    }
    m_pszFilePath = path;
    return Save();
}

bool CXml::safeSave()
{
    if (m_pszFilePath == nullptr || m_pXmlDoc == nullptr) {
        return false;
    }
    char backup[kBackupNameArea];
    // A name that does not fit fails here: never write to a shortened name.
    if (snprintf_s(backup, sizeof backup, sizeof backup - 1, "%s_bk", m_pszFilePath) < 0) {
        return false;
    }
    return PrintToFile(*m_pXmlDoc, backup, true) && rename(backup, m_pszFilePath) == 0;
}

const char *CXml::GetXMLStream(unsigned int &len)
{
    if (!EnsureDocument()) {
        return nullptr;
    }
    try {
        XMLPrinter printer(nullptr, true);
        m_pXmlDoc->Print(&printer);
        m_strXmlStream.assign(printer.CStr(), size_t(printer.CStrSize() - 1));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    len = m_strXmlStream.empty() ? 0 : unsigned(m_strXmlStream.size() + 1);
    return m_strXmlStream.c_str();
}

bool CXml::AddDeclaration(const char *, const char *, const char *)
{
    if (!EnsureDocument()) {
        return false;
    }
    try {
        m_pXmlDoc->InsertEndChild(m_pXmlDoc->NewDeclaration());
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void CXml::Print() const {}

} // namespace CBB
