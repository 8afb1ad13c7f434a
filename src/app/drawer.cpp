// The drawer: the left column of the body row with the file tree on top and the workspaces panel
// below, its width, and the root element's handlers of the drawer actions and of the actions
// that open an overlay (renaming the tab, closing the other panes, the startup command).
//
// The file tree itself lives elsewhere; until it is placed here the drawer shows an empty area
// that takes keyboard focus under the "FileTree" key context, so focus can move to the tree and
// back with the same keys.

#include "app/chrome.hpp"
#include "app/quorvex.hpp"
#include "keymap/registration.hpp"
#include "ui/elements.hpp"

#include <algorithm>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;
template<typename T>
using Act = keymap::UiAction<T>;

constexpr float smallest_drawer_width = 160;
constexpr float room_for_panes = 240;

}

float Quorvex::drawn_drawer_width(float window_width) const
{
    if (!m_drawer_width)
        return static_cast<float>(m_config->tree.width);
    float const largest = std::max(window_width - room_for_panes, smallest_drawer_width);
    return std::min(std::max(smallest_drawer_width, *m_drawer_width), largest);
}

void Quorvex::focus_active_pane()
{
    focus_pane(m_model->active_pane());
}

void Quorvex::toggle_drawer(Cx& cx)
{
    m_drawer_open = !m_drawer_open;
    // Hiding the drawer must not leave focus on the hidden tree; the panel keeps it, as said.
    if (auto* w = window(); w && !m_drawer_open && m_tree_focus.is_focused(*w))
        focus_active_pane();
    cx.notify();
}

void Quorvex::focus_workspaces_panel(Cx& cx)
{
    m_drawer_open = true;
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
    auto tree = ui::div()
                    .id("file-tree")
                    .key_context("FileTree")
                    .track_focus(m_tree_focus)
                    .flex_1()
                    .min_h(ui::px(0))
                    .overflow_hidden();
    return ui::into_element(std::move(column)
                                .border_r(1)
                                .border_color(border)
                                .child(std::move(tree))
                                .child(ui::div().flex_1().min_h(ui::px(0)).flex().flex_col().bg(panel_fill).child(
                                    render_workspaces_panel(window, cx))));
}

std::optional<ui::AnyElement> Quorvex::render_drawer_resize_handle(ui::Window& window, Cx& cx)
{
    if (!m_drawer_open || m_overlay)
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
            }));
}

std::optional<ui::AnyElement> Quorvex::render_drag_capture(Cx& cx)
{
    if (!m_drawer_resizing)
        return std::nullopt;
    auto const weak = cx.weak_entity();
    // Covers the whole window while the drawer edge is dragged, so nothing beneath reacts, and
    // ends the drag on a release anywhere.
    return ui::into_element(
        ui::div()
            .id("drag-capture")
            .absolute()
            .inset(ui::px(0))
            .occlude()
            .cursor(ui::CursorStyle::ResizeLeftRight)
            .on_mouse_move([weak](ui::MouseMoveEvent const& e, ui::Window& w, ui::App& app) {
                float const largest = std::max(w.content_size().width - room_for_panes, smallest_drawer_width);
                weak.update(app, [&](Quorvex& q, Cx& c) {
                    if (!q.m_drawer_resizing)
                        return;
                    q.m_drawer_width = std::min(std::max(smallest_drawer_width, e.position.x), largest);
                    c.notify();
                });
            })
            .capture_mouse_up(ui::MouseButton::Left, [weak](ui::MouseUpEvent const&, ui::Window&, ui::App& app) {
                weak.update(app, [](Quorvex& q, Cx& c) {
                    if (!q.m_drawer_resizing)
                        return;
                    q.m_drawer_resizing = false;
                    q.save_window_geometry();
                    c.notify();
                });
            }));
}

ui::Div Quorvex::attach_overlay_actions(ui::Div root, Cx& cx)
{
    auto const weak = cx.weak_entity();
    // Runs `f` on the root view inside its update; nothing once the view is gone.
    auto on = [weak](auto f) {
        return [weak, f](auto const&, ui::Window&, ui::App& app) {
            weak.update(app, [&](Quorvex& root, Cx& c) { f(root, c); });
        };
    };
    return std::move(root)
        .on_action<Act<RenameTab>>(on([](Quorvex& q, Cx& c) { q.prompt_rename_tab(q.model().shown_workspace().active_tab, c); }))
        .on_action<Act<SetStartupCommand>>(on([](Quorvex& q, Cx& c) { q.prompt_startup_command(c); }))
        .on_action<Act<ToggleDrawer>>(on([](Quorvex& q, Cx& c) { q.toggle_drawer(c); }))
        .on_action<Act<FocusTree>>(on([](Quorvex& q, Cx& c) {
            q.focus_tree_in_drawer();
            c.notify();
        }))
        .on_action<Act<FocusTerminal>>(on([](Quorvex& q, Cx& c) {
            q.focus_active_pane();
            c.notify();
        }))
        .on_action<Act<FocusToggle>>(on([](Quorvex& q, Cx& c) {
            auto* w = q.window();
            if (w && q.m_tree_focus.is_focused(*w))
                q.focus_active_pane();
            else
                q.focus_tree_in_drawer();
            c.notify();
        }))
        .on_action<Act<FocusWorkspaces>>(on([](Quorvex& q, Cx& c) { q.focus_workspaces_panel(c); }));
}

}
