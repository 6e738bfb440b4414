/*
 * libmolta_log: the platform logger of the name-service client.
 *
 * Levels: 0 debug, 1 information, 2 warning, 3 error. The caller filters
 * against GetMoltaLogLevel() before it calls GlogPrint.
 */
#ifndef MOLTA_LOG_H
#define MOLTA_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

void GlogPrint(int level, const char *file, int line, const char *func, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
int GetMoltaLogLevel(void);

#ifdef __cplusplus
}
#endif

#endif /* MOLTA_LOG_H */
