/*
 * Prints the broken invariant to stderr and aborts; the flush comes first because abort need not
 * write out buffered streams.
 */
#include "sys/verify.hpp"

#include <cstdio>
#include <cstdlib>

namespace sys {

void verification_failed(char const* expression, char const* message, char const* file, int line)
{
    if (message)
        std::fprintf(stderr, "quorvex: broken invariant at %s:%d: %s (%s)\n", file, line, message,
                     expression);
    else
        std::fprintf(stderr, "quorvex: broken invariant at %s:%d: %s\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}

}
