// Test stand-in of the BP service framework: the services its plug-ins bind
// from the process (dispatcher, transaction ids, clock, logger, counters,
// key and digest functions) and link objects in memory and over TCP.
// Tests drive and inspect it through the functions below. Not a product
// library: never shipped, never loaded by a real host.
#ifndef BP_FRAME_STANDIN_H
#define BP_FRAME_STANDIN_H

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "BPCmd.h"
#include "BPFrameServices.h"
#include "BPProtocol.h"
#include "BPSecurity.h"

namespace BPStandin {

// ---- clock -------------------------------------------------------------
void SetTime(time_t t);
time_t Now();
void Advance(time_t seconds);

// ---- transaction ids: "TID" and an eight-digit counter -----------------
void ResetTransIds(unsigned int next = 1);

// ---- logger ------------------------------------------------------------
struct LogLine {
    bool trace; // OMLogger::Trace, or KPZ_LogDbg (level 7)
    int level;
    std::string summary;
    std::string file;
    int line;
    std::string func;
    std::string text; // the formatted detail
};
void SetLoggerPresent(bool present);
std::vector<LogLine> Logs();
void ClearLogs();
// Lines whose summary contains summaryPart and whose text contains textPart.
size_t CountLogs(const std::string &summaryPart, const std::string &textPart = "");
// Lines whose summary or text contains part.
size_t CountLogsMentioning(const std::string &part);

// ---- dispatcher --------------------------------------------------------
// What dispatcherMsgIn received; the command itself is deleted at once.
struct CmdRecord {
    int cmdType;
    unsigned int reqId;
    int elemType;
    std::string linkId;
    std::string transId;
    unsigned int linkVersion;
    unsigned int traceId;
    bool hasBlock;
    std::string bytes; // the block from base() over total_size()
    size_t blockLength;
};
// What dispatcherInWithoutTransaction received; the block is released.
struct InRecord {
    int elemType;
    std::string linkId;
    unsigned short msgType;
    std::string transNo;
    unsigned int traceId;
    std::string bytes;
};
// Results to give, in turn; when the list runs out, the default (0).
void ScriptMsgInResults(const std::vector<int> &results);
void ScriptInWithoutResults(const std::vector<int> &results);
std::vector<CmdRecord> TakeCommands();
std::vector<InRecord> TakeInMessages();
// Called on every business message handed up (benchmarks count with it);
// NULL records as usual.
typedef void (*InHook)(const char *data, size_t len, void *ctx);
void SetInWithoutHook(InHook hook, void *ctx);

// ---- key and digest stand-ins ------------------------------------------
// The enciphered form that the stand-in key component deciphers: "wdq:"
// followed by the key's bytes in hex.
std::string EncipherKey(const std::string &key);
void SetHmacFails(bool fails);

// Every counter, and a reset of the whole stand-in between tests.
std::vector<unsigned int> MemStat();
void Reset();

// ---- net element -------------------------------------------------------
class NetElement : public BP::INetElement {
public:
    NetElement(int type, bool client, const std::string &localLinkId);
    int GetType() const override { return m_type; }
    std::string &GetLocalLinkId() override { return m_localLinkId; }
    int UpdateLink(const std::string &oldId, const std::string &newId) override;
    bool IsClient() override { return m_client; }

    void SetUpdateResult(int result) { m_updateResult = result; }
    std::vector<std::pair<std::string, std::string>> updates;

private:
    int m_type;
    bool m_client;
    std::string m_localLinkId;
    int m_updateResult;
};

// Fields of the link that the framework owns, settable for tests.
class LinkBase : public BP::ILink {
public:
    LinkBase(NetElement *element, const std::string &id, const std::string &localLinkId);
    std::string &GetId() override { return m_strId; }
    int Reserved() override { return 0; }
    std::string GetNetElementName() override { return m_elementName; }

    void SetNeedSwitchId(bool need) { m_bNeedSwitchId = need; }
    void SetTransId(const std::string &id) { m_strTransId = id; }
    void SetElementName(const std::string &name) { m_elementName = name; }
    // IPv4 texts; Debian's ACE is built with IPv6, so the addresses are
    // made from the 32-bit form to stay AF_INET.
    void SetAddresses(const std::string &localIp, unsigned short localPort, const std::string &peerIp,
                      unsigned short peerPort);
    void SetPeerAddr(const ACE_INET_Addr &addr) { m_peerAddr = addr; }
    time_t Deadline() const { return m_tDeadline; }
    void SetDeadline(time_t t) { m_tDeadline = t; }

    int closeCount = 0; // calls of Close
    bool failSends = false;

protected:
    std::string m_elementName;
};

// One end of an in-memory link; Connect joins two ends.
class MemLink : public LinkBase {
public:
    MemLink(NetElement *element, const std::string &id, const std::string &localLinkId = "");
    static void Connect(MemLink &a, MemLink &b);

    void Close() override;
    int Send(const char *data, unsigned int len, bool heartbeat) override;
    int Recv(char *buf, unsigned int room) override;

    // Largest count one Recv returns (0: no limit).
    void SetChunk(unsigned int chunk) { m_chunk = chunk; }
    // Bytes as if the peer had sent them.
    void Inject(const std::string &bytes);
    size_t Pending() const { return m_inbox.size() - m_inboxPos; }
    bool closed = false;

    struct Sent {
        std::string bytes;
        bool heartbeat;
    };
    std::vector<Sent> sent; // what this end sent, one entry per Send
    bool recordSends = true;
    // Run inside Close: a framework that reports the close at once.
    std::function<void()> onClose;

private:
    MemLink *m_peer = nullptr;
    std::string m_inbox;
    size_t m_inboxPos = 0;
    unsigned int m_chunk = 0;
};

// A link over a connected TCP socket (owned; closed by Close or the
// destructor).
class TcpLink : public LinkBase {
public:
    TcpLink(NetElement *element, int fd, const std::string &id, const std::string &localLinkId = "");
    ~TcpLink() override;

    void Close() override;
    int Send(const char *data, unsigned int len, bool heartbeat) override;
    int Recv(char *buf, unsigned int room) override;

    int Fd() const { return m_fd; }
    // Waits up to ms for bytes; true when some wait (or the peer closed).
    bool WaitReadable(int ms);

private:
    int m_fd;
};

} // namespace BPStandin

#endif
