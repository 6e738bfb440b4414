// Holds the transport SDK's port range with listening sockets of the test.
#ifndef TRANSPORT_PORT_RANGE_H
#define TRANSPORT_PORT_RANGE_H

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>

#include "RestTestSupport.h"

class PortRange {
public:
    static const unsigned short kMin = 40000;
    static const unsigned short kMax = 41000;

    // Every port of the range on address but those in except. Ports that
    // others hold (sockets of other tests' connections, in TIME_WAIT for a
    // minute) are tried again until holdFor has passed.
    PortRange(const std::set<unsigned short> &except, const char *address,
              std::chrono::seconds holdFor = std::chrono::seconds(0))
    {
        struct rlimit lim;
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 4096 && lim.rlim_max >= 4096) {
            lim.rlim_cur = 4096;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        for (unsigned int p = kMin; p <= kMax; ++p) {
            if (except.count(static_cast<unsigned short>(p)) != 0) {
                continue;
            }
            int fd = resttest::HoldPort(static_cast<unsigned short>(p), address);
            if (fd >= 0) {
                m_fds[static_cast<unsigned short>(p)] = fd;
            } else {
                m_unheld.insert(static_cast<unsigned short>(p)); // someone else has it
            }
        }
        resttest::WaitUntil(
            [&] {
                for (auto it = m_unheld.begin(); it != m_unheld.end();) {
                    int fd = resttest::HoldPort(*it, address);
                    if (fd >= 0) {
                        m_fds[*it] = fd;
                        it = m_unheld.erase(it);
                    } else {
                        ++it;
                    }
                }
                return m_unheld.empty();
            },
            holdFor);
    }
    ~PortRange()
    {
        for (const auto &kv : m_fds) {
            close(kv.second);
        }
    }
    PortRange(const PortRange &) = delete;
    PortRange &operator=(const PortRange &) = delete;

    void Release(unsigned short port)
    {
        auto it = m_fds.find(port);
        if (it != m_fds.end()) {
            close(it->second);
            m_fds.erase(it);
        }
    }
    // Ports of the range this test wanted but could not hold.
    const std::set<unsigned short> &unheld() const { return m_unheld; }

private:
    std::map<unsigned short, int> m_fds;
    std::set<unsigned short> m_unheld;
};

#endif // TRANSPORT_PORT_RANGE_H
