// A program for the system-tool tests to run as a child: each mode prints
// what the test needs to see of how it was started.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "lines") { // lines N CODE [noeol]: N lines, a blank line among them
        int n = atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            printf("line %d\n", i);
            if (i == 0) printf("\n");
        }
        if (argc > 4) printf("tail");
        fflush(stdout);
        return atoi(argv[3]);
    }
    if (mode == "args") {
        for (int i = 0; i < argc; ++i) printf("%s\n", argv[i]);
        return 0;
    }
    if (mode == "env") {
        int n = 0;
        for (char **e = environ; *e; ++e) ++n;
        printf("env %d\n", n);
        return 0;
    }
    if (mode == "state") { // descriptors, stdin, SIGPIPE, working directory
        DIR *d = opendir("/proc/self/fd");
        if (d == nullptr) return 3;
        std::string fds;
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d)) continue;
            fds += std::string(" ") + e->d_name;
        }
        closedir(d);
        printf("fds%s\n", fds.c_str());
        struct sigaction sa;
        sigaction(SIGPIPE, nullptr, &sa);
        printf("sigpipe %s\n", sa.sa_handler == SIG_IGN ? "ignored" : "default");
        char cwd[4096];
        printf("cwd %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
        return 0;
    }
    if (mode == "long") { // long N: one line of N characters, then "end"
        size_t n = strtoul(argv[2], nullptr, 10);
        std::string s(n, 'x');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
        fwrite(s.data(), 1, s.size(), stdout);
        printf("\nend\n");
        return 0;
    }
    if (mode == "slow") { // slow N MS: N lines, MS milliseconds apart, exit 5
        int n = atoi(argv[2]);
        int ms = atoi(argv[3]);
        for (int i = 0; i < n; ++i) {
            printf("slow %d\n", i);
            fflush(stdout);
            usleep(ms * 1000);
        }
        return 5;
    }
    if (mode == "detached") { // detached FILE: writes its pid, then runs on
        std::string tmp = std::string(argv[2]) + ".tmp";
        FILE *f = fopen(tmp.c_str(), "w");
        if (!f) return 3;
        fprintf(f, "%d\n", getpid());
        fclose(f);
        rename(tmp.c_str(), argv[2]);
        sleep(30);
        return 0;
    }
    if (mode == "bgwriter") { // bgwriter FILE N: leaves a process writing N lines, exits 0
        pid_t pid = fork();
        if (pid < 0) return 3;
        if (pid > 0) return 0;
        std::string tmp = std::string(argv[2]) + ".tmp";
        FILE *f = fopen(tmp.c_str(), "w");
        if (!f) _exit(3);
        fprintf(f, "%d %d\n", getpid(), getpgrp());
        fclose(f);
        rename(tmp.c_str(), argv[2]);
        long n = atol(argv[3]);
        for (long i = 0; i < n; ++i) fputs("bg\n", stdout);
        fflush(stdout);
        _exit(0);
    }
    if (mode == "stderr") { // one line on each output
        printf("out line\n");
        fflush(stdout);
        fprintf(stderr, "err line\n");
        return 0;
    }
    if (mode == "signal") {
        raise(atoi(argv[2]));
        return 0;
    }
    return 2;
}
