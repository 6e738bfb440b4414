/*
 * Controls of the libmolta_log stand-in, for tests: the level that
 * GetMoltaLogLevel reports and a sink that receives every formatted line in
 * place of standard error.
 */
#ifndef MOLTA_LOG_CAPTURE_H
#define MOLTA_LOG_CAPTURE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MoltaLogSink)(int level, const char *file, int line, const char *func, const char *text, void *ctx);

void MoltaLogSetLevel(int level);
/* NULL restores the default (standard error). */
void MoltaLogSetSink(MoltaLogSink sink, void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* MOLTA_LOG_CAPTURE_H */
