#include "vt/terminal.hpp"

#include "vt/width.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vt {

namespace {

constexpr std::size_t title_stack_limit = 4096;
constexpr std::size_t title_length_limit = 4096;
constexpr std::size_t keyboard_stack_limit = 4096;
// Combining marks kept per cell; a program that piles on more gets the first ones only.
constexpr std::size_t zerowidth_limit = 16;

// DEC special graphics for 0x5f..0x7e.
constexpr std::array<char32_t, 32> dec_special_graphics = {
    U'\u00a0', U'\u25c6', U'\u2592', U'\u2409', U'\u240c', U'\u240d', U'\u240a', U'\u00b0',
    U'\u00b1', U'\u2424', U'\u240b', U'\u2518', U'\u2510', U'\u250c', U'\u2514', U'\u253c',
    U'\u23ba', U'\u23bb', U'\u2500', U'\u23bc', U'\u23bd', U'\u251c', U'\u2524', U'\u2534',
    U'\u252c', U'\u2502', U'\u2264', U'\u2265', U'\u03c0', U'\u2260', U'\u00a3', U'\u00b7',
};

std::string base64_encode(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8)
            | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Standard alphabet, padding optional; none on any other character.
std::optional<std::string> base64_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char ch : text) {
        int value;
        if (ch >= 'A' && ch <= 'Z')
            value = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            value = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            value = ch - '0' + 52;
        else if (ch == '+')
            value = 62;
        else if (ch == '/')
            value = 63;
        else if (ch == '=') {
            ++padding;
            continue;
        } else
            return std::nullopt;
        if (padding > 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    if (padding > 2)
        return std::nullopt;
    return out;
}

std::string truncate_utf8(std::string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

}

Terminal::Terminal(Options options, Size size, std::unique_ptr<EventListener> listener)
    : m_options(std::move(options))
    , m_listener(listener ? std::move(listener) : std::make_unique<NullListener>())
    , m_main(Size { std::max<std::size_t>(size.columns, 2), std::max<std::size_t>(size.lines, 1) }, m_options.scrollback_lines)
    , m_alt(Size { std::max<std::size_t>(size.columns, 2), std::max<std::size_t>(size.lines, 1) }, 0)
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
}

void Terminal::resize(Size size)
{
    size.columns = std::max<std::size_t>(size.columns, 2);
    size.lines = std::max<std::size_t>(size.lines, 1);
    if (size.columns == columns() && size.lines == screen_lines())
        return;
    std::size_t old_columns = columns();
    m_main.resize(size, Grid::Reflow::Yes);
    m_alt.resize(size, Grid::Reflow::No);
    m_tabs.resize(size.columns, false);
    for (std::size_t c = (old_columns + 7) / 8 * 8; c < size.columns; c += 8)
        m_tabs[c] = true;
    m_scroll_top = Line { 0 };
    m_scroll_bottom = Line { static_cast<std::int32_t>(size.lines) };
    m_selection.reset();
    clamp_vi_cursor();
    mark_fully_damaged();
}

void Terminal::clamp_vi_cursor()
{
    auto top = static_cast<std::int32_t>(-static_cast<std::int64_t>(display_offset()));
    auto bottom = top + static_cast<std::int32_t>(screen_lines()) - 1;
    m_vi_cursor.line.value = std::clamp(m_vi_cursor.line.value, std::max(top, topmost_line().value), bottom);
    m_vi_cursor.column.value = std::min(m_vi_cursor.column.value, columns() - 1);
}

// Writing ----------------------------------------------------------------------------------------

Cell Terminal::pen_cell(Row& row) const
{
    Pen const& pen = m_grid->cursor.pen;
    Cell cell;
    auto fg = color_ref::direct(pen.fg);
    auto bg = color_ref::direct(pen.bg);
    cell.set_fg_ref(fg ? *fg : row.intern(pen.fg));
    cell.set_bg_ref(bg ? *bg : row.intern(pen.bg));
    CellFlags structural = CellFlags::WideChar | CellFlags::WideCharSpacer | CellFlags::LeadingWideCharSpacer | CellFlags::HasExtra;
    cell.set_flags((pen.flags & ~structural) | (m_protected ? CellFlags::Protected : CellFlags::None));
    return cell;
}

Cell Terminal::blank_cell() const { return Cell::blank(); }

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
    row.prepare_overwrite(column);
    if (width == 2) {
        row.prepare_overwrite(column + 1);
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
        Row& row = (*m_grid)[cursor.point.line];
        row.prepare_overwrite(cursor.point.column);
        row[cursor.point.column] = Cell::blank(row.intern(cursor.pen.bg));
        row[cursor.point.column].add_flags(CellFlags::LeadingWideCharSpacer);
        wrapline();
    }

    if (has_mode(Mode::Insert)) {
        Row& row = (*m_grid)[cursor.point.line];
        row.insert_cells(cursor.point.column, static_cast<std::size_t>(width), cursor.pen.bg);
    }

    write_at_cursor(character, width);
    m_last_character = character;

    std::size_t next = cursor.point.column.value + static_cast<std::size_t>(width);
    if (next < columns) {
        cursor.point.column = Column { next };
    } else {
        cursor.point.column = Column { columns - 1 };
        cursor.input_needs_wrap = true;
    }
}

void Terminal::input_ascii(std::string_view text)
{
    Cursor& cursor = m_grid->cursor;
    if (text.empty())
        return;
    if (has_mode(Mode::Insert) || !has_mode(Mode::LineWrap) || cursor.single_shift
        || cursor.charsets[cursor.active_charset] != Charset::Ascii || cursor.pen.hyperlink
        || cursor.pen.underline_color) {
        for (char ch : text)
            input(static_cast<unsigned char>(ch));
        return;
    }
    m_damaged = true;
    std::size_t const columns = this->columns();
    while (!text.empty()) {
        if (cursor.input_needs_wrap)
            wrapline();
        Row& row = (*m_grid)[cursor.point.line];
        std::size_t column = cursor.point.column.value;
        std::size_t count = std::min(columns - column, text.size());
        row.write_ascii(cursor.point.column, text.substr(0, count), pen_cell(row));
        text.remove_prefix(count);
        column += count;
        if (column >= columns) {
            cursor.point.column = Column { columns - 1 };
            cursor.input_needs_wrap = true;
        } else {
            cursor.point.column = Column { column };
        }
        if (text.empty())
            m_last_character = static_cast<unsigned char>(row[Column { column - 1 }].character());
    }
}

void Terminal::input_run(std::u32string_view text)
{
    Cursor& cursor = m_grid->cursor;
    if (has_mode(Mode::Insert) || !has_mode(Mode::LineWrap) || cursor.single_shift || cursor.pen.hyperlink
        || cursor.pen.underline_color) {
        for (char32_t c : text)
            input(c);
        return;
    }
    m_damaged = true;
    std::size_t const columns = this->columns();
    Row* row = nullptr;
    Cell proto;
    for (char32_t c : text) {
        int width = char_width(c);
        if (width == 0) {
            input(c);
            continue;
        }
        if (cursor.input_needs_wrap)
            wrapline();
        if (width == 2 && cursor.point.column.value + 1 >= columns) {
            Row& current = (*m_grid)[cursor.point.line];
            current.prepare_overwrite(cursor.point.column);
            current[cursor.point.column] = Cell::blank(current.intern(cursor.pen.bg));
            current[cursor.point.column].add_flags(CellFlags::LeadingWideCharSpacer);
            wrapline();
        }
        Row& current = (*m_grid)[cursor.point.line];
        if (&current != row) {
            row = &current;
            proto = pen_cell(current);
        }
        Column column = cursor.point.column;
        current.prepare_overwrite(column);
        Cell cell = proto;
        cell.set_character(c);
        if (width == 2) {
            current.prepare_overwrite(column + 1);
            cell.add_flags(CellFlags::WideChar);
            Cell spacer = proto;
            spacer.add_flags(CellFlags::WideCharSpacer);
            current[column + 1] = spacer;
        }
        current[column] = cell;
        std::size_t next = column.value + static_cast<std::size_t>(width);
        if (next < columns) {
            cursor.point.column = Column { next };
        } else {
            cursor.point.column = Column { columns - 1 };
            cursor.input_needs_wrap = true;
        }
        m_last_character = c;
    }
}

void Terminal::repeat_last_character(std::size_t count)
{
    if (m_last_character == 0)
        return;
    // Bounded by the screen: more repetitions only overwrite what these wrote.
    count = std::min(count, columns() * screen_lines());
    char32_t character = m_last_character;
    for (std::size_t i = 0; i < count; ++i)
        input(character);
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
    Cursor& cursor = m_grid->cursor;
    if (cursor.point.line + 1 == m_scroll_bottom)
        scroll_up_in_region(m_scroll_top, 1);
    else if (cursor.point.line.value < static_cast<std::int32_t>(screen_lines()) - 1)
        cursor.point.line += 1;
    cursor.input_needs_wrap = false;
    if (has_mode(Mode::LineFeedNewLine))
        carriage_return();
}

void Terminal::index() { linefeed(); }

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
    if (mode == TabClearMode::All)
        std::fill(m_tabs.begin(), m_tabs.end(), false);
    else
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
    row.prepare_overwrite(cursor.point.column);
    row.insert_cells(cursor.point.column, count, cursor.pen.bg);
    cursor.input_needs_wrap = false;
    m_damaged = true;
}

void Terminal::delete_chars(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    Row& row = (*m_grid)[cursor.point.line];
    row.prepare_overwrite(cursor.point.column);
    std::size_t end = std::min(cursor.point.column.value + count, columns());
    if (end < columns())
        row.prepare_overwrite(Column { end });
    row.delete_cells(cursor.point.column, count, cursor.pen.bg);
    cursor.input_needs_wrap = false;
    m_damaged = true;
}

void Terminal::erase_chars(std::size_t count)
{
    Cursor& cursor = m_grid->cursor;
    Row& row = (*m_grid)[cursor.point.line];
    std::size_t end = std::min(cursor.point.column.value + std::max<std::size_t>(count, 1), columns());
    row.prepare_overwrite(cursor.point.column);
    if (end < columns())
        row.prepare_overwrite(Column { end });
    row.clear_range(cursor.point.column, Column { end }, cursor.pen.bg);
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
    std::size_t pushed = (m_grid->history_size() - before) + static_cast<std::size_t>(m_grid->dropped_lines() - dropped_before);
    if (pushed > 0 && top.value == 0) {
        // Rows moved into the history: everything that points at grid lines follows them up.
        if (m_selection && !m_selection->rotate(m_grid->topmost_line(), Line { m_scroll_bottom }, static_cast<std::int32_t>(pushed)))
            m_selection.reset();
        m_vi_cursor.line.value = std::max(m_vi_cursor.line.value - static_cast<std::int32_t>(pushed), m_grid->topmost_line().value);
    } else {
        after_grid_scroll(top, m_scroll_bottom, static_cast<std::int32_t>(count));
    }
    m_damaged = true;
}

void Terminal::scroll_down_in_region(Line top, std::size_t count)
{
    m_grid->scroll_down(top, m_scroll_bottom, count, m_grid->cursor.pen.bg);
    after_grid_scroll(top, m_scroll_bottom, -static_cast<std::int32_t>(count));
    m_damaged = true;
}

void Terminal::after_grid_scroll(Line top, Line bottom, std::int32_t lines)
{
    if (m_selection && !m_selection->rotate(top, bottom, lines))
        m_selection.reset();
    m_damaged = true;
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
    if (from > 0)
        row.prepare_overwrite(Column { from });
    if (to < columns())
        row.prepare_overwrite(Column { to });
    if (selective) {
        for (std::size_t c = from; c < to; ++c) {
            if (!row[Column { c }].has(CellFlags::Protected))
                row.clear_range(Column { c }, Column { c + 1 }, cursor.pen.bg);
        }
    } else {
        row.clear_range(Column { from }, Column { to }, cursor.pen.bg);
    }
    if (mode != LineClearMode::Left)
        row.set_wrapped(false);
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
    m_main.clear_history();
    if (m_selection && m_selection->start().point.line.value < 0)
        m_selection.reset();
    clamp_vi_cursor();
    mark_fully_damaged();
}

void Terminal::screen_alignment_test()
{
    m_scroll_top = Line { 0 };
    m_scroll_bottom = Line { static_cast<std::int32_t>(screen_lines()) };
    for (std::int32_t line = 0; line < static_cast<std::int32_t>(screen_lines()); ++line) {
        Row& row = (*m_grid)[Line { line }];
        row.reset(columns(), default_background);
        for (auto& cell : row.cells())
            cell.set_character(U'E');
    }
    m_grid->cursor.point = Point {};
    m_grid->cursor.input_needs_wrap = false;
    mark_fully_damaged();
}

// Modes ------------------------------------------------------------------------------------------

void Terminal::set_scrolling_region(std::size_t top, std::optional<std::size_t> bottom)
{
    std::size_t lines = screen_lines();
    std::size_t first = std::max<std::size_t>(top, 1);
    std::size_t last = std::min(bottom.value_or(lines), lines);
    if (bottom && *bottom == 0)
        last = lines;
    if (first >= last)
        return;
    m_scroll_top = Line { static_cast<std::int32_t>(first - 1) };
    m_scroll_bottom = Line { static_cast<std::int32_t>(last) };
    goto_point(Line { 0 }, Column { 0 });
}

void Terminal::save_cursor()
{
    m_grid->saved_cursor = m_grid->cursor;
    m_origin_saved = has_mode(Mode::Origin);
}

void Terminal::restore_cursor()
{
    Cursor& cursor = m_grid->cursor;
    cursor = m_grid->saved_cursor;
    if (m_origin_saved)
        m_mode |= Mode::Origin;
    else
        m_mode &= ~Mode::Origin;
    cursor.point.line.value = std::clamp<std::int32_t>(cursor.point.line.value, 0, static_cast<std::int32_t>(screen_lines()) - 1);
    cursor.point.column.value = std::min(cursor.point.column.value, columns() - 1);
}

void Terminal::swap_alt(bool save_cursor_too, bool clear_alt)
{
    if (m_grid == &m_main) {
        if (save_cursor_too)
            save_cursor();
        m_alt.cursor = m_main.cursor;
        m_grid = &m_alt;
        if (clear_alt)
            m_alt.clear_screen(m_alt.cursor.pen.bg);
        m_mode |= Mode::AltScreen;
    } else {
        if (clear_alt)
            m_alt.clear_screen(m_alt.cursor.pen.bg);
        m_grid = &m_main;
        if (save_cursor_too)
            restore_cursor();
        m_mode &= ~Mode::AltScreen;
    }
    m_scroll_top = Line { 0 };
    m_scroll_bottom = Line { static_cast<std::int32_t>(screen_lines()) };
    m_selection.reset();
    update_kitty_mode();
    clamp_vi_cursor();
    mark_fully_damaged();
}

void Terminal::set_mode(std::uint16_t mode, bool private_mode, bool enable)
{
    auto apply = [&](Mode flag) {
        if (enable)
            m_mode |= flag;
        else
            m_mode &= ~flag;
    };
    if (!private_mode) {
        switch (mode) {
        case 4:
            apply(Mode::Insert);
            break;
        case 20:
            apply(Mode::LineFeedNewLine);
            break;
        default:
            break;
        }
        return;
    }
    switch (mode) {
    case 1:
        apply(Mode::AppCursor);
        break;
    case 6:
        apply(Mode::Origin);
        goto_point(Line { 0 }, Column { 0 });
        break;
    case 7:
        apply(Mode::LineWrap);
        break;
    case 12: {
        CursorStyle style = m_cursor_style.value_or(m_options.default_cursor_style);
        if (style.blinking != enable) {
            style.blinking = enable;
            m_cursor_style = style;
            send_event(event::CursorBlinkingChange {});
        }
        break;
    }
    case 25:
        apply(Mode::ShowCursor);
        break;
    case 47:
        if (enable != has_mode(Mode::AltScreen))
            swap_alt(false, false);
        break;
    case 1047:
        if (enable != has_mode(Mode::AltScreen))
            swap_alt(false, !enable);
        break;
    case 1049:
        if (enable != has_mode(Mode::AltScreen))
            swap_alt(true, enable);
        break;
    case 1000:
    case 1002:
    case 1003:
        m_mode &= ~Mode::AnyMouse;
        if (enable)
            m_mode |= mode == 1000 ? Mode::MouseReportClick : mode == 1002 ? Mode::MouseDrag : Mode::MouseMotion;
        send_event(event::MouseCursorDirty {});
        break;
    case 1004:
        apply(Mode::FocusInOut);
        break;
    case 1005:
        apply(Mode::Utf8Mouse);
        break;
    case 1006:
        apply(Mode::SgrMouse);
        break;
    case 1007:
        apply(Mode::AlternateScroll);
        break;
    case 1042:
        apply(Mode::UrgencyHints);
        break;
    case 2004:
        apply(Mode::BracketedPaste);
        break;
    default:
        break;
    }
}

void Terminal::report_mode(std::uint16_t mode, bool private_mode)
{
    // 0 = not recognised, 1 = set, 2 = reset.
    int state = 0;
    auto flag = [&](Mode m) { state = has_mode(m) ? 1 : 2; };
    if (private_mode) {
        switch (mode) {
        case 1: flag(Mode::AppCursor); break;
        case 6: flag(Mode::Origin); break;
        case 7: flag(Mode::LineWrap); break;
        case 12: state = cursor_style().blinking ? 1 : 2; break;
        case 25: flag(Mode::ShowCursor); break;
        case 47:
        case 1047:
        case 1049: flag(Mode::AltScreen); break;
        case 1000: flag(Mode::MouseReportClick); break;
        case 1002: flag(Mode::MouseDrag); break;
        case 1003: flag(Mode::MouseMotion); break;
        case 1004: flag(Mode::FocusInOut); break;
        case 1005: flag(Mode::Utf8Mouse); break;
        case 1006: flag(Mode::SgrMouse); break;
        case 1007: flag(Mode::AlternateScroll); break;
        case 1042: flag(Mode::UrgencyHints); break;
        case 2004: flag(Mode::BracketedPaste); break;
        case 2026: flag(Mode::SyncUpdate); break;
        default: break;
        }
    } else {
        switch (mode) {
        case 4: flag(Mode::Insert); break;
        case 20: flag(Mode::LineFeedNewLine); break;
        default: break;
        }
    }
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "\x1b[%s%u;%d$y", private_mode ? "?" : "", mode, state);
    write_back(buffer);
}

void Terminal::set_keypad_application_mode(bool enable)
{
    if (enable)
        m_mode |= Mode::AppKeypad;
    else
        m_mode &= ~Mode::AppKeypad;
}

void Terminal::set_cursor_style(std::optional<CursorStyle> style)
{
    bool was_blinking = cursor_style().blinking;
    m_cursor_style = style;
    if (cursor_style().blinking != was_blinking)
        send_event(event::CursorBlinkingChange {});
}

void Terminal::set_protected(bool on) { m_protected = on; }

// SGR --------------------------------------------------------------------------------------------

namespace {

// An extended colour from values after the 38/48/58: "5;n" or "2;r;g;b" (or "2;cs;r;g;b" in the
// colon form). Returns the colour and how many values it used.
std::optional<Color> parse_extended_color(std::span<std::uint16_t const> values, bool colon_form, std::size_t& used)
{
    used = 0;
    if (values.empty())
        return std::nullopt;
    if (values[0] == 5) {
        used = std::min<std::size_t>(2, values.size());
        if (values.size() < 2 || values[1] > 255)
            return std::nullopt;
        return Color::indexed(static_cast<std::uint8_t>(values[1]));
    }
    if (values[0] == 2) {
        std::size_t offset = colon_form && values.size() >= 5 ? 2 : 1;
        used = std::min<std::size_t>(offset + 3, values.size());
        if (values.size() < offset + 3)
            return std::nullopt;
        auto channel = [&](std::size_t i) -> std::optional<std::uint8_t> {
            if (values[i] > 255)
                return std::nullopt;
            return static_cast<std::uint8_t>(values[i]);
        };
        auto r = channel(offset);
        auto g = channel(offset + 1);
        auto b = channel(offset + 2);
        if (!r || !g || !b)
            return std::nullopt;
        return Color::rgb(Rgb { *r, *g, *b });
    }
    used = 1;
    return std::nullopt;
}

}

void Terminal::select_graphic_rendition(Params const& params)
{
    Pen& pen = m_grid->cursor.pen;
    if (params.empty()) {
        auto link = pen.hyperlink;
        pen = Pen {};
        pen.hyperlink = link;
        return;
    }
    // Groups in order, so the semicolon form of 38/48/58 can take the groups after it.
    std::array<std::span<std::uint16_t const>, Params::max_count> groups;
    std::size_t count = 0;
    for (auto group : params)
        groups[count++] = group;

    for (std::size_t i = 0; i < count; ++i) {
        auto group = groups[i];
        std::uint16_t value = group[0];
        switch (value) {
        case 0: {
            auto link = pen.hyperlink;
            pen = Pen {};
            pen.hyperlink = link;
            break;
        }
        case 1: pen.flags |= CellFlags::Bold; break;
        case 2: pen.flags |= CellFlags::Dim; break;
        case 3: pen.flags |= CellFlags::Italic; break;
        case 4: {
            pen.flags &= ~CellFlags::AllUnderlines;
            std::uint16_t style = group.size() > 1 ? group[1] : 1;
            switch (style) {
            case 0: break;
            case 2: pen.flags |= CellFlags::DoubleUnderline; break;
            case 3: pen.flags |= CellFlags::Undercurl; break;
            case 4: pen.flags |= CellFlags::DottedUnderline; break;
            case 5: pen.flags |= CellFlags::DashedUnderline; break;
            default: pen.flags |= CellFlags::Underline; break;
            }
            break;
        }
        case 5:
        case 6: pen.flags |= CellFlags::Blink; break;
        case 7: pen.flags |= CellFlags::Inverse; break;
        case 8: pen.flags |= CellFlags::Hidden; break;
        case 9: pen.flags |= CellFlags::Strikeout; break;
        case 21:
            pen.flags &= ~CellFlags::AllUnderlines;
            pen.flags |= CellFlags::DoubleUnderline;
            break;
        case 22: pen.flags &= ~(CellFlags::Bold | CellFlags::Dim); break;
        case 23: pen.flags &= ~CellFlags::Italic; break;
        case 24: pen.flags &= ~CellFlags::AllUnderlines; break;
        case 25: pen.flags &= ~CellFlags::Blink; break;
        case 27: pen.flags &= ~CellFlags::Inverse; break;
        case 28: pen.flags &= ~CellFlags::Hidden; break;
        case 29: pen.flags &= ~CellFlags::Strikeout; break;
        case 38:
        case 48:
        case 58: {
            std::optional<Color> color;
            if (group.size() > 1) {
                std::size_t used = 0;
                color = parse_extended_color(group.subspan(1), true, used);
            } else {
                // Semicolon form: the following groups hold the rest.
                std::array<std::uint16_t, Params::max_count> rest {};
                std::size_t n = 0;
                for (std::size_t k = i + 1; k < count && n < 5; ++k)
                    rest[n++] = groups[k][0];
                std::size_t used = 0;
                color = parse_extended_color(std::span<std::uint16_t const>(rest.data(), n), false, used);
                i += used;
            }
            if (color) {
                if (value == 38)
                    pen.fg = *color;
                else if (value == 48)
                    pen.bg = *color;
                else
                    pen.underline_color = *color;
            }
            break;
        }
        case 39: pen.fg = default_foreground; break;
        case 49: pen.bg = default_background; break;
        case 59: pen.underline_color.reset(); break;
        default:
            if (value >= 30 && value <= 37)
                pen.fg = Color::named(static_cast<NamedColor>(value - 30));
            else if (value >= 40 && value <= 47)
                pen.bg = Color::named(static_cast<NamedColor>(value - 40));
            else if (value >= 90 && value <= 97)
                pen.fg = Color::named(static_cast<NamedColor>(value - 90 + 8));
            else if (value >= 100 && value <= 107)
                pen.bg = Color::named(static_cast<NamedColor>(value - 100 + 8));
            break;
        }
    }
}

// Charsets ---------------------------------------------------------------------------------------

void Terminal::configure_charset(std::uint8_t slot, Charset charset)
{
    if (slot < 4)
        m_grid->cursor.charsets[slot] = charset;
}

void Terminal::set_active_charset(std::uint8_t slot)
{
    if (slot < 4)
        m_grid->cursor.active_charset = slot;
}

void Terminal::single_shift(std::uint8_t slot)
{
    if (slot < 4)
        m_grid->cursor.single_shift = slot;
}

// Titles, links, reports -------------------------------------------------------------------------

void Terminal::set_title(std::optional<std::string> title)
{
    if (title)
        title = truncate_utf8(sys::unicode::to_valid_utf8(*title), title_length_limit);
    m_title = std::move(title);
    if (m_title)
        send_event(event::Title { *m_title });
    else
        send_event(event::ResetTitle {});
}

void Terminal::push_title()
{
    if (m_title_stack.size() >= title_stack_limit)
        m_title_stack.erase(m_title_stack.begin());
    m_title_stack.push_back(m_title);
}

void Terminal::pop_title()
{
    if (m_title_stack.empty())
        return;
    auto title = std::move(m_title_stack.back());
    m_title_stack.pop_back();
    set_title(std::move(title));
}

void Terminal::set_hyperlink(std::optional<Hyperlink> link)
{
    Pen& pen = m_grid->cursor.pen;
    if (!link || link->uri.empty()) {
        pen.hyperlink.reset();
        return;
    }
    if (pen.hyperlink && *pen.hyperlink == *link)
        return;
    pen.hyperlink = std::make_shared<Hyperlink const>(std::move(*link));
}

void Terminal::device_status(std::uint16_t kind, bool private_mode)
{
    char buffer[64];
    if (kind == 5 && !private_mode) {
        write_back("\x1b[0n");
    } else if (kind == 6) {
        Cursor const& cursor = m_grid->cursor;
        std::int32_t line = cursor.point.line.value;
        if (has_mode(Mode::Origin))
            line -= m_scroll_top.value;
        std::snprintf(buffer, sizeof buffer, "\x1b[%s%d;%zuR", private_mode ? "?" : "", line + 1, cursor.point.column.value + 1);
        write_back(buffer);
    }
}

void Terminal::identify_terminal(char intermediate)
{
    if (intermediate == 0)
        write_back("\x1b[?6c");
    else if (intermediate == '>')
        write_back("\x1b[>0;900;1c");
}

void Terminal::report_text_area_size_chars()
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "\x1b[8;%zu;%zut", screen_lines(), columns());
    write_back(buffer);
}

void Terminal::request_text_area_size_pixels()
{
    send_event(event::TextAreaSizeRequest { [](WindowSize size) {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "\x1b[4;%u;%ut", unsigned(size.lines) * size.cell_height,
            unsigned(size.columns) * size.cell_width);
        return std::string(buffer);
    } });
}

void Terminal::request_color(std::size_t index, std::string_view terminator)
{
    std::string prefix;
    if (index < 256)
        prefix = "4;" + std::to_string(index);
    else
        prefix = std::to_string(index - 256 + 10);
    send_event(event::ColorRequest { index, [prefix, terminator = std::string(terminator)](Rgb rgb) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "\x1b]%s;rgb:%02x%02x/%02x%02x/%02x%02x%s", prefix.c_str(), rgb.r, rgb.r,
            rgb.g, rgb.g, rgb.b, rgb.b, terminator.c_str());
        return std::string(buffer);
    } });
}

void Terminal::clipboard_store(ClipboardKind kind, std::string_view base64)
{
    if (m_options.osc52 != Osc52::OnlyCopy && m_options.osc52 != Osc52::CopyPaste)
        return;
    auto text = base64_decode(base64);
    if (!text)
        return;
    send_event(event::ClipboardStore { kind, sys::unicode::to_valid_utf8(*text) });
}

void Terminal::clipboard_load(ClipboardKind kind, std::string_view terminator)
{
    if (m_options.osc52 != Osc52::OnlyPaste && m_options.osc52 != Osc52::CopyPaste)
        return;
    char letter = kind == ClipboardKind::Clipboard ? 'c' : 'p';
    send_event(event::ClipboardLoad { kind, [letter, terminator = std::string(terminator)](std::string_view text) {
        return std::string("\x1b]52;") + letter + ';' + base64_encode(text) + terminator;
    } });
}

// Kitty keyboard protocol ------------------------------------------------------------------------

void Terminal::update_kitty_mode()
{
    m_mode &= ~Mode::KittyKeyboardProtocol;
    if (!m_options.kitty_keyboard)
        return;
    auto const& stack = m_grid == &m_main ? m_keyboard_modes_main : m_keyboard_modes_alt;
    if (stack.empty())
        return;
    std::uint16_t flags = stack.back();
    if (flags & 1) m_mode |= Mode::DisambiguateEscCodes;
    if (flags & 2) m_mode |= Mode::ReportEventTypes;
    if (flags & 4) m_mode |= Mode::ReportAlternateKeys;
    if (flags & 8) m_mode |= Mode::ReportAllKeysAsEsc;
    if (flags & 16) m_mode |= Mode::ReportAssociatedText;
}

void Terminal::push_keyboard_mode(std::uint16_t flags)
{
    if (!m_options.kitty_keyboard)
        return;
    auto& stack = m_grid == &m_main ? m_keyboard_modes_main : m_keyboard_modes_alt;
    if (stack.size() >= keyboard_stack_limit)
        stack.erase(stack.begin());
    stack.push_back(flags & 31);
    update_kitty_mode();
}

void Terminal::pop_keyboard_modes(std::size_t count)
{
    if (!m_options.kitty_keyboard)
        return;
    auto& stack = m_grid == &m_main ? m_keyboard_modes_main : m_keyboard_modes_alt;
    stack.resize(stack.size() - std::min(count, stack.size()));
    update_kitty_mode();
}

void Terminal::set_keyboard_mode(std::uint16_t flags, std::uint16_t how)
{
    if (!m_options.kitty_keyboard)
        return;
    auto& stack = m_grid == &m_main ? m_keyboard_modes_main : m_keyboard_modes_alt;
    if (stack.empty())
        stack.push_back(0);
    std::uint16_t& top = stack.back();
    flags &= 31;
    if (how == 2)
        top |= flags;
    else if (how == 3)
        top &= static_cast<std::uint16_t>(~flags);
    else
        top = flags;
    update_kitty_mode();
}

void Terminal::report_keyboard_mode()
{
    if (!m_options.kitty_keyboard)
        return;
    auto const& stack = m_grid == &m_main ? m_keyboard_modes_main : m_keyboard_modes_alt;
    write_back("\x1b[?" + std::to_string(stack.empty() ? 0 : stack.back()) + "u");
}

// Resets -----------------------------------------------------------------------------------------

void Terminal::soft_reset()
{
    m_mode |= Mode::ShowCursor;
    m_mode &= ~(Mode::Origin | Mode::Insert | Mode::AppCursor | Mode::AppKeypad);
    m_scroll_top = Line { 0 };
    m_scroll_bottom = Line { static_cast<std::int32_t>(screen_lines()) };
    Cursor& cursor = m_grid->cursor;
    cursor.pen = Pen {};
    cursor.charsets = { Charset::Ascii, Charset::Ascii, Charset::Ascii, Charset::Ascii };
    cursor.active_charset = 0;
    cursor.single_shift.reset();
    m_grid->saved_cursor = Cursor {};
    m_protected = false;
}

void Terminal::reset_state()
{
    if (m_grid != &m_main) {
        m_grid = &m_main;
    }
    Size size { columns(), screen_lines() };
    m_main = Grid(size, m_options.scrollback_lines);
    m_alt = Grid(size, 0);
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
    m_protected = false;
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

// Vi mode ----------------------------------------------------------------------------------------

void Terminal::toggle_vi_mode()
{
    if (has_mode(Mode::ViMode)) {
        m_mode &= ~Mode::ViMode;
    } else {
        m_mode |= Mode::ViMode;
        auto offset = static_cast<std::int32_t>(display_offset());
        Point cursor = cursor_point();
        if (cursor.line.value <= static_cast<std::int32_t>(screen_lines()) - offset - 1)
            m_vi_cursor = cursor;
        else
            m_vi_cursor = Point { Line { -offset }, Column { 0 } };
        clamp_vi_cursor();
    }
    mark_fully_damaged();
}

void Terminal::vi_goto_point(Point point)
{
    point.line.value = std::clamp(point.line.value, topmost_line().value, bottommost_line().value);
    point.column.value = std::min(point.column.value, columns() - 1);
    scroll_to_point(point);
    m_vi_cursor = point;
    vi_update_selection();
    m_damaged = true;
}

void Terminal::vi_update_selection()
{
    if (!has_mode(Mode::ViMode) || !m_selection || m_selection->is_empty())
        return;
    m_selection->update(m_vi_cursor, Side::Left);
    m_selection->include_all();
    m_damaged = true;
}

}
