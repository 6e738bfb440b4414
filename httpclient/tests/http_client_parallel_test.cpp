// Exported transfers on several threads at once against lighttpd, with
// Digest on, each thread with files of its own.
#include "HttpClient.h"
#include "LighttpdPeer.h"

using namespace fttest;

namespace {

TEST(HttpParallel, ExportedTransfersOnThreads)
{
    LighttpdPeer web;
    ASSERT_TRUE(web.Start()) << web.error();
    TempDir d;
    const int kThreads = 6;
    std::vector<std::string> data;
    for (int i = 0; i < kThreads; ++i) {
        data.push_back(RandomBytes(200000 + 4099 * i, 200 + i));
        WriteFile(d.file("in" + std::to_string(i)), data.back());
    }
    std::vector<int> up(kThreads, -1), down(kThreads, -1), status(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = "par" + std::to_string(i);
            up[i] = KPZ_Http_Client_UploadFileWithStateCode(d.file("in" + std::to_string(i)).c_str(),
                                                            web.Url("/protected/upload.py?name=" + name).c_str(),
                                                            web.user().c_str(), web.password().c_str(), &status[i]);
            if (up[i] != 0 || !web.WaitStored(name)) {
                return;
            }
            for (int round = 0; round < 3; ++round) {
                down[i] = KPZ_Http_Client_DownloadFile(d.file("out" + std::to_string(i)).c_str(),
                                                       web.Url("/protected/store/" + name).c_str(), web.user().c_str(),
                                                       web.password().c_str());
                if (down[i] != 0) {
                    return;
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(0, up[i]) << i;
        EXPECT_EQ(200, status[i]) << i;
        EXPECT_EQ(0, down[i]) << i;
        EXPECT_TRUE(data[i] == ReadFile(d.file("out" + std::to_string(i)))) << i;
    }
}

} // namespace
