// MB/s of downloads and uploads of 64 and 512 MiB files on tmpfs over
// loopback: libsftp_client (4096-byte blocking reads and writes) against
// OpenSSH's sftp on the same sshd.
#include "FileTransferBench.h"
#include "SftpClient.h"
#include "SshdPeer.h"

using namespace fttest;

namespace {

using Bench = ftbench::Fixture<SshdPeer>;

// Every benchmark and OpenSsh() reach the sshd, its account and the tmpfs directory through this
// accessor, so both clients are measured against the same server. The peer has to start before the
// rest of the setup, because the files written below need its port and host key.
Bench &B()
{
    return ftbench::Shared<SshdPeer>("kpz-sftp-bench", [](Bench &x) {
        if (!x.peer.Start()) {
            return false;
        }
        const std::string fp = x.shm + "/fingerprints";
        // One line of address, port and fingerprint, separated by spaces.
        WriteFile(fp, std::string(LoopbackAddress()) + " " + std::to_string(x.peer.port()) + " " +
                          x.peer.fingerprint() + "\n");
        setenv("SFTP_HOST_FINGERPRINTS", fp.c_str(), 1);
        // OpenSSH looks up a host on a non-default port as "[address]:port". OpenSsh() sets
        // StrictHostKeyChecking=yes, so without a matching entry sftp refuses to connect.
        WriteFile(x.shm + "/known_hosts", "[" + std::string(LoopbackAddress()) + "]:" + std::to_string(x.peer.port()) +
                                              " " + x.peer.HostKeyPub());
        // The steps are joined with &&, so a failure in one of them gives a non-zero code and the
        // setup returns false.
        int code = 0;
        // The account writes its uploads into the tmpfs directory.
        RunCommand("chmod 755 '" + x.shm + "' && mkdir '" + x.shm + "/remote' && chown " +
                       std::to_string(x.peer.uid()) + " '" + x.shm + "/remote'",
                   &code);
        return code == 0;
    });
}

// Pipes one sftp command into a new sftp process, which logs in anew on each call. The command and
// the password sit inside single quotes in the shell line, so neither may contain a single quote.
// The result reflects the exit status of sshpass, the last command of the pipeline.
bool OpenSsh(const std::string &command)
{
    int code = -1;
    RunCommand("printf '%s\\n' '" + command + "' | SSHPASS='" + B().peer.password() +
                   "' sshpass -e sftp -q -F /dev/null -P " + std::to_string(B().peer.port()) +
                   " -o UserKnownHostsFile='" + B().shm + "/known_hosts' -o StrictHostKeyChecking=yes " +
                   B().peer.user() + "@" + LoopbackAddress() + " >/dev/null 2>&1",
               &code);
    return code == 0;
}

void BM_OpenSshDownload(benchmark::State &state)
{
    const int mib = ftbench::Mib(state);
    // Kept per file size, so that BM_SftpClientDownload can pass the figure for the same size as
    // its reference.
    B().ref.Down(mib) = ftbench::TimedTransfer(
        state, B().ok, [&] { return OpenSsh("get " + ftbench::Source(B().shm, mib) + " " + B().shm + "/os-down"); });
}

void BM_SftpClientDownload(benchmark::State &state)
{
    const int mib = ftbench::Mib(state);
    ftbench::TimedTransfer(
        state, B().ok,
        [&] {
            // The c_str() pointers come from temporaries that live until the whole call has
            // returned.
            return KPZ_Sftp_Client_DownloadFile(LoopbackAddress(), B().peer.port(), B().peer.user().c_str(),
                                                B().peer.password().c_str(), ftbench::Source(B().shm, mib).c_str(),
                                                (B().shm + "/ours-down").c_str()) == 0;
        },
        B().ref.Down(mib), "openssh");
}

void BM_OpenSshUpload(benchmark::State &state)
{
    const int mib = ftbench::Mib(state);
    // The target lies in remote/, the directory that the setup hands to the login account.
    B().ref.Up(mib) = ftbench::TimedTransfer(state, B().ok, [&] {
        return OpenSsh("put " + ftbench::Source(B().shm, mib) + " " + B().shm + "/remote/os-up");
    });
}

void BM_SftpClientUpload(benchmark::State &state)
{
    const int mib = ftbench::Mib(state);
    ftbench::TimedTransfer(
        state, B().ok,
        [&] {
            return KPZ_Sftp_Client_UploadFile(LoopbackAddress(), B().peer.port(), B().peer.user().c_str(),
                                              B().peer.password().c_str(), ftbench::Source(B().shm, mib).c_str(),
                                              (B().shm + "/remote/ours-up").c_str()) == 0;
        },
        B().ref.Up(mib), "openssh");
}

// Each reference runs right before the client it is compared with.
FT_BENCH(BM_OpenSshDownload);
// If a filter leaves out the OpenSSH benchmark, no reference has been stored in this run.
FT_BENCH(BM_SftpClientDownload);
FT_BENCH(BM_OpenSshUpload);
FT_BENCH(BM_SftpClientUpload);

} // namespace

BENCHMARK_MAIN();
