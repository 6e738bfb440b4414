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
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;
using tinyxml2::XMLPrinter;
using tinyxml2::XMLText;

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

// Steps of a path, empty ones skipped; a step "name[n]" has index n.
struct PathStep {
    std::string name;
    bool indexed = false;
    int index = 0;
};

bool NextStep(const std::string &path, size_t &pos, PathStep &step)
{
    while (pos < path.size() && path[pos] == '/') {
        ++pos;
    }
    if (pos >= path.size()) {
        return false;
    }
    const size_t end = std::min(path.find('/', pos), path.size());
    const std::string text = path.substr(pos, end - pos);
    pos = end;
    const size_t bracket = text.find('[');
    step.indexed = bracket != std::string::npos;
    step.name = text.substr(0, bracket);
    step.index = step.indexed ? atoi(text.c_str() + bracket + 1) : 0;
    return true;
}

bool IsWithin(const XMLNode *node, const XMLNode *top)
{
    for (; node != nullptr; node = node->Parent()) {
        if (node == top) {
            return true;
        }
    }
    return false;
}

// The parser refuses a document whose elements nest one level below this;
// trees built here stay within what can be loaded again (and within what
// tinyxml2's recursive printing and destruction can carry).
const int kMaxElementDepth = TINYXML2_MAX_ELEMENT_DEPTH - 2;

// Elements from node up to the document: 0 for the document itself.
int ElementDepth(const XMLNode *node)
{
    int depth = 0;
    for (; node != nullptr; node = node->Parent()) {
        if (node->ToElement() != nullptr) {
            ++depth;
        }
    }
    return depth;
}

// One UTF-8 character; false for a malformed, overlong or surrogate one.
bool NextCodePoint(const unsigned char *&p, unsigned long &c)
{
    const unsigned char b = *p++;
    int more = 0;
    unsigned long min = 0;
    if (b < 0x80) {
        c = b;
        return true;
    } else if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F;
        more = 1;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F;
        more = 2;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07;
        more = 3;
        min = 0x10000;
    } else {
        return false;
    }
    for (; more > 0; --more, ++p) {
        if ((*p & 0xC0) != 0x80) {
            return false;
        }
        c = (c << 6) | (*p & 0x3F);
    }
    return c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

bool IsNameStartChar(unsigned long c)
{
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(unsigned long c)
{
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// An XML Name: anything else would be saved as a document no parser loads.
bool IsXmlName(const char *name)
{
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    bool first = true;
    while (*p != '\0') {
        unsigned long c = 0;
        if (!NextCodePoint(p, c) || !(first ? IsNameStartChar(c) : IsNameChar(c))) {
            return false;
        }
        first = false;
    }
    return true;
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

XMLElement *CXml::NewElement(const char *name, const XMLNode *parent)
{
    if (!IsXmlName(name) || ElementDepth(parent) >= kMaxElementDepth) {
        return nullptr;
    }
    try {
        return m_pXmlDoc->NewElement(name);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

bool CXml::Load()
{
    if (m_pszFilePath == nullptr || !NewDocument()) {
        return false;
    }
    try {
        if (m_pXmlDoc->LoadFile(m_pszFilePath) != tinyxml2::XML_SUCCESS) {
            return false;
        }
    } catch (const std::bad_alloc &) {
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
    if (text == nullptr || !NewDocument()) {
        return false;
    }
    try {
        if (m_pXmlDoc->Parse(text) != tinyxml2::XML_SUCCESS) {
            return false;
        }
    } catch (const std::bad_alloc &) {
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

void CXml::GetRootPos()
{
    if (m_pXmlDoc == nullptr) {
        return;
    }
    XMLElement *root = m_pXmlDoc->RootElement();
    m_pCurNode = root;
    if (root != nullptr) {
        m_pCurElem = root;
    }
}

bool CXml::GetBasePos()
{
    if (m_pBaseNode != nullptr) {
        m_pCurNode = m_pBaseNode;
        m_pCurElem = m_pBaseElem;
    } else {
        GetRootPos();
    }
    return true;
}

bool CXml::SetBaseElem(const char *path)
{
    if (path != nullptr) {
        FindElemEx(path);
    }
    m_pBaseNode = m_pCurNode;
    m_pBaseElem = m_pCurElem;
    return true;
}

const char *CXml::GetElem()
{
    XMLNode *node = m_pCurNode;
    if (node == nullptr) {
        return nullptr;
    }
    for (;;) {
        if (XMLElement *e = node->ToElement()) {
            m_pCurNode = e;
            m_pCurElem = e;
            return e->Name();
        }
        if (node->NextSibling() == nullptr) {
            m_pCurNode = node;
            return nullptr;
        }
        node = node->NextSibling();
    }
}

bool CXml::IntoElem()
{
    if (m_pCurNode == nullptr) {
        return false;
    }
    XMLNode *child = m_pCurNode->FirstChild();
    if (child == nullptr || child->ToText() != nullptr) {
        return false;
    }
    m_pCurNode = child;
    m_pCurElem = child->ToElement();
    return true;
}

void CXml::OutOfElem()
{
    if (m_pCurNode == nullptr || m_pCurNode->Parent() == nullptr) {
        return;
    }
    m_pCurNode = m_pCurNode->Parent();
    m_pCurElem = m_pCurNode->ToElement();
}

bool CXml::NextElem()
{
    if (m_pXmlDoc == nullptr || m_pCurNode == nullptr) {
        return false;
    }
    XMLNode *next = m_pCurNode->NextSibling();
    while (next != nullptr && next->ToComment() != nullptr) {
        m_pCurNode = next;
        next = next->NextSibling();
    }
    if (next == nullptr) {
        return false;
    }
    m_pCurNode = next;
    m_pCurElem = next->ToElement();
    return true;
}

bool CXml::FindElem(const char *name)
{
    if (name == nullptr || m_pCurNode == nullptr || m_pCurNode->Parent() == nullptr) {
        return false;
    }
    XMLNode *start = m_pCurNode;
    m_pCurNode = start->Parent()->FirstChild();
    for (;;) {
        const char *found = GetElem();
        if (found == nullptr || strcmp(found, name) == 0 || m_pCurNode->NextSibling() == nullptr) {
            break;
        }
        m_pCurNode = m_pCurNode->NextSibling();
    }
    const char *found = GetElem();
    if (found == nullptr) {
        return false;
    }
    if (strcmp(found, name) == 0) {
        return true;
    }
    m_pCurNode = start;
    m_pCurElem = start->ToElement();
    return false;
}

bool CXml::FindElemValue(const char *name)
{
    if (name == nullptr) {
        return false;
    }
    for (;;) {
        const char *found = GetElem();
        if (found == nullptr) {
            return false;
        }
        if (strcmp(found, name) == 0) {
            return true;
        }
        if (m_pCurNode->NextSibling() == nullptr) {
            return false;
        }
        m_pCurNode = m_pCurNode->NextSibling();
    }
}

bool CXml::NextElemEx(int n)
{
    const char *start = GetElem();
    if (start == nullptr) {
        return false;
    }
    const std::string name = start;
    for (int i = 0; i < n; ++i) {
        if (!NextElem()) {
            return false;
        }
        const char *found = GetElem();
        if (found == nullptr || name != found) {
            return false;
        }
    }
    return true;
}

bool CXml::FindElemEx(const char *path)
{
    if (path == nullptr) {
        return false;
    }
    try {
        const std::string copy = path;
        if (copy[0] == '/') {
            GetRootPos();
            IntoElem();
        } else {
            GetBasePos();
        }
        size_t pos = 0;
        PathStep step;
        while (NextStep(copy, pos, step)) {
            if (!FindElem(step.name.c_str()) || (step.indexed && !NextElemEx(step.index))) {
                return false;
            }
            IntoElem();
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool CXml::MkAndNextElemEx(int n)
{
    const char *start = GetElem();
    if (start == nullptr) {
        return false;
    }
    const std::string name = start;
    int have = 0;
    for (int i = 0; i < n; ++i) {
        if (GetElem() == nullptr) {
            return false;
        }
        if (NextElem()) {
            const char *found = GetElem();
            if (found != nullptr && name == found) {
                ++have;
            }
        }
    }
    for (int made = 0; made < n - have; ++made) {
        IntoElem();
        // Here the cursor always has a parent: a failed add is a refused
        // one (too deep) or no memory, and the path is not there.
        if (!AddElem(name.c_str())) {
            return false;
        }
        const char *now = GetElem();
        if (now == nullptr) {
            return false;
        }
        printf("FALSE:%s %d %s\n", name.c_str(), have + made, now);
        fflush(stdout);
    }
    return true;
}

bool CXml::MkAndFindElemEx(const char *path)
{
    if (path == nullptr) {
        return true;
    }
    GetBasePos();
    try {
        const std::string copy = path;
        std::string previous;
        size_t pos = 0;
        PathStep step;
        while (NextStep(copy, pos, step)) {
            const char *cur = GetElem();
            const std::string curName = cur != nullptr ? cur : "";
            const char *name = step.name.c_str();
            if (cur == nullptr) {
                AddElem(name);
            }
            if (step.indexed) {
                if (!FindElem(name) || !MkAndNextElemEx(step.index)) {
                    return false;
                }
            } else if (!FindElem(name) && cur != nullptr) {
                // A new sibling, or the first child of the previous step's
                // element, which the cursor still stands on. With an element
                // under the cursor a failed add is a refused one (not an XML
                // name, too deep) or no memory: the path is not there.
                if (!(curName != previous ? AddElem(name) : AddChildElem(name))) {
                    return false;
                }
                FindElem(name);
            }
            previous = step.name;
            IntoElem();
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

const char *CXml::GetElemValue() const
{
    if (m_pCurElem == nullptr) {
        return "";
    }
    const XMLNode *first = m_pCurElem->FirstChild();
    if (first != nullptr && first->ToText() != nullptr) {
        return first->Value();
    }
    return "";
}

const char *CXml::GetElemValueEx(const char *path)
{
    if (path == nullptr || !FindElemEx(path)) {
        return nullptr;
    }
    return GetElemValue();
}

bool CXml::SetValue(const char *text, bool cdata)
{
    if (text == nullptr || m_pXmlDoc == nullptr || m_pCurElem == nullptr) {
        return false;
    }
    try {
        XMLText *node = m_pXmlDoc->NewText(text);
        node->SetCData(cdata);
        m_pCurElem->InsertEndChild(node);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool CXml::SetElemValue(const char *text)
{
    return SetValue(text, false);
}

bool CXml::SetElemValueCDATA(const char *text)
{
    return SetValue(text, true);
}

void CXml::ModifyValue(const char *text, bool cdata)
{
    if (text == nullptr || m_pCurNode == nullptr) {
        return;
    }
    XMLNode *first = m_pCurNode->FirstChild();
    if (first == nullptr) {
        if (!cdata) {
            SetElemValue(text);
        }
        return;
    }
    if (XMLText *t = first->ToText()) {
        if (cdata) {
            t->SetCData(true);
        }
        try {
            t->SetValue(text);
        } catch (const std::bad_alloc &) {
        }
    }
}

void CXml::ModifyElemValue(const char *text)
{
    ModifyValue(text, false);
}

void CXml::ModifyElemValueCDATA(const char *text)
{
    ModifyValue(text, true);
}

bool CXml::SetValueAt(const char *path, const char *text, bool make, bool cdata)
{
    if (!(make ? MkAndFindElemEx(path) : FindElemEx(path))) {
        return false;
    }
    if (GetElemValue()[0] == '\0' && !SetValue(text, cdata)) {
        return false;
    }
    ModifyValue(text, cdata);
    return true;
}

bool CXml::SetElemValueEx(const char *path, const char *text)
{
    return SetValueAt(path, text, false, false);
}

bool CXml::SetElemValueCDATAEx(const char *path, const char *text)
{
    return SetValueAt(path, text, false, true);
}

bool CXml::MkAndSetElemValueEx(const char *path, const char *text)
{
    return SetValueAt(path, text, true, false);
}

bool CXml::SetChildData(const char *text)
{
    if (!IntoElem()) {
        return false;
    }
    const bool ok = SetElemValue(text);
    OutOfElem();
    return ok;
}

void CXml::ModifyElemName(const char *name)
{
    if (name == nullptr || m_pCurNode == nullptr || m_pCurNode == m_pXmlDoc) {
        return;
    }
    if (m_pCurNode->ToElement() != nullptr && !IsXmlName(name)) {
        return;
    }
    try {
        m_pCurNode->SetValue(name);
    } catch (const std::bad_alloc &) {
    }
}

const char *CXml::GetAttributeValue(const char *name) const
{
    if (name == nullptr || m_pCurElem == nullptr) {
        return nullptr;
    }
    return m_pCurElem->Attribute(name);
}

void CXml::AddAttribute(const char *name, const char *value)
{
    if (!IsXmlName(name) || value == nullptr || m_pCurElem == nullptr) {
        return;
    }
    try {
        m_pCurElem->SetAttribute(name, value);
    } catch (const std::bad_alloc &) {
    }
}

void CXml::ModifyAttributeValue(const char *name, const char *value)
{
    if (GetAttributeValue(name) != nullptr) {
        AddAttribute(name, value);
    }
}

void CXml::RemoveAttribute(const char *name)
{
    if (name != nullptr && m_pCurElem != nullptr) {
        m_pCurElem->DeleteAttribute(name);
    }
}

bool CXml::AddChildAttribute(const char *name, const char *value)
{
    if (!IntoElem()) {
        return false;
    }
    AddAttribute(name, value);
    OutOfElem();
    return true;
}

bool CXml::AddElem(const char *name)
{
    if (name == nullptr || !EnsureDocument()) {
        return false;
    }
    if (m_pCurNode == nullptr) {
        XMLElement *e = NewElement(name, m_pXmlDoc);
        if (e == nullptr) {
            return false;
        }
        m_pXmlDoc->InsertEndChild(e);
        GetRootPos();
        return true;
    }
    XMLNode *parent = m_pCurNode->Parent();
    if (parent == nullptr) {
        m_pCurNode = nullptr;
        return false;
    }
    XMLElement *e = NewElement(name, parent);
    if (e == nullptr) {
        return false;
    }
    parent->InsertEndChild(e);
    m_pCurNode = e;
    m_pCurElem = e;
    return true;
}

bool CXml::AddElemBeforeCurNode(const char *name)
{
    if (name == nullptr || !EnsureDocument()) {
        return false;
    }
    if (m_pCurNode == nullptr) {
        return AddElem(name);
    }
    XMLNode *parent = m_pCurNode->Parent();
    if (parent == nullptr) {
        return false;
    }
    XMLElement *e = NewElement(name, parent);
    if (e == nullptr) {
        return false;
    }
    if (XMLNode *previous = m_pCurNode->PreviousSibling()) {
        parent->InsertAfterChild(previous, e);
    } else {
        parent->InsertFirstChild(e);
    }
    m_pCurNode = e;
    m_pCurElem = e;
    return true;
}

bool CXml::AddChildElem(const char *name)
{
    if (name == nullptr || m_pCurElem == nullptr) {
        return false;
    }
    XMLElement *e = NewElement(name, m_pCurElem);
    if (e == nullptr) {
        return false;
    }
    m_pCurElem->InsertEndChild(e);
    return true;
}

bool CXml::RemoveElem()
{
    if (m_pCurNode == nullptr || m_pCurNode->Parent() == nullptr) {
        return false;
    }
    XMLNode *node = m_pCurNode;
    XMLNode *parent = node->Parent();
    XMLNode *previous = node->PreviousSibling();
    XMLNode *next = node->NextSibling();
    // A base position inside the removed subtree would point at freed nodes;
    // so would the base element alone, when the base node is outside it.
    if (IsWithin(m_pBaseNode, node)) {
        m_pBaseNode = nullptr;
        m_pBaseElem = nullptr;
    } else if (IsWithin(m_pBaseElem, node)) {
        m_pBaseElem = nullptr;
    }
    parent->DeleteChild(node);
    if (previous != nullptr && previous->ToElement() != nullptr) {
        m_pCurNode = previous;
    } else if (next != nullptr && next->ToElement() != nullptr) {
        m_pCurNode = next;
    } else {
        m_pCurNode = parent;
    }
    m_pCurElem = m_pCurNode->ToElement();
    return true;
}

} // namespace CBB
