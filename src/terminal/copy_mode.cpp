/*
 * Turns key presses into vi cursor moves, scrolls and selection changes on the terminal, and hands
 * copying, searching and leaving back to the caller as a CopyModeEffect. A key first takes the
 * count and pending operator out of the state; digits, g and y put back what must last until the
 * next key. Control chords branch off early, and other keys become one command character that is
 * tried as a digit, a doubled key, a motion and then a command, in that order. A search repeat
 * starts beside the vi cursor and moves it to the match.
 */
#include "terminal/copy_mode.hpp"

#include "terminal/search.hpp"

#include "sys/unicode.hpp"
#include "vt/search.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quorvex::terminal {

bool start_vi_mode(vt::Terminal& terminal)
{
    if (terminal.has_mode(vt::Mode::AltScreen))
        return false;
    // The mode can only be toggled, so without this test starting twice would switch it off.
    // stop_vi_mode guards its toggle for the same reason.
    if (!terminal.has_mode(vt::Mode::ViMode)) {
        terminal.toggle_vi_mode();
        terminal.send_event(vt::event::CursorBlinkingChange {});
    }
    terminal.clear_selection();
    return true;
}

void stop_vi_mode(vt::Terminal& terminal)
{
    if (terminal.has_mode(vt::Mode::ViMode)) {
        terminal.toggle_vi_mode();
        terminal.send_event(vt::event::CursorBlinkingChange {});
    }
    terminal.clear_selection();
    terminal.scroll_display(vt::Scroll::bottom());
}


int selection_kind(vt::Terminal const& terminal)
{
    auto const& selection = terminal.selection();
    if (!selection || selection->is_empty())
        return 0;
    switch (selection->type()) {
    case vt::SelectionType::Simple:
    case vt::SelectionType::Semantic:
        return 1;
    case vt::SelectionType::Lines:
        return 2;
    case vt::SelectionType::Block:
        return 3;
    }
    return 0;
}

void vi_motion_times(vt::Terminal& terminal, vt::ViMotion motion, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        // Stopping at the first refused move keeps a count such as 99999 from running on once the
        // cursor is at the edge.
        if (!terminal.vi_motion(motion))
            return;
    }
}

void toggle_visual_selection(vt::Terminal& terminal, vt::SelectionType type)
{
    auto const& current = terminal.selection();
    // Only the same type switches off. Pressing V over a simple selection goes on below and
    // replaces it with a line selection that starts afresh at the cursor.
    if (current && current->type() == type && !current->is_empty()) {
        terminal.clear_selection();
        return;
    }
    // Anchoring at the left side of the cell and extending to its right side takes in the cursor's
    // own cell.
    vt::Selection selection(type, terminal.vi_cursor(), vt::Side::Left);
    selection.update(terminal.vi_cursor(), vt::Side::Right);
    terminal.set_selection(selection);
}

namespace {

// Command keys that have no character of their own.
constexpr char32_t enter_command = 0xE000;
constexpr char32_t escape_command = 0xE001;
constexpr char32_t page_up_command = 0xE002;
constexpr char32_t page_down_command = 0xE003;

// Key names are tried before the text, so arrows, backspace and space share the commands of h, j,
// k and l or the space character, and take counts like them.
std::optional<char32_t> command_of(KeyPress const& press)
{
    static constexpr std::pair<std::string_view, char32_t> named[] = {
        { "up", U'k' }, { "down", U'j' }, { "left", U'h' }, { "right", U'l' },
        { "backspace", U'h' }, { "space", U' ' }, { "home", U'0' }, { "end", U'$' },
        { "enter", enter_command }, { "escape", escape_command }, { "pageup", page_up_command },
        { "pagedown", page_down_command },
    };
    for (auto const& [name, command] : named) {
        if (press.key == name)
            return command;
    }
    if (!press.text || press.text->empty())
        return std::nullopt;
    auto const decoded = sys::unicode::decode_utf8(*press.text);
    // The text must be exactly one character: "ab" decodes to a length of 1 against a size of 2
    // and gives no command.
    if (decoded.length != press.text->size())
        return std::nullopt;
    return decoded.code_point;
}

std::optional<vt::ViMotion> counted_motion(char32_t command)
{
    switch (command) {
    case U'k': return vt::ViMotion::Up;
    case U'j': return vt::ViMotion::Down;
    case U'h': return vt::ViMotion::Left;
    case U'l':
    case U' ': return vt::ViMotion::Right;
    case U'w': return vt::ViMotion::SemanticRight;
    case U'b': return vt::ViMotion::SemanticLeft;
    case U'e': return vt::ViMotion::SemanticRightEnd;
    case U'W': return vt::ViMotion::WordRight;
    case U'B': return vt::ViMotion::WordLeft;
    case U'E': return vt::ViMotion::WordRightEnd;
    case U'{': return vt::ViMotion::ParagraphUp;
    case U'}': return vt::ViMotion::ParagraphDown;
    default: return std::nullopt;
    }
}

// These motions run once whatever the count, so 3$ acts as $. A 0 arrives here only when no count
// is being typed, as it is a digit otherwise.
std::optional<vt::ViMotion> single_motion(char32_t command)
{
    switch (command) {
    case U'0': return vt::ViMotion::First;
    case U'^': return vt::ViMotion::FirstOccupied;
    case U'$': return vt::ViMotion::Last;
    case U'%': return vt::ViMotion::Bracket;
    case U'H': return vt::ViMotion::High;
    case U'M': return vt::ViMotion::Middle;
    case U'L': return vt::ViMotion::Low;
    default: return std::nullopt;
    }
}

bool has_visible_selection(vt::Terminal const& terminal)
{
    return terminal.selection() && !terminal.selection()->is_empty();
}

CopyModeEffect control_key(vt::Terminal& terminal, std::string_view key)
{
    // Keys with longer names, such as "up", do nothing while control is held.
    if (key.size() != 1)
        return CopyModeEffect::None;
    auto const page = static_cast<std::int32_t>(terminal.screen_lines());
    // On a screen of 24 lines half is 12; the lower bound keeps a one-line screen moving by 1
    // instead of 0.
    auto const half = std::max(page / 2, 1);
    // Positive `lines` go up into the history and negative ones down, so `motion` must point the
    // same way. The cursor is moved by as many lines as the view was asked to scroll.
    auto scroll_then_move = [&](std::int32_t lines, vt::ViMotion motion) {
        terminal.scroll_display(vt::Scroll::delta(lines));
        // Without abs, a downward scroll's negative number would become a huge unsigned count.
        vi_motion_times(terminal, motion, static_cast<std::uint64_t>(std::abs(lines)));
    };
    switch (key.front()) {
    case '[':
    case 'c':
        // Unlike the escape key, these leave at once even when a selection is present.
        return CopyModeEffect::Leave;
    case 'b':
        scroll_then_move(page, vt::ViMotion::Up);
        break;
    case 'f':
        scroll_then_move(-page, vt::ViMotion::Down);
        break;
    case 'u':
        scroll_then_move(half, vt::ViMotion::Up);
        break;
    case 'd':
        scroll_then_move(-half, vt::ViMotion::Down);
        break;
    case 'v':
        toggle_visual_selection(terminal, vt::SelectionType::Block);
        break;
    default:
        break;
    }
    return CopyModeEffect::None;
}

}

CopyModeEffect copy_mode_key(CopyModeState& state, vt::Terminal& terminal, KeyPress const& press)
{
    // Returning before the state is touched lets a typed count or a pending g or y survive such a
    // key.
    if (press.modifiers.super || press.modifiers.function)
        return CopyModeEffect::None;
    // Both are taken out up front, so a key that does not put them back ends them, unknown keys
    // and control chords included.
    auto const count = std::exchange(state.count, std::nullopt);
    auto const pending = std::exchange(state.pending, std::nullopt);
    std::uint64_t const repeat = count ? std::max<std::uint64_t>(*count, 1) : 1;

    if (press.modifiers.control)
        return control_key(terminal, press.key);
    auto const command = command_of(press);
    if (!command)
        return CopyModeEffect::None;

    // A 0 counts as a digit only after another one: in 10j it extends the count, while alone it is
    // the motion to the first column.
    if (*command >= U'0' && *command <= U'9' && (count || *command != U'0')) {
        std::uint64_t const digit = *command - U'0';
        std::uint64_t next = count ? *count : 0;
        // The limit is tested before multiplying, so the product cannot overflow. With 9999 typed,
        // a 9 gives 99999; with 10000 typed, a 0 would pass the limit and gives 99999 as well.
        next = next > (max_copy_mode_count - digit) / 10 ? max_copy_mode_count : next * 10 + digit;
        state.count = std::min(next, max_copy_mode_count);
        // Digits may stand between the two keys: in y2y the y is still pending when the second one
        // comes.
        state.pending = pending;
        return CopyModeEffect::None;
    }
    // The state was emptied above, so a completed gg or yy leaves nothing behind. Neither uses the
    // count.
    if (pending && *command == static_cast<char32_t>(*pending)) {
        if (*pending == 'g') {
            terminal.vi_goto_point({ terminal.topmost_line(), vt::Column { 0 } });
            return CopyModeEffect::None;
        }
        // The line is passed to the caller as the terminal's selection, replacing the one there
        // was.
        vt::Selection line(vt::SelectionType::Lines, terminal.vi_cursor(), vt::Side::Left);
        line.update(terminal.vi_cursor(), vt::Side::Right);
        terminal.set_selection(line);
        return CopyModeEffect::YankLine;
    }
    // A different key after g or y is a plain key: the count applies to it as typed.

    if (auto motion = counted_motion(*command)) {
        vi_motion_times(terminal, *motion, repeat);
        return CopyModeEffect::None;
    }
    if (auto motion = single_motion(*command)) {
        terminal.vi_motion(*motion);
        return CopyModeEffect::None;
    }
    switch (*command) {
    case U'G':
        terminal.vi_goto_point({ terminal.bottommost_line(), vt::Column { 0 } });
        return CopyModeEffect::None;
    case U'g':
        state.pending = 'g';
        // Put back so that 3gj still moves three lines: j does not complete gg, but finds the
        // count of 3.
        state.count = count;
        return CopyModeEffect::None;
    case U'y':
        // With something selected a single y is enough; it becomes the first key of yy only
        // without a visible selection.
        if (has_visible_selection(terminal))
            return CopyModeEffect::CopySelection;
        state.pending = 'y';
        state.count = count;
        return CopyModeEffect::None;
    case enter_command:
        return CopyModeEffect::CopySelection;
    case U'v':
        toggle_visual_selection(terminal, vt::SelectionType::Simple);
        return CopyModeEffect::None;
    case U'V':
        toggle_visual_selection(terminal, vt::SelectionType::Lines);
        return CopyModeEffect::None;
    case U'/':
        return CopyModeEffect::OpenSearchForward;
    case U'?':
        return CopyModeEffect::OpenSearchBackward;
    case U'n':
        return CopyModeEffect::SearchNext;
    case U'N':
        return CopyModeEffect::SearchPrevious;
    case escape_command:
        // Escape works in two steps, first dropping the selection and then leaving. An empty
        // selection counts here too, unlike in has_visible_selection.
        if (terminal.selection()) {
            terminal.clear_selection();
            return CopyModeEffect::None;
        }
        return CopyModeEffect::Leave;
    case U'a':
    case U'i':
    case U'q':
        return CopyModeEffect::Leave;
    case page_up_command:
        // The page keys only scroll the view and issue no cursor motion, unlike control with b or
        // f.
        terminal.scroll_display(vt::Scroll::page_up());
        return CopyModeEffect::None;
    case page_down_command:
        terminal.scroll_display(vt::Scroll::page_down());
        return CopyModeEffect::None;
    default:
        return CopyModeEffect::None;
    }
}

void copy_mode_search_step(CopyModeSearch const& search, vt::Terminal& terminal, SearchRepeat repeat)
{
    auto regex = vt::RegexSearch::create(search.pattern);
    // A pattern that does not compile leaves the cursor and selection as they were.
    if (!regex)
        return;
    // True when both agree: a "/" search repeated with n, or a "?" search repeated with N, goes
    // forward.
    bool const forward = search.forward == (repeat == SearchRepeat::Same);
    auto const direction = forward ? vt::Direction::Right : vt::Direction::Left;
    // Starting on the cursor's own cell could find the match it already stands on, and the repeat
    // would never advance.
    auto const origin = neighbour_cell(terminal.vi_cursor(), terminal, direction);
    // The cursor goes to the start of the match in both directions, and stays put when there is
    // none.
    if (auto match = terminal.search_next(*regex, origin, direction))
        terminal.vi_goto_point(match->start);
}

}
