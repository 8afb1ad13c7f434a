#include "sys/stage_trace.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace sys::detail {

namespace {

int open_stage_trace()
{
    char const* path = std::getenv("QV_STAGE_TRACE");
    if (!path || !*path) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}

// Constant-initialised, so a mark made by another file's static initialiser before this one
// runs finds the trace off rather than descriptor 0. Opened before main runs, so threads never
// see it change.
int stage_trace_fd = -1;

namespace {
[[maybe_unused]] bool const stage_trace_opened = (stage_trace_fd = open_stage_trace(), true);
}

void write_stage_mark(char const* stage) noexcept
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[128];
    int const length = std::snprintf(line, sizeof line, "%s %ld %lld\n", stage, long(::syscall(SYS_gettid)),
                                     static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    if (length <= 0) return;
    // One write of a short line to a file opened for appending: lines of several threads never mix.
    [[maybe_unused]] auto const written = ::write(stage_trace_fd, line, std::size_t(length));
}

}
