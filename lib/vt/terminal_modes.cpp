// The terminal's modes: the scrolling region, saving and restoring the cursor, the alternate
// screen, setting and reporting modes (SM/RM, DECSET/DECRST, DECRQM), the keypad, the cursor
// style and character protection.

#include "vt/terminal.hpp"

#include <algorithm>
#include <cstdio>

namespace vt {

namespace {

Mode mouse_tracking_flag(std::uint16_t mode)
{
    switch (mode) {
    case 9: return Mode::MouseX10;
    case 1000: return Mode::MouseReportClick;
    case 1002: return Mode::MouseDrag;
    default: return Mode::MouseMotion;
    }
}

Mode mouse_encoding_flag(std::uint16_t mode)
{
    switch (mode) {
    case 1005: return Mode::Utf8Mouse;
    case 1006: return Mode::SgrMouse;
    case 1015: return Mode::UrxvtMouse;
    default: return Mode::SgrPixelMouse;
    }
}

}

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
        if (clear_alt) {
            m_alt.clear_screen(m_alt.cursor.pen.bg);
            add_row_work(screen_lines());
        }
        m_mode |= Mode::AltScreen;
    } else {
        if (clear_alt) {
            m_alt.clear_screen(m_alt.cursor.pen.bg);
            add_row_work(screen_lines());
        }
        m_grid = &m_main;
        // Modes 47 and 1047 share one cursor between the screens, as in xterm: leaving keeps
        // where the alternate screen left it. Only 1049 goes back to the saved one.
        if (save_cursor_too)
            restore_cursor();
        else
            m_main.cursor = m_alt.cursor;
        m_mode &= ~Mode::AltScreen;
    }
    // The scroll margins stay: they belong to the terminal, not to one screen, as in xterm. A
    // program that keeps a status line below a region must find its region again when a pager it
    // ran leaves the alternate screen.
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
    case 66: // DECNKM, the same as DECKPAM and DECKPNM
        apply(Mode::AppKeypad);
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
    case 1048:
        if (enable)
            save_cursor();
        else
            restore_cursor();
        break;
    case 1049:
        if (enable != has_mode(Mode::AltScreen))
            swap_alt(true, enable);
        else if (!enable)
            // Leaving restores the saved cursor even from the main screen, as xterm does: a
            // program that leaves twice, or that never entered, still finds its cursor.
            restore_cursor();
        break;
    case 9:
    case 1000:
    case 1002:
    case 1003:
        // Resetting any tracking mode turns tracking off, whichever one was on (xterm).
        m_mode &= ~Mode::AnyMouse;
        if (enable)
            m_mode |= mouse_tracking_flag(mode);
        send_event(event::MouseCursorDirty {});
        break;
    case 1004:
        apply(Mode::FocusInOut);
        break;
    case 1005:
    case 1006:
    case 1015:
    case 1016:
        // The last encoding set wins; resetting one that is not in force changes nothing.
        if (enable)
            m_mode = (m_mode & ~Mode::AnyMouseEncoding) | mouse_encoding_flag(mode);
        else
            m_mode &= ~mouse_encoding_flag(mode);
        break;
    case 1007:
        apply(Mode::AlternateScroll);
        break;
    case 1042:
        apply(Mode::UrgencyHints);
        break;
    case 2004:
        apply(Mode::BracketedPaste);
        if (enable)
            ++m_bracketed_paste_requests;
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
        case 66: flag(Mode::AppKeypad); break;
        case 47:
        case 1047:
        case 1049: flag(Mode::AltScreen); break;
        // Saving the cursor is an action, not a state; xterm reports it set.
        case 1048: state = 1; break;
        case 9: flag(Mode::MouseX10); break;
        case 1000: flag(Mode::MouseReportClick); break;
        case 1002: flag(Mode::MouseDrag); break;
        case 1003: flag(Mode::MouseMotion); break;
        case 1004: flag(Mode::FocusInOut); break;
        case 1005: flag(Mode::Utf8Mouse); break;
        case 1006: flag(Mode::SgrMouse); break;
        case 1015: flag(Mode::UrxvtMouse); break;
        case 1016: flag(Mode::SgrPixelMouse); break;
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

void Terminal::set_protected(bool on) { m_grid->cursor.protect = on; }

}
