// MB/s of downloads and uploads of 64 and 512 MiB files on tmpfs over
// loopback: libsftp_client (4096-byte blocking reads and writes) against
// OpenSSH's sftp on the same sshd.
#include "FileTransferBench.h"
#include "SftpClient.h"
#include "SshdPeer.h"

using namespace fttest;

namespace {

struct Bench {
    SshdPeer sshd;
    bool ok = false;
    ftbench::References ref;
};

Bench *g_bench = nullptr;
std::string g_shm;
ftbench::AtExit<Bench> g_atExit{&g_bench, &g_shm};

Bench &B()
{
    static Bench *b = g_bench = [] {
        Bench *x = new Bench;
        g_shm = ftbench::MakeShmDir("kpz-sftp-bench");
        if (g_shm.empty() || !x->sshd.Start()) {
            fprintf(stderr, "%s\n", x->sshd.error().c_str());
            return x;
        }
        const std::string fp = g_shm + "/fingerprints";
        WriteFile(fp, std::string(LoopbackAddress()) + " " + std::to_string(x->sshd.port()) + " " +
                          x->sshd.fingerprint() + "\n");
        setenv("SFTP_HOST_FINGERPRINTS", fp.c_str(), 1);
        WriteFile(g_shm + "/known_hosts", "[" + std::string(LoopbackAddress()) + "]:" +
                                              std::to_string(x->sshd.port()) + " " + x->sshd.HostKeyPub());
        int code = 0;
        // The account writes its uploads into the tmpfs directory.
        RunCommand("chmod 755 '" + g_shm + "' && mkdir '" + g_shm + "/remote' && chown " +
                       std::to_string(x->sshd.uid()) + " '" + g_shm + "/remote'",
                   &code);
        x->ok = code == 0 && ftbench::MakeSourceFiles(g_shm);
        return x;
    }();
    return *b;
}

bool OpenSsh(const std::string &command)
{
    int code = -1;
    RunCommand("printf '%s\\n' '" + command + "' | SSHPASS='" + B().sshd.password() +
                   "' sshpass -e sftp -q -F /dev/null -P " + std::to_string(B().sshd.port()) +
                   " -o UserKnownHostsFile='" + g_shm + "/known_hosts' -o StrictHostKeyChecking=yes " +
                   B().sshd.user() + "@" + LoopbackAddress() + " >/dev/null 2>&1",
               &code);
    return code == 0;
}

int Mib(benchmark::State &state)
{
    return static_cast<int>(state.range(0));
}

void BM_OpenSshDownload(benchmark::State &state)
{
    const int mib = Mib(state);
    B().ref.Down(mib) = ftbench::TimedTransfer(state, B().ok, [&] {
        return OpenSsh("get " + ftbench::Source(g_shm, mib) + " " + g_shm + "/os-down");
    });
}

void BM_SftpClientDownload(benchmark::State &state)
{
    const int mib = Mib(state);
    ftbench::TimedTransfer(
        state, B().ok,
        [&] {
            return KPZ_Sftp_Client_DownloadFile(LoopbackAddress(), B().sshd.port(), B().sshd.user().c_str(),
                                                B().sshd.password().c_str(), ftbench::Source(g_shm, mib).c_str(),
                                                (g_shm + "/ours-down").c_str()) == 0;
        },
        B().ref.Down(mib), "openssh");
}

void BM_OpenSshUpload(benchmark::State &state)
{
    const int mib = Mib(state);
    B().ref.Up(mib) = ftbench::TimedTransfer(state, B().ok, [&] {
        return OpenSsh("put " + ftbench::Source(g_shm, mib) + " " + g_shm + "/remote/os-up");
    });
}

void BM_SftpClientUpload(benchmark::State &state)
{
    const int mib = Mib(state);
    ftbench::TimedTransfer(
        state, B().ok,
        [&] {
            return KPZ_Sftp_Client_UploadFile(LoopbackAddress(), B().sshd.port(), B().sshd.user().c_str(),
                                              B().sshd.password().c_str(), ftbench::Source(g_shm, mib).c_str(),
                                              (g_shm + "/remote/ours-up").c_str()) == 0;
        },
        B().ref.Up(mib), "openssh");
}

// Each reference runs right before the client it is compared with.
FT_BENCH(BM_OpenSshDownload);
FT_BENCH(BM_SftpClientDownload);
FT_BENCH(BM_OpenSshUpload);
FT_BENCH(BM_SftpClientUpload);

}  // namespace

BENCHMARK_MAIN();
