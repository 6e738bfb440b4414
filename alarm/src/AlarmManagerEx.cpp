/*
 * Stamps alarms with a service's identity, queues them and has one send thread per manager take
 * them off in batches. sendAlarm works on a copy and sendOwnedAlarm on the caller's object; both
 * end in QueueStamped, which fills in the fields and appends to the queue under m_mutex. That
 * mutex also guards the identity texts and is not recursive, so public methods release it before
 * calling one another. initManager starts the send thread; alarms may be queued earlier, but they
 * wait until it runs. The batch methods then move alarms out, render them and free them according
 * to the reply.
 */
#include "AlarmManagerEx.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "AlarmAdapter.h"
#include "AlarmReadConfFile.h"
#include "AlarmSendLoop.h"
#include "AlmJsonParser.h"
#include "AlmPmaInterface.h"
#include "Base64.h"
#include "RestHeader.h"
#include "RestServerExtern.h"
#include "plinthmarrow.h"
#include "vestolk.h"

// Built when the library is loaded: it reads the node address and the port
// and starts nothing.
AlarmManagerEx *AlarmManagerEx::m_pInstance = AlarmManagerEx::getInstance();

namespace {

// GetSdkIP hands over an array that is released here with delete[]; a null result becomes an empty
// text, which callers read as "address not known".
std::string SdkIp()
{
    char *ip = GetSdkIP();
    std::string out = ip != nullptr ? ip : "";
    delete[] ip;
    return out;
}

} // namespace

// The function-local static is built once even when several threads arrive together, and also when
// another file's static initialiser calls this before m_pInstance is set. The result is null if
// the allocation failed.
AlarmManagerEx *AlarmManagerEx::getInstance()
{
    static AlarmManagerEx *instance = new (std::nothrow) AlarmManagerEx;
    return instance;
}

AlarmManagerEx::AlarmManagerEx()
    : m_nIs_init(ALM_NOT_INIT), m_nTid(0), m_bThreadStarted(false), alarmCallBackFunc(nullptr), m_nIsRsetClear(0),
      m_bIsRsetClear(false), servicePort(0), m_portReadMs(kNeverRead)
{
    m_serviceIp = SdkIp();
    servicePort = GetSdkPort();
}

// The argument is ignored; it merely selects this overload, and the object is the same as a
// default-constructed one.
AlarmManagerEx::AlarmManagerEx(int) : AlarmManagerEx() {}

ALM_UINT16 AlarmManagerEx::CurrentPort()
{
    ALM_UINT16 port = servicePort.load();
    if (port != 1) {
        return port;
    }
    // The steady clock is used because a change of the system time must not stretch or shorten the
    // one-second interval.
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // Example: with last = 5000, a call at 5400 returns the cached port. At 6000 two threads may
    // both pass the time test, but just one swaps 5000 for 6000 and reads the port; the other's
    // exchange fails. kNeverRead is tested on its own so that the first read is not held back when
    // the clock itself is still below one second.
    long long last = m_portReadMs.load();
    // One sender a second reads it; the others take the port as it is.
    if ((last != kNeverRead && now - last < 1000) || !m_portReadMs.compare_exchange_strong(last, now)) {
        return port;
    }
    port = GetSdkPort();
    servicePort = port;
    return port;
}

// Holds m_mutex from start to end, so two concurrent calls start one thread. The state becomes
// ALM_FINSH_INIT only after everything succeeded: a call that returned -1, for instance for a
// missing APPID, can be repeated, while a call after success returns 0 and changes nothing.
int AlarmManagerEx::initManager()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nIs_init == ALM_FINSH_INIT) {
        return 0;
    }
    bool set = false;
    std::string nodeId = alm::Env("NODE_ID", &set);
    // NODE_ID is optional; when it is not set, a node address given earlier through setNodeIp
    // stays.
    if (set) {
        m_strNodeIp = nodeId;
    }
    AlmPmaInterface::InitAllIp();
    std::string ip = SdkIp();
    // An empty answer must not wipe the address found by the constructor or given through
    // setServiceIp.
    if (!ip.empty()) {
        m_serviceIp = ip;
        ALM_INFO("Get ServiceIp %s", ip.c_str());
    }
    servicePort = GetSdkPort();
    ALM_INFO("Get servicePort %d", static_cast<int>(servicePort.load()));
    std::string id = alm::Env("APPID", &set);
    if (!set) {
        ALM_ERR("APPID is NULL");
        return -1;
    }
    appId = id;
    ALM_INFO("Get AppId %s", id.c_str());
    std::string name = alm::Env("APPNAME", &set);
    if (!set) {
        ALM_ERR("APPNAME EV is NULL");
        return -1;
    }
    m_strAppName = name;
    if (InitSendThread() != 0) {
        ALM_ERR("InitSendThread error");
        return -1;
    }
    m_nIs_init = ALM_FINSH_INIT;
    return 0;
}

// Takes the identity from its arguments instead of the environment, a null counting as an empty
// text. After a successful initialisation further calls return 0 and their arguments are ignored.
int AlarmManagerEx::initManager(const char *pStrAppId, const char *pStrServiceName, const char *pStrNodeIp,
                                const char *pStrServiceIp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nIs_init == ALM_FINSH_INIT) {
        return 0;
    }
    appId = pStrAppId != nullptr ? pStrAppId : "";
    serviceName = pStrServiceName != nullptr ? pStrServiceName : "";
    m_strNodeIp = pStrNodeIp != nullptr ? pStrNodeIp : "";
    m_serviceIp = pStrServiceIp != nullptr ? pStrServiceIp : "";
    AlmPmaInterface::InitAllIp();
    // An address reported by the SDK wins over pStrServiceIp, which therefore acts as the
    // fallback.
    std::string ip = SdkIp();
    if (!ip.empty()) {
        m_serviceIp = ip;
    }
    servicePort = GetSdkPort();
    if (InitSendThread() != 0) {
        ALM_ERR("InitSendThread error");
        return -1;
    }
    m_nIs_init = ALM_FINSH_INIT;
    return 0;
}

// Picks the source in the same order as QueueStamped: the alarm's own, then the manager's, then
// PODNAME. If all are empty, no parameter is added. It locks m_mutex itself, so don't call it
// between acquireLock and releaseLock.
void AlarmManagerEx::fillAlarmSouce2Alarm(AlarmEx *src, AlarmEx *dest)
{
    std::string source = src->getAlarmSource();
    if (source.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        source = m_strAlarmSource;
    }
    if (source.empty()) {
        source = alm::Env("PODNAME");
    }
    if (!source.empty()) {
        dest->appendParameter("AlarmSource", source.c_str());
    }
}

// SERVER_IP is consulted only when the node address is unknown; if both are empty, the alarm keeps
// the node address it has.
void AlarmManagerEx::fillNodIp2Alarm(AlarmEx *alarm)
{
    std::string node = AlmPmaInterface::GetNodeIP();
    if (node.empty()) {
        node = alm::Env("SERVER_IP");
    }
    if (!node.empty()) {
        alarm->setNodeIp(node);
        alarm->appendParameter("AlarmSourceLocation", node.c_str());
    }
}

// The caller keeps its alarm and may free it once this returns. The source is passed on
// separately, as the copy is not relied on to carry it.
int AlarmManagerEx::sendAlarm(AlarmEx *alarm)
{
    if (alarm == nullptr) {
        return -1;
    }
    std::unique_ptr<AlarmEx> copy(new (std::nothrow) AlarmEx(alarm));
    if (copy == nullptr) {
        ALM_ERR("In %s, the alarm copy cannot be allocated!", __func__);
        return -1;
    }
    return QueueStamped(std::move(copy), alarm->getAlarmSource());
}

// The alarm is consumed whatever the result: when this returns -1 it has already been freed, so
// the caller cannot retry with the same object.
int AlarmManagerEx::sendOwnedAlarm(std::unique_ptr<AlarmEx> alarm)
{
    if (alarm == nullptr) {
        return -1;
    }
    // What the copy made by sendAlarm would hold: the addresses and the
    // source are the manager's to fill.
    std::string source = alarm->getAlarmSource();
    // The source has to be saved before this clears it; QueueStamped then adds it as a parameter,
    // as it does for a copied alarm.
    alarm->setAlarmSource(std::string());
    return QueueStamped(std::move(alarm), source);
}

// Everything that may be slow (time, port, node address, environment) is gathered first, and the
// lock is then held just for stamping and queueing. Returns 0 once the alarm is queued, which says
// nothing about its delivery.
int AlarmManagerEx::QueueStamped(std::unique_ptr<AlarmEx> copy, const std::string &callerSource)
{
    // Zero means that no time was set; a time given by the caller is kept, so an alarm can report
    // an earlier event.
    if (copy->GetAlarmTime() == 0) {
        copy->ResetAlarmTime(ALM_GetCurrMs());
    }
    ALM_UINT16 port = CurrentPort();
    // The node address and the environment are read before the queue lock:
    // "PODNAME" in case neither the alarm nor the manager names a source,
    // "SERVER_IP" when the node address is not known.
    std::string node = AlmPmaInterface::GetNodeIP();
    std::string pod = callerSource.empty() ? alm::Env("PODNAME") : std::string();
    if (node.empty()) {
        node = alm::Env("SERVER_IP");
    }
    {
        // The identity is stamped, and the limit tested where the alarm is
        // queued, in one section: concurrent senders cannot go past it.
        std::lock_guard<std::mutex> lock(m_mutex);
        copy->setServiceName(serviceName);
        copy->setAppId(appId);
        copy->setRsetClear(m_nIsRsetClear);
        copy->SetServiceIp(m_serviceIp);
        copy->setNodeIp(m_strNodeIp);
        copy->setServiceLabel(serviceLabel);
        copy->setServicePort(port);
        // The service ids are stamped only when both the service address and the service name are
        // known.
        if (!m_serviceIp.empty() && !serviceName.empty()) {
            copy->setServiceId(m_strServiceId);
            copy->setServiceInsId(m_strServiceInsId);
        }
        // A reference, not a copy: it may point at m_strAlarmSource, so it must not be used after
        // the lock is released. Example: with an empty caller source, a manager source "A" and
        // PODNAME "B", the result is "A".
        const std::string &source =
            !callerSource.empty() ? callerSource : (!m_strAlarmSource.empty() ? m_strAlarmSource : pod);
        if (!source.empty()) {
            copy->appendParameter("AlarmSource", source.c_str());
        }
        // Replaces the m_strNodeIp stamped above, which thus remains only when neither the node
        // lookup nor SERVER_IP gave an address.
        if (!node.empty()) {
            copy->setNodeIp(node);
            copy->appendParameter("AlarmSourceLocation", node.c_str());
        }
        // With 1024 alarms waiting, the next one is refused, and the unique_ptr frees it on
        // return. Alarms already moved into a batch no longer count.
        if (m_AlarmList.size() >= kQueueLimit) {
            ALM_ERR("the alarm queue is full, this alarm has been removed !");
            return -1;
        }
        // From here the queue owns the alarm through a raw pointer; deleteAlarms is what frees it
        // later.
        m_AlarmList.push_back(copy.release());
    }
    // Notified after the lock is released, so the woken send thread does not run straight into a
    // held mutex.
    m_queued.notify_one();
    return 0;
}

// The lock ends before RegisterRsetClear, which takes it again and would otherwise deadlock.
// Values of nRsetClear other than 1 are stored and stamped on alarms but trigger no registration.
int AlarmManagerEx::addServiceInfo(const ALM_CHAR *pServiceName, const ALM_CHAR *pServiceID,
                                   const ALM_CHAR *pServiceInsId, ALM_INT64 nRsetClear)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nIsRsetClear = nRsetClear;
        m_strServiceId = pServiceID != nullptr ? pServiceID : "";
        m_strServiceInsId = pServiceInsId != nullptr ? pServiceInsId : "";
        serviceName = pServiceName != nullptr ? pServiceName : "";
    }
    return nRsetClear == 1 ? RegisterRsetClear() : 0;
}

int AlarmManagerEx::RegisterInfo(std::string strServiceName, std::string strServiceLabel)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        serviceName = strServiceName;
        serviceLabel = strServiceLabel;
    }
    return RegisterRsetClear();
}

// The flag is set first because QueueStamped copies it into the alarm that processRsetAction
// sends.
int AlarmManagerEx::RegisterRsetClear()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nIsRsetClear = 1;
    }
    return processRsetAction();
}

int AlarmManagerEx::processRsetAction()
{
    bool repeat;
    std::string name, ip, label;
    {
        // The flag is tested and set in one section, so of several concurrent callers just one
        // goes on to send. The texts are copied out because sendAlarm locks m_mutex itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        repeat = m_bIsRsetClear;
        m_bIsRsetClear = true;
        name = serviceName;
        ip = m_serviceIp;
        label = serviceLabel;
    }
    // A repeated call is logged but reported as success.
    if (repeat) {
        ALM_ERR("AlarmManagerEx::RegisterRsetClear Repeat process");
        return 0;
    }
    if (ip.empty() || name.empty()) {
        return 0;
    }
    // A stack object is enough here, since sendAlarm queues a copy.
    AlarmEx alarm("0", GENERATE);
    alarm.setServiceName(name);
    alarm.SetServiceIp(ip);
    alarm.setServiceLabel(label);
    alarm.setServicePort(CurrentPort());
    return sendAlarm(&alarm);
}

// Generates the setters for C strings: a null is logged and leaves the field as it was, whereas an
// empty string overwrites it.
#define ALM_SETTER(fn, field, message)                                                                                 \
    void AlarmManagerEx::fn(const char *v)                                                                             \
    {                                                                                                                  \
        if (v == nullptr) {                                                                                            \
            ALM_ERR(message);                                                                                          \
            return;                                                                                                    \
        }                                                                                                              \
        std::lock_guard<std::mutex> lock(m_mutex);                                                                     \
        field = v;                                                                                                     \
    }
ALM_SETTER(setServiceName, serviceName, "AlarmManagerEx::setServiceName pStrServiceName is NULL")
ALM_SETTER(setAppId, appId, "AlarmManagerEx::setAppId pStrAppId is NULL")
ALM_SETTER(setNodeIp, m_strNodeIp, "AlarmManagerEx::setNodeIp pStrNodeIp is NULL")
ALM_SETTER(setServiceIp, m_serviceIp, "AlarmManagerEx::setServiceId pStrServiceIp is NULL")
#undef ALM_SETTER

#define ALM_GETTER(type, fn, expr)                                                                                     \
    type AlarmManagerEx::fn()                                                                                          \
    {                                                                                                                  \
        std::lock_guard<std::mutex> lock(m_mutex);                                                                     \
        return expr;                                                                                                   \
    }
ALM_GETTER(std::string, getServiceName, serviceName)
ALM_GETTER(std::string, getAppId, appId)
ALM_GETTER(std::string, getNodeIp, m_strNodeIp)
ALM_GETTER(std::string, getServiceIp, m_serviceIp)
ALM_GETTER(std::string, getServiceLabel, serviceLabel)
ALM_GETTER(size_t, QueueSize, m_AlarmList.size())
#undef ALM_GETTER

ALM_UINT16 AlarmManagerEx::getServicePort()
{
    // Returns the port as last read and never refreshes it; only CurrentPort, on the sending path,
    // does that.
    return servicePort.load();
}

void AlarmManagerEx::setServiceLabel(std::string v)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    serviceLabel = v;
}

void AlarmManagerEx::setAlarmSource(std::string v)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strAlarmSource = v;
}

// Until releaseLock, the same thread must not call a method that locks m_mutex, which includes the
// getters, setters and QueueSize.
void AlarmManagerEx::acquireLock()
{
    m_mutex.lock();
}

void AlarmManagerEx::releaseLock()
{
    m_mutex.unlock();
}

// Moves up to kBatchSize alarms, oldest first, to the end of out, and their ownership with them.
// With 120 waiting, successive calls yield 50, 50 and 20; on an empty queue nothing is added.
void AlarmManagerEx::getSendAlarmDatas(std::list<AlarmEx *> &out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = m_AlarmList.size() < kBatchSize ? m_AlarmList.size() : kBatchSize;
    std::deque<AlarmEx *>::iterator end = m_AlarmList.begin() + static_cast<std::ptrdiff_t>(n);
    out.insert(out.end(), m_AlarmList.begin(), end);
    m_AlarmList.erase(m_AlarmList.begin(), end);
}

void AlarmManagerEx::WaitForAlarms()
{
    // Emptiness is tested under the lock that QueueStamped holds while appending, so an alarm
    // queued just before the wait cannot be missed. The wait has no predicate and may end by
    // timeout or a spurious wake-up: callers must cope with an empty queue.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_AlarmList.empty()) {
        m_queued.wait_for(lock, std::chrono::seconds(1));
    }
}

void AlarmManagerEx::deleteAlarms(std::list<AlarmEx *> &alarms)
{
    for (AlarmEx *a : alarms) {
        delete a;
    }
    // Clearing the list keeps the dangling pointers from being used or deleted a second time.
    alarms.clear();
}

int AlarmManagerEx::getSendAlarmJsonData(std::list<AlarmEx *> &batch, char *&body, char *&bodyEncode, int &result)
{
    return BuildBatchBody<AlarmEx>(batch, &AlmJsonParser::GenRestDataJsonEx, "new error.......", body, bodyEncode,
                                   result);
}

// On REPLY_REFUSED the batch is left intact so that it can be posted again; with each other
// verdict the alarms are deleted and the list comes back empty.
int AlarmManagerEx::processRestResponse(std::list<AlarmEx *> &batch, ST_REST_RESPONSE *response)
{
    int verdict = AlmPmaInterface::TestReply(response, false);
    if (verdict != AlmPmaInterface::REPLY_REFUSED) {
        deleteAlarms(batch);
    }
    return verdict;
}

// Takes no lock, because initManager calls it with m_mutex held. The flag is set only after a
// successful start, so a failure can be retried and a second thread is never started.
int AlarmManagerEx::InitSendThread()
{
    if (m_bThreadStarted) {
        return 0;
    }
    if (!StartDetached(&m_nTid, SendAlarmToFMThreadFun, this)) {
        ALM_ERR("create send alarm thread failed!");
        return -1;
    }
    m_bThreadStarted = true;
    return 0;
}

// Entry point of the send thread. The manager is passed as a raw pointer, so it has to outlive the
// loop.
void *AlarmManagerEx::SendAlarmToFMThreadFun(void *manager)
{
    if (manager == nullptr) {
        ALM_ERR("AlarmManagerEx::SendAlarmToFMThreadFun pParam is NULL");
        return nullptr;
    }
    RunSendLoop<AlarmManagerEx, AlarmEx>(static_cast<AlarmManagerEx *>(manager));
    return nullptr;
}
