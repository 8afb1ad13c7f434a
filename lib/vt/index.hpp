#pragma once
// Positions in the terminal grid. Lines and columns are distinct types so that they cannot be
// swapped by accident: line 0 is the top screen line, negative lines lie in the scrollback and the
// bottom screen line is `screen_lines - 1`; columns count from 0 at the left edge.

#include <compare>
#include <cstddef>
#include <cstdint>

namespace vt {

struct Line {
    std::int32_t value = 0;

    auto operator<=>(Line const&) const = default;
    Line operator+(std::int32_t delta) const { return Line { value + delta }; }
    Line operator-(std::int32_t delta) const { return Line { value - delta }; }
    Line& operator+=(std::int32_t delta) { value += delta; return *this; }
    Line& operator-=(std::int32_t delta) { value -= delta; return *this; }
};

struct Column {
    std::size_t value = 0;

    auto operator<=>(Column const&) const = default;
    Column operator+(std::size_t delta) const { return Column { value + delta }; }
    Column operator-(std::size_t delta) const { return Column { value - delta }; }
    Column& operator+=(std::size_t delta) { value += delta; return *this; }
    Column& operator-=(std::size_t delta) { value -= delta; return *this; }
};

// A cell of the grid. Points order by line, then column (reading order).
struct Point {
    Line line;
    Column column;

    auto operator<=>(Point const&) const = default;
};

// A line number that stays valid while output scrolls and old history is dropped: it counts every
// line the grid ever pushed into its history, so it only changes when the grid is reflowed or its
// history is cleared (then the line it named is gone anyway).
struct AbsoluteLine {
    std::uint64_t value = 0;

    auto operator<=>(AbsoluteLine const&) const = default;
};

// The half of a cell a selection anchor sits on.
enum class Side : std::uint8_t { Left, Right };

// Toward older lines (Left, up) or newer lines (Right, down), as search and motions need.
enum class Direction : std::uint8_t { Left, Right };

// Size of the screen in cells.
struct Size {
    std::size_t columns = 80;
    std::size_t lines = 24;

    bool operator==(Size const&) const = default;
};

}
