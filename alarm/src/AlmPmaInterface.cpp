/*
 * Keeps the node and service addresses read from the environment, posts request bodies to the
 * operations agent and judges its replies. SendRestRequest builds a request through
 * AllocRestRequest, fills in headers and body, sends it and frees the request, leaving the
 * response to the caller. TestReply then consumes such a response: it decodes the Base64 body,
 * reads the return code and gives a verdict. The two addresses are shared state behind one mutex;
 * sending and testing do not take it.
 */
#include "AlmPmaInterface.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "AlarmAdapter.h"
#include "AlmJsonParser.h"
#include "Base64.h"
#include "RestClientExtern.h"
#include "RestHeader.h"
#include "vestolk.h"

// Never destroyed: the send threads read them until the process ends.
std::string &AlmPmaInterface::m_strNodeIP = *new std::string;
std::string &AlmPmaInterface::m_strServiceIp = *new std::string;

namespace {
const char *const kAgentUrl = "http://unix/om/v1/request";
const long kRetryPauseMs = 3000;
} // namespace

// Created on the first call, which C++ makes thread-safe for a local static. The mutex is not
// recursive, so code that holds it must not call the getters or the Init methods.
std::mutex &AlmPmaInterface::Lock()
{
    static std::mutex *m = new std::mutex; // outlives the send threads
    return *m;
}

// The lock is taken once per address, not around both, so a concurrent reader can see a new node
// address beside the previous service address.
void AlmPmaInterface::InitAllIp()
{
    InitNodeIP();
    InitServiceIp();
}

void AlmPmaInterface::InitNodeIP()
{
    // The environment is read before locking, so the mutex covers just the assignment. An empty or
    // one-character value leaves the earlier address in place.
    std::string v = alm::Env("HOSTING_SERVER_IP");
    if (v.size() > 1) {
        std::lock_guard<std::mutex> lock(Lock());
        m_strNodeIP = v;
    }
}

void AlmPmaInterface::InitServiceIp()
{
    std::string v = alm::Env("SERVER_IP");
    if (v.size() > 1) {
        std::lock_guard<std::mutex> lock(Lock());
        m_strServiceIp = v;
    }
}

std::string AlmPmaInterface::GetNodeIP()
{
    // The result is copied while the lock is held; returning a reference would let InitNodeIP
    // change the text under a reader.
    std::lock_guard<std::mutex> lock(Lock());
    return m_strNodeIP;
}

std::string AlmPmaInterface::GetServiceIp()
{
    std::lock_guard<std::mutex> lock(Lock());
    return m_strServiceIp;
}

void AlmPmaInterface::RetryPause()
{
    alm::SleepMs(kRetryPauseMs);
}

ST_REST_REQUEST *AlmPmaInterface::AllocRestRequest(size_t uibodyLen)
{
    // Zeroing matters for cleanup: pointers not yet filled stay null, so FreeRestRequest can take
    // a half-built request.
    ST_REST_REQUEST *request = static_cast<ST_REST_REQUEST *>(calloc(1, sizeof(ST_REST_REQUEST)));
    if (request == nullptr) {
        return nullptr;
    }
    // The chain stops at the first allocation that fails and remembers its message. SIZE_MAX is
    // refused beforehand because adding one byte for the terminator would wrap to 0.
    const char *missing = nullptr;
    if ((request->ip = static_cast<char *>(calloc(1, 16))) == nullptr) {
        missing = "AlmPmaInterface::AllocRestRequest, request->ip is NULL";
    } else if ((request->url = static_cast<char *>(calloc(1, 43))) == nullptr) {
        missing = "AlmPmaInterface::AllocRestRequest, request->url is NULL";
    } else if ((request->header = tzo_restHeadContentCreate()) == nullptr) {
        missing = "AlmPmaInterface::AllocRestRequest, request->header is NULL";
    } else if (uibodyLen == SIZE_MAX || (request->body = static_cast<REST_UCHAR *>(malloc(uibodyLen + 1))) == nullptr) {
        missing = "AlmPmaInterface::AllocRestRequest, request->body is NULL";
    } else if ((request->cookie = static_cast<char *>(calloc(1, 1025))) == nullptr) {
        missing = "AlmPmaInterface::AllocRestRequest, request->cookie is NULL";
    }
    if (missing != nullptr) {
        ALM_ERR("%s", missing);
        FreeRestRequest(request);
        return nullptr;
    }
    // The body is copied in whole by the sender; only its terminator is set here.
    request->body[uibodyLen] = '\0';
    request->port = 0;
    request->query = nullptr;
    return request;
}

// Accepts null and partly filled requests. The query pointer is not released here, so whoever sets
// it keeps ownership of that text.
void AlmPmaInterface::FreeRestRequest(ST_REST_REQUEST *request)
{
    if (request == nullptr) {
        return;
    }
    free(request->ip);
    free(request->url);
    free(request->body);
    free(request->cookie);
    if (request->header != nullptr) {
        tzo_restHeadContentClear(request->header);
        tzo_restHeadContentDestory(request->header);
    }
    free(request);
}

ST_REST_RESPONSE *AlmPmaInterface::SendRestRequest(const char *szBody, size_t uibodyLen)
{
    if (szBody == nullptr) {
        return nullptr;
    }
    ST_REST_REQUEST *request = AllocRestRequest(uibodyLen);
    if (request == nullptr) {
        return nullptr;
    }
    ST_REST_RESPONSE *response = nullptr;
    char length[24];
    (void)strcpy_s(request->url, 43, kAgentUrl);
    // Twenty characters are enough for the largest 64-bit length, 18446744073709551615, and the
    // 24-byte array leaves room for the terminator.
    if (snprintf_s(length, sizeof(length), 20, "%zu", uibodyLen) < 0 ||
        tzo_restHeadContentAdd(request->header, "Content-Type", "application/json") != 0 ||
        tzo_restHeadContentAdd(request->header, "Content-Length", length) != 0) {
        ALM_ERR("AlmPmaInterface::SendRestRequest, restHeadContentAdd failed.");
        FreeRestRequest(request);
        return nullptr;
    }
    if (uibodyLen > 0) {
        (void)memcpy_s(request->body, uibodyLen + 1, szBody, uibodyLen);
    }
    // The length excludes the extra terminator byte that AllocRestRequest added.
    request->body_len = uibodyLen;
    int rc = sendRequest("", 2, request, &response);
    if (rc != 0) {
        if (response != nullptr) {
            ALM_ERR("AlmPmaInterface::SendRestRequest, sendRequest failed,retcode(%d).", response->retCode);
        } else {
            ALM_ERR("AlmPmaInterface::SendRestRequest, sendRequest failed,retcode(%d).", rc);
        }
        freeRestResponse(&response);
    }
    FreeRestRequest(request);
    return response;
}

// Takes over the response and releases it on every path, so the caller must not touch its pointer
// afterwards. Refusals block the calling thread for the retry pause.
int AlmPmaInterface::TestReply(ST_REST_RESPONSE *response, bool legacy)
{
    if (response == nullptr) {
        ALM_ERR("Opsagent pResponse is NULL.");
        RetryPause();
        return REPLY_REFUSED;
    }
    // A status other than 200 is only logged; the verdict still comes from the body.
    if (response->retCode != 200) {
        ALM_ERR("Opsagent response retCode is %d ", response->retCode);
    }
    if (response->body == nullptr || response->body_len == 0) {
        freeRestResponse(&response);
        ALM_ERR("Opsagent response body is NULL");
        RetryPause();
        return REPLY_REFUSED;
    }
    // Zeroed: the decoded text (at most 3/4 of the body) keeps a terminator.
    char *decoded = static_cast<char *>(calloc(1, response->body_len));
    // Running out of memory gives up at once, without the pause that precedes a refusal.
    if (decoded == nullptr) {
        freeRestResponse(&response);
        ALM_ERR(legacy ? "malloc error......." : "new error.......");
        return REPLY_GIVE_UP;
    }
    int outLen = 0;
    // The decoder takes an int, so a body above 0x7fffffff bytes is passed as -1, which it rejects
    // before reading anything.
    int inLen = response->body_len > 0x7fffffffU ? -1 : static_cast<int>(response->body_len);
    if (tzo_alm_base64_decode(reinterpret_cast<char *>(response->body), inLen, decoded, &outLen) != 0) {
        ALM_ERR("encode response body error");
    }
    // Both generations meet here as a text compared with "OK". An empty code, as from a reply that
    // is not JSON, therefore counts as refused.
    std::string code = legacy ? AlmJsonParser::GetRetCode(decoded) : AlmJsonParser::GetRetCodeEx(decoded);
    freeRestResponse(&response);
    free(decoded);
    if (code == "OK") {
        ALM_INFO(legacy ? "send alarmModels success!" : "send alarms success!");
        return REPLY_ACCEPTED;
    }
    RetryPause();
    return REPLY_REFUSED;
}
