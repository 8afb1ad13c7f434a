#pragma once
// The command history's list: the commands the panes' logs recorded, each once at its latest
// run, ranked against a query with a preference for commands run in the active pane's
// directory. Command lines come from program output (the shell's marks), so control characters
// are blanked before a command is shown, typed or run.

#include "app/overlay.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::app {

// `command` with every C0 control, DEL and C1 control replaced by a space, and ill-formed UTF-8
// by U+FFFD: a logged line can never smuggle a carriage return or an escape sequence into the
// pane it is typed into.
[[nodiscard]] std::string sanitize_command(std::string_view command);

// Finished commands first, the latest end first, then those still running; each command text
// kept once, where its most recent run puts it. Texts are sanitised first.
[[nodiscard]] std::vector<HistoryEntry> gather_history(std::vector<HistoryEntry> logged);

// The entries matching `query`, ranked by twice the match score plus one when the entry ran in
// `active_directory`; ties keep the more recent entry first. No limit.
[[nodiscard]] std::vector<palette::FinderHit> rank_history(std::vector<HistoryEntry> const& entries,
                                                           std::string_view query,
                                                           std::optional<std::string> const& active_directory);

}
