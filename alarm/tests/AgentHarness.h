// The fake operations agent (fake_agent.py) and the host side of the
// end-to-end tests: a host process starts its run log with central
// storage so the test sees every line the SDK logs.
#ifndef ALARM_AGENT_HARNESS_H
#define ALARM_AGENT_HARNESS_H

#include <cjson/cJSON.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AlarmTestSupport.h"
#include "runlog_interface.h"

namespace alarm_test {

struct AgentRequest {
    double t = 0;
    std::string path, ct, cl, appid, gen, raw, json, error;
};

inline std::string JsonStr(const cJSON *o, const char *name)
{
    const cJSON *i = cJSON_GetObjectItemCaseSensitive(o, name);
    return cJSON_IsString(i) ? i->valuestring : "";
}

class FakeAgent {
public:
    // Starts the agent; false when it does not report ready.
    bool Start()
    {
        m_log = m_dir.file("agent.jsonl");
        m_script = m_dir.file("script.json");
        m_sock = m_dir.file("agent.sock");
        WriteFile(m_script, "{}");
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        std::string script = std::string(KPZ_SOURCE_DIR) + "/alarm/tests/fake_agent.py";
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("python3", "python3", script.c_str(), m_sock.c_str(), m_log.c_str(), m_script.c_str(),
                   (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char line[32] = {0};
        FILE *in = fdopen(fds[0], "r");
        bool ok = in != nullptr && fgets(line, sizeof(line), in) != nullptr && strncmp(line, "READY", 5) == 0;
        if (in != nullptr) {
            fclose(in);
        }
        return ok;
    }
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    const std::string &Socket() const { return m_sock; }
    const std::string &LogPath() const { return m_log; }

    // The replies for an app id, in order; "ok" once used up.
    // A new script starts the app id's count of requests again.
    void Script(const std::string &appid, const std::vector<std::string> &actions)
    {
        m_actions[appid] = actions;
        m_gens[appid] = ++m_lastGen + static_cast<int>(getpid()) * 1000;
        cJSON *root = cJSON_CreateObject();
        for (const auto &e : m_actions) {
            cJSON *entry = cJSON_AddObjectToObject(root, e.first.c_str());
            cJSON_AddNumberToObject(entry, "gen", m_gens[e.first]);
            cJSON *list = cJSON_AddArrayToObject(entry, "actions");
            for (const std::string &a : e.second) {
                cJSON_AddItemToArray(list, cJSON_CreateString(a.c_str()));
            }
        }
        char *text = cJSON_PrintUnformatted(root);
        WriteFile(m_script + ".tmp", text);
        rename((m_script + ".tmp").c_str(), m_script.c_str());
        cJSON_free(text);
        cJSON_Delete(root);
    }
    // Lets a held reply for the app id go.
    void Release(const std::string &appid) { WriteFile(m_log + ".release-" + appid, "go"); }

    // The requests of one app id received so far, in arrival order.
    std::vector<AgentRequest> Requests(const std::string &appid) const
    {
        std::vector<AgentRequest> out;
        for (const AgentRequest &r : All()) {
            if (r.error.empty() && r.appid == appid) {
                out.push_back(r);
            }
        }
        return out;
    }
    // Every request received so far, in arrival order.
    std::vector<AgentRequest> All() const
    {
        std::vector<AgentRequest> out;
        std::istringstream in(ReadFile(m_log));
        std::string line;
        while (std::getline(in, line)) {
            cJSON *root = cJSON_Parse(line.c_str());
            if (root == nullptr) {
                continue; // a line still being written
            }
            AgentRequest r;
            const cJSON *t = cJSON_GetObjectItemCaseSensitive(root, "t");
            r.t = cJSON_IsNumber(t) ? t->valuedouble : 0;
            r.path = JsonStr(root, "path");
            r.ct = JsonStr(root, "ct");
            r.cl = JsonStr(root, "cl");
            r.appid = JsonStr(root, "appid");
            r.gen = JsonStr(root, "gen");
            r.raw = JsonStr(root, "raw");
            r.json = JsonStr(root, "json");
            r.error = JsonStr(root, "error");
            cJSON_Delete(root);
            out.push_back(r);
        }
        return out;
    }
    bool WaitRequests(const std::string &appid, size_t n, int timeoutMs) const
    {
        return WaitUntil([&] { return Requests(appid).size() >= n; }, timeoutMs);
    }
    // Every decoding error the agent saw.
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> out;
        for (const AgentRequest &r : All()) {
            if (!r.error.empty()) {
                out.push_back(r.error + " raw=" + r.raw.substr(0, 80));
            }
        }
        return out;
    }

private:
    TempDir m_dir;
    std::string m_log, m_script, m_sock;
    std::map<std::string, std::vector<std::string>> m_actions;
    std::map<std::string, int> m_gens;
    int m_lastGen = 0;
    pid_t m_pid = -1;
};

// ---- the host side, inside a child process ----

inline std::mutex &LogMutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

inline std::string &LogText()
{
    static std::string *s = new std::string;
    return *s;
}

inline uint32_t CaptureLog(char *batch)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    LogText() += batch;
    LogText() += "\n";
    return 1; // delivered: the run log drops the batch
}

inline bool LogHas(const std::string &needle)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    return LogText().find(needle) != std::string::npos;
}

inline size_t LogCount(const std::string &needle)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    size_t n = 0;
    for (size_t p = LogText().find(needle); p != std::string::npos; p = LogText().find(needle, p + 1)) {
        ++n;
    }
    return n;
}

// The times (seconds since the epoch) of the records holding needle, in
// log order, from each record's own "[YYYY-MM-DD HH:MM:SS:mmm]" stamp; 0
// for a record without one.
inline std::vector<double> LogTimes(const std::string &needle)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    const std::string &text = LogText();
    std::vector<double> out;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
        size_t start = text.rfind('\n', p);
        start = start == std::string::npos ? 0 : start + 1;
        size_t stamp = text.find("] [", start);
        struct tm tm = {};
        int ms = 0;
        if (stamp == std::string::npos || stamp > p ||
            sscanf(text.c_str() + stamp + 3, "%d-%d-%d %d:%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                   &tm.tm_min, &tm.tm_sec, &ms) != 7) {
            out.push_back(0);
            continue;
        }
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        tm.tm_isdst = -1;
        out.push_back(static_cast<double>(mktime(&tm)) + ms / 1000.0);
    }
    return out;
}

inline bool WaitLog(const std::string &needle, int timeoutMs = 10000)
{
    return WaitUntil([&] { return LogHas(needle); }, timeoutMs);
}

// Writes a record of its own and waits until the run log delivered it:
// records are delivered in the order they were written, so every record
// written before the call is in the captured text once it returns true.
inline bool LogSettled(int timeoutMs = 10000)
{
    static int marks = 0;
    const std::string mark = "test mark " + std::to_string(++marks) + " written";
    Runlog_TextAdapt(ERR, __FILE__, __LINE__, "%s", mark.c_str());
    return WaitLog(mark, timeoutMs);
}

// Starts the host's run log in a working directory of its own (its
// "./log.json" puts the log files there) with central storage on, and
// points librest's agent socket at the fake agent. The directory lies in
// the test's scratch directory.
inline std::string HostStart(const FakeAgent &agent, const char *service)
{
    char tmpl[] = "host-XXXXXX";
    char dirPath[4096];
    if (mkdtemp(tmpl) == nullptr || realpath(tmpl, dirPath) == nullptr || chdir(dirPath) != 0) {
        return "no host directory";
    }
    std::string dir = dirPath;
    WriteFile(dir + "/log.json",
              std::string("{\"") + service + "\": {\"size\": \"20M\", \"path\": \"" + dir + "/logs/\", \"num\": 10}}");
    WriteFile(dir + "/central.json", "{\"Centralized_Storage\": \"true\", \"Dir\": \"svc\", \"RootDir\": \"logs\"}");
    setenv("Centralized_Log", (dir + "/central.json").c_str(), 1);
    setenv("REST_UNIX_SOCKET", agent.Socket().c_str(), 1);
    if (LOG_RegisterSendMgr(CaptureLog) != 0 || LOG_QuimbrelInit(service, 1) != 0) {
        return "run log did not start";
    }
    return "";
}

// The alarm objects of a request text, each printed unformatted with its
// time members (ms, not -1) checked to lie in [lo, hi] and set to 0.
inline std::vector<std::string> AlarmObjects(const std::string &json, long long lo, long long hi,
                                             std::string *err = nullptr)
{
    std::vector<std::string> out;
    cJSON *root = cJSON_Parse(json.c_str());
    cJSON *payload = cJSON_GetObjectItemCaseSensitive(root, "payload");
    cJSON *list = cJSON_GetObjectItemCaseSensitive(payload, "alarmList");
    cJSON *a = nullptr;
    cJSON_ArrayForEach(a, list)
    {
        for (const char *name : {"alarmGenTime", "alarmClearTime", "occurTime"}) {
            cJSON *t = cJSON_GetObjectItemCaseSensitive(a, name);
            if (cJSON_IsNumber(t) && t->valuedouble != -1) {
                if (t->valuedouble < static_cast<double>(lo) || t->valuedouble > static_cast<double>(hi)) {
                    if (err != nullptr) {
                        *err += std::string(name) + " out of range; ";
                    }
                }
                cJSON_SetNumberValue(t, 0);
            }
        }
        char *text = cJSON_PrintUnformatted(a);
        out.push_back(text);
        cJSON_free(text);
    }
    cJSON_Delete(root);
    return out;
}

// Every alarm object the agent received for an app id, in order (see
// AlarmObjects).
inline std::vector<std::string> AllObjects(const FakeAgent &agent, const std::string &appid, long long lo = 0,
                                           long long hi = 1LL << 50, std::string *err = nullptr)
{
    std::vector<std::string> out;
    for (const AgentRequest &r : agent.Requests(appid)) {
        for (const std::string &o : AlarmObjects(r.json, lo, hi, err)) {
            out.push_back(o);
        }
    }
    return out;
}

// The request text without its "payload", printed unformatted.
inline std::string Envelope(const std::string &json)
{
    cJSON *root = cJSON_Parse(json.c_str());
    cJSON_DeleteItemFromObjectCaseSensitive(root, "payload");
    char *text = cJSON_PrintUnformatted(root);
    std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

// Whether one try followed the one before after the manager's 3 s pause:
// never sooner (the stamps have milliseconds), and within three pauses,
// more than any loaded host adds to one pause and one post.
inline bool PausedBefore(double gap)
{
    return gap >= 2.95 && gap < 9.0;
}

// Checks requests of one batch that was refused and posted again: each
// post a pause (PausedBefore) after the one before, with the text of the
// first. The empty text when they are, else what is wrong.
inline std::string RetriedUnchanged(const std::vector<AgentRequest> &reqs)
{
    for (size_t i = 1; i < reqs.size(); ++i) {
        double gap = reqs[i].t - reqs[i - 1].t;
        if (!PausedBefore(gap)) {
            return "gap " + std::to_string(i) + ": " + std::to_string(gap);
        }
        if (reqs[i].raw != reqs[0].raw) {
            return "the batch changed";
        }
    }
    return "";
}

inline long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace alarm_test

#endif // ALARM_AGENT_HARNESS_H
