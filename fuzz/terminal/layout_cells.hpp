#pragma once
// A screen row's cells as the pane copies them for layout (colours out of the row's palette,
// marks and underline colours), for fuzz targets that lay rows out or key caches by them.

#include "terminal/grid_layout.hpp"
#include "vt/row.hpp"

#include <string>
#include <vector>

namespace quorvex::terminal::fuzzing {

inline std::vector<element::LayoutCell> copy_row(vt::Row const& row)
{
    std::vector<element::LayoutCell> cells;
    for (std::size_t c = 0; c < row.size(); ++c) {
        auto const view = row.view(vt::Column { c });
        element::LayoutCell cell;
        cell.character = view.character;
        cell.foreground = view.fg;
        cell.background = view.bg;
        cell.flags = view.flags;
        if (view.extra) {
            cell.zerowidth = std::u32string(view.zerowidth());
            cell.underline_color = view.underline_color();
        }
        cells.push_back(std::move(cell));
    }
    return cells;
}

}
