#include "sys/heap_reserve.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace sys {

bool reserve_huge_heap(std::size_t bytes)
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t { 2 } << 20;
    // glibc's largest threshold: a block under it comes from the heap, not a mapping of its own.
    constexpr std::size_t mapped_from = std::size_t { 32 } << 20;
    if (bytes == 0 || bytes >= mapped_from)
        return false;
    // Freeing the block leaves it in the heap only under a trim threshold above it; both values
    // are the ones the software renderer's frames want anyway (see the Vulkan context).
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapped_from));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * mapped_from));
    auto const end_before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    void* const block = std::malloc(bytes);
    if (!block)
        return false;
    auto const end_after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    auto const start = reinterpret_cast<std::uintptr_t>(block);
    bool advised = false;
    // Only what the brk heap grew by for the block is memory no one has touched yet; a block
    // from elsewhere (a sanitizer's allocator, a mapping) is left alone. The header page and
    // the old free top are touched already: the range starts at the next huge page after them.
    if (end_after > end_before && start < end_after && start + bytes <= end_after) {
        auto const fresh = std::max(start + 4096, end_before);
        auto const from = (fresh + huge_page - 1) & ~(huge_page - 1);
        auto const to = (start + bytes) & ~(huge_page - 1);
        if (to > from)
            advised = ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0;
    }
    std::free(block);
    return advised;
#else
    (void)bytes;
    return false;
#endif
}

}
