// Keyboard and text into the pane: keys, typed, pasted and broadcast text, and the clipboard
// and selection actions that bound keys run.
#include "terminal/pane.hpp"

#include "terminal/foreground.hpp"
#include "terminal/paste_owner.hpp"

#include <algorithm>
#include <unistd.h>
#include <utility>

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

bool TerminalPane::on_key_down(KeyPress const& press, Cx& cx)
{
    // An open search bar, then copy mode, take every key; nothing of it reaches the shell.
    if (m_search.is_open()) {
        search_bar_key(press, cx);
        return true;
    }
    if (m_copy_mode) {
        copy_mode_key(press, cx);
        return true;
    }
    if (!m_core.exit_state.running()) {
        // Enter restarts, and the key still propagates.
        if (press.key == "enter")
            restart(cx);
        return false;
    }
    if (!m_session)
        return false;
    auto bytes = encode_key(press, key_modes(), m_core.config->shell.option_as_meta);
    if (!bytes)
        return false;
    if (m_broadcast) {
        auto const text = press.text ? std::optional<std::string>(*press.text) : std::nullopt;
        cx.emit(TerminalPaneEvent(pane_event::BroadcastInput {
            *bytes, pane_event::BroadcastInput::Kind::Typed,
            pane_event::BroadcastKey { std::string(press.key), text, press.modifiers, press.keypad, press.num_lock } }));
    }
    m_session->write(std::move(*bytes));
    bool const plain_enter = press.key == "enter" && !press.modifiers.alt && !press.modifiers.control
        && !press.modifiers.shift;
    std::optional<std::uint64_t> typed_prompt_line;
    bool scrolled = false;
    {
        auto terminal = lock_terminal();
        if (terminal->display_offset() != 0) {
            terminal->scroll_display(vt::Scroll::bottom());
            scrolled = true;
        }
        // A shell without marks: each Enter at least lets the jumps find the line it was typed on.
        if (plain_enter && !m_core.marks_seen && !terminal->has_mode(vt::Mode::AltScreen)) {
            auto const row = std::max<std::int32_t>(terminal->cursor_point().line.value, 0);
            typed_prompt_line = terminal->dropped_lines() + terminal->history_size() + static_cast<std::uint64_t>(row);
            terminal->mark_cursor_row();
        }
    }
    if (typed_prompt_line)
        push_prompt_line(*typed_prompt_line);
    // The key itself usually changes nothing on screen: its echo comes back as output and is
    // painted then. A frame drawn now would only delay the echo's frame behind it.
    bool const shown_again = note_key_input(m_core, cx.app().now());
    // Other panes' floods keep their frames out of the echo's way.
    cx.app().expect_answer();
    if (scrolled || shown_again)
        cx.notify();
    return true;
}

KeyModes TerminalPane::key_modes() const
{
    auto terminal = lock_terminal();
    return { .application_cursor = terminal->has_mode(vt::Mode::AppCursor),
             .application_keypad = terminal->has_mode(vt::Mode::AppKeypad) };
}

void TerminalPane::write_input(std::string_view bytes)
{
    if (!m_session)
        return;
    m_session->write(std::string(bytes));
    scroll_to_bottom();
}

void TerminalPane::set_keyboard_focus(bool focused)
{
    if (std::exchange(m_keyboard_focus, focused) == focused || !m_session || !m_core.exit_state.running())
        return;
    // As in xterm, setting the mode reports nothing by itself: only changes are sent.
    bool reports = false;
    {
        auto terminal = lock_terminal();
        reports = terminal->has_mode(vt::Mode::FocusInOut);
    }
    if (reports)
        m_session->write(focused ? "\x1b[I" : "\x1b[O");
}

void TerminalPane::receive_broadcast(pane_event::BroadcastInput const& input)
{
    if (!m_session)
        return;
    std::string bytes = input.bytes;
    if (input.kind == pane_event::BroadcastInput::Kind::Pasted) {
        // Framed as the sender's program wanted, a paste would reach a shell that brackets
        // pastes as typed lines, each run at its line break, and a program that does not
        // would get the markers as keys.
        bool bracketed = false;
        {
            auto terminal = lock_terminal();
            bracketed = terminal->has_mode(vt::Mode::BracketedPaste);
        }
        bytes = paste_bytes(input.bytes, bracketed);
    } else if (input.key) {
        // Encoded for the sender's modes, an arrow would reach a program here that set
        // application cursor keys (a pager, an editor) as the other form.
        auto const& key = *input.key;
        KeyPress const press { key.key, key.text ? std::optional<std::string_view>(*key.text) : std::nullopt,
                               key.modifiers, key.keypad, key.num_lock };
        auto encoded = encode_key(press, key_modes(), m_core.config->shell.option_as_meta);
        if (!encoded)
            return;
        bytes = std::move(*encoded);
    }
    if (m_copy_mode) {
        m_session->write(std::move(bytes));
        return;
    }
    write_input(bytes);
}

void TerminalPane::scroll_to_bottom()
{
    auto terminal = lock_terminal();
    terminal->scroll_display(vt::Scroll::bottom());
}

void TerminalPane::paste(std::string text, Cx& cx)
{
    if (m_copy_mode || !m_session)
        return;
    bool bracketed = false;
    {
        auto terminal = lock_terminal();
        bracketed = terminal->has_mode(vt::Mode::BracketedPaste);
    }
    auto bytes = paste_bytes(text, bracketed);
    if (m_broadcast)
        cx.emit(TerminalPaneEvent(pane_event::BroadcastInput { std::move(text), pane_event::BroadcastInput::Kind::Pasted, std::nullopt }));
    m_session->write(std::move(bytes));
    scroll_to_bottom();
    cx.notify();
}

void TerminalPane::insert_text(std::string_view path, PathForm form, Cx& cx)
{
    std::filesystem::path const one(path);
    insert_paths(std::span(&one, 1), form, cx);
}

void TerminalPane::insert_paths(std::span<std::filesystem::path const> paths, PathForm form, Cx& cx)
{
    if (!m_session || paths.empty())
        return;
    auto const refuse = [&](std::string_view why) { toast("not inserted: " + std::string(why), cx); };
    if (m_copy_mode)
        return refuse("the pane is in copy mode");
    // Text typed as keys acts as keys: a name like `'ggdGZZ` would empty the file vim has open,
    // and one typed into a line editor in vi command mode would rewrite the line and run it. So
    // the text goes in only where it stays text.
    pid_t const foreground = ::tcgetpgrp(m_session->master_fd());
    bool const child_in_front = foreground <= 0 || foreground == m_session->child_pid();
    bool const own_shell = child_in_front && shell_reports_marks();
    if (!own_shell) {
        // A shell without the integration (the pane's own, or one started from it) reads a
        // paste as its line editor does, keys in vi command mode included, and takes no
        // request. A program that cannot be named may be such a shell.
        auto const process = foreground_process(m_session->master_fd());
        if (!process)
            return refuse("the program in front is not known");
        if (is_shell_process(process->name))
            return refuse(child_in_front ? "the shell runs without integration"
                                         : "a shell without the integration is in front");
        // The mode is the terminal's, not a program's: the shell's line editor leaves it on
        // while a key binding's command runs (bash's `bind -x`), and a `cat` or `less` started
        // there would get the markers in its input or its command line. So the paste goes only
        // to the group that was in front as the mode went on (vim turns it on itself, also
        // when `fg` resumes it).
        bool bracketed = false;
        std::optional<ProcessGroup> owner;
        {
            auto terminal = lock_terminal();
            bracketed = terminal->has_mode(vt::Mode::BracketedPaste);
            owner = m_session->paste_owner().get();
        }
        if (!bracketed
            || !paste_owner_in_front(owner, group_in_front(m_session->master_fd(), m_session->child_pid())))
            return refuse("the program in front did not ask for bracketed paste");
    }
    // Only the pane's own shell works in the directory the pane knows. Any other program gets the
    // absolute path: a relative one means nothing to tmux, ssh or an editor that changed its
    // directory. It also keeps the paste from acting in a readline program in vi command mode,
    // which reads a paste as keys: the leading `/` opens vi's search, which takes the rest of the
    // text up to a CR or LF, and the $'…' form writes every control byte as an escape. A relative
    // name made of vi commands (`0r#lrt…1#`) would rewrite the line and run it.
    std::optional<std::string_view> cwd;
    if (own_shell && m_core.cwd)
        cwd = *m_core.cwd;
    auto const used = own_shell ? form : PathForm::Absolute;
    // One insertion for them all: a second request would replace the first before the shell
    // read it.
    std::string text;
    for (auto const& path : paths)
        text += insertion_text(path.native(), used, cwd);
    if (own_shell) {
        // Never as a paste: bash's readline reads a bracketed paste as keys in vi command mode.
        // The integration's insert request puts it in at the cursor in any mode, and says why
        // where it cannot (a continuation prompt, no prompt announced).
        (void)insert_at_prompt(text, cx);
        return;
    }
    // A program that brackets pastes takes what is between the markers as text; the paste's own
    // rules keep the text from ending the bracket early.
    m_session->write(paste_bytes(text, true));
    scroll_to_bottom();
    cx.notify();
}

std::optional<std::string> TerminalPane::selection_text() const
{
    if (!m_session)
        return std::nullopt;
    std::optional<std::string> text;
    {
        auto terminal = lock_terminal();
        text = terminal->selection_to_string();
    }
    if (text)
        *text = graphics::strip_placeholders(std::move(*text));
    return text;
}

bool TerminalPane::copy_selection(Cx& cx)
{
    auto text = selection_text();
    if (!text || text->empty())
        return false;
    cx.app().write_to_clipboard(std::move(*text));
    return true;
}

void TerminalPane::paste_clipboard(Cx& cx)
{
    auto text = cx.app().read_from_clipboard();
    if (!text || text->empty())
        return;
    paste(std::move(*text), cx);
}

void TerminalPane::select_all(Cx& cx)
{
    if (!m_session)
        return;
    {
        auto terminal = lock_terminal();
        vt::Selection all(vt::SelectionType::Lines, { terminal->topmost_line(), vt::Column { 0 } }, vt::Side::Left);
        all.update({ terminal->bottommost_line(), terminal->last_column() }, vt::Side::Right);
        terminal->set_selection(all);
    }
    cx.notify();
}

void TerminalPane::clear_scrollback(Cx& cx)
{
    if (!m_session)
        return;
    {
        auto terminal = lock_terminal();
        terminal->clear_history();
    }
    // The prompts and outputs that were in the scrollback can no longer be jumped to or copied.
    m_prompt_lines.clear();
    m_command_log.forget_lines();
    // Images whose cells were only in the scrollback are garbage now, within the limit or not.
    collect_image_garbage(true, cx);
    cx.notify();
}

}
