// A download target written through a temporary file beside it: the target
// changes only when the whole file is there, and a failed transfer leaves
// an existing target as it was.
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

    // Creates the temporary file (O_EXCL) in the target's directory. A new
    // target gets newMode less the umask; an existing one keeps its mode.
    bool Open(const char *target, mode_t newMode);
    int Fd() const { return m_fd; }
    // Closes the temporary file and renames it over the target.
    bool Commit();
    // Closes and removes the temporary file; the target is untouched.
    void Discard();

private:
    int m_fd = -1;
    std::string m_target;
    std::string m_temp;
};

// Writes all of buf, continuing short writes; false on an error.
bool WriteAll(int fd, const char *buf, size_t len);

// Overwrites a stored secret (a client's password) before it is cleared.
void Wipe(std::string &secret);

}  // namespace kpzft

#endif
