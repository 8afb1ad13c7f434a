// The terminal's attribute, character-set, title, link, report and keyboard-protocol functions.

#include "vt/terminal.hpp"

#include "sys/base64.hpp"
#include "sys/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vt {

namespace {

// xterm keeps ten; a few more cost little, and the bound keeps a hostile program from holding
// megabytes of titles.
constexpr std::size_t title_stack_limit = 64;
constexpr std::size_t title_length_limit = 4096;
constexpr std::size_t keyboard_stack_limit = 4096;
// Longest hyperlink kept (longer ones are dropped): every cell of a link may hold its own copy
// in the history, so the bound matters.
constexpr std::size_t hyperlink_uri_limit = 2048;
constexpr std::size_t hyperlink_id_limit = 256;

// Standard alphabet, padding optional; none on any other character. Not sys::base64::decode,
// which refuses a lone last character that this one drops.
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

namespace {

// Field by field, the link left where it is: copying it out and back in cost a shared pointer's
// copy and moves (atomic count changes when a link is open) for every SGR 0, which colour output
// sends every few characters.
void reset_pen(Pen& pen)
{
    pen.fg = default_foreground;
    pen.bg = default_background;
    pen.flags = CellFlags::None;
    pen.underline_color.reset();
}

void set_pen_color(Pen& pen, std::uint16_t which, std::optional<Color> color)
{
    if (!color)
        return;
    if (which == 38)
        pen.fg = *color;
    else if (which == 48)
        pen.bg = *color;
    else
        pen.underline_color = *color;
}

// One SGR code other than the extended colours (38, 48, 58); `underline_style` is the
// sub-parameter of a 4, 1 when it has none.
void apply_sgr_code(Pen& pen, std::uint16_t value, std::uint16_t underline_style)
{
    switch (value) {
    case 0: reset_pen(pen); break;
    case 1: pen.flags |= CellFlags::Bold; break;
    case 2: pen.flags |= CellFlags::Dim; break;
    case 3: pen.flags |= CellFlags::Italic; break;
    case 4:
        pen.flags &= ~CellFlags::AllUnderlines;
        switch (underline_style) {
        case 0: break;
        case 2: pen.flags |= CellFlags::DoubleUnderline; break;
        case 3: pen.flags |= CellFlags::Undercurl; break;
        case 4: pen.flags |= CellFlags::DottedUnderline; break;
        case 5: pen.flags |= CellFlags::DashedUnderline; break;
        default: pen.flags |= CellFlags::Underline; break;
        }
        break;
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

bool is_extended_color(std::uint16_t value) { return value == 38 || value == 48 || value == 58; }

}

void Terminal::select_graphic_rendition(Params const& params)
{
    Pen& pen = m_grid->cursor.pen;
    if (params.empty()) {
        reset_pen(pen);
        return;
    }
    if (params.flat()) {
        // No colons, the form colour output uses: every group is one value, and the groups lie
        // side by side, so the values after a 38 or 48 are the colour's, read in place.
        std::span<std::uint16_t const> const values = params.values();
        std::size_t const count = values.size();
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t const value = values[i];
            if (!is_extended_color(value)) {
                apply_sgr_code(pen, value, 1);
                continue;
            }
            // The well-formed foreground and background colours of colour output, set here
            // without the general parse, which the malformed and underline ones still take.
            if (value != 58 && i + 2 < count && values[i + 1] == 5 && values[i + 2] <= 255) {
                (value == 38 ? pen.fg : pen.bg) = Color::indexed(static_cast<std::uint8_t>(values[i + 2]));
                i += 2;
                continue;
            }
            if (value != 58 && i + 4 < count && values[i + 1] == 2 && (values[i + 2] | values[i + 3] | values[i + 4]) <= 255) {
                (value == 38 ? pen.fg : pen.bg) = Color::rgb(Rgb { static_cast<std::uint8_t>(values[i + 2]),
                    static_cast<std::uint8_t>(values[i + 3]), static_cast<std::uint8_t>(values[i + 4]) });
                i += 4;
                continue;
            }
            std::size_t used = 0;
            set_pen_color(pen, value, parse_extended_color(values.subspan(i + 1), false, used));
            i += used;
        }
        return;
    }
    for (auto it = params.begin(); it != params.end(); ++it) {
        auto group = *it;
        std::uint16_t value = group[0];
        if (!is_extended_color(value)) {
            apply_sgr_code(pen, value, value == 4 && group.size() > 1 ? group[1] : 1);
            continue;
        }
        if (group.size() > 1) {
            std::size_t used = 0;
            set_pen_color(pen, value, parse_extended_color(group.subspan(1), true, used));
            continue;
        }
        // Semicolon form: the following groups hold the rest.
        std::array<std::uint16_t, 5> rest {};
        std::size_t n = 0;
        for (auto look = std::next(it); look != params.end() && n < rest.size(); ++look)
            rest[n++] = (*look)[0];
        std::size_t used = 0;
        set_pen_color(pen, value, parse_extended_color(std::span<std::uint16_t const>(rest.data(), n), false, used));
        for (std::size_t k = 0; k < used; ++k)
            ++it;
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
    if (!link || link->uri.empty() || link->uri.size() > hyperlink_uri_limit || link->id.size() > hyperlink_id_limit) {
        pen.hyperlink.reset();
        return;
    }
    if (pen.hyperlink && *pen.hyperlink == *link)
        return;
    pen.hyperlink = m_links.intern(std::move(*link));
}

void Terminal::device_status(std::uint16_t kind, bool private_mode)
{
    char buffer[64];
    if (kind == 6) {
        Cursor const& cursor = m_grid->cursor;
        std::int32_t line = cursor.point.line.value;
        if (has_mode(Mode::Origin))
            line -= m_scroll_top.value;
        // DECXCPR adds the page, which is always the first here.
        std::snprintf(buffer, sizeof buffer, "\x1b[%s%d;%zu%sR", private_mode ? "?" : "", line + 1,
            cursor.point.column.value + 1, private_mode ? ";1" : "");
        write_back(buffer);
        return;
    }
    if (!private_mode) {
        if (kind == 5)
            write_back("\x1b[0n");
        return;
    }
    // The DEC status reports of devices this terminal lacks answer as a VT520 without them does,
    // so that a program that asks learns it should not wait for them.
    switch (kind) {
    case 15: write_back("\x1b[?13n"); break;        // no printer
    case 25: write_back("\x1b[?21n"); break;        // user-defined keys locked
    case 26: write_back("\x1b[?27;1;0;0n"); break;  // North American keyboard, ready
    case 55: write_back("\x1b[?50n"); break;        // no locator
    case 56: write_back("\x1b[?57;0n"); break;      // locator: none
    case 75: write_back("\x1b[?70n"); break;        // data integrity: no errors
    case 85: write_back("\x1b[?83n"); break;        // not in a multi-session configuration
    default: break;
    }
}

void Terminal::identify_terminal(char intermediate)
{
    if (intermediate == 0)
        write_back("\x1b[?6c");
    else if (intermediate == '>')
        write_back("\x1b[>0;900;1c");
    else if (intermediate == '=')
        write_back("\x1bP!|00000000\x1b\\"); // DA3: a unit ID of zeros, as xterm gives
}

namespace {

// The SGR parameters of a colour, in the colon form of the ISO 8613-6 extended colours.
void append_color(std::string& out, Color color, int base)
{
    char buffer[32];
    if (color.is_named()) {
        auto const index = static_cast<unsigned>(color.as_named());
        if (index < 8)
            std::snprintf(buffer, sizeof buffer, ";%u", base + index);
        else if (index < 16)
            std::snprintf(buffer, sizeof buffer, ";%u", base + 60 + index - 8);
        else
            return;
    } else if (color.is_indexed()) {
        std::snprintf(buffer, sizeof buffer, ";%d:5:%u", base + 8, unsigned(color.as_indexed()));
    } else {
        Rgb const rgb = color.as_rgb();
        std::snprintf(buffer, sizeof buffer, ";%d:2::%u:%u:%u", base + 8, unsigned(rgb.r), unsigned(rgb.g), unsigned(rgb.b));
    }
    out += buffer;
}

std::string graphic_rendition(Pen const& pen)
{
    std::string out = "0";
    struct Flag {
        CellFlags flag;
        char const* parameter;
    };
    static constexpr Flag flags[] = {
        { CellFlags::Bold, ";1" }, { CellFlags::Dim, ";2" }, { CellFlags::Italic, ";3" },
        { CellFlags::Underline, ";4" }, { CellFlags::DoubleUnderline, ";21" }, { CellFlags::Undercurl, ";4:3" },
        { CellFlags::DottedUnderline, ";4:4" }, { CellFlags::DashedUnderline, ";4:5" }, { CellFlags::Blink, ";5" },
        { CellFlags::Inverse, ";7" }, { CellFlags::Hidden, ";8" }, { CellFlags::Strikeout, ";9" },
    };
    for (auto const& [flag, parameter] : flags) {
        if (has(pen.flags, flag))
            out += parameter;
    }
    append_color(out, pen.fg, 30);
    append_color(out, pen.bg, 40);
    if (pen.underline_color) {
        // Only the extended forms exist for the underline colour.
        Color color = *pen.underline_color;
        if (color.is_named() && static_cast<unsigned>(color.as_named()) < 16)
            color = Color::indexed(static_cast<std::uint8_t>(color.as_named()));
        append_color(out, color, 50);
    }
    return out;
}

}

void Terminal::report_status_string(std::string_view request)
{
    // Answers are built from this terminal's own state, never from the request's bytes: a
    // program must not be able to make the terminal type text of its choosing.
    char buffer[64];
    if (request == "m") {
        write_back("\x1bP1$r" + graphic_rendition(m_grid->cursor.pen) + "m\x1b\\");
    } else if (request == "r") {
        std::snprintf(buffer, sizeof buffer, "\x1bP1$r%d;%dr\x1b\\", m_scroll_top.value + 1, m_scroll_bottom.value);
        write_back(buffer);
    } else if (request == " q") {
        CursorStyle const style = cursor_style();
        int value = style.shape == CursorShape::Underline ? 3 : style.shape == CursorShape::Beam ? 5 : 1;
        if (!style.blinking)
            ++value;
        std::snprintf(buffer, sizeof buffer, "\x1bP1$r%d q\x1b\\", value);
        write_back(buffer);
    } else if (request == "\"q") {
        write_back(m_grid->cursor.protect ? "\x1bP1$r1\"q\x1b\\" : "\x1bP1$r0\"q\x1b\\");
    } else {
        write_back("\x1bP0$r\x1b\\");
    }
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
        return std::string("\x1b]52;") + letter + ';' + sys::base64::encode(text) + terminator;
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

}
