// An sshd for the whole test program and the fingerprint file the client reads.
#ifndef SFTP_TEST_SUPPORT_H
#define SFTP_TEST_SUPPORT_H

#include "SftpClient.h"
#include "SshdPeer.h"

namespace fttest {

inline SshdPeer *g_sshd = nullptr;

class SshdEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_sshd = new SshdPeer;
        ASSERT_TRUE(g_sshd->Start()) << g_sshd->error();
        const std::string fp = g_sshd->dir() + "/fingerprints";
        WriteFile(fp, std::string(LoopbackAddress()) + " " + std::to_string(g_sshd->port()) + " " +
                          g_sshd->fingerprint() + "\n");
        setenv("SFTP_HOST_FINGERPRINTS", fp.c_str(), 1);
    }
    void TearDown() override
    {
        delete g_sshd;
        g_sshd = nullptr;
    }
};

inline size_t LogSize()
{
    return g_sshd->Log().size();
}

// Waits until the sshd log after offset holds needle; that part of the log.
inline std::string LogAfter(size_t offset, const std::string &needle)
{
    std::string tail;
    WaitUntil(
        [&] {
            std::string log = g_sshd->Log();
            tail = log.size() > offset ? log.substr(offset) : std::string();
            return tail.find(needle) != std::string::npos;
        },
        std::chrono::seconds(10));
    return tail;
}

// The log lines of the first connection after offset that sshd (the
// program's own unless another is named) ends with a
// "Disconnected from" line (a bare probe of the port only logs "Connection
// closed"), once that line is in. sshd may still write the last line of the
// connection before, so a connection's lines are told apart by its port.
inline std::string ConnectionLog(size_t offset, const SshdPeer &sshd = *g_sshd)
{
    auto linesOf = [](const std::string &tail, const std::string &port) {
        std::string out;
        const std::string atEnd = port.substr(0, port.size() - 1); // " port N" ending a line
        size_t start = 0;
        while (start < tail.size()) {
            size_t end = tail.find('\n', start);
            if (end == std::string::npos) {
                end = tail.size();
            }
            std::string line = tail.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back(); // sshd's log lines end in CR LF
            }
            if (line.find(port) != std::string::npos ||
                (line.size() >= atEnd.size() && line.compare(line.size() - atEnd.size(), atEnd.size(), atEnd) == 0)) {
                out += line + "\n";
            }
            start = end + 1;
        }
        return out;
    };
    std::string lines;
    WaitUntil(
        [&] {
            std::string log = sshd.Log();
            std::string tail = log.size() > offset ? log.substr(offset) : std::string();
            for (size_t at = tail.find("Connection from "); at != std::string::npos;
                 at = tail.find("Connection from ", at + 1)) {
                size_t portAt = tail.find(" port ", at);
                size_t portEnd = portAt == std::string::npos ? portAt : tail.find(' ', portAt + 6);
                if (portEnd == std::string::npos) {
                    return false;
                }
                lines = linesOf(tail, tail.substr(portAt, portEnd - portAt + 1)); // " port N "
                if (lines.find("Disconnected from") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(10));
    return lines;
}

inline void Configure(CBB::CSftpClient &c)
{
    c.SetHostname(LoopbackAddress());
    c.SetHostPort(static_cast<unsigned short>(g_sshd->port()));
    c.SetUsername(g_sshd->user());
    c.SetPassword(g_sshd->password());
}

inline mode_t CurrentUmask()
{
    mode_t m = umask(0);
    umask(m);
    return m;
}

} // namespace fttest

#endif
