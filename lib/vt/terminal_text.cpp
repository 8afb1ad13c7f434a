// Reading text back out of the terminal: selection and range text, word and line boundaries, and
// regular-expression search.

#include "vt/search.hpp"
#include "vt/search_index.hpp"
#include "vt/terminal.hpp"

#include "sys/unicode.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace vt {

namespace {

// Removes only U+0020 from the end, so tabs and other blanks stay, and a text of nothing but
// spaces becomes empty.
void trim_trailing_blanks(std::string& text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
}

// Turns UTF-8 into code points so that a cell's char32_t can be looked up in it directly. The loop
// relies on decode_utf8 giving a length of at least one for non-empty text, since that alone
// shortens `text`.
std::u32string decode(std::string_view text)
{
    std::u32string out;
    while (!text.empty()) {
        auto decoded = sys::unicode::decode_utf8(text);
        out.push_back(decoded.code_point);
        text.remove_prefix(decoded.length);
    }
    return out;
}

}

// Text of a running range, both ends inclusive. Lines are clamped to those the grid holds, and a
// start line below the end line gives an empty string because the loop never runs. `start` must
// come before `end`; unlike block_to_string, nothing here puts them in order.
std::string Terminal::bounds_to_string(Point start, Point end) const
{
    std::string out;
    Grid const& grid = *m_grid;
    start.line = std::max(start.line, topmost_line());
    end.line = std::min(end.line, bottommost_line());
    for (Line line = start.line; line <= end.line; line += 1) {
        Row const& row = grid[line];
        std::size_t from = line == start.line ? start.column.value : 0;
        // `to` is exclusive: an end column of 4 gives 5. Rows before the last are read to their
        // full width.
        std::size_t to = line == end.line ? std::min(end.column.value + 1, columns()) : columns();
        // A range starting on the right half of a wide character includes the character.
        if (from > 0 && from < columns() && row[Column { from }].has(CellFlags::WideCharSpacer))
            --from;
        std::string segment;
        row.append_text(segment, Column { from }, Column { to });
        // A soft-wrapped row runs on into the next, so it gets no line break and keeps its
        // trailing blanks, which are part of the text there. The last row never counts as
        // continuing, so its blanks are trimmed even if it wraps.
        bool continues = line != end.line && row.wrapped() && to == columns();
        if (continues) {
            out += segment;
            continue;
        }
        trim_trailing_blanks(segment);
        out += segment;
        if (line != end.line)
            out += '\n';
    }
    return out;
}

// Text of a rectangle given by two opposite corners in any order. Unlike bounds_to_string, it
// ignores soft wraps: each row is trimmed and ends its own line, since neighbouring rows of a
// block are not running text.
std::string Terminal::block_to_string(Point start, Point end) const
{
    std::string out;
    Grid const& grid = *m_grid;
    // Corners at columns 7 and 3 give `from` 3 and an exclusive `to` of 8.
    std::size_t from = std::min(start.column.value, end.column.value);
    std::size_t to = std::min(std::max(start.column.value, end.column.value) + 1, columns());
    Line first = std::max(std::min(start.line, end.line), topmost_line());
    Line last = std::min(std::max(start.line, end.line), bottommost_line());
    for (Line line = first; line <= last; line += 1) {
        std::string segment;
        grid[line].append_text(segment, Column { from }, Column { to });
        trim_trailing_blanks(segment);
        out += segment;
        if (line != last)
            out += '\n';
    }
    return out;
}

// None when there is no selection or when it yields no range; an empty string is still possible
// for a range that covers only blanks.
std::optional<std::string> Terminal::selection_to_string() const
{
    if (!m_selection)
        return std::nullopt;
    auto range = m_selection->to_range(*this);
    if (!range)
        return std::nullopt;
    switch (m_selection->type()) {
    case SelectionType::Block:
        return block_to_string(range->start, range->end);
    case SelectionType::Lines:
        // bounds_to_string puts breaks only between rows, so the final one of a whole-line
        // selection is added here.
        return bounds_to_string(range->start, range->end) + "\n";
    case SelectionType::Simple:
    case SelectionType::Semantic:
        return bounds_to_string(range->start, range->end);
    }
    return std::nullopt;
}

// Boundaries -------------------------------------------------------------------------------------

Point Terminal::line_search_left(Point point) const
{
    // The wrapped flag sits on the row that continues, not on the continuation, so the row above
    // tells whether this one belongs to it.
    while (point.line > topmost_line() && (*m_grid)[point.line - 1].wrapped())
        point.line -= 1;
    point.column = Column { 0 };
    return point;
}

Point Terminal::line_search_right(Point point) const
{
    // Here the row's own flag decides. Stopping at the bottommost line keeps a wrapped last row
    // from leading past the grid.
    while (point.line < bottommost_line() && (*m_grid)[point.line].wrapped())
        point.line += 1;
    point.column = last_column();
    return point;
}

// Finds the first cell of the word around `point`, crossing a row's edge only where the row above
// soft-wraps into it.
Point Terminal::semantic_search_left(Point point) const
{
    std::u32string separators = decode(m_options.semantic_escape_chars);
    auto is_separator = [&](Point p) {
        char32_t c = (*m_grid)[p.line][p.column].character();
        return separators.find(c) != std::u32string::npos;
    };
    // The right half of a wide character is only a spacer, so the test below has to look at the
    // cell to its left, which holds the character.
    if ((*m_grid)[point.line][point.column].has(CellFlags::WideCharSpacer) && point.column.value > 0)
        point.column -= 1;
    // Starting on a separator selects just that cell; semantic_search_right does the same, so both
    // ends agree.
    if (is_separator(point))
        return point;
    while (true) {
        Point previous = point;
        if (previous.column.value > 0) {
            previous.column -= 1;
        } else if (previous.line > topmost_line() && (*m_grid)[previous.line - 1].wrapped()) {
            previous = Point { previous.line - 1, last_column() };
        } else {
            break;
        }
        Cell const& cell = (*m_grid)[previous.line][previous.column];
        // Spacers hold no character of their own to test, so they are stepped over without
        // consulting the separators.
        if (cell.has(CellFlags::WideCharSpacer) || cell.has(CellFlags::LeadingWideCharSpacer)) {
            point = previous;
            continue;
        }
        // `point` still names the last cell accepted, so the separator is left out.
        if (is_separator(previous))
            break;
        point = previous;
    }
    return point;
}

// Mirror of semantic_search_left: returns the last cell of the word, following soft wraps
// downward.
Point Terminal::semantic_search_right(Point point) const
{
    std::u32string separators = decode(m_options.semantic_escape_chars);
    auto is_separator = [&](Point p) {
        char32_t c = (*m_grid)[p.line][p.column].character();
        return separators.find(c) != std::u32string::npos;
    };
    if (is_separator(point))
        return point;
    while (true) {
        Point next = point;
        if (next.column < last_column()) {
            next.column += 1;
        } else if (next.line < bottommost_line() && (*m_grid)[next.line].wrapped()) {
            next = Point { next.line + 1, Column { 0 } };
        } else {
            break;
        }
        Cell const& cell = (*m_grid)[next.line][next.column];
        // The spacer after a wide character is taken into the word, so the returned end covers
        // both halves.
        if (cell.has(CellFlags::WideCharSpacer) || cell.has(CellFlags::LeadingWideCharSpacer)) {
            point = next;
            continue;
        }
        if (is_separator(next))
            break;
        point = next;
    }
    return point;
}

// Finds the partner of the bracket at `point`; none if the cell holds no bracket or the grid ends
// first. Only brackets of the same kind are counted, so in "(a]b)" the "]" is ignored.
std::optional<Point> Terminal::bracket_search(Point point) const
{
    static constexpr std::u32string_view open = U"([{";
    // Must list the partners in the same order as `open`, because one index serves both: "[" is at
    // 1 in the first and "]" at 1 in the second.
    static constexpr std::u32string_view close = U")]}";
    char32_t start = (*m_grid)[point.line][point.column].character();
    auto forward_index = open.find(start);
    auto backward_index = close.find(start);
    if (forward_index == std::u32string_view::npos && backward_index == std::u32string_view::npos)
        return std::nullopt;
    bool forward = forward_index != std::u32string_view::npos;
    char32_t match = forward ? close[forward_index] : open[backward_index];
    // Open pairs of the same kind passed so far. From the first bracket of "(a(b)c)", the second
    // "(" raises it to 1, the first ")" lowers it to 0, and the last ")" is then the match.
    std::size_t depth = 0;
    Point p = point;
    while (true) {
        // The position moves before it is tested, so the starting bracket never counts itself.
        // Rows are crossed whether or not they wrap, since a pair may span many lines.
        if (forward) {
            if (p.column < last_column()) {
                p.column += 1;
            } else if (p.line < bottommost_line()) {
                p = Point { p.line + 1, Column { 0 } };
            } else {
                return std::nullopt;
            }
        } else {
            if (p.column.value > 0) {
                p.column -= 1;
            } else if (p.line > topmost_line()) {
                p = Point { p.line - 1, last_column() };
            } else {
                return std::nullopt;
            }
        }
        char32_t c = (*m_grid)[p.line][p.column].character();
        if (c == match) {
            if (depth == 0)
                return p;
            --depth;
        } else if (c == start) {
            ++depth;
        }
    }
}

// Search -----------------------------------------------------------------------------------------

namespace {

// One logical line (rows joined where they soft-wrap) as text, with the cell of every character.
struct LogicalLine {
    Line first;
    Line last;
    std::string text;
    // Must be ordered by offset, as point_at searches it by bisection.
    std::vector<TextCell> cells;

    // The cell whose text contains `byte`: the last one that starts at or before it. With offsets
    // 0, 1 and 4, byte 2 finds 4 as the first later offset and steps back to the cell at 1.
    // `cells` must not be empty.
    Point point_at(std::size_t byte) const
    {
        auto it = std::upper_bound(cells.begin(), cells.end(), byte,
            [](std::size_t offset, TextCell const& cell) { return offset < cell.offset; });
        return it == cells.begin() ? cells.front().point : std::prev(it)->point;
    }
};

// `first` must be the row where the logical line starts; otherwise the text lacks its beginning
// and a match across that wrap is missed.
LogicalLine read_logical_line(Grid const& grid, Line first, Line bottommost)
{
    LogicalLine line;
    line.first = first;
    line.last = append_logical_line(grid, first, bottommost, line.text, &line.cells);
    return line;
}

// The last row of the logical line starting at `first`, without reading its text.
Line logical_line_last(Grid const& grid, Line first, Line bottommost)
{
    Line last = first;
    // Stops at the bottommost row even when that row is flagged as wrapped.
    while (last < bottommost && grid[last].wrapped())
        last += 1;
    return last;
}

// Byte offsets into the line's text, `end` exclusive.
struct FoundMatch {
    std::size_t start;
    std::size_t end;
};

// Every non-empty, non-overlapping match of the line, leftmost first.
std::vector<FoundMatch> all_matches(re2::RE2 const& regex, std::string const& text)
{
    std::vector<FoundMatch> found;
    std::size_t position = 0;
    // The whole text is passed along with a start offset, rather than a shortened piece, so that
    // assertions such as \b still see what precedes `position`.
    re2::StringPiece piece(text);
    re2::StringPiece group;
    while (position <= text.size()) {
        if (!regex.Match(piece, position, text.size(), re2::RE2::UNANCHORED, &group, 1))
            break;
        auto start = static_cast<std::size_t>(group.data() - text.data());
        auto end = start + group.size();
        // An empty match would leave `position` in place for ever, so the search moves on by a
        // byte. For a* on "baa": empty at 0, then 1 to 3 is kept, then empty at 3 moves to 4 and
        // ends the loop.
        if (end == start) {
            position = start + 1;
            continue;
        }
        found.push_back({ start, end });
        position = end;
    }
    return found;
}

}

// Runs a search in a single call. The status is dropped, so a caller sees none for every outcome
// but a found match.
std::optional<Match> Terminal::search_next(RegexSearch const& regex, Point origin, Direction direction,
    std::optional<std::size_t> max_lines, SearchIndex* index) const
{
    auto progress = search_begin(origin, direction, max_lines);
    return search_resume(regex, progress, SearchLimit {}, index).match;
}

// Reads no text; it only records where the search stands for search_resume. Positions are kept as
// absolute lines, which can be mapped back to the grid after more output has arrived.
SearchProgress Terminal::search_begin(Point origin, Direction direction, std::optional<std::size_t> max_lines) const
{
    Grid const& grid = *m_grid;
    origin.line = std::clamp(origin.line, topmost_line(), bottommost_line());
    origin.column = std::min(origin.column, last_column());
    SearchProgress progress;
    progress.direction = direction;
    progress.origin_line = grid.absolute(origin.line);
    progress.origin_column = origin.column;
    // Searching goes by whole logical lines, so it starts at the first row of the one holding the
    // origin.
    progress.start = grid.absolute(line_search_left(origin).line);
    progress.next = progress.start;
    progress.end = AbsoluteLine { grid.absolute(bottommost_line()).value + 1 };
    progress.budget = max_lines.value_or(total_lines());
    // A limit given by the caller is fixed. Without one the budget may grow with new output, but
    // only to double: 1000 rows at the start allow at most 2000, so steady output can't keep a
    // search going for ever.
    progress.most_budget = max_lines ? progress.budget : 2 * progress.budget;
    progress.history_id = grid.history_id();
    return progress;
}

// Reads logical lines from `progress.next` in the search's direction, wrapping at the grid's ends,
// until a match, the budget, the slice limit or a return to the starting line. That line is
// visited twice: first for the part on the search's side of the origin, last for the rest.
SearchOutcome Terminal::search_resume(RegexSearch const& regex, SearchProgress& progress, SearchLimit const& limit,
    SearchIndex* index) const
{
    Grid const& grid = *m_grid;
    if (grid.history_id() != progress.history_id)
        return { SearchStatus::Stale, std::nullopt };
    Line const topmost = topmost_line();
    Line const bottommost = bottommost_line();
    Direction const direction = progress.direction;
    auto const dropped = [&](AbsoluteLine line) { return line.value < grid.dropped_lines(); };

    // Back to lines of the grid as it is now. The line the search began on may have been dropped
    // since it was read: then no line is equal to it and the row budget ends the search.
    auto const origin_line = grid.line_of(progress.origin_line);
    // The first visit compares matches with the origin, which can't be done once its row is gone.
    if (!origin_line && progress.first_visit)
        return { SearchStatus::Stale, std::nullopt };
    Point const origin { origin_line.value_or(topmost), progress.origin_column };
    // The lowest line number stands for a start row that is gone; it equals no row, so `revisit`
    // stays false.
    Line const start_line = grid.line_of(progress.start).value_or(Line { std::numeric_limits<std::int32_t>::min() });
    Line line;
    if (auto const next = grid.line_of(progress.next)) {
        line = *next;
    } else if (dropped(progress.next)) {
        // The rows the search was about to read left the history: toward older lines nothing is
        // left before the wrap; toward newer ones the oldest row still kept comes next.
        line = direction == Direction::Right ? topmost : line_search_left(Point { bottommost, Column { 0 } }).line;
    } else {
        return { SearchStatus::Stale, std::nullopt };
    }

    AbsoluteLine const end { grid.absolute(bottommost).value + 1 };
    // Rows added since the last slice extend the budget: 50 new rows turn 1000 into 1050, up to
    // `most_budget`.
    if (end > progress.end) {
        auto const added = static_cast<std::size_t>(end.value - progress.end.value);
        progress.budget = std::min(progress.budget + added, progress.most_budget);
        progress.end = end;
    }
    std::size_t const budget = progress.budget;
    std::size_t rows_seen = progress.rows_seen;
    bool first_visit = progress.first_visit;
    bool const timed = limit.deadline != std::chrono::steady_clock::time_point::max();
    std::size_t rows_this_slice = 0;
    std::size_t steps = 0;
    // Every exit past this point goes through here, so that `progress` matches the work done.
    // `line` is captured by reference and becomes the place to resume, so it must already name the
    // next line to read when a slice ends unfinished.
    auto const finish = [&](SearchStatus status, std::optional<Match> match = std::nullopt) {
        progress.rows_seen = rows_seen;
        progress.first_visit = first_visit;
        progress.next = grid.absolute(line);
        return SearchOutcome { status, match };
    };
    while (true) {
        // Every call reads at least one line, so slices always move the search on.
        if (steps++ > 0) {
            // Whole logical lines are counted, so a slice may run somewhat over `limit.rows`.
            if (rows_this_slice >= limit.rows)
                return finish(SearchStatus::Unfinished);
            // The clock is read before every line: a line may stand for a batch of the index's
            // blocks, which takes far longer than reading the clock.
            if (timed && std::chrono::steady_clock::now() >= limit.deadline)
                return finish(SearchStatus::Unfinished);
        }
        bool revisit = !first_visit && line == start_line;
        // The index can only rule a line out; one it doesn't exclude is still read and matched
        // below. Without an index every line is read.
        if (index && !index->may_match(grid, line)) {
            if (revisit)
                return finish(SearchStatus::NotFound);
            first_visit = false;
            Line last = logical_line_last(grid, line, bottommost);
            std::size_t rows = static_cast<std::size_t>(last.value - line.value) + 1;
            if (direction == Direction::Right) {
                line = last + 1 > bottommost ? topmost : last + 1;
            } else {
                // Every line starting in the index's block up to this one holds no match either;
                // step over them unless the search began among them.
                Line const run_start = index->no_match_run_start(grid, line);
                // With `line` at 40 and a run starting at 32, 8 more rows count as seen and the
                // search goes on from 31. Jumping over `start_line` would skip the revisit that
                // ends the round.
                if (run_start < line && !(start_line >= run_start && start_line < line)) {
                    rows += static_cast<std::size_t>(line.value - run_start.value);
                    line = run_start;
                }
                line = line - 1 < topmost ? bottommost : line - 1;
                // The row reached may be the tail of a wrapped line, and reading has to begin at
                // its first row.
                line = line_search_left(Point { line, Column { 0 } }).line;
            }
            rows_seen += rows;
            rows_this_slice += rows;
            // Strictly greater, so a full round of a 1000-row grid, which brings the count to
            // exactly 1000, still leaves room for the revisit of the starting line.
            if (rows_seen > budget)
                return finish(SearchStatus::NotFound);
            continue;
        }
        LogicalLine logical = read_logical_line(grid, line, bottommost);
        auto matches = all_matches(regex.regex(), logical.text);
        auto to_match = [&](FoundMatch const& m) {
            // The end of a Match is inclusive, hence the last byte; all_matches drops empty
            // matches, so it never lies before the start.
            return Match { logical.point_at(m.start), logical.point_at(m.end - 1) };
        };
        if (direction == Direction::Right) {
            for (auto const& m : matches) {
                Match candidate = to_match(m);
                // A match starting exactly at the origin counts as found. One at column 3 with the
                // origin at 10 is passed over now and only turns up on the revisit.
                if (first_visit && candidate.start < origin)
                    continue;
                // Matches come leftmost first, so from here on all were already covered by the
                // first visit.
                if (revisit && candidate.start >= origin)
                    break;
                return finish(SearchStatus::Found, candidate);
            }
        } else {
            // Going left, the nearest match is the rightmost one, so the list is walked backwards
            // and the comparisons with the origin are reversed.
            for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
                Match candidate = to_match(*it);
                if (first_visit && candidate.start > origin)
                    continue;
                if (revisit && candidate.start <= origin)
                    break;
                return finish(SearchStatus::Found, candidate);
            }
        }
        // Back at the start with nothing left on the far side of the origin: the round is
        // complete.
        if (revisit)
            return finish(SearchStatus::NotFound);
        first_visit = false;
        std::size_t const rows = static_cast<std::size_t>(logical.last.value - logical.first.value) + 1;
        rows_seen += rows;
        rows_this_slice += rows;
        if (rows_seen > budget)
            return finish(SearchStatus::NotFound);
        if (direction == Direction::Right) {
            line = logical.last + 1;
            if (line > bottommost)
                line = topmost;
        } else {
            line = logical.first - 1;
            if (line < topmost)
                line = bottommost;
            // After wrapping to the bottommost row, or stepping up one, this finds the first row
            // of the logical line that `line` fell into.
            line = line_search_left(Point { line, Column { 0 } }).line;
        }
    }
}

}
