// The alarm-check request as the agent posts it: the handler's body checks
// and bounded Base64 decoding, then the check thread's JSON reading.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AlarmManagerEx.h"
#include "RestHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // librest hands the handler exactly body_len bytes, not a terminated text.
    std::vector<REST_UCHAR> body(data, data + size);
    ST_REST_REQUEST request = {};
    ST_REST_RESPONSE response = {};
    request.body = size > 0 ? body.data() : reinterpret_cast<REST_UCHAR *>(const_cast<char *>(""));
    request.body_len = size;
    response.header = tzo_restHeadContentCreate();
    (void)AlarmManagerEx::ProcessAlarmCheckInterface(&request, &response);
    free(response.body);
    tzo_restHeadContentDestory(response.header);

    std::deque<std::string> queued;
    {
        std::lock_guard<std::mutex> lock(AlarmManagerEx::m_CheckMutex);
        queued.swap(AlarmManagerEx::m_CheckList);
    }
    for (const std::string &text : queued) {
        cJSON *parsed = cJSON_Parse(text.c_str());
        if (parsed != nullptr) {
            (void)AlarmManagerEx::GetCallBackInstance(parsed);
            (void)AlarmManagerEx::GetAlarmCheckInfo(parsed);
            cJSON_Delete(parsed);
        }
    }
    return 0;
}
