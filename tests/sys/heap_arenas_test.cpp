// The heap's arena bound: threads that allocate at the same time share the few arenas allowed,
// where each would have made one of its own and kept it for the life of the process.

#include "sys/heap_arenas.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sys {
namespace {

#if defined(__GLIBC__)
// The allocator's arenas, from its own report.
int arena_count()
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    if (!stream)
        return -1;
    malloc_info(0, stream);
    std::fclose(stream);
    std::string const report(text, size);
    std::free(text);
    int count = 0;
    for (auto at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1))
        ++count;
    return count;
}
#endif

TEST(HeapArenas, ThreadsAllocatingAtOnceShareTheBoundedArenas)
{
    EXPECT_FALSE(bound_heap_arenas(0));
#if defined(__GLIBC__)
    if (!bound_heap_arenas(2))
        GTEST_SKIP() << "not glibc's allocator here, or its settings are the user's";
    // Each thread holds a block past the per-thread cache until all of them hold one: all are
    // in the allocator at once, as a window's pane readers, pool and driver are.
    constexpr int threads = 12;
    std::barrier holding(threads);
    std::vector<std::thread> started;
    for (int i = 0; i < threads; ++i)
        started.emplace_back([&] {
            void* const block = std::malloc(std::size_t { 64 } << 10);
            holding.arrive_and_wait();
            std::free(block);
        });
    for (auto& thread : started)
        thread.join();
    int const arenas = arena_count();
    ASSERT_GT(arenas, 0);
    EXPECT_LE(arenas, 2);
#else
    GTEST_SKIP() << "not glibc";
#endif
}

}
}
