// Reading back what a benchmark's loggers wrote: plain and gzip files.
#ifndef RUNLOG_BENCH_FILES_H
#define RUNLOG_BENCH_FILES_H

#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>

inline std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Gunzip(const std::string &path)
{
    gzFile in = gzopen(path.c_str(), "rb");
    std::string out;
    if (in == nullptr) {
        return out;
    }
    char buf[1 << 16];
    int n;
    while ((n = gzread(in, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    gzclose(in);
    return out;
}

#endif // RUNLOG_BENCH_FILES_H
