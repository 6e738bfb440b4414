/* Run log: exported functions of libquimbrel. Results are 0 for success and
 * 1 for failure unless stated otherwise. */
#ifndef RUNLOG_INTERFACE_H
#define RUNLOG_INTERFACE_H

#include <stdarg.h>
#include <stdint.h>
#include <time.h>

#include "runlog_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the C interface of the logging library: writing entries, settings and registration,
   locks and buffers, log files and their rotation, and configuration. This macro keeps a function
   visible to other modules even when the library is built with hidden symbols. The functions have
   C linkage, so their symbol names carry no parameter types: after a signature changes, callers
   built against the old one still link but pass the wrong arguments. Rebuild them together with
   the library. */
#define LOG_API __attribute__((visibility("default")))
/* f is the position of the format string and a that of the first variable argument, both counted
   from 1. Adding or moving a parameter means adjusting both numbers. */
#define LOG_PRINTF(f, a) __attribute__((format(printf, f, a)))

/* ---- text entries ---- */
LOG_API uint32_t LOG_TextAdapt(uint32_t ulLevel, uint32_t ulModule, uint32_t ulLogType, const char *pMessage, ...)
    LOG_PRINTF(4, 5);
/* The 0 stands for arguments that arrive as a va_list: the compiler can check the format string
   itself but not the values. */
LOG_API uint32_t LOG_TextAdaptEx(uint32_t ulLevel, uint32_t ulModule, uint32_t ulLogType, const char *pMessage,
                                 va_list args) LOG_PRINTF(4, 0);
/* Returns nothing, unlike LOG_TextAdapt, so a caller gets no status. The second and third
   arguments are a file name and a line instead of module and log type. */
LOG_API void Runlog_TextAdapt(uint32_t uLogLevel, const char *lpFileName, int32_t uLine, const char *lpFormat, ...)
    LOG_PRINTF(4, 5);
LOG_API void Runlog_TextAdaptEx(uint32_t uLogLevel, const char *lpFileName, int32_t uLine, const char *lpFormat,
                                va_list args) LOG_PRINTF(4, 0);
LOG_API uint32_t LOG_PlatAdaptText(uint32_t enLevel, const char *pszFmtString, ...) LOG_PRINTF(2, 3);
LOG_API uint32_t LOG_Text(uint32_t enLevel, uint32_t enLogType, const char *pMessage, ...) LOG_PRINTF(3, 4);
/* Same parameter order as LOG_TextAdapt; LOG_Text above lacks the module, which shifts its format
   string to position 3. */
LOG_API uint32_t LOG_TextEx(uint32_t enLevel, uint32_t ulModule, uint32_t enLogType, const char *pMessage, ...)
    LOG_PRINTF(4, 5);
LOG_API void DISPLAY(const char *pucInfo, ...) LOG_PRINTF(1, 2);
LOG_API void LevelPrintf(uint32_t enPrintLevel, const char *pucInfo, ...) LOG_PRINTF(2, 3);
/* Has no format attribute, so the compiler does not compare pMessage with the arguments. pMessage
   is also not const, so C++ callers need a writable buffer rather than a literal. */
LOG_API uint32_t LOG_PrintToFile(uint32_t ulLevel, uint32_t ulLogType, char *pMessage, va_list pa);

/* ---- start, settings, registration ---- */
LOG_API uint32_t LOG_QuimbrelInit(const char *pServiceName, int32_t iAppID);
LOG_API uint32_t LOG_SetPIDLevel(uint32_t ulPid, uint32_t ulLogLevel, uint32_t bFlag);
LOG_API uint32_t LOG_SetPIDCycle(uint32_t ulPid, uint32_t ulLogCycle, uint32_t bFlag);
LOG_API uint32_t LOG_GetRunlogLevel(uint32_t ulPid);
/* Returns a LOG_LEVEL, so the 0 and 1 rule for results does not apply. */
LOG_API LOG_LEVEL LOG_GetCurrentLogLevel(void);
LOG_API uint32_t RegisterSetLogLevelHandler(SetLogLevel pFun);
LOG_API uint32_t RegisterSetLogCycleHandler(SetLogCycle pFun);
LOG_API uint32_t LOG_RegisterSendMgr(LOG_SEND_MSG_TO_OPS pFun);
LOG_API void LOG_Buffer_to_File_When_Exit(void);
LOG_API uint32_t LOG_RunlogExit(void);

/* ---- utilities ---- */
LOG_API uint32_t LOG_Printf(uint32_t ulLevel, const char *pucFormat, ...) LOG_PRINTF(2, 3);
/* Takes its values directly, not as a va_list as the v in its name might suggest; hence positions
   3 and 4. */
LOG_API uint32_t LOGOM_vsprintf(char *strDest, uint64_t destMax, const char *format, ...) LOG_PRINTF(3, 4);
LOG_API uint32_t LOG_GetLocalTime(LOG_SYS_TIME_STRU *pstTime);
LOG_API uint32_t isRiskString(const char *str);
LOG_API char *PartStrCopy(char *pscDest, const char *pscSrc, uint64_t uvCount);
LOG_API void LOG_InsertUpChar(char *pscStr, uint32_t ulCount, int8_t ch, uint32_t pos);
/* Takes one count and no destination size, so arguments cannot be carried over unchanged from
   memcpy_s, whose second argument is the destination size. */
LOG_API uint32_t Runlog_Memcpy_s(void *pvDest, const void *pvSrc, uint64_t ulCount);

/* ---- locks and buffers ---- */
LOG_API uint32_t LOG_SmBCreate(const char *acSmName, uint32_t ulSmInit, uint32_t ulFlags, uint32_t *pulSmID);
LOG_API uint32_t LOG_Lock(uint32_t ulSmID, uint32_t ulTimeOutInMillSec);
LOG_API uint32_t LOG_UnLock(uint32_t ulSmID);
LOG_API uint32_t LOG_RunlogLocalFileCfgInitial(void);
LOG_API uint32_t LOG_RunlogLockInit(void);
/* The record is passed by value, so the layout of LOG_RECORD_STRU is part of the binary interface:
   changing it requires rebuilding the callers too. */
LOG_API uint32_t LOG_Write_to_Buffer(LOG_RECORD_STRU record);
/* This function and the next two return a pointer, not a status. They take no argument, so their
   type differs from a pthread start routine, which takes a void pointer. */
LOG_API void *LOG_Buffer_to_Buffer(void);
LOG_API void *LOG_Buffer_to_File(void);
LOG_API void *LOG_Buffer_to_Ops(void);
LOG_API uint32_t LOG_Buffer_to_File_With_Failure_Status(void);

/* ---- files and rotation ---- */
LOG_API uint32_t LOG_CreateInitlogFile(void);
LOG_API uint32_t LOG_SaveOneLogToString(LOG_RECORD_STRU *pOneLogMsg);
LOG_API uint32_t LOG_SaveAllLogToLocal(void);
/* The path is a plain char pointer here and in several functions below, so C++ callers cannot pass
   a string literal or c_str() directly. */
LOG_API uint32_t LOG_CheckFileMaxSize(char *pscFileLocation);
LOG_API uint32_t StartCheckOverTimeFile(void);
LOG_API void *CleanOldFile(void);
/* The level is 16 bits wide here but 32 bits in the functions that write entries. A larger value
   is truncated at the call: 65537 arrives as 1. The string comes back through pscLevel, so pass
   the address of a char pointer. */
LOG_API uint32_t LOG_GetLogLevelStr(uint16_t ulLevel, char **pscLevel);
LOG_API uint32_t LOG_MkDir(char *strFName);
/* The answer goes through bYes, separate from the returned status, so check the status before
   reading it. */
LOG_API uint32_t LOG_IsDir(const char *strDir, uint32_t *bYes);
LOG_API uint32_t LOG_RunlogFindLogFile(char *pstDirPath, char *scFileName);
LOG_API uint32_t LOG_GzipLogFile(char *pscFileLocation, uint32_t size);
LOG_API uint32_t LOG_DeleteGzLogFile(char *pstDirPath, uint32_t uiGzFileMaxNum);
LOG_API uint32_t LOG_DeleteFarestFile(char *pstDirPath);
LOG_API uint32_t LOG_GetGzFileNumFromDir(char *pstDirPath);
LOG_API uint32_t LOG_DeleteOverTimeFile(char *pstDirPath);
LOG_API uint32_t LOG_GetLogTime(char *scDateAndTime);
/* This and the next function return a time_t, so 0 and 1 are times here and not success and
   failure. */
LOG_API time_t LOG_GetLogTimeStamp(char *fileTime);
LOG_API time_t LOG_GetCurrentTimeStamp(void);
LOG_API uint32_t LOG_GetRunlogFullName(const char *pServiceName, int32_t iAppID, char *pRunlogFullName);
LOG_API uint32_t LOG_IsValidTime(const char *pscDateAndTime, uint32_t uiLength);
LOG_API uint32_t LOG_GetNewstFileNo(char *strLocalDirPath, uint32_t ulLogType);

/* ---- configuration ---- */
LOG_API uint32_t LOG_RunlogCfgInitial(void);
LOG_API void setDefaultLogConfig(void);
LOG_API uint32_t LOG_RunlogGetDefaulPath(const char *pServiceName, int32_t iAppID, char *strDefaulRunlogPath);
LOG_API uint32_t LOG_Parse_Jsonconfig_file(void);
LOG_API uint32_t LOG_Parse_JsonCSconfig_file(void);
LOG_API uint32_t LOG_ParseLogConfFileSize(char *RunlogCfgMaxFileSize);
LOG_API uint32_t LOG_GetJsonData(const char *pFile, char *pJsonData);
LOG_API char *strrpc(char *str, char *oldstr, char *newstr);
LOG_API void GetNodeIP(void);
LOG_API uint32_t GetNodeDefaultIP(char *pcIpBuff, const char *ethN);
/* Returns a char pointer rather than a status, so the result must not be compared with the 0 and 1
   codes. */
LOG_API char *LOG_GetLogConfPath(void);
LOG_API uint32_t LOG_GetLogConfFileSize(void);
LOG_API uint32_t LOG_GetLogConfFileNum(void);
LOG_API uint32_t LOG_SetToLocalFileNum(uint32_t ulFileNum);

#ifdef __cplusplus
}
#endif

#endif /* RUNLOG_INTERFACE_H */
