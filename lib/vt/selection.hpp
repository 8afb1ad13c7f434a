#pragma once
// Selections of grid text: simple (character by character), block (a rectangle), semantic (whole
// words, bounded by the word separators of the options) and lines (whole lines). A selection is
// two anchors, each a point plus the side of the cell it sits on; it is expanded to a range of
// cells when it is drawn or copied.

#include "vt/index.hpp"

#include <cstdint>
#include <optional>

namespace vt {

class Terminal;

enum class SelectionType : std::uint8_t { Simple, Block, Semantic, Lines };

struct Anchor {
    Point point;
    Side side = Side::Left;

    bool operator==(Anchor const&) const = default;
};

// Cells from `start` to `end` inclusive; for a block, the columns between theirs on every line.
struct SelectionRange {
    Point start;
    Point end;
    bool is_block = false;

    bool contains(Point point) const;
    bool operator==(SelectionRange const&) const = default;
};

class Selection {
public:
    Selection(SelectionType type, Point point, Side side);

    SelectionType type() const { return m_type; }
    Anchor const& start() const { return m_start; }
    Anchor const& end() const { return m_end; }

    // Moves the end anchor.
    void update(Point point, Side side);

    // Puts the sides so that both anchor cells are inside the selection, whichever comes first.
    void include_all();

    // A simple or block selection that covers no cell; semantic and lines are never empty.
    bool is_empty() const;

    // Moves the anchors by `delta` lines (positive = up, toward older lines) as the rows of
    // [top, bottom) scroll; returns false when the selection scrolled out of that region and
    // should be dropped.
    bool rotate(Line top, Line bottom, std::int32_t delta);

    // The cells covered, or none when empty. Semantic and lines selections expand to words and
    // lines of `terminal`.
    std::optional<SelectionRange> to_range(Terminal const& terminal) const;

private:
    SelectionType m_type;
    Anchor m_start;
    Anchor m_end;
};

}
