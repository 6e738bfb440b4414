// Loading the library as a host does: both managers are built then, and
// nothing is started (no thread, no socket or file kept open).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "AlarmInterface.h"
#include "RestTestSupport.h"

namespace {

using resttest::DirEntries;
using resttest::OpenDescriptors;

TEST(Load, StartsNothing)
{
    size_t threads = DirEntries("/proc/self/task");
    size_t fds = OpenDescriptors();
    void *lib = dlopen(KPZ_LIB_DIR "/libgravmoth.so", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(DirEntries("/proc/self/task"), threads);
    EXPECT_EQ(OpenDescriptors(), fds);

    // The records work before any start; a send before TZOInitGravmoth queues.
    auto alloc = reinterpret_cast<TZOAlarm *(*)(const char *, int)>(dlsym(lib, "TZOAllocAlarm"));
    auto send = reinterpret_cast<int (*)(TZOAlarm *)>(dlsym(lib, "TZOSendAlarm"));
    auto release = reinterpret_cast<int (*)(TZOAlarm *)>(dlsym(lib, "TZOFreeAlarm"));
    ASSERT_TRUE(alloc != nullptr && send != nullptr && release != nullptr);
    TZOAlarm *a = alloc("1", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(send(a), 0);
    EXPECT_EQ(release(a), 0);
    EXPECT_EQ(DirEntries("/proc/self/task"), threads);
    // Internal names stay inside the library.
    EXPECT_EQ(dlsym(lib, "tzo_alm_base64_encode"), nullptr);
}

} // namespace
