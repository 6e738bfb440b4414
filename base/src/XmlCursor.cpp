// Cursor moves and path walks of the XML document.
#include "kpz_xml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <tinyxml2.h>

using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

namespace CBB {

namespace {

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

} // namespace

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

} // namespace CBB
