// Big-endian field access on raw message bytes.
#ifndef NSS_WIRE_H
#define NSS_WIRE_H

#include <cstring>

#include <arpa/inet.h>

inline unsigned short NssGet16(const char *p)
{
    unsigned short v;
    memcpy(&v, p, sizeof(v));
    return ntohs(v);
}

inline unsigned int NssGet32(const char *p)
{
    unsigned int v;
    memcpy(&v, p, sizeof(v));
    return ntohl(v);
}

inline void NssPut16(char *p, unsigned short v)
{
    v = htons(v);
    memcpy(p, &v, sizeof(v));
}

inline void NssPut32(char *p, unsigned int v)
{
    v = htonl(v);
    memcpy(p, &v, sizeof(v));
}

// Offsets of the header fields.
const unsigned int NSS_OFF_TYPE = 2;
const unsigned int NSS_OFF_TRACE = 8;
const unsigned int NSS_OFF_TRANS = 12;
const unsigned int NSS_OFF_RSP = 76;
const unsigned int NSS_OFF_RESERVE = 80;
const unsigned int NSS_OFF_LENGTH = 112;
const unsigned char NSS_FLAG_COMPRESSED = 0x01;

#endif
