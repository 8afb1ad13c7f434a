#pragma once
// The short human form of a duration, shown by the pane (a skipped startup command) and by the
// desktop notification of a finished command.

#include <chrono>
#include <string>

namespace sys {

// Below a second "{ms}ms"; below a minute "{s.s}s" with one decimal; below an hour "{m}m{ss}s";
// from an hour on "{h}h{mm}m".
[[nodiscard]] std::string format_duration(std::chrono::nanoseconds duration);

}
