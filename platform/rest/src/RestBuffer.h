// Storage of request bodies and serialised responses. Blocks of kMappedBytes
// or more are mapped from the system one by one and unmapped when released:
// a large request leaves nothing behind in the allocator arena of the
// threads that read, handled or answered it, whatever the allocator's own
// threshold for mapping has become.
#ifndef REST_BUFFER_H
#define REST_BUFFER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>

#include <memory>
#include <new>
#include <string>

namespace rest {

constexpr size_t kMappedBytes = 256u * 1024u;

template <typename T>
struct MappedLargeAllocator {
    using value_type = T;

    MappedLargeAllocator() noexcept = default;
    template <typename U>
    MappedLargeAllocator(const MappedLargeAllocator<U> &) noexcept
    {
    }

    T *allocate(size_t n)
    {
        if (n >= kMappedBytes / sizeof(T)) {
            if (n > SIZE_MAX / sizeof(T)) {
                throw std::bad_alloc();
            }
            void *p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) {
                throw std::bad_alloc();
            }
            return static_cast<T *>(p);
        }
        return std::allocator<T>().allocate(n);
    }

    // n is what allocate was given for p, so both take the same way.
    void deallocate(T *p, size_t n) noexcept
    {
        if (n >= kMappedBytes / sizeof(T)) {
            (void)munmap(p, n * sizeof(T));
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }

    friend bool operator==(const MappedLargeAllocator &, const MappedLargeAllocator &) noexcept { return true; }
    friend bool operator!=(const MappedLargeAllocator &, const MappedLargeAllocator &) noexcept { return false; }
};

// Bytes of a request body or of a whole response.
using Bytes = std::basic_string<char, std::char_traits<char>, MappedLargeAllocator<char>>;

} // namespace rest

#endif // REST_BUFFER_H
