// Commands the pane runs for the user (startup commands, run and change-directory requests) and
// the polls of the foreground process, its directory and its repository.
#include "terminal/pane.hpp"

#include "terminal/foreground.hpp"
#include "terminal/path_text.hpp"
#include "sys/file.hpp"

#include <unistd.h>

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

void TerminalPane::poll_foreground_cwd(Cx& cx)
{
    m_core.last_cwd_poll = cx.app().now();
    if (!m_session)
        return;
    auto target = foreground_cwd(m_session->master_fd());
    if (!target || (m_core.cwd && same_path(*m_core.cwd, *target)))
        return;
    m_core.cwd = *target;
    cx.emit(TerminalPaneEvent(pane_event::CwdChanged { std::move(*target) }));
    refresh_repo_root(cx);
    // The trailing poll runs after the output has stopped, when no frame is coming: without one
    // the tab title and the status bar would keep showing the old directory.
    cx.notify();
}

void TerminalPane::poll_foreground_process(Cx& cx)
{
    m_core.last_process_poll = cx.app().now();
    if (!m_session)
        return;
    auto process = foreground_process(m_session->master_fd());
    std::optional<std::string> name;
    std::optional<std::string> host;
    if (process) {
        name = std::move(process->name);
        host = std::move(process->ssh_host);
    }
    // A command still running with the shell itself in front may be the shell replaced by one
    // without the integration (`exec bash`): nothing of it will ever end the command.
    if (m_command_log.running() && !m_integration_gone && ::tcgetpgrp(m_session->master_fd()) == m_session->child_pid()
        && integration_replaced()) {
        m_integration_gone = true;
        m_shell_at = ShellAt::Unknown;
        (void)m_command_log.session_ended(cx.app().now());
        cx.emit(TerminalPaneEvent(pane_event::IntegrationStopped {}));
        cx.notify();
    }
    if (name == m_core.process_name && host == m_core.ssh_host)
        return;
    m_core.process_name = std::move(name);
    m_core.ssh_host = std::move(host);
    cx.emit(TerminalPaneEvent(pane_event::ProcessChanged {}));
    cx.notify();
}

void TerminalPane::refresh_repo_root(Cx& cx)
{
    if (!m_core.cwd)
        return;
    if (m_repo_query_directory && same_path(*m_repo_query_directory, *m_core.cwd))
        return;
    // One lookup at a time: each is a git process, and a program can report a new directory every
    // few bytes it writes. The one running looks again for the latest directory when it ends.
    if (m_repo_query_running)
        return;
    m_repo_query_running = true;
    m_repo_query_directory = *m_core.cwd;
    auto weak = cx.weak_entity();
    std::string directory = *m_core.cwd;
    cx.app()
        .background<std::optional<std::string>>(
            [directory] { return git_toplevel(directory); },
            [weak, directory](std::optional<std::string> root, ui::App& app) {
                weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                    pane.m_repo_query_running = false;
                    // A result for a directory the pane has left since is dropped.
                    if (pane.m_core.cwd && same_path(*pane.m_core.cwd, directory))
                        pane.m_repo_root = std::move(root);
                    else
                        pane.refresh_repo_root(cx);
                });
            })
        .detach();
}

bool TerminalPane::set_startup_command(std::optional<PaneStartupCommand> command, Cx& cx)
{
    if (!m_startup.set_command(std::move(command)))
        return false;
    cx.notify();
    return true;
}

void TerminalPane::arm_startup_command(Clock::duration timeout, Cx& cx)
{
    auto const generation = m_startup.arm();
    if (!generation)
        return;
    cx.timer(timeout, [generation = *generation, timeout](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
          weak.update(app, [&](TerminalPane& pane, Cx& cx) {
              if (auto text = pane.m_startup.timeout_expired(generation, timeout)) {
                  pane.toast(*text, cx);
                  cx.notify();
              }
          });
      }).detach();
    cx.notify();
}

bool TerminalPane::cancel_waiting_startup_command(Cx& cx)
{
    if (!m_startup.cancel_waiting())
        return false;
    cx.notify();
    return true;
}

void TerminalPane::hold_startup_command()
{
    m_startup.hold();
}

void TerminalPane::release_startup_command(Cx& cx)
{
    if (m_startup.release())
        send_startup_command(cx);
}

void TerminalPane::schedule_startup_send(std::uint64_t generation, Clock::duration delay, Cx& cx)
{
    cx.timer(delay, [generation](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
          weak.update(app, [&](TerminalPane& pane, Cx& cx) {
              if (pane.m_startup.delayed_send_due(generation, pane.m_core.exit_state.running()))
                  pane.send_startup_command(cx);
          });
      }).detach();
}

void TerminalPane::send_startup_command(Cx& cx)
{
    if (m_startup.defer_send())
        return;
    auto text = m_startup.send(shell_reports_marks(), cx.app().now());
    if (!text)
        return;
    if (m_integration_off) {
        toast("command not run: the shell runs without integration", cx);
        cx.notify();
        return;
    }
    if (!shell_reports_marks()) {
        // A shell without the integration scripts (sh, dash, fish, or bash and zsh where the
        // scripts are off) has the command typed once, into the line of the shell that has just
        // started. Requests into a shell the user has used are refused instead.
        std::string typed = *text;
        typed += '\r';
        write_input(typed);
        cx.notify();
        return;
    }
    // The command's own output may hold D marks (a program printing them, or a file it shows):
    // only the shell's mark with this key, which nothing the command runs can read, ends it.
    // Quorvex's start-up commands stay out of the shell's history.
    auto key = prompt::integration::random_key();
    if (run_through_widget(*text, key, prompt::integration::History::Skip, cx) != ShellRequest::Sent) {
        m_startup.abandon_sent();
    } else {
        m_requested_run = RequestedRun { *text, std::nullopt, m_prompt_serial, true };
        if (!key.empty())
            m_startup.expect_key(std::move(key));
    }
    cx.notify();
}

void TerminalPane::label_next_command(std::string text, std::string label)
{
    m_labelled_command = LabelledCommand { std::move(text), std::move(label) };
}

void TerminalPane::run_command(std::string_view text, Cx& cx, std::optional<std::string> label)
{
    if (!m_session)
        return;
    auto const history = label ? prompt::integration::History::Skip : prompt::integration::History::Keep;
    if (label)
        label_next_command(std::string(text), *label);
    if (run_through_widget(text, {}, history, cx) == ShellRequest::Sent)
        m_requested_run = RequestedRun { std::string(text), std::move(label), m_prompt_serial, false };
}

TerminalPane::ShellRequest TerminalPane::run_through_widget(std::string_view text, std::string_view key,
                                                           prompt::integration::History history, Cx& cx)
{
    m_requested_run.reset();
    return send_shell_request(prompt::integration::Request::Run, prompt::integration::run_request(key, text, history), cx);
}

TerminalPane::ShellRequest TerminalPane::request_directory_change(std::string_view directory, Cx& cx)
{
    return send_shell_request(prompt::integration::Request::Cd, directory, cx);
}

TerminalPane::ShellRequest TerminalPane::insert_at_prompt(std::string_view text, Cx& cx)
{
    return send_shell_request(prompt::integration::Request::Insert, text, cx);
}

bool TerminalPane::integration_replaced() const
{
    if (!m_session)
        return false;
    switch (m_integration) {
    case prompt::integration::IntegratedShell::Zsh:
        return m_session->has_wake_channel() && !m_session->shell_holds_wake_channel();
    case prompt::integration::IntegratedShell::Bash: {
        // The integrated bash was started with the init script on its command line; what the
        // process runs now has another one.
        auto const arguments = sys::read_regular_file_head("/proc/" + std::to_string(m_session->child_pid()) + "/cmdline",
                                                           64 * 1024);
        return arguments && arguments->find(std::string_view("--init-file\0", 12)) == std::string::npos;
    }
    case prompt::integration::IntegratedShell::None:
        break;
    }
    return false;
}

std::optional<std::string_view> TerminalPane::shell_request_refusal(prompt::integration::Request) const
{
    if (m_integration_gone)
        return "the shell's integration stopped";
    // The shell acts on requests at its prompt only. Keys sent while a command runs would reach
    // that command (a plain `read` or `select` reads them without the line editor, so no widget
    // can refuse there), and a woken zsh would act at its next prompt, long after the user asked.
    if (m_command_log.running())
        return integration_replaced() ? "the shell's integration stopped" : "a command is running in the pane";
    pid_t const foreground = ::tcgetpgrp(m_session->master_fd());
    if (foreground > 0 && foreground != m_session->child_pid())
        return "a program is running in the pane";
    switch (m_shell_at) {
    case ShellAt::Prompt:
        if (m_prompt_serial == 0)
            return "the shell cannot tell whether it is at its prompt";
        return std::nullopt;
    case ShellAt::Continuation:
        // An accepted line would end the half-entered command, and a cd would have it run
        // somewhere else than where it was begun.
        return "the shell is at a continuation prompt";
    case ShellAt::Requested:
    case ShellAt::Command:
        return integration_replaced() ? "the shell's integration stopped" : "a command is running in the pane";
    case ShellAt::Unknown:
        break;
    }
    // No prompt announced with the session's token: the scripts never loaded (an rc file that
    // execs another shell) or no longer run, and keys would go into the line as text.
    return "the shell's integration has not announced a prompt";
}

namespace {

// How a toast about a request of `kind` opens.
std::string_view request_what(prompt::integration::Request kind)
{
    switch (kind) {
    case prompt::integration::Request::Run:
        return "command not run";
    case prompt::integration::Request::Insert:
        return "not inserted";
    default:
        return "cd not done";
    }
}

// Why the shell's widget said it would not act, in the toast's words.
std::string_view refusal_text(std::string_view reason)
{
    if (reason == "continuation")
        return "the shell is at a continuation prompt";
    if (reason == "stale")
        return "the shell's prompt changed before it could act";
    if (reason == "completion")
        return "a completion menu is open";
    if (reason == "untrusted")
        return "the shell cannot tell whether it is at its prompt";
    return "the shell is reading input for a command, not its prompt";
}

}

std::uint64_t& TerminalPane::requests_sent(prompt::integration::Request kind)
{
    switch (kind) {
    case prompt::integration::Request::Run:
        return m_run_requests;
    case prompt::integration::Request::Insert:
        return m_insert_requests;
    default:
        return m_cd_requests;
    }
}

TerminalPane::ShellRequest TerminalPane::send_shell_request(prompt::integration::Request request,
                                                           std::string_view content, Cx& cx)
{
    auto const what = request_what(request);
    namespace integration = prompt::integration;
    if (!m_session)
        return ShellRequest::Refused;
    auto const refuse = [&](std::string_view why) {
        toast(std::string(what) + ": " + std::string(why), cx);
        return ShellRequest::Refused;
    };
    // Typed keys in its place would run, or go into, whatever the user has on the line.
    if (!shell_reports_marks())
        return refuse("the shell runs without integration");
    if (auto const why = shell_request_refusal(request))
        return refuse(*why);
    // zsh is woken through its channel; bash reads keys, which its scripts bind in every keymap.
    bool const through_channel = m_integration == integration::IntegratedShell::Zsh;
    auto const keys = integration::widget_trigger(m_integration, request);
    if (through_channel ? !m_session->has_wake_channel() : !keys)
        return refuse("the shell has no way to take it");
    auto const& session_id = m_session->session_id();
    // The request names the prompt it is for: a widget that first runs at a later one refuses it.
    if (!integration::write_target(request, session_id, integration::with_prompt(m_prompt_serial, request, content)))
        return refuse("its request file could not be written");
    if (through_channel) {
        if (!m_session->wake_shell()) {
            (void)integration::withdraw_request(request, session_id);
            return refuse("the shell could not be woken");
        }
    } else {
        m_session->write(std::string(*keys));
    }
    // Until the command starts (or the prompt comes back), a second request would reach it.
    if (request == integration::Request::Run)
        m_shell_at = ShellAt::Requested;
    // A request the shell never takes (its line editor read the keys as something else, or zsh
    // is not watching its channel) is withdrawn, so that it cannot act later, and the user told.
    auto const generation = ++requests_sent(request);
    cx.timer(std::chrono::seconds(5),
             [generation, request](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
                 weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                     if (pane.requests_sent(request) != generation || !pane.m_session)
                         return;
                     // Taken or not, a command that neither started nor brought a new prompt
                     // (nothing but blanks, say) is no longer awaited.
                     if (pane.m_shell_at == ShellAt::Requested)
                         pane.m_shell_at = ShellAt::Prompt;
                     if (!integration::withdraw_request(request, pane.m_session->session_id()))
                         return;
                     pane.toast(std::string(request_what(request)) + ": the shell did not take the request", cx);
                     if (request == integration::Request::Run)
                         pane.m_startup.abandon_sent();
                 });
             })
        .detach();
    scroll_to_bottom();
    cx.notify();
    return ShellRequest::Sent;
}

void TerminalPane::request_refused(osc::RequestRefused const& refusal, Cx& cx)
{
    namespace integration = prompt::integration;
    if (!m_session)
        return;
    std::optional<integration::Request> request;
    if (refusal.request == "cd")
        request = integration::Request::Cd;
    else if (refusal.request == "run")
        request = integration::Request::Run;
    else if (refusal.request == "insert")
        request = integration::Request::Insert;
    if (!request)
        return;
    // The widget removed the file as it read it; the check for a request never taken has nothing
    // more to say.
    (void)integration::withdraw_request(*request, m_session->session_id());
    ++requests_sent(*request);
    if (refusal.reason == "continuation")
        m_shell_at = ShellAt::Continuation;
    else if (m_shell_at == ShellAt::Requested)
        m_shell_at = ShellAt::Prompt;
    if (*request == integration::Request::Run) {
        auto run = std::exchange(m_requested_run, std::nullopt);
        // Only a prompt newer than the one it named: the shell then waits at that one, and the
        // command goes there (or at the next) rather than being lost to a key pressed as it went.
        if (run && run->startup && refusal.reason == "stale" && m_prompt_serial > run->prompt_serial
            && m_startup.send_again()) {
            if (m_shell_at == ShellAt::Prompt)
                send_startup_command(cx);
            cx.notify();
            return;
        }
        m_startup.abandon_sent();
        if (run && run->label) {
            if (m_labelled_command && m_labelled_command->text == run->text)
                m_labelled_command.reset();
            cx.emit(TerminalPaneEvent(pane_event::CommandRefused { std::move(run->text), std::move(*run->label) }));
            cx.notify();
            return;
        }
    }
    toast(std::string(request_what(*request)) + ": " + std::string(refusal_text(refusal.reason)), cx);
}

}
