#pragma once
// Timestamps of the stages an input passes on its way to the screen (key read, bytes written to
// the terminal, echo read, frame drawn, frame handed to the display), for finding where latency
// goes. Off unless the environment variable QV_STAGE_TRACE names a file: then every mark appends
// one line "STAGE THREAD NANOSECONDS" to it (CLOCK_MONOTONIC, the clock of std::chrono's
// steady_clock, so a probe in another process can line its own times up with them). A mark
// costs one relaxed load when off; any thread may mark.

namespace sys {

namespace detail {
extern int stage_trace_fd;
void write_stage_mark(char const* stage) noexcept;
}

// `stage` is a short name without spaces, e.g. "x11.key".
inline void mark_stage(char const* stage) noexcept
{
    if (detail::stage_trace_fd >= 0) [[unlikely]]
        detail::write_stage_mark(stage);
}

}
