// Debian's sshd on a free loopback port, with its own configuration, host
// keys made for the run (ed25519 unless other types are asked for, named as
// Debian names them in /etc/ssh) and a test account with a random
// password. sshd runs in a private mount namespace in which copies of
// /etc/passwd and /etc/shadow carry the account and a tmpfs holds /run/sshd,
// so nothing of the machine's own files changes and the account is gone
// with the server.
#ifndef SSHD_PEER_H
#define SSHD_PEER_H

#include <pwd.h>
#include <unistd.h>

#include <initializer_list>

#include "FtTestSupport.h"

namespace fttest {

class SshdPeer {
public:
    // The first key type is the one fingerprint() gives.
    bool Start(std::initializer_list<const char *> keyTypes = {"ed25519"})
    {
        m_keyTypes.assign(keyTypes.begin(), keyTypes.end());
        if (getuid() != 0) {
            m_error = "sshd with a test account needs root";
            return false;
        }
        m_user = "kpzsftp" + RandomToken(8);
        m_password = RandomToken(20);
        const std::string d = m_dir.path();
        m_home = d + "/home";
        uid_t uid = 0;
        std::random_device rd;
        for (int i = 0; i < 100 && uid == 0; ++i) {
            uid_t candidate = 40000 + rd() % 20000;
            if (getpwuid(candidate) == nullptr) {
                uid = candidate;
            }
        }
        m_uid = uid;
        std::string setUp = "chmod 755 '" + d + "' && mkdir -m 755 '" + m_home + "' '" + KeyDir() + "' && chown " +
                            std::to_string(uid) + ":65534 '" + m_home + "'";
        std::string hostKeys;
        for (const std::string &type : m_keyTypes) {
            setUp += " && ssh-keygen -q -t " + type + " -N '' -f '" + KeyPath(type) + "'";
            hostKeys += "HostKey " + KeyPath(type) + "\n";
        }
        int code = 0;
        RunCommand(setUp, &code);
        if (code != 0) {
            m_error = "host keys or home not made";
            return false;
        }
        // What the client compares: the SHA-1 of the key blob.
        m_fingerprint =
            RunCommand("awk '{print $2}' '" + KeyPath(m_keyTypes[0]) + ".pub' | base64 -d | sha1sum | cut -c1-40");
        while (!m_fingerprint.empty() && (m_fingerprint.back() == '\n' || m_fingerprint.back() == ' ')) {
            m_fingerprint.pop_back();
        }
        std::string hash = RunCommand("printf '%s' '" + m_password + "' | openssl passwd -6 -stdin");
        while (!hash.empty() && hash.back() == '\n') {
            hash.pop_back();
        }
        WriteFile(d + "/passwd",
                  ReadFile("/etc/passwd") + m_user + ":x:" + std::to_string(uid) + ":65534::" + m_home + ":/bin/sh\n");
        WriteFile(d + "/shadow", ReadFile("/etc/shadow") + m_user + ":" + hash + ":19000:0:99999:7:::\n");
        chmod((d + "/shadow").c_str(), 0600);
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = FreePort();
            WriteFile(d + "/sshd_config", "ListenAddress " + std::string(LoopbackAddress()) + ":" +
                                              std::to_string(m_port) + "\n" + hostKeys +
                                              "PidFile none\n"
                                              "UsePAM no\n"
                                              "PasswordAuthentication yes\n"
                                              "KbdInteractiveAuthentication no\n"
                                              "PubkeyAuthentication no\n"
                                              "AuthorizedKeysFile none\n"
                                              "PermitRootLogin no\n"
                                              "AllowUsers " +
                                              m_user +
                                              "\n"
                                              "UseDNS no\n"
                                              "MaxStartups 200\n"
                                              "MaxSessions 50\n"
                                              "LogLevel VERBOSE\n"
                                              "Subsystem sftp internal-sftp -u 022\n");
            const std::string script =
                "mount --bind '" + d + "/passwd' /etc/passwd && mount --bind '" + d +
                "/shadow' /etc/shadow && mount -t tmpfs -o mode=755 kpzsshd /run && mkdir -m 755 /run/sshd && "
                "exec /usr/sbin/sshd -D -f '" +
                d + "/sshd_config' -E '" + LogPath() + "'";
            if (!m_sshd.Start({"unshare", "-m", "--propagation", "private", "sh", "-c", script}, d + "/sshd.out")) {
                continue;
            }
            if (WaitUntil([&] { return PortAccepts(m_port) || !m_sshd.Running(); }, std::chrono::seconds(10)) &&
                m_sshd.Running()) {
                return true;
            }
            m_sshd.Stop();
        }
        m_error = "sshd did not start: " + ReadFile(d + "/sshd.out") + ReadFile(LogPath());
        return false;
    }

    void Stop() { m_sshd.Stop(); }

    const std::string &error() const { return m_error; }
    int port() const { return m_port; }
    const std::string &user() const { return m_user; }
    const std::string &password() const { return m_password; }
    const std::string &home() const { return m_home; }
    uid_t uid() const { return m_uid; }
    const std::string &fingerprint() const { return m_fingerprint; }
    std::string dir() const { return m_dir.path(); }
    std::string LogPath() const { return m_dir.path() + "/sshd.log"; }
    // The directory of the host key files, ssh_host_TYPE_key and its .pub.
    std::string KeyDir() const { return m_dir.path() + "/keys"; }
    std::string HostKeyPub() const { return ReadFile(KeyPath(m_keyTypes[0]) + ".pub"); }
    std::string Log() const { return ReadFile(LogPath()); }

private:
    std::string KeyPath(const std::string &type) const { return KeyDir() + "/ssh_host_" + type + "_key"; }

    TempDir m_dir;
    std::vector<std::string> m_keyTypes;
    Child m_sshd;
    std::string m_error;
    std::string m_user;
    std::string m_password;
    std::string m_home;
    std::string m_fingerprint;
    uid_t m_uid = 0;
    int m_port = 0;
};

} // namespace fttest

#endif
