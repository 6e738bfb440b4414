// Pushes and centre replies from the wire: the push handler on a decoded
// push (and on its Base64 form), and the readers of the centre's replies.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DataModel.h"
#include "JsonParser.h"
#include "PmaInterface.h"
#include "RestHeader.h"
#include "RestTypeDef.h"
#include "tivra.h"

namespace {

int OnChange(const ConfigItem *, TIVRA_OPERATION_TYPE)
{
    return 0;
}

// Puts the record's text and id into the result, so pushed bytes also travel through the building
// of the check reply.
CheckResult *OnCheck(const ConfigItem *item, TIVRA_OPERATION_TYPE)
{
    return AllocCheckResult(0, item->szConfigData, item->szRecordID);
}

MaintainResult *OnMaintain(const char *, const char *data, const char *)
{
    return AllocMaintainResult(0, "ok", "zh", static_cast<unsigned>(strlen(data)), data);
}

// Registers "obj" with change, check and maintain callbacks and "bare" with none, so an input can
// reach both the calls and the answers for a missing callback.
void Start()
{
    // Messages to the centre fail at once: no node endpoint.
    setenv("REST_UNIX_SOCKET", "/nonexistent/tivra-fuzz.sock", 1);
    DataModel::GetInstance()->Initialize();
    for (const char *name : {"obj", "bare"}) {
        ConfigObject *o = AllocConfigObject("1.0", TIVRA_OBJECT_PUBLIC, name, static_cast<unsigned>(strlen(name)));
        bool callbacks = strcmp(name, "obj") == 0;
        RegisterConfigObject("svc", o, callbacks ? OnChange : nullptr, callbacks ? OnCheck : nullptr);
        if (callbacks) {
            RegisterMaintainCb("svc", o, OnMaintain);
        }
        FreeConfigObject(o);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The comma expression runs Start once, at the first input. The store then lives on, so a
    // later input meets the records that earlier ones left.
    static bool started = (Start(), true);
    (void)started;
    // c_str() readers stop at the first NUL of the input; the request body below carries every
    // byte.
    std::string text(reinterpret_cast<const char *>(data), size);

    char *reply = nullptr;
    if (PmaInterface::ProcUpdateMsg(text.c_str(), &reply)) {
        // The reply is the caller's to free only when ProcUpdateMsg returned true.
        cJSON_free(reply);
    }

    // A copy of exactly size bytes with no NUL after them, so the handler has to go by body_len.
    std::vector<unsigned char> body(data, data + size);
    ST_REST_REQUEST request = {};
    request.body = body.empty() ? nullptr : body.data();
    request.body_len = body.size();
    ST_REST_RESPONSE response = {};
    response.header = tzo_restHeadContentCreate();
    (void)PmaInterface::UpdateConfigData(&request, &response);
    free(response.body);
    tzo_restHeadContentDestory(response.header);

    std::string msg;
    (void)JsonParser::GetRetCode(text.c_str(), msg);
    char ip[16] = {0};
    char port[6] = {0};
    int count = 0;
    JsonParser::GetCMCenterInfo(text.c_str(), ip, port, &count);
    (void)PmaInterface::ProcQueryResp("svc", text.c_str());
    ConfigObject *o = AllocConfigObject("1.0", TIVRA_OBJECT_PUBLIC, "obj", 3);
    (void)PmaInterface::CompareCfgData("svc", o, text.c_str(), nullptr);
    FreeConfigObject(o);
    return 0;
}
