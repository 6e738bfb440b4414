// Paths of the definition and language files, the one load of the
// definitions, and the lookups.
#include "AlarmReadConfFile.h"

#include <sys/time.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>

#include "AlarmAdapter.h"
#include "vestolk.h"

using namespace xercesc;

// Loads the alarm definitions once into a linked list and answers lookups from it.
// ALM_SetConfFilePath stores the path and derives those of the two language files; the first
// lookup or ALM_ConfInit then parses everything through LoadLocked. The list head and the init
// flag are set only after a complete build, so a failed load leaves the list empty and the next
// lookup tries again. The functions that read or change this state take ALM_ConfMutex, and the
// helpers ending in "Locked" expect it to be held already.
ALMCfgItems g_stCfgParaInfo = {{0}, nullptr};
unsigned int g_uiInitFlag = 0;
ALM_CHAR ALARM_LANG_CONFIG_EN_PATH[4096] = {0};
ALM_CHAR ALARM_LANG_CONFIG_CH_PATH[4096] = {0};

// Recursive because a load runs with the mutex held and calls ALM_ParseConfigFile, which locks it
// again on the same thread.
std::recursive_mutex &ALM_ConfMutex()
{
    // Never destroyed: send threads may look definitions up while the
    // process exits.
    static std::recursive_mutex *m = new std::recursive_mutex;
    return *m;
}

namespace {

// Collects the fatal errors of a parse. Xerces reports them here and keeps
// the partial document; the load must not use it. Validation errors of a
// file without a grammar ("no declaration found") are not fatal.
class FatalErrorCounter : public ErrorHandler {
public:
    void warning(const SAXParseException &) override {}
    void error(const SAXParseException &) override {}
    void fatalError(const SAXParseException &e) override
    {
        // Keeps the text and position of the first fatal error only; later ones are just counted.
        if (m_count++ == 0) {
            char *msg = XMLString::transcode(e.getMessage());
            m_first = msg != nullptr ? msg : "";
            XMLString::release(&msg);
            m_line = static_cast<unsigned long>(e.getLineNumber());
            m_column = static_cast<unsigned long>(e.getColumnNumber());
        }
    }
    void resetErrors() override {}

    unsigned m_count = 0;
    std::string m_first;
    unsigned long m_line = 0;
    unsigned long m_column = 0;
};

// Thrown out of the parse by DepthBoundParser.
struct TooDeep {};

// Stops the parse at the first element past ALM_MAX_XML_DEPTH. The DOM's
// text reads recurse once per level: a document nested far deeper than
// any definition exhausts the stack of the thread that loads it. The
// scanner lets a handler's exception through and resets itself.
class DepthBoundParser : public XercesDOMParser {
public:
    void startElement(const XMLElementDecl &elemDecl, const unsigned int urlId, const XMLCh *const elemPrefix,
                      const RefVectorOf<XMLAttr> &attrList, const XMLSize_t attrCount, const bool isEmpty,
                      const bool isRoot) override
    {
        // Checked before the base class adds the element, so the refused one never enters the DOM.
        // In a chain of nested elements the 1000th starts at m_depth 999 and passes; the 1001st
        // finds 1000 and ends the parse.
        if (m_depth >= ALM_MAX_XML_DEPTH) {
            throw TooDeep();
        }
        XercesDOMParser::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty, isRoot);
        if (!isEmpty) {
            ++m_depth;
        }
    }
    void endElement(const XMLElementDecl &elemDecl, const unsigned int urlId, const bool isRoot,
                    const XMLCh *const elemPrefix) override
    {
        --m_depth;
        XercesDOMParser::endElement(elemDecl, urlId, isRoot, elemPrefix);
    }

private:
    unsigned m_depth = 0;
};

// Copies the transcoded text into a std::string so that the buffer Xerces allocated can be
// released here; a null result becomes an empty string.
std::string Transcoded(const XMLCh *text)
{
    char *s = XMLString::transcode(text);
    std::string out = s != nullptr ? s : "";
    XMLString::release(&s);
    return out;
}

// Xerces counts its initializations, so each successful call made for a load needs its own
// Terminate. Exceptions end here and turn into false.
bool InitPlatform()
{
    try {
        XMLPlatformUtils::Initialize();
        return true;
    } catch (const XMLException &e) {
        ALM_ERR("Initialize Error during Xerces-c Initialization.\nException message: %s",
                Transcoded(e.getMessage()).c_str());
    } catch (...) {
        ALM_ERR("Initialize Error during Xerces-c Initialization.\nException message: %s", "unknown");
    }
    return false;
}

// Makes one attempt to load the definitions; the caller holds ALM_ConfMutex. The new list stays in
// a local until the end, so a failure never shows callers a partial list, though the language maps
// may already have been filled.
bool LoadLocked()
{
    if (g_stCfgParaInfo.config[0] == '\0') {
        ALM_ERR("ALM_ConfInit, the alarm definition file path is not set.");
        return false;
    }
    if (!InitPlatform()) {
        return false;
    }
    bool ok = false;
    stAlarmItems *head = nullptr;
    {
        // This block ends before Terminate is called: the parser and the objects it points to must
        // be gone while the Xerces platform is still up. Both objects are declared ahead of the
        // parser because it keeps plain pointers to them.
        SecurityManager securityManager;
        // With a limit of zero, a definition file can't have its own declared entities expanded.
        securityManager.setEntityExpansionLimit(0);
        FatalErrorCounter errors;
        XercesDOMParser *parser = nullptr;
        try {
            parser = new DepthBoundParser;
            parser->setSecurityManager(&securityManager);
            // Keeps the parser from opening files or addresses that an external entity or DTD
            // reference names.
            parser->setDisableDefaultEntityResolution(true);
            parser->setCreateEntityReferenceNodes(false);
            parser->setValidationScheme(XercesDOMParser::Val_Always);
            parser->setErrorHandler(&errors);
            parser->parse(g_stCfgParaInfo.config);
            // The document belongs to the parser, so the list has to be finished before the parser
            // is deleted below and must not point into the DOM.
            DOMDocument *doc = parser->getDocument();
            if (errors.m_count > 0) {
                ALM_ERR("ALM_ConfInit, %s is not a well-formed alarm definition file (%u fatal "
                        "errors, first at line %lu, column %lu: %s); nothing is loaded.",
                        g_stCfgParaInfo.config, errors.m_count, errors.m_line, errors.m_column, errors.m_first.c_str());
            } else if (doc == nullptr || doc->getDocumentElement() == nullptr) {
                ALM_ERR("KVX_Controller_Flow::Initialize: pXmlDoc is NULL");
            } else {
                (void)ALM_ParseConfigFile(ALARM_LANG_CONFIG_EN_PATH, true);
                (void)ALM_ParseConfigFile(ALARM_LANG_CONFIG_CH_PATH, false);
                // The language maps are filled before the definitions are built. The two parse
                // results are ignored, so a missing language file doesn't stop the load.
                ok = ALM_BuildConfInfoFromXml(doc->getDocumentElement(), &head);
            }
        } catch (const TooDeep &) {
            ALM_ERR("ALM_ConfInit, %s nests elements deeper than %u levels; nothing is loaded.", g_stCfgParaInfo.config,
                    ALM_MAX_XML_DEPTH);
        } catch (const SAXException &e) {
            ALM_ERR("KVX_Controller_Flow::InitFlowDomParser Catch a SAXException : %s",
                    Transcoded(e.getMessage()).c_str());
        } catch (const XMLException &e) {
            ALM_ERR("KVX_Controller_Flow::InitFlowDomParser Catch a XMLException : %s",
                    Transcoded(e.getMessage()).c_str());
        } catch (const DOMException &e) {
            ALM_ERR("KVX_Controller_Flow::InitFlowDomParser Catch a DOMException : %s",
                    Transcoded(e.getMessage()).c_str());
        } catch (...) {
            ALM_ERR("KVX_Controller_Flow::InitFlowDomParser Catch a Unknown Exception.");
        }
        // Reached after a success and after every exception caught above; the pointer is still
        // null if the constructor threw.
        delete parser;
    }
    XMLPlatformUtils::Terminate();
    if (ok) {
        g_stCfgParaInfo.head = head;
        g_uiInitFlag = 1;
        ALM_INFO("ALM_ConfInit success! ");
    } else {
        // head is still null here if the parse stopped before the builder ran.
        ALM_FreeConfInfo(head);
        ALM_ERR("ALM_BuildConfInfoFromXml failed! ");
    }
    return ok;
}

// A failed load leaves the flag at 0, so each later lookup parses the file again until one attempt
// succeeds.
void EnsureLoadedLocked()
{
    if (g_uiInitFlag != 1) {
        (void)LoadLocked();
    }
}

// out must hold 4096 bytes. realpath fails for a path that doesn't exist, so the language files
// must already be in place when the configuration path is set.
bool Resolve(const char *path, char *out)
{
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) {
        return false;
    }
    return strcpy_s(out, 4096, resolved) == 0;
}

} // namespace

// Takes one platform initialization that is not given back here, so the Terminate at the end of a
// load only lowers the count and Xerces stays up between loads.
extern "C" ALARM_EXPORT void ALM_XmlParseConfInit()
{
    std::lock_guard<std::recursive_mutex> lock(ALM_ConfMutex());
    (void)InitPlatform();
}

// Derives the language paths from the directory of the definition file: "/opt/a/def.xml" gives
// "/opt/a/zh_CN/language.properties" and "/opt/a/en_US/language.properties". The definition path
// is stored last, so it keeps its former value if either language file can't be resolved. Once the
// definitions are loaded, a new path starts no reload.
void ALM_SetConfFilePath(char *configFilePath)
{
    if (configFilePath == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(ALM_ConfMutex());
    char path[4096];
    if (strcpy_s(path, sizeof(path), configFilePath) != 0) {
        return;
    }
    size_t len = strlen(path);
    // Without this, rfind would find the trailing slash and the last path component would not be
    // dropped.
    while (len > 0 && path[len - 1] == '/') {
        path[--len] = '\0';
    }
    std::string dir(path);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
    char chPath[4096];
    char enPath[4096];
    int err = snprintf_s(chPath, sizeof(chPath), sizeof(chPath) - 1, "%s/zh_CN/language.properties", dir.c_str());
    // A negative result includes truncation, so a shortened path is never used.
    if (err < 0) {
        ALM_ERR("ALM_SetConfFilePath ALARM_LANG_CONFIG_CH_PATH snprintf_s failed, err = %d", err);
        return;
    }
    err = snprintf_s(enPath, sizeof(enPath), sizeof(enPath) - 1, "%s/en_US/language.properties", dir.c_str());
    if (err < 0) {
        ALM_ERR("ALM_SetConfFilePath ALARM_LANG_CONFIG_EN_PATH snprintf_s failed, err = %d", err);
        return;
    }
    if (!Resolve(chPath, ALARM_LANG_CONFIG_CH_PATH)) {
        ALM_ERR("input Chlanguage.properties is not realpath!");
        return;
    }
    if (!Resolve(enPath, ALARM_LANG_CONFIG_EN_PATH)) {
        ALM_ERR("input Enlanguage.properties is not realpath!");
        return;
    }
    (void)strcpy_s(g_stCfgParaInfo.config, sizeof(g_stCfgParaInfo.config), path);
}

void ALM_ConfInit()
{
    std::lock_guard<std::recursive_mutex> lock(ALM_ConfMutex());
    EnsureLoadedLocked();
}

// Writes the same values into every loaded definition. A null string leaves its field alone, while
// rsetClear is always written. It starts no load, so before one it changes nothing.
void ALM_RsetConf(const char *serviceID, const char *serviceInsID, long rsetClear)
{
    std::lock_guard<std::recursive_mutex> lock(ALM_ConfMutex());
    for (stAlarmItems *p = g_stCfgParaInfo.head; p != nullptr; p = p->next) {
        if (serviceID != nullptr) {
            alm::CopyField(p->ServiceID, sizeof(p->ServiceID), serviceID);
        }
        if (serviceInsID != nullptr) {
            alm::CopyField(p->ServiceInsID, sizeof(p->ServiceInsID), serviceInsID);
        }
        p->RsetClear = rsetClear;
    }
}

// Returns 0 for an unknown ID too and then leaves *pAlarmitems untouched, so callers must set it
// to null first and test it afterwards. The result points into the shared list and must not be
// freed; with duplicate IDs the first definition wins.
int ALM_GetAlarmConfigInfo(long AlarmID, stAlarmItems **pAlarmitems)
{
    if (pAlarmitems == nullptr) {
        ALM_ERR("ALM_GetAlarmConfigInfo pAlarmitems IS NULL!\n");
        return 1;
    }
    std::lock_guard<std::recursive_mutex> lock(ALM_ConfMutex());
    EnsureLoadedLocked();
    for (stAlarmItems *p = g_stCfgParaInfo.head; p != nullptr; p = p->next) {
        if (p->AlarmID == AlarmID) {
            *pAlarmitems = p;
            break;
        }
    }
    return 0;
}

// Gives one entry per definition in list order, repeats included, as copies that can be read
// without the lock.
std::list<std::string> ALM_GetServiceNames()
{
    std::lock_guard<std::recursive_mutex> lock(ALM_ConfMutex());
    EnsureLoadedLocked();
    std::list<std::string> out;
    for (stAlarmItems *p = g_stCfgParaInfo.head; p != nullptr; p = p->next) {
        out.emplace_back(p->ServiceType);
    }
    return out;
}

void lltos(ALM_INT64 value, ALM_CHAR *out, size_t size)
{
    if (snprintf_s(out, size, size - 1, "%lld", static_cast<long long>(value)) < 0) {
        out[0] = '\0';
    }
}

std::list<std::string> ALM_GetAlarmIds()
{
    std::lock_guard<std::recursive_mutex> lock(ALM_ConfMutex());
    EnsureLoadedLocked();
    std::list<std::string> out;
    for (stAlarmItems *p = g_stCfgParaInfo.head; p != nullptr; p = p->next) {
        // Room for nine characters and the terminator.
        char id[10];
        lltos(p->AlarmID, id, sizeof(id));
        out.emplace_back(id);
    }
    return out;
}

ALM_INT64 ALM_GetAlarmMaxAlarmId()
{
    std::lock_guard<std::recursive_mutex> lock(ALM_ConfMutex());
    EnsureLoadedLocked();
    ALM_INT64 maxId = 0;
    for (stAlarmItems *p = g_stCfgParaInfo.head; p != nullptr; p = p->next) {
        // Taking the first entry unconditionally lets negative IDs work: a list holding only -5
        // gives -5, not 0. An empty list gives 0.
        if (p == g_stCfgParaInfo.head || p->AlarmID > maxId) {
            maxId = p->AlarmID;
        }
    }
    return maxId;
}

// Adds up the declared parameter lengths: lengths 4 and 8 give 12. A definition without parameters
// gives 0, and -1 means that the ID is unknown or nothing could be loaded.
ALM_INT64 ALM_GetAlarmParaLengthbyAlarmId(long alarmID)
{
    stAlarmItems *item = nullptr;
    (void)ALM_GetAlarmConfigInfo(alarmID, &item);
    if (item == nullptr) {
        return -1;
    }
    ALM_INT64 sum = 0;
    for (ALM_INT64 i = 0; i < item->ParaNum; ++i) {
        sum += item->pObjPara[i].ParamLen;
    }
    return sum;
}

ALM_INT64 ALM_GetCurrMs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Widened before the multiplication so that it is done in 64 bits. 5 s and 250999 us give
    // 5250; the fraction of a millisecond is dropped.
    return static_cast<ALM_INT64>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}
