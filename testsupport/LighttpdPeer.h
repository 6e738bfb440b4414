// Debian's lighttpd on a free loopback port: static files under www/, a
// Digest-protected tree www/protected/ (mod_auth with an htdigest file) and
// a CGI that stores POST bodies in www/protected/store/.
#ifndef LIGHTTPD_PEER_H
#define LIGHTTPD_PEER_H

#include "FtTestSupport.h"

namespace fttest {

class LighttpdPeer {
public:
    static constexpr const char *kRealm = "kpz files";

    // uploadTemp: where lighttpd buffers request bodies (default: its own tree).
    bool Start(const std::string &uploadTemp = "")
    {
        const std::string d = m_dir.path();
        m_user = "u" + RandomToken(6);
        m_password = RandomToken(16);
        int code = 0;
        RunCommand(
            "mkdir -p '" + d + "/www/protected/store' '" + d + "/tmp' && cp '" KPZ_TESTSUPPORT_DIR "/upload_cgi.py' '" +
                d + "/www/upload.py' && cp '" KPZ_TESTSUPPORT_DIR "/upload_cgi.py' '" + d + "/www/protected/upload.py'",
            &code);
        if (code != 0) {
            m_error = "tree not made";
            return false;
        }
        // user:realm:MD5(user:realm:password), computed apart from the code under test.
        const std::string ha1 =
            RunCommand("printf '%s' '" + m_user + ":" + kRealm + ":" + m_password + "' | md5sum | cut -c1-32");
        WriteFile(d + "/htdigest", m_user + ":" + kRealm + ":" + ha1);
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = FreePort();
            WriteFile(d + "/lighttpd.conf",
                      "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\", \"mod_setenv\")\n"
                      "server.bind = \"" +
                          std::string(LoopbackAddress()) +
                          "\"\n"
                          "server.port = " +
                          std::to_string(m_port) +
                          "\n"
                          "server.document-root = \"" +
                          d +
                          "/www\"\n"
                          "server.errorlog = \"" +
                          d +
                          "/error.log\"\n"
                          "server.upload-dirs = (\"" +
                          (uploadTemp.empty() ? d + "/tmp" : uploadTemp) +
                          "\")\n"
                          "server.max-request-size = 0\n"
                          "server.max-connections = 256\n"
                          "mimetype.assign = (\"\" => \"application/octet-stream\")\n"
                          "auth.backend = \"htdigest\"\n"
                          "auth.backend.htdigest.userfile = \"" +
                          d +
                          "/htdigest\"\n"
                          "auth.require = (\"/protected/\" => (\"method\" => \"digest\", \"realm\" => \"" +
                          kRealm +
                          "\", \"require\" => \"valid-user\"))\n"
                          "cgi.assign = (\".py\" => \"/usr/bin/python3\")\n"
                          "setenv.add-environment = (\"KPZ_UPLOAD_DIR\" => \"" +
                          d + "/www/protected/store\")\n");
            if (!m_server.Start({"lighttpd", "-D", "-f", d + "/lighttpd.conf"}, d + "/lighttpd.out")) {
                continue;
            }
            if (WaitUntil([&] { return PortAccepts(m_port) || !m_server.Running(); }, std::chrono::seconds(10)) &&
                m_server.Running()) {
                return true;
            }
            m_server.Stop();
        }
        m_error = "lighttpd did not start: " + ReadFile(d + "/lighttpd.out") + ReadFile(d + "/error.log");
        return false;
    }

    const std::string &error() const { return m_error; }
    const std::string &user() const { return m_user; }
    const std::string &password() const { return m_password; }
    int port() const { return m_port; }
    std::string Www(const std::string &rel) const { return m_dir.path() + "/www/" + rel; }
    std::string Store(const std::string &name) const { return Www("protected/store/" + name); }
    std::string Url(const std::string &path) const
    {
        return "http://" + std::string(LoopbackAddress()) + ":" + std::to_string(m_port) + path;
    }
    // Waits until the CGI has stored a whole body under name.
    bool WaitStored(const std::string &name) const
    {
        return WaitUntil([&] { return Exists(Store(name)); }, std::chrono::seconds(30));
    }

private:
    TempDir m_dir;
    Child m_server;
    std::string m_error;
    std::string m_user;
    std::string m_password;
    int m_port = 0;
};

} // namespace fttest

#endif
