// The drawer: the left column of the body row with the file tree on top and the workspaces panel
// below, its width, and the root element's handlers of the drawer toggle and the focus moves
// between panes, tree and workspaces panel. Also the two pointer drags of
// the window: the drawer's edge and a divider between split panes, both through a full-window
// layer that takes the pointer until the button is released.
//
// The file tree itself is its own view (src/tree), drawn in the drawer's upper half.

#include "chrome/chrome.hpp"
#include "app/quorvex.hpp"
#include "app/window_geometry.hpp"
#include "keymap/registration.hpp"
#include "ui/elements.hpp"
#include "ui/in_update.hpp"

#include <algorithm>
#include <cmath>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;
template<typename T>
using Act = keymap::UiAction<T>;

}

float Quorvex::drawn_drawer_width(float window_width) const
{
    if (!m_drawer_width)
        return static_cast<float>(m_config->tree.width);
    return clamp_drawer_width(*m_drawer_width, window_width);
}

void Quorvex::focus_active_pane()
{
    focus_pane(m_model->active_pane());
}

void Quorvex::set_drawer_open(bool open)
{
    m_drawer_open = open;
    if (m_tree)
        m_tree.update(*m_app, [&](tree::FileTree& tree, tree::FileTree::Cx& cx) { tree.set_shown(open, cx); });
}

void Quorvex::toggle_drawer(Cx& cx)
{
    set_drawer_open(!m_drawer_open);
    // Hiding the drawer must not leave focus on the hidden tree; the panel keeps it, as said.
    if (auto* w = window(); w && !m_drawer_open && m_tree_focus.is_focused(*w))
        focus_active_pane();
    cx.notify();
}

void Quorvex::focus_workspaces_panel(Cx& cx)
{
    set_drawer_open(true);
    m_model->select_workspace(m_model->active_workspace());
    if (auto* w = window())
        w->focus(m_workspaces_focus);
    cx.notify();
}

ui::AnyElement Quorvex::render_drawer(ui::Window& window, Cx& cx)
{
    auto const& theme = *m_theme;
    float const width = drawn_drawer_width(window.content_size().width);
    auto column = ui::div()
                      .id("drawer")
                      .flex_none()
                      .h_full()
                      .overflow_hidden()
                      .flex()
                      .flex_col()
                      .w(ui::px(m_drawer_open ? width : 0));
    if (!m_drawer_open)
        return ui::into_element(std::move(column));

    bool const drawer_focused = m_tree_focus.is_focused(window) || m_workspaces_focus.is_focused(window);
    auto const border = drawer_focused ? chrome::to_ui(theme.ansi[4])
                                       : chrome::blend(theme.foreground, theme.background, 0.85f);
    auto const panel_fill = chrome::times_alpha(chrome::to_ui(theme.background), chrome::opacity_factor(*m_config));
    // The header leaves room at its left edge for the window's own controls when no status bar
    // sits above it; written only on change, so the tree does not repaint with every frame.
    bool const inset = !status_on_top();
    if (m_tree && m_tree.read(cx.app()).header_inset != inset) {
        m_tree.update(cx.app(), [&](tree::FileTree& t, tree::FileTree::Cx& c) {
            t.header_inset = inset;
            c.notify();
        });
    }
    auto tree = ui::div().id("file-tree-box").flex_1().min_h(ui::px(0)).overflow_hidden();
    if (m_tree)
        tree = std::move(tree).child(ui::view(m_tree));
    return ui::into_element(std::move(column)
                                .border_r(1)
                                .border_color(border)
                                .child(std::move(tree))
                                .child(ui::div().flex_1().min_h(ui::px(0)).flex().flex_col().bg(panel_fill).child(
                                    render_workspaces_panel(window, cx))));
}

std::optional<ui::AnyElement> Quorvex::render_drawer_resize_handle(ui::Window& window, Cx& cx)
{
    if (!m_drawer_open || m_overlay || m_app_menu_open || m_workspace_menu)
        return std::nullopt;
    float const width = drawn_drawer_width(window.content_size().width);
    auto const weak = cx.weak_entity();
    return ui::into_element(
        ui::div()
            .id("drawer-resize")
            .absolute()
            .top(ui::px(0))
            .bottom(ui::px(0))
            .left(ui::px(width - 4))
            .w(ui::px(7))
            .cursor(ui::CursorStyle::ResizeLeftRight)
            .on_mouse_down(ui::MouseButton::Left, [weak](ui::MouseDownEvent const& e, ui::Window& w, ui::App& app) {
                w.stop_propagation();
                weak.update(app, [&](Quorvex& q, Cx& c) {
                    if (e.click_count > 1) {
                        // A double click gives the width back to the settings.
                        q.m_drawer_width.reset();
                        q.save_window_geometry();
                    } else {
                        q.m_drawer_resizing = true;
                    }
                    c.notify();
                });
            })
            // A release that comes with the press, before the capture layer is drawn (a click
            // as fast as a tool's), would otherwise leave the edge following the pointer.
            .capture_mouse_up(ui::MouseButton::Left, [weak](ui::MouseUpEvent const&, ui::Window&, ui::App& app) {
                weak.update(app, [](Quorvex& q, Cx& c) { q.end_pointer_drags(c); });
            }));
}

namespace {

// The split reached from `root` by `path`; none when a step meets a leaf or a missing child.
PaneSplit const* split_at(PaneNode const& root, PanePath const& path)
{
    PaneNode const* node = &root;
    for (std::size_t step : path) {
        auto const* split = node->if_split();
        if (!split || step >= split->children.size())
            return nullptr;
        node = &split->children[step];
    }
    return node->if_split();
}

}

void Quorvex::start_divider_drag(PanePath const& path, std::size_t index, Axis axis, ui::Point pointer, Cx& cx)
{
    auto const* split = split_at(m_model->shown_tab().root, path);
    if (!split || index + 1 >= split->children.size() || split->ratios.size() != split->children.size())
        return;
    // The child left of (or above) the divider tells how long the split is: the span of all its
    // panes along the axis, since a nested split on the same axis shares that length among them.
    auto const beside = panes::leaves(split->children[index]);
    if (beside.empty() || !m_panes.contains(beside.front()))
        return;
    bool const horizontal = axis == Axis::Horizontal;
    std::optional<std::pair<float, float>> span;
    for (auto leaf : beside) {
        auto const b = pane_bounds(leaf);
        if (!b)
            return;
        float const start = horizontal ? b->x : b->y;
        float const end = start + (horizontal ? b->width : b->height);
        span = span ? std::pair { std::min(span->first, start), std::max(span->second, end) } : std::pair { start, end };
    }
    auto const cell = pane_cell_size(beside.front());
    if (!span || cell.width <= 0 || cell.height <= 0)
        return;
    float const extent = (span->second - span->first + 2) / split->ratios[index];
    if (!std::isfinite(extent) || extent <= 0)
        return;
    auto const& padding = m_config->window.padding;
    float const least = horizontal ? 2 * padding.x + 20 * cell.width + 2 : 2 * padding.y + 3 * cell.height + 2;
    m_divider_drag = DividerDrag { path, index, axis, split->ratios, horizontal ? pointer.x : pointer.y,
                                   extent, std::min(least / extent, 0.45f) };
    cx.notify();
}

std::optional<ui::AnyElement> Quorvex::render_drag_capture(Cx& cx)
{
    if (!m_drawer_resizing && !m_divider_drag)
        return std::nullopt;
    auto const weak = cx.weak_entity();
    bool const up_down = !m_drawer_resizing && m_divider_drag->axis == Axis::Vertical;
    // Covers the whole window while the drawer edge or a divider is dragged, so nothing beneath
    // reacts, and ends the drag on a release anywhere.
    return ui::into_element(
        ui::div()
            .id("drag-capture")
            .absolute()
            .inset(ui::px(0))
            .occlude()
            .cursor(up_down ? ui::CursorStyle::ResizeUpDown : ui::CursorStyle::ResizeLeftRight)
            .on_mouse_move([weak](ui::MouseMoveEvent const& e, ui::Window& w, ui::App& app) {
                weak.update(app, [&](Quorvex& q, Cx& c) {
                    if (q.m_drawer_resizing) {
                        q.m_drawer_width = clamp_drawer_width(e.position.x, w.content_size().width);
                        c.notify();
                        return;
                    }
                    if (!q.m_divider_drag)
                        return;
                    auto const& drag = *q.m_divider_drag;
                    auto const* split = split_at(q.m_model->shown_tab().root, drag.path);
                    if (!split || drag.index + 1 >= split->ratios.size())
                        return;
                    float const position = drag.axis == Axis::Horizontal ? e.position.x : e.position.y;
                    // Measured from where the divider stood at the press, so the move never
                    // drifts by summing small steps; a split whose children changed since then
                    // only takes the move.
                    q.m_model->drag_divider(drag.path, drag.path.size(), drag.index, (position - drag.start) / drag.extent,
                                            drag.min_fraction, drag.ratios);
                });
            })
            .capture_mouse_up(ui::MouseButton::Left, [weak](ui::MouseUpEvent const&, ui::Window&, ui::App& app) {
                weak.update(app, [](Quorvex& q, Cx& c) { q.end_pointer_drags(c); });
            }));
}

void Quorvex::end_pointer_drags(Cx& cx)
{
    if (m_drawer_resizing) {
        m_drawer_resizing = false;
        save_window_geometry();
        cx.notify();
    }
    if (m_divider_drag) {
        m_divider_drag.reset();
        m_model->end_divider_drag();
        cx.notify();
    }
}

ui::Div Quorvex::attach_drawer_actions(ui::Div root, Cx& cx)
{
    auto const weak = cx.weak_entity();
    return std::move(root)
        .on_action<Act<ToggleDrawer>>(ui::in_update(weak, [](Quorvex& q, Cx& c) { q.toggle_drawer(c); }))
        .on_action<Act<FocusTree>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
            q.focus_tree_in_drawer();
            c.notify();
        }))
        .on_action<Act<FocusTerminal>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
            q.focus_active_pane();
            c.notify();
        }))
        .on_action<Act<FocusToggle>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
            auto* w = q.window();
            if (w && q.m_tree_focus.is_focused(*w))
                q.focus_active_pane();
            else
                q.focus_tree_in_drawer();
            c.notify();
        }))
        .on_action<Act<FocusWorkspaces>>(ui::in_update(weak, [](Quorvex& q, Cx& c) { q.focus_workspaces_panel(c); }));
}

}
