#include "terminal/pane.hpp"
#include "drag/dragged_path.hpp"

#include "markdown/copy_link.hpp"
#include "sys/stage_trace.hpp"
#include "sys/unicode.hpp"
#include "terminal/colors.hpp"
#include "terminal/cursor_blink.hpp"
#include "terminal/foreground.hpp"
#include "terminal/path_text.hpp"
#include "terminal/mouse_report.hpp"
#include "terminal/prompt_jump.hpp"
#include "terminal/session.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"

#include "keymap/registration.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

namespace {

ui::Rgba to_ui(config::HslColor color)
{
    auto const rgb = element::to_rgb(color);
    return { rgb.r, rgb.g, rgb.b, std::clamp(color.a, 0.0f, 1.0f) };
}

ui::FontWeight weight_of(config::FontWeight weight)
{
    switch (weight) {
    case config::FontWeight::Medium:
        return ui::FontWeight::Medium;
    case config::FontWeight::Bold:
        return ui::FontWeight::Bold;
    case config::FontWeight::Normal:
        break;
    }
    return ui::FontWeight::Normal;
}

ui::Quad quad_of(element::Quad const& q)
{
    ui::Quad quad;
    quad.bounds = { { q.x, q.y }, { q.width, q.height } };
    quad.background = to_ui(q.color);
    return quad;
}

// Runs the queued events of a session in batches, each inside its own update of the pane.
void drain_events(ui::App& app, ui::WeakEntity<TerminalPane> const& weak,
                  std::weak_ptr<PaneEventReceiver> const& weak_receiver,
                  std::shared_ptr<std::atomic<bool>> const& posted)
{
    posted->store(false);
    while (auto receiver = weak_receiver.lock()) {
        auto first = receiver->try_receive();
        if (!first)
            return;
        auto batch = take_batch(std::move(*first), [&] { return receiver->try_receive(); });
        receiver.reset();
        bool const alive = weak.update(app, [&](TerminalPane& pane, Cx& cx) {
            pane.handle_event_batch(std::move(batch), cx);
        });
        if (!alive)
            return;
    }
}

}

std::string lines_above_text(std::uint64_t lines)
{
    auto digits = std::to_string(lines);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return "\xe2\x96\xb2 " + grouped + " lines above";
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
    void emit(TerminalPaneEvent event) override { m_cx.emit(std::move(event)); }
    void request_repaint() override { m_cx.notify(); }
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
    Clock::duration frame_cost() const override { return m_cx.app().last_frame_cost(); }

private:
    TerminalPane& m_pane;
    Cx& m_cx;
};

ui::Entity<TerminalPane> TerminalPane::create(ui::App& app, PaneOptions options)
{
    auto const now = app.now();
    bool const find_repository = options.find_repository;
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
        pane.m_focus = ui::FocusHandle::create();
        pane.m_command_log = CommandLog(options.config->commands.max_entries);
        return pane;
    });
    // Whichever way the pane goes, its decoded images leave every window's cache with it.
    app.on_release_raw(entity.id(), [store = entity.read(app).m_images](ui::App& app) {
           for (auto const& image : store->clear())
               app.release_image(image->id());
       }).detach();
    entity.update(app, [find_repository](TerminalPane& pane, Cx& cx) {
        pane.start_session(cx);
        if (find_repository)
            pane.refresh_repo_root(cx);
        pane.schedule_blink(cx);
    });
    return entity;
}

void TerminalPane::start_session(Cx& cx)
{
    SpawnOptions options;
    options.config = m_core.config.get();
    options.launch_command = m_launch_command;
    options.working_directory = m_core.cwd ? *m_core.cwd : m_start_directory;
    options.columns = m_grid.columns;
    options.rows = m_grid.rows;
    options.cell_width = m_grid.cell_width;
    options.cell_height = m_grid.cell_height;
    options.scale = m_grid.scale;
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
    m_core.has_session = true;
    m_core.exit_state = {};
    m_copy_mode.reset();

    // The notifier runs on the reader/writer thread after every send: it posts one drain to the
    // main loop per burst (the flag coalesces), and holds the pane and the channel only weakly.
    m_events = std::make_shared<PaneEventReceiver>(std::move(session->events));
    auto posted = std::make_shared<std::atomic<bool>>(false);
    auto waker = cx.app().waker();
    ui::App* app = &cx.app();
    auto weak = cx.weak_entity();
    std::weak_ptr<PaneEventReceiver> weak_receiver = m_events;
    auto post_drain = [posted, waker, app, weak, weak_receiver] {
        if (posted->exchange(true))
            return;
        waker->post([posted, app, weak, weak_receiver] { drain_events(*app, weak, weak_receiver, posted); });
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
              if (!pane.m_cursor_blinks || !pane.m_blink_shown) {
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
                  // Only the pane's own painting shows the phase: the window draws it alone,
                  // without rendering and laying out the chrome around it.
                  cx.repaint();
              }
              pane.schedule_blink(cx);
          });
      }).detach();
}

void TerminalPane::handle_event_batch(std::vector<PaneEvent> batch, Cx& cx)
{
    PaneContextEffects effects(*this, cx);
    for (auto& event : batch) {
        auto const now = cx.app().now();
        if (auto* term = std::get_if<TermEvent>(&event)) {
            bool const wake_up = std::holds_alternative<vt::event::Wakeup>(*term);
            if (wake_up)
                sys::mark_stage("pane.output");
            handle_terminal_event(m_core, std::move(*term), now, effects);
            // A shell that will never draw a marked prompt gets its startup command once it has
            // had a moment to start after its first output.
            if (wake_up && !shell_reports_marks()) {
                if (auto const generation = m_startup.output_without_marks())
                    schedule_startup_send(*generation, send_without_integration_delay, cx);
            }
        } else if (auto* shell = std::get_if<ShellEvent>(&event)) {
            if (auto* cwd = std::get_if<osc::Cwd>(&shell->event)) {
                handle_directory_report(m_core, std::move(cwd->path), effects);
            } else if (auto* notify = std::get_if<osc::Notify>(&shell->event)) {
                handle_program_notification(m_core, std::move(notify->title), std::move(notify->body),
                                            now, effects);
            } else {
                handle_shell_event(*shell, now, cx);
            }
        }
        else if (auto* graphics = std::get_if<GraphicsEvent>(&event)) {
            handle_graphics_event(std::move(*graphics), cx);
        }
    }
}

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
    KeyModes modes;
    {
        auto terminal = m_session->terminal()->lock();
        modes.application_cursor = terminal->has_mode(vt::Mode::AppCursor);
    }
    auto bytes = encode_key(press, modes, m_core.config->shell.option_as_meta);
    if (!bytes)
        return false;
    if (m_broadcast)
        cx.emit(TerminalPaneEvent(pane_event::BroadcastInput { *bytes }));
    m_session->write(std::move(*bytes));
    bool const plain_enter = press.key == "enter" && !press.modifiers.alt && !press.modifiers.control
        && !press.modifiers.shift;
    std::optional<std::uint64_t> typed_prompt_line;
    bool scrolled = false;
    {
        auto terminal = m_session->terminal()->lock();
        if (terminal->display_offset() != 0) {
            terminal->scroll_display(vt::Scroll::bottom());
            scrolled = true;
        }
        // A shell without marks: each Enter at least lets the jumps find the line it was typed on.
        if (plain_enter && !m_core.marks_seen && !terminal->has_mode(vt::Mode::AltScreen)) {
            auto const row = std::max<std::int32_t>(terminal->cursor_point().line.value, 0);
            typed_prompt_line = terminal->dropped_lines() + terminal->history_size() + static_cast<std::uint64_t>(row);
        }
    }
    if (typed_prompt_line)
        push_prompt_line(*typed_prompt_line);
    // The key itself usually changes nothing on screen: its echo comes back as output and is
    // painted then. A frame drawn now would only delay the echo's frame behind it.
    bool const shown_again = note_key_input(m_core, cx.app().now());
    if (scrolled || shown_again)
        cx.notify();
    return true;
}

void TerminalPane::write_input(std::string_view bytes)
{
    if (!m_session)
        return;
    m_session->write(std::string(bytes));
    scroll_to_bottom();
}

void TerminalPane::receive_broadcast(std::string_view bytes)
{
    if (!m_session)
        return;
    if (m_copy_mode) {
        m_session->write(std::string(bytes));
        return;
    }
    write_input(bytes);
}

void TerminalPane::scroll_to_bottom()
{
    auto terminal = m_session->terminal()->lock();
    terminal->scroll_display(vt::Scroll::bottom());
}

void TerminalPane::paste(std::string text, Cx& cx)
{
    if (m_copy_mode || !m_session)
        return;
    bool bracketed = false;
    {
        auto terminal = m_session->terminal()->lock();
        bracketed = terminal->has_mode(vt::Mode::BracketedPaste);
    }
    auto bytes = paste_bytes(text, bracketed);
    if (m_broadcast)
        cx.emit(TerminalPaneEvent(pane_event::BroadcastInput { bytes }));
    m_session->write(std::move(bytes));
    scroll_to_bottom();
    cx.notify();
}

void TerminalPane::insert_text(std::string_view path, PathForm form, Cx& cx)
{
    std::optional<std::string_view> cwd;
    if (m_core.cwd)
        cwd = *m_core.cwd;
    auto typed = insertion_text(path, form, cwd);
    if (!typed) {
        cx.emit(TerminalPaneEvent(pane_event::ShowToast { std::string(control_name_refused) }));
        return;
    }
    write_input(*typed);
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
        auto terminal = m_session->terminal()->lock();
        terminal->set_options(terminal_options(*m_core.config));
    }
    if (images_changed && m_session)
        (void)m_session->send(loop_msg::SetImagesEnabled { m_core.config->images.enabled });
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
    start_session(cx);
    cx.notify();
}

namespace {

}

void TerminalPane::toast(std::string_view text, Cx& cx)
{
    cx.emit(TerminalPaneEvent(pane_event::ShowToast { std::string(text) }));
}

std::optional<std::string> TerminalPane::selection_text() const
{
    if (!m_session)
        return std::nullopt;
    std::optional<std::string> text;
    {
        auto terminal = m_session->terminal()->lock();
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
        auto terminal = m_session->terminal()->lock();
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
        auto terminal = m_session->terminal()->lock();
        terminal->clear_history();
    }
    // The prompts and outputs that were in the scrollback can no longer be jumped to or copied.
    m_prompt_lines.clear();
    m_command_log.forget_lines();
    // Images whose cells were only in the scrollback are garbage now, within the limit or not.
    collect_image_garbage(true, cx);
    cx.notify();
}

void TerminalPane::open_search(SearchMode mode, Cx& cx)
{
    m_search.bar = SearchBar { {}, std::nullopt, false, mode };
    build_search_index_ahead(cx);
    cx.notify();
}

void TerminalPane::build_search_index_ahead(Cx& cx)
{
    // The first key of a query that reaches far into a long history would read every history row
    // before it could answer (tens of milliseconds for 100k rows): read them while the bar waits
    // for that key, a slice at a time, so that output and input go on in between.
    constexpr auto slice = std::chrono::milliseconds(4);
    constexpr auto pause = std::chrono::milliseconds(12);
    if (!m_session || !m_search.bar)
        return;
    bool done = false;
    {
        auto locked = m_session->terminal()->lock();
        done = m_search.bar->index.build_ahead(locked->grid(), std::chrono::steady_clock::now() + slice);
    }
    if (done) {
        m_search_prebuild = {};
        return;
    }
    m_search_prebuild = cx.timer(pause, [](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
        weak.update(app, [](TerminalPane& pane, Cx& c) { pane.build_search_index_ahead(c); });
    });
}

void TerminalPane::close_search(Cx& cx)
{
    m_search_prebuild = {};
    m_search.bar.reset();
    if (m_session) {
        auto terminal = m_session->terminal()->lock();
        terminal->clear_selection();
    }
    cx.notify();
}

void TerminalPane::toggle_search(Cx& cx)
{
    if (m_search.is_open())
        close_search(cx);
    else
        open_search(SearchMode::Scrollback, cx);
}

void TerminalPane::toggle_search_option(SearchOption option, Cx& cx)
{
    m_search.toggle(option);
    if (m_search.bar) {
        m_search.bar->current.reset();
        search_step(default_direction(m_search.bar->mode), SearchFrom::Origin, cx);
    }
    cx.notify();
}

void TerminalPane::search_step(vt::Direction direction, SearchFrom from, Cx& cx)
{
    if (!m_session || !m_search.is_open())
        return;
    {
        auto locked = m_session->terminal()->lock();
        quorvex::terminal::search_step(m_search, *locked, direction, from);
    }
    cx.notify();
}

void TerminalPane::search_bar_key(KeyPress const& press, Cx& cx)
{
    auto& bar = *m_search.bar;
    if (press.key == "escape") {
        close_search(cx);
        return;
    }
    if (press.key == "backspace") {
        if (bar.query.empty()) {
            close_search(cx);
            return;
        }
        // Drop one whole character: its continuation bytes, then its lead byte.
        while (!bar.query.empty() && (static_cast<unsigned char>(bar.query.back()) & 0xC0) == 0x80)
            bar.query.pop_back();
        if (!bar.query.empty())
            bar.query.pop_back();
        bar.current.reset();
        search_step(default_direction(bar.mode), SearchFrom::Origin, cx);
        return;
    }
    if (press.key == "enter") {
        if (bar.mode == SearchMode::Scrollback)
            search_step(press.modifiers.shift ? vt::Direction::Right : vt::Direction::Left,
                        SearchFrom::CurrentMatch, cx);
        else
            confirm_copy_mode_prompt(cx);
        return;
    }
    if (press.modifiers.control || press.modifiers.super || !press.text || press.text->empty())
        return;
    bar.query += *press.text;
    bar.current.reset();
    search_step(default_direction(bar.mode), SearchFrom::Origin, cx);
}

void TerminalPane::confirm_copy_mode_prompt(Cx& cx)
{
    auto bar = std::move(*m_search.bar);
    m_search.bar.reset();
    if (m_session) {
        auto terminal = m_session->terminal()->lock();
        terminal->clear_selection();
        if (bar.current)
            terminal->vi_goto_point(bar.current->start);
    }
    if (!bar.query.empty() && !bar.invalid)
        m_copy_mode_search = CopyModeSearch { search_regex(m_search, bar.query), bar.mode == SearchMode::Forward };
    cx.notify();
}

void TerminalPane::toggle_copy_mode(Cx& cx)
{
    if (m_copy_mode)
        leave_copy_mode(cx);
    else
        enter_copy_mode(cx);
}

void TerminalPane::enter_copy_mode(Cx& cx)
{
    if (!m_core.exit_state.running()) {
        toast(shell_exited_text, cx);
        return;
    }
    if (!m_session) {
        toast(no_session_text, cx);
        return;
    }
    bool entered = false;
    {
        auto terminal = m_session->terminal()->lock();
        entered = start_vi_mode(*terminal);
    }
    if (!entered) {
        toast(full_screen_refused_text, cx);
        return;
    }
    m_search.bar.reset();
    m_copy_mode = CopyModeState {};
    cx.notify();
}

void TerminalPane::leave_copy_mode(Cx& cx)
{
    if (m_session) {
        auto terminal = m_session->terminal()->lock();
        stop_vi_mode(*terminal);
    }
    m_copy_mode.reset();
    m_search.bar.reset();
    cx.notify();
}

std::optional<int> TerminalPane::selection_kind() const
{
    if (!m_copy_mode || !m_session)
        return std::nullopt;
    auto terminal = m_session->terminal()->lock();
    return quorvex::terminal::selection_kind(*terminal);
}

void TerminalPane::copy_mode_key(KeyPress const& press, Cx& cx)
{
    if (!m_session)
        return;
    CopyModeEffect effect = CopyModeEffect::None;
    {
        auto terminal = m_session->terminal()->lock();
        effect = quorvex::terminal::copy_mode_key(*m_copy_mode, *terminal, press);
    }
    switch (effect) {
    case CopyModeEffect::None:
        break;
    case CopyModeEffect::Leave:
        leave_copy_mode(cx);
        break;
    case CopyModeEffect::CopySelection:
        if (copy_selection(cx))
            leave_copy_mode(cx);
        break;
    case CopyModeEffect::YankLine:
        copy_selection(cx);
        leave_copy_mode(cx);
        break;
    case CopyModeEffect::OpenSearchForward:
        open_search(SearchMode::Forward, cx);
        break;
    case CopyModeEffect::OpenSearchBackward:
        open_search(SearchMode::Backward, cx);
        break;
    case CopyModeEffect::SearchNext:
        copy_mode_search_step(SearchRepeat::Same, cx);
        break;
    case CopyModeEffect::SearchPrevious:
        copy_mode_search_step(SearchRepeat::Opposite, cx);
        break;
    }
    cx.notify();
}

void TerminalPane::copy_mode_search_step(SearchRepeat repeat, Cx& cx)
{
    if (!m_copy_mode_search || !m_session)
        return;
    {
        auto terminal = m_session->terminal()->lock();
        quorvex::terminal::copy_mode_search_step(*m_copy_mode_search, *terminal, repeat);
    }
    cx.notify();
}

void TerminalPane::on_scroll_wheel(ui::ScrollWheelEvent const& event, Cx& cx)
{
    if (!m_session)
        return;
    float const cell_height = m_geometry ? m_geometry->cell_height : 17.0f;
    float const delta = event.delta.unit == ui::ScrollDelta::Unit::Pixels ? event.delta.delta.y / cell_height
                                                                           : event.delta.delta.y;
    if (!std::isfinite(delta))
        return;
    // One event moves at most one screen: a bogus huge delta must not write megabytes of arrow
    // keys or mouse reports.
    float const most = static_cast<float>(std::max<std::uint64_t>(m_grid.rows, 1));
    m_wheel_lines = std::clamp(m_wheel_lines + delta, -most, most);
    auto const lines = static_cast<std::int32_t>(std::trunc(m_wheel_lines));
    if (lines == 0)
        return;
    m_wheel_lines -= static_cast<float>(lines);
    auto const count = static_cast<std::size_t>(std::abs(lines));

    vt::Mode mode {};
    {
        auto terminal = m_session->terminal()->lock();
        mode = terminal->mode();
    }
    auto const has = [&](vt::Mode flag) { return (mode & flag) != vt::Mode::None; };
    if (has(vt::Mode::AnyMouse) && !event.modifiers.shift) {
        if (!m_geometry)
            return;
        auto const& padding = m_core.config->window.padding;
        auto cell_of = [](float offset, float size, std::uint64_t cells) -> std::uint64_t {
            if (cells == 0)
                return 0;
            auto const c = std::max(0.0f, offset / size);
            return std::min(static_cast<std::uint64_t>(c), cells - 1);
        };
        auto const column = cell_of(event.position.x - m_geometry->bounds.origin.x - padding.x,
                                    m_geometry->cell_width, m_grid.columns);
        auto const row = cell_of(event.position.y - m_geometry->bounds.origin.y - padding.y,
                                 m_geometry->cell_height, m_grid.rows);
        KeyModifiers const modifiers { event.modifiers.control, event.modifiers.alt, event.modifiers.shift,
                                       event.modifiers.super, event.modifiers.function };
        auto const report = mouse_report(lines > 0 ? wheel_up_button : wheel_down_button, column, row,
                                         MouseAction::Press, modifiers,
                                         has(vt::Mode::SgrMouse) ? MouseFormat::Sgr : MouseFormat::Classic);
        std::string bytes;
        for (std::size_t i = 0; i < count; ++i)
            bytes += report;
        if (!bytes.empty())
            m_session->write(std::move(bytes));
        return;
    }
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
        auto terminal = m_session->terminal()->lock();
        terminal->scroll_display(vt::Scroll::delta(lines));
    }
    cx.notify();
}

std::optional<TerminalPane::PointerCell> TerminalPane::cell_at(ui::Point position) const
{
    if (!m_geometry)
        return std::nullopt;
    auto const& padding = m_core.config->window.padding;
    auto const c = std::max(0.0f, (position.x - m_geometry->bounds.origin.x - padding.x) / m_geometry->cell_width);
    auto const r = std::max(0.0f, (position.y - m_geometry->bounds.origin.y - padding.y) / m_geometry->cell_height);
    PointerCell cell;
    cell.column = m_grid.columns == 0 ? 0 : std::min(static_cast<std::uint64_t>(c), m_grid.columns - 1);
    cell.row = m_grid.rows == 0 ? 0 : std::min(static_cast<std::uint64_t>(r), m_grid.rows - 1);
    cell.side = c - std::trunc(c) >= 0.5f ? vt::Side::Right : vt::Side::Left;
    return cell;
}

bool TerminalPane::mouse_reporting(vt::Mode mouse_modes) const
{
    if (!m_session)
        return false;
    auto terminal = m_session->terminal()->lock();
    return vt::has(terminal->mode(), mouse_modes);
}

void TerminalPane::report_mouse(std::uint8_t button, PointerCell cell, MouseAction action, ui::Modifiers modifiers)
{
    if (!m_session)
        return;
    bool sgr = false;
    {
        auto terminal = m_session->terminal()->lock();
        sgr = terminal->has_mode(vt::Mode::SgrMouse);
    }
    KeyModifiers const keys { modifiers.control, modifiers.alt, modifiers.shift, modifiers.super, modifiers.function };
    auto report = mouse_report(button, cell.column, cell.row, action, keys, sgr ? MouseFormat::Sgr : MouseFormat::Classic);
    if (!report.empty())
        m_session->write(std::move(report));
}

void TerminalPane::on_mouse_down(ui::MouseDownEvent const& event, ui::Window& window, Cx& cx)
{
    m_focus.focus(window);
    auto const cell = cell_at(event.position);
    if (!cell || !m_session)
        return;
    // Control-click opens the link under the pointer; nothing there, nothing happens.
    if (event.modifiers.control) {
        open_link_at(*cell, cx);
        return;
    }
    if (m_geometry) {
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
        m_last_reported = cell;
        cx.notify();
        return;
    }
    auto const type = event.click_count >= 3 ? vt::SelectionType::Lines
        : event.click_count == 2             ? vt::SelectionType::Semantic
                                             : vt::SelectionType::Simple;
    {
        auto terminal = m_session->terminal()->lock();
        vt::Point const point { vt::Line { static_cast<std::int32_t>(cell->row)
                                           - static_cast<std::int32_t>(m_geometry->display_offset) },
                                vt::Column { cell->column } };
        if (m_copy_mode)
            terminal->vi_goto_point(point);
        if (type == vt::SelectionType::Simple) {
            terminal->set_selection(vt::Selection(type, point, cell->side));
        } else {
            vt::Selection selection(type, point, vt::Side::Left);
            selection.update(point, vt::Side::Right);
            terminal->set_selection(selection);
        }
    }
    m_selecting = true;
    m_press_y = event.position.y;
    cx.notify();
}

std::optional<TerminalPane::CopyLinkHit> TerminalPane::copy_link_at(std::uint64_t column, std::int32_t line) const
{
    if (code_blocks.empty() || !m_session)
        return std::nullopt;
    auto terminal = m_session->terminal()->lock();
    if (line < terminal->topmost_line().value || line > terminal->bottommost_line().value)
        return std::nullopt;
    auto const& row = terminal->grid()[vt::Line { line }];
    if (column >= row.size())
        return std::nullopt;
    auto const* link = row.view(vt::Column { static_cast<std::size_t>(column) }).hyperlink();
    if (!link)
        return std::nullopt;
    auto const block = markdown::parse_copy_link(link->uri);
    if (!block || *block >= code_blocks.size())
        return std::nullopt;
    // The link's run: the neighbours that carry the same hyperlink, in this row only.
    auto const same = [&](std::uint64_t c) {
        auto const* other = row.view(vt::Column { static_cast<std::size_t>(c) }).hyperlink();
        return other && other->id == link->id && other->uri == link->uri;
    };
    auto start = column;
    while (start > 0 && same(start - 1))
        --start;
    auto end = column + 1;
    while (end < row.size() && same(end))
        ++end;
    return CopyLinkHit { *block, start, end };
}

std::string copied_lines_text(std::string_view text)
{
    // A final line break ends the last line; it does not start another.
    auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n')
        ++lines;
    return "copied " + std::to_string(lines) + " line" + (lines == 1 ? "" : "s");
}

void TerminalPane::on_mouse_button(ui::MouseDownEvent const& event, ui::Window& window, Cx& cx)
{
    m_focus.focus(window);
    auto const cell = cell_at(event.position);
    if (cell && !event.modifiers.shift && mouse_reporting(vt::Mode::AnyMouse)) {
        report_mouse(1, *cell, MouseAction::Press, event.modifiers);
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
    if (!event.pressed_button) {
        hover_link(event, cx);
        return;
    }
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
    drag_selection_to(0, event.position, cx);
    if (m_autoscroll_active && !m_autoscroll_running) {
        m_autoscroll_running = true;
        schedule_autoscroll(cx);
    }
}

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
    cx.timer(std::chrono::milliseconds(50), [](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
          weak.update(app, [](TerminalPane& pane, Cx& cx) {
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
        auto terminal = m_session->terminal()->lock();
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
        if (text && !text->empty()) {
            if (m_core.config->copy_on_select)
                cx.app().write_to_clipboard(*text);
            cx.app().write_to_primary(std::move(*text));
        }
        return;
    }
    if (!m_last_reported)
        return;
    m_last_reported.reset();
    cx.notify();
    auto const cell = cell_at(event.position);
    if (cell && !event.modifiers.shift && mouse_reporting(vt::Mode::AnyMouse))
        report_mouse(0, *cell, MouseAction::Release, event.modifiers);
}

void TerminalPane::report_unpaired_release(ui::MouseUpEvent const& event)
{
    if (std::exchange(m_release_taken, false))
        return;
    auto const cell = cell_at(event.position);
    if (cell && !event.modifiers.shift && mouse_reporting(vt::Mode::AnyMouse))
        report_mouse(0, *cell, MouseAction::Release, event.modifiers);
}

void TerminalPane::prompt_up(Cx& cx) { scroll_to_prompt(prompt_up_offset, cx); }

void TerminalPane::prompt_down(Cx& cx) { scroll_to_prompt(prompt_down_offset, cx); }

void TerminalPane::scroll_to_prompt(PromptTarget target_of, Cx& cx)
{
    if (!m_session)
        return;
    {
        auto terminal = m_session->terminal()->lock();
        auto const offset = terminal->display_offset();
        auto const target = target_of(m_prompt_lines.lines(), terminal->history_size(), offset,
                                      terminal->dropped_lines());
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
        auto terminal = m_session->terminal()->lock();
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
        auto terminal = m_session->terminal()->lock();
        auto const rows = input_rows(*m_command_log.input_start, line, terminal->dropped_lines(),
                                     terminal->history_size(), terminal->screen_lines());
        if (!rows)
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
    auto const* entry = m_command_log.newest_finished();
    if (entry && entry->command)
        cx.app().write_to_clipboard(*entry->command);
}

void TerminalPane::copy_last_block(Cx& cx)
{
    auto const* entry = m_command_log.newest_finished();
    if (!entry)
        return;
    std::string block;
    if (entry->command)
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
    m_core.marks_seen = true;
    if (std::holds_alternative<osc::PromptStart>(event.event)) {
        if (main_screen)
            push_prompt_line(event.line);
        if (m_startup.state() == StartupState::WaitingForPrompt)
            send_startup_command(cx);
        if (track) {
            m_command_log.prompt_start(event.line, now);
            cx.notify();
        }
    } else if (std::holds_alternative<osc::CommandStart>(event.event)) {
        if (main_screen)
            m_command_log.input_start = InputStart { event.line, event.column };
    } else if (auto* executed = std::get_if<osc::CommandExecuted>(&event.event)) {
        bool const startup_command = m_startup.command_executed();
        if (startup_command)
            cx.notify();
        if (!track)
            return;
        // The command text: what the mark carried, else the startup command this C belongs to,
        // else what the screen shows between the input start and the cursor.
        auto command = std::move(executed->cmdline);
        if (!command && startup_command && m_startup.command()) {
            auto const& text = m_startup.command()->text;
            if (text.find_first_not_of(" \t\r\n\v\f") != std::string::npos)
                command = text;
        }
        if (!command)
            command = capture_command_text(event.line);
        std::optional<std::string> label;
        if (m_labelled_command && command && same_command_line(*command, m_labelled_command->text))
            label = std::exchange(m_labelled_command, std::nullopt)->label;
        m_command_log.command_executed(event.line, std::move(command), m_core.last_reported_directory, now,
                                       std::move(label));
        cx.emit(TerminalPaneEvent(pane_event::CommandStarted {}));
        cx.notify();
    } else if (auto* finished = std::get_if<osc::CommandFinished>(&event.event)) {
        auto exit = m_startup.command_finished(finished->exit, now);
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
        if (auto completed = m_command_log.command_finished(event.line, finished->exit, now)) {
            cx.emit(TerminalPaneEvent(std::move(*completed)));
            cx.notify();
        }
    }
}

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
    m_repo_query_directory = *m_core.cwd;
    auto weak = cx.weak_entity();
    std::string directory = *m_core.cwd;
    cx.app()
        .background<std::optional<std::string>>(
            [directory] { return git_toplevel(directory); },
            [weak, directory](std::optional<std::string> root, ui::App& app) {
                weak.update(app, [&](TerminalPane& pane, Cx&) {
                    // A result for a directory the pane has left since is dropped.
                    if (pane.m_repo_query_directory == directory)
                        pane.m_repo_root = std::move(root);
                });
            })
        .detach();
}

std::optional<click::LinkHit> TerminalPane::detect_link_at(std::uint64_t column, std::int32_t line)
{
    if (!m_session)
        return std::nullopt;
    std::u32string characters;
    {
        auto terminal = m_session->terminal()->lock();
        if (line < terminal->topmost_line().value || line > terminal->bottommost_line().value)
            return std::nullopt;
        auto const& row = terminal->grid()[vt::Line { line }];
        if (row.size() == 0)
            return std::nullopt;
        column = std::min<std::uint64_t>(column, row.size() - 1);
        if (auto const* link = row.view(vt::Column { static_cast<std::size_t>(column) }).hyperlink()) {
            // Only web and mail links open; any other scheme (file:// too) is no link at all.
            if (!click::hyperlink_allowed(link->uri))
                return std::nullopt;
            auto const same = [&](std::uint64_t c) {
                auto const* other = row.view(vt::Column { static_cast<std::size_t>(c) }).hyperlink();
                return other && other->id == link->id && other->uri == link->uri;
            };
            auto start = column;
            while (start > 0 && same(start - 1))
                --start;
            auto end = column + 1;
            while (end < row.size() && same(end))
                ++end;
            return click::LinkHit { click::Url { link->uri }, link->uri, start, end };
        }
        characters.reserve(row.size());
        for (std::size_t c = 0; c < row.size(); ++c) {
            auto const ch = row.view(vt::Column { c }).character;
            characters.push_back(ch == U'\U0010EEEE' || ch == 0 ? U' ' : ch);
        }
    }
    click::Bases bases { m_core.cwd, m_repo_root, m_tree_root, click::home_directory() };
    auto const now = Clock::now();
    return click::detect_in_text(characters, column, bases, [&](std::filesystem::path const& path) {
        return m_path_exists.exists(path, now);
    });
}

void TerminalPane::hover_link(ui::MouseMoveEvent const& event, Cx& cx)
{
    std::optional<LinkRange> range;
    std::optional<std::string> label;
    auto const cell = cell_at(event.position);
    if (cell && m_geometry) {
        auto const line = static_cast<std::int32_t>(cell->row) - static_cast<std::int32_t>(m_geometry->display_offset);
        if (event.modifiers.control) {
            if (auto hit = detect_link_at(cell->column, line)) {
                range = LinkRange { cell->row, hit->start, hit->end };
                if (auto const* url = std::get_if<click::Url>(&hit->target))
                    label = url->text;
            }
        } else if (auto const link = copy_link_at(cell->column, line)) {
            // A copy link acts on a plain click, so it shows itself without Control too.
            range = LinkRange { cell->row, link->start, link->end };
        }
    }
    // Moving within the same word changes nothing and draws nothing.
    if (range == m_link_range && label == m_link_label)
        return;
    m_link_range = range;
    m_link_label = std::move(label);
    cx.notify();
}

void TerminalPane::on_modifiers_changed(ui::Modifiers modifiers, Cx& cx)
{
    if (modifiers.control || (!m_link_range && !m_link_label))
        return;
    m_link_range.reset();
    m_link_label.reset();
    cx.notify();
}

bool TerminalPane::open_link_at(PointerCell cell, Cx& cx)
{
    if (!m_geometry)
        return false;
    auto const line = static_cast<std::int32_t>(cell.row) - static_cast<std::int32_t>(m_geometry->display_offset);
    auto hit = detect_link_at(cell.column, line);
    if (!hit)
        return false;
    auto open_path = [&](std::filesystem::path const& path, std::optional<std::uint32_t> at_line,
                         std::optional<std::uint32_t> at_column) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error))
            cx.emit(TerminalPaneEvent(pane_event::OpenDirectory { path.string() }));
        else
            cx.emit(TerminalPaneEvent(pane_event::OpenFile { path.string(), at_line, at_column }));
    };
    if (auto const* url = std::get_if<click::Url>(&hit->target)) {
        // A file:// word goes to the editor like any path: handing it to the desktop's opener
        // could run the file.
        if (url->text.starts_with("file://")) {
            if (auto path = click::file_url_path(url->text))
                open_path(*path, std::nullopt, std::nullopt);
            return true;
        }
        cx.app().open_url(url->text);
        return true;
    }
    auto const& path = std::get<click::Path>(hit->target);
    open_path(path.path, path.line, path.column);
    return true;
}

std::optional<ui::AnyElement> TerminalPane::render_gutter(ui::WeakEntity<TerminalPane> const& weak) const
{
    if (m_command_log.entries().empty() || !m_core.exit_state.running() || !m_session)
        return std::nullopt;
    std::uint64_t dropped = 0;
    std::uint64_t total = 0;
    {
        auto terminal = m_session->terminal()->lock();
        if (terminal->has_mode(vt::Mode::AltScreen))
            return std::nullopt;
        dropped = terminal->dropped_lines();
        total = std::max(terminal->total_lines(), terminal->screen_lines());
    }
    if (total == 0)
        return std::nullopt;
    auto const& theme = *m_core.theme;
    auto const neutral = to_ui(element::blend(theme.foreground, theme.background, 0.6f));
    auto strip = ui::div().id("gutter").absolute().top(ui::px(0)).right(ui::px(0)).bottom(ui::px(0)).w(ui::px(6));
    for (auto const& entry : m_command_log.entries()) {
        if (!entry.prompt_line)
            continue;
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
        auto terminal = m_session->terminal()->lock();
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
    auto text = m_startup.send(shell_reports_marks(), cx.app().now());
    if (!text)
        return;
    run_command(*text, cx);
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
    if (label)
        label_next_command(std::string(text), std::move(*label));
    if (shell_reports_marks()) {
        auto const trigger = prompt::integration::widget_trigger(m_integration, prompt::integration::Request::Run);
        if (trigger
            && prompt::integration::write_target(prompt::integration::Request::Run, m_session->session_id(), text)) {
            m_session->write(std::string(*trigger));
            scroll_to_bottom();
            cx.notify();
            return;
        }
    }
    std::string typed(text);
    typed += '\r';
    write_input(typed);
    cx.notify();
}

bool TerminalPane::request_directory_change(std::string_view directory)
{
    if (!m_session || !shell_reports_marks())
        return false;
    auto const trigger = prompt::integration::widget_trigger(m_integration, prompt::integration::Request::Cd);
    if (!trigger || !prompt::integration::write_target(prompt::integration::Request::Cd, m_session->session_id(), directory))
        return false;
    m_session->write(std::string(*trigger));
    scroll_to_bottom();
    return true;
}

namespace {

ui::Font font_for(config::FontConfig const& settings, bool bold, bool italic)
{
    ui::Font font;
    font.family = settings.family.empty() ? std::string(config::default_font_family)
                                          : settings.family.front();
    if (!settings.ligatures)
        font.features.push_back({ "calt", 0 });
    font.weight = bold ? ui::FontWeight::Bold : weight_of(settings.weight);
    font.style = italic ? ui::FontStyle::Italic : ui::FontStyle::Normal;
    return font;
}

ui::UnderlineStyle underline_style(element::Underline const& underline)
{
    ui::UnderlineStyle style { to_ui(underline.color), 1.0f };
    switch (underline.kind) {
    case element::UnderlineKind::Single: break;
    case element::UnderlineKind::Double: style.line = ui::UnderlineLine::Double; break;
    case element::UnderlineKind::Curly: style.wavy = true; break;
    case element::UnderlineKind::Dotted: style.line = ui::UnderlineLine::Dotted; break;
    case element::UnderlineKind::Dashed: style.line = ui::UnderlineLine::Dashed; break;
    }
    return style;
}

// Copies one row's cells for layout, colours resolved against the row's palette, and collects its
// image cells: an image cell shows a slice of its image, never a glyph.
void copy_cells(vt::Row const& row, std::vector<element::LayoutCell>& cells,
                std::vector<std::pair<std::size_t, graphics::PlaceholderCell>>& placeholders)
{
    cells.reserve(row.size());
    std::optional<graphics::PlaceholderCell> left;
    for (std::size_t c = 0; c < row.size(); ++c) {
        auto const view = row.view(vt::Column { c });
        auto& cell = cells.emplace_back();
        cell.character = view.character;
        cell.foreground = view.fg;
        cell.background = view.bg;
        cell.flags = view.flags;
        if (view.extra) {
            cell.zerowidth = std::u32string(view.zerowidth());
            cell.underline_color = view.underline_color();
        }
        left = graphics::decode_placeholder_cell(view.character, view.zerowidth(), view.fg,
                                                 view.underline_color(), left);
        if (left) {
            placeholders.emplace_back(c, *left);
            cell.placeholder = true;
            cell.character = U' ';
            cell.zerowidth.clear();
        }
    }
}

std::vector<ui::TextRun> runs_of(element::RowText const& row, config::FontConfig const& settings)
{
    std::vector<ui::TextRun> runs;
    runs.reserve(row.runs.size());
    for (auto const& run : row.runs) {
        ui::TextRun out;
        out.length = run.length;
        out.font = font_for(settings, run.bold, run.italic);
        out.color = to_ui(run.color);
        if (run.underline)
            out.underline = underline_style(*run.underline);
        if (run.strikethrough)
            out.strikethrough = to_ui(*run.strikethrough);
        runs.push_back(std::move(out));
    }
    return runs;
}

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

TerminalPane::FrameLayout TerminalPane::layout_grid(ui::Bounds bounds, bool focused, ui::Window& window)
{
    auto const& settings = *m_core.config;
    auto const& theme = *m_core.theme;
    auto& text_system = window.app().text_system();
    float const font_size = element::effective_font_size(settings.font.size, m_zoom_delta);

    auto const regular = text_system.resolve_font(font_for(settings.font, false, false));
    // The text system's advance is already scaled to the font size (units per em of 1).
    float const cell_width = text_system.has_glyph(regular, U'm')
        ? element::cell_width_from_advance(text_system.advance(regular, font_size, U'm'), 1.0f, 1.0f)
        : element::fallback_cell_width;
    float const cell_height = element::cell_height_for(font_size, settings.font.line_height);
    auto const size = element::grid_size(bounds.size.width, bounds.size.height,
                                         settings.window.padding, cell_width, cell_height);
    element::GridDimensions const dimensions { size.columns, size.rows, cell_width, cell_height,
                                               window.scale_factor() };
    bool const changed = dimensions != m_grid;
    bool const columns_changed = dimensions.columns != m_grid.columns;
    m_grid = dimensions;

    if (changed && m_session) {
        {
            auto terminal = m_session->terminal()->lock();
            if (terminal->columns() != size.columns || terminal->screen_lines() != size.rows)
                terminal->resize({ size.columns, size.rows });
        }
        (void)m_session->send(loop_msg::Resize { size.columns, size.rows, cell_width, cell_height,
                                                 dimensions.scale });
        // A markdown view renders its document again at the new width, off this thread.
        if (columns_changed && resize_hook)
            resize_hook(static_cast<std::size_t>(size.columns), window.app());
    }

    FrameLayout frame;
    frame.origin = { bounds.origin.x + settings.window.padding.x,
                     bounds.origin.y + settings.window.padding.y };
    frame.line_height = cell_height;
    if (!m_session) {
        m_shown_top.reset();
        m_cursor_blinks = false;
        m_geometry = GridGeometry { bounds, 0, cell_width, cell_height };
        return frame;
    }

    // Under the lock, each row is only looked up by what it shows, and a row new to the cache is
    // copied as it is stored (eight bytes a cell); its cells are resolved for layout, laid out
    // and shaped once the lock is released, so the reader thread waits for the copy alone.
    auto& rows = m_frame_rows;
    rows.assign(size.rows, nullptr);
    element::RowContext const cache_context { &theme, 0, 0, cell_width, cell_height, font_size, 0, std::nullopt };
    m_row_layouts.begin_frame(cache_context);
    vt::RenderableContent content;
    bool style_blinking = false;
    std::optional<ShownTop> shown_top;
    {
        auto terminal = m_session->terminal()->lock();
        content = terminal->renderable_content();
        style_blinking = terminal->cursor_style().blinking;
        auto const& grid = terminal->grid();
        shown_top = ShownTop { grid.history_id(), grid.absolute(vt::Line { 0 }) };
        auto const screen = std::min<std::size_t>(terminal->screen_lines(), size.rows);
        auto const offset = static_cast<std::int32_t>(content.display_offset);
        for (std::size_t r = 0; r < screen; ++r) {
            auto const& row = grid[vt::Line { static_cast<std::int32_t>(r) - offset }];
            rows[r] = m_row_layouts.find_or_add(row).first;
        }
    }
    for (auto* entry : rows) {
        if (entry && !entry->laid_out && entry->cells.empty())
            copy_cells(entry->source, entry->cells, entry->extra.placeholders);
    }
    m_geometry = GridGeometry { bounds, content.display_offset, cell_width, cell_height };
    auto& placeholders = m_frame_placeholders;
    placeholders.resize(size.rows);
    for (std::size_t r = 0; r < size.rows; ++r) {
        if (rows[r])
            placeholders[r] = rows[r]->extra.placeholders;
        else
            placeholders[r].clear();
    }
    layout_images(frame, placeholders, cell_width, cell_height, size.columns, dimensions.scale);

    m_line_cache.begin_frame();
    element::RowContext context { &theme, frame.origin.x, frame.origin.y, cell_width, cell_height,
                                  font_size, content.display_offset, content.selection };
    auto const shape = [&](element::RowText const& text) {
        return m_line_cache.get_or_shape(text, [&](element::RowText const& row_text) {
            auto const runs = runs_of(row_text, settings.font);
            auto line = std::make_shared<ui::ShapedLine>(*text_system.shape_line(row_text.text, row_text.font_size, runs));
            element::place_on_cells(*line, row_text, cell_width);
            return std::shared_ptr<ui::ShapedLine const>(std::move(line));
        });
    };
    // The viewport lines the selection touches, which are laid out in place rather than moved.
    std::int64_t selected_from = 1, selected_to = 0;
    if (content.selection) {
        auto const a = std::int64_t { content.selection->start.line.value };
        auto const b = std::int64_t { content.selection->end.line.value };
        auto const offset = static_cast<std::int64_t>(content.display_offset);
        selected_from = std::min(a, b) + offset;
        selected_to = std::max(a, b) + offset;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto* entry = rows[r];
        if (!entry)
            continue;
        if (!entry->laid_out) {
            m_row_layouts.lay_out(*entry);
            if (entry->layout.text)
                entry->extra.shaped = shape(*entry->layout.text);
        }
        auto const row_index = static_cast<std::int64_t>(r);
        if (row_index >= selected_from && row_index <= selected_to) {
            auto const placed = element::layout_row(entry->cells, r, context);
            for (auto const& q : placed.backgrounds)
                frame.backgrounds.push_back(quad_of(q));
            for (auto const& q : placed.overlays)
                frame.overlays.push_back(quad_of(q));
            if (!placed.text)
                continue;
            bool const same = entry->layout.text && entry->layout.text->same_content(*placed.text);
            frame.rows.emplace_back(r, same ? entry->extra.shaped : shape(*placed.text));
            continue;
        }
        // Moved into place by the same additions a layout at this row makes, so the result is
        // the same to the bit: x = origin + column offset, y = origin + row offset.
        float const y = context.origin_y + static_cast<float>(r) * cell_height;
        auto const place = [&](element::Quad q) {
            q.x = context.origin_x + q.x;
            q.y = y;
            return quad_of(q);
        };
        for (auto const& q : entry->layout.backgrounds)
            frame.backgrounds.push_back(place(q));
        for (auto const& q : entry->layout.overlays)
            frame.overlays.push_back(place(q));
        if (entry->extra.shaped)
            frame.rows.emplace_back(r, entry->extra.shaped);
    }

    if (m_link_range && m_link_range->row < size.rows && m_link_range->end > m_link_range->start) {
        ui::Quad underline;
        underline.bounds = { { frame.origin.x + static_cast<float>(m_link_range->start) * cell_width,
                               frame.origin.y + static_cast<float>(m_link_range->row + 1) * cell_height - 1.0f },
                             { static_cast<float>(m_link_range->end - m_link_range->start) * cell_width, 1.0f } };
        underline.background = to_ui(theme.foreground);
        frame.overlays.push_back(underline);
    }

    element::CursorInput cursor;
    cursor.point = content.cursor.point;
    cursor.shape = content.cursor.shape;
    cursor.style_blinking = style_blinking;
    cursor.mode = content.mode;
    cursor.exited = !m_core.exit_state.running();
    cursor.focused = focused;
    cursor.blink_visible = m_core.blink_visible;
    m_cursor_blinks = focused && style_blinking && !cursor.exited
        && vt::has(content.mode, vt::Mode::ShowCursor) && !vt::has(content.mode, vt::Mode::ViMode);
    auto const cursor_row = std::int64_t { content.cursor.point.line.value }
        + static_cast<std::int64_t>(content.display_offset);
    if (cursor_row >= 0 && static_cast<std::size_t>(cursor_row) < rows.size() && rows[cursor_row]
        && content.cursor.point.column.value < rows[cursor_row]->cells.size())
        cursor.cell = &rows[cursor_row]->cells[content.cursor.point.column.value];
    frame.cursor = element::layout_cursor(cursor, settings.cursor, context, size.rows);

    // Rows that output scrolled up can be copied rather than drawn, unless what is drawn over
    // them does not move with them: a selection or search match, the view of the history, an
    // image cut by the screen's edge. A change of cell size draws everything anyway.
    auto const last_top = std::exchange(m_shown_top, content.display_offset == 0 ? shown_top : std::nullopt);
    if (m_shown_top && last_top && !changed && !content.selection
        && m_shown_top->history_id == last_top->history_id && m_shown_top->line > last_top->line
        && m_shown_top->line.value - last_top->line.value < size.rows) {
        float const top = frame.origin.y, bottom = top + static_cast<float>(size.rows) * cell_height;
        bool const images_inside = std::ranges::all_of(frame.images, [&](auto const& draw) {
            return draw.bounds.top() >= top && draw.bounds.bottom() <= bottom;
        });
        auto const rows = static_cast<float>(m_shown_top->line.value - last_top->line.value);
        if (images_inside)
            frame.content_move = ui::ContentMove { { { bounds.left(), top }, { bounds.size.width, bottom - top } },
                                                   -rows * cell_height };
    }
    if (frame.cursor && focused)
        frame.text_input_area = ui::Bounds { { frame.cursor->x, frame.cursor->y },
            { frame.cursor->width, frame.cursor->height } };
    if (frame.cursor && frame.cursor->text) {
        auto const& t = *frame.cursor->text;
        ui::TextRun run;
        run.length = t.text.size();
        run.font = font_for(settings.font, t.bold, t.italic);
        run.color = to_ui(t.color);
        frame.cursor_text = text_system.shape_line(t.text, font_size, std::span(&run, 1));
    }
    return frame;
}

void TerminalPane::paint_grid(FrameLayout const& layout, ui::Window& window)
{
    for (auto const& quad : layout.backgrounds)
        window.paint_quad(quad);
    for (auto const& draw : layout.images) {
        window.push_content_mask(draw.clip);
        window.paint_image(draw.bounds, {}, draw.image);
        window.pop_content_mask();
    }
    for (auto const& quad : layout.overlays)
        window.paint_quad(quad);
    for (auto const& [row, shaped] : layout.rows)
        ui::paint_line(window, *shaped,
                       { layout.origin.x, layout.origin.y + static_cast<float>(row) * layout.line_height },
                       layout.line_height);
    if (layout.content_move)
        window.report_content_move(layout.content_move->area, layout.content_move->distance);
    if (layout.text_input_area)
        window.set_text_input_area(*layout.text_input_area);
    if (!layout.cursor)
        return;
    auto const& c = *layout.cursor;
    auto const color = to_ui(c.color);
    ui::Quad quad;
    switch (c.shape) {
    case element::CursorDrawShape::Block:
        quad.bounds = { { c.x, c.y }, { c.width, c.height } };
        quad.background = color;
        window.paint_quad(quad);
        if (layout.cursor_text)
            ui::paint_line(window, *layout.cursor_text, { c.x, c.y }, c.height);
        return;
    case element::CursorDrawShape::Underline:
        quad.bounds = { { c.x, c.y + c.height - c.thickness }, { c.width, c.thickness } };
        quad.background = color;
        window.paint_quad(quad);
        return;
    case element::CursorDrawShape::Bar:
        quad.bounds = { { c.x, c.y }, { c.thickness, c.height } };
        quad.background = color;
        window.paint_quad(quad);
        return;
    case element::CursorDrawShape::HollowBlock:
        quad.bounds = { { c.x, c.y }, { c.width, c.height } };
        quad.border_color = color;
        quad.border_widths = { 1, 1, 1, 1 };
        window.paint_quad(quad);
        return;
    case element::CursorDrawShape::Hidden:
        return;
    }
}

namespace {

// One pane action: runs `run` on the pane when it still exists; the action ends here either way.
template<typename T, typename F>
ui::Div on_pane_action(ui::Div root, ui::WeakEntity<TerminalPane> const& weak, F run)
{
    return std::move(root).on_action<keymap::UiAction<T>>(
        [weak, run](keymap::UiAction<T> const&, ui::Window&, ui::App& app) {
            weak.update(app, [&](TerminalPane& pane, Cx& cx) { run(pane, cx); });
        });
}

ui::Div with_pane_actions(ui::Div root, ui::WeakEntity<TerminalPane> const& weak)
{
    root = on_pane_action<Copy>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.copy_selection(cx); });
    root = on_pane_action<Paste>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.paste_clipboard(cx); });
    root = on_pane_action<SelectAll>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.select_all(cx); });
    root = on_pane_action<ClearScrollback>(std::move(root), weak,
                                           [](TerminalPane& p, Cx& cx) { p.clear_scrollback(cx); });
    root = on_pane_action<Search>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.toggle_search(cx); });
    root = on_pane_action<SearchToggleRegex>(std::move(root), weak, [](TerminalPane& p, Cx& cx) {
        p.toggle_search_option(SearchOption::Regex, cx);
    });
    root = on_pane_action<SearchToggleCase>(std::move(root), weak, [](TerminalPane& p, Cx& cx) {
        p.toggle_search_option(SearchOption::CaseSensitive, cx);
    });
    root = on_pane_action<SearchToggleWord>(std::move(root), weak, [](TerminalPane& p, Cx& cx) {
        p.toggle_search_option(SearchOption::WholeWord, cx);
    });
    root = on_pane_action<CopyMode>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.toggle_copy_mode(cx); });
    root = on_pane_action<PromptUp>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.prompt_up(cx); });
    root = on_pane_action<PromptDown>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.prompt_down(cx); });
    root = on_pane_action<CopyLastOutput>(std::move(root), weak,
                                          [](TerminalPane& p, Cx& cx) { p.copy_last_output(cx); });
    root = on_pane_action<CopyLastCommand>(std::move(root), weak,
                                           [](TerminalPane& p, Cx& cx) { p.copy_last_command(cx); });
    root = on_pane_action<CopyLastBlock>(std::move(root), weak,
                                         [](TerminalPane& p, Cx& cx) { p.copy_last_block(cx); });
    return root;
}

}

ui::AnyElement TerminalPane::render_search_toggle(SearchOption option, ui::WeakEntity<TerminalPane> const& weak)
{
    static constexpr std::string_view labels[] = { ".*", "Aa", "ab|" };
    auto const index = static_cast<std::size_t>(option);
    auto const& theme = *m_core.theme;
    bool const on = m_search.option(option);
    auto const dim = to_ui(element::blend(theme.foreground, theme.background, 0.45f));
    return ui::into_element(
        ui::div()
            .id(ui::ElementId("search-toggle", static_cast<std::int64_t>(index)))
            .p_x(ui::rems(0.25f))
            .rounded(ui::rems(0.25f))
            .bg(on ? to_ui(theme.ansi[4]) : to_ui(theme.ansi[0]))
            .text_color(on ? to_ui(theme.background) : dim)
            .cursor_pointer()
            .on_mouse_down(ui::MouseButton::Left,
                           [weak, option](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
                               weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                                   pane.toggle_search_option(option, cx);
                               });
                               w.stop_propagation();
                           })
            .child(std::string(labels[index])));
}

ui::AnyElement TerminalPane::render_search_bar(SearchBar const& bar, ui::WeakEntity<TerminalPane> const& weak)
{
    auto const& theme = *m_core.theme;
    auto const dim = to_ui(element::blend(theme.foreground, theme.background, 0.45f));
    bool const failing = bar.invalid || (!bar.current && !bar.query.empty());
    std::string_view hint;
    if (bar.invalid)
        hint = "invalid pattern";
    else if (!bar.current)
        hint = bar.query.empty() ? "type to search" : "no match";
    else if (bar.mode == SearchMode::Scrollback)
        hint = "\xe2\x8f\x8e older  \xe2\x87\xa7\xe2\x8f\x8e newer  esc";
    else
        hint = "\xe2\x8f\x8e go  esc";
    std::string const prefix = bar.mode == SearchMode::Backward ? "?" : "/";
    return ui::into_element(ui::div()
                                .id("search-bar")
                                .absolute()
                                .top(ui::rems(0.5f))
                                .right(ui::rems(0.5f))
                                .flex()
                                .flex_row()
                                .items_center()
                                .gap(ui::rems(0.5f))
                                .p_y(ui::rems(0.25f))
                                .p_x(ui::rems(0.75f))
                                .rounded(ui::rems(0.375f))
                                .bg(to_ui(theme.ansi[0]))
                                .border(1)
                                .border_color(to_ui(failing ? theme.ansi[1] : theme.ansi[4]))
                                .text_size(ui::px(12))
                                .child(ui::div().id("search-query").child(prefix + bar.query))
                                .child(ui::div().id("search-hint").text_color(dim).child(std::string(hint)))
                                .child(render_search_toggle(SearchOption::Regex, weak))
                                .child(render_search_toggle(SearchOption::CaseSensitive, weak))
                                .child(render_search_toggle(SearchOption::WholeWord, weak)));
}

ui::AnyElement TerminalPane::render(ui::Window& window, Cx& cx)
{
    auto const& theme = *m_core.theme;
    bool const focused = m_focus.is_focused(window);
    auto weak = cx.weak_entity();
    auto frame = std::make_shared<FrameLayout>();

    auto grid = ui::canvas(
                    [weak, frame, focused](ui::Bounds bounds, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                            *frame = pane.layout_grid(bounds, focused, w);
                            pane.m_blink_shown = true;
                            if (pane.m_cursor_blinks)
                                pane.schedule_blink(cx);
                        });
                    },
                    [frame](ui::Bounds, ui::Window& w, ui::App&) { paint_grid(*frame, w); })
                    .size_full();

    auto root = ui::div()
                    .id("terminal-pane")
                    .size_full()
                    .relative_position()
                    .overflow_hidden()
                    .key_context(m_copy_mode ? "TerminalVi" : "Terminal")
                    .track_focus(m_focus)
                    .on_key_down([weak](ui::KeyDownEvent const& event, ui::Window& w, ui::App& app) {
                        auto const& k = event.keystroke;
                        KeyPress press { k.key, std::nullopt,
                                         { k.modifiers.control, k.modifiers.alt, k.modifiers.shift,
                                           k.modifiers.super, k.modifiers.function } };
                        if (k.key_char)
                            press.text = *k.key_char;
                        bool used = false;
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { used = pane.on_key_down(press, cx); });
                        if (used)
                            w.stop_propagation();
                    })
                    .on_mouse_down(ui::MouseButton::Left, [weak](ui::MouseDownEvent const& event, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.on_mouse_down(event, w, cx); });
                    })
                    .on_mouse_down(ui::MouseButton::Middle, [weak](ui::MouseDownEvent const& event, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.on_mouse_button(event, w, cx); });
                    })
                    // A drag that leaves the pane still extends the selection and still ends.
                    .capture_mouse_move([weak](ui::MouseMoveEvent const& event, ui::Window&, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.on_mouse_move(event, cx); });
                    })
                    .capture_mouse_up(ui::MouseButton::Left, [weak](ui::MouseUpEvent const& event, ui::Window&, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.copy_selection_on_release(event, cx); });
                    })
                    .capture_mouse_up(ui::MouseButton::Middle, [weak](ui::MouseUpEvent const& event, ui::Window&, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx&) { pane.release_middle_button(event); });
                    })
                    // Only over the pane itself: not over an overlay above it, nor elsewhere.
                    .on_mouse_up(ui::MouseButton::Left, [weak](ui::MouseUpEvent const& event, ui::Window&, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx&) { pane.report_unpaired_release(event); });
                    })
                    .on_modifiers_changed([weak](ui::ModifiersChangedEvent const& event, ui::Window&, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.on_modifiers_changed(event.modifiers, cx); });
                    })
                    .on_scroll_wheel([weak](ui::ScrollWheelEvent const& event, ui::Window&, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.on_scroll_wheel(event, cx); });
                    })
                    .on_drop<ui::ExternalPaths>([weak](ui::ExternalPaths const& dropped, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                            pane.m_focus.focus(w);
                            for (auto const& path : dropped.paths)
                                pane.insert_text(path.string(), PathForm::Absolute, cx);
                        });
                    })
                    // An entry dragged from the file tree: its path, relative where it can be.
                    .on_drop<drag::DraggedPath>([weak](drag::DraggedPath const& dropped, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                            pane.m_focus.focus(w);
                            pane.insert_text(dropped.path.string(), PathForm::Relative, cx);
                        });
                    })
                    .child(std::move(grid));
    root = with_pane_actions(std::move(root), weak);

    // Overlays in drawing order, each over the ones before: gutter, link label, lines-above badge,
    // search bar, copy-mode badge, startup badge, bell flash, exit banner.
    auto const dim = element::blend(theme.foreground, theme.background, 0.45f);
    if (auto gutter = render_gutter(weak))
        root = std::move(root).child(std::move(*gutter));
    if (m_link_label) {
        root = std::move(root).child(ui::div()
                                         .id("link-label")
                                         .absolute()
                                         .bottom(ui::rems(0.25f))
                                         .left(ui::rems(0.25f))
                                         .max_w(ui::relative(1.0f))
                                         .p_y(ui::rems(0.125f))
                                         .p_x(ui::rems(0.5f))
                                         .rounded(ui::rems(0.375f))
                                         .bg(to_ui(theme.ansi[0]))
                                         .text_color(to_ui(dim))
                                         .text_size(ui::px(11))
                                         .truncate()
                                         .child(sys::unicode::to_valid_utf8(*m_link_label)));
    }

    // The badge reads the display offset now, under the lock: the last layout's offset is a frame
    // old and would show the position before the scroll that caused this repaint.
    std::size_t display_offset = 0;
    if (m_session) {
        auto terminal = m_session->terminal()->lock();
        display_offset = terminal->display_offset();
    }
    if (display_offset > 0 && !m_search.is_open() && m_core.exit_state.running()) {
        root = std::move(root).child(ui::div()
                                         .id("lines-above")
                                         .absolute()
                                         .top(ui::rems(0.5f))
                                         .right(ui::rems(0.5f))
                                         .p_y(ui::rems(0.125f))
                                         .p_x(ui::rems(0.5f))
                                         .rounded(ui::rems(0.375f))
                                         .bg(to_ui(theme.ansi[0]))
                                         .text_size(ui::px(11))
                                         .text_color(to_ui(dim))
                                         .child(lines_above_text(display_offset)));
    }
    if (m_search.bar)
        root = std::move(root).child(render_search_bar(*m_search.bar, weak));
    if (auto kind = selection_kind()) {
        auto label = std::string("-- ") + std::string(selection_kind_labels[*kind]) + " --";
        if (m_copy_mode && m_copy_mode->count)
            label += " " + std::to_string(*m_copy_mode->count);
        root = std::move(root).child(ui::div()
                                         .id("copy-mode-badge")
                                         .absolute()
                                         .bottom(ui::rems(0.5f))
                                         .right(ui::rems(0.5f))
                                         .p_y(ui::rems(0.125f))
                                         .p_x(ui::rems(0.5f))
                                         .rounded(ui::rems(0.375f))
                                         .bg(to_ui(theme.ansi[3]))
                                         .text_color(to_ui(theme.background))
                                         .text_size(ui::px(11))
                                         .font_weight(ui::FontWeight::Bold)
                                         .child(std::move(label)));
    }
    if (auto const& command = m_startup.command();
        command && (m_startup.state() == StartupState::WaitingForPrompt || m_startup.state() == StartupState::RestartScheduled)) {
        auto const mark = m_startup.state() == StartupState::WaitingForPrompt ? "\xe2\x96\xb8 " : "\xe2\x86\xbb ";
        root = std::move(root).child(ui::div()
                                         .id("startup-badge")
                                         .absolute()
                                         .bottom(ui::rems(0.5f))
                                         .left(ui::rems(0.5f))
                                         .p_y(ui::rems(0.125f))
                                         .p_x(ui::rems(0.5f))
                                         .rounded(ui::rems(0.375f))
                                         .bg(to_ui(theme.ansi[0]))
                                         .text_color(to_ui(dim))
                                         .text_size(ui::px(11))
                                         .child(mark + sys::unicode::to_valid_utf8(command->text)));
    }
    if (m_core.bell_flash_until && window.app().now() < *m_core.bell_flash_until) {
        auto flash = theme.foreground;
        flash.a = 0.12f;
        root = std::move(root).child(ui::div().id("bell-flash").absolute().inset(ui::px(0)).bg(to_ui(flash)));
    }
    if (!m_core.exit_state.running()) {
        std::string status = m_core.exit_state.tag == ExitState::Exited
            ? "[process exited with code " + std::to_string(m_core.exit_state.code) + "]"
            : std::string("[process exited]");
        root = std::move(root).child(
            ui::div()
                .absolute()
                .inset(ui::px(0))
                .flex()
                .items_center()
                .justify_center()
                .child(ui::div()
                           .id("exit-banner")
                           .p_y(ui::rems(0.5f))
                           .p_x(ui::rems(1.0f))
                           .rounded(ui::rems(0.375f))
                           .bg(to_ui(theme.ansi[0]))
                           .text_color(to_ui(theme.foreground))
                           .child(status + " \xe2\x80\x94 press \xe2\x8f\x8e to restart")));
    }
    return ui::into_element(std::move(root));
}

}
