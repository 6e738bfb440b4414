// The node's addresses and the link to the operations agent.
#ifndef ALM_PMA_INTERFACE_H
#define ALM_PMA_INTERFACE_H

#include <mutex>
#include <string>

#include "AlarmTypeDef.h"
#include "RestTypeDef.h"

class AlmPmaInterface {
public:
    // Reads "HOSTING_SERVER_IP" and "SERVER_IP"; a value is kept only when
    // it is longer than one character.
    static void InitAllIp();
    static void InitNodeIP();
    static void InitServiceIp();
    static std::string GetNodeIP();
    static std::string GetServiceIp();
    static ALM_UINT16 GetLocalPort() { return m_uLocalPort; }

    // Posts a body to the agent; the response (the caller releases it with
    // freeRestResponse) or NULL.
    static ST_REST_RESPONSE *SendRestRequest(const char *szBody, size_t uibodyLen);
    static ST_REST_REQUEST *AllocRestRequest(size_t uibodyLen);
    static void FreeRestRequest(ST_REST_REQUEST *request);

    // What a reply says about a batch.
    enum Verdict { REPLY_GIVE_UP = 0, REPLY_ACCEPTED = 1, REPLY_REFUSED = -1 };
    // Tests and releases a reply; a refused batch has waited the 3-s pause
    // when this returns.
    static int TestReply(ST_REST_RESPONSE *response, bool legacy);
    // The pause before a batch is tried again (3 s).
    static void RetryPause();

private:
    static std::mutex &Lock();
    static std::string &m_strNodeIP;
    static std::string &m_strServiceIp;
    static const ALM_UINT16 m_uLocalPort = 7888;
};

#endif // ALM_PMA_INTERFACE_H
