// The main heap's huge-page stretch: the advice lands on fresh heap memory, and that memory stays
// the heap's free top for later allocations rather than going back to the system.

#include "sys/heap_reserve.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace sys {
namespace {

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps; empty when none does.
std::string mapping_flags(void const* address)
{
    auto const wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> start >> dash >> end && dash == '-') {
            inside = wanted >= start && wanted < end;
            continue;
        }
        if (inside && line.starts_with("VmFlags:"))
            return line;
    }
    return {};
}

TEST(HeapReserve, AdvisesFreshHeapThatLaterAllocationsUse)
{
    EXPECT_FALSE(reserve_huge_heap(0));
    EXPECT_FALSE(reserve_huge_heap(std::size_t { 32 } << 20)) << "would be mapped on its own";

    if (!reserve_huge_heap(std::size_t { 12 } << 20))
        GTEST_SKIP() << "not glibc's brk heap here (a sanitizer's allocator)";
    // Cut from the freed block: inside the advised range, not a mapping of its own nor memory
    // given back and grown again.
    void* const block = std::malloc(std::size_t { 6 } << 20);
    ASSERT_NE(block, nullptr);
    void* const inside = static_cast<char*>(block) + (std::size_t { 4 } << 20);
    EXPECT_NE(mapping_flags(inside).find(" hg"), std::string::npos) << mapping_flags(inside);
    std::free(block);
}

}
}
