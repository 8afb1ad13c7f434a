#pragma once
// A pane's incremental search over its scrollback and screen: the options that live for the
// pane's life, the bar that is open or not, how a query becomes a pattern, and one search step
// against the terminal model, read at once or in slices that end where it would have ended read
// at once. The current match is shown as the terminal's selection. Main thread; a step and each
// of its slices run with the terminal lock held by the caller.

#include "vt/search.hpp"
#include "vt/search_index.hpp"
#include "vt/terminal.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal {

// Who opened the bar. The low bit is the default direction of a step (1 toward newer lines), so
// the scrollback bar searches toward older lines by default.
enum class SearchMode : std::uint8_t { Backward = 0, Forward = 1, Scrollback = 2 };

[[nodiscard]] constexpr vt::Direction default_direction(SearchMode mode)
{
    return (static_cast<std::uint8_t>(mode) & 1) ? vt::Direction::Right : vt::Direction::Left;
}

enum class SearchOption : std::uint8_t { Regex, CaseSensitive, WholeWord };

// Where a step starts: at the mode's default origin, or next to the current match.
enum class SearchFrom : std::uint8_t { Origin, CurrentMatch };

// What an open bar still has to read of a step that its first slice did not finish.
struct PendingSearch {
    std::shared_ptr<vt::RegexSearch const> regex;
    vt::SearchProgress progress;
    vt::Direction direction;
    SearchFrom from;
};

// The open bar.
struct SearchBar {
    std::string query;
    std::optional<vt::Match> current; // both ends inclusive
    bool invalid { false };           // the last step could not build the pattern
    SearchMode mode { SearchMode::Scrollback };
    // What the steps of this bar learnt about the history, and the literal pattern it was learnt
    // for (empty after a regular expression or a whole-word search, which a longer query need not
    // narrow).
    vt::SearchIndex index {};
    std::string literal_pattern {};
    // The step still being read, slice by slice (see search_continue); none once it ended.
    std::optional<PendingSearch> pending {};
    // Steps from the current match asked for while a step was still being read, taken in turn
    // once it ends, as they would have been had each step ended at once.
    std::deque<vt::Direction> queued {};

    [[nodiscard]] bool searching() const { return pending.has_value(); }
};

// One per pane. The options belong to the pane, not the bar: they keep their values while the bar
// is closed and when it opens again.
struct PaneSearch {
    std::optional<SearchBar> bar; // none while the bar is closed
    bool regex { false };
    bool case_sensitive { false };
    bool whole_word { false };

    [[nodiscard]] bool is_open() const { return bar.has_value(); }
    // Flips one option; returns its new value.
    bool toggle(SearchOption option);
    [[nodiscard]] bool option(SearchOption option) const;
};

// The pattern of `query` under the options: literal unless `regex` (the fourteen metacharacters
// $()*+.?[\]^{|} escaped), wrapped in ASCII word boundaries for `whole_word`, and prefixed with
// (?-i) or (?i) for the case option.
[[nodiscard]] std::string search_regex(PaneSearch const& options, std::string_view query);

// The cell after `point` (toward newer lines: the next column, or column 0 of the next line from
// the last column) or before it. Past either end of the buffer it wraps to the other end, so that
// stepping on from a match in the oldest or the newest cell goes round instead of finding that
// match again; a line beyond the screen is limited to the screen's last cell.
[[nodiscard]] vt::Point neighbour_cell(vt::Point point, vt::Terminal const& terminal, vt::Direction direction);

// One step of an open bar, the terminal locked by the caller. An empty query clears the match and
// the selection; a pattern that does not compile also sets `invalid`; otherwise the nearest match
// from the origin in `direction` (wrapping at the buffer's ends) becomes the current match and the
// terminal's selection, and is scrolled to the middle of the view when it lies outside it. Without
// a match the selection stays and the current match is none. Nothing when the bar is closed.
// The step reads no more than `first` allows: when that is not the whole buffer the bar is left
// `searching()` and search_continue reads the rest. A step from the origin drops any step still
// being read; a step from the current match asked for meanwhile waits for it to end.
void search_step(PaneSearch& search, vt::Terminal& terminal, vt::Direction direction, SearchFrom from,
                 vt::SearchLimit const& first = {});

// Reads on within `limit` with the step the bar is still reading, the terminal locked by the
// caller; when it ends, its match is shown as search_step shows one, and the steps queued
// meanwhile follow. Returns whether the bar is still searching.
bool search_continue(PaneSearch& search, vt::Terminal& terminal, vt::SearchLimit const& limit);

// The first slice of a step typed into the bar: the screen and a thousand lines beyond it, about
// what a user reads around the view, read whatever the time so that the match near the view is
// shown in the frame of the key.
[[nodiscard]] vt::SearchLimit near_slice(vt::Terminal const& terminal);

}
