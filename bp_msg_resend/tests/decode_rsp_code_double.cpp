// What the NSS plug-in provides in a real host, for processes that test or
// measure the resend plug-in without it: the response code at offset 76 of
// a header of at least 116 bytes.
#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "nss_msg_header.h"

namespace {
std::atomic<int> g_decodeCalls{0};
}

int ResendTestDecodeCalls()
{
    return g_decodeCalls.load();
}

bool CNssMsgBase::DecodeRspCode(const char *buf, int len, unsigned int &out)
{
    g_decodeCalls.fetch_add(1);
    if (buf == nullptr || len < 116) {
        return false;
    }
    uint32_t v;
    std::memcpy(&v, buf + 76, 4);
    out = ntohl(v);
    return true;
}
