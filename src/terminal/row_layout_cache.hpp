#pragma once
// The grid element's cache of laid-out rows: a viewport row whose cells and frame context are
// those of the last frame keeps its layout, so an unchanged screen costs the comparison of its
// cells rather than their layout. The context holds the theme by address only: whoever replaces
// the theme (or anything else a layout reads) clears the cache.
//
// Owned by one pane; main thread only.

#include "terminal/grid_layout.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace quorvex::terminal::element {

class RowLayoutCache {
public:
    struct Result {
        RowLayout const& layout;
        bool unchanged; // the last frame's layout of the same cells
    };

    // The layout of viewport row `row` with `cells`: the last frame's when nothing it depends on
    // changed, else laid out now and kept.
    Result layout(std::size_t row, std::span<LayoutCell const> cells, RowContext const& context)
    {
        if (!m_context || !(*m_context == context)) {
            m_rows.clear();
            m_context = context;
        }
        if (m_rows.size() <= row)
            m_rows.resize(row + 1);
        auto& entry = m_rows[row];
        if (entry.layout && std::ranges::equal(entry.cells, cells))
            return { *entry.layout, true };
        entry.cells.assign(cells.begin(), cells.end());
        entry.layout = layout_row(cells, row, context);
        return { *entry.layout, false };
    }

    // Forgets every row (a new theme or font).
    void clear()
    {
        m_rows.clear();
        m_context.reset();
    }

private:
    struct Entry {
        std::vector<LayoutCell> cells;
        std::optional<RowLayout> layout;
    };
    std::optional<RowContext> m_context;
    std::vector<Entry> m_rows;
};

}
