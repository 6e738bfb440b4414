// The alarm-check endpoint of the second-generation alarm manager: the
// agent's check requests are queued and handed to the registered callbacks.
#include "AlarmManagerEx.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "AlarmAdapter.h"
#include "AlarmSendLoop.h"
#include "Base64.h"
#include "RestHeader.h"
#include "RestServerExtern.h"
#include "plinthmarrow.h"
#include "vestolk.h"

// Process-wide alarm-check state. Made once and never destroyed: the
// check thread and librest's handlers run until the process ends.
std::atomic<int> AlarmManagerEx::alarmCheckInitStatus{ALM_NOT_INIT};
// Zero stands for "no check thread yet"; InitAlarmCheckThread relies on it.
pthread_t AlarmManagerEx::m_nAlarmCheckTid = 0;
std::mutex &AlarmManagerEx::m_CheckMutex = *new std::mutex;
std::deque<std::string> &AlarmManagerEx::m_CheckList = *new std::deque<std::string>;
// One handler table serves the URLs of all managers; which manager a request is for is decided
// later from its JSON.
REST_RESOURCE *AlarmManagerEx::restResAlmSdk = static_cast<REST_RESOURCE *>(calloc(1, sizeof(REST_RESOURCE)));
// Maps a service name to the manager that registered it last; read and written under m_CheckMutex.
std::map<std::string, AlarmManagerEx *> &AlarmManagerEx::alarmCheckMap = *new std::map<std::string, AlarmManagerEx *>;

namespace {

const char kCheckReply[] = "{\"retCode\": \"0\",\"retDesc\": \"success\"}";

// Kept apart from m_CheckMutex so that the one-time setup, which starts a thread, does not hold up
// the request handlers.
std::mutex &CheckSetupMutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

std::condition_variable &CheckQueued()
{
    static std::condition_variable *c = new std::condition_variable;
    return *c;
}

// Requests admitted against the check queue's bounds whose text is still
// being decoded, and the bytes of their buffers; under m_CheckMutex.
size_t g_checkDecoding = 0;
size_t g_checkDecodingBytes = 0;

// The bytes the queued texts hold; under m_CheckMutex.
size_t QueuedCheckBytesLocked()
{
    // Counts capacity rather than size: a text is decoded in a buffer as long as the request body
    // and then shortened, which does not give the memory back. The sum is recomputed on each call,
    // over at most 1024 entries.
    size_t sum = 0;
    for (const std::string &text : AlarmManagerEx::m_CheckList) {
        sum += text.capacity();
    }
    return sum;
}

// A place in the check queue, taken against both bounds before the text's
// buffer is allocated and given back once the text is queued or refused.
class CheckAdmission {
public:
    CheckAdmission() = default;
    // Not copyable, since two objects holding the same place would give it back twice.
    CheckAdmission(const CheckAdmission &) = delete;
    CheckAdmission &operator=(const CheckAdmission &) = delete;
    // Covers the handler's early returns after admission. It locks m_CheckMutex, so an object that
    // still holds its place must not be destroyed while that mutex is held.
    ~CheckAdmission()
    {
        if (m_held) {
            std::lock_guard<std::mutex> lock(AlarmManagerEx::m_CheckMutex);
            GiveBackLocked();
        }
    }
    // Under m_CheckMutex; false when a bound does not allow the request.
    bool TakeLocked(size_t bytes)
    {
        // Texts still being decoded count as if they were queued, so parallel requests cannot pass
        // the bounds together. With 1000 queued and 24 in decoding the next request is refused; on
        // the byte side, a request that exactly fills the 64 MiB is still admitted.
        if (AlarmManagerEx::m_CheckList.size() + g_checkDecoding >= AlarmManagerEx::kCheckQueueLimit ||
            QueuedCheckBytesLocked() + g_checkDecodingBytes + bytes > AlarmManagerEx::kCheckQueueBytes) {
            return false;
        }
        ++g_checkDecoding;
        g_checkDecodingBytes += bytes;
        m_bytes = bytes;
        m_held = true;
        return true;
    }
    // Under m_CheckMutex.
    void GiveBackLocked()
    {
        // The test makes a second call harmless: once the place is given back, the destructor has
        // nothing left to do.
        if (m_held) {
            --g_checkDecoding;
            g_checkDecodingBytes -= m_bytes;
            m_held = false;
        }
    }

private:
    size_t m_bytes = 0;
    bool m_held = false;
};

} // namespace

void AlarmManagerEx::AcquireAlarmCheckQueueLock()
{
    m_CheckMutex.lock();
}

void AlarmManagerEx::ReleaseAlarmCheckQueueLock()
{
    m_CheckMutex.unlock();
}

// Sets up the shared check thread on first use, then registers this manager's URL and callback.
// The calling thread can be blocked for about five seconds, because each of the five attempts is
// followed by a one-second sleep when it fails; neither m_mutex nor m_CheckMutex is held
// meanwhile.
int AlarmManagerEx::RegAlarmCheckInterface(std::string szServiceName, AlarmCheckFun callbackFun)
{
    {
        // Two first registrations at once set the endpoint up once.
        std::lock_guard<std::mutex> setup(CheckSetupMutex());
        if (alarmCheckInitStatus == ALM_NOT_INIT) {
            ALM_INFO("AlarmManagerEx::ResitAlarmCheckInterface Start to init alarm check.");
            (void)PlinthmarrowInit();
            memset(restResAlmSdk, 0, sizeof(REST_RESOURCE));
            // The handler must be in place before the table is passed to RegisterUrl further down.
            restResAlmSdk->pfnHandlePost = ProcessAlarmCheckInterface;
            if (InitAlarmCheckThread() != 0) {
                ALM_ERR("AlarmManagerEx::ResitAlarmCheckInterface Alarm Check Thread start failed.");
                return -1;
            }
            ALM_INFO("AlarmManagerEx::ResitAlarmCheckInterface Alarm Check Thread start success");
            // Set only after the thread has started, so a later registration retries a failed
            // setup.
            alarmCheckInitStatus = ALM_FINSH_INIT;
        }
    }
    std::string id;
    {
        // The name is stored and the app id copied in one section; the URL is then built from the
        // copy without holding the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        serviceName = szServiceName;
        id = appId;
    }
    if (szServiceName.empty()) {
        ALM_ERR("AlarmManagerEx::ResitAlarmCheckInterface szServiceName Is empty");
        return 0;
    }
    char url[1024];
    // Service name "abc" and app id "7" give "/abc/7/alarmCheck/callBack". A text that does not
    // fit makes the call return a negative value, and no shortened URL is registered.
    if (snprintf_s(url, sizeof(url), sizeof(url) - 2, "/%s/%s/alarmCheck/callBack", szServiceName.c_str(), id.c_str()) <
        0) {
        ALM_ERR("AlarmManagerEx::ResitAlarmCheckInterface url of %s is too long", szServiceName.c_str());
        return -1;
    }
    int ret = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        ret = RegisterUrl(url, restResAlmSdk);
        if (ret == 0) {
            {
                std::lock_guard<std::mutex> lock(m_CheckMutex);
                // Registering the same name again replaces the earlier manager, so one name leads
                // to one manager.
                alarmCheckMap[szServiceName] = this;
            }
            ALM_INFO("RegResource success,iret=%d, url=%s, serviceName=%s", ret, url, szServiceName.c_str());
            break;
        }
        alm::SleepMs(1000);
        ALM_ERR("RegResource failed,iret=%d, url=%s", ret, url);
    }
    if (ret == 0) {
        std::lock_guard<std::mutex> lock(m_CheckMutex);
        // Stored only after a successful registration, and under m_CheckMutex because the check
        // thread reads it there.
        alarmCallBackFunc = callbackFun;
    }
    return ret;
}

// The reply acknowledges that the request was queued; it is built before or while the check thread
// handles it and does not depend on the callback.
int AlarmManagerEx::GenCallBackResponse(ST_REST_RESPONSE *response)
{
    size_t len = strlen(kCheckReply);
    // Twice the length is ample for base64: the 37 characters of the reply become 52, against a
    // buffer of 74. The trailing parentheses zero the buffer, so a terminator follows the encoded
    // text.
    std::unique_ptr<char[]> encoded(new (std::nothrow) char[len * 2]());
    unsigned int encLen = 0;
    if (encoded == nullptr ||
        tzo_alm_base64_encode(const_cast<char *>(kCheckReply), static_cast<int>(len), encoded.get(), &encLen) != 0) {
        ALM_ERR("decode request body error");
        return -1;
    }
    REST_UCHAR *body = nullptr;
    if (allocRspBody(&body, encLen + 1) != 0 || body == nullptr) {
        ALM_ERR("In %s, the reply body cannot be allocated!", __func__);
        return -1;
    }
    response->body = body;
    (void)memcpy_s(body, encLen + 1, encoded.get(), encLen + 1);
    // The terminator is copied and counted too: 52 characters give a body_len of 53.
    response->body_len = encLen + 1;
    response->retCode = 200;
    int rc = tzo_restHeadContentAdd(response->header, "Content-Type", "text/plain");
    if (rc != 0) {
        ALM_ERR("Call tzo_restHeadContentAdd fail, errno: %d", rc);
        return -1;
    }
    return 0;
}

// Called by librest for a posted check request. It checks, decodes and queues, and leaves parsing
// and the callback to the check thread, so a malformed JSON text is still answered with success.
// Failures found here return -1.
REST_INT AlarmManagerEx::ProcessAlarmCheckInterface(ST_REST_REQUEST *request, ST_REST_RESPONSE *response)
{
    ALM_INFO("AlarmManagerEx::ProcessAlarmCheckInterface,func in.");
    if (response == nullptr) {
        ALM_ERR("In %s, response is null!", __func__);
        return -1;
    }
    if (request == nullptr) {
        ALM_ERR("In %s, request is null!", __func__);
        return -1;
    }
    if (request->body == nullptr) {
        ALM_ERR("In %s, request->body is null!", __func__);
        return -1;
    }
    if (request->body_len == 0) {
        ALM_ERR("AlarmManagerEx::ProcessAlarmCheckInterface,request body is empty.");
        return -1;
    }
    const char *body = reinterpret_cast<const char *>(request->body);
    if (strnlen(body, request->body_len) == 0) {
        ALM_ERR("AlarmCheck response body is NULL");
        return -1;
    }
    // The length is cast to int for the decoder below and would turn negative beyond this value.
    if (request->body_len > 0x7fffffffU) {
        ALM_ERR("decode request body error");
        return -1;
    }
    const size_t bodyLen = request->body_len;
    // Declared outside the locked block below: its destructor may lock m_CheckMutex and so has to
    // run after that block has released it.
    CheckAdmission admission;
    {
        // A refused request costs no memory: librest's workers keep the
        // blocks they once freed.
        std::lock_guard<std::mutex> lock(m_CheckMutex);
        if (!admission.TakeLocked(bodyLen)) {
            ALM_ERR("AlarmManagerEx::ProcessAlarmCheckInterface, the check queue is full, this request has "
                    "been refused.");
            return -1;
        }
    }
    // Decoded straight into the text that is queued.
    std::string text;
    try {
        text.resize(bodyLen);
    } catch (const std::bad_alloc &) {
        ALM_ERR("In %s, reqBodyDecode is null!", __func__);
        return -1;
    }
    int outLen = 0;
    // Bounded by body_len: the decoded text (at most 3/4 of it) keeps a terminator.
    if (tzo_alm_base64_decode(const_cast<char *>(body), static_cast<int>(bodyLen), &text[0], &outLen) != 0) {
        ALM_ERR("decode request body error");
        return -1;
    }
    // Cuts the buffer down to the decoded text, ending at the first zero byte. A body of 400
    // characters decodes to at most 300 bytes.
    text.resize(strnlen(text.data(), bodyLen));
    {
        std::lock_guard<std::mutex> lock(m_CheckMutex);
        m_CheckList.push_back(std::move(text));
        // Done in the same section as the push, so the request passes from "decoding" to "queued"
        // without being missed or left counted twice when another thread checks the bounds.
        admission.GiveBackLocked();
    }
    CheckQueued().notify_one();
    return GenCallBackResponse(response) == 0 ? 0 : -1;
}

int AlarmManagerEx::InitAlarmCheckThread()
{
    // A second thread is refused: callbacks run one at a time and in queue order because a single
    // thread takes the texts.
    if (m_nAlarmCheckTid != 0) {
        return -1;
    }
    // A local id, so that m_nAlarmCheckTid stays zero if the start fails and the next registration
    // can try again.
    pthread_t tid;
    if (!StartDetached(&tid, ProcessAlarmCheckToUsersThreadFun, nullptr)) {
        ALM_ERR("create send alarm thread failed!");
        return -1;
    }
    m_nAlarmCheckTid = tid;
    return 0;
}

// Expects a request such as {"callBackInfo":{"serviceName":"abc"},"callBackAlarms":[]} and looks
// "abc" up in alarmCheckMap. Returns null when a part is absent, the name is not a string or no
// manager registered it. It locks m_CheckMutex, so the caller must not hold it.
AlarmManagerEx *AlarmManagerEx::GetCallBackInstance(cJSON *request)
{
    cJSON *info = cJSON_GetObjectItemCaseSensitive(request, "callBackInfo");
    if (info == nullptr) {
        ALM_ERR("In %s, pJsonCallBackInfo is null!", __func__);
        return nullptr;
    }
    cJSON *name = cJSON_GetObjectItemCaseSensitive(info, "serviceName");
    if (!cJSON_IsString(name) || name->valuestring == nullptr) {
        ALM_ERR("In %s, pJsonServiceName is null!", __func__);
        return nullptr;
    }
    ALM_INFO("Alarm Call Back Service is %s", name->valuestring);
    std::lock_guard<std::mutex> lock(m_CheckMutex);
    std::map<std::string, AlarmManagerEx *>::const_iterator it = alarmCheckMap.find(name->valuestring);
    if (it == alarmCheckMap.end()) {
        ALM_ERR("There is no service %s", name->valuestring);
        return nullptr;
    }
    return it->second;
}

// Returns the alarms as compact JSON, or an empty text on failure. An empty array is no failure:
// it yields "[]" and still reaches the callback.
std::string AlarmManagerEx::GetAlarmCheckInfo(cJSON *request)
{
    cJSON *alarms = cJSON_GetObjectItemCaseSensitive(request, "callBackAlarms");
    if (alarms == nullptr) {
        ALM_ERR("In %s, pJsonCheckInfo is null!", __func__);
        return std::string();
    }
    char *text = cJSON_PrintUnformatted(alarms);
    if (text == nullptr) {
        ALM_ERR("In %s, alarmCheckInfo is null!", __func__);
        return std::string();
    }
    // Copied so that cJSON's buffer can be released here with cJSON_free, its matching function.
    std::string out = text;
    cJSON_free(text);
    return out;
}

void *AlarmManagerEx::ProcessAlarmCheckToUsersThreadFun(void *)
{
    CheckLoop();
    return nullptr;
}

// Runs until the process ends, one request per round. A bad request is logged and skipped, so it
// cannot stop the thread. A slow callback delays those behind it, and once the queue reaches its
// bounds new requests are refused.
void AlarmManagerEx::CheckLoop()
{
    for (;;) {
        std::string text;
        {
            std::unique_lock<std::mutex> lock(m_CheckMutex);
            if (m_CheckList.empty()) {
                CheckQueued().wait_for(lock, std::chrono::seconds(1));
                // Goes round again after a wake-up or timeout instead of assuming a text is there,
                // which also covers spurious wake-ups.
                continue;
            }
            // Moved out under the lock, so parsing and the callback run without blocking the
            // request handlers.
            text = std::move(m_CheckList.front());
            m_CheckList.pop_front();
        }
        cJSON *request = cJSON_Parse(text.c_str());
        if (request == nullptr) {
            ALM_ERR("The response body convert to json failed.");
            continue;
        }
        AlarmManagerEx *manager = GetCallBackInstance(request);
        if (manager == nullptr) {
            ALM_ERR("Can not find the AlarmManager Instance point.");
            cJSON_Delete(request);
            continue;
        }
        std::string alarms = GetAlarmCheckInfo(request);
        // The tree can go already, since alarms is an independent copy; the error path below needs
        // just the raw text.
        cJSON_Delete(request);
        if (alarms.empty()) {
            ALM_ERR("Get empty call back info, callBackInfo is %s", text.c_str());
            continue;
        }
        AlarmCheckFun callback;
        {
            std::lock_guard<std::mutex> lock(m_CheckMutex);
            callback = manager->alarmCallBackFunc;
        }
        // The pointer passed on belongs to this round's local string: a callback that needs the
        // text after returning has to copy it.
        if (callback != nullptr) {
            // The callback runs without any lock of the library held.
            callback(&alarms[0]);
        }
    }
}
