#pragma once
// The grid: the screen and its history as one ring of rows. Scrolling the whole screen up turns the
// top screen row into the newest history row by moving the ring's start, without copying cells;
// once the history is full the oldest row is reused for the new bottom row and counted in
// `dropped_lines`, so absolute line numbers stay valid however long the output runs.
//
// Owned by a Terminal; read by the renderer under the terminal lock.

#include "vt/cursor.hpp"
#include "vt/index.hpp"
#include "vt/row.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vt {

class Grid {
public:
    // Lines are 32-bit; more history than this is clamped (a setting of "unlimited" history
    // still ends well before the line numbers would overflow).
    static constexpr std::size_t max_history = 100'000'000;
    // Screen sizes beyond what the window-size report can express are clamped.
    static constexpr std::size_t max_screen = 65'535;

    Grid(Size size, std::size_t max_scrollback);

    std::size_t columns() const { return m_columns; }
    std::size_t screen_lines() const { return m_lines; }
    // Rows held above the screen.
    std::size_t history_size() const { return m_len - m_lines; }
    // History plus screen.
    std::size_t total_lines() const { return m_len; }
    std::size_t max_scrollback() const { return m_max_scrollback; }
    // Shrinking drops the oldest history rows at once.
    void set_max_scrollback(std::size_t lines);

    Line topmost_line() const { return Line { -static_cast<std::int32_t>(history_size()) }; }
    Line bottommost_line() const { return Line { static_cast<std::int32_t>(m_lines) - 1 }; }
    Column last_column() const { return Column { m_columns - 1 }; }

    // Rows that left the history for good (pushed out at the top or cleared).
    std::uint64_t dropped_lines() const { return m_dropped; }
    AbsoluteLine absolute(Line line) const;
    // Names what the history rows hold: it changes when they may have been rewritten (a resize
    // rewraps or cuts them), never when output only adds or drops rows, so a reader may keep what
    // it derived from a history row, by its absolute line, while this stays the same. Unique
    // across grids.
    std::uint64_t history_id() const { return m_history_id; }
    // None when the line has been dropped or lies below the screen.
    std::optional<Line> line_of(AbsoluteLine line) const;

    // `line` must lie in [topmost_line, bottommost_line].
    Row& operator[](Line line) { return m_rows[physical(line)]; }
    Row const& operator[](Line line) const { return m_rows[physical(line)]; }

    // How far the view is scrolled back into the history (0 = the live screen).
    std::size_t display_offset() const { return m_display_offset; }
    // Changes the offset by `delta` lines (positive = toward older lines), clamped to the
    // history; returns true when it changed.
    bool scroll_display(std::int64_t delta);

    enum class History : std::uint8_t { Keep, Discard };
    // Scrolls lines [top, bottom) up by `count`. With History::Keep, `top` at 0 and a grid that
    // keeps history, the rows that leave the top go into the history; otherwise they are
    // discarded. The new rows at the bottom become blank in background `bg`.
    void scroll_up(Line top, Line bottom, std::size_t count, Color bg, History history);
    // Scrolls lines [top, bottom) down by `count`; the new rows at the top become blank.
    void scroll_down(Line top, Line bottom, std::size_t count, Color bg);

    // Every screen row becomes blank.
    void clear_screen(Color bg);
    // Drops the whole history (the screen stays).
    void clear_history();
    // Heap bytes the rare cell data of the history rows holds: the sum of their
    // Row::extras_bytes, kept up to date as rows enter and leave the history, so weighing it
    // costs nothing however long the history is.
    std::size_t history_extras_bytes() const { return m_history_extras; }
    // Drops the rare cell data of history rows, oldest first, until at least `bytes` are freed
    // or none is left; returns the bytes freed. The rows keep their text and colours. Rows
    // already emptied are not walked again, so the cost follows the bytes freed.
    std::size_t drop_history_extras(std::size_t bytes);

    enum class Reflow : std::uint8_t { Yes, No };
    // Changes the size. With reflow, soft-wrapped rows are joined and re-wrapped at the new width
    // and the cursors follow their text; without, rows are cut or extended. Lines added at the
    // bottom come from the history when the screen grows and there is history to pull down.
    void resize(Size size, Reflow reflow);
    // A resize that rewraps now only the lines at the bottom that the screen needs (and about a
    // screen more); older history rows wait, as they are, above the history, until
    // rewrap_deferred_history takes them in. A long history is then not all rewritten before
    // the window shows its new size. Until then the history holds only the rows rewrapped, and
    // a full resize or a filled history takes care of those waiting first.
    void resize_deferring_history(Size size);
    // Rewraps the newest of the waiting rows, whole lines of about `rows` rows, and adds them
    // above the history (as far as the scrollback allows; what does not fit is dropped). Changes
    // history_id. Returns whether any remain.
    bool rewrap_deferred_history(std::size_t rows);
    // History rows a resize left to rewrap later.
    std::size_t deferred_history_rows() const { return m_deferred.size(); }

    // The cursor and the cursor DECSC saved live with the grid so that resizing moves them with
    // their text.
    Cursor cursor;
    Cursor saved_cursor;

private:
    std::size_t physical(Line line) const
    {
        // Index arithmetic without a division: history_size + line is below m_len, m_zero below
        // the ring's size, so their sum is below twice the size.
        std::size_t index = m_zero + history_size() + static_cast<std::size_t>(static_cast<std::int64_t>(line.value));
        return index >= m_rows.size() ? index - m_rows.size() : index;
    }
    // Makes the ring start at index 0 of the storage.
    void linearize();
    // Adds one row below the screen, taking it from the spare storage or the oldest history row.
    void push_row(Color bg);
    void trim_history();
    std::size_t count_history_extras() const;
    void reflow_columns(std::size_t columns);
    // Removes the bottom row (storage is linear, the row at m_len - 1) when it holds only default
    // blanks and continues nothing, and returns whether it did; the caller gives the screen its
    // lines back. A blank row that ends a soft-wrapped line goes too: the line then ends on the
    // row above, which its blanks left the same line, and never runs on into whatever comes next.
    bool drop_blank_bottom_row();
    // resize without taking in the deferred history first.
    void resize_rows(Size size, Reflow reflow);

    std::vector<Row> m_rows;
    std::size_t m_zero = 0;
    std::size_t m_len = 0;
    std::size_t m_columns = 0;
    std::size_t m_lines = 0;
    std::size_t m_max_scrollback = 0;
    std::size_t m_display_offset = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_history_id;
    // History rows are written only while on the screen (and rewritten by a resize, which
    // recounts), so the sum taken as each row enters stays what is there until it leaves.
    std::size_t m_history_extras = 0;
    // History rows at absolute lines below this hold no rare cell data: dropping starts here.
    std::uint64_t m_extras_kept_from = 0;
    // History rows older than the ring's that a resize left at the width they had, oldest first,
    // in whole lines (the last is not soft-wrapped). No reader sees them until they are rewrapped
    // into the ring; they are older than every row in it, so they are the first to go when the
    // history fills.
    std::vector<Row> m_deferred;
    // Absolute lines kept free above the history for the rows waiting: at least as many as they
    // make once rewrapped, so that taking them in leaves every absolute line where it was (a
    // prompt recorded meanwhile keeps its line). What is left when the last of them is taken in
    // or dropped stays counted in `m_dropped`, as lines that left.
    std::size_t m_deferred_reserve = 0;
    void drop_deferred();
};

}
