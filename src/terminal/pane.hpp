#pragma once
// TerminalPane: the view of one pane. A framework entity that owns one terminal session and
// everything between that session and the screen: it handles the session's events in batches,
// encodes keys and pastes, applies settings and font zoom, restarts an exited shell and draws its
// grid through TerminalElement. It reports upward only by emitting TerminalPaneEvent.
//
// Main thread only; every field changes inside an update of the entity. The terminal model is
// shared with the session's reader/writer thread behind its fair lock, taken briefly and never
// across an emission or a write to the session.

#include "config/schema.hpp"
#include "config/theme.hpp"
#include "terminal/event_batch.hpp"
#include "terminal/grid_layout.hpp"
#include "terminal/keys.hpp"
#include "terminal/pane_event.hpp"
#include "terminal/paste.hpp"
#include "terminal/pty_handle.hpp"
#include "terminal/row_cache.hpp"
#include "terminal/terminal_pane_event.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/text_system.hpp"
#include "ui/window.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::terminal {

// Bounds, display offset and cell size of the last layout, read by the mouse handling.
struct GridGeometry {
    ui::Bounds bounds;
    std::uint64_t display_offset { 0 };
    float cell_width { 8 };
    float cell_height { 17 };
};

struct PaneOptions {
    std::shared_ptr<config::Config const> config;
    std::shared_ptr<config::Theme const> theme;
    std::string start_directory;
    // Run instead of the shell: program, then arguments.
    std::optional<std::vector<std::string>> launch_command;
    // Starts a bell sound (the notifications module's player thread); none, or Unavailable,
    // makes a bell with [bell] sound flash instead.
    std::function<BellSound()> ring_bell;
};

// "▲ {} lines above" with the count's digits grouped by threes ("1,234").
[[nodiscard]] std::string lines_above_text(std::uint64_t lines);

class TerminalPane {
public:
    // Builds the pane and starts its session, its event task and its blink task. A session that
    // cannot start leaves the pane without one, its title the failure and its exit state ended.
    static ui::Entity<TerminalPane> create(ui::App& app, PaneOptions options);

    TerminalPane(TerminalPane&&) noexcept = default;
    TerminalPane& operator=(TerminalPane&&) noexcept = default;
    ~TerminalPane() = default;

    ui::AnyElement render(ui::Window& window, ui::Context<TerminalPane>& cx);

    // The key listener's work: routes, encodes and writes a key. True when the key was used.
    bool on_key_down(KeyPress const& press, ui::Context<TerminalPane>& cx);
    // Types bytes into the session and scrolls the view to the bottom.
    void write_input(std::string_view bytes);
    void paste(std::string text, ui::Context<TerminalPane>& cx);
    void insert_text(std::string_view path, PathForm form, ui::Context<TerminalPane>& cx);

    void apply_config(std::shared_ptr<config::Config const> config,
                      std::shared_ptr<config::Theme const> theme, ui::Context<TerminalPane>& cx);
    void adjust_font_size(float step, ui::Context<TerminalPane>& cx);
    void reset_font_size(ui::Context<TerminalPane>& cx);
    void restart(ui::Context<TerminalPane>& cx);

    // Runs one batch of session events in order.
    void handle_event_batch(std::vector<PaneEvent> batch, ui::Context<TerminalPane>& cx);

    [[nodiscard]] std::string const& title() const { return m_core.title; }
    [[nodiscard]] ExitState exit_state() const { return m_core.exit_state; }
    [[nodiscard]] std::optional<std::string> const& cwd() const { return m_core.cwd; }
    [[nodiscard]] PaneCore const& core() const { return m_core; }
    [[nodiscard]] element::GridDimensions const& grid_dimensions() const { return m_grid; }
    [[nodiscard]] std::optional<GridGeometry> const& geometry() const { return m_geometry; }
    [[nodiscard]] float zoom_delta() const { return m_zoom_delta; }
    [[nodiscard]] PtyHandle const* session() const { return m_session.get(); }
    [[nodiscard]] ui::FocusHandle const& focus_handle() const { return m_focus; }
    void set_broadcast(bool on) { m_broadcast = on; }

    // What the grid element paints, prepared in its layout pass.
    struct FrameLayout {
        std::vector<ui::Quad> backgrounds;
        std::vector<ui::Quad> overlays;
        std::vector<std::pair<std::size_t, std::shared_ptr<ui::ShapedLine const>>> rows;
        std::optional<element::CursorLayout> cursor;
        std::shared_ptr<ui::ShapedLine const> cursor_text;
        ui::Point origin;
        float line_height { 17 };
    };
    // The grid element's layout pass (prepaint): keeps the terminal and the pseudo-terminal at
    // the box's size, then copies the visible cells under the terminal lock and lays them out.
    [[nodiscard]] FrameLayout layout_grid(ui::Bounds bounds, bool focused, ui::Window& window);
    static void paint_grid(FrameLayout const& layout, ui::Window& window);

    TerminalPane() = default;

private:
    friend class PaneContextEffects;
    void start_session(ui::Context<TerminalPane>& cx);
    void scroll_to_bottom();
    void schedule_blink(ui::Context<TerminalPane>& cx);
    void write_key_bytes(std::string bytes, bool plain_enter, ui::Context<TerminalPane>& cx);

    PaneCore m_core;
    std::unique_ptr<PtyHandle> m_session;
    std::string m_start_directory;
    std::optional<std::vector<std::string>> m_launch_command;
    ui::FocusHandle m_focus;
    std::optional<GridGeometry> m_geometry;
    element::GridDimensions m_grid;
    float m_zoom_delta { 0 };
    bool m_broadcast { false };
    bool m_copy_mode { false }; // copy mode itself lives elsewhere; paste and keys consult it
    // Whether the last frame drew a cursor that the blink phase can hide: focused, shown, in a
    // blinking style and not in vi mode. Blink ticks repaint only then, so a silent pane with a
    // steady cursor draws no frames at all.
    bool m_cursor_blinks { true };
    element::RowCache<std::shared_ptr<ui::ShapedLine const>> m_line_cache;
    std::function<BellSound()> m_ring_bell;
    // The pane's end of the session's event channel; its notifier holds it weakly.
    std::shared_ptr<PaneEventReceiver> m_events;
};

}
