#include "scene/LargeArrays.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace cx {

namespace {

size_t PageSize()
{
    static const size_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? size_t(p) : size_t(4096);
    }();
    return page;
}

// The whole pages inside [p, p + bytes), or false when there are none.
bool InnerPages(void* p, size_t bytes, char*& from, size_t& length)
{
    const uintptr_t page = PageSize();
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) / page * page;
    if (p == nullptr || end <= start) return false;
    from = reinterpret_cast<char*>(start);
    length = size_t(end - start);
    return true;
}

} // namespace

void AdviseLargePages(void* p, size_t bytes)
{
    char* from;
    size_t length;
    // Below a large page there is nothing to gain.
    if (bytes >= (size_t(2) << 20) && InnerPages(p, bytes, from, length))
        ::madvise(from, length, MADV_HUGEPAGE);
}

void ReleasePages(void* p, size_t bytes)
{
    char* from;
    size_t length;
    if (InnerPages(p, bytes, from, length)) ::madvise(from, length, MADV_DONTNEED);
}

} // namespace cx
