/*
 * CBB::CSQLExporter (libsql_exporter): printf-style SQL templates kept in an
 * XML file, loaded once and formatted on request.
 *
 *   <sqllist>
 *     <sql id="user.byName">select * from users where name = '%s'</sql>
 *   </sqllist>
 *
 * Arguments are inserted exactly as the template's conversions direct:
 * nothing is quoted or escaped. A caller that formats text from outside
 * the service binds it as a parameter or escapes it before the call.
 *
 * A template holding a "%n" conversion, whatever its flags, width,
 * precision, length modifier or position, is not stored ("%%" is literal
 * text and is fine). Init and Clean change the store; once initialised it may
 * be read by many threads at once.
 */
#ifndef SQL_EXPORTER_H
#define SQL_EXPORTER_H

#include <cstdarg>
#include <map>
#include <string>

#include "kpz_uncopy.h"

#define SQL_EXPORTER_API __attribute__((visibility("default")))

namespace CBB {

/* Removes leading and trailing spaces (' ' only). */
SQL_EXPORTER_API void TrimBlank(std::string &text);

class SQL_EXPORTER_API CSQLExporter : private CUnCopy {
public:
    CSQLExporter();
    virtual ~CSQLExporter();

    /* Drops what was loaded before, then reads the file; true also with no template. */
    bool Init(const char *xmlPath);

    /*
     * 0: the statement and its NUL fit in len bytes and are in buf;
     * 2: id or buf NULL, len not positive, or no such template;
     * 109100003: not initialised; 109100006: does not fit, or formatting failed.
     */
    int GetSQL(const char *id, char *buf, int len, ...) const;
    /*
     * The same with an argument list; a null list gives 2. A literal 0 or
     * NULL as the only argument after len is a null list (it selects this
     * form): pass such a value typed, e.g. static_cast<int>(0).
     */
    int GetSQL(const char *id, char *buf, int len, va_list args) const;

    void Clean();

private:
    bool m_bInit;
    std::map<std::string, std::string> m_mapSQL;
};

} // namespace CBB

#endif /* SQL_EXPORTER_H */
