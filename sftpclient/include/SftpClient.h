// SFTP file transfer over an SSH session with password authentication.
// The server is accepted only when its host key's SHA-1 fingerprint is
// listed for its address and port in the file named by the environment
// variable SFTP_HOST_FINGERPRINTS ("HOST PORT FINGERPRINT" lines).
#ifndef KPZ_SFTP_CLIENT_H
#define KPZ_SFTP_CLIENT_H

#include <string>

#include "kpz_uncopy.h"

struct _LIBSSH2_SESSION;
struct _LIBSSH2_SFTP;

#define KPZ_SFTP_CLIENT_API __attribute__((visibility("default")))

namespace CBB {

class KPZ_SFTP_CLIENT_API CSftpClient : private CUnCopy {
public:
    CSftpClient();
    virtual ~CSftpClient();

    bool Init();
    void Exit();

    void SetHostname(const char *host);
    void SetHostname(const std::string &host);
    void SetHostPort(unsigned short port);
    void SetUsername(const char *user);
    void SetUsername(const std::string &user);
    void SetPassword(const char *password);
    void SetPassword(const std::string &password);
    void SetRemoteWorkspace(const char *workspace);
    void SetRemoteWorkspace(const std::string &workspace);
    const std::string &GetRemoteWorkspace() const;

    bool Login();
    void Logout();

    bool Mkdir(const char *path, bool privateDir);
    bool Mkdir(const std::string &path, bool privateDir);
    bool Mkdir();

    bool UploadFile(const char *localPath, const char *remoteName, bool readOnly);
    bool DownloadFile(const char *remoteName, const char *localPath);

    bool Connect();
    void Close();
    int OpenLocalFileForRead(const char *path);
    int OpenLocalFileForWrite(const char *path);
    int GetSystemErrno();

    void ConcealCleartext();
    void InquiryCleartext();

private:
    bool m_bInited;
    bool m_bLibInited;
    int m_iSocket;
    struct _LIBSSH2_SESSION *m_pSession;
    struct _LIBSSH2_SFTP *m_pSftp;
    std::string m_strHost;
    unsigned short m_usPort;
    std::string m_strUsername;
    std::string m_strPassword;
    std::string m_strRemoteWorkspace;
};

} // namespace CBB

extern "C" {
// 0 done; 1 for a NULL text, a port outside 1..65535 or any failed step.
KPZ_SFTP_CLIENT_API int KPZ_Sftp_Client_DownloadFile(const char *host, int port, const char *user, const char *password,
                                                     const char *remoteName, const char *localPath);
// As above; the remote file gets mode 0644.
KPZ_SFTP_CLIENT_API int KPZ_Sftp_Client_UploadFile(const char *host, int port, const char *user, const char *password,
                                                   const char *localPath, const char *remoteName);
}

#endif
