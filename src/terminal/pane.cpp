#include "terminal/pane.hpp"

#include "terminal/colors.hpp"
#include "terminal/cursor_blink.hpp"
#include "terminal/session.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"

#include <algorithm>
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
    void end_session() override
    {
        m_pane.m_session.reset();
        m_pane.m_core.has_session = false;
    }
    void emit(TerminalPaneEvent event) override { m_cx.emit(std::move(event)); }
    void request_repaint() override { m_cx.notify(); }
    void write_clipboard(std::string text) override { m_cx.app().write_to_clipboard(std::move(text)); }
    void schedule(DelayedTask task, Clock::duration delay) override
    {
        m_cx.timer(delay, [task](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
                weak.update(app, [task, &app](TerminalPane& pane, Cx& cx) {
                    PaneContextEffects effects(pane, cx);
                    run_delayed_task(pane.m_core, task, app.now(), effects);
                });
            }).detach();
    }
    // Following the foreground process and the repository belongs to another part of the pane;
    // the polls are paced here and do nothing yet.
    void poll_foreground_cwd() override { }
    void poll_foreground_process() override { }
    void refresh_repo_root() override { }
    BellSound ring_bell() override
    {
        return m_pane.m_ring_bell ? m_pane.m_ring_bell() : BellSound::Unavailable;
    }

private:
    TerminalPane& m_pane;
    Cx& m_cx;
};

ui::Entity<TerminalPane> TerminalPane::create(ui::App& app, PaneOptions options)
{
    auto const now = app.now();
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
        return pane;
    });
    entity.update(app, [](TerminalPane& pane, Cx& cx) {
        pane.start_session(cx);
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
    m_core.has_session = true;
    m_core.exit_state = {};
    m_copy_mode = false;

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
    auto const interval = blink_interval(m_core.config->cursor.blink_interval);
    cx.timer(interval, [](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
          weak.update(app, [&app](TerminalPane& pane, Cx& cx) {
              auto const interval = blink_interval(pane.m_core.config->cursor.blink_interval);
              if (pane.m_cursor_blinks) {
                  auto const tick = blink_tick(app.now() - pane.m_core.last_key_input, interval,
                                               pane.m_core.blink_visible);
                  pane.m_core.blink_visible = tick.visible;
                  if (tick.repaint)
                      cx.notify();
              } else {
                  // Kept in the shown phase, so a cursor that starts blinking starts visible.
                  pane.m_core.blink_visible = true;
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
            handle_terminal_event(m_core, std::move(*term), now, effects);
        } else if (auto* shell = std::get_if<ShellEvent>(&event)) {
            std::visit(
                [&](auto& osc_event) {
                    using E = std::decay_t<decltype(osc_event)>;
                    if constexpr (std::is_same_v<E, osc::Cwd>)
                        handle_directory_report(m_core, std::move(osc_event.path), effects);
                    else if constexpr (std::is_same_v<E, osc::Notify>)
                        handle_program_notification(m_core, std::move(osc_event.title),
                                                    std::move(osc_event.body), now, effects);
                    else
                        m_core.marks_seen = true; // the command log takes the marks themselves
                },
                shell->event);
        }
        // Graphics events belong to the image store, which this pane does not hold yet.
    }
}

bool TerminalPane::on_key_down(KeyPress const& press, Cx& cx)
{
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
    {
        auto terminal = m_session->terminal()->lock();
        if (terminal->display_offset() != 0)
            terminal->scroll_display(vt::Scroll::bottom());
    }
    m_core.last_key_input = cx.app().now();
    m_core.blink_visible = true;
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
    if (options_changed && m_session) {
        auto terminal = m_session->terminal()->lock();
        terminal->set_options(terminal_options(*m_core.config));
    }
    if (images_changed && m_session)
        (void)m_session->send(loop_msg::SetImagesEnabled { m_core.config->images.enabled });
    cx.notify();
}

void TerminalPane::adjust_font_size(float step, Cx& cx)
{
    m_zoom_delta = adjust_zoom(m_zoom_delta, step);
    m_line_cache.clear();
    cx.notify();
}

void TerminalPane::reset_font_size(Cx& cx)
{
    m_zoom_delta = 0;
    m_line_cache.clear();
    cx.notify();
}

void TerminalPane::restart(Cx& cx)
{
    m_session.reset();
    m_events.reset();
    m_core.has_session = false;
    start_session(cx);
    cx.notify();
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
            out.underline = ui::UnderlineStyle { to_ui(run.underline->color), 1.0f, run.underline->wavy };
        if (run.strikethrough)
            out.strikethrough = to_ui(*run.strikethrough);
        runs.push_back(std::move(out));
    }
    return runs;
}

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
    m_grid = dimensions;

    if (changed && m_session) {
        {
            auto terminal = m_session->terminal()->lock();
            if (terminal->columns() != size.columns || terminal->screen_lines() != size.rows)
                terminal->resize({ size.columns, size.rows });
        }
        (void)m_session->send(loop_msg::Resize { size.columns, size.rows, cell_width, cell_height,
                                                 dimensions.scale });
    }

    FrameLayout frame;
    frame.origin = { bounds.origin.x + settings.window.padding.x,
                     bounds.origin.y + settings.window.padding.y };
    frame.line_height = cell_height;
    if (!m_session) {
        m_cursor_blinks = false;
        m_geometry = GridGeometry { bounds, 0, cell_width, cell_height };
        return frame;
    }

    std::vector<std::vector<element::LayoutCell>> rows(size.rows);
    vt::RenderableContent content;
    bool style_blinking = false;
    {
        auto terminal = m_session->terminal()->lock();
        content = terminal->renderable_content();
        style_blinking = terminal->cursor_style().blinking;
        auto const& grid = terminal->grid();
        auto const screen = std::min<std::size_t>(terminal->screen_lines(), size.rows);
        auto const offset = static_cast<std::int32_t>(content.display_offset);
        for (std::size_t r = 0; r < screen; ++r) {
            auto const& row = grid[vt::Line { static_cast<std::int32_t>(r) - offset }];
            auto& cells = rows[r];
            cells.reserve(row.size());
            for (std::size_t c = 0; c < row.size(); ++c) {
                auto const view = row.view(vt::Column { c });
                element::LayoutCell cell;
                cell.character = view.character;
                cell.foreground = view.fg;
                cell.background = view.bg;
                cell.flags = view.flags;
                if (view.extra)
                    cell.zerowidth = std::u32string(view.zerowidth());
                cells.push_back(std::move(cell));
            }
        }
    }
    m_geometry = GridGeometry { bounds, content.display_offset, cell_width, cell_height };

    m_line_cache.begin_frame();
    element::RowContext context { &theme, frame.origin.x, frame.origin.y, cell_width, cell_height,
                                  font_size, content.display_offset, content.selection };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto row = element::layout_row(rows[r], r, context);
        for (auto const& q : row.backgrounds)
            frame.backgrounds.push_back(quad_of(q));
        for (auto const& q : row.overlays)
            frame.overlays.push_back(quad_of(q));
        if (row.text) {
            auto const& shaped = m_line_cache.get_or_shape(*row.text, [&](element::RowText const& text) {
                auto const runs = runs_of(text, settings.font);
                return text_system.shape_line(text.text, text.font_size, runs);
            });
            frame.rows.emplace_back(r, shaped);
        }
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
    if (cursor_row >= 0 && static_cast<std::size_t>(cursor_row) < rows.size()
        && content.cursor.point.column.value < rows[cursor_row].size())
        cursor.cell = &rows[cursor_row][content.cursor.point.column.value];
    frame.cursor = element::layout_cursor(cursor, settings.cursor, context, size.rows);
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
    for (auto const& quad : layout.overlays)
        window.paint_quad(quad);
    for (auto const& [row, shaped] : layout.rows)
        ui::paint_line(window, *shaped,
                       { layout.origin.x, layout.origin.y + static_cast<float>(row) * layout.line_height },
                       layout.line_height);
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

ui::AnyElement TerminalPane::render(ui::Window& window, Cx& cx)
{
    auto const& theme = *m_core.theme;
    bool const focused = m_focus.is_focused(window);
    auto weak = cx.weak_entity();
    auto frame = std::make_shared<FrameLayout>();

    auto grid = ui::canvas(
                    [weak, frame, focused](ui::Bounds bounds, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx&) {
                            *frame = pane.layout_grid(bounds, focused, w);
                        });
                    },
                    [frame](ui::Bounds, ui::Window& w, ui::App&) { paint_grid(*frame, w); })
                    .size_full();

    auto root = ui::div()
                    .id("terminal-pane")
                    .size_full()
                    .relative_position()
                    .overflow_hidden()
                    .key_context("Terminal")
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
                    .child(std::move(grid));

    // The badge reads the display offset now, under the lock: the last layout's offset is a frame
    // old and would show the position before the scroll that caused this repaint.
    std::size_t display_offset = 0;
    if (m_session) {
        auto terminal = m_session->terminal()->lock();
        display_offset = terminal->display_offset();
    }
    if (display_offset > 0 && m_core.exit_state.running()) {
        auto const dim = element::blend(theme.foreground, theme.background, 0.45f);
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
    if (m_core.bell_flash_until && window.app().now() < *m_core.bell_flash_until) {
        auto flash = theme.foreground;
        flash.a = 0.12f;
        root = std::move(root).child(ui::div().absolute().inset(ui::px(0)).bg(to_ui(flash)));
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
