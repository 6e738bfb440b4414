// Builds the definition list from the parsed definition file. Each alarm
// element gives its own values: the first element of each tag name below it.
#include <cstdlib>
#include <cstring>
#include <new>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

#include "AlarmAdapter.h"
#include "AlarmReadConfFile.h"
#include "vestolk.h"

using namespace xercesc;

const char *ALARM = "Alarm";
const char *ALARM_ID = "AlarmID";
const char *ALARM_TYPE = "AlarmType";
const char *ALARM_LEVEL = "AlarmLevel";
const char *ALARM_IS_GLOBAL = "IsGlobal";
const char *ALARM_EVENT_TYPE = "EventType";
const char *ALARM_PARAMS = "Params";
const char *ALARM_TOGGLE_PARA = "ToggleParams";
const char *ALARM_CLEAN = "IsAutoClean";
const char *ALARM_SERVICE_TYPE = "ServiceType";
const char *ALARM_CHECK = "IsCheck";

namespace {

// A tag or text in the parser's character type, released at scope end.
class XStr {
public:
    // transcode allocates from the Xerces platform, which must stay initialised until the
    // destructor has released the text.
    explicit XStr(const char *s) : m_x(XMLString::transcode(s)) {}
    ~XStr() { XMLString::release(&m_x); }
    const XMLCh *get() const { return m_x; }

private:
    XMLCh *m_x;
};

bool NameIs(const DOMNode *n, const char *name)
{
    XStr x(name);
    return XMLString::equals(n->getNodeName(), x.get());
}

// The text content in the local character set; false when it cannot be
// converted.
bool TextOf(const DOMNode *n, std::string &out)
{
    // transcode returns a new buffer that must go back through XMLString::release; on failure out
    // keeps what it held before.
    char *s = XMLString::transcode(n->getTextContent());
    if (s == nullptr) {
        return false;
    }
    out = s;
    XMLString::release(&s);
    return true;
}

// strtoll stops at the first character that does not fit a decimal number: "12ab" gives 12, a text
// without a number gives 0, and a value beyond 64 bits is held at the limit.
ALM_INT64 Decimal(const std::string &text)
{
    return static_cast<ALM_INT64>(strtoll(text.c_str(), nullptr, 10));
}

// getElementsByTagName searches all depths in document order, so the match need not be a direct
// child. The list belongs to the document and is not released here.
const DOMElement *FirstBelow(const DOMElement *e, const char *tag)
{
    XStr x(tag);
    DOMNodeList *list = e->getElementsByTagName(x.get());
    return list == nullptr || list->getLength() == 0 ? nullptr : static_cast<const DOMElement *>(list->item(0));
}

// Leaves the target untouched when the tag is absent, so a zeroed item keeps its 0. A tag with
// non-numeric text still returns true and stores 0.
bool NumberBelow(const DOMElement *alarm, const char *tag, ALM_INT64 *out)
{
    const DOMElement *e = FirstBelow(alarm, tag);
    std::string text;
    if (e == nullptr || !TextOf(e, text)) {
        return false;
    }
    *out = Decimal(text);
    return true;
}

// Sizes the arrays that FillParams and FillEnum allocate. It must count exactly the nodes that
// FirstElementChild and NextElement visit, or the fill loops would run past the array.
size_t ElementChildren(const DOMNode *n)
{
    size_t count = 0;
    for (const DOMNode *c = n->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
        if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
            ++count;
        }
    }
    return count;
}

const DOMNode *FirstElementChild(const DOMNode *n)
{
    for (const DOMNode *c = n->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
        if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
            return c;
        }
    }
    return nullptr;
}

const DOMNode *NextElement(const DOMNode *n)
{
    for (const DOMNode *c = n->getNextSibling(); c != nullptr; c = c->getNextSibling()) {
        if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
            return c;
        }
    }
    return nullptr;
}

std::string Lookup(const std::string &key, bool en)
{
    std::string k = key;
    return ALM_GetConfigVar(nullptr, &k[0], en);
}

// Copies a text of at most maxChars characters; a longer one leaves the
// field empty.
void CopyUpTo(ALM_CHAR *dst, size_t size, const std::string &text, size_t maxChars)
{
    if (text.size() > maxChars) {
        dst[0] = '\0';
        return;
    }
    alm::CopyField(dst, size, text.c_str());
}

// Builds one stEnumBitDef for each element below Values. The new list is attached only once it is
// complete; each early return leaves para with the list it had. On success para owns the array,
// which ALM_FreeConfInfo frees.
void FillEnum(const stAlarmItems *item, const DOMNode *enumNode, stParaDef *para)
{
    std::string enumName;
    const DOMNode *values = nullptr;
    for (const DOMNode *c = FirstElementChild(enumNode); c != nullptr; c = NextElement(c)) {
        if (NameIs(c, "EnumType")) {
            std::string t;
            if (TextOf(c, t)) {
                enumName = t.substr(0, 127);
            }
        } else if (NameIs(c, "Values")) {
            // The scan ends at Values, so an EnumType counts only when it stands before it.
            values = c;
            break;
        }
    }
    if (values == nullptr) {
        ALM_ERR("ALM_GetFieldEnumValue::enumNod cannot find Values item.");
        return;
    }
    size_t n = ElementChildren(values);
    if (n == 0) {
        return;
    }
    stEnumBitDef *defs = static_cast<stEnumBitDef *>(calloc(n, sizeof(stEnumBitDef)));
    if (defs == nullptr) {
        ALM_ERR("allocate memory failed");
        return;
    }
    size_t k = 0;
    for (const DOMNode *v = FirstElementChild(values); v != nullptr; v = NextElement(v), ++k) {
        std::string valueText;
        // The value is the text of the entry's first child element, whatever its tag; an entry
        // with no child element gives 0 and a key that ends in an underscore.
        const DOMNode *first = FirstElementChild(v);
        if (first != nullptr) {
            (void)TextOf(first, valueText);
        }
        defs[k].iEnumBitVlaue = Decimal(valueText);
        char key[256];
        // Alarm id 1, enumeration e and value 1 give the key 1_e_1.
        int len = snprintf_s(key, sizeof(key), sizeof(key) - 1, "%ld_%s_%s", static_cast<long>(item->AlarmID),
                             enumName.c_str(), valueText.c_str());
        // snprintf_s returns a negative number when the key does not fit the buffer, so both tests
        // are needed. One key over 126 characters discards the whole new list, not just its entry.
        if (len < 0 || len > 126) {
            ALM_ERR("cmdValue::enumType,cmdValue=%s,cmdValue=%s is bigger than %d!\n", enumName.c_str(),
                    valueText.c_str(), 126);
            free(defs);
            return;
        }
        alm::CopyCut(defs[k].aEnumBitNameEn, sizeof(defs[k].aEnumBitNameEn), Lookup(key, true).c_str(), 127);
        alm::CopyCut(defs[k].aEnumBitNameCh, sizeof(defs[k].aEnumBitNameCh), Lookup(key, false).c_str(), 127);
    }
    // A later ENUM or Bit element of the same parameter replaces the list.
    free(para->pEnumBitPar);
    para->iEnumBitParNum = static_cast<ALM_INT64>(n);
    para->pEnumBitPar = defs;
}

// Takes the children in document order, so a repeated tag with readable text overwrites the
// earlier value; a tag left out keeps the zero from calloc.
void FillParam(const stAlarmItems *item, const DOMNode *paramNode, stParaDef *para)
{
    for (const DOMNode *c = FirstElementChild(paramNode); c != nullptr; c = NextElement(c)) {
        std::string text;
        if (NameIs(c, "ParamName")) {
            if (!TextOf(c, text)) {
                continue;
            }
            std::string name = text.substr(0, 127);
            CopyUpTo(para->ParamName, sizeof(para->ParamName), name, 126);
            // For alarm 1 and parameter p the key is 1_p, used for both languages.
            std::string key = std::to_string(static_cast<int>(item->AlarmID)) + "_" + name;
            CopyUpTo(para->ParamNameDetailByLangEn, sizeof(para->ParamNameDetailByLangEn), Lookup(key, true), 126);
            CopyUpTo(para->ParamNameDetailByLangCh, sizeof(para->ParamNameDetailByLangCh), Lookup(key, false), 126);
        } else if (NameIs(c, "ParamType")) {
            if (TextOf(c, text)) {
                CopyUpTo(para->ParamType, sizeof(para->ParamType), text, 126);
            }
        } else if (NameIs(c, "ParamLen")) {
            if (TextOf(c, text)) {
                para->ParamLen = Decimal(text);
            }
        } else if (NameIs(c, "ParamClass")) {
            if (TextOf(c, text)) {
                para->ParamClass = Decimal(text);
            }
        } else if (NameIs(c, "ENUM") || NameIs(c, "Bit")) {
            FillEnum(item, c, para);
        } else {
            char *name = XMLString::transcode(c->getNodeName());
            ALM_ERR("name : %s invalid!!", name != nullptr ? name : "");
            XMLString::release(&name);
        }
    }
}

// Gives every child element of Params a slot, whatever its tag. With no Params, no children or no
// memory, pObjPara stays null and ParaNum 0, and the alarm itself is kept.
void FillParams(int index, const DOMElement *alarm, stAlarmItems *item)
{
    const DOMElement *params = FirstBelow(alarm, ALARM_PARAMS);
    if (params == nullptr) {
        return;
    }
    size_t n = ElementChildren(params);
    if (n == 0) {
        return;
    }
    // The zeroing matters: FillEnum frees pEnumBitPar before setting it, so that pointer must
    // start as null.
    item->pObjPara = static_cast<stParaDef *>(calloc(n, sizeof(stParaDef)));
    if (item->pObjPara == nullptr) {
        ALM_ERR("index =%d,Failed to alloc memory for tmp->pObjPara!", index);
        return;
    }
    item->ParaNum = static_cast<ALM_INT64>(n);
    size_t k = 0;
    for (const DOMNode *p = FirstElementChild(params); p != nullptr; p = NextElement(p), ++k) {
        FillParam(item, p, &item->pObjPara[k]);
    }
}

void FillToggles(const DOMElement *alarm, stToggleParamsDef *t)
{
    const DOMElement *toggles = FirstBelow(alarm, ALARM_TOGGLE_PARA);
    if (toggles == nullptr) {
        return;
    }
    for (const DOMNode *c = FirstElementChild(toggles); c != nullptr; c = NextElement(c)) {
        std::string text;
        if (!TextOf(c, text)) {
            continue;
        }
        if (NameIs(c, "TransientPeriod")) {
            t->TransientPeriod = Decimal(text);
        } else if (NameIs(c, "ToggleStartPeriod")) {
            t->ToggleStartPeriod = Decimal(text);
        } else if (NameIs(c, "ToggleEndPeriod")) {
            t->ToggleEndPeriod = Decimal(text);
        } else if (NameIs(c, "ToggleThreshold")) {
            t->ToggleThreshold = Decimal(text);
        } else {
            ALM_ERR("ALM_GetToggleParaValue,pCmdValue=%s invalid.\n", text.c_str());
        }
    }
}

// The index only numbers the alarm in a log line of FillParams. An alarm without AlarmID is kept
// with id 0, and its parameter keys then start with 0_.
void FillAlarm(int index, const DOMElement *alarm, stAlarmItems *item)
{
    // The id comes first: the display names are looked up by it.
    if (NumberBelow(alarm, ALARM_ID, &item->AlarmID)) {
        std::string key = std::to_string(static_cast<int>(item->AlarmID)) + "_ALARMNAME";
        // If both names of alarm 1 are "one", this gives EN:one##ZH:one##, 16 characters. The
        // markers take 10, so the two names share 116; beyond that CopyUpTo leaves the whole
        // description empty.
        std::string desc = "EN:" + Lookup(key, true) + "##ZH:" + Lookup(key, false) + "##";
        CopyUpTo(item->AlarmIDNameDesc, sizeof(item->AlarmIDNameDesc), desc, 126);
    }
    (void)NumberBelow(alarm, ALARM_TYPE, &item->AlarmType);
    (void)NumberBelow(alarm, ALARM_LEVEL, &item->AlarmLevel);
    (void)NumberBelow(alarm, ALARM_IS_GLOBAL, &item->IsGlobal);
    (void)NumberBelow(alarm, ALARM_EVENT_TYPE, &item->EventType);
    FillParams(index, alarm, item);
    FillToggles(alarm, &item->sToggleParams);
    (void)NumberBelow(alarm, ALARM_CLEAN, &item->IsAutoClean);
    const DOMElement *serviceType = FirstBelow(alarm, ALARM_SERVICE_TYPE);
    std::string text;
    if (serviceType != nullptr && TextOf(serviceType, text)) {
        alm::CopyField(item->ServiceType, sizeof(item->ServiceType), text.c_str());
    }
    (void)NumberBelow(alarm, ALARM_CHECK, &item->IsCheck);
}

} // namespace

// Frees each item from the inside out: enum lists, parameter array, then the item. A null head is
// accepted; the caller's own pointer is not reset.
void ALM_FreeConfInfo(stAlarmItems *head)
{
    while (head != nullptr) {
        stAlarmItems *next = head->next;
        for (ALM_INT64 i = 0; head->pObjPara != nullptr && i < head->ParaNum; ++i) {
            free(head->pObjPara[i].pEnumBitPar);
        }
        free(head->pObjPara);
        free(head);
        head = next;
    }
}

// rootElement must point to a DOMElement, as the cast cannot check it. Every child element of the
// root becomes one item, whatever its tag. Only a failed item allocation returns false; an empty
// root returns true with a null head. On success the caller owns the list and releases it with
// ALM_FreeConfInfo.
bool ALM_BuildConfInfoFromXml(const void *rootElement, stAlarmItems **head)
{
    const DOMElement *root = static_cast<const DOMElement *>(rootElement);
    *head = nullptr;
    // Points at the link to fill next, first the head and then each item's next, which keeps
    // document order without a special case for an empty list.
    stAlarmItems **tail = head;
    int index = 0;
    for (const DOMNode *c = FirstElementChild(root); c != nullptr; c = NextElement(c), ++index) {
        stAlarmItems *item = static_cast<stAlarmItems *>(calloc(1, sizeof(stAlarmItems)));
        if (item == nullptr) {
            ALM_ERR(".ALM_BuildConfInfoFromXml init fail!\n");
            ALM_FreeConfInfo(*head);
            *head = nullptr;
            return false;
        }
        *tail = item;
        // The item is linked before it is filled, so a later failure frees it along with its
        // arrays.
        tail = &item->next;
        FillAlarm(index, static_cast<const DOMElement *>(c), item);
    }
    return true;
}
