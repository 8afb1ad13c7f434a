#pragma once
// The command history's list: the commands the panes' logs recorded, each once at its latest
// run, ranked against a query with a preference for commands run in the active pane's
// directory. A command keeps its exact bytes for a re-run (a here-document's lines stay lines);
// the list shows and matches a one-line form in which each line break is a visible mark and
// other control characters are blanks.

#include "app/overlay.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::app {

// Beside an entry only known from the screen.
inline constexpr std::string_view history_screen_only_tag = "screen only · no re-run";
// Said when such an entry is chosen.
inline constexpr std::string_view history_not_rerunnable
    = "not run: only the screen's view of this command was logged, not the text the shell ran";

// The longest shown form the list shows whole, wrapped in its chosen row; a longer entry is
// listed cut and neither run nor inserted, since the user could not see all it would run.
inline constexpr std::size_t history_whole_characters = 600;
inline constexpr std::string_view history_too_long
    = "not run: the command is too long to show whole in the list";
// Whether `entry`'s shown form fits history_whole_characters.
[[nodiscard]] bool shows_whole(HistoryEntry const& entry);

// `command` with every C0 control, DEL and C1 control replaced by a space, and ill-formed UTF-8
// by U+FFFD: a logged line can never smuggle a carriage return or an escape sequence into the
// pane it is typed into.
[[nodiscard]] std::string sanitize_command(std::string_view command);

// Finished commands first, the latest end first, then those still running; each command text
// (compared byte for byte) kept once, where its most recent run puts it, and offered for a
// re-run when any of its runs logged it exactly. Fills in each entry's shown form.
[[nodiscard]] std::vector<HistoryEntry> gather_history(std::vector<HistoryEntry> logged);

// The entries whose shown form matches `query`, ranked by twice the match score plus one when the
// entry ran in `active_directory`; ties keep the more recent entry first. No limit.
[[nodiscard]] std::vector<palette::FinderHit> rank_history(std::vector<HistoryEntry> const& entries,
                                                           std::string_view query,
                                                           std::optional<std::string> const& active_directory);

}
