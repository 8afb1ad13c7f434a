// Vi-mode motions of the terminal's vi cursor.

#include "vt/terminal.hpp"

#include "sys/unicode.hpp"

#include <algorithm>

namespace vt {

namespace {

// Words are runs of cells of one class, so a change of class is a word boundary even where no
// blank lies between. Separator is produced only while `semantic` is true.
enum class CharClass : std::uint8_t { Blank, Separator, Word };

}

// Works on a copy of the vi cursor: the lambdas compute where a motion would land, the switch
// picks one, and the shared tail stores the result. A motion that cannot move leaves `point` as it
// was but still runs the tail. Outside vi mode nothing is touched.
void Terminal::vi_motion(ViMotion motion)
{
    if (!has_mode(Mode::ViMode))
        return;
    Grid const& grid = *m_grid;
    Line const topmost = topmost_line();
    Line const bottommost = bottommost_line();
    Column const last = last_column();
    Point point = m_vi_cursor;

    auto cell = [&](Point p) -> Cell const& { return grid[p.line][p.column]; };
    auto is_spacer = [&](Point p) {
        return cell(p).has(CellFlags::WideCharSpacer) || cell(p).has(CellFlags::LeadingWideCharSpacer);
    };
    auto is_blank = [&](Point p) {
        char32_t c = cell(p).character();
        return c == U' ' || c == U'\t' || c == 0;
    };
    // The separators are decoded from UTF-8 once per call, so that `classify` can compare whole
    // code points with a cell's character. The loop relies on each decode reporting a length of at
    // least one.
    std::u32string separators;
    for (std::string_view text = m_options.semantic_escape_chars; !text.empty();) {
        auto decoded = sys::unicode::decode_utf8(text);
        separators.push_back(decoded.code_point);
        text.remove_prefix(decoded.length);
    }
    // Captured by reference in `classify`, so the switch must set it before it calls a word
    // lambda. With '.' among the separators, w from the 'f' of "foo.bar" stops on the '.', while W
    // takes the whole text as one word.
    bool semantic = true;
    auto classify = [&](Point p) {
        // Blanks are tested first, so a space or tab listed among the separators still counts as
        // Blank.
        if (is_blank(p))
            return CharClass::Blank;
        if (semantic && separators.find(cell(p).character()) != std::u32string::npos)
            return CharClass::Separator;
        return CharClass::Word;
    };
    // Steps one cell; crossing the end of a row that does not wrap counts as passing a blank.
    auto step = [&](Point& p, Direction direction, bool& crossed_break) {
        crossed_break = false;
        if (direction == Direction::Right) {
            if (p.column < last) {
                p.column += 1;
                return true;
            }
            if (p.line >= bottommost)
                return false;
            // The wrap flag belongs to the row being left, so it has to be read before `p` moves
            // on.
            crossed_break = !grid[p.line].wrapped();
            p = Point { p.line + 1, Column { 0 } };
            return true;
        }
        if (p.column.value > 0) {
            p.column -= 1;
            return true;
        }
        if (p.line <= topmost)
            return false;
        // Going left, the flag that joins the two rows is the upper one's, not that of the row
        // being left.
        crossed_break = !grid[p.line - 1].wrapped();
        p = Point { p.line - 1, last };
        return true;
    };
    // Next cell that is not a wide-character spacer.
    auto advance = [&](Point& p, Direction direction, bool& crossed_break) {
        // Skipping spacers can take several steps, and a break crossed in any of them must be
        // reported. On failure `p` may already have moved and `crossed_break` is not written, so
        // callers pass a scratch point and drop it.
        bool any_break = false;
        do {
            bool crossed = false;
            if (!step(p, direction, crossed))
                return false;
            any_break |= crossed;
        } while (is_spacer(p));
        crossed_break = any_break;
        return true;
    };
    // w / W: to the start of the next word.
    auto word_start_right = [&](Point p) {
        // In "foo bar" from column 0, the first loop stops on the blank at column 3 and the blank
        // loop then reaches column 4. Running off the grid at any stage returns `p`, leaving the
        // cursor in place.
        CharClass start = classify(p);
        bool crossed = false;
        Point q = p;
        // Leave the current word.
        while (start != CharClass::Blank) {
            if (!advance(q, Direction::Right, crossed))
                return p;
            // A hard line break ends the word even if the next row begins with the same class;
            // that first cell is then already the next word's start.
            if (crossed || classify(q) != start)
                break;
        }
        if (start == CharClass::Blank && !advance(q, Direction::Right, crossed))
            return p;
        while (classify(q) == CharClass::Blank) {
            if (!advance(q, Direction::Right, crossed))
                return p;
        }
        return q;
    };
    // e / E: to the end of this or the next word.
    auto word_end_right = [&](Point p) {
        bool crossed = false;
        Point q = p;
        // Stepping first is what lets a repeated e leave a word's end: in "foo bar", column 0 goes
        // to 2, and column 2 passes the blank and goes to 6.
        if (!advance(q, Direction::Right, crossed))
            return p;
        while (classify(q) == CharClass::Blank) {
            if (!advance(q, Direction::Right, crossed))
                return p;
        }
        CharClass word = classify(q);
        while (true) {
            // `next` probes one cell ahead and `q` follows only while the word goes on, so `q` is
            // still the word's last cell when the probe fails, at the grid's end too.
            Point next = q;
            if (!advance(next, Direction::Right, crossed) || crossed || classify(next) != word)
                return q;
            q = next;
        }
    };
    // b / B: to the start of this or the previous word.
    auto word_start_left = [&](Point p) {
        bool crossed = false;
        Point q = p;
        // The mirror of `word_end_right`: in "foo bar", column 6 goes to 4, and column 4 passes
        // the blank and goes to 0.
        if (!advance(q, Direction::Left, crossed))
            return p;
        while (classify(q) == CharClass::Blank) {
            if (!advance(q, Direction::Left, crossed))
                return p;
        }
        CharClass word = classify(q);
        while (true) {
            Point previous = q;
            if (!advance(previous, Direction::Left, crossed) || crossed || classify(previous) != word)
                return q;
            q = previous;
        }
    };
    // ge / gE: to the end of the previous word.
    auto word_end_left = [&](Point p) {
        CharClass start = classify(p);
        bool crossed = false;
        Point q = p;
        // The word under the cursor has to be left before an earlier end can be found: in "foo
        // bar", column 6 walks back to the blank at 3, then to 2. From a blank this loop is
        // skipped.
        while (start != CharClass::Blank) {
            if (!advance(q, Direction::Left, crossed))
                return p;
            if (crossed || classify(q) != start)
                break;
        }
        while (classify(q) == CharClass::Blank) {
            if (!advance(q, Direction::Left, crossed))
                return p;
        }
        return q;
    };
    auto first_occupied = [&](Point p) {
        Point start = line_search_left(p);
        Point end = line_search_right(p);
        // Uses `step` rather than `advance` because spacers are rejected here. The break matters
        // when `end` is the grid's last cell: `q` could not pass it and the loop would not end. An
        // all-blank line gives its start.
        for (Point q = start; q <= end;) {
            if (!is_blank(q) && !is_spacer(q))
                return q;
            bool crossed = false;
            if (!step(q, Direction::Right, crossed))
                break;
        }
        return start;
    };
    auto last_occupied = [&](Point p) {
        Point start = line_search_left(p);
        Point end = line_search_right(p);
        // Searches backwards with the same guard, here for a `start` at the grid's first cell. An
        // all-blank line gives its end.
        for (Point q = end; q >= start;) {
            if (!is_blank(q) && !is_spacer(q))
                return q;
            bool crossed = false;
            if (!step(q, Direction::Left, crossed))
                break;
        }
        return end;
    };
    // Judges a single row, so the paragraph motions count rows and not wrapped lines.
    auto is_empty_line = [&](Line line) { return grid[line].occupied_length() == 0; };

    switch (motion) {
    case ViMotion::Up:
        if (point.line > topmost)
            point.line -= 1;
        break;
    case ViMotion::Down:
        if (point.line < bottommost)
            point.line += 1;
        break;
    case ViMotion::Left: {
        bool crossed = false;
        Point q = point;
        // `advance` would cross a hard break, so the guard lets the cursor leave column 0 only
        // when the row above wraps into this one.
        if (q.column.value > 0 || (q.line > topmost && grid[q.line - 1].wrapped())) {
            if (advance(q, Direction::Left, crossed))
                point = q;
        }
        break;
    }
    case ViMotion::Right: {
        bool crossed = false;
        Point q = point;
        // The same rule to the right: the last column is left only if this row wraps.
        if (q.column < last || grid[q.line].wrapped()) {
            if (advance(q, Direction::Right, crossed))
                point = q;
        }
        break;
    }
    case ViMotion::First:
        point = line_search_left(point);
        break;
    case ViMotion::Last: {
        Point occupied = last_occupied(point);
        // A second press on the last occupied cell goes on to the end of the line, trailing blanks
        // included.
        point = occupied == point ? line_search_right(point) : occupied;
        break;
    }
    case ViMotion::FirstOccupied:
        point = first_occupied(point);
        break;
    case ViMotion::High:
    case ViMotion::Middle:
    case ViMotion::Low: {
        auto top = static_cast<std::int32_t>(-static_cast<std::int64_t>(display_offset()));
        auto lines = static_cast<std::int32_t>(screen_lines());
        std::int32_t line = motion == ViMotion::High ? top : motion == ViMotion::Middle ? top + (lines - 1) / 2 : top + lines - 1;
        point = first_occupied(Point { Line { line }, Column { 0 } });
        break;
    }
    case ViMotion::SemanticRight:
    case ViMotion::WordRight:
        semantic = motion == ViMotion::SemanticRight;
        point = word_start_right(point);
        break;
    case ViMotion::SemanticLeft:
    case ViMotion::WordLeft:
        semantic = motion == ViMotion::SemanticLeft;
        point = word_start_left(point);
        break;
    case ViMotion::SemanticRightEnd:
    case ViMotion::WordRightEnd:
        semantic = motion == ViMotion::SemanticRightEnd;
        point = word_end_right(point);
        break;
    case ViMotion::SemanticLeftEnd:
    case ViMotion::WordLeftEnd:
        semantic = motion == ViMotion::SemanticLeftEnd;
        point = word_end_left(point);
        break;
    case ViMotion::Bracket:
        // Without a match the cursor stays where it is.
        if (auto match = bracket_search(point))
            point = *match;
        break;
    case ViMotion::ParagraphUp: {
        Line line = point.line;
        // Leaves the current row first so that repeated presses make progress, then passes empty
        // rows and then text, stopping on the empty row above the paragraph or on the topmost row.
        if (line > topmost)
            line -= 1;
        while (line > topmost && is_empty_line(line))
            line -= 1;
        while (line > topmost && !is_empty_line(line))
            line -= 1;
        point = Point { line, Column { 0 } };
        break;
    }
    case ViMotion::ParagraphDown: {
        Line line = point.line;
        // With text on rows 0 and 1 and row 2 empty, row 0 goes to 2. Without a further empty row
        // it ends on the bottommost one.
        if (line < bottommost)
            line += 1;
        while (line < bottommost && is_empty_line(line))
            line += 1;
        while (line < bottommost && !is_empty_line(line))
            line += 1;
        point = Point { line, Column { 0 } };
        break;
    }
    }

    // `vi_update_selection` is given no point, so the new position is stored before it runs.
    m_vi_cursor = point;
    scroll_to_point(point);
    vi_update_selection();
    m_damaged = true;
}

}
