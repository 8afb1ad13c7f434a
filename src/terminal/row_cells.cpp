/*
 * Copies each cell's look into the caller's list and then decodes it as an image placeholder, so
 * that a slice replaces the glyph just copied.
 */
#include "terminal/row_cells.hpp"

#include "vt/row.hpp"

#include <optional>
#include <string>

namespace quorvex::terminal {

void copy_row_cells(vt::Row const& row, std::vector<element::LayoutCell>& cells,
                    std::vector<std::pair<std::size_t, graphics::PlaceholderCell>>& placeholders)
{
    cells.reserve(cells.size() + row.size());
    // The previous column's result, handed to the next decode; a column that decodes to nothing
    // hands on none.
    std::optional<graphics::PlaceholderCell> left;
    for (std::size_t c = 0; c < row.size(); ++c) {
        auto const view = row.view(vt::Column { c });
        auto& cell = cells.emplace_back();
        cell.character = view.character;
        cell.foreground = view.fg;
        cell.background = view.bg;
        cell.flags = view.flags;
        if (view.extra) {
            cell.zerowidth = std::u32string(view.zerowidth());
            cell.underline_color = view.underline_color();
        }
        left = graphics::decode_placeholder_cell(view.character, view.zerowidth(), view.fg,
                                                 view.underline_color(), left);
        if (left) {
            // The column counts from this row's start, not from that of `cells`, which may already
            // hold other cells.
            placeholders.emplace_back(c, *left);
            cell.placeholder = true;
            cell.character = U' ';
            cell.zerowidth.clear();
        }
    }
}

}
