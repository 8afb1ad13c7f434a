// The workspace context menu: a right press on a workspace row opens four commands for that
// workspace at the pointer (rename, pin or unpin, edit startup commands, delete). A press outside
// the box closes it and goes on to what lies beneath, so the same click also acts there.

#include "chrome/chrome.hpp"
#include "chrome/panel.hpp"
#include "app/quorvex.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"

#include <algorithm>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

constexpr float box_width = 200;
// Room assumed for the box's height when keeping it inside the window.
constexpr float box_height = 130;
constexpr float edge_margin = 8;

}

void Quorvex::open_workspace_menu(std::size_t workspace, ui::Point anchor, Cx& cx)
{
    m_model->select_workspace(workspace);
    m_workspace_menu = WorkspaceMenu { workspace, anchor };
    cx.notify();
}

ui::Div Quorvex::render_menu_item(ui::Rgba hover, ui::ElementId id, std::string label)
{
    return ui::div()
        .id(std::move(id))
        .p_x(ui::rems(0.75f))
        .p_y(ui::rems(0.25f))
        .rounded(ui::rems(0.25f))
        .cursor_pointer()
        .hover([hover](ui::Style& s) { s.background = hover; })
        .child(ui::text(std::move(label)));
}

std::optional<ui::AnyElement> Quorvex::render_workspace_menu(ui::Window& window, Cx& cx)
{
    if (!m_workspace_menu)
        return std::nullopt;
    auto const menu = *m_workspace_menu;
    auto const& workspaces = m_model->workspaces();
    // The list shrank since the menu opened: nothing to show until a row opens it again.
    if (menu.workspace >= workspaces.size())
        return ui::into_element(ui::div().id("ws-menu-gone"));

    auto const& theme = *m_theme;
    auto const weak = cx.weak_entity();
    auto const fill = chrome::blend(theme.background, config::HslColor { 0, 0, 0, 1 }, 0.2f);
    auto const border = chrome::blend(theme.foreground, theme.background, 0.8f);
    auto const hover = chrome::to_ui(theme.selection_bg).with_alpha(0.6f);
    std::size_t const i = menu.workspace;

    // Each row closes the menu first, then acts on workspace i.
    auto act = [weak](auto effect) {
        return [weak, effect](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
            weak.update(app, [&](Quorvex& q, Cx& c) {
                q.m_workspace_menu.reset();
                effect(q, w, c);
                c.notify();
            });
        };
    };

    auto const size = window.content_size();
    float const left = std::min(menu.anchor.x, size.width - box_width - edge_margin);
    float const top = std::min(menu.anchor.y, size.height - box_height - edge_margin);
    auto box = chrome::panel(ui::div()
                                 .id("ws-menu")
                                 .absolute()
                                 .left(ui::px(left))
                                 .top(ui::px(top))
                                 .w(ui::px(box_width))
                                 .p(ui::rems(0.25f))
                                 .rounded(ui::rems(0.375f)),
                             border, fill)
                   .flex()
                   .flex_col()
                   .text_size(ui::px(13))
                   .text_color(chrome::to_ui(theme.foreground))
                   .on_mouse_down(ui::MouseButton::Left, [](ui::MouseDownEvent const&, ui::Window& w, ui::App&) { w.stop_propagation(); })
                   .child(render_menu_item(hover, "ws-menu-rename", "Rename")
                              .on_mouse_down(ui::MouseButton::Left, act([i](Quorvex& q, ui::Window& w, Cx& c) {
                                  q.m_model->select_workspace(i);
                                  w.focus(q.m_workspaces_focus);
                                  q.prompt_rename_workspace(i, c);
                              })))
                   .child(render_menu_item(hover, "ws-menu-pin", workspaces[i].pinned ? "Unpin" : "Pin")
                              .on_mouse_down(ui::MouseButton::Left, act([i](Quorvex& q, ui::Window&, Cx&) {
                                  if (i < q.m_model->workspaces().size())
                                      q.m_model->set_workspace_pinned(i, !q.m_model->workspaces()[i].pinned);
                              })))
                   .child(render_menu_item(hover, "ws-menu-startup", "Edit Startup Commands…")
                              .on_mouse_down(ui::MouseButton::Left, act([i](Quorvex& q, ui::Window& w, Cx& c) {
                                  q.m_model->select_workspace(i);
                                  // The panel takes focus first, so the editor gives it back.
                                  w.focus(q.m_workspaces_focus);
                                  q.open_startup_editor(i, c);
                              })))
                   .child(ui::div().h(ui::px(1)).m_y(ui::rems(0.25f)).bg(border))
                   .child(render_menu_item(hover, "ws-menu-delete", "Delete")
                              .text_color(chrome::to_ui(theme.ansi[1]))
                              .on_mouse_down(ui::MouseButton::Left, act([i](Quorvex& q, ui::Window& w, Cx&) {
                                  q.m_model->select_workspace(i);
                                  q.m_pending_delete_workspace = true;
                                  w.focus(q.m_workspaces_focus);
                              })));

    // Closes the menu and lets the press go on to what lies beneath.
    auto close = [weak](ui::MouseDownEvent const&, ui::Window&, ui::App& app) {
        weak.update(app, [](Quorvex& q, Cx& c) {
            q.m_workspace_menu.reset();
            c.notify();
        });
    };
    return ui::into_element(ui::div()
                                .id("ws-menu-backdrop")
                                .absolute()
                                .inset(ui::px(0))
                                .on_mouse_down(ui::MouseButton::Left, close)
                                .on_mouse_down(ui::MouseButton::Right, close)
                                .child(std::move(box)));
}

}
