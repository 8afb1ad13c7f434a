#pragma once
// Regular-expression search over the grid and its history, both ways, wrapping at the ends. The
// pattern is RE2 syntax (linear time on any input) plus the forms (?i), (?-i) and (?-u:\b), which
// are translated to what RE2 spells otherwise. Matches may cross soft-wrapped row ends.

#include "vt/index.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vt {

// A match from its first to its last cell, inclusive.
struct Match {
    Point start;
    Point end;

    bool operator==(Match const&) const = default;
};

// Where a search that stopped before its end goes on: made by Terminal::search_begin and moved on
// by Terminal::search_resume, so that a long history can be read in slices with other work in
// between. Lines are kept by their absolute number: output that scrolls the screen or drops old
// history between two slices leaves it valid (rows dropped meanwhile are simply not read); a
// resize that rewraps the history, a cleared history or a switch of screens makes it stale.
struct SearchProgress {
    Direction direction = Direction::Left;
    AbsoluteLine origin_line;
    Column origin_column;
    AbsoluteLine start;  // the first row of the logical line holding the origin
    AbsoluteLine next;   // the first row of the logical line to read next
    AbsoluteLine end;    // just past the screen's last row when the last slice ended
    std::size_t rows_seen = 0;
    // Rows to read at most: the caller's limit, or the buffer once round, grown by the rows
    // output added between slices up to twice the buffer (so that output that never stops
    // cannot keep a search going for ever).
    std::size_t budget = 0;
    std::size_t most_budget = 0;
    bool first_visit = true;
    std::uint64_t history_id = 0;
};

// How much of a search one call of Terminal::search_resume may read: at most `rows` rows, and
// nothing more once `deadline` has passed (the time is looked at before each line, so a call may
// overrun it by the reading of one line or of one batch of the index).
struct SearchLimit {
    std::size_t rows = std::numeric_limits<std::size_t>::max();
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

enum class SearchStatus : std::uint8_t {
    Found,      // `match` holds the nearest match
    NotFound,   // the whole buffer (or the begin call's limit) was read without a match
    Unfinished, // the slice ended first: call search_resume again
    Stale,      // the history was rewritten under the search: begin it again
};

class RegexSearch {
public:
    // None when the pattern does not compile.
    static std::optional<RegexSearch> create(std::string_view pattern);

    RegexSearch(RegexSearch&&) noexcept;
    RegexSearch& operator=(RegexSearch&&) noexcept;
    ~RegexSearch();

    re2::RE2 const& regex() const { return *m_regex; }

private:
    explicit RegexSearch(std::unique_ptr<re2::RE2> regex);
    std::unique_ptr<re2::RE2> m_regex;
};

struct SearchOutcome {
    SearchStatus status = SearchStatus::NotFound;
    std::optional<Match> match;
};

// Rewrites the inline forms RE2 lacks: (?-u:\b) and (?-u:\B) become \b and \B (RE2's are
// ASCII-only already) and any other (?-u: group becomes a plain group. (?i) and (?-i) pass as
// they are.
std::string translate_pattern(std::string_view pattern);

}
