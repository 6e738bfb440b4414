/*
 * CBB::CXml (libkpz_base): one XML document (tinyxml2) with a cursor.
 *
 * Every read and edit works on the node the cursor stands on. Elements are
 * reached by stepping (IntoElem, OutOfElem, NextElem) or by slash-separated
 * paths such as "A/B[1]/D" (A, its child B, the second B, its child D); a
 * path that begins with '/' starts below the root element, any other path
 * at the base position (the root element unless SetBaseElem set one).
 *
 * Element and attribute names must be XML names, and elements nest at most
 * as deep as a loaded document may (98 levels); an edit that breaks either
 * rule is refused. Documents keep their whitespace and process entities.
 * The cursor, the base position and the text of GetXMLStream point into
 * the current document: they are valid only while it is held. One thread at a time per
 * object; nothing throws out of the class.
 *
 * The layout (seven fields, no virtual member) is fixed: callers compile
 * against it.
 */
#ifndef KPZ_XML_H
#define KPZ_XML_H

#include <string>

#include "kpz_base_export.h"

namespace tinyxml2 {
class XMLDocument;
class XMLNode;
class XMLElement;
} // namespace tinyxml2

namespace CBB {

class KPZ_BASE_API CXml {
public:
    /* Keeps the pointer only: the caller keeps the text alive. */
    explicit CXml(const char *path = nullptr);
    ~CXml();

    CXml(const CXml &) = delete;
    CXml &operator=(const CXml &) = delete;

    /* Only before the first CXml is constructed. */
    static bool SetCondenseWhiteSpace(bool condense);
    static bool IsWhiteSpaceCondensed();

    bool Load();
    bool Load(const char *path);
    bool Parse(const char *text);
    /* Indented. Every write, the flush and the close are checked. */
    bool Save();
    bool Save(const char *path);
    /*
     * Writes path + "_bk", flushes it to disk, then renames it over the
     * path; the file at the path is untouched unless all of it worked. A
     * backup name longer than 256 characters fails before any write.
     */
    bool safeSave();
    /* Compact text; len = length + 1, or 0 for an empty text. */
    const char *GetXMLStream(unsigned int &len);
    /* Appends <?xml version="1.0" encoding="UTF-8"?>; the arguments are unused. */
    bool AddDeclaration(const char *version, const char *encoding, const char *standalone);
    void Print() const;

    void GetRootPos();
    bool GetBasePos();
    bool SetBaseElem(const char *path);
    const char *GetElem();
    bool IntoElem();
    void OutOfElem();
    bool NextElem();
    bool FindElem(const char *name);
    bool FindElemValue(const char *name);
    bool NextElemEx(int n);
    bool FindElemEx(const char *path);
    bool MkAndNextElemEx(int n);
    bool MkAndFindElemEx(const char *path);

    /* Never NULL: "" when there is no text. */
    const char *GetElemValue() const;
    /* NULL when the path is NULL or not found. */
    const char *GetElemValueEx(const char *path);
    bool SetElemValue(const char *text);
    bool SetElemValueCDATA(const char *text);
    void ModifyElemValue(const char *text);
    void ModifyElemValueCDATA(const char *text);
    bool SetElemValueEx(const char *path, const char *text);
    bool SetElemValueCDATAEx(const char *path, const char *text);
    bool MkAndSetElemValueEx(const char *path, const char *text);
    bool SetChildData(const char *text);
    void ModifyElemName(const char *name);
    const char *GetAttributeValue(const char *name) const;
    void AddAttribute(const char *name, const char *value);
    void ModifyAttributeValue(const char *name, const char *value);
    void RemoveAttribute(const char *name);
    bool AddChildAttribute(const char *name, const char *value);

    bool AddElem(const char *name);
    bool AddElemBeforeCurNode(const char *name);
    bool AddChildElem(const char *name);
    bool RemoveElem();

private:
    bool NewDocument();
    bool EnsureDocument();
    tinyxml2::XMLElement *NewElement(const char *name, const tinyxml2::XMLNode *parent);
    bool SetValue(const char *text, bool cdata);
    void ModifyValue(const char *text, bool cdata);
    bool SetValueAt(const char *path, const char *text, bool make, bool cdata);

    tinyxml2::XMLDocument *m_pXmlDoc;
    tinyxml2::XMLNode *m_pCurNode;
    tinyxml2::XMLElement *m_pCurElem;
    const char *m_pszFilePath;
    std::string m_strXmlStream;
    tinyxml2::XMLNode *m_pBaseNode;
    tinyxml2::XMLElement *m_pBaseElem;

    static bool m_bFistInit;
    static bool m_bCondenseWhiteSpace;
    static int m_eWhiteSpaceDealType;
};

} // namespace CBB

#endif /* KPZ_XML_H */
