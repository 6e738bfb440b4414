// The library loaded the way a host loads it: it binds every symbol at load,
// so libvestolk and libkpz_base (its formatter) must be in the global
// scope first.
#include <dlfcn.h>

#include "WirePeer.h"

using namespace fttest;

namespace {

typedef int (*TransferFn)(const char *, const char *, const char *, const char *);

TEST(HttpHost, LoadsAfterTheBaseLibraries)
{
    const std::string lib = std::string(KPZ_LIB_DIR) + "/libhttp_client.so";
    int rc = resttest::RunInChild([&] {
        // Alone it cannot bind its formatter.
        EXPECT_EQ(nullptr, dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL));
        ASSERT_NE(nullptr, dlopen((std::string(KPZ_LIB_DIR) + "/libvestolk.so").c_str(), RTLD_NOW | RTLD_GLOBAL));
        ASSERT_NE(nullptr, dlopen(KPZ_BASE_LIB, RTLD_NOW | RTLD_GLOBAL)) << dlerror();
        void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, h) << dlerror();
        auto download = reinterpret_cast<TransferFn>(dlsym(h, "KPZ_Http_Client_DownloadFile"));
        ASSERT_NE(nullptr, download);
        ASSERT_NE(nullptr, dlsym(h, "KPZ_Http_Client_UploadFile"));
        ASSERT_NE(nullptr, dlsym(h, "KPZ_Http_Client_UploadFileWithStateCode"));
        WirePeer peer(List({List({RecvHead(), Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")})}));
        TempDir d;
        EXPECT_EQ(0, download(d.file("f").c_str(), peer.Url("/f").c_str(), nullptr, nullptr));
        EXPECT_EQ("ok", ReadFile(d.file("f")));
        EXPECT_EQ("GET /f HTTP/1.1\r\nHost: " + peer.HostHeader() + "\r\nConnection: Close\r\n\r\n", peer.Received(0));
    });
    EXPECT_EQ(0, rc);
}

} // namespace
