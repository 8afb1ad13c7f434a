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
    withdraw_startup_offers();
    auto const generation = m_startup.arm();
    if (!generation)
        return;
    cx.timer(timeout, [generation = *generation, timeout](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
          weak.update(app, [&](TerminalPane& pane, Cx& cx) {
              if (auto text = pane.m_startup.timeout_expired(generation, timeout)) {
                  // No prompt let it go in time: the writer stops looking for one.
                  pane.withdraw_startup_offers();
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
    withdraw_startup_offers();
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
    auto const now = cx.app().now();
    if (m_integration_off || !shell_reports_marks()) {
        auto text = m_startup.send_typed(now);
        if (!text)
            return;
        if (m_integration_off) {
            toast("command not run: the shell runs without integration", cx);
            cx.notify();
            return;
        }
        // A shell without the integration scripts (sh, dash, fish, or bash and zsh where the
        // scripts are off) has the command typed once, into the line of the shell that has just
        // started. Requests into a shell the user has used are refused instead.
        std::string typed = *text;
        typed += '\r';
        write_input(typed);
        cx.notify();
        return;
    }
    // While a command of the user's runs (reading its own answers, say) the command keeps
    // waiting, armed, for a prompt that passes it; its time running out says so if none comes.
    // At a continuation prompt it is refused, as any request is there.
    if (m_startup.state() == StartupState::WaitingForPrompt && m_newest_prompt_serial != 0 && !m_integration_gone
        && (m_shell_at == ShellAt::Command || m_shell_at == ShellAt::Requested))
        return;
    // Offered again at each new prompt while the writer has not let it go: the request file then
    // names the prompt in front. Every offer of one send carries the same key, which the
    // command's C and D marks hand back: a command the user typed meanwhile carries none, and a
    // program's own D marks cannot know it.
    bool const again = m_startup.state() == StartupState::Offered;
    auto text = m_startup.offer(now);
    if (!text)
        return;
    if (!again)
        ++m_startup_sends;
    m_startup_offered_at = m_prompt_serial;
    if (!m_startup.key())
        m_startup.expect_key(prompt::integration::random_key());
    auto const key = *m_startup.key();
    // Quorvex's start-up commands stay out of the shell's history.
    if (send_shell_request(prompt::integration::Request::Run,
                           prompt::integration::run_request(key, *text, prompt::integration::History::Skip),
                           RequestOrigin::Startup, cx)
        != ShellRequest::Sent) {
        withdraw_startup_offers();
        m_startup.abandon_sent();
    }
    cx.notify();
}

void TerminalPane::withdraw_startup_offers()
{
    if (!m_session)
        return;
    bool file_is_theirs = false;
    std::erase_if(m_in_flight, [&](RequestInFlight const& request) {
        if (request.origin != RequestOrigin::Startup)
            return false;
        m_session->withdraw_request(request.id);
        file_is_theirs = file_is_theirs || request.generation == m_run_requests;
        return true;
    });
    // Unless a run the user asked for has written its own request file since.
    if (file_is_theirs)
        (void)prompt::integration::withdraw_request(prompt::integration::Request::Run, m_session->session_id());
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
    // The key the command's C and D marks hand back: a command the user types meanwhile is not
    // taken for this one.
    auto key = prompt::integration::random_key();
    auto content = prompt::integration::run_request(key, text, history);
    (void)send_shell_request(prompt::integration::Request::Run, content, RequestOrigin::Asked, cx,
                             RequestedRun { std::string(text), std::move(label), m_prompt_serial, false, std::move(key) });
}

TerminalPane::ShellRequest TerminalPane::request_directory_change(std::string_view directory, Cx& cx)
{
    return send_shell_request(prompt::integration::Request::Cd, directory, RequestOrigin::Asked, cx);
}

TerminalPane::ShellRequest TerminalPane::insert_at_prompt(std::string_view text, Cx& cx)
{
    return send_shell_request(prompt::integration::Request::Insert, text, RequestOrigin::Asked, cx);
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

std::optional<std::string_view> TerminalPane::shell_request_refusal(prompt::integration::Request,
                                                                    RequestOrigin origin) const
{
    if (m_integration_gone)
        return "the shell's integration stopped";
    // The shell acts on requests at its prompt only. Keys sent while a command runs would reach
    // that command (a plain `read` or `select` reads them without the line editor, so no widget
    // can refuse there), and a woken zsh would act at its next prompt, long after the user asked.
    // A start-up command, offered at a prompt the shell drew, waits in the writer instead until
    // a look finds the line editor alone at its prompt.
    if (origin == RequestOrigin::Asked) {
        if (m_command_log.running())
            return integration_replaced() ? "the shell's integration stopped" : "a command is running in the pane";
        pid_t const foreground = ::tcgetpgrp(m_session->master_fd());
        if (foreground > 0 && foreground != m_session->child_pid())
            return "a program is running in the pane";
    }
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

// Whether a start-up command refused for `reason` would be refused at every later prompt too.
bool startup_refusal_is_final(std::string_view reason)
{
    return reason == "restricted" || reason == "untrusted" || reason == "bytes" || reason == "empty"
        || reason == "continuation";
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
    if (reason == "pending")
        return "the line editor waits for the rest of a key command";
    if (reason == "restricted")
        return "the shell is restricted";
    if (reason == "bytes")
        return "the shell cannot put the typed line back exactly";
    if (reason == "widget")
        return "a key binding of the line editor is reading keys";
    if (reason == "gone")
        return "the directory is gone";
    if (reason == "failed")
        return "the shell could not change to the directory";
    if (reason == "empty")
        return "the command is empty";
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

bool& TerminalPane::answer_due(prompt::integration::Request kind)
{
    switch (kind) {
    case prompt::integration::Request::Run:
        return m_run_answer_due;
    case prompt::integration::Request::Insert:
        return m_insert_answer_due;
    default:
        return m_cd_answer_due;
    }
}

void TerminalPane::refuse_request(prompt::integration::Request request, std::optional<RequestedRun> run,
                                  std::string_view why, Cx& cx)
{
    if (run) {
        if (m_requested_run && m_requested_run->key == run->key)
            m_requested_run.reset();
        // A file opening the shell will not take where it stands goes where a busy pane's
        // would: to a pane of its own.
        if (run->label) {
            if (m_labelled_command && m_labelled_command->text == run->text)
                m_labelled_command.reset();
            cx.emit(TerminalPaneEvent(pane_event::CommandRefused { std::move(run->text), std::move(*run->label) }));
            cx.notify();
            return;
        }
    }
    toast(std::string(request_what(request)) + ": " + std::string(why), cx);
}

TerminalPane::ShellRequest TerminalPane::send_shell_request(prompt::integration::Request request,
                                                           std::string_view content, RequestOrigin origin, Cx& cx,
                                                           std::optional<RequestedRun> run)
{
    namespace integration = prompt::integration;
    if (!m_session)
        return ShellRequest::Refused;
    auto const refuse = [&](std::string_view why) {
        refuse_request(request, std::move(run), why, cx);
        return ShellRequest::Refused;
    };
    // Typed keys in its place would run, or go into, whatever the user has on the line.
    if (!shell_reports_marks())
        return refuse("the shell runs without integration");
    if (auto const why = shell_request_refusal(request, origin))
        return refuse(*why);
    // zsh is woken through its channel; bash reads keys, which its scripts bind in every keymap.
    bool const through_channel = m_integration == integration::IntegratedShell::Zsh;
    auto const keys = integration::widget_trigger(m_integration, request);
    if (through_channel ? !m_session->has_wake_channel() : !keys)
        return refuse("the shell has no way to take it");
    // A run the user asked for goes before a start-up command still offered: both use the one
    // run request file. The start-up command is offered again at the prompt after it.
    if (request == integration::Request::Run && origin == RequestOrigin::Asked && m_startup.retract_offer())
        withdraw_startup_offers();
    // A line the user entered holds back keys, which the shell would read after it. zsh's wake
    // widget checks the prompt it is named for, which such a line replaces, so only a start-up
    // command (which must not lose its prompt to the user's line) waits for it there.
    auto const lines = through_channel && origin == RequestOrigin::Asked ? EnteredLines::Ignore : EnteredLines::Hold;
    auto const id = ++m_request_ids;
    // The request names the prompt it is for: a widget that first runs at a later one refuses it.
    loop_msg::ShellRequest message { id,
                                     request,
                                     integration::with_prompt(m_prompt_serial, request, content),
                                     through_channel ? std::string_view {} : *keys,
                                     origin,
                                     lines,
                                     origin == RequestOrigin::Startup ? m_startup_sends : 0,
                                     m_prompt_serial,
                                     m_runs_handed };
    if (!m_session->request(std::move(message)))
        return refuse("the shell has ended");
    auto const generation = ++requests_sent(request);
    if (run)
        m_requested_run = run;
    m_in_flight.push_back({ id, request, origin, generation, origin == RequestOrigin::Startup ? m_startup_sends : 0,
                            m_prompt_serial, std::move(run) });
    if (origin == RequestOrigin::Asked) {
        // Until the command starts (or the prompt comes back), a second request would reach it.
        if (request == integration::Request::Run)
            m_shell_at = ShellAt::Requested;
        scroll_to_bottom();
    }
    cx.notify();
    return ShellRequest::Sent;
}

void TerminalPane::watch_request(std::uint64_t id, prompt::integration::Request request, RequestOrigin origin,
                                 std::uint64_t generation, Cx& cx)
{
    // A request the shell never takes (its line editor read the keys as something else, or zsh
    // is not watching its channel) is withdrawn, so that it cannot act later, and the user told.
    cx.timer(std::chrono::seconds(5),
             [id, generation, request, origin](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
                 weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                     namespace integration = prompt::integration;
                     if (pane.requests_sent(request) != generation || !pane.m_session)
                         return;
                     pane.answer_due(request) = false;
                     // Taken or not, a command that neither started nor brought a new prompt
                     // (nothing but blanks, say) is no longer awaited.
                     if (pane.m_shell_at == ShellAt::Requested)
                         pane.m_shell_at = ShellAt::Prompt;
                     if (!integration::withdraw_request(request, pane.m_session->session_id()))
                         return;
                     // Nor does the writer wait for a prompt after it any more.
                     pane.m_session->withdraw_request(id);
                     // A start-up command offered at two prompts may have run from the first
                     // offer's file, the second left behind: only one still awaited was not taken.
                     if (origin == RequestOrigin::Startup && pane.m_startup.state() != StartupState::Sent)
                         return;
                     pane.toast(std::string(request_what(request)) + ": the shell did not take the request", cx);
                     if (request == integration::Request::Run)
                         pane.m_startup.abandon_sent();
                 });
             })
        .detach();
}

void TerminalPane::request_outcome(RequestOutcome const& outcome, Cx& cx)
{
    namespace integration = prompt::integration;
    auto const found = std::ranges::find(m_in_flight, outcome.id, &RequestInFlight::id);
    // A start-up command's offer that the pane replaced or withdrew meanwhile: its send may
    // still have gone.
    if (found == m_in_flight.end() && outcome.result != RequestOutcome::Result::Written)
        return;
    std::optional<RequestInFlight> request;
    if (found != m_in_flight.end()) {
        request = *found;
        m_in_flight.erase(found);
    }
    if (outcome.result == RequestOutcome::Result::Written) {
        // Only a start-up command's offer is forgotten before its outcome: a run.
        if (!request || request->kind == integration::Request::Run)
            ++m_runs_handed;
        if (!request) {
            // Written just as the pane withdrew it (its time ran out): its file is gone, and the
            // shell finds nothing to act on.
            return;
        }
        answer_due(request->kind) = true;
        if (request->origin == RequestOrigin::Asked)
            watch_request(request->id, request->kind, request->origin, request->generation, cx);
        if (request->origin == RequestOrigin::Startup) {
            std::erase_if(m_in_flight, [&](RequestInFlight const& other) {
                return other.origin == RequestOrigin::Startup && other.send == request->send;
            });
            if (request->send != m_startup_sends || !m_startup.written())
                return;
            m_requested_run = RequestedRun { m_startup.command() ? m_startup.command()->text : std::string(),
                                             std::nullopt, request->prompt_serial, true, m_startup.key().value_or("") };
            m_shell_at = ShellAt::Requested;
            watch_request(request->id, request->kind, request->origin, request->generation, cx);
            cx.notify();
        }
        return;
    }
    // Nothing was written: the writer writes the file only as the shell is made to act on it.
    if (request->kind == integration::Request::Run && m_shell_at == ShellAt::Requested
        && request->origin == RequestOrigin::Asked)
        m_shell_at = ShellAt::Prompt;
    if (request->origin == RequestOrigin::Startup) {
        // The writer keeps looking for a start-up command until its time runs out; only a file
        // or a wake channel that takes nothing ends it.
        m_startup.abandon_sent();
        withdraw_startup_offers();
    }
    std::string_view why = "the shell could not be woken";
    if (outcome.result == RequestOutcome::Result::Refused)
        why = reader_busy_text(outcome.why);
    else if (outcome.result == RequestOutcome::Result::CommandStarting)
        why = "a command is running in the pane";
    else if (outcome.result == RequestOutcome::Result::NotWritten)
        why = "its request file could not be written";
    refuse_request(request->kind, std::move(request->run), why, cx);
    cx.notify();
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
    // A pane hears only the answer to a request of its own whose widget it made act: a program
    // printing refusals (in a pane without the integration, or one that guessed nothing of the
    // token) has none to give.
    if (!request || !answer_due(*request))
        return;
    // A run refused as meant for an older prompt, while the run awaited names the prompt in
    // front, is an earlier run's answer: both go through one request file, and the shell took
    // the earlier one first (a start-up command offered again at this prompt, after a run asked
    // for at the last). The run awaited, its file and its answer are left alone.
    if (*request == integration::Request::Run && refusal.reason == "stale" && m_requested_run
        && m_requested_run->prompt_serial == m_prompt_serial) {
        toast(std::string(request_what(*request)) + ": " + std::string(refusal_text(refusal.reason)), cx);
        return;
    }
    answer_due(*request) = false;
    // The widget removed the file as it read it (every refusal comes after the take), and the
    // check for a request never taken has nothing more to say. A file there now is a newer
    // request's (a start-up command offered at this prompt), which stays.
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
        // Refused where the shell stands now (a reader of its own, a menu, a key command half
        // typed): a start-up command waits for the next prompt, as armed. What no prompt can
        // change ends it here, with a toast.
        if (run && run->startup && !startup_refusal_is_final(refusal.reason) && m_startup.send_again()) {
            m_startup_refused_at = m_prompt_serial;
            cx.notify();
            return;
        }
        // Another run's refusal leaves a start-up command offered meanwhile as it is.
        if (!run || run->startup)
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
