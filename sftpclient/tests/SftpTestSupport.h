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

}  // namespace fttest

#endif
