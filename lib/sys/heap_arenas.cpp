#include "sys/heap_arenas.hpp"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sys {

bool bound_heap_arenas(int count)
{
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    if (count < 1 || std::getenv("GLIBC_TUNABLES") || std::getenv("MALLOC_ARENA_MAX"))
        return false;
    // glibc answers 1 once the value is taken; a sanitizer's allocator, which has no arenas,
    // answers otherwise.
    return mallopt(M_ARENA_MAX, count) == 1;
#else
    (void)count;
    return false;
#endif
}

bool return_free_heap()
{
#if defined(__GLIBC__)
    return malloc_trim(0) == 1;
#else
    return false;
#endif
}

}
