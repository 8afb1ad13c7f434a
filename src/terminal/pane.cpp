#include "terminal/pane.hpp"

#include "sys/stage_trace.hpp"
#include "terminal/cursor_blink.hpp"
#include "terminal/foreground.hpp"
#include "terminal/session.hpp"

#include <time.h>

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

namespace {

// Runs the queued events of a session in batches, each inside its own update of the pane.
void drain_events(ui::App& app, ui::WeakEntity<TerminalPane> const& weak,
                  std::weak_ptr<PaneEventReceiver> const& weak_receiver,
                  std::shared_ptr<std::atomic<bool>> const& posted, Clock::time_point sent)
{
    posted->store(false);
    while (auto receiver = weak_receiver.lock()) {
        auto first = receiver->try_receive();
        if (!first)
            return;
        auto batch = take_batch(std::move(*first), [&] { return receiver->try_receive(); });
        receiver.reset();
        bool const alive = weak.update(app, [&](TerminalPane& pane, Cx& cx) {
            pane.handle_event_batch(std::move(batch), sent, cx);
        });
        if (!alive)
            return;
    }
}

}

// The effects of event handling, carried out through the pane's update context.
class PaneContextEffects final : public PaneEffects {
public:
    PaneContextEffects(TerminalPane& pane, Cx& cx)
        : m_pane(pane)
        , m_cx(cx)
    {
    }

    void write_to_session(std::string bytes) override
    {
        if (m_pane.m_session)
            m_pane.m_session->write(std::move(bytes));
    }
    void write_reply(std::string bytes, std::size_t reserve) override
    {
        if (m_pane.m_session)
            m_pane.m_session->write_reply(std::move(bytes), reserve);
    }
    void end_session() override
    {
        m_pane.m_session.reset();
        m_pane.m_core.has_session = false;
        // Copy mode takes every key, so left on it would keep Enter from restarting the shell.
        m_pane.m_copy_mode.reset();
    }
    // The directory change of a batch goes out once, when the batch is done: a program can report
    // thousands of directories in one read, and each change makes the window save its workspaces
    // and move the tree and the status bar's git facts.
    ~PaneContextEffects() override
    {
        if (m_directory_change)
            m_cx.emit(TerminalPaneEvent(std::move(*m_directory_change)));
    }
    void emit(TerminalPaneEvent event) override
    {
        if (auto* change = std::get_if<pane_event::CwdChanged>(&event))
            m_directory_change = std::move(*change);
        else
            m_cx.emit(std::move(event));
    }
    void request_repaint(Repaint what) override
    {
        // The status bar shows copy mode's selection kind, which output can clear.
        if (what == Repaint::PaneOnly && !m_pane.m_copy_mode)
            m_cx.repaint();
        else
            m_cx.notify();
    }
    void write_clipboard(std::string text) override { m_cx.app().write_to_clipboard(std::move(text)); }
    void schedule(DelayedTask task, Clock::duration delay) override
    {
        auto const session = m_pane.m_session.get();
        if (task == DelayedTask::RepaintTick && session)
            session->output_repaint_pending().store(true, std::memory_order_release);
        m_cx.timer(delay, [task](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
                weak.update(app, [task, &app](TerminalPane& pane, Cx& cx) {
                    // Output read from here on wakes the pane again: this repaint may draw
                    // before it arrives.
                    if (task == DelayedTask::RepaintTick && pane.m_session)
                        pane.m_session->output_repaint_pending().store(false, std::memory_order_release);
                    PaneContextEffects effects(pane, cx);
                    run_delayed_task(pane.m_core, task, app.now(), effects);
                });
            }).detach();
    }
    void poll_foreground_cwd() override { m_pane.poll_foreground_cwd(m_cx); }
    void poll_foreground_process() override { m_pane.poll_foreground_process(m_cx); }
    void refresh_repo_root() override { m_pane.refresh_repo_root(m_cx); }
    BellSound ring_bell() override
    {
        return m_pane.m_ring_bell ? m_pane.m_ring_bell() : BellSound::Unavailable;
    }
    void answer_requested() override { m_cx.app().answer_requested(); }
    bool answer_owed() const override { return m_cx.app().answer_owed(answer_patience); }
    // On the steady clock itself, as the app stamps keys and frames (a test's loop may run on a
    // manual clock).
    std::optional<Clock::duration> since_key_typed() const override
    {
        auto const key = m_cx.app().last_key_typed();
        return key ? std::optional(std::chrono::steady_clock::now() - *key) : std::nullopt;
    }
    std::optional<Clock::duration> since_answer_drawn() const override
    {
        auto const drawn = m_cx.app().last_answer_drawn();
        return drawn ? std::optional(std::chrono::steady_clock::now() - *drawn) : std::nullopt;
    }
    Clock::duration frame_cost() const override { return m_cx.app().last_frame().cpu; }
    Clock::duration frame_wall() const override { return m_cx.app().last_frame().wall; }
    bool output_waited_for_frame() const override { return m_pane.m_batch_sent < m_cx.app().last_frame().end; }
    // On the steady clock itself, where the reader stamps its reads (a test's loop may run on a
    // manual clock).
    bool output_flowing() const override
    {
        return m_pane.m_session
            && m_pane.m_session->output_pace().read_within(output_flow_gap, std::chrono::steady_clock::now());
    }
    bool output_backlogged() const override
    {
        return m_pane.m_session && m_pane.m_session->output_pace().backlogged.load(std::memory_order_relaxed);
    }
    std::optional<Clock::duration> process_cpu() const override
    {
        timespec now {};
        if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0)
            return std::nullopt;
        return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec)
                                                           + std::chrono::nanoseconds(now.tv_nsec));
    }

private:
    TerminalPane& m_pane;
    Cx& m_cx;
    std::optional<pane_event::CwdChanged> m_directory_change;
};

ui::Entity<TerminalPane> TerminalPane::create(ui::App& app, PaneOptions options)
{
    auto const now = app.now();
    bool const find_repository = options.find_repository;
    bool const wait_for_layout = options.start_at_first_layout;
    auto entity = app.new_entity<TerminalPane>([&](Cx&) {
        TerminalPane pane;
        pane.m_core.config = options.config;
        pane.m_core.theme = options.theme;
        pane.m_core.cwd = options.start_directory;
        pane.m_core.last_cwd_poll = pane.m_core.last_process_poll = now;
        pane.m_core.last_key_input = now;
        pane.m_start_directory = std::move(options.start_directory);
        pane.m_launch_command = std::move(options.launch_command);
        pane.m_ring_bell = std::move(options.ring_bell);
        pane.m_search_slice_time = options.search_slice;
        pane.m_focus = ui::FocusHandle::create();
        pane.m_command_log = CommandLog(options.config->commands.max_entries);
        return pane;
    });
    // Whichever way the pane goes, its decoded images leave every window's cache with it.
    app.on_release_raw(entity.id(), [store = entity.read(app).m_images](ui::App& app) {
           for (auto const& image : store->clear())
               app.release_image(image->id());
       }).detach();
    entity.update(app, [find_repository, wait_for_layout](TerminalPane& pane, Cx& cx) {
        if (wait_for_layout)
            pane.m_session_waits_for_layout = true;
        else
            pane.start_session(cx);
        if (find_repository)
            pane.refresh_repo_root(cx);
        pane.schedule_blink(cx);
    });
    return entity;
}

void TerminalPane::start_session(Cx& cx)
{
    // Whatever starts it (a restart before the first layout), the layout must not start another.
    m_session_waits_for_layout = false;
    SpawnOptions options;
    options.config = m_core.config.get();
    options.launch_command = m_launch_command;
    options.working_directory = m_core.cwd ? *m_core.cwd : m_start_directory;
    options.columns = m_grid.columns;
    options.rows = m_grid.rows;
    options.cell_width = m_grid.cell_width;
    options.cell_height = m_grid.cell_height;
    options.scale = m_grid.scale;
    sys::mark_stage("pane.spawn");
    auto session = spawn_session(options);
    if (!session) {
        m_core.has_session = false;
        m_core.exit_state = { ExitState::Ended, 0 };
        m_core.title = "failed to spawn shell: " + session.error().message();
        cx.notify();
        return;
    }
    m_session = std::move(session->handle);
    m_integration = session->integration;
    m_mark_tokens = MarkTokenCheck(std::move(session->mark_token));
    m_shell_at = ShellAt::Unknown;
    m_integration_gone = false;
    m_prompt_serial = 0;
    m_newest_prompt_serial = 0;
    m_requested_run.reset();
    m_in_flight.clear();
    m_runs_handed = 0;
    m_cd_answer_due = m_run_answer_due = m_insert_answer_due = false;
    m_integration_off = session->integration_off;
    if (session->shell_notice)
        toast(*session->shell_notice, cx);
    m_core.has_session = true;
    m_core.exit_state = {};
    m_copy_mode.reset();

    // The notifier runs on the reader/writer thread after every send: it posts one drain to the
    // main loop per burst (the flag coalesces), stamped with the time of the burst's first send,
    // and holds the pane and the channel only weakly.
    m_events = std::make_shared<PaneEventReceiver>(std::move(session->events));
    auto posted = std::make_shared<std::atomic<bool>>(false);
    auto waker = cx.app().waker();
    ui::App* app = &cx.app();
    auto weak = cx.weak_entity();
    std::weak_ptr<PaneEventReceiver> weak_receiver = m_events;
    auto post_drain = [posted, waker, app, weak, weak_receiver] {
        if (posted->exchange(true))
            return;
        waker->post([posted, app, weak, weak_receiver, sent = Clock::now()] {
            drain_events(*app, weak, weak_receiver, posted, sent);
        });
    };
    m_events->set_notifier(post_drain);
    post_drain(); // events sent before the notifier was installed
}

void TerminalPane::schedule_blink(Cx& cx)
{
    if (m_blink_scheduled)
        return;
    m_blink_scheduled = true;
    auto const interval = blink_interval(m_core.config->cursor.blink_interval);
    cx.timer(interval, [](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
          weak.update(app, [&app](TerminalPane& pane, Cx& cx) {
              pane.m_blink_scheduled = false;
              bool const shown = pane.m_blink_shown
                  || (pane.m_last_frame_layout && pane.m_last_frame_layout->cursor_painted);
              if (!pane.m_cursor_blinks || !shown) {
                  // A steady cursor needs no timer, nor does one that no window showed since
                  // the last flip (a pane in a hidden tab, a minimised window): an idle window
                  // must not wake. Kept in the shown phase, so a cursor that starts blinking
                  // starts visible; the next layout that finds it blinking starts the timer.
                  pane.m_core.blink_visible = true;
                  return;
              }
              auto const interval = blink_interval(pane.m_core.config->cursor.blink_interval);
              auto const tick = blink_tick(app.now() - pane.m_core.last_key_input, interval,
                                           pane.m_core.blink_visible);
              pane.m_core.blink_visible = tick.visible;
              if (tick.repaint) {
                  pane.m_blink_shown = false;
                  // Only the cursor shows the phase: the window paints the cursor's layer
                  // alone, without rendering or laying out the pane and the chrome around it.
                  if (auto const& frame = pane.m_last_frame_layout) {
                      frame->blink_visible = tick.visible;
                      frame->cursor_painted = false;
                  }
                  cx.repaint_layer();
              }
              pane.schedule_blink(cx);
          });
      }).detach();
}

void TerminalPane::handle_event_batch(std::vector<PaneEvent> batch, Clock::time_point sent, Cx& cx)
{
    m_batch_sent = sent;
    PaneContextEffects effects(*this, cx);
    for (auto& event : batch) {
        auto const now = cx.app().now();
        if (auto* term = std::get_if<TermEvent>(&event)) {
            bool const wake_up = std::holds_alternative<vt::event::Wakeup>(*term);
            bool const shell_ended = std::holds_alternative<vt::event::ChildExit>(*term)
                || std::holds_alternative<vt::event::Exit>(*term);
            if (wake_up)
                sys::mark_stage("pane.output");
            handle_terminal_event(m_core, std::move(*term), now, effects);
            // No D mark comes for a command whose shell has ended (its own `exit`, a kill).
            if (shell_ended)
                m_mark_tokens.withdraw();
            if (shell_ended && m_command_log.session_ended(now))
                cx.notify();
            // A shell that will never draw a marked prompt gets its startup command once it has
            // had a moment to start after its first output.
            if (wake_up && !shell_reports_marks()) {
                if (auto const generation = m_startup.output_without_marks())
                    schedule_startup_send(*generation, send_without_integration_delay, cx);
            }
        } else if (auto* latest = std::get_if<LatestTermEvent>(&event)) {
            handle_terminal_event(m_core, latest->latest->take(), now, effects);
        } else if (auto* shell = std::get_if<ShellEvent>(&event)) {
            auto const* token = mark_token_of(shell->event);
            bool const from_shell = !token || m_mark_tokens.accept(*token);
            if (auto* cwd = std::get_if<osc::Cwd>(&shell->event)) {
                handle_directory_report(m_core, std::move(cwd->path), effects,
                                        from_shell ? ReportedBy::Shell : ReportedBy::Program);
            } else if (auto* notify = std::get_if<osc::Notify>(&shell->event)) {
                handle_program_notification(m_core, std::move(notify->title), std::move(notify->body),
                                            now, effects);
            } else if (from_shell) {
                handle_shell_event(*shell, now, cx);
            }
        }
        else if (auto* graphics = std::get_if<GraphicsEvent>(&event)) {
            handle_graphics_event(std::move(*graphics), cx);
        } else if (auto const* outcome = std::get_if<RequestOutcome>(&event)) {
            request_outcome(*outcome, cx);
        }
    }
}

void TerminalPane::apply_config(std::shared_ptr<config::Config const> config,
                                std::shared_ptr<config::Theme const> theme, Cx& cx)
{
    auto const& old = *m_core.config;
    bool const options_changed = old.shell.scrollback != config->shell.scrollback
        || old.cursor.style != config->cursor.style || old.cursor.blink != config->cursor.blink;
    bool const images_changed = old.images.enabled != config->images.enabled
        || old.images.memory_limit != config->images.memory_limit;
    m_core.config = std::move(config);
    m_core.theme = std::move(theme);
    m_line_cache.clear();
    m_row_layouts.clear();
    if (options_changed && m_session) {
        auto terminal = lock_terminal();
        terminal->set_options(terminal_options(*m_core.config));
    }
    if (images_changed && m_session)
        (void)m_session->send(loop_msg::SetImages { m_core.config->images.enabled,
                                                    image_memory_limit(m_core.config->images.memory_limit) });
    if (images_changed)
        collect_image_garbage(false, cx);
    cx.notify();
}

void TerminalPane::adjust_font_size(float step, Cx& cx)
{
    m_zoom_delta = adjust_zoom(m_zoom_delta, step);
    m_line_cache.clear();
    m_row_layouts.clear();
    cx.notify();
}

void TerminalPane::reset_font_size(Cx& cx)
{
    m_zoom_delta = 0;
    m_line_cache.clear();
    m_row_layouts.clear();
    cx.notify();
}

void TerminalPane::start_session_now(Cx& cx)
{
    if (!std::exchange(m_session_waits_for_layout, false))
        return;
    start_session(cx);
    cx.notify();
}

void TerminalPane::restart(Cx& cx)
{
    // The new shell's ids mean nothing to the old images.
    images::release_render_images(cx.app(), m_images->clear());
    m_session.reset();
    m_events.reset();
    m_core.has_session = false;
    // The new session's grid counts its lines from zero and holds none of the old output: the
    // recorded lines would name the wrong rows. The entries themselves stay.
    m_prompt_lines.clear();
    m_command_log.forget_lines();
    m_command_log.session_ended(cx.app().now());
    start_session(cx);
    cx.notify();
}

void TerminalPane::toast(std::string_view text, Cx& cx)
{
    cx.emit(TerminalPaneEvent(pane_event::ShowToast { std::string(text) }));
}

void TerminalPane::reload_markdown_view(std::vector<std::string> blocks)
{
    code_blocks = std::move(blocks);
    if (!m_session)
        return;
    auto const front = foreground_process(m_session->master_fd());
    if (front && !is_shell_process(front->name))
        m_session->write("R");
}

}
