// Values, attributes and tree edits of the XML document.
#include "kpz_xml.h"

#include <new>

#include <tinyxml2.h>

using tinyxml2::XMLElement;
using tinyxml2::XMLNode;
using tinyxml2::XMLText;

namespace CBB {

namespace {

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
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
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
