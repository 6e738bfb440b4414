// A download target. A regular target is written through a temporary file
// beside it whenever one can be made, so a failed transfer leaves an existing
// target as it was; the target keeps its owner, group, mode and hard links.
// Targets that are not regular files (a FIFO, a device) are written through.
#ifndef KPZ_FT_PARTIAL_FILE_H
#define KPZ_FT_PARTIAL_FILE_H

#include <sys/types.h>

#include <string>

namespace kpzft {

class CPartialFile {
public:
    CPartialFile() = default;
    ~CPartialFile();
    CPartialFile(const CPartialFile &) = delete;
    CPartialFile &operator=(const CPartialFile &) = delete;

    // Prepares the target without changing it: a new target gets newMode
    // less the umask. Temporary files of this target left by a process that
    // died are removed first.
    bool Open(const char *target, mode_t newMode);
    // Writes all of buf. The first write (or a Commit without one) is where
    // a target written in place is truncated: only once data is coming.
    bool Write(const char *buf, size_t len);
    // Makes the written data the target's content.
    bool Commit();
    // Gives up: the temporary file goes; a target written in place stays as
    // far as it was written.
    void Discard();

private:
    enum class Kind {
        None,
        Rename,   // temporary file renamed over the target
        CopyBack, // temporary file copied into the target (links, or an owner that cannot be set)
        InPlace,  // no temporary file could be made: the target itself, truncated at the first write
        Through,  // not a regular file: opened for writing at the first write, never truncated
    };
    bool Begin();
    bool CopyIntoTarget();

    Kind m_kind = Kind::None;
    bool m_begun = false;
    int m_fd = -1;       // what Write writes to
    int m_targetFd = -1; // the target, for CopyBack
    std::string m_target;
    std::string m_temp;
};

// Writes all of buf, continuing short writes; false on an error.
bool WriteAll(int fd, const char *buf, size_t len);

// Overwrites a stored secret (a client's password) before it is cleared.
void Wipe(std::string &secret);

} // namespace kpzft

#endif
