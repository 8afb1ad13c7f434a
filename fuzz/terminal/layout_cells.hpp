#pragma once
// A screen row's cells as the pane copies them for layout, for fuzz targets that lay rows out or
// key caches by them: the pane's own copy, so that what they check is what the pane does.

#include "terminal/row_cells.hpp"

#include <vector>

namespace quorvex::terminal::fuzzing {

inline std::vector<element::LayoutCell> copy_row(vt::Row const& row)
{
    std::vector<element::LayoutCell> cells;
    std::vector<std::pair<std::size_t, graphics::PlaceholderCell>> placeholders;
    copy_row_cells(row, cells, placeholders);
    return cells;
}

}
