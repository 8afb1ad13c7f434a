/*
 * Starts one terminal session: it picks the program to run, prepares shell integration, opens the
 * pseudo-terminal, and hands its reader loop to a new thread. Events flow from that thread through
 * one channel, whose receiver goes to the caller in the Session; loop messages flow back through a
 * second channel, whose sender goes to the PtyHandle. The terminal model, the output pace and the
 * wake descriptor are shared by both sides. Resources are acquired in order, so a failure up to
 * the poller undoes the integration files and returns the error, and the thread starts only once
 * its state is complete.
 */
#include "terminal/session.hpp"

#include "sys/process.hpp"
#include "sys/verify.hpp"
#include "terminal/environment.hpp"
#include "terminal/event_loop.hpp"
#include "terminal/image_store.hpp"
#include "terminal/shell.hpp"
#include "terminal/shell_program.hpp"

#include <pthread.h>

extern char** environ;

namespace quorvex::terminal {

vt::Options terminal_options(config::Config const& config)
{
    vt::Options options;
    options.scrollback_lines = config.shell.scrollback;
    options.semantic_escape_chars = ",\u2502`|:\"' ()[]{}<>\t";
    vt::CursorShape shape = vt::CursorShape::Block;
    // Bar becomes Beam and Underline stays Underline; any other style falls through to this Block.
    if (config.cursor.style == config::CursorStyle::Bar)
        shape = vt::CursorShape::Beam;
    else if (config.cursor.style == config::CursorStyle::Underline)
        shape = vt::CursorShape::Underline;
    options.default_cursor_style = { shape, config.cursor.blink };
    options.vi_mode_cursor_style = vt::CursorStyle { vt::CursorShape::Block, false };
    options.kitty_keyboard = false;
    options.osc52 = vt::Osc52::OnlyCopy;
    return options;
}

sys::Result<Session> spawn_session(SpawnOptions const& options)
{
    QV_VERIFY(options.config);
    auto const& config = *options.config;

    std::string program;
    std::optional<std::string> shell_notice;
    std::vector<std::string> arguments;
    EnvironmentMap extra;
    auto integration = prompt::integration::IntegratedShell::None;
    bool integration_off = false;
    // A launch command bypasses shell lookup and integration: {"top", "-d", "5"} runs top with two
    // arguments, and no token or wake channel is made. A present but empty command counts as none,
    // which also keeps front() valid.
    if (options.launch_command && !options.launch_command->empty()) {
        program = options.launch_command->front();
        arguments.assign(options.launch_command->begin() + 1, options.launch_command->end());
    } else {
        program = shell_program(config.shell);
        if (auto const unrunnable = unrunnable_named_shell(config.shell.program))
            shell_notice = "shell " + unrunnable->program + " (" + unrunnable->named_by + ") can't start: "
                + unrunnable->reason + " \u2014 running " + program + " instead";
        auto launch = prompt::integration::prepare_shell(config, program);
        // Arguments from the integration replace the configured ones entirely; they are not
        // appended to them.
        arguments = launch.args.value_or(config.shell.args);
        extra.insert(launch.env.begin(), launch.env.end());
        integration = launch.shell;
        integration_off = launch.integration_off.has_value();
        if (launch.integration_off) {
            auto const off = "shell integration is off: bash was started with " + *launch.integration_off;
            // Both notices can apply at once, so the second is joined to the first with "; "
            // instead of overwriting it.
            shell_notice = shell_notice ? *shell_notice + "; " + off : off;
        }
    }

    auto [event_sender, event_receiver] = sys::make_channel<PaneEvent>();
    auto const session_id = next_session_id();
    add_session_variables(extra, session_id);
    // The token travels in a file only this user can read, which the scripts delete before the
    // user's rc files run: not in the environment, which /proc shows to every process of the
    // session, nor on the command line.
    std::string mark_token;
    if (integration != prompt::integration::IntegratedShell::None) {
        mark_token = prompt::integration::random_key();
        if (!mark_token.empty()
            && !prompt::integration::write_target(prompt::integration::Request::Token, session_id, mark_token))
            mark_token.clear();
    }
    // zsh takes its requests through a FIFO its line editor watches, never as keys.
    sys::UniqueFd wake;
    if (integration == prompt::integration::IntegratedShell::Zsh)
        wake = prompt::integration::open_wake_channel(session_id);
    // Each early return below must call this, or the token file and FIFO would outlive a session
    // that never started. It captures by reference, so it is only of use until `wake` and
    // `mark_token` are moved away.
    auto remove_token = [&] {
        if (!mark_token.empty())
            prompt::integration::remove_token(session_id);
        if (wake)
            prompt::integration::remove_wake_channel(session_id);
    };

    auto identity = user_identity();
    if (!identity) {
        remove_token();
        return std::unexpected(identity.error());
    }

    PtyCommand command;
    command.program = program;
    command.arguments = std::move(arguments);
    command.working_directory = options.working_directory;
    command.environment = child_environment(environ, *identity, extra);
    command.size = initial_window_size(options.columns, options.rows, options.cell_width,
                                       options.cell_height, options.scale);
    auto pty = Pty::spawn(command);
    if (!pty) {
        remove_token();
        return std::unexpected(pty.error());
    }

    auto poller = sys::Poller::create();
    if (!poller) {
        remove_token();
        return std::unexpected(poller.error());
    }

    auto replies = std::make_shared<ReplyBudget>();
    // The model gets at least 2 columns and 1 row, so a request for 0 by 0 gives 2 by 1.
    auto terminal = std::make_shared<vt::FairLock<vt::Terminal>>(
        terminal_options(config),
        vt::Size { std::max<std::uint64_t>(options.columns, 2), std::max<std::uint64_t>(options.rows, 1) },
        std::make_unique<PaneEventProxy>(event_sender, replies));

    auto [loop_sender, loop_receiver] = sys::make_channel<LoopMsg>();
    // Read these while `pty` still owns the object; it moves into the loop state below, yet the
    // handle needs them at the end.
    int const master_fd = (*pty)->leader();
    pid_t const child_pid = (*pty)->child().pid();
    auto child_descriptor = (*pty)->child().shared_descriptor();

    PtyEventLoop state;
    state.own_sender = loop_sender;
    // Scaled to device pixels: a cell width of 8 at scale 2 gives 16.
    state.graphics.cell_size = { options.cell_width * options.scale, options.cell_height * options.scale };
    state.graphics.images_enabled = config.images.enabled;
    state.graphics.memory_limit = image_memory_limit(config.images.memory_limit);
    state.pty = std::move(*pty);
    state.side_sink = [sink = PaneEventProxy(event_sender, replies)](PaneEvent event) { sink.send(std::move(event)); };
    state.receiver = std::move(loop_receiver);
    // Copied here because the handle takes the original later; both sides then use the same
    // poller.
    state.poller = *poller;
    state.terminal = terminal;
    state.event_proxy = PaneEventProxy(event_sender, replies);
    state.replies = replies;
    auto output_pace = std::make_shared<OutputPace>();
    state.output_pace = output_pace;
    // Taken before `state` moves into the thread, after which this function can no longer read it.
    auto const paste_owner = state.paste_owner;
    auto shared_wake = std::make_shared<sys::UniqueFd const>(std::move(wake));
    // The token is copied, since the Session takes the string itself below. Without an open FIFO
    // the gate gets a null pointer, not a holder of an invalid descriptor.
    state.gate_setup = RequestGateSetup { mark_token, session_id, shared_wake->valid() ? shared_wake : nullptr, integration };

    std::thread thread;
    try {
        // The closure owns the whole loop state, and `mutable` lets it move that state on into
        // run().
        thread = std::thread([state = std::move(state)]() mutable {
            ::pthread_setname_np(::pthread_self(), "PTY reader");
            PtyEventLoop::run(std::move(state));
        });
    } catch (std::system_error const&) {
        QV_VERIFY_MSG(false, "cannot start the PTY reader thread");
    }

    Session session;
    // The thread object moves into the handle, since destroying a joinable std::thread here would
    // terminate the program.
    session.handle = std::make_unique<PtyHandle>(std::move(loop_sender), std::move(*poller), session_id,
                                                 std::move(terminal), std::move(thread), master_fd,
                                                 child_pid, std::move(child_descriptor));
    session.handle->share_output_pace(std::move(output_pace));
    session.handle->share_paste_owner(paste_owner);
    session.handle->set_wake_channel(std::move(shared_wake));
    session.events = std::move(event_receiver);
    session.integration = integration;
    session.mark_token = std::move(mark_token);
    session.shell_notice = std::move(shell_notice);
    session.integration_off = integration_off;
    return session;
}

}
