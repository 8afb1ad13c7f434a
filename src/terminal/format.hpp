#pragma once
// Short human forms of values that the session and the pane both show.

#include <chrono>
#include <string>

namespace quorvex::terminal {

// Below a second "{ms}ms"; below a minute "{s.s}s" with one decimal; below an hour "{m}m{ss}s";
// from an hour on "{h}h{mm}m".
[[nodiscard]] std::string format_duration(std::chrono::nanoseconds duration);

}
