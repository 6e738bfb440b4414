/*
 * Moves files to and from an SFTP server through libssh2, for C++ callers by way of CSftpClient
 * and for C callers by way of two exported functions. Login works in a fixed order: libssh2's
 * global set-up, TCP connection, SSH handshake, host key check, password, then the SFTP channel
 * that the directory and file calls need. What each step opens is kept in the client's members,
 * and Logout, which Exit and the destructor also reach, frees it in reverse order. An exported
 * call uses a client of its own and returns 0 or 1.
 */
#include "SftpClient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "PartialFile.h"

namespace {

const int kConnectTimeoutMs = 10000;
const long kBlockingCallTimeoutMs = 30000; // any libssh2 call in blocking mode
const size_t kPieceSize = 4096;
const size_t kSha1Len = 20;

// libssh2's global state is shared by every client of the process.
std::mutex g_libMutex;
// Counts the clients that hold the set-up and changes only under g_libMutex: the first runs
// libssh2_init, the last libssh2_exit.
unsigned int g_libUsers = 0;

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// 40 hex digits, or 20 pairs separated by ':'.
bool ParseFingerprint(const std::string &text, unsigned char out[kSha1Len])
{
    const bool colons = text.find(':') != std::string::npos;
    // 20 * 3 - 1 = 59 characters with colons, 40 without. The exact length settled here keeps the
    // indexing in the loop inside text.
    const size_t expected = colons ? kSha1Len * 3 - 1 : kSha1Len * 2;
    if (text.size() != expected) {
        return false;
    }
    const size_t stride = colons ? 3 : 2;
    for (size_t i = 0; i < kSha1Len; ++i) {
        const size_t at = i * stride;
        if (colons && i > 0 && text[at - 1] != ':') {
            return false;
        }
        int hi = HexValue(text[at]);
        int lo = HexValue(text[at + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

bool ParsePort(const std::string &text, unsigned short *port)
{
    // Five digits keep v at or below 99999, so it cannot overflow; 65536 passes here and fails the
    // range check.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v < 1 || v > 65535) {
        return false;
    }
    *port = static_cast<unsigned short>(v);
    return true;
}

// True when the fingerprint file lists this key for host and port.
bool HostKeyKnown(const std::string &host, unsigned short port, const unsigned char *hash)
{
    // Read anew at each login. An unset or empty variable, or a file that cannot be opened, means
    // that no host is known, so the login is refused.
    const char *file = getenv("SFTP_HOST_FINGERPRINTS");
    if (file == nullptr || *file == '\0') {
        return false;
    }
    std::ifstream in(file);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string h, p, f, extra;
        if (!(fields >> h) || h[0] == '#') {
            continue;
        }
        unsigned short linePort = 0;
        unsigned char fp[kSha1Len];
        // Exactly three fields are needed, so a trailing word voids the line. The host is compared
        // as text and must be written as it was given to SetHostname. A line that does not fit is
        // passed over and the search goes on.
        if (!(fields >> p >> f) || (fields >> extra) || h != host || !ParsePort(p, &linePort) || linePort != port ||
            !ParseFingerprint(f, fp)) {
            continue;
        }
        // A different key for the same host does not end the search, so a server with several host
        // keys can have a line for each.
        if (memcmp(fp, hash, kSha1Len) == 0) {
            return true;
        }
    }
    return false;
}

// After a time-out or a broken connection every further blocking call would
// wait its own 30 s for a peer that is gone. Shutting the socket down makes
// the calls that tear the session down fail at once; they still free it.
void CutIfDead(LIBSSH2_SESSION *session, int socket)
{
    if (session == nullptr || socket < 0) {
        return;
    }
    // libssh2 keeps the last error per session, so this must run before another call replaces it.
    // Errors not listed, such as a refused password, leave the socket open for a regular
    // disconnect.
    switch (libssh2_session_last_errno(session)) {
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_NONE:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_BAD_SOCKET: shutdown(socket, SHUT_RDWR); break;
    default: break;
    }
}

} // namespace

namespace CBB {

CSftpClient::CSftpClient()
    : m_bInited(false), m_bLibInited(false), m_iSocket(-1), m_pSession(nullptr), m_pSftp(nullptr), m_usPort(22)
{
}

CSftpClient::~CSftpClient()
{
    Exit();
    kpzft::Wipe(m_strPassword);
}

// May be called repeatedly: m_bLibInited makes a client count once in g_libUsers. A failed
// libssh2_init changes neither, so a later call tries again.
bool CSftpClient::Init()
{
    m_bInited = true;
    if (!m_bLibInited) {
        std::lock_guard<std::mutex> lock(g_libMutex);
        // The lock is held across libssh2_init, so a second client starting at the same time waits
        // and then finds the count at 1.
        if (g_libUsers > 0 || libssh2_init(0) == 0) {
            ++g_libUsers;
            m_bLibInited = true;
        }
    }
    return m_bInited && m_bLibInited;
}

void CSftpClient::Exit()
{
    // The session must be freed before libssh2_exit can run.
    Logout();
    if (m_bLibInited) {
        std::lock_guard<std::mutex> lock(g_libMutex);
        if (g_libUsers > 0 && --g_libUsers == 0) {
            libssh2_exit();
        }
    }
    m_bLibInited = false;
    m_bInited = false;
}

void CSftpClient::SetHostname(const char *host)
{
    if (host != nullptr) {
        m_strHost = host;
    }
}

void CSftpClient::SetHostname(const std::string &host)
{
    m_strHost = host;
}

void CSftpClient::SetHostPort(unsigned short port)
{
    m_usPort = port;
}

void CSftpClient::SetUsername(const char *user)
{
    if (user != nullptr) {
        m_strUsername = user;
    }
}

void CSftpClient::SetUsername(const std::string &user)
{
    m_strUsername = user;
}

void CSftpClient::SetPassword(const char *password)
{
    if (password == nullptr) {
        return;
    }
    // Wiped before the assignment, which could free the old buffer with the old password still in
    // it.
    kpzft::Wipe(m_strPassword);
    m_strPassword = password;
    ConcealCleartext();
}

void CSftpClient::SetPassword(const std::string &password)
{
    SetPassword(password.c_str());
}

// The workspace is put straight in front of remote names, so it is stored with a separator at its
// end: "up" becomes "up/", while "a/" stays. Empty stays empty, and null keeps the old value.
void CSftpClient::SetRemoteWorkspace(const char *workspace)
{
    if (workspace == nullptr) {
        return;
    }
    m_strRemoteWorkspace = workspace;
    if (!m_strRemoteWorkspace.empty() && m_strRemoteWorkspace.back() != '/' && m_strRemoteWorkspace.back() != '\\') {
        m_strRemoteWorkspace += "/";
    }
}

void CSftpClient::SetRemoteWorkspace(const std::string &workspace)
{
    SetRemoteWorkspace(workspace.c_str());
}

const std::string &CSftpClient::GetRemoteWorkspace() const
{
    return m_strRemoteWorkspace;
}

// On success m_iSocket holds a connected descriptor in blocking mode; on failure it stays -1 and
// errno tells why. A socket that is already open counts as success.
bool CSftpClient::Connect()
{
    if (m_iSocket >= 0) {
        return true;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_usPort);
    // inet_pton looks up no names and sets no errno for text that is not a dotted IPv4 address, so
    // one is supplied here.
    if (inet_pton(AF_INET, m_strHost.c_str(), &addr.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    // A non-blocking connect bounded by poll, then back to blocking mode for libssh2.
    int rc = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
    if (rc != 0 && errno == EINPROGRESS) {
        struct pollfd pfd = {fd, POLLOUT, 0};
        do {
            rc = poll(&pfd, 1, kConnectTimeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            errno = ETIMEDOUT;
            rc = -1;
        } else if (rc > 0) {
            // A socket becomes writable when the connect has failed, too. SO_ERROR tells the two
            // apart, for example with ECONNREFUSED, which is passed on through errno.
            int soErr = 0;
            socklen_t len = sizeof(soErr);
            rc = getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
            if (rc == 0 && soErr != 0) {
                errno = soErr;
                rc = -1;
            }
        }
    }
    if (rc == 0) {
        int flags = fcntl(fd, F_GETFL);
        rc = (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) ? -1 : 0;
    }
    if (rc != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return false;
    }
    // Each small SFTP request would otherwise wait for the ACK of the one before.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    m_iSocket = fd;
    return true;
}

void CSftpClient::Close()
{
    if (m_iSocket >= 0) {
        close(m_iSocket);
        m_iSocket = -1;
    }
}

// A failure after Connect leaves the socket, and the session if there is one, in the members until
// the next Login, Logout or Exit frees them. True means that m_pSftp is set, which Mkdir and the
// transfers test for.
bool CSftpClient::Login()
{
    if (!Init()) {
        return false;
    }
    // Both are tested because a login that failed half-way has a session but no SFTP channel and
    // must start over.
    if (m_pSession != nullptr && m_pSftp != nullptr) {
        return true;
    }
    // What an earlier failed login left is given back before starting over.
    Logout();
    if (!Connect()) {
        return false;
    }
    m_pSession = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (m_pSession == nullptr) {
        return false;
    }
    libssh2_session_set_blocking(m_pSession, 1);
    // In blocking mode the calls below wait for the server instead of returning
    // LIBSSH2_ERROR_EAGAIN; this limit keeps a silent server from holding one for ever.
    libssh2_session_set_timeout(m_pSession, kBlockingCallTimeoutMs);
    if (libssh2_session_handshake(m_pSession, m_iSocket) != 0) {
        CutIfDead(m_pSession, m_iSocket);
        return false;
    }
    // The host key is checked before the password leaves.
    const char *hash = libssh2_hostkey_hash(m_pSession, LIBSSH2_HOSTKEY_HASH_SHA1);
    if (hash == nullptr || !HostKeyKnown(m_strHost, m_usPort, reinterpret_cast<const unsigned char *>(hash))) {
        // An unknown key is no libssh2 error, so errno carries the refusal. The connection itself
        // still works, so the socket is not cut and the later Logout can send its disconnect
        // message.
        errno = EPERM;
        return false;
    }
    InquiryCleartext();
    int rc =
        libssh2_userauth_password_ex(m_pSession, m_strUsername.c_str(), static_cast<unsigned int>(m_strUsername.size()),
                                     m_strPassword.c_str(), static_cast<unsigned int>(m_strPassword.size()), nullptr);
    ConcealCleartext();
    if (rc != 0) {
        CutIfDead(m_pSession, m_iSocket);
        return false;
    }
    m_pSftp = libssh2_sftp_init(m_pSession);
    if (m_pSftp == nullptr) {
        CutIfDead(m_pSession, m_iSocket);
        return false;
    }
    return true;
}

// The SFTP channel needs the session, and the session needs the socket to send its disconnect,
// hence this order. Freed members are reset, so a second call does nothing, and a half-finished
// login is taken down by the same steps.
void CSftpClient::Logout()
{
    if (m_pSftp != nullptr) {
        libssh2_sftp_shutdown(m_pSftp);
        m_pSftp = nullptr;
    }
    if (m_pSession != nullptr) {
        libssh2_session_disconnect_ex(m_pSession, SSH_DISCONNECT_BY_APPLICATION, "normal shutdown", "");
        libssh2_session_free(m_pSession);
        m_pSession = nullptr;
    }
    Close();
}

// A directory that is already there counts as success and keeps its mode, whatever privateDir
// says. Only the last component of the path is created, and the path is used as given, without the
// workspace in front.
bool CSftpClient::Mkdir(const char *path, bool privateDir)
{
    if (m_pSftp == nullptr || path == nullptr || *path == '\0') {
        return false;
    }
    LIBSSH2_SFTP_HANDLE *dir = libssh2_sftp_opendir(m_pSftp, path);
    if (dir != nullptr) {
        libssh2_sftp_closedir(dir);
        return true;
    }
    const long mode = privateDir ? LIBSSH2_SFTP_S_IRWXU
                                 : (LIBSSH2_SFTP_S_IRWXU | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IXGRP |
                                    LIBSSH2_SFTP_S_IROTH | LIBSSH2_SFTP_S_IXOTH);
    return libssh2_sftp_mkdir(m_pSftp, path, mode) == 0;
}

bool CSftpClient::Mkdir(const std::string &path, bool privateDir)
{
    return Mkdir(path.c_str(), privateDir);
}

bool CSftpClient::Mkdir()
{
    return Mkdir(m_strRemoteWorkspace, false);
}

// The local file is opened first, so a missing one leaves the remote side untouched. The remote
// file is then truncated and written in place, so after a failure it may hold only part of the
// data.
bool CSftpClient::UploadFile(const char *localPath, const char *remoteName, bool readOnly)
{
    if (m_pSftp == nullptr || localPath == nullptr || remoteName == nullptr) {
        return false;
    }
    int fd = OpenLocalFileForRead(localPath);
    if (fd < 0) {
        return false;
    }
    const std::string remote = m_strRemoteWorkspace + remoteName;
    const long mode = readOnly
                          ? LIBSSH2_SFTP_S_IRUSR
                          : (LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IROTH);
    LIBSSH2_SFTP_HANDLE *handle =
        libssh2_sftp_open(m_pSftp, remote.c_str(), LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, mode);
    if (handle == nullptr) {
        CutIfDead(m_pSession, m_iSocket);
        close(fd);
        return false;
    }
    bool ok = true;
    char buf[kPieceSize];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        // A short count, even none, is continued; only an error fails the upload.
        for (ssize_t done = 0; done < n;) {
            // If 1000 of 4096 bytes are taken, the next call starts at buf + 1000 with 3096 left.
            ssize_t w = libssh2_sftp_write(handle, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                ok = false;
                break;
            }
            done += w;
        }
    }
    int saved = errno;
    if (!ok) {
        // Has to come before the close, which sends a request and would wait for the answer of a
        // lost peer.
        CutIfDead(m_pSession, m_iSocket);
    }
    // The server reports late write errors at close.
    if (libssh2_sftp_close(handle) != 0) {
        CutIfDead(m_pSession, m_iSocket);
        ok = false;
    }
    close(fd);
    errno = saved;
    return ok;
}

// The data goes into a CPartialFile, and only Commit, reached after the remote file was read to
// its end, makes it the content of localPath. The other ways out skip Commit, so the target keeps
// what it had.
bool CSftpClient::DownloadFile(const char *remoteName, const char *localPath)
{
    if (m_pSftp == nullptr || remoteName == nullptr || localPath == nullptr) {
        return false;
    }
    kpzft::CPartialFile local;
    if (!local.Open(localPath, 0755)) {
        return false;
    }
    const std::string remote = m_strRemoteWorkspace + remoteName;
    LIBSSH2_SFTP_HANDLE *handle = libssh2_sftp_open(m_pSftp, remote.c_str(), LIBSSH2_FXF_READ, 0);
    if (handle == nullptr) {
        CutIfDead(m_pSession, m_iSocket);
        return false;
    }
    bool ok = true;
    char buf[kPieceSize];
    for (;;) {
        ssize_t n = libssh2_sftp_read(handle, buf, sizeof(buf));
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        if (!local.Write(buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    int saved = errno;
    if (!ok) {
        CutIfDead(m_pSession, m_iSocket);
    }
    // Unlike in UploadFile, a failed close does not fail the transfer: the data has been read by
    // then.
    if (libssh2_sftp_close(handle) != 0) {
        CutIfDead(m_pSession, m_iSocket);
    }
    errno = saved;
    return ok && local.Commit();
}

int CSftpClient::OpenLocalFileForRead(const char *path)
{
    if (path == nullptr) {
        return -1;
    }
    return open(path, O_RDONLY | O_CLOEXEC);
}

int CSftpClient::OpenLocalFileForWrite(const char *path)
{
    if (path == nullptr) {
        return -1;
    }
    return open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
}

int CSftpClient::GetSystemErrno()
{
    return errno;
}

// The password stays as set; the hooks mark where it is used in clear.
void CSftpClient::ConcealCleartext() {}

void CSftpClient::InquiryCleartext() {}

} // namespace CBB

namespace {

enum class Direction { Upload, Download };

// For an upload, from is a local path and to a remote name; for a download it is the reverse. The
// client is local to the call, so calls on several threads share only libssh2's global state, and
// an early return leaves the logging out to its destructor.
int Transfer(Direction dir, const char *host, int port, const char *user, const char *password, const char *from,
             const char *to)
{
    if (host == nullptr || user == nullptr || password == nullptr || from == nullptr || to == nullptr) {
        return 1;
    }
    // A port is never cut to 16 bits: 65558 must not reach port 22.
    if (port < 1 || port > 65535) {
        return 1;
    }
    CBB::CSftpClient client;
    client.SetHostname(host);
    client.SetHostPort(static_cast<unsigned short>(port));
    client.SetUsername(user);
    client.SetPassword(password);
    if (!client.Init() || !client.Login()) {
        return 1;
    }
    bool ok = dir == Direction::Upload ? client.UploadFile(from, to, false) : client.DownloadFile(from, to);
    if (!ok) {
        return 1;
    }
    client.Logout();
    client.Exit();
    return 0;
}

} // namespace

extern "C" KPZ_SFTP_CLIENT_API int KPZ_Sftp_Client_DownloadFile(const char *host, int port, const char *user,
                                                                const char *password, const char *remoteName,
                                                                const char *localPath)
{
    return Transfer(Direction::Download, host, port, user, password, remoteName, localPath);
}

extern "C" KPZ_SFTP_CLIENT_API int KPZ_Sftp_Client_UploadFile(const char *host, int port, const char *user,
                                                              const char *password, const char *localPath,
                                                              const char *remoteName)
{
    return Transfer(Direction::Upload, host, port, user, password, localPath, remoteName);
}
