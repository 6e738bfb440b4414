// HTTP/1.1 file upload (POST) and download (GET) over plain TCP, answering a
// server's Digest challenge (RFC 2617, MD5) once per request. Every request
// goes on a connection of its own and asks the server to close it.
#ifndef KPZ_HTTP_CLIENT_H
#define KPZ_HTTP_CLIENT_H

#include <stdint.h>

#include <string>

#include <ace/SOCK_Stream.h>

#include "kpz_uncopy.h"

#define KPZ_HTTP_CLIENT_API __attribute__((visibility("default")))
#define KPZ_HTTP_CLIENT_LOCAL __attribute__((visibility("hidden")))

namespace CBB {

class KPZ_HTTP_CLIENT_API CHttpClient : private CUnCopy {
public:
    CHttpClient();
    virtual ~CHttpClient();

    bool Init();
    void Exit();

    bool SetUserName(const char *userName);
    bool SetPassword(const char *password);
    bool SetUserName(const std::string &userName);
    bool SetPassword(const std::string &password);
    bool SetExternHeader(const std::string &header);

    bool UploadFileByRemoteURL(const char *localPath, const char *url);
    bool DownloadFileByRemoteURL(const char *localPath, const char *url);
    bool UploadFileByRemotePath(const char *localPath, const char *path);
    bool DownloadFileByRemotePath(const char *localPath, const char *path);

    bool GetLastHttpResponseCode(int *code);
    int GetLastErrorCode();
    int64_t GetWrittenSize();
    int64_t GetFileContentLength();
    int GetSystemErrno();

private:
    KPZ_HTTP_CLIENT_LOCAL bool Fail(int code);
    KPZ_HTTP_CLIENT_LOCAL void Close();
    KPZ_HTTP_CLIENT_LOCAL bool SetTarget(const char *url, std::string *path);
    KPZ_HTTP_CLIENT_LOCAL bool Reconnect();
    KPZ_HTTP_CLIENT_LOCAL bool SendAll(const char *data, size_t len);
    KPZ_HTTP_CLIENT_LOCAL bool DigestHeader(const char *method, const std::string &path, const std::string &realm,
                                            const std::string &nonce, std::string *header);

    ACE_SOCK_Stream m_stream;
    bool m_bInited;
    std::string m_strHost;
    std::string m_strPort;
    unsigned short m_usPort;
    std::string m_strUserName;
    std::string m_strPassword;
    std::string m_strContentLength;
    int m_iLastError;
    int64_t m_llFileContentLength;
    int64_t m_llWrittenSize;
    std::string m_strExternHeader;
};

} // namespace CBB

extern "C" {
// 0 done; 2 for a NULL local path or URL; otherwise the client's error code.
KPZ_HTTP_CLIENT_API int KPZ_Http_Client_UploadFile(const char *localPath, const char *url, const char *user,
                                                   const char *password);
KPZ_HTTP_CLIENT_API int KPZ_Http_Client_DownloadFile(const char *localPath, const char *url, const char *user,
                                                     const char *password);
// As the upload, then stores the server's final HTTP status (200, 500, ...) in *status;
// the result is then 0 for 200 and 1 for any other status.
KPZ_HTTP_CLIENT_API int KPZ_Http_Client_UploadFileWithStateCode(const char *localPath, const char *url,
                                                                const char *user, const char *password, int *status);
}

#endif
