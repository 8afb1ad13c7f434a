#include "vt/terminal.hpp"

#include "vt/width.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vt {

namespace {

// Combining marks kept per cell; a program that piles on more gets the first ones only.
constexpr std::size_t zerowidth_limit = 16;

// DEC special graphics for 0x5f..0x7e.
constexpr std::array<char32_t, 32> dec_special_graphics = {
    U'\u00a0', U'\u25c6', U'\u2592', U'\u2409', U'\u240c', U'\u240d', U'\u240a', U'\u00b0',
    U'\u00b1', U'\u2424', U'\u240b', U'\u2518', U'\u2510', U'\u250c', U'\u2514', U'\u253c',
    U'\u23ba', U'\u23bb', U'\u2500', U'\u23bc', U'\u23bd', U'\u251c', U'\u2524', U'\u2534',
    U'\u252c', U'\u2502', U'\u2264', U'\u2265', U'\u03c0', U'\u2260', U'\u00a3', U'\u00b7',
};

Size clamp_size(Size size)
{
    return { std::clamp<std::size_t>(size.columns, 2, Grid::max_screen), std::clamp<std::size_t>(size.lines, 1, Grid::max_screen) };
}

}

Terminal::Terminal(Options options, Size size, std::unique_ptr<EventListener> listener)
    : m_options(std::move(options))
    , m_listener(listener ? std::move(listener) : std::make_unique<NullListener>())
    , m_main(clamp_size(size), m_options.scrollback_lines)
    , m_alt(clamp_size(size), 0)
    , m_grid(&m_main)
{
    m_scroll_bottom = Line { static_cast<std::int32_t>(m_grid->screen_lines()) };
    reset_tabs();
}

Terminal::~Terminal() = default;

void Terminal::send_event(Event event) { m_listener->send_event(std::move(event)); }

void Terminal::write_back(std::string text) { send_event(event::PtyWrite { std::move(text) }); }

void Terminal::exit() { send_event(event::Exit {}); }

void Terminal::set_options(Options options)
{
    bool kitty_changed = options.kitty_keyboard != m_options.kitty_keyboard;
    m_options = std::move(options);
    if (m_title)
        send_event(event::Title { *m_title });
    else
        send_event(event::ResetTitle {});
    m_main.set_max_scrollback(m_options.scrollback_lines);
    keep_history_extras_within_budget();
    if (kitty_changed) {
        m_keyboard_modes_main.clear();
        m_keyboard_modes_alt.clear();
        update_kitty_mode();
    }
    clamp_vi_cursor();
    mark_fully_damaged();
}

CursorStyle Terminal::cursor_style() const
{
    if (has_mode(Mode::ViMode) && m_options.vi_mode_cursor_style)
        return *m_options.vi_mode_cursor_style;
    return m_cursor_style.value_or(m_options.default_cursor_style);
}

void Terminal::reset_tabs()
{
    m_tabs.assign(columns(), false);
    for (std::size_t c = 8; c < m_tabs.size(); c += 8)
        m_tabs[c] = true;
    m_tabs_beyond = TabsBeyond::EveryEight;
}

void Terminal::resize(Size size, HistoryRewrap history)
{
    size.columns = std::clamp<std::size_t>(size.columns, 2, Grid::max_screen);
    size.lines = std::clamp<std::size_t>(size.lines, 1, Grid::max_screen);
    if (size.columns == columns() && size.lines == screen_lines())
        return;
    if (history == HistoryRewrap::Later)
        m_main.resize_deferring_history(size);
    else
        m_main.resize(size, Grid::Reflow::Yes);
    m_alt.resize(size, Grid::Reflow::No);
    // Rewrapping splits rows, and each part keeps a side table of its own.
    keep_history_extras_within_budget();
    // Stops are kept for columns a narrower screen hides, as xterm keeps them: a program's own
    // stops come back when the window widens again. Columns never shown before get the stops
    // that the last reset or clear of all stops gave every column.
    if (size.columns > m_tabs.size()) {
        std::size_t const known = m_tabs.size();
        m_tabs.resize(size.columns, false);
        if (m_tabs_beyond == TabsBeyond::EveryEight) {
            for (std::size_t c = (known + 7) / 8 * 8; c < size.columns; c += 8)
                m_tabs[c] = true;
        }
    }
    m_scroll_top = Line { 0 };
    m_scroll_bottom = Line { static_cast<std::int32_t>(size.lines) };
    m_selection.reset();
    clamp_vi_cursor();
    mark_fully_damaged();
}

bool Terminal::rewrap_deferred_history(std::size_t rows)
{
    bool const more = m_main.rewrap_deferred_history(rows);
    // The rows taken in bring their own side tables.
    keep_history_extras_within_budget();
    return more;
}

void Terminal::clamp_vi_cursor()
{
    auto top = static_cast<std::int32_t>(-static_cast<std::int64_t>(display_offset()));
    auto bottom = top + static_cast<std::int32_t>(screen_lines()) - 1;
    m_vi_cursor.line.value = std::clamp(m_vi_cursor.line.value, std::max(top, topmost_line().value), bottom);
    m_vi_cursor.column.value = std::min(m_vi_cursor.column.value, columns() - 1);
}

// Writing ----------------------------------------------------------------------------------------

// Inlined: each run of text in colour output makes one.
[[gnu::always_inline]] inline Cell Terminal::pen_cell(Row& row) const
{
    Pen const& pen = m_grid->cursor.pen;
    auto [fg, bg] = row.intern_pair(pen.fg, pen.bg);
    constexpr CellFlags structural = CellFlags::WideChar | CellFlags::WideCharSpacer | CellFlags::LeadingWideCharSpacer | CellFlags::HasExtra;
    return Cell::make(U' ', fg, bg, (pen.flags & ~structural) | (m_grid->cursor.protect ? CellFlags::Protected : CellFlags::None));
}

void Terminal::wrapline()
{
    if (!has_mode(Mode::LineWrap))
        return;
    Cursor& cursor = m_grid->cursor;
    (*m_grid)[cursor.point.line].set_wrapped(true);
    if (cursor.point.line + 1 >= m_scroll_bottom && cursor.point.line < m_scroll_bottom)
        scroll_up_in_region(m_scroll_top, 1);
    else if (cursor.point.line.value < static_cast<std::int32_t>(screen_lines()) - 1)
        cursor.point.line += 1;
    cursor.point.column = Column { 0 };
    cursor.input_needs_wrap = false;
}

void Terminal::write_at_cursor(char32_t character, int width)
{
    Cursor& cursor = m_grid->cursor;
    Row& row = (*m_grid)[cursor.point.line];
    Column column = cursor.point.column;
    Cell cell = pen_cell(row);
    cell.set_character(character);
    row.prepare_overwrite(column, cursor.pen.bg);
    if (width == 2) {
        row.prepare_overwrite(column + 1, cursor.pen.bg);
        cell.add_flags(CellFlags::WideChar);
    }
    row[column] = cell;
    Pen const& pen = cursor.pen;
    if (pen.hyperlink || pen.underline_color) {
        CellExtra& extra = row.ensure_extra(column);
        extra.hyperlink = pen.hyperlink;
        extra.underline_color = pen.underline_color;
    }
    if (width == 2) {
        Cell spacer = cell;
        spacer.set_character(U' ');
        spacer.remove_flags(CellFlags::WideChar | CellFlags::HasExtra);
        spacer.add_flags(CellFlags::WideCharSpacer);
        row[column + 1] = spacer;
    }
}

void Terminal::input(char32_t character)
{
    Cursor& cursor = m_grid->cursor;
    std::uint8_t slot = cursor.single_shift.value_or(cursor.active_charset);
    cursor.single_shift.reset();
    if (character >= 0x5f && character <= 0x7e && cursor.charsets[slot] == Charset::DecSpecialGraphics)
        character = dec_special_graphics[character - 0x5f];

    int width = char_width(character);
    m_damaged = true;
    if (width == 0) {
        // A combining mark joins the character before the cursor.
        Row& row = (*m_grid)[cursor.point.line];
        std::size_t column = cursor.point.column.value;
        if (!cursor.input_needs_wrap) {
            if (column == 0)
                return;
            --column;
        }
        if (row[Column { column }].has(CellFlags::WideCharSpacer) && column > 0)
            --column;
        CellExtra& extra = row.ensure_extra(Column { column });
        if (extra.zerowidth.size() < zerowidth_limit)
            extra.zerowidth.push_back(character);
        return;
    }

    if (cursor.input_needs_wrap) {
        wrapline();
        if (cursor.input_needs_wrap) {
            // Auto-wrap is off: keep overwriting the last column.
            cursor.input_needs_wrap = false;
        }
    }

    std::size_t columns = this->columns();
    if (width == 2 && cursor.point.column.value + 1 >= columns) {
        if (!has_mode(Mode::LineWrap))
            return;
        mark_leading_spacer((*m_grid)[cursor.point.line], cursor.point.column);
        wrapline();
    }

    if (has_mode(Mode::Insert))
        insert_blank_cells(static_cast<std::size_t>(width));

    write_at_cursor(character, width);
    m_last_character = character;

    std::size_t next = cursor.point.column.value + static_cast<std::size_t>(width);
    if (next < columns) {
        cursor.point.column = Column { next };
    } else {
        cursor.point.column = Column { columns - 1 };
        // Pending even without auto-wrap, as in xterm: a combining mark that follows belongs to
        // this character, not the one before it, and a character written after auto-wrap is
        // turned back on goes to the next row.
        cursor.input_needs_wrap = true;
    }
}

void Terminal::input_ascii(std::string_view text)
{
    Cursor& cursor = m_grid->cursor;
    if (text.empty())
        return;
    if (has_mode(Mode::Insert) || cursor.single_shift || cursor.charsets[cursor.active_charset] != Charset::Ascii
        || cursor.pen.hyperlink || cursor.pen.underline_color) {
        for (char ch : text)
            input(static_cast<unsigned char>(ch));
        return;
    }
    m_damaged = true;
    std::size_t const columns = this->columns();
    if (!has_mode(Mode::LineWrap)) [[unlikely]] {
        // Auto-wrap off: the characters that reach the last column overwrite each other there,
        // so the run is the room left before it and then the run's last character. A character
        // at a time, as this went before, a full-screen program's short runs with wrap off
        // interned the pen's colours once per character.
        cursor.input_needs_wrap = false;
        Row& row = (*m_grid)[cursor.point.line];
        std::size_t const column = cursor.point.column.value;
        std::size_t const room = columns - column;
        Cell const proto = pen_cell(row);
        if (text.size() < room) {
            row.write_ascii(cursor.point.column, text, proto, cursor.pen.bg);
            cursor.point.column = Column { column + text.size() };
        } else {
            // The references `proto` holds stay valid: a write never renumbers the palette.
            row.write_ascii(cursor.point.column, text.substr(0, room - 1), proto, cursor.pen.bg);
            row.write_ascii(Column { columns - 1 }, text.substr(text.size() - 1), proto, cursor.pen.bg);
            cursor.point.column = Column { columns - 1 };
            // Pending, as `input` leaves it: see there.
            cursor.input_needs_wrap = true;
        }
        m_last_character = static_cast<unsigned char>(text.back());
        return;
    }
    // From the text, not read back from its cell: a load of a cell the run has just stored
    // waits until the store reaches the cache, and in a row recycled from the top of the history
    // that is a miss to memory for every line of output.
    auto const last = static_cast<unsigned char>(text.back());
    while (!text.empty()) {
        if (cursor.input_needs_wrap)
            wrapline();
        Row& row = (*m_grid)[cursor.point.line];
        std::size_t column = cursor.point.column.value;
        std::size_t count = std::min(columns - column, text.size());
        row.write_ascii(cursor.point.column, text.substr(0, count), pen_cell(row), cursor.pen.bg);
        text.remove_prefix(count);
        column += count;
        if (column >= columns) {
            cursor.point.column = Column { columns - 1 };
            cursor.input_needs_wrap = true;
        } else {
            cursor.point.column = Column { column };
        }
    }
    m_last_character = last;
}

void Terminal::input_run(std::u32string_view text)
{
    Cursor& cursor = m_grid->cursor;
    // The run may hold ASCII, which a national or line-drawing character set would translate.
    if (has_mode(Mode::Insert) || !has_mode(Mode::LineWrap) || cursor.single_shift
        || cursor.charsets[cursor.active_charset] != Charset::Ascii || cursor.pen.hyperlink
        || cursor.pen.underline_color) {
        for (char32_t c : text)
            input(c);
        return;
    }
    m_damaged = true;
    std::size_t const columns = this->columns();
    std::size_t i = 0;
    std::size_t const n = text.size();
    constexpr CellFlags special = CellFlags::WideChar | CellFlags::WideCharSpacer | CellFlags::HasExtra;
    while (i < n) {
        if (cursor.input_needs_wrap) {
            // A combining mark joins the character in the last column; it must not wrap.
            if (char_width(text[i]) == 0) {
                input(text[i++]);
                continue;
            }
            wrapline();
        }
        // One row at a time: the pen is resolved once and the column kept in a register.
        Row& row = (*m_grid)[cursor.point.line];
        Cell const proto = pen_cell(row);
        std::uint64_t const base = proto.bits() & ~std::uint64_t { 0x1fffff };
        std::size_t column = cursor.point.column.value;
        // The run writes two cells per character at most: only those count as written.
        Cell* cells = row.cells_before(Column { std::min(columns, column + 2 * (n - i)) }).data();
        for (; i < n; ++i) {
            char32_t c = text[i];
            int width = char_width(c);
            if (width == 0) {
                cursor.point.column = Column { column };
                input(c);
                continue;
            }
            if (width == 2 && column + 1 >= columns) {
                // The wide character does not fit: continue on the next row.
                mark_leading_spacer(row, Column { column });
                cursor.point.column = Column { column };
                wrapline();
                break;
            }
            if (cells[column].has(special))
                row.prepare_overwrite(Column { column }, cursor.pen.bg);
            Cell cell = Cell::from_bits(base | c);
            if (width == 2) {
                if (cells[column + 1].has(special))
                    row.prepare_overwrite(Column { column + 1 }, cursor.pen.bg);
                cell.add_flags(CellFlags::WideChar);
                Cell spacer = proto;
                spacer.set_character(U' ');
                spacer.add_flags(CellFlags::WideCharSpacer);
                cells[column + 1] = spacer;
            }
            cells[column] = cell;
            m_last_character = c;
            column += static_cast<std::size_t>(width);
            if (column >= columns) {
                cursor.point.column = Column { columns - 1 };
                cursor.input_needs_wrap = true;
                ++i;
                break;
            }
            cursor.point.column = Column { column };
        }
    }
}

void Terminal::input_marked(char32_t character, std::span<std::u32string const> marks)
{
    Cursor& cursor = m_grid->cursor;
    std::size_t const columns = this->columns();
    std::size_t const column = cursor.point.column.value;
    std::size_t const count = marks.size();
    m_work += count;
    for (auto const& cell : marks)
        m_work += cell.size() * marked_cell_work;
    auto const plain_marks = [](std::u32string const& cell) {
        return cell.size() <= zerowidth_limit
            && std::all_of(cell.begin(), cell.end(), [](char32_t mark) { return char_width(mark) == 0; });
    };
    // What the single writes would do differently is left to them: a wrap, insert mode, a
    // character a character set translates, marks that are not marks or too many to keep, and
    // the last column without auto-wrap, which each further character overwrites.
    bool const simple = count > 0 && count <= columns - column && !cursor.input_needs_wrap
        && (count < columns - column || has_mode(Mode::LineWrap))
        && !has_mode(Mode::Insert) && character >= 0x80 && char_width(character) == 1
        && std::all_of(marks.begin(), marks.end(), plain_marks);
    if (!simple) {
        for (auto const& cell : marks) {
            input(character);
            for (char32_t mark : cell)
                input(mark);
        }
        return;
    }
    cursor.single_shift.reset();
    m_damaged = true;
    Pen const& pen = cursor.pen;
    Row& row = (*m_grid)[cursor.point.line];
    Cell cell = pen_cell(row);
    cell.set_character(character);
    bool const any_marks = std::any_of(marks.begin(), marks.end(), [](auto const& m) { return !m.empty(); });
    if (pen.hyperlink || pen.underline_color || any_marks) {
        CellExtra const extra { {}, pen.hyperlink, pen.underline_color };
        row.write_repeated(cursor.point.column, count, cell, &extra, pen.bg, any_marks ? marks : decltype(marks) {});
    } else {
        row.write_repeated(cursor.point.column, count, cell, nullptr, pen.bg);
    }
    m_last_character = character;
    std::size_t const next = column + count;
    if (next < columns) {
        cursor.point.column = Column { next };
    } else {
        cursor.point.column = Column { columns - 1 };
        cursor.input_needs_wrap = true;
    }
}

void Terminal::mark_leading_spacer(Row& row, Column column)
{
    // xterm leaves the cell a wide character skips alone. A plain blank there is flagged, which
    // changes nothing on screen but lets reflow and copying drop it as padding.
    Cell& cell = row[column];
    constexpr CellFlags structural = CellFlags::WideChar | CellFlags::WideCharSpacer | CellFlags::HasExtra;
    if (cell.character() == U' ' && !cell.has(structural))
        cell.add_flags(CellFlags::LeadingWideCharSpacer);
}

void Terminal::repeat_last_character(std::size_t count)
{
    char32_t const character = m_last_character;
    if (character == 0)
        return;
    // Without auto-wrap every repetition past the row's end rewrites the last column with the
    // same character, so the row's worth is all that shows.
    if (!has_mode(Mode::LineWrap))
        count = std::min(count, columns());
    m_work += count;
    // In runs, so that the common case takes a printing fast path instead of one call per cell.
    constexpr std::size_t run_length = 1024;
    if (character < 0x80) {
        std::array<char, run_length> run;
        run.fill(static_cast<char>(character));
        for (std::size_t now = 0; count > 0; count -= now) {
            now = std::min(count, run.size());
            input_ascii(std::string_view(run.data(), now));
        }
        return;
    }
    std::array<char32_t, run_length> run;
    run.fill(character);
    for (std::size_t now = 0; count > 0; count -= now) {
        now = std::min(count, run.size());
        input_run(std::u32string_view(run.data(), now));
    }
}

// Cursor motion ----------------------------------------------------------------------------------

void Terminal::backspace()
{
    Cursor& cursor = m_grid->cursor;
    if (cursor.point.column.value > 0) {
        cursor.point.column -= 1;
        cursor.input_needs_wrap = false;
    }
}

void Terminal::carriage_return()
{
    m_grid->cursor.point.column = Column { 0 };
    m_grid->cursor.input_needs_wrap = false;
}

void Terminal::linefeed()
{
    index();
    if (has_mode(Mode::LineFeedNewLine))
        carriage_return();
}

void Terminal::index()
{
    // IND moves down only: the line feed/new line mode applies to LF, VT and FF.
    Cursor& cursor = m_grid->cursor;
    if (cursor.point.line + 1 == m_scroll_bottom)
        scroll_up_in_region(m_scroll_top, 1);
    else if (cursor.point.line.value < static_cast<std::int32_t>(screen_lines()) - 1)
        cursor.point.line += 1;
    cursor.input_needs_wrap = false;
}

void Terminal::newline()
{
    linefeed();
    carriage_return();
}

void Terminal::reverse_index()
{
    Cursor& cursor = m_grid->cursor;
    if (cursor.point.line == m_scroll_top)
        scroll_down_in_region(m_scroll_top, 1);
    else if (cursor.point.line.value > 0)
        cursor.point.line -= 1;
    cursor.input_needs_wrap = false;
}

void Terminal::bell() { send_event(event::Bell {}); }

void Terminal::substitute() { input(U'\uFFFD'); }

void Terminal::put_tab(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    if (cursor.input_needs_wrap)
        return;
    std::size_t column = cursor.point.column.value;
    while (count > 0 && column + 1 < columns()) {
        ++column;
        if (m_tabs[column])
            --count;
    }
    cursor.point.column = Column { column };
}

void Terminal::move_backward_tabs(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    std::size_t column = cursor.point.column.value;
    while (count > 0 && column > 0) {
        --column;
        if (m_tabs[column])
            --count;
    }
    cursor.point.column = Column { column };
    cursor.input_needs_wrap = false;
}

void Terminal::set_horizontal_tabstop() { m_tabs[m_grid->cursor.point.column.value] = true; }

void Terminal::clear_tabs(TabClearMode mode)
{
    if (mode == TabClearMode::All) {
        std::fill(m_tabs.begin(), m_tabs.end(), false);
        m_tabs_beyond = TabsBeyond::None;
    } else
        m_tabs[m_grid->cursor.point.column.value] = false;
}

void Terminal::goto_point(Line line, Column column)
{
    Cursor& cursor = m_grid->cursor;
    std::int32_t top = 0;
    std::int32_t bottom = static_cast<std::int32_t>(screen_lines()) - 1;
    if (has_mode(Mode::Origin)) {
        top = m_scroll_top.value;
        bottom = m_scroll_bottom.value - 1;
    }
    std::int64_t target = static_cast<std::int64_t>(line.value) + top;
    cursor.point.line = Line { static_cast<std::int32_t>(std::clamp<std::int64_t>(target, top, bottom)) };
    cursor.point.column = Column { std::min(column.value, columns() - 1) };
    cursor.input_needs_wrap = false;
}

void Terminal::set_cursor_exact(Point point, bool input_needs_wrap)
{
    Cursor& cursor = m_grid->cursor;
    auto const last_line = static_cast<std::int32_t>(screen_lines()) - 1;
    cursor.point.line = Line { std::clamp(point.line.value, 0, last_line) };
    cursor.point.column = Column { std::min(point.column.value, columns() - 1) };
    cursor.input_needs_wrap = input_needs_wrap;
}

void Terminal::goto_line(Line line) { goto_point(line, m_grid->cursor.point.column); }

void Terminal::goto_column(Column column)
{
    Cursor& cursor = m_grid->cursor;
    cursor.point.column = Column { std::min(column.value, columns() - 1) };
    cursor.input_needs_wrap = false;
}

void Terminal::move_up(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    std::int32_t limit = cursor.point.line >= m_scroll_top ? m_scroll_top.value : 0;
    std::int64_t target = static_cast<std::int64_t>(cursor.point.line.value) - static_cast<std::int64_t>(count);
    cursor.point.line = Line { static_cast<std::int32_t>(std::max<std::int64_t>(target, limit)) };
    cursor.input_needs_wrap = false;
}

void Terminal::move_down(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    std::int32_t limit = cursor.point.line < m_scroll_bottom ? m_scroll_bottom.value - 1
                                                             : static_cast<std::int32_t>(screen_lines()) - 1;
    std::int64_t target = static_cast<std::int64_t>(cursor.point.line.value) + static_cast<std::int64_t>(count);
    cursor.point.line = Line { static_cast<std::int32_t>(std::min<std::int64_t>(target, limit)) };
    cursor.input_needs_wrap = false;
}

void Terminal::move_forward(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    cursor.point.column = Column { std::min(cursor.point.column.value + std::min(count, columns()), columns() - 1) };
    cursor.input_needs_wrap = false;
}

void Terminal::move_backward(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    cursor.point.column -= std::min(count, cursor.point.column.value);
    cursor.input_needs_wrap = false;
}

void Terminal::move_up_and_cr(std::size_t count)
{
    move_up(count);
    carriage_return();
}

void Terminal::move_down_and_cr(std::size_t count)
{
    move_down(count);
    carriage_return();
}

// Editing ----------------------------------------------------------------------------------------

void Terminal::insert_blank_cells(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    Row& row = (*m_grid)[cursor.point.line];
    // The cells from the cursor move right and the last `count` fall off the row.
    std::size_t column = cursor.point.column.value;
    row.split_wide_at_edge(cursor.point.column, cursor.pen.bg);
    if (count < columns() - column)
        row.split_wide_at_edge(Column { columns() - count }, cursor.pen.bg);
    row.insert_cells(cursor.point.column, count, cursor.pen.bg);
    m_work += columns() - column;
    cursor.input_needs_wrap = false;
    m_damaged = true;
}

void Terminal::delete_chars(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    Row& row = (*m_grid)[cursor.point.line];
    std::size_t end = std::min(cursor.point.column.value + count, columns());
    row.split_wide_at_edge(cursor.point.column, cursor.pen.bg);
    row.split_wide_at_edge(Column { end }, cursor.pen.bg);
    row.delete_cells(cursor.point.column, count, cursor.pen.bg);
    m_work += columns() - cursor.point.column.value;
    cursor.input_needs_wrap = false;
    m_damaged = true;
}

void Terminal::erase_chars(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    Row& row = (*m_grid)[cursor.point.line];
    std::size_t end = std::min(cursor.point.column.value + std::max<std::size_t>(count, 1), columns());
    row.split_wide_at_edge(cursor.point.column, cursor.pen.bg);
    row.split_wide_at_edge(Column { end }, cursor.pen.bg);
    row.clear_range(cursor.point.column, Column { end }, cursor.pen.bg);
    m_work += end - cursor.point.column.value;
    cursor.input_needs_wrap = false;
    m_damaged = true;
}

void Terminal::insert_blank_lines(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    if (cursor.point.line < m_scroll_top || cursor.point.line >= m_scroll_bottom)
        return;
    scroll_down_in_region(cursor.point.line, count);
    cursor.point.column = Column { 0 };
    cursor.input_needs_wrap = false;
}

void Terminal::delete_lines(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    if (cursor.point.line < m_scroll_top || cursor.point.line >= m_scroll_bottom)
        return;
    m_grid->scroll_up(cursor.point.line, m_scroll_bottom, count, cursor.pen.bg, Grid::History::Discard);
    add_row_work(std::min<std::size_t>(count, static_cast<std::size_t>(m_scroll_bottom.value - cursor.point.line.value)));
    after_grid_scroll(cursor.point.line, m_scroll_bottom, static_cast<std::int32_t>(count));
    cursor.point.column = Column { 0 };
    cursor.input_needs_wrap = false;
}

void Terminal::scroll_up(std::size_t count) { scroll_up_in_region(m_scroll_top, count); }

void Terminal::scroll_down(std::size_t count) { scroll_down_in_region(m_scroll_top, count); }

void Terminal::scroll_up_in_region(Line top, std::size_t count)
{
    auto history = m_grid == &m_main ? Grid::History::Keep : Grid::History::Discard;
    std::size_t before = m_grid->history_size();
    std::uint64_t dropped_before = m_grid->dropped_lines();
    m_grid->scroll_up(top, m_scroll_bottom, count, m_grid->cursor.pen.bg, history);
    if (top < m_scroll_bottom)
        add_row_work(std::min<std::size_t>(count, static_cast<std::size_t>(m_scroll_bottom.value - top.value)));
    std::size_t pushed = (m_grid->history_size() - before) + static_cast<std::size_t>(m_grid->dropped_lines() - dropped_before);
    if (pushed > 0 && top.value == 0) {
        if (history == Grid::History::Keep)
            keep_history_extras_within_budget();
        // Rows moved into the history: everything that points at grid lines follows them up.
        if (m_selection && !m_selection->rotate(m_grid->topmost_line(), Line { m_scroll_bottom }, static_cast<std::int32_t>(pushed)))
            m_selection.reset();
        m_vi_cursor.line.value = std::max(m_vi_cursor.line.value - static_cast<std::int32_t>(pushed), m_grid->topmost_line().value);
    } else {
        after_grid_scroll(top, m_scroll_bottom, static_cast<std::int32_t>(count));
    }
    m_damaged = true;
}

void Terminal::keep_history_extras_within_budget()
{
    // The grid keeps the total, so this runs after every scroll and the budget holds at all
    // times. Trimming goes a sixty-fourth below it, freeing what the scroll brought in
    // and that sixty-fourth: enough that a flood of marked rows rewrites the history
    // (and makes readers of it start over) once per megabyte rather than on every line, and
    // small enough that one slice of output never frees tens of megabytes at once.
    std::size_t const budget = m_options.history_extras_budget;
    std::size_t const held = m_main.history_extras_bytes();
    if (held <= budget)
        return;
    if (m_main.drop_history_extras(held - budget + budget / 64) > 0)
        mark_fully_damaged();
}

void Terminal::scroll_down_in_region(Line top, std::size_t count)
{
    m_grid->scroll_down(top, m_scroll_bottom, count, m_grid->cursor.pen.bg);
    if (top < m_scroll_bottom)
        add_row_work(std::min<std::size_t>(count, static_cast<std::size_t>(m_scroll_bottom.value - top.value)));
    after_grid_scroll(top, m_scroll_bottom, -static_cast<std::int32_t>(count));
    m_damaged = true;
}

void Terminal::after_grid_scroll(Line top, Line bottom, std::int32_t lines)
{
    if (m_selection && !m_selection->rotate(top, bottom, lines))
        m_selection.reset();
    m_damaged = true;
}

void Terminal::mark_cursor_row()
{
    if (m_grid != &m_main)
        return;
    auto const line = Line { std::max<std::int32_t>(m_main.cursor.point.line.value, 0) };
    m_main[line].set_marked(true);
}

bool Terminal::end_line_above_cursor()
{
    auto const& cursor = m_main.cursor;
    if (m_grid != &m_main || cursor.point.column.value != 0 || cursor.input_needs_wrap || cursor.point.line <= m_main.topmost_line())
        return false;
    Row& above = m_main[cursor.point.line - 1];
    if (!above.wrapped())
        return false;
    above.set_wrapped(false);
    return true;
}

bool Terminal::line_marked(AbsoluteLine line) const
{
    auto const held = m_main.line_of(line);
    return held && m_main[*held].marked();
}

void Terminal::clear_line(LineClearMode mode, bool selective)
{
    Cursor& cursor = m_grid->cursor;
    Row& row = (*m_grid)[cursor.point.line];
    std::size_t from = 0;
    std::size_t to = columns();
    switch (mode) {
    case LineClearMode::Right:
        from = cursor.point.column.value;
        break;
    case LineClearMode::Left:
        to = cursor.point.column.value + 1;
        break;
    case LineClearMode::All:
        break;
    }
    row.split_wide_at_edge(Column { from }, cursor.pen.bg);
    row.split_wide_at_edge(Column { to }, cursor.pen.bg);
    if (selective) {
        for (std::size_t c = from; c < to; ++c) {
            if (!row[Column { c }].has(CellFlags::Protected))
                row.clear_range(Column { c }, Column { c + 1 }, cursor.pen.bg);
        }
    } else {
        row.clear_range(Column { from }, Column { to }, cursor.pen.bg);
        // The row's text is gone whole, and whatever comes next on it is not what was marked.
        if (from == 0 && to == columns())
            row.set_marked(false);
    }
    m_work += to - from;
    if (mode != LineClearMode::Left)
        row.set_wrapped(false);
    // As in xterm, every erase of the cursor's line (EL 0, 1 and 2, and ED 0 and 1 through it)
    // ends a pending wrap: the next character lands in the last column, not on the next row.
    cursor.input_needs_wrap = false;
    m_damaged = true;
}

void Terminal::clear_screen(ClearMode mode, bool selective)
{
    Cursor& cursor = m_grid->cursor;
    Color bg = cursor.pen.bg;
    auto clear_row = [&](Line line) {
        Row& row = (*m_grid)[line];
        if (selective) {
            for (std::size_t c = 0; c < columns(); ++c) {
                if (!row[Column { c }].has(CellFlags::Protected))
                    row.clear_range(Column { c }, Column { c + 1 }, bg);
            }
        } else {
            row.reset(columns(), bg);
        }
        add_row_work(1);
    };
    auto lines = static_cast<std::int32_t>(screen_lines());
    switch (mode) {
    case ClearMode::Below:
        clear_line(LineClearMode::Right, selective);
        for (std::int32_t line = cursor.point.line.value + 1; line < lines; ++line)
            clear_row(Line { line });
        break;
    case ClearMode::Above:
        for (std::int32_t line = 0; line < cursor.point.line.value; ++line)
            clear_row(Line { line });
        clear_line(LineClearMode::Left, selective);
        break;
    case ClearMode::All:
        for (std::int32_t line = 0; line < lines; ++line)
            clear_row(Line { line });
        cursor.input_needs_wrap = false;
        if (m_selection && m_selection->end().point.line.value >= 0)
            m_selection.reset();
        break;
    case ClearMode::Saved:
        if (m_grid == &m_main)
            clear_history();
        break;
    }
    m_damaged = true;
}

void Terminal::clear_history()
{
    add_row_work(m_main.history_size());
    m_main.clear_history();
    if (m_selection && m_selection->start().point.line.value < 0)
        m_selection.reset();
    clamp_vi_cursor();
    mark_fully_damaged();
}

void Terminal::screen_alignment_test()
{
    // As on a VT and in xterm, the test also leaves origin mode and the character attributes.
    m_mode &= ~Mode::Origin;
    Pen& pen = m_grid->cursor.pen;
    auto link = std::move(pen.hyperlink);
    pen = Pen {};
    pen.hyperlink = std::move(link);
    m_scroll_top = Line { 0 };
    m_scroll_bottom = Line { static_cast<std::int32_t>(screen_lines()) };
    add_row_work(screen_lines());
    Cell alignment;
    alignment.set_character(U'E');
    for (std::int32_t line = 0; line < static_cast<std::int32_t>(screen_lines()); ++line) {
        Row& row = (*m_grid)[Line { line }];
        row.reset(columns(), default_background);
        // One fill of the row, where a blank fill and a pass over its cells went before.
        row.write_repeated(Column { 0 }, columns(), alignment, nullptr, default_background);
    }
    m_grid->cursor.point = Point {};
    m_grid->cursor.input_needs_wrap = false;
    mark_fully_damaged();
}

// Resets -----------------------------------------------------------------------------------------

void Terminal::soft_reset()
{
    // As in xterm, auto-wrap comes back on: a program that resets the terminal expects it in
    // its first state, and nothing else turns wrapping on again.
    m_mode |= Mode::ShowCursor | Mode::LineWrap;
    m_mode &= ~(Mode::Origin | Mode::Insert | Mode::AppCursor | Mode::AppKeypad);
    m_scroll_top = Line { 0 };
    m_scroll_bottom = Line { static_cast<std::int32_t>(screen_lines()) };
    Cursor& cursor = m_grid->cursor;
    cursor.pen = Pen {};
    cursor.charsets = { Charset::Ascii, Charset::Ascii, Charset::Ascii, Charset::Ascii };
    cursor.active_charset = 0;
    cursor.single_shift.reset();
    cursor.protect = false;
    m_grid->saved_cursor = Cursor {};
    m_origin_saved = false;
    // The cursor's shape goes back to the user's choice, as in xterm.
    set_cursor_style(std::nullopt);
}

void Terminal::reset_state()
{
    // Clear rather than rebuild the grids: the count of dropped rows must keep growing, or the
    // absolute line numbers handed out before the reset would name the wrong lines after it.
    Size size { columns(), screen_lines() };
    for (Grid* grid : { &m_main, &m_alt }) {
        add_row_work(grid->history_size() + grid->screen_lines());
        grid->clear_history();
        grid->clear_screen(default_background);
        grid->cursor = Cursor {};
        grid->saved_cursor = Cursor {};
    }
    m_grid = &m_main;
    m_mode = Mode::ShowCursor | Mode::LineWrap | Mode::AlternateScroll | (m_mode & Mode::ViMode);
    m_scroll_top = Line { 0 };
    m_scroll_bottom = Line { static_cast<std::int32_t>(size.lines) };
    reset_tabs();
    m_title_stack.clear();
    bool was_blinking = cursor_style().blinking;
    m_cursor_style.reset();
    if (was_blinking != cursor_style().blinking)
        send_event(event::CursorBlinkingChange {});
    m_origin_saved = false;
    m_last_character = 0;
    m_keyboard_modes_main.clear();
    m_keyboard_modes_alt.clear();
    m_selection.reset();
    m_vi_cursor = Point {};
    set_title(std::nullopt);
    mark_fully_damaged();
}

// Display ----------------------------------------------------------------------------------------

void Terminal::scroll_display(Scroll scroll)
{
    std::int64_t delta = 0;
    auto lines = static_cast<std::int64_t>(screen_lines());
    switch (scroll.kind) {
    case Scroll::Kind::Delta: delta = scroll.lines; break;
    case Scroll::Kind::PageUp: delta = lines; break;
    case Scroll::Kind::PageDown: delta = -lines; break;
    case Scroll::Kind::Top: delta = static_cast<std::int64_t>(history_size()); break;
    case Scroll::Kind::Bottom: delta = -static_cast<std::int64_t>(display_offset()); break;
    }
    bool changed = m_grid->scroll_display(delta);
    clamp_vi_cursor();
    if (has_mode(Mode::ViMode))
        vi_update_selection();
    if (changed)
        mark_fully_damaged();
}

void Terminal::scroll_to_point(Point point)
{
    auto offset = static_cast<std::int64_t>(display_offset());
    std::int64_t top = -offset;
    std::int64_t bottom = top + static_cast<std::int64_t>(screen_lines()) - 1;
    if (point.line.value < top)
        scroll_display(Scroll::delta(static_cast<std::int32_t>(top - point.line.value)));
    else if (point.line.value > bottom)
        scroll_display(Scroll::delta(-static_cast<std::int32_t>(point.line.value - bottom)));
}

RenderableContent Terminal::renderable_content() const
{
    RenderableContent content;
    content.display_offset = display_offset();
    content.mode = m_mode;
    if (has_mode(Mode::ViMode)) {
        content.cursor = { m_vi_cursor, cursor_style().shape };
    } else {
        content.cursor = { cursor_point(), has_mode(Mode::ShowCursor) ? cursor_style().shape : CursorShape::Hidden };
    }
    if (m_selection)
        content.selection = m_selection->to_range(*this);
    return content;
}

void Terminal::set_selection(std::optional<Selection> selection)
{
    m_selection = std::move(selection);
    m_damaged = true;
}

}
