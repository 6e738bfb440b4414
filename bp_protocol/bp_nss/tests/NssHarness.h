// The test process plays the framework: it provides the framework stand-in
// and loads the bounded-string library, the base utilities, the
// compression library and then the plug-in, as a host does.
#ifndef NSS_HARNESS_H
#define NSS_HARNESS_H

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/hmac.h>

#include <memory>
#include <string>
#include <vector>

#include "BPFrameStandin.h"
#include "NSSP.h"
#include "NssTestWire.h"

namespace nsstest {

class Plugin {
public:
    static Plugin &Get()
    {
        static Plugin plugin;
        return plugin;
    }
    // The creater made through the exported factory, with the framework's
    // settings filled in.
    BP::ILinkCreater *NewCreater()
    {
        BP::ILinkCreater *c = static_cast<BP::ILinkCreater *>(m_factory());
        return c;
    }
    bool Loaded() const { return m_factory != nullptr; }
    std::string error;

private:
    Plugin()
    {
        const char *libs[] = {"libvestolk.so", "libkpz_base.so", "libcompression.so"};
        for (const char *name : libs) {
            std::string path = std::string(KPZ_LIB_DIR) + "/" + name;
            if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
                error = dlerror();
                return;
            }
        }
        std::string path = std::string(KPZ_LIB_DIR) + "/libbp_nss.so";
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            error = dlerror();
            return;
        }
        m_factory = reinterpret_cast<void *(*)()>(dlsym(m_handle, "CreateLinkCreater"));
        if (m_factory == nullptr) {
            error = "CreateLinkCreater not exported";
        }
    }
    void *m_handle = nullptr;
    void *(*m_factory)() = nullptr;
};

struct Settings {
    unsigned int loginTimeout = 3600;
    unsigned int heartbeat = 10;
    unsigned int bufferSize = 1048576;
    BP::ProtocolAuthType authType = BP::AUTH_TYPE_NONE;
    std::string key; // plain; handed to the creater enciphered
    std::list<unsigned int> authMessages;
    bool refuseLegacy = false;
};

// The protocol object and handle of one link, built through the plug-in's
// creater with the framework's settings, and released as the framework
// releases them.
struct Engine {
    Engine(BPStandin::LinkBase &link, const Settings &s)
    {
        creater = Plugin::Get().NewCreater();
        creater->m_uiLoginTimeout = s.loginTimeout;
        creater->m_uiHeartbeatInterval = s.heartbeat;
        creater->m_uiRecvBufferSize = s.bufferSize;
        creater->m_authType = s.authType;
        creater->m_authKey = s.key.empty() ? std::string() : BPStandin::EncipherKey(s.key);
        creater->m_authKeyIv = "iv";
        creater->m_authMsgList = s.authMessages;
        creater->m_bRefuseLegacyLogin = s.refuseLegacy;
        proto = static_cast<BP::CNSSP *>(creater->BuildProtocol());
        proto->m_pILink = &link;
        proto->m_pMsgHandle = creater->BuildMsgHandle();
        link.SetNeedSwitchId(true);
    }
    ~Engine()
    {
        delete proto;
        --g_bp_memstat[200];
        delete creater;
        --g_bp_memstat[200];
    }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    BP::ILinkCreater *creater = nullptr;
    BP::CNSSP *proto = nullptr;
};

// One end of an in-memory link as the framework holds it.
struct Endpoint {
    Endpoint(bool client, const std::string &linkId, const std::string &localLinkId, const Settings &s,
             int elemType = 9)
        : element(elemType, client, localLinkId), link(&element, linkId, localLinkId), engine(link, s),
          creater(engine.creater), proto(engine.proto)
    {
    }

    BPStandin::NetElement element;
    BPStandin::MemLink link;
    Engine engine;
    BP::ILinkCreater *creater;
    BP::CNSSP *proto;
    bool notifiedClose = false;
};

// A client and a server engine over one in-memory link, driven by one
// pump on the framework's thread.
struct Pair {
    Pair(const Settings &clientSettings, const Settings &serverSettings, const std::string &clientId = "CLI",
         const std::string &serverId = "SRV")
        : client(true, "c-link", clientId, clientSettings), server(false, "s-link", serverId, serverSettings)
    {
        BPStandin::MemLink::Connect(client.link, server.link);
        client.link.SetAddresses("10.1.2.3", 5000, "10.1.2.4", 6000);
        server.link.SetAddresses("10.1.2.4", 6000, "10.1.2.3", 5000);
    }
    void Open()
    {
        server.proto->NotifyOpen();
        client.proto->NotifyOpen();
        Pump();
    }
    // Hands waiting bytes to the engines and reports closes until nothing
    // moves; a close of one end is seen by the other.
    void Pump(int rounds = 1000)
    {
        for (int i = 0; i < rounds; ++i) {
            bool moved = false;
            for (Endpoint *e : {&server, &client}) {
                Endpoint *other = e == &server ? &client : &server;
                if (e->link.closed && !other->link.closed) {
                    other->link.closed = true;
                }
                if (e->link.closed) {
                    if (!e->notifiedClose) {
                        e->notifiedClose = true;
                        e->proto->NotifyClose();
                        moved = true;
                    }
                } else if (e->link.Pending() > 0 && e->proto->IsOpened()) {
                    e->proto->NotifyRecv();
                    moved = true;
                }
            }
            if (!moved) {
                return;
            }
        }
        ADD_FAILURE() << "the pump did not settle";
    }
    void Tick()
    {
        client.proto->Routing();
        server.proto->Routing();
        Pump();
    }
    Endpoint client;
    Endpoint server;
};

// Every test starts from a fresh stand-in and ends with every counter
// where it began.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Plugin::Get().Loaded()) << Plugin::Get().error;
        BPStandin::Reset();
        baseline = BPStandin::MemStat();
    }
    void TearDown() override
    {
        (void)BPStandin::TakeCommands();
        (void)BPStandin::TakeInMessages();
        EXPECT_EQ(baseline, BPStandin::MemStat());
    }
    std::vector<unsigned int> baseline;
};

// The register digest a peer computes: hex HMAC-SHA256 of the challenge
// under "<link id>:<key>", worked out with OpenSSL rather than the plug-in.
inline std::string Digest(const std::string &linkId, const std::string &key, const std::string &challenge)
{
    std::string hmacKey = linkId + ":" + key;
    unsigned char mac[32];
    unsigned int n = 0;
    HMAC(EVP_sha256(), hmacKey.data(), int(hmacKey.size()), reinterpret_cast<const unsigned char *>(challenge.data()),
         challenge.size(), mac, &n);
    return Hex(std::string(reinterpret_cast<const char *>(mac), n));
}

// Commands of one kind that reached the dispatcher.
inline std::vector<BPStandin::CmdRecord> CommandsOf(const std::vector<BPStandin::CmdRecord> &all, int type,
                                                    unsigned int reqId = 0)
{
    std::vector<BPStandin::CmdRecord> out;
    for (const BPStandin::CmdRecord &c : all) {
        if (c.cmdType == type && (reqId == 0 || c.reqId == reqId)) {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace nsstest

#endif
