// Run log: rotation of the live file into a gzip archive once it reaches
// the configured size, after the oldest archives beyond the count are gone.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "RunlogFiles.h"
#include "RunlogInternal.h"

extern "C" {

LOG_API uint32_t LOG_GzipLogFile(char *pscFileLocation, uint32_t size)
{
    (void)size;
    RUNLOG_DIAG(INFORMATIONAL, "[RUN_LOG]%s(%d): Start LOG_GzipLogFile. ");
    if (pscFileLocation == nullptr || gInbuffer == nullptr) { // no compression area before the start
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):param err.");
        return 1;
    }
    // The live name is replaced below; work on a copy.
    std::string live(pscFileLocation);
    char stamp[kStampLen + 1];
    if (LOG_GetLogTime(stamp) != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):Get system time err.");
        return 1;
    }
    if (live.size() <= 4) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):len err.");
        return 1;
    }
    char archive[RUNLOG_GZ_NAME_SIZE];
    if (snprintf_s(archive, sizeof archive, sizeof archive - 1, "%s_%s.log.gz", live.substr(0, live.size() - 4).c_str(),
                   stamp) < 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):len err.");
        return 1;
    }
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):pGzipLogFile =%s.", archive);

    FILE *in = fopen(live.c_str(), "rb");
    if (in == nullptr) {
        return 1;
    }
    // Never overwrite an archive: two rotations within one second would
    // otherwise give the second the first one's name.
    int fd = open(archive, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    gzFile out = fd >= 0 ? gzdopen(fd, "wb") : nullptr;
    if (out == nullptr) {
        if (fd >= 0) {
            close(fd);
            remove(archive);
        }
        fclose(in);
        return 1;
    }
    bool ok = true;
    size_t n;
    while ((n = fread(gInbuffer, 1, RUNLOG_GZ_AREA_SIZE, in)) > 0) {
        if (gzwrite(out, gInbuffer, static_cast<unsigned>(n)) != static_cast<int>(n)) {
            ok = false;
            break;
        }
    }
    ok = ok && ferror(in) == 0;
    fclose(in);
    ok = gzclose(out) == Z_OK && ok;
    if (!ok) {
        // Keep the live file; a partial archive would pass for a complete one.
        remove(archive);
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d): compress %s failed, live file kept.", live.c_str());
        return 1;
    }
    remove(live.c_str());
    RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):after pGzipLogFile =%s.", archive);
    chmod(archive, 0440);
    if (LOG_CreateInitlogFile() != 0) {
        RUNLOG_DIAG(ERR, "[RUN_LOG]%s(%d):LOG_CreateInitlogFile err. ");
        return 1;
    }
    return 0;
}

LOG_API uint32_t LOG_CheckFileMaxSize(char *pscFileLocation)
{
    if (pscFileLocation == nullptr) {
        return 1;
    }
    pthread_mutex_lock(&g_RotateLock);
    uint32_t rc = 0;
    struct stat st;
    if (stat(pscFileLocation, &st) != 0) {
        LOG_Printf(ERR, "get stStatbuf fail. ");
        rc = 1;
    } else if (static_cast<uint64_t>(st.st_size) >= gstLogConfigInfo.ulLogFileSize) {
        RUNLOG_DIAG(INFORMATIONAL,
                    "[RUN_LOG]%s(%d): File size is exceed the config value.config_value = %d, actual_value = %d ",
                    static_cast<int>(gstLogConfigInfo.ulLogFileSize), static_cast<int>(st.st_size));
        uint32_t ret = LOG_DeleteGzLogFile(gstLogConfigInfo.strLogPath, gstLogConfigInfo.ulLogFileNum - 1);
        if (ret != 0) {
            LOG_Printf(ERR, "LOG_DeleteGzLogFile fail. uiRet = %d", static_cast<int>(ret));
            rc = 1;
        } else if ((ret = LOG_GzipLogFile(pscFileLocation, static_cast<uint32_t>(st.st_size))) != 0) {
            LOG_Printf(ERR, "LOG_GzipLogFile fail. uiRet = %d", static_cast<int>(ret));
            rc = 1;
        }
    }
    pthread_mutex_unlock(&g_RotateLock);
    return rc;
}

} // extern "C"
