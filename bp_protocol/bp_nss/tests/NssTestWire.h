// Raw NSS bytes for tests, built by hand rather than with the codecs.
#ifndef NSS_TEST_WIRE_H
#define NSS_TEST_WIRE_H

#include <string>

namespace nsstest {

inline std::string Hex(const std::string &s)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

inline std::string Be32(unsigned int v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline unsigned int GetBe32(const std::string &s, size_t off)
{
    return (unsigned(static_cast<unsigned char>(s[off])) << 24) |
           (unsigned(static_cast<unsigned char>(s[off + 1])) << 16) |
           (unsigned(static_cast<unsigned char>(s[off + 2])) << 8) | unsigned(static_cast<unsigned char>(s[off + 3]));
}

inline unsigned short GetBe16(const std::string &s, size_t off)
{
    return static_cast<unsigned short>((static_cast<unsigned char>(s[off]) << 8) |
                                       static_cast<unsigned char>(s[off + 1]));
}

// A header as a peer would send it (version 0x0100).
inline std::string RawHeader(unsigned short type, unsigned int packetLen, const std::string &trans = "",
                             unsigned int rsp = 0, unsigned int trace = 0)
{
    std::string h(116, '\0');
    h[0] = 0x01;
    h[2] = char(type >> 8);
    h[3] = char(type);
    h.replace(8, 4, Be32(trace));
    std::string t = trans.substr(0, 64);
    h.replace(12, t.size(), t);
    h.replace(76, 4, Be32(rsp));
    h.replace(112, 4, Be32(packetLen));
    return h;
}

// A whole message: header stating the real length, then the body.
inline std::string RawMessage(unsigned short type, const std::string &body, const std::string &trans = "",
                              unsigned int trace = 0)
{
    return RawHeader(type, static_cast<unsigned int>(116 + body.size()), trans, 0, trace) + body;
}

} // namespace nsstest

#endif
