// The pane area: the shown tab's split tree as nested rows and columns in the proportions of its
// ratios, one-pixel dividers with their grab strips, and around every pane a border telling focus,
// a failed command, broadcasting or a known ssh host. A pure function of the root view's state.

#include "chrome/chrome.hpp"
#include "app/quorvex.hpp"
#include "terminal/foreground.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"

#include <cmath>
#include <fnmatch.h>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

// The accent of the first [[ssh.hosts]] entry whose pattern matches the host, when it parses.
std::optional<config::HslColor> ssh_accent(config::Config const& config, std::string const& host)
{
    // Host names are case-insensitive, so the patterns match without regard to ASCII case.
    auto const accent = terminal::ssh_host_accent(config.ssh.hosts, host);
    // A host without a matching accent and an accent that does not parse both give no value, so
    // either pane is drawn as if its host were not configured.
    if (!accent)
        return std::nullopt;
    return config::theme::parse_hex_color(*accent);
}

}

// Recurses through the splits and draws a pane at each leaf. `path` holds the child indices from
// the starting node down, so the first child of the second child adds 1 and then 0; the dividers
// need it to name their split. The focus arguments pass down unchanged.
ui::AnyElement Quorvex::render_pane_tree(PaneNode const& node, PanePath const& path, ui::Rgba focus_color,
                                         std::optional<ui::FocusId> focused, Cx& cx)
{
    auto const& theme = *m_theme;
    if (auto const* split = node.if_split()) {
        auto const divider_color = chrome::blend(theme.foreground, theme.background, 0.72f);
        auto container = ui::div().size_full().min_w(ui::px(0)).min_h(ui::px(0)).flex();
        container = split->axis == Axis::Horizontal ? std::move(container).flex_row() : std::move(container).flex_col();
        auto const n = split->children.size();
        for (std::size_t i = 0; i < n; ++i) {
            // Divider i - 1 lies between children i - 1 and i, so three children get dividers 0
            // and 1, and a single child gets none.
            if (i > 0)
                container = std::move(container).child(render_split_divider(path, i - 1, split->axis, divider_color));
            // A child without a stored ratio gets an equal share: with three children and two
            // ratios, the third weighs 1/3.
            float r = split->ratios.size() > i ? split->ratios[i] : 1.0f / float(n);
            // The test is negated because comparisons with NaN are false; `r <= 0.0001f` would let
            // NaN through.
            if (!(r > 0.0001f))
                r = 0.0001f; // zero, negative and NaN weights
            auto child_path = path;
            child_path.push_back(i);
            // With a basis of 0 the ratios alone divide the space left by the dividers: 0.75 and
            // 0.25 across 401 pixels give 300 and 100 beside the one-pixel line. The zero minimum
            // sizes keep a pane's content from upsetting those shares.
            container = std::move(container).child(ui::div()
                                                       .id(ui::ElementId("pane-slot", std::int64_t(i)))
                                                       .min_w(ui::px(0))
                                                       .min_h(ui::px(0))
                                                       .overflow_hidden()
                                                       .flex_grow(r)
                                                       .flex_shrink(1)
                                                       .flex_basis(ui::px(0))
                                                       .child(render_pane_tree(split->children[i], child_path, focus_color, focused, cx)));
        }
        return ui::into_element(std::move(container));
    }

    auto const id = node.pane();
    auto it = m_panes.find(id);
    // A leaf without a live view draws nothing, but the slot around it keeps its share, so its
    // siblings do not move.
    if (it == m_panes.end())
        return ui::empty_element();
    auto const& view = cx.app().read(it->second);
    auto const& tab = m_model->shown_tab();
    bool const is_focused = focused && *focused == view.focus_handle().id();
    // Counts the panes of the tab's whole tree, since `node` is a single leaf here.
    auto const count = panes::leaves(tab.root).size();
    // A lone pane needs no ring unless the open drawer could hold the focus instead.
    bool const ring = is_focused && (count >= 2 || m_drawer_open);
    auto flash = m_flash_until.find(id);
    // The deadline is checked because an entry outlives it: handle_terminal_event sets it 1500 ms
    // ahead but erases expired entries only after 1600 ms.
    bool const flashing = flash != m_flash_until.end() && cx.app().now() < flash->second;

    auto const red = theme.ansi[1];
    std::optional<config::HslColor> accent;
    if (auto const& host = view.core().ssh_host)
        accent = ssh_accent(*m_config, *host);

    ui::Rgba border = ui::Rgba::transparent();
    // The first match wins: a failure flash, then broadcasting, then the ssh accent, then the
    // focus ring. A focused pane on a known host thus shows the accent, not the focus colour. With
    // no match the border stays transparent but keeps its pixel, so the content does not shift
    // when a colour appears.
    if (flashing || (tab.broadcast && is_focused))
        border = chrome::to_ui(red);
    else if (tab.broadcast)
        border = chrome::blend(red, theme.background, 0.4f);
    else if (accent && is_focused)
        border = chrome::to_ui(*accent);
    else if (accent)
        border = chrome::blend(*accent, theme.background, 0.35f);
    else if (ring)
        border = focus_color;

    // A configured 0 becomes 0.05, so the pane stays faintly visible; 1 or more turns dimming off.
    float const o = std::clamp(m_config->window.inactive_pane_opacity, 0.05f, 1.0f);
    // Goes by the tab's active pane, not keyboard focus, so that pane stays bright while the focus
    // is elsewhere in the window.
    bool const dimmed = count >= 2 && !tab.zoomed && tab.active_pane != id && o < 1.0f;

    auto inner = ui::div().size_full().child(ui::cached_view(it->second).size_full());
    // Only the content fades; the border and background around it keep their strength.
    if (dimmed)
        inner = std::move(inner).opacity(o);
    return ui::into_element(ui::div()
                                .id(ui::ElementId("pane", std::int64_t(id)))
                                .size_full()
                                .relative_position()
                                .overflow_hidden()
                                .bg(chrome::times_alpha(chrome::to_ui(theme.background), chrome::opacity_factor(*m_config)))
                                .border(1)
                                .border_color(border)
                                .child(std::move(inner)));
}

ui::AnyElement Quorvex::render_split_divider(PanePath const& path, std::size_t index, Axis axis, ui::Rgba color)
{
    bool const horizontal = axis == Axis::Horizontal;
    auto line = ui::div()
                    .id(ui::ElementId("divider", std::int64_t(index)))
                    .flex_none()
                    .relative_position()
                    .bg(color);
    line = horizontal ? std::move(line).w(ui::px(1)).h_full() : std::move(line).w_full().h(ui::px(1));
    bool const grabbable = !m_divider_drag && !m_app_menu_open && !m_workspace_menu;
    // During a drag or with a menu open the line is still drawn, so the layout holds, but it
    // cannot be grabbed.
    if (!grabbable)
        return ui::into_element(std::move(line));
    // The handlers run after this drawing, so the path is captured by value; the caller's copy is
    // gone by then.
    auto strip = ui::div()
                     .id("divider-grab")
                     .absolute()
                     .on_mouse_down(ui::MouseButton::Left,
                                    [weak = m_self, path, index, axis](ui::MouseDownEvent const& e, ui::Window& w, ui::App& app) {
                                        // The strip reaches over the neighbouring panes, so
                                        // without this the press could act on them too.
                                        w.stop_propagation();
                                        weak.update(app, [&](Quorvex& root, Cx& cx) {
                                            root.start_divider_drag(path, index, axis, e.position, cx);
                                        });
                                    })
                     // A release that comes with the press, before the capture layer is drawn
                     // (a click as fast as a tool's), would otherwise leave the divider
                     // following the pointer until the next click.
                     .capture_mouse_up(ui::MouseButton::Left, [weak = m_self](ui::MouseUpEvent const&, ui::Window&, ui::App& app) {
                         weak.update(app, [](Quorvex& root, Cx& cx) { root.end_pointer_drags(cx); });
                     });
    // Seven pixels starting at -3 cover the one-pixel line and three pixels on either side. The
    // offsets count from the line, which is positioned relative for this.
    if (horizontal)
        strip = std::move(strip).left(ui::px(-3)).top(ui::px(0)).bottom(ui::px(0)).w(ui::px(7)).cursor(ui::CursorStyle::ResizeLeftRight);
    else
        strip = std::move(strip).top(ui::px(-3)).left(ui::px(0)).right(ui::px(0)).h(ui::px(7)).cursor(ui::CursorStyle::ResizeUpDown);
    return ui::into_element(std::move(line).child(std::move(strip)));
}

}
