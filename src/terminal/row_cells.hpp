#pragma once
// A screen row's cells as the pane lays them out: copied under the terminal lock, colours out of
// the row's palette, and image placeholder cells decoded (an image cell shows a slice of its
// image, never a glyph, so it is copied as a blank).

#include "terminal/grid_layout.hpp"
#include "terminal/placeholder.hpp"

#include <cstddef>
#include <utility>
#include <vector>

namespace vt {
class Row;
}

namespace quorvex::terminal {

// Appends `row`'s cells to `cells`, and each image cell's column and slice to `placeholders`.
void copy_row_cells(vt::Row const& row, std::vector<element::LayoutCell>& cells,
                    std::vector<std::pair<std::size_t, graphics::PlaceholderCell>>& placeholders);

}
