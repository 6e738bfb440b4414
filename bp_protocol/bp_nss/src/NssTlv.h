// The tag-length-value codec shared by the three TLV message classes,
// which differ only in the tags they accept, their counter and their log
// texts.
#ifndef NSS_TLV_H
#define NSS_TLV_H

#include "nss_msg_header.h"

struct NssTlvTraits {
    const char *src;       // source name in log lines
    unsigned int counter;  // g_bp_memstat index of the value buffers
    unsigned short minTag; // tags accepted on decoding
    unsigned short maxTag;
    const char *tagSummary;
    const char *lengthSummary;
    const char *lengthDetail;
};

const unsigned int NSS_TLV_HEAD_LEN = 122; // header, tag and value length

struct NssTlvValue {
    unsigned int &len;
    char *&value;
};

void NssTlvSet(const NssTlvTraits &traits, NssTlvValue v, const char *value, unsigned int len);
void NssTlvRelease(const NssTlvTraits &traits, NssTlvValue v);
unsigned int NssTlvDecode(const NssTlvTraits &traits, CNssMsgBase &msg, NssTlvValue v, const char *buf, int len);
unsigned int NssTlvEncode(const NssTlvTraits &traits, CNssMsgBase &msg, unsigned short tag, NssTlvValue v,
                          ACE_Message_Block *block);

#endif
