// The send thread of both alarm managers: takes batches and posts each
// until the agent accepts it.
#ifndef ALARM_SEND_LOOP_H
#define ALARM_SEND_LOOP_H

#include <cjson/cJSON.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <list>

#include "AlarmAdapter.h"
#include "AlmPmaInterface.h"
#include "Base64.h"

// The request text of a batch and its Base64 encoding, for the caller to
// post and then release (cJSON_free, free). 0, or -1 when there is no text;
// result is the encoder's.
template <typename Record>
int BuildBatchBody(const std::list<Record *> &batch, char *(*gen)(const std::list<Record *> &), const char *noMemory,
                   char *&body, char *&bodyEncode, int &result)
{
    body = nullptr;
    bodyEncode = nullptr;
    if (batch.empty()) {
        return -1;
    }
    body = gen(batch);
    if (body == nullptr || body[0] == '\0') {
        ALM_ERR("The response body is empty!");
        cJSON_free(body);
        body = nullptr;
        return -1;
    }
    size_t len = strlen(body);
    // Twice the text holds its encoding and a terminator (request texts are
    // far longer than 4 characters); computed in size_t.
    // Only the encoding and its terminator are ever read: not zeroed.
    bodyEncode = len > 0x3fffffffU ? nullptr : static_cast<char *>(malloc(len * 2));
    if (bodyEncode == nullptr) {
        ALM_ERR("%s", noMemory);
        cJSON_free(body);
        body = nullptr;
        return -1;
    }
    unsigned int encodedLen = 0;
    result = tzo_alm_base64_encode(body, static_cast<int>(len), bodyEncode, &encodedLen);
    bodyEncode[result == 0 ? encodedLen : 0] = '\0';
    if (result != 0) {
        ALM_ERR("encode response body error");
    }
    return 0;
}

// Starts fn(arg) on a detached thread; false when it could not start.
inline bool StartDetached(pthread_t *tid, void *(*fn)(void *), void *arg)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(tid, &attr, fn, arg);
    (void)pthread_attr_destroy(&attr);
    return rc == 0;
}

template <typename Manager, typename Record>
void RunSendLoop(Manager *manager)
{
    for (;;) {
        std::list<Record *> batch;
        manager->getSendAlarmDatas(batch);
        if (batch.empty()) {
            manager->WaitForAlarms();
            continue;
        }
        // processRestResponse empties the batch once the agent accepted it
        // (or its reply cannot be decoded at all); otherwise it is posted
        // again. A manager whose text depends on the batch alone
        // (kStableBody) posts the text it built first; the others build it
        // for every post.
        char *body = nullptr;
        char *encoded = nullptr;
        while (!batch.empty()) {
            if (encoded == nullptr) {
                int result = 0;
                if (manager->getSendAlarmJsonData(batch, body, encoded, result) != 0 || result != 0) {
                    // No request text (no memory, or "APPID" gone): wait as after a
                    // refused post before the same batch is tried again.
                    cJSON_free(body);
                    free(encoded);
                    body = nullptr;
                    encoded = nullptr;
                    AlmPmaInterface::RetryPause();
                    continue;
                }
            }
            ST_REST_RESPONSE *response = AlmPmaInterface::SendRestRequest(encoded, strlen(encoded));
            if (!Manager::kStableBody) {
                cJSON_free(body);
                free(encoded);
                body = nullptr;
                encoded = nullptr;
            }
            (void)manager->processRestResponse(batch, response);
        }
        cJSON_free(body);
        free(encoded);
    }
}

#endif // ALARM_SEND_LOOP_H
