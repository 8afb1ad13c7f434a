/*
 * Keeps the two ends of a selection as the user set them and turns them into a range of cells only
 * when asked. An end is a point plus the side of its cell, so a cell counts as covered only when
 * the selection reaches past the right side. The second end may lie before the first; the ends
 * stay unsorted in storage and each reader orders its own copies. Scrolling shifts the stored
 * ends, while the terminal's current bounds are applied only during conversion to a range, which
 * leaves the ends unchanged.
 */
#include "vt/selection.hpp"

#include "vt/terminal.hpp"

#include <algorithm>
#include <utility>

namespace vt {

bool SelectionRange::contains(Point point) const
{
    if (point.line < start.line || point.line > end.line)
        return false;
    if (is_block)
        return point.column >= start.column && point.column <= end.column;
    if (point.line == start.line && point.column < start.column)
        return false;
    if (point.line == end.line && point.column > end.column)
        return false;
    return true;
}

// Both ends start equal, so a Simple or Block selection is empty until update() moves the second
// one.
Selection::Selection(SelectionType type, Point point, Side side)
    : m_type(type)
    , m_start { point, side }
    , m_end { point, side }
{
}

void Selection::update(Point point, Side side) { m_end = { point, side }; }

// Turns the sides outward so that both end cells are covered whole, without moving either point.
void Selection::include_all()
{
    Point start = m_start.point;
    Point end = m_end.point;
    bool reversed;
    if (m_type == SelectionType::Block)
        reversed = start.column > end.column || (start.column == end.column && start.line > end.line);
    else
        reversed = start > end;
    m_start.side = reversed ? Side::Right : Side::Left;
    m_end.side = reversed ? Side::Left : Side::Right;
}

bool Selection::is_empty() const
{
    switch (m_type) {
    case SelectionType::Simple: {
        Anchor first = m_start;
        Anchor second = m_end;
        if (first.point > second.point)
            std::swap(first, second);
        // Neighbouring cells can also enclose nothing: from the right side of column 4 to the left
        // side of column 5.
        return first == second
            || (first.side == Side::Right && second.side == Side::Left && first.point.line == second.point.line
                && first.point.column + 1 == second.point.column);
    }
    case SelectionType::Block:
        // Only columns decide here: a block without width is empty however many lines it spans.
        // The two neighbour cases cover dragging either way.
        return (m_start.point.column == m_end.point.column && m_start.side == m_end.side)
            || (m_start.point.column + 1 == m_end.point.column && m_start.side == Side::Right && m_end.side == Side::Left)
            || (m_end.point.column + 1 == m_start.point.column && m_start.side == Side::Left && m_end.side == Side::Right);
    case SelectionType::Semantic:
    case SelectionType::Lines:
        return false;
    }
    return false;
}

// Moves the ends lying in [top, bottom) by delta lines, a positive delta toward smaller line
// numbers. False means the selection is gone and should not be used further.
bool Selection::rotate(Line top, Line bottom, std::int32_t delta)
{
    auto in_region = [&](Anchor const& anchor) { return anchor.point.line >= top && anchor.point.line < bottom; };
    bool start_in = in_region(m_start);
    bool end_in = in_region(m_end);
    if (!start_in && !end_in)
        return true;
    auto move = [&](Anchor& anchor) {
        anchor.point.line -= delta;
        if (anchor.point.line < top) {
            anchor.point = Point { top, Column { 0 } };
            anchor.side = Side::Left;
            return false;
        }
        if (anchor.point.line >= bottom) {
            anchor.point = Point { bottom - 1, anchor.point.column };
            anchor.side = Side::Right;
            return false;
        }
        return true;
    };
    // An end outside the region does not scroll and counts as kept, so a selection reaching beyond
    // the region is never dropped.
    bool start_kept = !start_in || move(m_start);
    bool end_kept = !end_in || move(m_end);
    // Both ends pushed out of the region on the same side: nothing of it is left.
    if (!start_kept && !end_kept && start_in && end_in)
        return false;
    return true;
}

std::optional<SelectionRange> Selection::to_range(Terminal const& terminal) const
{
    Anchor start = m_start;
    Anchor end = m_end;
    if (start.point > end.point)
        std::swap(start, end);
    Line topmost = terminal.topmost_line();
    Line bottommost = terminal.bottommost_line();
    Column last = terminal.last_column();
    if (end.point.line < topmost || start.point.line > bottommost)
        return std::nullopt;
    // A line out of bounds moves to the terminal's nearest corner, not just to the nearest line; a
    // column past the last one is pulled back to it.
    auto clamp = [&](Point point) {
        if (point.line < topmost)
            return Point { topmost, Column { 0 } };
        if (point.line > bottommost)
            return Point { bottommost, last };
        point.column = std::min(point.column, last);
        return point;
    };

    switch (m_type) {
    case SelectionType::Simple: {
        if (is_empty())
            return std::nullopt;
        Point first = clamp(start.point);
        Point second = clamp(end.point);
        // The side applies only if the start was not clamped from above: the clamped point is
        // another cell, which is covered whole. The end's check below mirrors this.
        if (start.side == Side::Right && start.point.line >= topmost) {
            // Past the last column the range begins on the next line, and if there is none,
            // nothing is left.
            if (first.column == last) {
                if (first.line == bottommost)
                    return std::nullopt;
                first = Point { first.line + 1, Column { 0 } };
            } else {
                first.column += 1;
            }
        }
        if (end.side == Side::Left && end.point.line <= bottommost) {
            if (second.column.value == 0) {
                if (second.line == topmost)
                    return std::nullopt;
                second = Point { second.line - 1, last };
            } else {
                second.column -= 1;
            }
        }
        if (first > second)
            return std::nullopt;
        return SelectionRange { first, second, false };
    }
    case SelectionType::Block: {
        if (is_empty())
            return std::nullopt;
        Anchor left = m_start;
        Anchor right = m_end;
        // Orders the ends by column, whatever their lines. In a shared column the end on the left
        // side goes first, so neither edge is trimmed and that column stays.
        if (left.point.column > right.point.column || (left.point.column == right.point.column && left.side == Side::Right))
            std::swap(left, right);
        Column from = std::min(left.point.column, last);
        Column to = std::min(right.point.column, last);
        // Trims half-covered edge columns: dragging from the left side of column 7 to the right
        // side of column 3 gives columns 4 to 6.
        if (left.side == Side::Right && from < last)
            from += 1;
        if (right.side == Side::Left && to.value > 0)
            to -= 1;
        if (from > to)
            return std::nullopt;
        // Lines are taken from the stored ends separately, since the left edge may belong to the
        // lower end.
        Line first = std::max(std::min(m_start.point.line, m_end.point.line), topmost);
        Line second = std::min(std::max(m_start.point.line, m_end.point.line), bottommost);
        return SelectionRange { { first, from }, { second, to }, true };
    }
    case SelectionType::Semantic: {
        // Sides play no part here or for Lines: the terminal's searches widen the clamped points
        // outward.
        Point first = terminal.semantic_search_left(clamp(start.point));
        Point second = terminal.semantic_search_right(clamp(end.point));
        return SelectionRange { first, second, false };
    }
    case SelectionType::Lines: {
        Point first = terminal.line_search_left(clamp(start.point));
        Point second = terminal.line_search_right(clamp(end.point));
        return SelectionRange { { first.line, Column { 0 } }, { second.line, last }, false };
    }
    }
    return std::nullopt;
}

}
