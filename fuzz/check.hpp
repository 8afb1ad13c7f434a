#pragma once
// The one way a fuzz target reports a broken invariant: a line naming the place and what broke,
// then abort, which libFuzzer records as a crash with the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace fuzz {

inline void check(bool condition, char const* what, std::source_location where = std::source_location::current())
{
    if (!condition) {
        std::fprintf(stderr, "%s:%u: %s\n", where.file_name(), unsigned(where.line()), what);
        std::abort();
    }
}

}
