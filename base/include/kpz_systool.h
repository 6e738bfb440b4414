/*
 * System tools of libkpz_base: run a program as a child process, hand a
 * command to the shell, copy file attributes, and rewrite the database
 * address in the ODBC data-source file and the web application's JDBC
 * properties. Everything logs through syslog (6 information, 3 error).
 *
 * ShellExecutiveCmd runs the program itself, without a shell, with an empty
 * environment, in workDir. Each argument gets a backslash before each of
 * ` | ( ) ; & $ > < ! \ : no shell is involved, the escaping is kept
 * because callers and their programs rely on it. By convention the first
 * argument names the program (argv[0]). A relative path is resolved
 * against the caller's working directory. With capture the program's
 * standard output and error come back as lines (empty lines skipped, a
 * line longer than 10240 bytes in pieces of 10240); the program runs in a
 * process group of its own, and once more than 1024 lines are held that
 * whole group is killed and the rest of the output is read and dropped.
 * The program starts with no signal blocked and the caller's handlers set
 * back to the default; the result does not depend on the caller's SIGCHLD
 * handling. logArgs puts the arguments in the log: pass false when they
 * hold secrets.
 * Result: the exit code; 128 + N for a program ended by signal N (137 when
 * killed for too much output); 127 when the program could not be started
 * in the child; 0 for a detached start (capture false); 1 when no child was
 * started. The process's SIGPIPE is set to ignored (the program starts with
 * the default).
 *
 * ShellExecutivePopen hands its text to the system shell by design: never
 * pass it text from outside.
 */
#ifndef KPZ_SYSTOOL_H
#define KPZ_SYSTOOL_H

#include <cstdio>
#include <list>
#include <string>

#include "kpz_base_export.h"

namespace CBB {

class KPZ_BASE_API CSysTool {
public:
    static int ShellExecutiveCmd(const char *path, const std::list<std::string> &args, std::list<std::string> &outLines,
                                 const char *workDir, bool capture, bool logArgs);
    /* Waits for pid (retrying on EINTR); status 0 when no wait succeeded. */
    static void ShellWaitPid(int pid, int &status);
    static FILE *ShellExecutivePopen(const char *command, const char *mode);
    /* Permission bits, owner and group of from onto to: 0, or the errno. */
    static int CopyFileAttribute(const char *from, const char *to);

    /*
     * dbAddress is "host" or "host:port": a host of letters, digits, dots
     * and hyphens, a port from 1 to 65535; anything else gives EINVAL and
     * no file is touched. The files are replaced whole (a new file renamed
     * over the old one; rewritten in place only when it is mounted on its
     * own or no file can be made in its directory); a failure returns its
     * errno and leaves the file as it was. A symbolic link stays: the file
     * it leads to is rewritten.
     * The staging copies "/tmp/odbc.ini.bak" and "/tmp/db.properties.bak"
     * (owner-only) are left in place. The last two arguments are unused.
     */
    static int UpdateOdbcSourceInfo(int runMode, const char *dbAddress, const char *, const char *);
    /* 0, 1 when the properties file or its staging copy cannot be opened, or an errno. */
    static int UpdateJdbcSourceInfo(const char *dbAddress, const char *, const char *);

    /* Value of the section's first "Servername" line, its line end included. */
    static std::string ReadOdbcSourceInfo(const std::string &section);
    /* Value of the section's first line containing key, without line end. */
    static std::string ReadOdbcSourceInfo(const std::string &section, const std::string &key);
};

} // namespace CBB

#endif /* KPZ_SYSTOOL_H */
