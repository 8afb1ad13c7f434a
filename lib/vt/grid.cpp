#include "vt/grid.hpp"

#include <algorithm>
#include <atomic>
#include <span>
#include <utility>

namespace vt {

namespace {

std::uint64_t next_history_id()
{
    static std::atomic<std::uint64_t> next { 1 };
    return next.fetch_add(1, std::memory_order_relaxed);
}

}

Grid::Grid(Size size, std::size_t max_scrollback)
    : m_columns(std::max<std::size_t>(size.columns, 1))
    , m_lines(std::max<std::size_t>(size.lines, 1))
    , m_max_scrollback(std::min(max_scrollback, max_history))
    , m_history_id(next_history_id())
{
    m_rows.reserve(m_lines);
    for (std::size_t i = 0; i < m_lines; ++i)
        m_rows.emplace_back(m_columns);
    m_len = m_lines;
}

AbsoluteLine Grid::absolute(Line line) const
{
    return AbsoluteLine { m_dropped + static_cast<std::uint64_t>(static_cast<std::int64_t>(history_size()) + line.value) };
}

std::optional<Line> Grid::line_of(AbsoluteLine line) const
{
    if (line.value < m_dropped)
        return std::nullopt;
    std::int64_t relative = static_cast<std::int64_t>(line.value - m_dropped) - static_cast<std::int64_t>(history_size());
    if (relative >= static_cast<std::int64_t>(m_lines))
        return std::nullopt;
    return Line { static_cast<std::int32_t>(relative) };
}

void Grid::linearize()
{
    if (m_zero == 0)
        return;
    std::rotate(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(m_zero), m_rows.end());
    m_zero = 0;
}

void Grid::trim_history()
{
    if (history_size() <= m_max_scrollback)
        return;
    std::size_t excess = history_size() - m_max_scrollback;
    linearize();
    for (std::size_t i = 0; i < excess; ++i)
        m_history_extras -= m_rows[i].extras_bytes();
    m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(excess));
    m_len -= excess;
    m_dropped += excess;
    if (m_rows.size() > m_len + m_lines) {
        m_rows.resize(m_len);
        m_rows.shrink_to_fit();
    }
    m_display_offset = std::min(m_display_offset, history_size());
}

void Grid::set_max_scrollback(std::size_t lines)
{
    // Rows waiting for a rewrap are kept as far as the limit they came under allows, as a full
    // rewrap would have kept them.
    if (!m_deferred.empty() && std::min(lines, max_history) != m_max_scrollback)
        while (rewrap_deferred_history(m_deferred.size())) { }
    m_max_scrollback = std::min(lines, max_history);
    trim_history();
    // Spare storage beyond the new limit is never used again.
    std::size_t limit = m_lines + m_max_scrollback;
    if (m_rows.size() > limit) {
        linearize();
        m_rows.resize(std::max(limit, m_len));
        m_rows.shrink_to_fit();
    }
}

bool Grid::scroll_display(std::int64_t delta)
{
    std::int64_t offset = static_cast<std::int64_t>(m_display_offset) + delta;
    offset = std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(history_size()));
    if (static_cast<std::size_t>(offset) == m_display_offset)
        return false;
    m_display_offset = static_cast<std::size_t>(offset);
    return true;
}

// Rows given their cells together while the history first fills: few enough that the rows a
// clear or a resize leaves alive pin little memory of blocks otherwise freed (at 200 columns a
// block is 100 KB), enough that an allocation per block costs nothing beside its rows' text.
// Once the grid has grown room for a huge page's worth of rows (a history of thousands of lines
// filling), a batch takes that many, so its pages are made as one (see CellStorage).
// The grid makes that room as soon as it holds half a huge page's worth of rows (655 at 200
// columns) rather than when its growth by halves happens to reach it (about 2,600): memory touched
// for the first time in small pages cost about twenty times what a huge page's did on the machine
// the output benchmarks run on, and those first 2,600 rows as much as the 7,400 after them. A
// history that stops just past the mark pins one huge page for a third of it.
constexpr std::size_t shared_rows = 64;

void Grid::push_row(Color bg)
{
    // The oldest history row leaves when the history is full, and the top screen row enters it.
    if (history_size() >= m_max_scrollback && history_size() > 0)
        m_history_extras -= (*this)[topmost_line()].extras_bytes();
    if (history_size() < m_max_scrollback) {
        if (m_len == m_rows.size()) {
            // Grow the storage in chunks so the rotation into place is paid rarely.
            linearize();
            std::size_t limit = m_lines + m_max_scrollback;
            std::size_t grow = std::max<std::size_t>(m_len / 2, 64);
            std::size_t const huge_rows = CellStorage::huge_block_cells / std::max<std::size_t>(m_columns, 1);
            // In whole huge pages' worth of rows: growth by halves past the mark left a part
            // of each step (450, 20 and 820 rows at 200 columns) to small blocks.
            if (m_len >= huge_rows / 2 && huge_rows > 0)
                grow = (std::max(grow, huge_rows) + huge_rows - 1) / huge_rows * huge_rows;
            grow = std::min(grow, limit - m_len);
            m_rows.resize(m_len + grow);
        }
        ++m_len;
    } else {
        // The history is full and the ring holds exactly `m_len` rows: the oldest row becomes
        // the new bottom row. Rows waiting for a rewrap are older still: they can no longer be
        // taken in, and their memory goes now.
        if (!m_deferred.empty()) [[unlikely]]
            drop_deferred();
        ++m_zero;
        if (m_zero == m_rows.size())
            m_zero = 0;
        ++m_dropped;
    }
    if (history_size() > 0)
        m_history_extras += (*this)[Line { -1 }].extras_bytes();
    std::size_t const bottom = physical(bottommost_line());
    if (m_rows[bottom].size() == 0) {
        // Spare storage, while the history first fills: this row and the spare rows after it get
        // their cells from one allocation, not one each (see CellStorage).
        std::size_t const spare = m_rows.size() - m_len;
        std::size_t const room = 1 + std::min(spare, m_rows.size() - bottom - 1);
        std::size_t const huge_rows = CellStorage::huge_block_cells / std::max<std::size_t>(m_columns, 1);
        // The last stretch of a history's growth is seldom a whole huge page's worth of rows
        // (1,290 of 1,310 at 200 columns and 10,000 lines): it is one block too when it fills
        // most of a page, rather than twenty small ones made page by page.
        std::size_t rows = std::min(room, shared_rows);
        if (huge_rows > shared_rows && room >= huge_rows)
            rows = huge_rows;
        else if (huge_rows > shared_rows && room * m_columns > CellStorage::huge_block_cells / 4 * 3)
            rows = room;
        Row::share_storage(std::span<Row>(m_rows).subspan(bottom, rows), m_columns);
    }
    // Taken from the top of the history, or from spare storage made long ago: see reset_cold.
    m_rows[bottom].reset_cold(m_columns, bg);
    // Once the history is full the next rows to come back are its oldest, untouched for 10,000
    // lines: start fetching what their reset will touch while this row is written.
    if (history_size() >= m_max_scrollback && history_size() >= 2) {
        (*this)[topmost_line()].prefetch_for_reset(Row::Soon::Near);
        (*this)[Line { topmost_line().value + 1 }].prefetch_for_reset(Row::Soon::Far);
    }
}

void Grid::scroll_up(Line top, Line bottom, std::size_t count, Color bg, History history)
{
    if (bottom <= top)
        return;
    count = std::min<std::size_t>(count, static_cast<std::size_t>(bottom.value - top.value));
    if (count == 0)
        return;

    if (top.value == 0 && m_max_scrollback > 0 && history == History::Keep) {
        // Rows leaving the top go into the history: rotate the ring, then move the rows below
        // the region back down so they stay where they were.
        for (std::size_t i = 0; i < count; ++i)
            push_row(bg);
        for (std::int32_t line = static_cast<std::int32_t>(m_lines) - 1; line >= bottom.value; --line)
            swap((*this)[Line { line }], (*this)[Line { line - static_cast<std::int32_t>(count) }]);
        if (m_display_offset != 0)
            m_display_offset = std::min(m_display_offset + count, history_size());
        return;
    }

    auto n = static_cast<std::int32_t>(count);
    for (std::int32_t line = top.value; line < bottom.value - n; ++line)
        swap((*this)[Line { line }], (*this)[Line { line + n }]);
    for (std::int32_t line = bottom.value - n; line < bottom.value; ++line)
        (*this)[Line { line }].reset(m_columns, bg);
}

void Grid::scroll_down(Line top, Line bottom, std::size_t count, Color bg)
{
    if (bottom <= top)
        return;
    count = std::min<std::size_t>(count, static_cast<std::size_t>(bottom.value - top.value));
    auto n = static_cast<std::int32_t>(count);
    for (std::int32_t line = bottom.value - 1; line >= top.value + n; --line)
        swap((*this)[Line { line }], (*this)[Line { line - n }]);
    for (std::int32_t line = top.value; line < top.value + n; ++line)
        (*this)[Line { line }].reset(m_columns, bg);
}

void Grid::clear_screen(Color bg)
{
    for (std::int32_t line = 0; line < static_cast<std::int32_t>(m_lines); ++line)
        (*this)[Line { line }].reset(m_columns, bg);
}

void Grid::clear_history()
{
    drop_deferred();
    std::size_t history = history_size();
    if (history == 0)
        return;
    linearize();
    m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(history));
    m_rows.resize(m_lines);
    m_rows.shrink_to_fit();
    // The screen's rows may hold slices of blocks whose other rows were just dropped, and each
    // would keep its whole block alive (up to 2 MiB). A program that keeps a row below a scroll
    // region from every history it fills and then clears could make each screen row pin a
    // block of its own: 100 MB for a 50-line screen whose history is set to 17 MB. Copying
    // the screen's cells out costs a screenful of cells per clear.
    for (Row& row : m_rows)
        row.unshare_storage();
    m_len = m_lines;
    m_dropped += history;
    m_display_offset = 0;
    m_history_extras = 0;
}

std::size_t Grid::count_history_extras() const
{
    std::size_t bytes = 0;
    for (auto line = topmost_line().value; line < 0; ++line)
        bytes += (*this)[Line { line }].extras_bytes();
    return bytes;
}

std::size_t Grid::drop_history_extras(std::size_t bytes)
{
    std::size_t freed = 0;
    // Rows below `m_extras_kept_from` were emptied by an earlier call and cannot have gained
    // data since (history rows are not written): a flood that keeps the history at its budget
    // would otherwise walk the whole emptied stretch on every call.
    std::uint64_t const start = std::max(m_extras_kept_from, m_dropped);
    auto line = static_cast<std::int32_t>(static_cast<std::int64_t>(start - m_dropped) - static_cast<std::int64_t>(history_size()));
    for (; line < 0 && freed < bytes; ++line) {
        Row& row = (*this)[Line { line }];
        if (row.extras_storage_bytes() > 0)
            freed += row.drop_extras();
    }
    m_extras_kept_from = absolute(Line { line }).value;
    m_history_extras -= freed;
    // History rows changed: what a reader derived from them is stale.
    if (freed > 0)
        m_history_id = next_history_id();
    return freed;
}

namespace {

void clamp_cursor(Cursor& cursor, std::size_t columns, std::size_t lines)
{
    cursor.point.line.value = std::clamp<std::int32_t>(cursor.point.line.value, 0, static_cast<std::int32_t>(lines) - 1);
    if (cursor.point.column.value >= columns) {
        cursor.point.column.value = columns - 1;
    }
}

}

bool Grid::drop_blank_bottom_row()
{
    if (m_len == 0)
        return false;
    Row& bottom = m_rows[m_len - 1];
    if (bottom.occupied_length() != 0 || bottom.wrapped())
        return false;
    if (m_len >= 2 && m_rows[m_len - 2].wrapped()) {
        Row& above = m_rows[m_len - 2];
        above.set_wrapped(false);
        // The place a wide character kept at the row's end for the next row, where there is none.
        Column const last { above.size() - 1 };
        if (above.size() > 0 && std::as_const(above)[last].has(CellFlags::LeadingWideCharSpacer))
            above.clear_range(last, Column { above.size() }, default_background);
    }
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(m_len - 1));
    --m_len;
    return true;
}

void Grid::resize_rows(Size size, Reflow reflow)
{
    Cursor& saved_cursor = this->saved_cursor;
    Cursor& cursor = this->cursor;
    std::size_t columns = std::max<std::size_t>(size.columns, 1);
    std::size_t lines = std::max<std::size_t>(size.lines, 1);
    m_history_id = next_history_id();
    linearize();
    // Rows may come back to the screen and be written there before they return.
    m_extras_kept_from = m_dropped;

    if (columns != m_columns) {
        if (reflow == Reflow::Yes) {
            reflow_columns(columns);
        } else {
            for (std::size_t i = 0; i < m_len; ++i) {
                m_rows[i].resize(columns, default_background);
                if (columns < m_columns)
                    m_rows[i].set_wrapped(false);
            }
            for (std::size_t i = m_len; i < m_rows.size(); ++i)
                m_rows[i] = Row();
            m_columns = columns;
            if (cursor.point.column.value >= columns) {
                cursor.point.column.value = columns - 1;
                cursor.input_needs_wrap = false;
            }
        }
        // Every row was rewritten; the resize walked them all already.
        m_history_extras = count_history_extras();
    }

    if (lines > m_lines) {
        std::size_t grow = lines - m_lines;
        // Pull lines down from the history first, so that the text keeps its place at the bottom.
        std::size_t pulled = std::min(grow, history_size());
        for (std::size_t i = 0; i < pulled; ++i)
            m_history_extras -= (*this)[Line { -1 - static_cast<std::int32_t>(i) }].extras_bytes();
        m_lines += pulled;
        cursor.point.line += static_cast<std::int32_t>(pulled);
        saved_cursor.point.line += static_cast<std::int32_t>(pulled);
        std::size_t added = grow - pulled;
        m_rows.resize(std::max(m_rows.size(), m_len));
        m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(m_len), added, Row(m_columns));
        m_len += added;
        m_lines += added;
    } else if (lines < m_lines) {
        std::size_t shrink = m_lines - lines;
        // Blank rows below the cursor go first, then the top rows move into the history.
        while (shrink > 0 && cursor.point.line.value < static_cast<std::int32_t>(m_lines) - 1 && drop_blank_bottom_row()) {
            --m_lines;
            --shrink;
        }
        m_lines -= shrink;
        for (std::size_t i = 0; i < shrink; ++i)
            m_history_extras += (*this)[Line { -1 - static_cast<std::int32_t>(i) }].extras_bytes();
        cursor.point.line -= static_cast<std::int32_t>(shrink);
        saved_cursor.point.line -= static_cast<std::int32_t>(shrink);
    }

    // Drop spare storage rows of the old width; they are recreated on demand.
    if (m_rows.size() > m_len) {
        m_rows.resize(m_len);
    }
    trim_history();
    clamp_cursor(cursor, m_columns, m_lines);
    clamp_cursor(saved_cursor, m_columns, m_lines);
    m_display_offset = std::min(m_display_offset, history_size());
}

namespace {

// The first cell in [from, to) that is half of a wide character or the place one was pushed
// from, or `to`, given the row's written cells: the cells before it move to a new width as one
// run.
std::size_t end_of_narrow_run(std::span<Cell const> written, std::size_t from, std::size_t to)
{
    constexpr CellFlags wide = CellFlags::WideChar | CellFlags::WideCharSpacer | CellFlags::LeadingWideCharSpacer;
    std::size_t const scanned = std::min(to, written.size());
    while (from < scanned && !written[from].has(wide))
        ++from;
    // Past the written cells all are blanks, and narrow. (Callers give `from` before `to`.)
    return from < scanned ? from : to;
}

// Where a cursor stands in the rows being rewrapped; a row past them for none. A cursor waiting
// to wrap stands after its cell, not on it.
struct CursorAt {
    std::size_t row;
    std::size_t column;
    bool after_its_cell { false };
};

struct Rewrapped {
    std::vector<Row> rows;
    // Each cursor's new row and column, where its row was among those rewrapped.
    std::optional<std::pair<std::size_t, std::size_t>> cursor;
    std::optional<std::pair<std::size_t, std::size_t>> saved;
};

// Rewraps whole logical lines (the last row given is not soft-wrapped, or is the grid's last) at
// `columns`, into at least `min_rows` rows, following the two cursors. Each source row is left
// empty once its text has moved, so its cells' pages serve the new rows.
Rewrapped rewrap_rows(std::span<Row> rows, std::size_t columns, std::size_t min_rows, CursorAt cursor_at,
                      CursorAt saved_at)
{
    std::size_t const len = rows.size();
    std::size_t const cursor_index = cursor_at.row;
    std::size_t const saved_index = saved_at.row;

    // How many rows the text takes at the new width (exact for narrow text; a wide character
    // pushed to the next row may add one): the new rows' cells are then made in a few large
    // blocks, not one allocation each (see CellStorage), and the rows' vector grows once.
    std::size_t estimate = 0;
    {
        std::size_t cells = 0;
        for (std::size_t r = 0; r < len; ++r) {
            Row const& row = rows[r];
            bool const last = !row.wrapped() || r + 1 == len;
            cells += last ? row.occupied_length() : row.size();
            if (last) {
                estimate += std::max<std::size_t>(1, (cells + columns - 1) / columns);
                cells = 0;
            }
        }
        estimate = std::max(estimate, min_rows);
    }
    std::size_t const huge_rows = CellStorage::huge_block_cells / columns;
    // Each old row is freed once its text has moved, so the new rows' blocks take the pages of
    // the old ones as they come free rather than fresh ones.
    CellStorage::PageReuse reuse;
    std::vector<Row> out;
    out.reserve(estimate + estimate / 64 + 16);
    std::size_t used = 0;
    // The next new row. Rows come in batches that share one block of cells; spare rows of the
    // last batch are dropped at the end, giving their slices back.
    auto new_row = [&] {
        if (used == out.size()) {
            std::size_t const wanted = estimate > used ? estimate - used : shared_rows;
            std::size_t const batch = std::min(wanted, std::max(huge_rows, shared_rows));
            out.resize(used + batch);
            Row::share_storage(std::span<Row>(out).subspan(used, batch), columns);
        }
        ++used;
    };
    auto current = [&]() -> Row& { return out[used - 1]; };
    std::optional<std::pair<std::size_t, std::size_t>> new_cursor;
    std::optional<std::pair<std::size_t, std::size_t>> new_saved;

    std::size_t index = 0;
    while (index < len) {
        // One logical line: rows joined while they soft-wrap.
        std::size_t first = index;
        std::size_t last = index;
        while (last + 1 < len && rows[last].wrapped())
            ++last;
        index = last + 1;

        new_row();
        current().set_marked(rows[first].marked());
        std::size_t out_column = 0;
        auto place = [&](std::size_t row_index, std::size_t column) {
            if (row_index == cursor_index && column == cursor_at.column && !new_cursor)
                new_cursor = { used - 1, out_column };
            if (row_index == saved_index && column == saved_at.column && !new_saved)
                new_saved = { used - 1, out_column };
        };
        // Moves the cell at `c` of `source` (row `r`) to the output, wrapping first when it does
        // not fit; a spacer goes with its wide character.
        auto move_cell = [&](Row const& source, std::size_t r, std::size_t c) {
            Cell const& cell = source[Column { c }];
            bool wide = cell.has(CellFlags::WideChar);
            if (cell.has(CellFlags::WideCharSpacer)) {
                place(r, c);
                // Written together with its wide character.
                return;
            }
            if (cell.has(CellFlags::LeadingWideCharSpacer)) {
                // Padding, not text: copying and search skip it, and the rows made here hold a
                // place only for a wide character they push to the next row. Output may have
                // left one without its character (written over, or the row's cells shifted).
                place(r, c);
                return;
            }
            std::size_t need = wide ? 2 : 1;
            if (out_column + need > columns) {
                if (wide && out_column < columns) {
                    Row& row = current();
                    row[Column { out_column }] = Cell::blank();
                    row[Column { out_column }].add_flags(CellFlags::LeadingWideCharSpacer);
                }
                current().set_wrapped(true);
                new_row();
                out_column = 0;
            }
            place(r, c);
            if (wide && need > columns) {
                // A wide character cannot fit a one-column grid; it is dropped.
                return;
            }
            current().copy_cell_from(source, Column { c }, Column { out_column });
            ++out_column;
            if (wide) {
                if (c + 1 < source.size() && source[Column { c + 1 }].has(CellFlags::WideCharSpacer)) {
                    place(r, c + 1);
                    current().copy_cell_from(source, Column { c + 1 }, Column { out_column });
                }
                ++out_column;
            }
        };
        for (std::size_t r = first; r <= last; ++r) {
            Row const& source = rows[r];
            std::size_t length;
            if (r < last) {
                length = source.size();
                if (length > 0 && source[Column { length - 1 }].has(CellFlags::LeadingWideCharSpacer))
                    --length;
            } else {
                length = source.occupied_length();
                if (r == cursor_index)
                    length = std::max(length, cursor_at.column + 1);
                if (r == saved_index)
                    length = std::max(length, saved_at.column + 1);
                length = std::min(length, source.size());
            }
            if (r != cursor_index && r != saved_index) {
                // No cursor to follow: narrow cells move in runs as long as the room left in the
                // output row, and the cells of wide characters one at a time.
                std::span<Cell const> const cells = source.written_cells();
                std::size_t c = 0;
                while (c < length) {
                    std::size_t const room = columns - std::min(out_column, columns);
                    std::size_t const run_end = end_of_narrow_run(cells, c, c + std::min(room, length - c));
                    if (run_end > c) {
                        current().copy_run_from(source, Column { c }, run_end - c, Column { out_column });
                        out_column += run_end - c;
                        c = run_end;
                        continue;
                    }
                    move_cell(source, r, c);
                    ++c;
                    if (source[Column { c - 1 }].has(CellFlags::WideChar) && c < length
                        && source[Column { c }].has(CellFlags::WideCharSpacer))
                        ++c;
                }
                continue;
            }
            std::size_t occupied = r == last ? source.occupied_length() : length;
            for (std::size_t c = 0; c < length; ++c) {
                if (c >= occupied && out_column >= columns) {
                    // Only blanks kept for a cursor follow, and the text filled the row: a
                    // cursor right after the text waits at the last column for the next
                    // character to wrap. Blanks before a cursor further on are the line's own
                    // (a prompt's closing blank): they wrap with it, or the cursor would come
                    // back over them once the width does.
                    if (r == cursor_index && !new_cursor && c == cursor_at.column
                        && !cursor_at.after_its_cell)
                        new_cursor = { used - 1, columns };
                    if (r == saved_index && !new_saved && c == saved_at.column
                        && !saved_at.after_its_cell)
                        new_saved = { used - 1, columns };
                    bool const cursor_further = r == cursor_index && !new_cursor;
                    bool const saved_further = r == saved_index && !new_saved;
                    if (!cursor_further && !saved_further)
                        break;
                }
                move_cell(source, r, c);
            }
            // A cursor beyond the copied text (it cannot be, given the lengths above) or on a
            // trimmed blank lands where the text ends.
            if (r == cursor_index && !new_cursor)
                new_cursor = { used - 1, std::min(out_column, columns - 1) };
            if (r == saved_index && !new_saved)
                new_saved = { used - 1, std::min(out_column, columns - 1) };
        }
        for (std::size_t r = first; r <= last; ++r)
            rows[r] = Row();
    }

    // The cursor of a row that was wrapped just past the end sits at the start of the next row.
    while (used < min_rows)
        new_row();
    out.resize(used);
    return { std::move(out), new_cursor, new_saved };
}

}

void Grid::reflow_columns(std::size_t columns)
{
    // Everything is in storage order [0, m_len) here (the caller linearized).
    std::size_t history = history_size();
    auto cursor_index = static_cast<std::size_t>(static_cast<std::int64_t>(history) + cursor.point.line.value);
    auto saved_index = static_cast<std::size_t>(static_cast<std::int64_t>(history) + saved_cursor.point.line.value);

    // Blank rows below both cursors carry nothing; they are added back as needed.
    std::size_t len = m_len;
    while (len > 0 && len - 1 > cursor_index && len - 1 > saved_index
        && m_rows[len - 1].occupied_length() == 0 && !m_rows[len - 1].wrapped()
        && !(len >= 2 && m_rows[len - 2].wrapped()))
        --len;

    auto rewrapped = rewrap_rows(std::span<Row>(m_rows).first(len), columns, m_lines,
                                 { cursor_index, cursor.point.column.value, cursor.input_needs_wrap },
                                 { saved_index, saved_cursor.point.column.value, saved_cursor.input_needs_wrap });
    auto& out = rewrapped.rows;
    auto const& new_cursor = rewrapped.cursor;
    auto const& new_saved = rewrapped.saved;

    m_rows = std::move(out);
    m_len = m_rows.size();
    m_zero = 0;
    m_columns = columns;
    history = m_len - m_lines;

    auto apply = [&](Cursor& c, std::optional<std::pair<std::size_t, std::size_t>> const& position) {
        if (!position)
            return;
        auto line = static_cast<std::int64_t>(position->first) - static_cast<std::int64_t>(history);
        std::size_t column = position->second;
        // A cursor waiting to wrap stands after the character it followed, not on it: where the
        // new width leaves room there, the next character goes there instead of overwriting it.
        if (c.input_needs_wrap)
            column = std::min(column + 1, columns);
        c.input_needs_wrap = false;
        if (column >= columns) {
            column = columns - 1;
            c.input_needs_wrap = true;
        }
        c.point.line = Line { static_cast<std::int32_t>(line) };
        c.point.column = Column { column };
    };
    apply(cursor, new_cursor);
    apply(saved_cursor, new_saved);
    // A cursor that went into the history pulls the screen up to it.
    if (cursor.point.line.value < 0) {
        std::size_t lift = static_cast<std::size_t>(-cursor.point.line.value);
        // Remove blank rows at the bottom to keep the cursor on screen where possible.
        for (std::size_t i = 0; i < lift && m_len > m_lines && drop_blank_bottom_row(); ++i) {
            cursor.point.line += 1;
            saved_cursor.point.line += 1;
        }
    }
    m_display_offset = 0;
}

void Grid::resize(Size size, Reflow reflow)
{
    // Rows waiting for a rewrap are taken in at the width they would have had, then rewrapped
    // with the rest.
    if (reflow == Reflow::Yes && std::max<std::size_t>(size.columns, 1) != m_columns)
        while (rewrap_deferred_history(m_deferred.size())) { }
    resize_rows(size, reflow);
}

void Grid::resize_deferring_history(Size size)
{
    std::size_t const columns = std::max<std::size_t>(size.columns, 1);
    if (columns == m_columns) {
        resize_rows(size, Reflow::Yes);
        return;
    }
    linearize();
    // The rows rewrapped now start with a logical line at or above both cursors' rows, and hold
    // enough lines for the old and the new screen, so that a taller screen pulls rewrapped
    // history down and a cursor lifted into the history finds its rows.
    std::size_t const history = history_size();
    auto index_of = [&](Cursor const& c) {
        return static_cast<std::size_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(history) + c.point.line.value, 0,
                                                                 static_cast<std::int64_t>(m_len)));
    };
    std::size_t split = std::min(index_of(cursor), index_of(saved_cursor));
    while (split > 0 && m_rows[split - 1].wrapped())
        --split;
    std::size_t const wanted = 2 * (std::max<std::size_t>(size.lines, 1) + m_lines);
    std::size_t estimate = 0;
    while (split > 0 && estimate < wanted) {
        // The logical line that ends at split - 1.
        std::size_t first = split - 1;
        while (first > 0 && m_rows[first - 1].wrapped())
            --first;
        std::size_t cells = m_rows[split - 1].occupied_length();
        for (std::size_t r = first; r + 1 < split; ++r)
            cells += m_rows[r].size();
        estimate += std::max<std::size_t>(1, (cells + columns - 1) / columns);
        split = first;
    }
    if (split > 0) {
        m_deferred.insert(m_deferred.end(), std::make_move_iterator(m_rows.begin()),
                          std::make_move_iterator(m_rows.begin() + static_cast<std::ptrdiff_t>(split)));
        m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(split));
        m_len -= split;
    }
    // Lines for all the rows waiting, at the new width: the rows at most make each logical line
    // of theirs one row for every `columns - 1` of its cells (a wide character that does not fit
    // leaves the last cell of a row empty; one column drops it), counting whole rows.
    std::size_t reserve = 0;
    std::size_t cells = 0;
    std::size_t const per_row = std::max<std::size_t>(columns - 1, 1);
    for (Row const& row : m_deferred) {
        cells += row.size();
        if (!row.wrapped()) {
            reserve += std::max<std::size_t>(1, (cells + per_row - 1) / per_row);
            cells = 0;
        }
    }
    m_dropped = m_dropped - m_deferred_reserve + reserve;
    m_deferred_reserve = reserve;
    resize_rows(size, Reflow::Yes);
}

bool Grid::rewrap_deferred_history(std::size_t rows)
{
    if (m_deferred.empty())
        return false;
    std::size_t const room = m_max_scrollback > history_size() ? m_max_scrollback - history_size() : 0;
    if (room == 0) {
        drop_deferred();
        return false;
    }
    std::size_t const end = m_deferred.size();
    std::size_t begin = end - std::clamp<std::size_t>(rows, 1, end);
    while (begin > 0 && m_deferred[begin - 1].wrapped())
        --begin;
    // No cursor lies in the history waiting: both stand past the rows given.
    CursorAt const none { end - begin, 0 };
    auto rewrapped = rewrap_rows(std::span<Row>(m_deferred).subspan(begin), m_columns, 0, none, none);
    m_deferred.erase(m_deferred.begin() + static_cast<std::ptrdiff_t>(begin), m_deferred.end());
    auto& out = rewrapped.rows;
    std::size_t skip = 0;
    if (out.size() > room) {
        // The oldest rows do not fit the scrollback, nor does anything older.
        skip = out.size() - room;
        m_deferred.clear();
    }
    linearize();
    m_rows.insert(m_rows.begin(), std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(skip)),
                  std::make_move_iterator(out.end()));
    std::size_t const added = out.size() - skip;
    m_len += added;
    for (std::size_t i = 0; i < added; ++i)
        m_history_extras += m_rows[i].extras_bytes();
    // They take absolute lines kept for them, just above the history.
    std::size_t const taken = std::min(added, m_deferred_reserve);
    m_dropped -= taken;
    m_deferred_reserve -= taken;
    if (m_deferred.empty())
        m_deferred_reserve = 0;
    // The rows added may hold rare data.
    m_extras_kept_from = m_dropped;
    m_history_id = next_history_id();
    return !m_deferred.empty();
}

void Grid::drop_deferred()
{
    m_deferred.clear();
    m_deferred_reserve = 0;
}

}
