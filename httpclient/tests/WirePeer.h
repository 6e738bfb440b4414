// The scripted raw-socket peer (wire_peer.py) and the helpers that write its
// scripts.
#ifndef WIRE_PEER_H
#define WIRE_PEER_H

#include <initializer_list>

#include "FtTestSupport.h"

namespace fttest {

// A JSON string whose characters are the bytes of text.
inline std::string J(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

inline std::string List(std::initializer_list<std::string> items)
{
    std::string out = "[";
    for (const auto &i : items) {
        out += (out.size() > 1 ? "," : "") + i;
    }
    return out + "]";
}

inline std::string RecvHead()
{
    return "[\"recv_head\"]";
}
inline std::string Recv(size_t n)
{
    return "[\"recv\"," + std::to_string(n) + "]";
}
inline std::string RecvAll()
{
    return "[\"recv_all\"]";
}
inline std::string Send(const std::string &t)
{
    return "[\"send\"," + J(t) + "]";
}
inline std::string SendZeros(size_t n)
{
    return "[\"send_zeros\"," + std::to_string(n) + "]";
}
inline std::string Trickle(const std::string &t, int ms)
{
    return "[\"trickle\"," + J(t) + "," + std::to_string(ms) + "]";
}
inline std::string Sleep(int ms)
{
    return "[\"sleep\"," + std::to_string(ms) + "]";
}
inline std::string Hold(int ms)
{
    return "[\"hold\"," + std::to_string(ms) + "]";
}
inline std::string CloseConn()
{
    return "[\"close\"]";
}
inline std::string CheckDigest(const std::string &user, const std::string &realm, const std::string &password,
                               const std::string &nonce, const std::string &method)
{
    return "[\"digest\"," + J(user) + "," + J(realm) + "," + J(password) + "," + J(nonce) + "," + J(method) + "]";
}

class WirePeer {
public:
    // script: the JSON list of connection entries.
    explicit WirePeer(const std::string &script)
    {
        WriteFile(m_dir.file("script.json"), script);
        mkdir(m_dir.file("out").c_str(), 0755);
        m_proc.reset(new resttest::Process("exec python3 '" KPZ_SOURCE_DIR "/httpclient/tests/wire_peer.py' " +
                                           std::string(LoopbackAddress()) + " '" + m_dir.file("script.json") + "' '" +
                                           m_dir.file("out") + "'"));
        m_port = atoi(m_proc->FirstLine().c_str());
    }
    int port() const { return m_port; }
    std::string Url(const std::string &path) const
    {
        return "http://" + std::string(LoopbackAddress()) + ":" + std::to_string(m_port) + path;
    }
    std::string HostHeader() const { return std::string(LoopbackAddress()) + ":" + std::to_string(m_port); }
    int Connections() const { return atoi(ReadFile(m_dir.file("out/count")).c_str()); }
    // Whether the peer has closed connection n (its script ran to the end).
    bool Closed(int n) const { return Exists(m_dir.file("out/done-" + std::to_string(n))); }
    // What connection n received, once the peer has closed it.
    std::string Received(int n) const
    {
        const std::string done = m_dir.file("out/done-" + std::to_string(n));
        WaitUntil([&] { return Exists(done); }, std::chrono::seconds(30));
        return ReadFile(m_dir.file("out/conn-" + std::to_string(n)));
    }
    std::string Digest(int n) const
    {
        Received(n);
        return ReadFile(m_dir.file("out/digest-" + std::to_string(n)));
    }

private:
    TempDir m_dir;
    std::unique_ptr<resttest::Process> m_proc;
    int m_port = 0;
};

} // namespace fttest

#endif
