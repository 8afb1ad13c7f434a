// What shell integration reports about commands: prompt marks and jumps, the command log and its
// copies, and the command marks drawn in the gutter.
#include "terminal/pane.hpp"

#include "terminal/colors.hpp"
#include "terminal/prompt_jump.hpp"
#include "terminal/scanner.hpp"
#include "terminal/ui_color.hpp"
#include "ui/div.hpp"

#include <algorithm>

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

void TerminalPane::prompt_up(Cx& cx) { scroll_to_prompt(prompt_up_offset, cx); }

void TerminalPane::prompt_down(Cx& cx) { scroll_to_prompt(prompt_down_offset, cx); }

void TerminalPane::scroll_to_prompt(PromptTarget target_of, Cx& cx)
{
    if (!m_session)
        return;
    {
        auto terminal = lock_terminal();
        auto const offset = terminal->display_offset();
        // Only rows that still show a prompt: an erase since may have handed a recorded line to
        // other text.
        std::vector<std::uint64_t> live;
        live.reserve(m_prompt_lines.lines().size());
        for (auto const line : m_prompt_lines.lines()) {
            if (terminal->line_marked(vt::AbsoluteLine { line }))
                live.push_back(line);
        }
        auto const target = target_of(live, terminal->history_size(), offset, terminal->dropped_lines());
        if (!target)
            return;
        terminal->scroll_display(vt::Scroll::delta(static_cast<std::int32_t>(
            static_cast<std::int64_t>(*target) - static_cast<std::int64_t>(offset))));
    }
    cx.notify();
}

std::optional<std::string> TerminalPane::command_output_text(CommandEntry const& entry) const
{
    if (!m_session)
        return std::nullopt;
    std::string text;
    {
        auto terminal = lock_terminal();
        auto const rows = output_rows(entry, terminal->dropped_lines(), terminal->history_size(),
                                      terminal->screen_lines());
        if (!rows)
            return std::nullopt;
        text = terminal->bounds_to_string({ vt::Line { static_cast<std::int32_t>(rows->first) }, vt::Column { 0 } },
                                          { vt::Line { static_cast<std::int32_t>(rows->last) }, terminal->last_column() });
    }
    text = graphics::strip_placeholders(std::move(text));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> TerminalPane::capture_command_text(std::uint64_t line) const
{
    if (!m_session || !m_command_log.input_start)
        return std::nullopt;
    std::string text;
    {
        auto terminal = lock_terminal();
        auto const rows = input_rows(*m_command_log.input_start, line, terminal->dropped_lines(),
                                     terminal->history_size(), terminal->screen_lines());
        // A typed command fits on a screen. Rows past that are output a program wrote after
        // marking an input start, and copying them would let each C put up to the whole
        // scrollback in an entry of the log.
        if (!rows || rows->last_row - rows->first_row >= static_cast<std::int64_t>(terminal->screen_lines()))
            return std::nullopt;
        auto const column = std::min<std::uint64_t>(rows->first_column, terminal->last_column().value);
        text = terminal->bounds_to_string(
            { vt::Line { static_cast<std::int32_t>(rows->first_row) }, vt::Column { static_cast<std::size_t>(column) } },
            { vt::Line { static_cast<std::int32_t>(rows->last_row) }, terminal->last_column() });
    }
    text = graphics::strip_placeholders(std::move(text));
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    auto const last = text.find_last_not_of(" \t\r\n");
    // No longer than a mark's own command line can be: a screen of cells, each with its
    // combining marks, holds far more.
    if (last - first + 1 > OutputScanner::osc_limit)
        return std::nullopt;
    return text.substr(first, last - first + 1);
}

void TerminalPane::copy_last_output(Cx& cx)
{
    auto const* entry = m_command_log.newest_finished();
    if (!entry)
        return;
    if (auto text = command_output_text(*entry))
        cx.app().write_to_clipboard(std::move(*text));
}

void TerminalPane::copy_last_command(Cx& cx)
{
    // A program's marks could have put any text on the screen where a command would be.
    auto const* entry = m_command_log.newest_finished();
    if (entry && entry->vouched())
        cx.app().write_to_clipboard(*entry->command);
}

void TerminalPane::copy_last_block(Cx& cx)
{
    auto const* entry = m_command_log.newest_finished();
    if (!entry)
        return;
    std::string block;
    if (entry->vouched())
        block += "$ " + *entry->command + "\n";
    if (auto output = command_output_text(*entry))
        block += *output + "\n";
    if (!block.empty())
        cx.app().write_to_clipboard(std::move(block));
}

void TerminalPane::handle_shell_event(ShellEvent& event, Clock::time_point now, Cx& cx)
{
    bool const main_screen = !event.alt_screen;
    bool const track = m_core.config->commands.track && main_screen;
    if (auto const* refusal = std::get_if<osc::RequestRefused>(&event.event)) {
        // Only the shell's own widget can say so: a program cannot know the session's token.
        if (refusal->token && m_mark_tokens.is_session_token(refusal->token))
            request_refused(*refusal, cx);
        return;
    }
    // The shell's own status query is answered by the session's writer and never comes here; one
    // that does is a program's, and moves nothing.
    if (std::holds_alternative<osc::StatusWanted>(event.event))
        return;
    // A prompt numbered below the newest the shell announced is no prompt of the shell's now:
    // a recording of this session shown by a command (`cat` of a saved transcript), whose marks
    // carry the live token. Nothing follows from it.
    if (auto const* prompt = std::get_if<osc::PromptStart>(&event.event);
        prompt && !prompt->secondary && prompt->serial && *prompt->serial < m_newest_prompt_serial
        && prompt->token && m_mark_tokens.is_session_token(prompt->token))
        return;
    m_core.marks_seen = true;
    // Where the shell was before this mark: its own C mark only ever comes from its prompt.
    auto const shell_was = m_shell_at;
    if (main_screen)
        follow_shell_position(event);
    if (auto const* prompt = std::get_if<osc::PromptStart>(&event.event); prompt && prompt->secondary) {
        // A continuation prompt: the command goes on; nothing in the log changes.
    } else if (std::holds_alternative<osc::PromptStart>(event.event)) {
        if (main_screen) {
            push_prompt_line(event.line);
            m_command_log.prompt_drawn(event.line, event.redrawn ? Redrawn::Yes : Redrawn::No);
        }
        offer_startup_command(cx);
        if (track) {
            m_command_log.prompt_start(event.line, now);
            cx.notify();
        }
    } else if (auto const* start = std::get_if<osc::CommandStart>(&event.event)) {
        if (main_screen)
            m_command_log.input_start = InputStart { event.line, event.column };
        // The line editor has drawn its prompt: a start-up command still waiting is offered.
        if (m_mark_tokens.vouches_for(start->token))
            offer_startup_command(cx);
    } else if (auto* executed = std::get_if<osc::CommandExecuted>(&event.event)) {
        // Only the marks of a run Quorvex asked for carry its key: a command the user typed
        // meanwhile (before the first prompt, or as the request went) is never taken for it.
        bool const startup_command = m_startup.command_executed(executed->key);
        bool const requested_run = m_requested_run && !m_requested_run->key.empty()
            && executed->key == m_requested_run->key && m_mark_tokens.vouches_for(executed->token);
        std::optional<RequestedRun> run;
        if (requested_run)
            run = std::exchange(m_requested_run, std::nullopt);
        if (startup_command)
            cx.notify();
        if (!track)
            return;
        // The command text: what the mark carried, else the startup command this C belongs to
        // (the shell ran that text as it was sent), else what the screen shows between the input
        // start and the cursor. Only the first two are what the shell ran: the screen shows a
        // here-document's lines, a continued line's backslash, a `!!` before its expansion, as
        // they were typed, and the rows a long line wrapped onto as one.
        // Only the pane's own integration names a command: a mark carrying the token its shell
        // announced itself with, sent from the prompt. Any other mark (a shell without the
        // integration, a program, a nested shell, a recording of an earlier session replayed by
        // `cat` while a command runs) still moves the log, but its command line is not taken:
        // the entry shows what the screen showed and is never run, inserted or copied.
        // Only from under a prompt that carried its serial: a primary prompt without `prompt=`, or
        // a continuation prompt met while a command runs, may be a copy of an old one.
        bool const vouched = m_mark_tokens.vouches_for(executed->token) && vouches_for_command(shell_was, m_prompt_serial);
        auto const marked_by = vouched ? MarkedBy::Shell : MarkedBy::Program;
        std::optional<std::string> command;
        auto fidelity = CommandFidelity::ShownOnly;
        if (marked_by == MarkedBy::Shell) {
            command = std::move(executed->cmdline);
            if (executed->exact)
                fidelity = CommandFidelity::Exact;
            // A text the shell could not tell was the line's: the line as the screen shows it,
            // unless that is the same text, byte for byte.
            if (command && executed->check_screen) {
                auto shown = capture_command_text(event.line);
                if (!shown || *shown != *command) {
                    command = std::move(shown);
                    fidelity = CommandFidelity::ShownOnly;
                }
            }
        }
        if (!command && startup_command && m_startup.command() && marked_by == MarkedBy::Shell) {
            auto const& text = m_startup.command()->text;
            if (text.find_first_not_of(" \t\r\n\v\f") != std::string::npos) {
                command = text;
                fidelity = CommandFidelity::Exact;
            }
        }
        if (!command)
            command = capture_command_text(event.line);
        std::optional<std::string> label;
        if (run && run->label)
            label = std::move(run->label);
        else if ((startup_command || run) && m_labelled_command && command
                 && same_command_line(*command, m_labelled_command->text))
            label = std::exchange(m_labelled_command, std::nullopt)->label;
        m_command_log.command_executed(event.line, std::move(command), m_core.last_reported_directory, now,
                                       std::move(label), fidelity, marked_by);
        cx.emit(TerminalPaneEvent(pane_event::CommandStarted {}));
        cx.notify();
    } else if (auto* finished = std::get_if<osc::CommandFinished>(&event.event)) {
        // A run that reported no start (bash has no C mark for a subshell) ends with its key.
        if (m_requested_run && !m_requested_run->key.empty() && finished->key == m_requested_run->key)
            m_requested_run.reset();
        auto exit = m_startup.command_finished(finished->exit, finished->key, now);
        switch (exit.kind) {
        case StartupExit::Kind::Nothing:
            break;
        case StartupExit::Kind::ClosePane:
            cx.emit(TerminalPaneEvent(pane_event::ClosePaneRequested {}));
            break;
        case StartupExit::Kind::Toast:
            toast(exit.toast, cx);
            break;
        case StartupExit::Kind::Restart:
            schedule_startup_send(exit.generation, exit.delay, cx);
            break;
        }
        if (exit.kind != StartupExit::Kind::Nothing || m_startup.state() == StartupState::Done)
            cx.notify();
        if (!track)
            return;
        // Only the shell's own mark may say so, though a program saying it could only take a
        // re-run away.
        if (finished->partial && finished->token)
            m_command_log.running_not_whole();
        if (auto completed = m_command_log.command_finished(event.line, finished->exit, now)) {
            cx.emit(TerminalPaneEvent(std::move(*completed)));
            cx.notify();
        }
    }
}

void TerminalPane::offer_startup_command(Cx& cx)
{
    // Not on a prompt drawn again while a command handed over has yet to start (the run
    // widget's redraw): the request would reach the shell only at the prompt after that
    // command, which refuses it as meant for another.
    if (m_shell_at != ShellAt::Prompt)
        return;
    // An offer the writer holds still names the prompt in front: it looks again by itself as the
    // prompt is drawn. One for an older prompt is made anew for this one.
    bool const waiting = m_startup.state() == StartupState::WaitingForPrompt && m_prompt_serial > m_startup_refused_at;
    bool const stale_offer = m_startup.state() == StartupState::Offered && m_startup_offered_at != m_prompt_serial;
    if (waiting || stale_offer)
        send_startup_command(cx);
}

void TerminalPane::follow_shell_position(ShellEvent const& event)
{
    // Only the shell's own marks tell where it is: a program cannot know the session's token.
    auto const* token = mark_token_of(event.event);
    if (!token || !m_mark_tokens.is_session_token(*token))
        return;
    // A command handed over is awaited until it starts or a new prompt comes: the prompt its
    // widget merely draws again (bash redraws it as its keys arrive) is not one.
    bool const awaited = m_shell_at == ShellAt::Requested;
    if (auto const* prompt = std::get_if<osc::PromptStart>(&event.event)) {
        if (!prompt->secondary) {
            m_integration_gone = false;
            // None from a bash whose prompt strings are not expanded (promptvars off): nothing
            // then marks a command's start, and no request may go.
            m_prompt_serial = prompt->serial.value_or(0);
            m_newest_prompt_serial = std::max(m_newest_prompt_serial, m_prompt_serial);
        }
        if (prompt->secondary)
            m_shell_at = after_continuation_mark(m_shell_at);
        else if (!awaited || !event.redrawn)
            m_shell_at = ShellAt::Prompt;
    } else if (std::holds_alternative<osc::CommandStart>(event.event)) {
        // The prompt's end says nothing of its own: its start (A, with the prompt's serial) came
        // first, and a B alone is text a command printed (a transcript shown with `cat`).
    } else if (std::holds_alternative<osc::CommandExecuted>(event.event)
               || std::holds_alternative<osc::CommandFinished>(event.event)) {
        m_shell_at = ShellAt::Command;
    }
}

std::optional<ui::AnyElement> TerminalPane::render_gutter(ui::WeakEntity<TerminalPane> const& weak) const
{
    if (m_command_log.entries().empty() || !m_core.exit_state.running() || !m_session)
        return std::nullopt;
    std::uint64_t dropped = 0;
    std::uint64_t total = 0;
    // The entries whose prompt is still on its row; one erased since has no mark to show.
    std::vector<CommandEntry const*> shown;
    {
        auto terminal = lock_terminal();
        if (terminal->has_mode(vt::Mode::AltScreen))
            return std::nullopt;
        dropped = terminal->dropped_lines();
        total = std::max(terminal->total_lines(), terminal->screen_lines());
        for (auto const& entry : m_command_log.entries()) {
            if (entry.prompt_line && terminal->line_marked(vt::AbsoluteLine { *entry.prompt_line }))
                shown.push_back(&entry);
        }
    }
    if (total == 0)
        return std::nullopt;
    auto const& theme = *m_core.theme;
    auto const neutral = to_ui(element::blend(theme.foreground, theme.background, 0.6f));
    auto strip = ui::div().id("gutter").absolute().top(ui::px(0)).right(ui::px(0)).bottom(ui::px(0)).w(ui::px(6));
    for (auto const* shown_entry : shown) {
        auto const& entry = *shown_entry;
        auto const fraction = gutter_fraction(*entry.prompt_line, dropped, total);
        if (!fraction)
            continue; // its prompt fell off the full scrollback
        auto const color = !entry.finished()              ? to_ui(theme.ansi[4])
            : (entry.exit && *entry.exit != 0) ? to_ui(theme.ansi[1])
                                               : neutral;
        strip = std::move(strip).child(
            ui::div()
                .id(ui::ElementId("gutter-mark", static_cast<std::int64_t>(entry.id)))
                .absolute()
                .top(ui::relative(*fraction))
                .right(ui::px(0))
                .w(ui::px(4))
                .h(ui::px(3))
                .rounded(ui::rems(0.25f))
                .bg(color)
                .cursor_pointer()
                .on_mouse_down(ui::MouseButton::Left,
                               [weak, id = entry.id](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
                                   weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.on_gutter_mark_click(id, cx); });
                                   w.stop_propagation();
                               }));
    }
    return ui::into_element(std::move(strip));
}

void TerminalPane::on_gutter_mark_click(std::uint64_t entry_id, Cx& cx)
{
    auto const* entry = m_command_log.find(entry_id);
    if (!entry || !entry->prompt_line || !m_session)
        return;
    {
        auto terminal = lock_terminal();
        if (!terminal->line_marked(vt::AbsoluteLine { *entry->prompt_line }))
            return; // erased since the gutter was drawn
        auto const row = viewport_row(*entry->prompt_line, terminal->dropped_lines(), terminal->history_size());
        if (!row)
            return;
        auto const history = static_cast<std::int64_t>(terminal->history_size());
        auto const target = std::clamp<std::int64_t>(-*row, 0, history);
        terminal->scroll_display(vt::Scroll::delta(
            static_cast<std::int32_t>(target - static_cast<std::int64_t>(terminal->display_offset()))));
    }
    cx.notify();
}

bool TerminalPane::shell_reports_marks() const
{
    return m_core.config->shell.integration && m_integration != prompt::integration::IntegratedShell::None;
}

}
