// End to end on loopback: a host process on libtivra, a fake configuration
// centre (Python standard library) and pushes posted over mutual TLS. The
// SDK starts once per process, so every scenario runs in a host process of
// its own (forked), with its own temporary directory, centre and run log.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TivraTestCodec.h"
#include "TivraTestLockProbe.h"
#include "plinthmarrow.h"
#include "runlog_interface.h"
#include "tivra.h"

// posix_spawnp in StartCentre is given this, so the centre inherits the host process's
// environment. POSIX leaves the declaration to the program.
extern char **environ;

namespace {

using tivra_test::B64;
using tivra_test::UnB64;

// The loopback address this suite's servers listen on.
const char *const kAddr = "127.0.0.27";
// The same name stands as a literal in Atom, in the run log's settings and in the expected bodies
// of several scenarios, so a change here has to be made there too.
const char *const kSvc = "svc1";
// Compared byte for byte with the decoded reply. It has blanks after the colons, unlike the
// replies to pushes that were understood.
const char *const kFailure = "{\"returncode\": \"-1\",\"returnmsg\": \"failure\"}";

// Set by Pki::SetUp in the parent, like g_script below. Each forked host process gets its own copy
// of the strings, while the files they name are shared.
std::string g_pki; // made once, before the first host process
std::string g_script;

// ---------------- state of one host process ----------------

// The run log's drain thread and the SDK's threads run until the process
// ends: what their callbacks touch is made once and never destroyed.
std::mutex &g_mutex = *new std::mutex;
// Notified by OnChange, OnInitOk and CaptureLog. The centre's log file notifies nobody, which is
// why waiters also wake by themselves every 20 ms.
std::condition_variable &g_cond = *new std::condition_variable;

// One call of OnChange. For a modification the text is the one held before it: ConfigurationPushes
// creates n1 with x=y, sets x=z and expects y here. A Create for a record already held counts as
// an addition and carries the new text.
struct Change {
    std::string id;
    std::string text;
    TIVRA_OPERATION_TYPE op;
    bool lockFree;
    size_t continuesSeen; // "continue" reports the centre had received by then
};
std::vector<Change> &g_changes = *new std::vector<Change>;
std::vector<std::string> &g_logBatches = *new std::vector<std::string>;
// Shared by all callbacks. Probes that found the lock held stay pending here until the end of the
// host process joins them.
tivra_test::LockProbe &g_probe = *new tivra_test::LockProbe;
// Off by default, because counting the reports reads and parses the centre's whole log on each
// change. It is atomic since OnChange reads it on SDK threads before taking g_mutex.
std::atomic<bool> g_countContinues{false};
int g_initOkCalls = 0;
// This value and the next start out as the result InitialLoad rejects, so a callback that never
// ran cannot pass for a good one.
bool g_initOkOnHostThread = true;
bool g_initOkLockFree = false;
unsigned g_countAtInitOk = 0;
std::chrono::steady_clock::time_point g_initOkAt;
// OnCheck and OnMaintain count here and the scenario expects 0. Changes need no counter, since
// each one carries its own lockFree flag.
int g_callbacksWithLockHeld = 0; // check and maintain callbacks
std::thread::id g_hostThread;

// State of the forked child. It sets dir before the scenario runs, StartHost derives the other
// paths from it, and centre stays -1 until StartCentre has spawned one.
struct Host {
    std::string dir;
    std::string sock;
    std::string dataFile;
    std::string logFile;
    pid_t centre = -1;
};
Host &H()
{
    // Allocated and never destroyed for the same reason as the globals above: SDK threads can
    // reach it through OnChange and Reports until the process ends.
    static Host &h = *new Host;
    return h;
}

// The caller owns the result and gives it back with FreeConfigObject. The length passed leaves out
// the terminator.
ConfigObject *Obj(const char *name, TIVRA_OBJECT_OWN own = TIVRA_OBJECT_PUBLIC)
{
    return AllocConfigObject("1.0", own, name, static_cast<unsigned>(strlen(name)));
}

// Describes a public object, so a private one of the same name is not what gets counted. An object
// the store does not hold reads as UINT32_MAX, not as 0.
unsigned ItemCount(const char *name)
{
    ConfigObject *o = Obj(name);
    unsigned n = GetConfigItemCount(kSvc, o);
    FreeConfigObject(o);
    return n;
}

std::string ItemText(const char *id)
{
    ConfigItem *item = GetItemByRecID(id);
    std::string text = item == nullptr ? "<none>" : item->szConfigData;
    if (item != nullptr) {
        FreeConfigItem(item);
    }
    return text;
}

// Runs the predicate without holding g_mutex, because predicates such as InitOkCalled and
// LogsContain lock it themselves and a std::mutex must not be locked twice by one thread. A change
// on disk is noticed at the next 20 ms wake-up.
template <typename Pred>
bool WaitFor(Pred pred, int seconds = 20)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) {
            return true;
        }
        std::unique_lock<std::mutex> lock(g_mutex);
        g_cond.wait_for(lock, std::chrono::milliseconds(20));
    }
    // One more try after the deadline: a predicate that runs a whole push can use up much of the
    // time by itself, and the condition may have come true meanwhile.
    return pred();
}

// ---------------- the fake centre's log ----------------

struct Entry {
    // A request path starts with a slash. The log also holds "<open>" and "<closed>" entries for
    // connections, which StartHostProcess counts against each other.
    std::string path;
    std::string body; // unformatted JSON
    // Seconds by the centre's clock. StartUpRetries subtracts these to measure the pauses between
    // requests.
    double t = 0;
    std::string contentType;
};

// Reads the file from its start on each call, so a later call sees everything an earlier one did.
// SyncfgOfOneObjectTwice takes the position in the result as the order of events.
std::vector<Entry> CentreLog()
{
    std::vector<Entry> out;
    std::ifstream f(H().logFile);
    std::string line;
    while (std::getline(f, line)) {
        cJSON *root = cJSON_Parse(line.c_str());
        if (root == nullptr) {
            continue; // a line still being written
        }
        Entry e;
        // A complete line must hold a string path and a number t, as neither is checked. Only body
        // and content_type may be missing, and they then become empty strings.
        e.path = cJSON_GetObjectItemCaseSensitive(root, "path")->valuestring;
        // Printing the parsed body again drops blanks but keeps the order of the members. Tests
        // can therefore compare whole bodies and search for text such as "cmdtype":"Query" without
        // depending on the sender's spacing.
        char *body = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(root, "body"));
        e.body = body == nullptr ? "" : body;
        cJSON_free(body);
        e.t = cJSON_GetObjectItemCaseSensitive(root, "t")->valuedouble;
        const cJSON *ct = cJSON_GetObjectItemCaseSensitive(root, "content_type");
        e.contentType = cJSON_IsString(ct) ? ct->valuestring : "";
        out.push_back(e);
        cJSON_Delete(root);
    }
    return out;
}

// With the default empty needle every entry of the path matches, because an empty string is found
// at position 0 of any body, even an empty one.
std::vector<Entry> Centre(const std::string &path, const std::string &needle = "")
{
    std::vector<Entry> out;
    for (const Entry &e : CentreLog()) {
        if (e.path == path && e.body.find(needle) != std::string::npos) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<Entry> Queries()
{
    return Centre("/cm/v1/command", "\"cmdtype\":\"Query\"");
}

// Narrows the reports down by a second text, such as a task id or a type, so both texts have to
// occur in the same body.
std::vector<Entry> Reports(const std::string &needle = "")
{
    std::vector<Entry> out;
    for (const Entry &e : Centre("/cm/v1/command", "\"cmdtype\":\"reportstate\"")) {
        if (e.body.find(needle) != std::string::npos) {
            out.push_back(e);
        }
    }
    return out;
}

// Reads root[outer][name], or root[name] when outer is null. Invalid JSON, a missing member and
// one that is neither string nor number all give "", because the cJSON getters pass a null node on
// as null.
std::string Member(const std::string &json, const char *outer, const char *name)
{
    cJSON *root = cJSON_Parse(json.c_str());
    const cJSON *node = outer == nullptr ? root : cJSON_GetObjectItemCaseSensitive(root, outer);
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(node, name);
    std::string out;
    if (cJSON_IsString(item)) {
        out = item->valuestring;
    } else if (cJSON_IsNumber(item)) {
        // cJSON clamps valueint to the range of int, which a large number such as a time stamp may
        // exceed. The double holds whole numbers exactly up to 2^53.
        out = std::to_string(static_cast<long long>(item->valuedouble));
    }
    cJSON_Delete(root);
    return out;
}

// Replaces what the centre serves and how it behaves (hold, fail_queries, refuse_reports).
// Scenarios call it while the centre runs and rely on the new content taking effect, also for
// requests being held.
void WriteCentreData(const std::string &json)
{
    std::string tmp = H().dataFile + ".tmp";
    {
        std::ofstream f(tmp);
        f << json;
    }
    // The block above has closed the stream, so the file is complete before the rename puts it in
    // place in one step: a reader finds the old content or the new, never half of it. A failed
    // ASSERT leaves only this helper, and the failure shows in the host process's exit code.
    ASSERT_EQ(rename(tmp.c_str(), H().dataFile.c_str()), 0);
}

// For {{"r1", 10}, {"r3", 3}} this gives [{"cm_obj_id":"r1","v":10},{"cm_obj_id":"r3","v":3}], and
// [] for no records. The store keeps the text without the id, so ItemText("r1") is then {"v":10}.
std::string Records(const std::vector<std::pair<std::string, int>> &recs)
{
    std::string s = "[";
    for (size_t i = 0; i < recs.size(); ++i) {
        s += (i ? "," : "") + std::string("{\"cm_obj_id\":\"") + recs[i].first +
             "\",\"v\":" + std::to_string(recs[i].second) + "}";
    }
    return s + "]";
}

// ---------------- host callbacks ----------------

int OnChange(const ConfigItem *item, TIVRA_OPERATION_TYPE op)
{
    // The probe may wait up to 20 s and the count reads a file, so both are done before g_mutex is
    // taken. Otherwise CaptureLog and the waiting host thread would be blocked for as long.
    bool lockFree = g_probe.FreeForOthers();
    size_t continues = g_countContinues ? Reports("\"type\":\"continue\"").size() : 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_changes.push_back({item->szRecordID, item->szConfigData, op, lockFree, continues});
    g_cond.notify_all();
    return 0;
}

// Refuses just the record id "bad", with code 1. ConfigurationPushes finds that code and both
// messages in the reply to its semantic check.
CheckResult *OnCheck(const ConfigItem *item, TIVRA_OPERATION_TYPE)
{
    bool lockFree = g_probe.FreeForOthers();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_callbacksWithLockHeld += lockFree ? 0 : 1;
    }
    return AllocCheckResult(strcmp(item->szRecordID, "bad") == 0 ? 1 : 0, "checked", "zh");
}

// Echoes the task id and the operation in its data, so the reply to a push shows which arguments
// arrived: T-restart and restart give {"task":"T-restart","op":"restart"}.
MaintainResult *OnMaintain(const char *taskId, const char *, const char *oprType)
{
    bool lockFree = g_probe.FreeForOthers();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_callbacksWithLockHeld += lockFree ? 0 : 1;
    }
    std::string data = std::string("{\"task\":\"") + taskId + "\",\"op\":\"" + oprType + "\"}";
    return AllocMaintainResult(0, "ok", "zh", static_cast<unsigned>(data.size()), data.c_str());
}

void OnInitOk()
{
    bool lockFree = g_probe.FreeForOthers();
    // Counts from inside the callback, to show that the records are stored before it is called.
    // The SDK is asked before g_mutex is taken, so this thread does not wait for the SDK's lock
    // while holding the test's.
    unsigned count = ItemCount("cfg.a");
    std::lock_guard<std::mutex> lock(g_mutex);
    // All results change under one lock, so whoever sees the count through InitOkCalled sees the
    // values below as well.
    ++g_initOkCalls;
    g_initOkOnHostThread = (std::this_thread::get_id() == g_hostThread);
    g_initOkLockFree = lockFree;
    g_countAtInitOk = count;
    g_initOkAt = std::chrono::steady_clock::now();
    g_cond.notify_all();
}

// Empties the list as it reads it, so each check covers just the changes since the previous call.
std::vector<Change> TakeChanges()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Change> out;
    out.swap(g_changes);
    return out;
}

bool InitOkCalled()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_initOkCalls > 0;
}

// Run-log batches handed to the host's central send function.
uint32_t CaptureLog(char *batch)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_logBatches.emplace_back(batch);
    g_cond.notify_all();
    return 1; // delivered: the run log does not send these records again
}

// Counts occurrences, not batches, so a batch with two matching lines adds 2. The search goes on
// one character after each hit.
size_t LogCount(const std::string &needle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (const std::string &b : g_logBatches) {
        for (size_t at = b.find(needle); at != std::string::npos; at = b.find(needle, at + 1)) {
            ++n;
        }
    }
    return n;
}

bool LogsContain(const std::string &needle)
{
    return LogCount(needle) > 0;
}

int ThreadCount()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return atoi(line.c_str() + 8);
        }
    }
    return -1;
}

// ---------------- pushes ----------------

std::string Run(const std::string &cmd, const std::string &input)
{
    // popen gives a pipe in one direction only, so the input goes through a file. Its name is
    // fixed within the host process, so pushes of one scenario must not run at the same time.
    std::string inFile = H().dir + "/push_in.txt";
    {
        std::ofstream f(inFile, std::ios::binary);
        f << input;
    }
    // The command is a shell line without quoting, so the paths built into it must hold no blanks
    // or shell characters. The exit status is not looked at: a script that printed nothing shows
    // up in ParseAnswer as an error.
    FILE *p = popen((cmd + " < " + inFile).c_str(), "r");
    if (p == nullptr) {
        return "";
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

// Either error is set and status stays 0, when no HTTP answer came, or error is empty and the
// other fields hold the answer.
struct Answer {
    std::string error;
    int status = 0;
    std::string contentType;
    std::string reply; // decoded
};

// Reads one line of the script's output. Output that is not JSON becomes an error too, with the
// line in it, so a test that compares error with "" prints what went wrong.
Answer ParseAnswer(const std::string &line)
{
    Answer a;
    cJSON *root = cJSON_Parse(line.c_str());
    if (root == nullptr) {
        a.error = "no output: " + line;
        return a;
    }
    cJSON *err = cJSON_GetObjectItemCaseSensitive(root, "error");
    if (cJSON_IsString(err)) {
        a.error = err->valuestring;
    } else {
        a.status = cJSON_GetObjectItemCaseSensitive(root, "status")->valueint;
        a.contentType = cJSON_GetObjectItemCaseSensitive(root, "content_type")->valuestring;
        a.reply = UnB64(cJSON_GetObjectItemCaseSensitive(root, "body")->valuestring);
    }
    cJSON_Delete(root);
    return a;
}

// Chooses the client certificate of a push. RefusedAndMalformedPushes expects OtherCa and None to
// get no HTTP status at all.
enum class Cert { Valid, OtherCa, None };

// Asks for the port on each call, because GetSdkPort returns 1 until the transport server has
// bound one. Callers append the certificate and key files, or nothing to connect without them.
std::string PushCommand(const char *mode)
{
    return "python3 " + g_script + " " + mode + " " + kAddr + " " + std::to_string(GetSdkPort()) + " " + g_pki +
           "/ca.pem";
}

// Sends the text as it is, without encoding it. This lets a scenario post an empty or malformed
// body, while Push takes plain JSON and encodes it first.
Answer PushRaw(const std::string &wire, Cert cert = Cert::Valid)
{
    std::string cmd = PushCommand("push");
    if (cert == Cert::Valid) {
        cmd += " " + g_pki + "/client.pem " + g_pki + "/client.key";
    } else if (cert == Cert::OtherCa) {
        cmd += " " + g_pki + "/other-client.pem " + g_pki + "/other-client.key";
    }
    return ParseAnswer(Run(cmd, wire));
}

Answer Push(const std::string &json, Cert cert = Cert::Valid)
{
    return PushRaw(B64(json), cert);
}

// Posts many pushes on one connection, in order.
std::vector<Answer> PushMany(const std::vector<std::string> &jsons)
{
    // One encoded push per line, which needs B64 to put no line break into its result. The answers
    // come back one per line in the same order, so answers[i] belongs to jsons[i].
    std::string input;
    for (const std::string &j : jsons) {
        input += B64(j) + "\n";
    }
    std::string out = Run(PushCommand("pushmany") + " " + g_pki + "/client.pem " + g_pki + "/client.key", input);
    std::vector<Answer> answers;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        answers.push_back(ParseAnswer(line));
    }
    return answers;
}

// Fixed to version 1.0 and public ownership, matching the defaults of Obj, so pushes built from it
// address public objects only.
std::string ObjJson(const std::string &name)
{
    return "\"object\":{\"name\":\"" + name + "\",\"ver\":\"1.0\",\"own\":\"public\"}";
}

// data goes in as raw JSON: an array of records for Create, Set and Delete, an object for the
// digest operations. extra must bring its own leading comma. Without a taskId the operation names
// it, so "Create" gives "T-Create".
std::string Atom(const std::string &op, const std::string &obj, const std::string &data, const std::string &taskId = "",
                 const std::string &extra = "")
{
    return "{\"atoms\":[{\"oprtype\":\"" + op + "\",\"service\":\"svc1\",\"taskid\":\"" +
           (taskId.empty() ? "T-" + op : taskId) + "\"," + ObjJson(obj) + ",\"data\":" + data + extra + "}]}";
}

// The digest a centre would send, worked out without the SDK: Base64 of the SHA-512 of the record
// texts joined in id order. The ids themselves are not part of it.
std::string Digest(const std::string &data)
{
    unsigned char md[64];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha512(), nullptr);
    return B64(std::string(reinterpret_cast<char *>(md), len));
}

// The start of the reply to a "syncfg" push; tests add the object's name and the closing quote and
// brace. It is sent before the work is done, so even an object that cannot be brought in step gets
// it, and the real outcome follows in a report.
const std::string kSynced = "{\"returncode\":\"0\",\"returnmsg\":\"sync successfully\",\"name\":\"";

// ---------------- host start-up ----------------

void StartCentre()
{
    // The pipe becomes the centre's standard output, through which it tells when it is ready.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string parent = std::to_string(getpid());
    std::string cert = g_pki + "/host.pem", key = g_pki + "/host.key", ca = g_pki + "/ca.pem";
    const char *argv[] = {"python3",
                          g_script.c_str(),
                          "serve",
                          H().sock.c_str(),
                          cert.c_str(),
                          key.c_str(),
                          ca.c_str(),
                          H().dataFile.c_str(),
                          H().logFile.c_str(),
                          kAddr,
                          parent.c_str(),
                          nullptr};
    // posix_spawnp returns the error number itself instead of setting errno. The result is checked
    // only after the file actions and the write end have been released, so a failed start leaves
    // neither behind.
    int rc = posix_spawnp(&H().centre, "python3", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its copy of the write end. Otherwise a centre that died before its
    // first line would leave the pipe open, and fgets below would wait for ever instead of seeing
    // its end.
    close(fds[1]);
    ASSERT_EQ(rc, 0);
    char line[64] = {0};
    FILE *in = fdopen(fds[0], "r");
    // Blocks until the centre reports itself ready, so nothing connects too early. The read end is
    // closed afterwards, so the centre must print nothing more to its standard output.
    ASSERT_NE(fgets(line, sizeof(line), in), nullptr);
    fclose(in);
    ASSERT_EQ(strncmp(line, "READY ", 6), 0) << line;
}

// Settings, run log and TivraInit of a host process; the centre is started
// unless the scenario brings it up later. clientCa: the transport server's
// client CA file when the scenario provides it later; until it exists the
// server binds no port, and StartHost does not wait for one.
void StartHost(const std::string &centreData, bool startCentre = true, const std::string &clientCa = "")
{
    // Remembered so that OnInitOk can tell whether it runs on the thread that started the SDK.
    g_hostThread = std::this_thread::get_id();
    Host &h = H();
    h.sock = h.dir + "/node.sock";
    h.dataFile = h.dir + "/centre_data.json";
    h.logFile = h.dir + "/centre_log.jsonl";
    WriteCentreData(centreData);
    if (startCentre) {
        StartCentre();
    }
    // The run log writes under the temporary directory and hands every line
    // to the host's central send function, so the test sees what is logged.
    std::ofstream(h.dir + "/log.json") << "{\"svc1\": {\"size\": \"20M\", \"path\": \"" << h.dir
                                       << "/logs/\", \"num\": 10}}";
    std::ofstream(h.dir + "/central.json")
        << "{\"Centralized_Storage\": \"true\", \"Dir\": \"svc\", \"RootDir\": \"logs\"}";
    // The setting and the send function are in place before the run log starts, and the run log
    // starts before TivraInit, so the lines of TivraInit itself reach CaptureLog as well.
    setenv("Centralized_Log", (h.dir + "/central.json").c_str(), 1);
    ASSERT_EQ(LOG_RegisterSendMgr(CaptureLog), 0u);
    ASSERT_EQ(LOG_QuimbrelInit(kSvc, 12), 0u);

    // These values come back in what the SDK sends: the address in the service block and the
    // instance id, app1 and dom1 in the subscriber report.
    setenv("COMMONIP", kAddr, 1);
    setenv("APPID", "app1", 1);
    setenv("CALL_DOMAIN", "dom1", 1);
    setenv("REST_UNIX_SOCKET", h.sock.c_str(), 1);
    setenv("REST_TLS_CA", (g_pki + "/ca.pem").c_str(), 1);
    setenv("REST_TLS_CLIENT_CERT", (g_pki + "/client.pem").c_str(), 1);
    setenv("REST_TLS_CLIENT_KEY", (g_pki + "/client.key").c_str(), 1);
    setenv("REST_TLS_CERT", (g_pki + "/host.pem").c_str(), 1);
    setenv("REST_TLS_KEY", (g_pki + "/host.key").c_str(), 1);
    setenv("REST_TLS_CLIENT_CA", (clientCa.empty() ? g_pki + "/ca.pem" : clientCa).c_str(), 1);
    ASSERT_EQ(TivraInit(), 0);
    ASSERT_TRUE(g_bInitOk);
    if (clientCa.empty()) {
        // Port 1 means that none is bound yet. PushCommand puts the port into its command line, so
        // pushes make sense only from here on.
        ASSERT_TRUE(WaitFor([] { return GetSdkPort() != 1; }));
    }
}

// With callbacks set, the object gets the change, check and maintain callbacks. The description is
// freed right after registration, and later lookups build a new one with the same name, version
// and ownership.
void RegisterObject(const char *name, TIVRA_OBJECT_OWN own = TIVRA_OBJECT_PUBLIC, bool callbacks = true)
{
    ConfigObject *o = Obj(name, own);
    ASSERT_EQ(RegisterConfigObject(kSvc, o, callbacks ? OnChange : nullptr, callbacks ? OnCheck : nullptr), 0);
    if (callbacks) {
        ASSERT_EQ(RegisterMaintainCb(kSvc, o, OnMaintain), 0);
    }
    FreeConfigObject(o);
}

// Starts the initial load and waits for the data-init-OK callback and for
// the push URL to answer.
void Load(int waitBeforeQuery = 0)
{
    // Registered before the load starts, because the load runs on a thread of its own and could
    // reach the callback first.
    ASSERT_EQ(RegisterDataInitOKCb(kSvc, OnInitOk), 0);
    SetWaitBeforeQuery(waitBeforeQuery);
    ASSERT_EQ(InitGetAllConfigData(kSvc), 0);
    ASSERT_TRUE(WaitFor(InitOkCalled));
    // An empty push is answered with status 200 and a failure reply and changes nothing, so it can
    // be repeated until the server answers.
    ASSERT_TRUE(WaitFor([] { return PushRaw("").status == 200; }));
}

// The run log keeps order: once a marker line has been delivered, so is
// every line logged before it.
void FlushLog(const std::string &marker)
{
    // A record for an object nobody registered: refused and logged with the
    // object's name, and nothing goes to the centre.
    Push(Atom("Create", marker, "[{\"cm_obj_id\":\"m\"}]"));
    // The marker must be new in its scenario, or an earlier line would satisfy the wait at once.
    // Checks that a line is absent or occurs an exact number of times are meaningful only after
    // this.
    ASSERT_TRUE(WaitFor([&] { return LogsContain(marker); }));
}

// A scenario's host process, forked.
struct HostProcess {
    // Stays -1 when no process was started, and AwaitHostProcess then waits for nothing. An empty
    // dir likewise means there is nothing to remove.
    pid_t pid = -1;
    std::string dir;
    std::string name;
    std::chrono::steady_clock::time_point deadline;
};

// Forks the scenario and returns in the parent at once. The child never returns from here: it runs
// the scenario, cleans up and leaves through _exit. The deadline counts from before the fork.
HostProcess StartHostProcess(const std::function<void()> &scenario, int seconds)
{
    HostProcess p;
    p.name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    p.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char dir[] = "/tmp/tivra-e2e-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "no temporary directory";
        return p;
    }
    p.dir = dir;
    // Text still buffered at the fork would be copied into the child and printed a second time
    // when the child flushes.
    fflush(stdout);
    fflush(stderr);
    p.pid = fork();
    EXPECT_GE(p.pid, 0);
    if (p.pid == 0) {
        H().dir = dir;
        // Files written under relative paths then land in the scenario's own directory, which the
        // parent removes at the end.
        if (chdir(dir) != 0) {
            _exit(3);
        }
        // A failed ASSERT in a scenario returns from the scenario only, so the waiting and
        // cleaning up below happen in that case too.
        scenario();
        // Resynchronisation threads may still be reading their last reply:
        // let every connection to the centre end before the process does.
        EXPECT_TRUE(WaitFor([] { return Centre("<open>").size() == Centre("<closed>").size(); }));
        // The joined threads each need the SDK's lock once more, so this thread must not hold it
        // here.
        g_probe.JoinPending();
        // Without a centre the pid is -1, and kill(-1) would signal every process this user may
        // signal.
        if (H().centre > 0) {
            kill(H().centre, SIGTERM);
            waitpid(H().centre, nullptr, 0);
        }
        fflush(stdout);
        // _exit skips static destructors and the rest of the Google Test run, which belong to the
        // parent, and it does not flush stdio either, hence the flush above. The exit code is how
        // a failure in the child reaches the parent's test.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return p;
}

void AwaitHostProcess(const HostProcess &p)
{
    if (p.pid > 0) {
        int status = 0;
        pid_t done = 0;
        // Polls instead of blocking in waitpid, so that the deadline can be kept. Nothing in the
        // parent notifies g_cond for the child, so the wait below amounts to a pause of 20 ms.
        while ((done = waitpid(p.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < p.deadline) {
            std::unique_lock<std::mutex> lock(g_mutex);
            g_cond.wait_for(lock, std::chrono::milliseconds(20));
        }
        if (done == 0) {
            // The second waitpid collects the killed child. Its status says it ended by a signal,
            // so the check on the exit status below fails as well.
            kill(p.pid, SIGKILL);
            waitpid(p.pid, &status, 0);
            ADD_FAILURE() << p.name << ": the host process did not end in time";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.name << ": host process status " << status;
    }
    // Removed after failures too. The overload with an error code does not throw when something
    // cannot be deleted.
    if (!p.dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(p.dir, ec);
    }
}

// Runs scenario in a host process of its own and fails when it fails.
void RunHost(const std::function<void()> &scenario, int seconds = 150)
{
    AwaitHostProcess(StartHostProcess(scenario, seconds));
}

// Makes the certificates once for the whole run, in the parent and before any fork, so the host
// processes share them and none has to spend time on its own.
class Pki : public ::testing::Environment {
public:
    void SetUp() override
    {
        char dir[] = "/tmp/tivra-pki-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        g_pki = dir;
        g_script = std::string(KPZ_SOURCE_DIR) + "/tivra/tests/fake_centre.py";
        ASSERT_EQ(system(("bash " KPZ_TESTSUPPORT_DIR "/make_test_pki.sh " + g_pki).c_str()), 0);
        // A server certificate for this suite's loopback address, for the
        // host's transport server and the fake centre alike.
        std::string cmd = "cd " + g_pki +
                          " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                          "-subj /CN=host -keyout host.key -out host.csr 2>/dev/null"
                          " && printf 'basicConstraints=critical,CA:FALSE\\nextendedKeyUsage="
                          "serverAuth\\nsubjectAltName=IP:" +
                          kAddr +
                          "\\n' > host.ext"
                          " && openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key "
                          "-CAcreateserial -days 2 -extfile host.ext -out host.pem 2>/dev/null";
        // The certificate names kAddr as an IP subject alternative name, because clients compare
        // the address they connect to with it. A new kAddr is picked up here by itself, but not by
        // the addresses written out in InitialLoad and LogLines.
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Runs in the parent only, since host processes leave through _exit. A child getting here
    // would delete the certificates the later scenarios still need.
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(g_pki, ec);
    }
};

// Google Test takes ownership of the environment and deletes it. The variable exists so that the
// registration runs during static initialisation, before the tests start.
[[maybe_unused]] const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Pki);

// Two records whose stored texts are {"v":1} and {"v":2}. Scenarios rely on the count of 2 and on
// the digest of exactly these texts.
const std::string kCentreA = "{\"objects\":{\"cfg.a\":[{\"cm_obj_id\":\"r1\",\"v\":1},"
                             "{\"cm_obj_id\":\"r2\",\"v\":2}]}}";

} // namespace

// ---------------- start-up and initial load ----------------

// The centre is unreachable at start, then refuses the subscriber report
// once and the query once: each failure is retried after 10 s, a failed
// query from the subscriber report on, and nothing is queried before a
// report has been acknowledged.
// It waits 30 s by design, so it runs beside the other scenarios: its host
// process is awaited when the suite ends (a failure shows there, by name).
TEST(EndToEnd, StartUpRetries)
{
    RunHost([] {
        StartHost("{\"objects\":{\"cfg.a\":[{\"cm_obj_id\":\"r1\",\"v\":1}]},"
                  "\"fail_subscriber\":1,\"fail_queries\":1}",
                  false);
        RegisterObject("cfg.a");
        ASSERT_EQ(RegisterDataInitOKCb(kSvc, OnInitOk), 0);
        SetWaitBeforeQuery(0);
        ASSERT_EQ(InitGetAllConfigData(kSvc), 0);
        // Waits until the first attempt has failed before the centre comes up, so the unreachable
        // case is certain to have happened.
        ASSERT_TRUE(WaitFor([] { return LogsContain("pResponseOps is null!"); }));
        StartCentre();
        // Three pauses of 10 s lie between the first attempt and the callback, which is more than
        // the default limit of 20 s.
        ASSERT_TRUE(WaitFor(InitOkCalled, 60));
        EXPECT_EQ(g_iReportPublicObjectCount, 0); // the last pass reported at once

        std::vector<Entry> subs = Centre("/tzo/config/subscriber");
        std::vector<Entry> queries = Queries();
        std::string seen;
        for (const Entry &e : CentreLog()) {
            seen += std::to_string(e.t) + " " + e.path + " " + e.body.substr(0, 60) + "\n";
        }
        // Four reports were attempted, but the first met no centre and so left no entry.
        ASSERT_EQ(subs.size(), 3u) << seen;
        ASSERT_EQ(queries.size(), 2u);
        // refused report, 10 s, acknowledged report, refused query, 10 s,
        // acknowledged report, query.
        EXPECT_LT(subs[1].t, queries[0].t);
        // The pause is timed in the host process and the stamps are taken at the centre, so 0.1 s
        // is allowed for the difference.
        EXPECT_GE(subs[1].t - subs[0].t, 9.9);
        EXPECT_LT(queries[0].t, subs[2].t);
        EXPECT_GE(subs[2].t - queries[0].t, 9.9);
        EXPECT_LT(subs[2].t, queries[1].t);
        EXPECT_EQ(ItemText("r1"), "{\"v\":1}");
        FlushLog("cfg.marker-retries");
        // The unreachable attempt logs retry 1 and the refused one retry 2. The pass after the
        // refused query reports at its first attempt, so neither line appears again.
        EXPECT_EQ(LogCount("RegAndQuery, PmaInterface::ReportPublicObject retry 1 times."), 1u);
        EXPECT_EQ(LogCount("RegAndQuery, PmaInterface::ReportPublicObject retry 2 times."), 1u);
        EXPECT_EQ(LogCount("RegAndQuery, PmaInterface::ReportPublicObject retry 3 times."), 0u);
        EXPECT_EQ(LogCount("PmaInterface::RegAndQuery, QueryConfigData failed.szServiceName=svc1"), 1u);
    });
}

// Only private objects: the query is the first message to the centre, at
// once after TivraInit. It carries the service's port, so it waits until the
// transport server has bound one (here: until its client CA file exists)
// instead of being refused and retried after a pause.
TEST(EndToEnd, FirstQueryWaitsForTheBoundPort)
{
    RunHost([] {
        const std::string clientCa = H().dir + "/client-ca.pem";
        StartHost("{\"objects\":{\"cfg.p\":[{\"cm_obj_id\":\"p1\",\"v\":1}]}}", true, clientCa);
        RegisterObject("cfg.p", TIVRA_OBJECT_PRIVATE);
        ASSERT_EQ(RegisterDataInitOKCb(kSvc, OnInitOk), 0);
        SetWaitBeforeQuery(0);
        ASSERT_EQ(InitGetAllConfigData(kSvc), 0);
        const char *const refused = "JsonParser::GenServiceNode, iLocalPort is INVALID.";
        // Accepts either line, so an SDK that does not wait fails at the checks below instead of
        // running into the time limit here.
        ASSERT_TRUE(WaitFor(
            [&] { return LogsContain("waiting for the transport server to bind its port.") || LogsContain(refused); }));
        EXPECT_EQ(GetSdkPort(), 1);
        // Copied under another name and then moved, so the server finds the whole file or none.
        ASSERT_EQ(
            system(("cp " + g_pki + "/ca.pem " + clientCa + ".tmp && mv " + clientCa + ".tmp " + clientCa).c_str()), 0);
        ASSERT_TRUE(WaitFor(InitOkCalled));
        EXPECT_EQ(ItemText("p1"), "{\"v\":1}");
        std::vector<Entry> commands = Centre("/cm/v1/command");
        // Exactly one command: the query was neither sent without a port nor repeated.
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_NE(commands[0].body.find("\"cmdtype\":\"Query\""), std::string::npos);
        EXPECT_EQ(Member(commands[0].body, "service", "port"), std::to_string(GetSdkPort()));
        EXPECT_TRUE(Centre("/tzo/config/subscriber").empty());
        ASSERT_TRUE(WaitFor([] { return PushRaw("").status == 200; }));
        FlushLog("cfg.marker-port");
        EXPECT_FALSE(LogsContain(refused));
        EXPECT_FALSE(LogsContain("pResponse is NULL"));
        EXPECT_FALSE(LogsContain("QueryConfigData failed"));
    });
}

// A second InitGetAllConfigData, for the same or another service, starts
// no second load thread: the first one is held at the centre meanwhile, so
// a second would still be running too.
TEST(EndToEnd, SecondInitialLoadStartsNoThread)
{
    RunHost([] {
        StartHost("{\"objects\":{\"cfg.a\":[{\"cm_obj_id\":\"r1\",\"v\":1}]},"
                  "\"hold\":{\"Query\":0}}");
        RegisterObject("cfg.a");
        ASSERT_EQ(RegisterDataInitOKCb(kSvc, OnInitOk), 0);
        SetWaitBeforeQuery(0);
        ASSERT_EQ(InitGetAllConfigData(kSvc), 0);
        // From here the load thread is waiting for its reply. Together with the answered push this
        // settles the number of threads before it is taken as the reference.
        ASSERT_TRUE(WaitFor([] { return Queries().size() == 1; }));
        ASSERT_TRUE(WaitFor([] { return PushRaw("").status == 200; }));
        int threads = ThreadCount();
        for (const char *svc : {kSvc, "svc2"}) {
            EXPECT_EQ(InitGetAllConfigData(svc), 0) << svc;
            // Not more rather than equal, because a thread unrelated to the load may end in the
            // meantime.
            EXPECT_LE(ThreadCount(), threads) << svc;
        }
        EXPECT_TRUE(g_bInitGetAllDataOk);
        // The same records without "hold" release the waiting query.
        WriteCentreData("{\"objects\":{\"cfg.a\":[{\"cm_obj_id\":\"r1\",\"v\":1}]}}");
        ASSERT_TRUE(WaitFor(InitOkCalled));
        EXPECT_EQ(ItemText("r1"), "{\"v\":1}");
        FlushLog("cfg.marker-second-load");
        EXPECT_EQ(Queries().size(), 1u);
        EXPECT_EQ(LogCount("PmaInterface::RegAndQuery, success."), 1u);
    });
}

TEST(EndToEnd, InitialLoad)
{
    RunHost([] {
        StartHost(kCentreA);
        RegisterObject("cfg.a");
        RegisterObject("cfg.private", TIVRA_OBJECT_PRIVATE);
        // A second TivraInit only logs: the objects registered stay.
        ASSERT_EQ(TivraInit(), 0);
        // 0 and not UINT32_MAX: the object is still registered after the second TivraInit, just
        // without records.
        EXPECT_EQ(ItemCount("cfg.a"), 0u);
        Load();
        ASSERT_EQ(InitGetAllConfigData("another"), 0); // starts nothing
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            EXPECT_EQ(g_initOkCalls, 1);
            EXPECT_FALSE(g_initOkOnHostThread);
            EXPECT_TRUE(g_initOkLockFree);
            EXPECT_EQ(g_countAtInitOk, 2u); // the records were there before the callback
        }
        EXPECT_TRUE(TakeChanges().empty()); // the load calls no change callback
        EXPECT_EQ(ItemText("r1"), "{\"v\":1}");

        // Subscriber report: the shared objects only.
        std::vector<Entry> subs = Centre("/tzo/config/subscriber");
        ASSERT_EQ(subs.size(), 1u);
        EXPECT_EQ(subs[0].body, "{\"payload\":{\"appId\":\"app1\",\"serviceName\":\"svc1\",\"domainid\":\"dom1\","
                                "\"obj\":[{\"name\":\"cfg.a\",\"ver\":\"1.0\",\"own\":\"public\"}]}}");

        // One query, for every object, with the bound port in the service block.
        std::vector<Entry> queries = Queries();
        ASSERT_EQ(queries.size(), 1u);
        const std::string &q = queries[0].body;
        EXPECT_NE(q.find("\"service\":{\"name\":\"svc1\",\"appid\":\"app1\",\"ipaddress\":\"" + std::string(kAddr) +
                         "\",\"port\":" + std::to_string(GetSdkPort()) + ",\"time_stamp\":"),
                  std::string::npos)
            << q;
        EXPECT_NE(q.find("\"business\":{\"name\":\"configuration\"}"), std::string::npos);
        EXPECT_NE(q.find("{\"object\":{\"name\":\"cfg.private\",\"ver\":\"1.0\",\"own\":\"private\"}}"),
                  std::string::npos);
        // Position 1 is right after the opening brace, so the task id has to be the first member
        // of the message.
        EXPECT_EQ(q.find("\"taskid\":\""), 1u);

        // Every request, the lookups of the node endpoint included, is JSON.
        std::vector<Entry> all = CentreLog();
        size_t typed = 0;
        for (const Entry &e : all) {
            // Leaves out the "<open>" and "<closed>" entries, which are not requests.
            if (e.path[0] == '/') {
                EXPECT_EQ(e.contentType, "application/json") << e.path;
                ++typed;
            }
        }
        EXPECT_EQ(typed, 4u); // two lookups, the report and the query

        // The instance id, exactly: node address, bound port, start time stamp.
        std::string stamp = Member(q, "service", "time_stamp");
        ASSERT_FALSE(stamp.empty());
        // 8 digits for the address, 4 for the port and 16 for the time stamp make 28, plus the
        // terminator.
        char expect[29];
        snprintf(expect, sizeof(expect), "7F00001B%04X%016X", GetSdkPort(),
                 static_cast<unsigned>(strtoull(stamp.c_str(), nullptr, 10) & 0xFFFFFFFFu));
        char id[29] = {0};
        ASSERT_EQ(GetInstatnceID(id), 0);
        EXPECT_STREQ(id, expect);

        FlushLog("cfg.marker-init");
        // The full stop in the text keeps the success lines out of this count. Both calls of
        // TivraInit log success, but only the first logs the start.
        EXPECT_EQ(LogCount("<TivraInit>] TivraInit."), 1u);
        EXPECT_EQ(LogCount("<TivraInit>] TivraInit success."), 2u);
        // The session information is logged as the node endpoint gave it.
        EXPECT_TRUE(LogsContain("PmaInterface::SendMessageToCMCenter, Cmcenter session info is \n"
                                "[{\"ip\": \"" +
                                std::string(kAddr) + "\", \"port\": \""));
    });
}

// A "0" reply without payload is a successful query: objects without records.
TEST(EndToEnd, ZeroReplyWithoutPayloadEndsTheLoad)
{
    RunHost([] {
        StartHost("{\"bare_zero\":true}");
        RegisterObject("cfg.a");
        Load();
        EXPECT_EQ(Queries().size(), 1u);
        EXPECT_EQ(ItemCount("cfg.a"), 0u);
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_initOkCalls, 1);
    });
}

TEST(EndToEnd, ServiceWithoutObjects)
{
    RunHost([] {
        StartHost(kCentreA);
        // Taken before Load, so the time until the callback includes the whole wait of 1 s.
        auto start = std::chrono::steady_clock::now();
        Load(1);
        // Nothing to report or query; the callback still follows the wait.
        EXPECT_TRUE(Centre("/tzo/config/subscriber").empty());
        EXPECT_TRUE(Centre("/cm/v1/command").empty());
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_initOkCalls, 1);
        EXPECT_GE(g_initOkAt - start, std::chrono::seconds(1));
    });
}

TEST(EndToEnd, OnlyPrivateObjects)
{
    RunHost([] {
        StartHost("{\"objects\":{\"cfg.p\":[{\"cm_obj_id\":\"p1\",\"v\":1}]}}");
        RegisterObject("cfg.p", TIVRA_OBJECT_PRIVATE);
        Load();
        EXPECT_TRUE(Centre("/tzo/config/subscriber").empty());
        std::vector<Entry> q = Queries();
        ASSERT_EQ(q.size(), 1u);
        EXPECT_NE(q[0].body.find("\"own\":\"private\""), std::string::npos);
        // ItemCount describes a public object, so the private one is looked up by hand.
        ConfigObject *o = Obj("cfg.p", TIVRA_OBJECT_PRIVATE);
        EXPECT_EQ(GetConfigItemCount(kSvc, o), 1u);
        FreeConfigObject(o);
    });
}

// ---------------- pushes ----------------

TEST(EndToEnd, ConfigurationPushes)
{
    RunHost([] {
        StartHost(kCentreA);
        RegisterObject("cfg.a");
        Load();
        Answer a = Push(Atom("Create", "cfg.a", "[{\"cm_obj_id\":\"n1\",\"x\":\"y\"}]"));
        ASSERT_EQ(a.error, "");
        EXPECT_EQ(a.status, 200);
        // rfind with position 0 tests for a prefix, so a character set after the type is accepted.
        EXPECT_EQ(a.contentType.rfind("text/plain", 0), 0u);
        EXPECT_EQ(a.reply, "{\"atoms\":{\"taskid\":\"T-Create\",\"data\":[{\"cm_obj_id\":\"n1\"}]},"
                           "\"returncode\":\"0\",\"returnmsg\":\"all success\"}");
        a = Push(Atom("Set", "cfg.a", "[{\"cm_obj_id\":\"n1\",\"x\":\"z\"}]"));
        EXPECT_NE(a.reply.find("\"returncode\":\"0\""), std::string::npos);
        a = Push(Atom("Delete", "cfg.a", "[{\"cm_obj_id\":\"n1\"}]"));
        EXPECT_NE(a.reply.find("\"returncode\":\"0\""), std::string::npos);
        // A record the object holds already: the pushed one is taken.
        a = Push(Atom("Create", "cfg.a", "[{\"cm_obj_id\":\"r1\",\"v\":100}]"));
        EXPECT_EQ(a.reply, "{\"atoms\":{\"taskid\":\"T-Create\",\"data\":[{\"cm_obj_id\":\"r1\"}]},"
                           "\"returncode\":\"0\",\"returnmsg\":\"all success\"}");
        EXPECT_EQ(ItemText("r1"), "{\"v\":100}");
        std::vector<Change> ch = TakeChanges();
        // Create, Set and Delete of n1, then the Create of r1.
        ASSERT_EQ(ch.size(), 4u);
        EXPECT_EQ(ch[0].op, TIVRA_CONFIG_OP_ADD);
        EXPECT_EQ(ch[1].op, TIVRA_CONFIG_OP_MOD);
        EXPECT_EQ(ch[1].text, "{\"x\":\"y\"}");
        EXPECT_EQ(ch[2].op, TIVRA_CONFIG_OP_RMV);
        EXPECT_EQ(ch[3].op, TIVRA_CONFIG_OP_ADD);
        EXPECT_EQ(ch[3].text, "{\"v\":100}");
        for (const Change &c : ch) {
            EXPECT_TRUE(c.lockFree) << c.id;
        }
        EXPECT_EQ(ItemText("n1"), "<none>");

        // Written out because a check carries one record instead of an array, has a checktype and
        // no task id, which Atom does not build.
        a = Push("{\"atoms\":[{\"oprtype\":\"semanticalcheck\",\"service\":\"svc1\"," + ObjJson("cfg.a") +
                 ",\"checktype\":\"Delete\",\"data\":{\"cm_obj_id\":\"bad\"}}]}");
        EXPECT_EQ(a.reply, "{\"returncode\":\"1\",\"returnmsg\":\"checked\",\"returnmsg_zh\":\"zh\"}");
        // The data in the reply is a string that holds a JSON array, hence the escaped quotes in
        // the expected text.
        a = Push(Atom("restart", "cfg.a", "{}"));
        EXPECT_EQ(a.reply, "{\"atoms\":[{\"taskid\":\"T-restart\",\"type\":\"end\",\"data\":"
                           "\"[{\\\"task\\\":\\\"T-restart\\\",\\\"op\\\":\\\"restart\\\"}]\"}],"
                           "\"taskid\":\"T-restart\",\"returncode\":\"0\",\"returnmsg\":\"ok\","
                           "\"returnmsg_zh\":\"zh\"}");
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_callbacksWithLockHeld, 0);
    });
}

TEST(EndToEnd, RefusedAndMalformedPushes)
{
    RunHost([] {
        StartHost(kCentreA);
        RegisterObject("cfg.a");
        Load();
        // A well-formed push that would add a record, so only the certificate can be the reason
        // why the record is missing afterwards.
        std::string create = Atom("Create", "cfg.a", "[{\"cm_obj_id\":\"intruder\"}]");
        for (Cert cert : {Cert::OtherCa, Cert::None}) {
            Answer a = Push(create, cert);
            EXPECT_NE(a.error, "") << "status " << a.status;
            EXPECT_EQ(a.status, 0);
        }
        EXPECT_EQ(ItemText("intruder"), "<none>");
        for (const std::string &wire :
             {std::string(""), B64("not json"), B64("{\"atoms\":[]}"), B64(create + " trailing")}) {
            Answer a = PushRaw(wire);
            // A push that cannot be understood still gets status 200. The failure is told in the
            // decoded reply.
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.reply, kFailure);
        }
        EXPECT_EQ(ItemCount("cfg.a"), 2u);
        EXPECT_TRUE(TakeChanges().empty());

        // A SIGPIPE is counted by the handler and logged afterwards by the
        // thread that decodes or encodes, once.
        ASSERT_EQ(raise(SIGPIPE), 0);
        Push(Atom("Delete", "cfg.a", "[]"));
        Push(Atom("Delete", "cfg.a", "[]"));
        FlushLog("cfg.marker-sigpipe");
        EXPECT_EQ(LogCount("PmaInterface::enter sigpipe_handle"), 1u);
    });
}

TEST(EndToEnd, DigestConsistentAndInconsistent)
{
    RunHost([] {
        StartHost(kCentreA);
        RegisterObject("cfg.a");
        Load();
        std::string local = Digest("{\"v\":1}{\"v\":2}");
        Answer a = Push(Atom("CRC", "cfg.a", "{\"crcvalue\":\"" + local + "\",\"count\":2}"));
        EXPECT_EQ(a.reply, "{\"isConsistent\":\"Yes\",\"name\":\"cfg.a\"}");
        EXPECT_EQ(Queries().size(), 1u);

        // The centre now holds r1 changed, r3 new and no r2: the handler
        // re-queries and applies before it answers.
        WriteCentreData("{\"objects\":{\"cfg.a\":" + Records({{"r1", 10}, {"r3", 3}}) + "}}");
        // "stale" equals no digest, so the object counts as inconsistent although the number of
        // records matches.
        a = Push(Atom("CRC", "cfg.a", "{\"crcvalue\":\"stale\",\"count\":2}"));
        EXPECT_EQ(a.reply, "{\"isConsistent\":\"No\",\"name\":\"cfg.a\"}");
        std::vector<Change> ch = TakeChanges();
        // First the centre's records in order, r1 changed from 1 to 10 and r3 new, then the
        // removal of r2, which the centre no longer lists.
        ASSERT_EQ(ch.size(), 3u);
        EXPECT_EQ(ch[0].id, "r1");
        EXPECT_EQ(ch[0].op, TIVRA_CONFIG_OP_MOD);
        EXPECT_EQ(ch[1].id, "r3");
        EXPECT_EQ(ch[1].op, TIVRA_CONFIG_OP_ADD);
        EXPECT_EQ(ch[2].id, "r2");
        EXPECT_EQ(ch[2].op, TIVRA_CONFIG_OP_RMV);
        for (const Change &c : ch) {
            EXPECT_TRUE(c.lockFree) << c.id;
        }
        std::vector<Entry> q = Queries();
        ASSERT_EQ(q.size(), 2u);
        EXPECT_NE(q.back().body.find("\"objects\":[{\"object\":{\"name\":\"cfg.a\""), std::string::npos);

        // The centre refuses the re-query: answered, nothing changed.
        WriteCentreData("{\"objects\":{\"cfg.a\":[]},\"fail_queries\":1}");
        a = Push(Atom("CRC", "cfg.a", "{\"crcvalue\":\"stale\",\"count\":0}"));
        EXPECT_EQ(a.reply, "{\"isConsistent\":\"No\",\"name\":\"cfg.a\"}");
        EXPECT_EQ(ItemCount("cfg.a"), 2u);
        EXPECT_TRUE(TakeChanges().empty());
    });
}

// ---------------- resynchronisation ----------------

// 201 records from the centre and 3 local ones it no longer lists: 204
// items, so progress reports go out before the 102nd and the 204th.
TEST(EndToEnd, SyncfgReportsProgressAndOutcome)
{
    RunHost([] {
        StartHost("{\"objects\":{\"cfg.s\":" + Records({{"x1", 1}, {"x2", 2}, {"x3", 3}}) + "}}");
        RegisterObject("cfg.s");
        Load();
        std::vector<std::pair<std::string, int>> recs;
        for (int i = 0; i < 201; ++i) {
            char id[16];
            snprintf(id, sizeof(id), "s%03d", i);
            recs.emplace_back(id, i);
        }
        WriteCentreData("{\"objects\":{\"cfg.s\":" + Records(recs) + "}}");
        // Switched on just before the push, so OnChange notes how many progress reports the centre
        // had received at each change.
        g_countContinues = true;
        const std::string extra =
            ",\"instanceid\":\"I1\",\"resource\":\"res\",\"resource_zh\":\"rzh\",\"appid\":\"A1\"";
        Answer a = Push(Atom("syncfg", "cfg.s", "{\"crcvalue\":\"x\",\"count\":201}", "", extra));
        EXPECT_EQ(a.reply, kSynced + "cfg.s\"}");
        // The reply to the push comes before the work, so the scenario waits for the final report
        // before it looks at the store.
        ASSERT_TRUE(WaitFor([] { return !Reports("\"type\":\"end\"").empty(); }));
        std::vector<Entry> rs = Reports();
        ASSERT_EQ(rs.size(), 3u);
        const std::string head =
            "{\"payload\":{\"instanceid\":\"I1\",\"oprtype\":\"syncfg\",\"cmdtype\":\"reportstate\","
            "\"service\":\"tzo\",\"resource\":\"res\",\"resource_zh\":\"rzh\",\"returncode\":\"0\","
            "\"appid\":\"A1\",\"type\":\"";
        const std::string tail = "\",\"object\":\"null\",\"taskid\":\"T-syncfg\",\"source\":\"internal\","
                                 "\"services\":[{\"service\":\"svc1\",\"data\":[{\"returncode\":\"0\","
                                 "\"objectname\":\"cfg.s\"}]}]}}";
        EXPECT_EQ(rs[0].body, head + "continue" + tail);
        EXPECT_EQ(rs[1].body, head + "continue" + tail);
        EXPECT_EQ(rs[2].body, head + "end" + tail);
        EXPECT_EQ(ItemCount("cfg.s"), 201u);

        std::vector<Change> ch = TakeChanges();
        ASSERT_EQ(ch.size(), 204u);
        for (size_t i = 0; i < ch.size(); ++i) {
            size_t item = i + 1;
            // Items are counted from 1: item 101 has seen no progress report, items 102 to 203
            // one, and item 204 both.
            size_t expect = item < 102 ? 0 : (item < 204 ? 1 : 2);
            EXPECT_EQ(ch[i].continuesSeen, expect) << "item " << item;
            EXPECT_EQ(ch[i].op, i < 201 ? TIVRA_CONFIG_OP_ADD : TIVRA_CONFIG_OP_RMV) << item;
            EXPECT_TRUE(ch[i].lockFree) << item;
        }
        EXPECT_EQ(ch[203].id, "x3");
    });
}

TEST(EndToEnd, SyncfgWithoutWorkToDo)
{
    RunHost([] {
        StartHost(kCentreA);
        RegisterObject("cfg.big");
        Load();
        size_t queries = Queries().size();
        // No records and count 0 with an empty digest: in step, no query.
        EXPECT_EQ(Push(Atom("syncfg", "cfg.big", "{\"crcvalue\":\"\",\"count\":0}", "T-1")).reply,
                  kSynced + "cfg.big\"}");
        // An object the service does not hold: "571" in the object, "574".
        EXPECT_EQ(Push(Atom("syncfg", "cfg.unknown", "{\"crcvalue\":\"\",\"count\":0}", "T-2")).reply,
                  kSynced + "cfg.unknown\"}");
        // A digest atom without count reads as consistent.
        EXPECT_EQ(Push(Atom("syncfg", "cfg.big", "{\"crcvalue\":\"zz\"}", "T-3")).reply, kSynced + "cfg.big\"}");
        // The three work orders run on threads and may report in any order, so each report is then
        // picked out by its task id.
        ASSERT_TRUE(WaitFor([] { return Reports().size() == 3; }));
        std::vector<Entry> r1 = Reports("\"taskid\":\"T-1\"");
        std::vector<Entry> r2 = Reports("\"taskid\":\"T-2\"");
        std::vector<Entry> r3 = Reports("\"taskid\":\"T-3\"");
        ASSERT_EQ(r1.size(), 1u);
        ASSERT_EQ(r2.size(), 1u);
        ASSERT_EQ(r3.size(), 1u);
        EXPECT_NE(r1[0].body.find("\"returncode\":\"0\",\"appid\":\"\",\"type\":\"end\""), std::string::npos)
            << r1[0].body;
        EXPECT_NE(r2[0].body.find("\"returncode\":\"574\""), std::string::npos) << r2[0].body;
        EXPECT_NE(r2[0].body.find("{\"returncode\":\"571\",\"objectname\":\"cfg.unknown\"}"), std::string::npos);
        EXPECT_NE(r3[0].body.find("{\"returncode\":\"0\",\"objectname\":\"cfg.big\"}"), std::string::npos)
            << r3[0].body;
        EXPECT_EQ(Queries().size(), queries);

        // The centre refuses the re-query: the object was not brought in step.
        WriteCentreData("{\"objects\":{\"cfg.big\":[]},\"fail_queries\":1}");
        Push(Atom("syncfg", "cfg.big", "{\"crcvalue\":\"stale\",\"count\":4}", "T-4"));
        ASSERT_TRUE(WaitFor([] { return !Reports("\"taskid\":\"T-4\"").empty(); }));
        std::string r4 = Reports("\"taskid\":\"T-4\"")[0].body;
        EXPECT_NE(r4.find("\"returncode\":\"574\""), std::string::npos) << r4;
        EXPECT_NE(r4.find("{\"returncode\":\"571\",\"objectname\":\"cfg.big\"}"), std::string::npos);
        EXPECT_TRUE(TakeChanges().empty());
    });
}

// A second "syncfg" for an object being resynchronised waits for the first
// and then runs; the first one's final report, refused by the centre, is
// sent four times.
TEST(EndToEnd, SyncfgOfOneObjectTwice)
{
    RunHost([] {
        StartHost(kCentreA);
        RegisterObject("cfg.a");
        Load();
        // The number under "hold" is how many queries pass in all. The initial load used up the
        // one allowed, so the query of T-first is held.
        WriteCentreData("{\"objects\":{\"cfg.a\":" + Records({{"r1", 10}}) +
                        "},\"hold\":{\"Query\":1},\"refuse_reports\":[\"T-first\"]}");
        EXPECT_EQ(Push(Atom("syncfg", "cfg.a", "{\"crcvalue\":\"stale\",\"count\":2}", "T-first")).reply,
                  kSynced + "cfg.a\"}");
        ASSERT_TRUE(WaitFor([] { return Queries().size() == 2; })); // held at the centre
        EXPECT_EQ(Push(Atom("syncfg", "cfg.a", "{\"crcvalue\":\"stale\",\"count\":2}", "T-second")).reply,
                  kSynced + "cfg.a\"}");
        // Lifts the hold but goes on refusing T-first, so its final report has to be repeated
        // while T-second waits.
        WriteCentreData("{\"objects\":{\"cfg.a\":" + Records({{"r1", 10}}) + "},\"refuse_reports\":[\"T-first\"]}");
        ASSERT_TRUE(WaitFor([] { return !Reports("\"taskid\":\"T-second\"").empty(); }));

        std::vector<Entry> log = CentreLog();
        std::vector<size_t> first, second, queries;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].body.find("\"cmdtype\":\"Query\"") != std::string::npos) {
                queries.push_back(i);
            } else if (log[i].body.find("\"taskid\":\"T-first\"") != std::string::npos) {
                first.push_back(i);
            } else if (log[i].body.find("\"taskid\":\"T-second\"") != std::string::npos) {
                second.push_back(i);
            }
        }
        ASSERT_EQ(first.size(), 4u); // refused: four attempts, then no more
        ASSERT_EQ(second.size(), 1u);
        // The initial load, T-first and T-second, one query each.
        ASSERT_EQ(queries.size(), 3u);
        EXPECT_GT(queries[2], first.back()); // the second waited for the first's end
        EXPECT_GT(second[0], queries[2]);
        for (size_t i : first) {
            EXPECT_NE(log[i].body.find("\"type\":\"end\""), std::string::npos);
        }
        EXPECT_EQ(ItemText("r1"), "{\"v\":10}");
        EXPECT_EQ(ItemText("r2"), "<none>");
    });
}

// At most eight resynchronisation threads run at once; the others wait in
// arrival order, and every push gets its final report.
TEST(EndToEnd, SyncfgThreadsAreBounded)
{
    RunHost([] {
        // Holding every report keeps each resynchronisation thread busy at its last step, so the
        // number of threads at work can be counted.
        StartHost("{\"hold\":{\"reportstate\":0}}");
        Load();
        // The load thread logs this line on success. Waiting for it keeps a load still under way
        // out of the baseline.
        ASSERT_TRUE(WaitFor([] { return LogsContain("PmaInterface::RegAndQuery, success."); }));
        int baseline = ThreadCount();
        const int kPushes = 200;
        std::vector<std::string> pushes;
        for (int i = 0; i < kPushes; ++i) {
            char name[32], task[16];
            // None of these objects is registered, so a work order needs no query and goes
            // straight to its final report with code 571.
            snprintf(name, sizeof(name), "cfg.u%03d", i);
            snprintf(task, sizeof(task), "T-%03d", i);
            pushes.push_back(Atom("syncfg", name, "{\"crcvalue\":\"\",\"count\":0}", task));
        }
        // One connection fixes the order of arrival, so the first eight work orders are T-000 to
        // T-007. Those eight may report in any order, hence the set below.
        std::vector<Answer> answers = PushMany(pushes);
        ASSERT_EQ(answers.size(), static_cast<size_t>(kPushes));
        for (const Answer &a : answers) {
            EXPECT_EQ(a.reply.rfind(kSynced, 0), 0u) << a.error << a.reply;
        }
        EXPECT_LE(ThreadCount() - baseline, 8);
        ASSERT_TRUE(WaitFor([] { return Reports().size() == 8; }));
        std::set<std::string> running;
        for (const Entry &e : Reports()) {
            running.insert(Member(e.body, "payload", "taskid"));
        }
        EXPECT_EQ(running,
                  (std::set<std::string>{"T-000", "T-001", "T-002", "T-003", "T-004", "T-005", "T-006", "T-007"}));
        EXPECT_LE(ThreadCount() - baseline, 8);

        // One report may go on: its thread ends that work order and takes
        // the next in arrival order.
        WriteCentreData("{\"hold\":{\"reportstate\":1}}");
        ASSERT_TRUE(WaitFor([] { return Reports().size() == 9; }));
        // Eight reports were held already, so the ninth entry is from the thread that was let go
        // and took the next work order.
        EXPECT_EQ(Member(Reports()[8].body, "payload", "taskid"), "T-008");
        WriteCentreData("{}");
        ASSERT_TRUE(WaitFor([&] { return Reports().size() == static_cast<size_t>(kPushes); }, 60));
        std::set<std::string> reported;
        for (const Entry &e : Reports()) {
            EXPECT_NE(e.body.find("{\"returncode\":\"571\",\"objectname\":\"cfg.u"), std::string::npos);
            reported.insert(Member(e.body, "payload", "taskid"));
        }
        // 200 reports with 200 different task ids: none is missing and none was sent twice.
        EXPECT_EQ(reported.size(), static_cast<size_t>(kPushes));
    });
}

// ---------------- logging ----------------

TEST(EndToEnd, LogLines)
{
    RunHost([] {
        const std::string secret = "S3CRET-pw-0815";
        StartHost("{\"objects\":{\"cfg.big\":[{\"cm_obj_id\":\"k1\",\"password\":\"" + secret + "\"}]}}");
        RegisterObject("cfg.a");
        RegisterObject("cfg.big");
        Load();
        Push(Atom("Create", "cfg.a", "[{\"cm_obj_id\":\"sec1\",\"password\":\"" + secret + "\"}]"));
        // The same Create again, to get the line about a record that is held already and replaced.
        Push(Atom("Create", "cfg.a", "[{\"cm_obj_id\":\"sec1\",\"password\":\"" + secret + "\"}]"));
        Push(Atom("Set", "cfg.a", "[{\"cm_obj_id\":\"sec1\",\"password\":\"" + secret + "x\"}]"));
        Push(Atom("restart", "cfg.a", "{\"password\":\"" + secret + "\"}"));
        // Shows that the secret did reach the store, so its absence from the log is not due to a
        // failed load.
        EXPECT_NE(ItemText("k1").find(secret), std::string::npos);

        // A line's origin names the operation it is about, also where a
        // helper shared by several operations writes it.
        ConfigObject *o = Obj("cfg.never-registered");
        EXPECT_EQ(GetLastItem(kSvc, o), nullptr);
        FreeConfigObject(o);
        ConfigItem *stray = AllocConfigItem("stray-id", "", 0);
        ConfigItem *out = nullptr;
        EXPECT_EQ(GetPreItem(stray, &out), -1);
        FreeConfigItem(stray);

        // The checks for absent text at the end need this: without it a line could simply not have
        // been delivered yet.
        FlushLog("cfg.marker-end");
        EXPECT_TRUE(LogsContain("[../src/PmaInterface.cpp : "));
        EXPECT_TRUE(LogsContain("PmaInterface::UpdateConfigData,func in."));
        EXPECT_TRUE(LogsContain("PmaInterface::ProcConfigMsg, record is held already, "
                                "replaced.szServiceName=svc1,RecId=sec1."));
        EXPECT_TRUE(LogsContain("<GetPreItem>] GetPreItem, iRet(-1) is not success,recid(stray-id)."));
        EXPECT_TRUE(LogsContain("<GetLastItem>] GetLastItem, failed of pConfigObject(cfg.never-registered,1.0,0)."));
        EXPECT_TRUE(LogsContain("<SendMessageToCMCenter>] PmaInterface::SendMessageToCMCenter, url "
                                "is https://127.0.0.27:"));
        // The same message as above from the same helper, but with the subscriber report as its
        // origin.
        EXPECT_TRUE(LogsContain("<ReportPublicObject>] PmaInterface::SendMessageToCMCenter, url is "
                                "https://127.0.0.27:"));
        EXPECT_FALSE(LogsContain(secret));
        EXPECT_FALSE(LogsContain("password"));
    });
}
