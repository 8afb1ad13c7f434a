#pragma once
// Invariant checks. A broken invariant stops the program with file, line and message; these are
// never used for anything a child process, a file or the user can trigger.

namespace sys {

[[noreturn]] void verification_failed(char const* expression, char const* message, char const* file,
                                      int line);

}

#define QV_VERIFY(expression)                                                                    \
    do {                                                                                         \
        if (!(expression)) [[unlikely]]                                                          \
            ::sys::verification_failed(#expression, nullptr, __FILE__, __LINE__);                \
    } while (0)

#define QV_VERIFY_MSG(expression, message)                                                       \
    do {                                                                                         \
        if (!(expression)) [[unlikely]]                                                          \
            ::sys::verification_failed(#expression, message, __FILE__, __LINE__);                \
    } while (0)

#define QV_UNREACHABLE() ::sys::verification_failed("unreachable", nullptr, __FILE__, __LINE__)
