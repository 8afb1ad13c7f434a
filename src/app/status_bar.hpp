#pragma once
// The texts of the status bar's segments, apart from the drawing (status_bar.cpp).

#include "git/query.hpp"
#include "terminal/command_log.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace quorvex::app {

// "COPY", "VISUAL", "V-LINE" or "V-BLOCK" for copy-mode kinds 0 to 3; empty outside copy mode.
[[nodiscard]] std::string copy_mode_badge(std::optional<int> kind);

// The branch glyph, the branch, then " ●" when dirty, " ⇡{ahead}" and " ⇣{behind}" when above 0.
[[nodiscard]] std::string git_segment_text(StatusGitInfo const& git);

struct CommandSegment {
    std::string text;
    bool failed { false };
    bool operator==(CommandSegment const&) const = default;
};

// "⟳ {first line}  {elapsed}" while a command runs; else "✗ {status} · {duration}" when the
// newest finished command failed; else none.
[[nodiscard]] std::optional<CommandSegment> command_segment(terminal::CommandLog const& log,
                                                            std::chrono::steady_clock::time_point now);

}
