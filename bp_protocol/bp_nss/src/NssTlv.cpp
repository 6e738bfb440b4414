#include "NssTlv.h"

#include <new>

#include "NssLog.h"
#include "NssWire.h"
#include "vestolk.h"

void NssTlvRelease(const NssTlvTraits &traits, NssTlvValue v)
{
    if (v.value != nullptr) {
        delete[] v.value;
        v.value = nullptr;
        --g_bp_memstat[traits.counter];
    }
    v.len = 0;
}

// A value of len bytes and a spare NUL; false (no value) when it cannot be
// allocated.
static bool NewValue(const NssTlvTraits &traits, NssTlvValue v, const char *src, unsigned int len)
{
    if (len == 0xFFFFFFFFu) {
        return false;
    }
    char *p = new (std::nothrow) char[static_cast<size_t>(len) + 1];
    if (p == nullptr) {
        return false;
    }
    ++g_bp_memstat[traits.counter];
    p[len] = '\0';
    if (len > 0) {
        memcpy(p, src, len);
    }
    v.value = p;
    v.len = len;
    return true;
}

void NssTlvSet(const NssTlvTraits &traits, NssTlvValue v, const char *value, unsigned int len)
{
    if (value == nullptr || len == 0) {
        return;
    }
    NssTlvRelease(traits, v);
    (void)NewValue(traits, v, value, len);
}

unsigned int NssTlvDecode(const NssTlvTraits &traits, CNssMsgBase &msg, NssTlvValue v, const char *buf, int len)
{
    unsigned int ret = msg.CNssMsgBase::decodeStream(buf, len);
    if (ret != NSS_OK) {
        NSS_ERROR(traits.src, "decode failed.", "stream error");
        return ret;
    }
    if (len < static_cast<int>(NSS_TLV_HEAD_LEN)) {
        return NSS_OK; // no body
    }
    unsigned short tag = NssGet16(buf + NSS_HEAD_LEN);
    if (tag < traits.minTag || tag > traits.maxTag) {
        NSS_ERROR(traits.src, traits.tagSummary, "$tag=0x%04x", tag);
        return NSS_ERR_TAG;
    }
    unsigned int valueLen = NssGet32(buf + NSS_HEAD_LEN + 2);
    if (valueLen > static_cast<unsigned int>(len) - NSS_TLV_HEAD_LEN) {
        NSS_ERROR(traits.src, traits.lengthSummary, traits.lengthDetail, static_cast<int>(valueLen), len);
        return NSS_ERR_LENGTH;
    }
    NssTlvRelease(traits, v); // a value decoded earlier is not kept beside the new one
    v.len = valueLen;
    if (valueLen == 0) {
        return NSS_OK;
    }
    if (!NewValue(traits, v, buf + NSS_TLV_HEAD_LEN, valueLen)) {
        v.len = 0;
        NSS_ERROR(traits.src, "new buff failed.", "value=null");
        return NSS_ERR_NULL;
    }
    return NSS_OK;
}

unsigned int NssTlvEncode(const NssTlvTraits &traits, CNssMsgBase &msg, unsigned short tag, NssTlvValue v,
                          ACE_Message_Block *block)
{
    unsigned int ret = msg.CNssMsgBase::encode(block);
    if (ret != NSS_OK) {
        NSS_ERROR(traits.src, "encode failed.", "msgblock error");
        return ret;
    }
    unsigned int total = msg.GetMsgLength();
    if (block->size() < total) {
        NSS_ERROR(traits.src, "massage buff length < real size.", "$massage length=%d,$real size=%d",
                  static_cast<int>(block->size()), static_cast<int>(total));
        return NSS_ERR_LENGTH;
    }
    char *content = msg.GetContentBuff(block);
    if (content == nullptr) {
        NSS_ERROR(traits.src, "get content buff failed.", "pszcontent is null");
        return NSS_ERR_NULL;
    }
    NssPut16(content, tag);
    NssPut32(content + 2, v.len);
    if (v.len > 0) {
        memcpy(content + 6, v.value, v.len);
    }
    block->wr_ptr(6 + static_cast<size_t>(v.len));
    return NSS_OK;
}
