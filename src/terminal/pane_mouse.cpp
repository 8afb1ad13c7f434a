// The pointer over the grid: the wheel, presses, drags and releases, mouse reports to the
// program, and selecting by mouse with autoscroll.
#include "terminal/pane.hpp"

#include "terminal/mouse_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

namespace {

// The report form the program's modes ask for. The UTF-8 coordinates of mode 1005 are not
// written: such a program gets the classic form, cells past 222 unreported.
std::pair<MouseFormat, MouseTracking> mouse_encoding(vt::Mode mode)
{
    // The order decides when several modes are set at once: cell-based SGR wins over SGR pixels,
    // and both win over urxvt. With none of the three set, the classic form is used.
    auto const format = vt::has(mode, vt::Mode::SgrMouse) ? MouseFormat::Sgr
        : vt::has(mode, vt::Mode::SgrPixelMouse)          ? MouseFormat::SgrPixels
        : vt::has(mode, vt::Mode::UrxvtMouse)             ? MouseFormat::Urxvt
                                                          : MouseFormat::Classic;
    return { format, vt::has(mode, vt::Mode::MouseX10) ? MouseTracking::X10 : MouseTracking::Normal };
}

}

// Turns wheel movement into whole lines and gives them to one taker: a program that tracks the
// mouse gets button reports, an alternate-screen program with alternate scroll gets arrow keys,
// and otherwise the view scrolls through the history. Positive lines mean up, towards older
// output, in all three.
void TerminalPane::on_scroll_wheel(ui::ScrollWheelEvent const& event, Cx& cx)
{
    if (!m_session)
        return;
    // Before a layout has set m_geometry, a pixel delta is divided by 17. Line deltas skip the
    // division altogether.
    float const cell_height = m_geometry ? m_geometry->cell_height : 17.0f;
    float const delta = event.delta.unit == ui::ScrollDelta::Unit::Pixels ? event.delta.delta.y / cell_height
                                                                           : event.delta.delta.y;
    // A NaN added to m_wheel_lines would stay there, since clamping and subtracting keep it NaN,
    // and the conversion to an integer below would be undefined.
    if (!std::isfinite(delta))
        return;
    // One event moves at most one screen: a bogus huge delta must not write megabytes of arrow
    // keys or mouse reports.
    float const most = static_cast<float>(std::max<std::uint64_t>(m_grid.rows, 1));
    // Small deltas add up across events until they make a line. With 0.4 left over and a delta of
    // 0.8 the sum is 1.2: one line goes out now and 0.2 waits for the next event.
    m_wheel_lines = std::clamp(m_wheel_lines + delta, -most, most);
    auto const lines = static_cast<std::int32_t>(std::trunc(m_wheel_lines));
    if (lines == 0)
        return;
    m_wheel_lines -= static_cast<float>(lines);
    auto const count = static_cast<std::size_t>(std::abs(lines));

    // Only the mode is copied under the lock. The session write and the second lock_terminal call
    // further down run after this scope has ended.
    vt::Mode mode {};
    {
        auto terminal = lock_terminal();
        mode = terminal->mode();
    }
    auto const has = [&](vt::Mode flag) { return (mode & flag) != vt::Mode::None; };
    // Shift keeps the wheel from the program, so the history can be scrolled even while the
    // program tracks the mouse.
    if (has(vt::Mode::AnyMouse) && !event.modifiers.shift) {
        if (!m_geometry)
            return;
        // cell_at is empty only without geometry, which was ruled out just above, so the
        // dereferences below hold.
        auto const cell = cell_at(event.position);
        KeyModifiers const modifiers { event.modifiers.control, event.modifiers.alt, event.modifiers.shift,
                                       event.modifiers.super, event.modifiers.function };
        auto const [format, tracking] = mouse_encoding(mode);
        auto const report = mouse_report(lines > 0 ? wheel_up_button : wheel_down_button,
                                         { cell->column, cell->row, cell->x, cell->y }, MouseAction::Press,
                                         modifiers, format, tracking);
        // One report is repeated for each line and sent in a single write. A report the format
        // can't express is empty, and then nothing is written, but the event still ends here
        // rather than scrolling the view.
        std::string bytes;
        for (std::size_t i = 0; i < count; ++i)
            bytes += report;
        if (!bytes.empty())
            m_session->write(std::move(bytes));
        return;
    }
    // The alternate screen handles the wheel as cursor keys: three lines up send the up key three
    // times. Application cursor mode changes the prefix from ESC [ to ESC O, as it does for the
    // real arrow keys.
    if (has(vt::Mode::AltScreen) && has(vt::Mode::AlternateScroll)) {
        bool const application = has(vt::Mode::AppCursor);
        std::string_view const key = lines > 0 ? (application ? "\x1bOA" : "\x1b[A")
                                               : (application ? "\x1bOB" : "\x1b[B");
        std::string bytes;
        for (std::size_t i = 0; i < count; ++i)
            bytes += key;
        m_session->write(std::move(bytes));
        return;
    }
    {
        auto terminal = lock_terminal();
        terminal->scroll_display(vt::Scroll::delta(lines));
    }
    cx.notify();
}

// Maps a window position to the nearest cell, so a pointer outside the text yields an edge cell
// and not an empty result. Callers that must tell inside from outside can't learn it from here.
std::optional<TerminalPane::PointerCell> TerminalPane::cell_at(ui::Point position) const
{
    if (!m_geometry)
        return std::nullopt;
    auto const& padding = m_core.config->window.padding;
    // Left of or above the text counts as 0. A negative value would make the casts to unsigned
    // below undefined.
    auto const x = std::max(0.0f, position.x - m_geometry->bounds.origin.x - padding.x);
    auto const y = std::max(0.0f, position.y - m_geometry->bounds.origin.y - padding.y);
    auto const c = x / m_geometry->cell_width;
    auto const r = y / m_geometry->cell_height;
    PointerCell cell;
    // The zero check comes first because columns - 1 would wrap around to a huge number on an
    // empty grid.
    cell.column = m_grid.columns == 0 ? 0 : std::min(static_cast<std::uint64_t>(c), m_grid.columns - 1);
    cell.row = m_grid.rows == 0 ? 0 : std::min(static_cast<std::uint64_t>(r), m_grid.rows - 1);
    // The fraction of the cell picks the half: x 25 with cells 10 wide gives 2.5, so column 2,
    // right side.
    cell.side = c - std::trunc(c) >= 0.5f ? vt::Side::Right : vt::Side::Left;
    // A pixel report stays inside the text area, as the cell does.
    float const scale = m_grid.scale;
    // Pixel reports count scaled pixels: 80 columns of width 8 at scale 2 make 1280, so the last
    // reportable x is 1279. The inner max keeps the upper bound from falling below 0 on an empty
    // grid, where clamp would be undefined.
    auto const width = static_cast<float>(m_grid.columns) * m_geometry->cell_width * scale;
    auto const height = static_cast<float>(m_grid.rows) * m_geometry->cell_height * scale;
    cell.x = static_cast<std::uint64_t>(std::clamp(x * scale, 0.0f, std::max(width - 1.0f, 0.0f)));
    cell.y = static_cast<std::uint64_t>(std::clamp(y * scale, 0.0f, std::max(height - 1.0f, 0.0f)));
    return cell;
}

bool TerminalPane::mouse_reporting(vt::Mode mouse_modes) const
{
    if (!m_session)
        return false;
    auto terminal = lock_terminal();
    return vt::has(terminal->mode(), mouse_modes);
}

// Reads the mode afresh for the encoding, so the report follows the format in force now. Whether
// the program wants this kind of report is for the caller to check first, through mouse_reporting.
void TerminalPane::report_mouse(std::uint8_t button, PointerCell cell, MouseAction action, ui::Modifiers modifiers)
{
    if (!m_session)
        return;
    vt::Mode mode {};
    {
        auto terminal = lock_terminal();
        mode = terminal->mode();
    }
    KeyModifiers const keys { modifiers.control, modifiers.alt, modifiers.shift, modifiers.super, modifiers.function };
    auto const [format, tracking] = mouse_encoding(mode);
    auto report = mouse_report(button, { cell.column, cell.row, cell.x, cell.y }, action, keys, format, tracking);
    if (!report.empty())
        m_session->write(std::move(report));
}

// Offers a left press to its takers in a fixed order: Control for links, then a copy link of
// rendered Markdown, then the program's mouse tracking, then text selection. Each taker returns,
// so a press has one effect.
void TerminalPane::on_mouse_down(ui::MouseDownEvent const& event, ui::Window& window, Cx& cx)
{
    m_focus.focus(window);
    auto const cell = cell_at(event.position);
    if (!cell || !m_session)
        return;
    // Control-click opens the link under the pointer; nothing there, nothing happens.
    if (event.modifiers.control) {
        // The result is not needed. When the answer waits for a path look, open_link_at remembers
        // the click and path_look_landed tries it again.
        open_link_at(*cell, cx);
        return;
    }
    if (m_geometry) {
        // Grid lines count from the top of the unscrolled screen and are negative in the history:
        // row 0 with a display offset of 5 is line -5.
        auto const line = static_cast<std::int32_t>(cell->row) - static_cast<std::int32_t>(m_geometry->display_offset);
        if (auto const link = copy_link_at(cell->column, line)) {
            auto const& text = code_blocks[link->block];
            cx.app().write_to_clipboard(text);
            toast(copied_lines_text(text), cx);
            return;
        }
    }
    if (!event.modifiers.shift && mouse_reporting(vt::Mode::AnyMouse)) {
        report_mouse(0, *cell, MouseAction::Press, event.modifiers);
        // Marks the press as the program's. on_mouse_move compares cells against it for drag
        // reports, and copy_selection_on_release takes it as the sign that a release is owed.
        m_last_reported = cell;
        cx.notify();
        return;
    }
    // A fourth or later click in a row still selects whole lines.
    auto const type = event.click_count >= 3 ? vt::SelectionType::Lines
        : event.click_count == 2             ? vt::SelectionType::Semantic
                                             : vt::SelectionType::Simple;
    {
        auto terminal = lock_terminal();
        vt::Point const point { vt::Line { static_cast<std::int32_t>(cell->row)
                                           - static_cast<std::int32_t>(m_geometry->display_offset) },
                                vt::Column { cell->column } };
        if (m_copy_mode)
            terminal->vi_goto_point(point);
        // A single click anchors at the half of the cell that was hit and selects no text until a
        // drag moves the other end. A double or triple click spans the cell from left to right, so
        // its word or line is selected at once.
        if (type == vt::SelectionType::Simple) {
            terminal->set_selection(vt::Selection(type, point, cell->side));
        } else {
            vt::Selection selection(type, point, vt::Side::Left);
            selection.update(point, vt::Side::Right);
            terminal->set_selection(selection);
        }
    }
    m_selecting = true;
    // Kept for autoscroll_step, so that a drag begun close to an edge does not scroll straight
    // away.
    m_press_y = event.position.y;
    cx.notify();
}

void TerminalPane::on_mouse_button(ui::MouseDownEvent const& event, ui::Window& window, Cx& cx)
{
    m_focus.focus(window);
    auto const cell = cell_at(event.position);
    if (cell && !event.modifiers.shift && mouse_reporting(vt::Mode::AnyMouse)) {
        report_mouse(1, *cell, MouseAction::Press, event.modifiers);
        // Makes release_middle_button send the matching release and on_mouse_move report the drag
        // in between.
        m_middle_reported = true;
        return;
    }
    if (auto text = cx.app().read_from_primary())
        paste(std::move(*text), cx);
}

void TerminalPane::release_middle_button(ui::MouseUpEvent const& event)
{
    // A program that saw the press must see the release, or it holds the button forever; the
    // release goes where the press went even when the pointer has left the grid since.
    if (!std::exchange(m_middle_reported, false))
        return;
    auto cell = cell_at(event.position);
    if (!cell)
        cell = PointerCell {};
    report_mouse(1, *cell, MouseAction::Release, event.modifiers);
}

void TerminalPane::on_mouse_move(ui::MouseMoveEvent const& event, Cx& cx)
{
    if (!event.pressed_button || (event.pressed_button == ui::MouseButton::Middle && m_middle_reported)) {
        report_motion(event);
        if (!event.pressed_button)
            hover_link(event, cx);
        return;
    }
    // Moves arrive from outside the pane too, so a left drag counts only when its press was taken
    // here, as a selection or as a report.
    if (event.pressed_button != ui::MouseButton::Left || !m_session || (!m_selecting && !m_last_reported))
        return;
    auto const cell = cell_at(event.position);
    if (!cell)
        return;
    if (!event.modifiers.shift && mouse_reporting(vt::Mode::AnyMouse)) {
        // Another cell, not another half of the same one: the side matters only to selections.
        bool const moved = m_last_reported
            && (m_last_reported->column != cell->column || m_last_reported->row != cell->row);
        if (moved && mouse_reporting(vt::Mode::MouseDrag | vt::Mode::MouseMotion)) {
            // 32 is the motion flag added to the left button's 0.
            report_mouse(32, *cell, MouseAction::Press, event.modifiers);
            m_last_reported = cell;
        }
        return;
    }
    if (!m_selecting)
        return;
    auto const step = autoscroll_step(event.position.y);
    m_autoscroll_active = step != 0;
    m_drag_position = event.position;
    // A move only shifts the selection's end, with 0 lines of scrolling. The timer does the
    // scrolling, so its pace does not depend on how often the pointer moves.
    drag_selection_to(0, event.position, cx);
    // One chain of timers runs at a time; a second would double the speed.
    if (m_autoscroll_active && !m_autoscroll_running) {
        m_autoscroll_running = true;
        schedule_autoscroll(cx);
    }
}

void TerminalPane::report_motion(ui::MouseMoveEvent const& event)
{
    // Any-event tracking reports the pointer moving with no button held (button 3 with motion,
    // 35), and both it and button-event tracking report a drag of a reported middle press (33),
    // once per cell entered, as xterm does.
    bool const hover = !event.pressed_button;
    auto const cell = cell_at(event.position);
    auto const modes = hover ? vt::Mode::MouseMotion : vt::Mode::MouseDrag | vt::Mode::MouseMotion;
    if (!cell || event.modifiers.shift || !mouse_reporting(modes)) {
        // Forgetting the cell lets the next move report again even if it lands on the cell
        // reported last.
        m_last_motion.reset();
        return;
    }
    if (m_last_motion && m_last_motion->column == cell->column && m_last_motion->row == cell->row)
        return;
    m_last_motion = cell;
    report_mouse(hover ? 35 : 33, *cell, MouseAction::Press, event.modifiers);
}

// Lines to scroll per tick, positive towards older output. Outside the pane it grows by one per
// cell height, up to 8: with cells 20 high, 50 above the top gives 1 + 2 = 3. Just inside an edge,
// within the padding plus one row, it is 1.
std::int32_t TerminalPane::autoscroll_step(float y) const
{
    if (!m_geometry)
        return 0;
    float const top = m_geometry->bounds.origin.y;
    float const bottom = top + m_geometry->bounds.size.height;
    float const height = std::max(m_geometry->cell_height, 1.0f);
    if (y < top)
        return std::min(8, 1 + static_cast<std::int32_t>((top - y) / height));
    if (y > bottom)
        return -std::min(8, 1 + static_cast<std::int32_t>((y - bottom) / height));
    float const band = m_core.config->window.padding.y + m_geometry->cell_height;
    if (y < top + band && !(m_press_y < top + band))
        return 1;
    if (y > bottom - band && !(m_press_y > bottom - band))
        return -1;
    return 0;
}

void TerminalPane::schedule_autoscroll(Cx& cx)
{
    // Each tick arms the next, 50 ms later, so the fastest step of 8 moves about 160 lines a
    // second. The weak handle lets the chain end by itself when the pane is gone.
    cx.timer(std::chrono::milliseconds(50), [](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
          weak.update(app, [](TerminalPane& pane, Cx& cx) {
              // A release or a move back inside only clears the flags; the chain notices here.
              // Clearing m_autoscroll_running last of all, at the chain's real end, is what lets
              // on_mouse_move start a new one.
              if (!pane.m_autoscroll_active || !pane.m_selecting) {
                  pane.m_autoscroll_active = false;
                  pane.m_autoscroll_running = false;
                  return;
              }
              pane.drag_selection_to(pane.autoscroll_step(pane.m_drag_position.y), pane.m_drag_position, cx);
              pane.schedule_autoscroll(cx);
          });
      }).detach();
}

void TerminalPane::drag_selection_to(std::int32_t lines, ui::Point position, Cx& cx)
{
    auto const cell = cell_at(position);
    if (!cell || !m_session)
        return;
    {
        auto terminal = lock_terminal();
        // Scrolling comes before the offset is read, so the selection's end lands on the line now
        // under the pointer. At row 0, going from offset 5 to 8 moves the end from line -5 to line
        // -8.
        if (lines != 0)
            terminal->scroll_display(vt::Scroll::delta(lines));
        if (auto selection = terminal->selection()) {
            auto const offset = static_cast<std::int32_t>(terminal->display_offset());
            selection->update({ vt::Line { static_cast<std::int32_t>(cell->row) - offset }, vt::Column { cell->column } },
                              cell->side);
            terminal->set_selection(selection);
        }
    }
    cx.notify();
}

void TerminalPane::copy_selection_on_release(ui::MouseUpEvent const& event, Cx& cx)
{
    // Every left release in the window passes here first, so the mark is fresh for each one.
    m_release_taken = m_selecting || m_last_reported;
    if (m_selecting) {
        m_selecting = false;
        m_autoscroll_active = false;
        auto text = selection_text();
        // A plain click selects nothing and leaves both clipboards as they were. The primary
        // selection takes the text regardless of copy_on_select, and is written second because it
        // moves the string away.
        if (text && !text->empty()) {
            if (m_core.config->copy_on_select)
                cx.app().write_to_clipboard(*text);
            cx.app().write_to_primary(std::move(*text));
        }
        return;
    }
    if (!m_last_reported)
        return;
    // Cleared before the checks, so the press is over even when Shift or a changed mode keeps the
    // release from being reported.
    m_last_reported.reset();
    cx.notify();
    auto const cell = cell_at(event.position);
    if (cell && !event.modifiers.shift && mouse_reporting(vt::Mode::AnyMouse))
        report_mouse(0, *cell, MouseAction::Release, event.modifiers);
}

// Reports a left release over the pane whose press was neither a selection nor a reported press,
// such as one made elsewhere in the window. It relies on copy_selection_on_release having set
// m_release_taken for this same release.
void TerminalPane::report_unpaired_release(ui::MouseUpEvent const& event)
{
    if (std::exchange(m_release_taken, false))
        return;
    auto const cell = cell_at(event.position);
    if (cell && !event.modifiers.shift && mouse_reporting(vt::Mode::AnyMouse))
        report_mouse(0, *cell, MouseAction::Release, event.modifiers);
}

}
