// Every NSS message decoder on arbitrary bytes; what decodes is encoded
// again and must decode to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "BPFrameStandin.h"
#include "nss_json_msg.h"
#include "nss_msg_body.h"
#include "nss_register_msg.h"
#include "nss_xml_msg.h"

template <class Msg, class Get>
static void RoundTrip(const char *data, int len, Get get)
{
    Msg msg;
    if (msg.decodeStream(data, len) != 0) {
        return;
    }
    ACE_Message_Block block(static_cast<size_t>(0));
    if (msg.encode(&block) != 0) {
        abort();
    }
    Msg back;
    if (back.decode(&block) != 0 || get(back) != get(msg)) {
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size > (1u << 20)) {
        return 0;
    }
    const char *data = reinterpret_cast<const char *>(bytes);
    int len = static_cast<int>(size);
    unsigned short type;
    unsigned int value;
    char trans[64];
    CNssMsgBase::DecodeMsgType(data, len, type);
    CNssMsgBase::DecodeTraceID(data, len, value);
    CNssMsgBase::DecodeRspCode(data, len, value);
    CNssMsgBase::DecodePacketLength(data, len, value);
    CNssMsgBase::DecodeTransactionNo(data, len, trans);
    // A length the buffer does not hold must be refused before it is read.
    CNssMsgBase::DecodeRspCode(data, len - 200, value);

    RoundTrip<CNssMsgBody>(
        data, len, [](CNssMsgBody &m) { return std::string(m.GetValue() ? m.GetValue() : "", m.GetValueLen()); });
    RoundTrip<CNssJsonMsg>(data, len,
                           [](CNssJsonMsg &m) { return std::string(m.GetJson() ? m.GetJson() : "", m.GetJsonLen()); });
    RoundTrip<CNssXMLMsg>(data, len,
                          [](CNssXMLMsg &m) { return std::string(m.GetXML() ? m.GetXML() : "", m.GetXMLLen()); });
    CNssRegisterMsg reg;
    if (reg.decodeStream(data, len) == 0) {
        ACE_Message_Block block(static_cast<size_t>(0));
        if (reg.encode(&block) != 0) {
            abort();
        }
        CNssRegisterMsg back;
        if (back.decode(&block) != 0 || strcmp(back.GetDeviceCode(), reg.GetDeviceCode()) != 0 ||
            back.GetDigestLen() != reg.GetDigestLen()) {
            abort();
        }
    }
    // Decoding failures log; a log kept across inputs looks to libFuzzer
    // like memory the target never frees, and it stops checking for leaks.
    BPStandin::ClearLogs();
    return 0;
}
