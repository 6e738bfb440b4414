/*
 * Replaces the process's global new and delete with malloc and free, and adds helpers that build
 * messages and commands and load the plug-in. A test arms one failure by size and skip count; the
 * matching single-object operator new counts down, fails once and disarms itself. Nothrow and
 * throwing forms have separate state, and the array forms never fail on demand. The state is
 * shared by all threads, so any allocation of the armed size counts.
 */
#include "resend_test_support.h"

// The replaced operators below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <arpa/inet.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Zero means that no failure is armed.
std::atomic<size_t> g_failSize{0};
std::atomic<int> g_failSkip{0};
std::atomic<size_t> g_throwSize{0}; // the same for the throwing forms
std::atomic<int> g_throwSkip{0};

// The skip count goes down only for allocations of exactly the armed size. With skip 2, fetch_sub
// returns 2, then 1, then 0, so the third such allocation fails.
bool FailNow(std::atomic<size_t> &failSize, std::atomic<int> &skip, size_t size)
{
    size_t fail = failSize.load();
    if (fail == 0 || size != fail || skip.fetch_sub(1) > 0) {
        return false;
    }
    // Disarming makes the failure happen once and lets AllocationFailurePending report that it
    // did.
    failSize.store(0);
    return true;
}

void *Allocate(size_t size)
{
    // malloc(0) may return null, which the callers would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}
} // namespace

// The process's allocator, so that a test can make one allocation of the
// plug-in fail; the plug-in binds it from the process like every symbol.
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    if (FailNow(g_failSize, g_failSkip, size)) {
        return nullptr;
    }
    return Allocate(size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return Allocate(size);
}
void *operator new(size_t size)
{
    void *p = FailNow(g_throwSize, g_throwSkip, size) ? nullptr : Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *operator new[](size_t size)
{
    void *p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

namespace resendtest {

std::string NssMessage(uint16_t type, const std::string &transNo, uint32_t rspCode, const std::string &body)
{
    // Zero filling also terminates the transaction number and clears the fields not set below.
    std::string m(116, '\0');
    uint16_t version = htons(0x0100);
    uint16_t t = htons(type);
    uint32_t code = htonl(rspCode);
    uint32_t length = htonl(static_cast<uint32_t>(116 + body.size()));
    std::memcpy(&m[0], &version, 2);
    std::memcpy(&m[2], &t, 2);
    // At most 63 bytes from offset 12, so byte 75 stays zero just before the code at 76.
    std::memcpy(&m[12], transNo.data(), transNo.size() < 63 ? transNo.size() : 63);
    std::memcpy(&m[76], &code, 4);
    std::memcpy(&m[112], &length, 4);
    return m + body;
}

BP::CCmd *MakeCmd(unsigned int reqId, const std::string &transId, const std::string &linkId, int elemType,
                  const std::string *bytes)
{
    BP::CCmd *cmd = new BP::CCmd();
    cmd->SetReqID(reqId);
    cmd->SetTransID(transId);
    cmd->SetNetLinkID(linkId);
    cmd->SetNetElemType(elemType);
    if (bytes != nullptr) {
        cmd->SetMsgBlock(BP::NewDataBlock(bytes->data(), bytes->size()));
        ++g_bp_memstat[200];
    }
    return cmd;
}

void FreeCmd(BP::CCmd *cmd)
{
    delete cmd;
}

Factory LoadPlugin()
{
    // The library is loaded on the first call only; a failed load is remembered as null too.
    static Factory factory = [] {
        void *handle = dlopen(KPZ_LIB_DIR "/libbp_msg_resend.so", RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "dlopen: %s\n", dlerror());
            return static_cast<Factory>(nullptr);
        }
        return reinterpret_cast<Factory>(dlsym(handle, "CreateBusinessService"));
    }();
    return factory;
}

void FailAllocation(size_t size, int skip)
{
    // The size arms the failure, so the skip count must be in place first.
    g_failSkip.store(skip);
    g_failSize.store(size);
}

void FailThrowingAllocation(size_t size, int skip)
{
    g_throwSkip.store(skip);
    g_throwSize.store(size);
}

bool AllocationFailurePending()
{
    return g_failSize.load() != 0 || g_throwSize.load() != 0;
}

void ClearAllocationFailure()
{
    g_failSize.store(0);
    g_throwSize.store(0);
}

} // namespace resendtest
