// Captures what the library hands to the run log: the test executable
// defines LOG_TextAdapt itself, and the library binds to it at load.
#ifndef TRANSPORT_LOG_CAPTURE_H
#define TRANSPORT_LOG_CAPTURE_H

#include <string>
#include <vector>

namespace logcap {

struct Record {
    unsigned int level;
    std::string text;
};

std::vector<Record> Snapshot();
void Clear();
// Records whose text contains needle (and of that level, unless -1).
size_t Count(const std::string &needle, int level = -1);

} // namespace logcap

#endif // TRANSPORT_LOG_CAPTURE_H
