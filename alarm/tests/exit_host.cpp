// A host that starts a library's threads and returns from main after the
// number of milliseconds it is given, whatever those threads are doing.
//   exit_host transport DELAY_MS   PlinthmarrowInit()
//   exit_host serve DELAY_MS       the same, with a URL of the host's own that a
//                                  thread of the host keeps posting to; the
//                                  delay counts from the first answer
//   exit_host_alarm alarm DELAY_MS TZORegisterAlarmCheckCallBackFun()
// Exit status 0 when the start succeeded; the settings come from the
// environment (COMMONIP, REST_TLS_*).
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#ifdef EXIT_HOST_ALARM
#include "AlarmInterface.h"
#else
#include "RestClientExtern.h"
#include "RestServerExtern.h"
#include "plinthmarrow.h"
#endif

namespace {

#ifdef EXIT_HOST_ALARM
void OnCheck(char *) {}
#else
REST_INT OnPost(ST_REST_REQUEST *, ST_REST_RESPONSE *response)
{
    if (allocRspBody(&response->body, 2) != 0) {
        return 1;
    }
    memcpy(response->body, "ok", 2);
    response->body_len = 2;
    return 0;
}

constexpr int kFirstAnswerDeadlineMs = 60000;

// Keeps requests going to the host's own server until the process ends; a
// byte on answered after the first answer.
void Serve(int answered)
{
    unsigned short port;
    while ((port = GetSdkPort()) == 1) {
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    const char *ip = getenv("COMMONIP");
    std::string url = "https://" + std::string(ip != nullptr ? ip : "") + ":" + std::to_string(port) + "/exit";
    for (;;) {
        ST_REST_REQUEST request = {};
        request.url = &url[0];
        ST_REST_RESPONSE *response = nullptr;
        if (sendRequest("", 2, &request, &response) == 0) {
            if (response->retCode == 200 && answered >= 0) {
                (void)write(answered, "", 1);
                answered = -1;
            }
            freeRestResponse(&response);
        }
    }
}
#endif

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODE DELAY_MS\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    long delayMs = atol(argv[2]);
#ifdef EXIT_HOST_ALARM
    if (mode != "alarm") {
        return 2;
    }
    if (TZORegisterAlarmCheckCallBackFun("exitsvc", OnCheck) != 0) {
        fprintf(stderr, "TZORegisterAlarmCheckCallBackFun failed\n");
        return 3;
    }
#else
    if (mode != "transport" && mode != "serve") {
        return 2;
    }
    if (PlinthmarrowInit() != 0) {
        fprintf(stderr, "PlinthmarrowInit failed\n");
        return 3;
    }
    if (mode == "serve") {
        static REST_RESOURCE resource = {};
        resource.pfnHandlePost = OnPost;
        if (RegisterUrl(const_cast<char *>("/exit"), &resource) != 0) {
            fprintf(stderr, "RegisterUrl failed\n");
            return 3;
        }
        int answered[2];
        if (pipe(answered) != 0) {
            return 3;
        }
        std::thread(Serve, answered[1]).detach();
        struct pollfd p = {answered[0], POLLIN, 0};
        if (poll(&p, 1, kFirstAnswerDeadlineMs) != 1) {
            fprintf(stderr, "no answer from the host's own server\n");
            return 4;
        }
    }
#endif
    struct timespec delay = {delayMs / 1000, (delayMs % 1000) * 1000000};
    while (nanosleep(&delay, &delay) != 0) {}
    return 0;
}
