// The workspaces panel of the drawer: a header with "+", one row per workspace (name, startup
// mark, pin mark, "×"), the question before a deletion, and the keyboard actions of the list.
// The active workspace's row is tinted; the selected row is highlighted while the panel holds
// keyboard focus. Deleting asks first: the panel switches to the "WorkspacesInput" key context,
// where the single-letter bindings rest, and the next key answers ("y" deletes, anything else
// cancels).

#include "chrome/chrome.hpp"
#include "chrome/panel.hpp"
#include "app/quorvex.hpp"
#include "keymap/registration.hpp"
#include "ui/elements.hpp"
#include "ui/in_update.hpp"

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;
template<typename T>
using Act = keymap::UiAction<T>;

// These bytes are the UTF-8 form of a private-use code point, so what appears depends on the font
// that draws it.
constexpr std::string_view pin_glyph = "\xef\x82\x8d"; // U+F08D

// What a dragged workspace row carries: its index when the drag began.
struct WorkspaceDrag {
    // A position, not an identity: the drop handler passes it to move_workspace as the source of
    // the move.
    std::size_t index { 0 };
};

// The card drawn under the pointer while a row is dragged. The framework draws it at the pointer
// less the grab offset; the card shifts back so its left edge stays in line with the rows and
// only follows the pointer up and down.
struct WsDragCard {
    std::string name;
    std::string font_family;
    // Shared ownership keeps the theme alive for as long as the card is drawn, even if the window
    // has moved on to another theme by then.
    std::shared_ptr<config::Theme const> theme;
    float width { 0 };
    // The horizontal grab offset that render adds back to cancel the pointer's sideways movement.
    float grab_x { 0 };
    bool pinned { false };

    // The framework puts the view's origin at the pointer less the grab offset, so the card's left
    // offset has to undo that. With the pointer at x 120 and a grab of 30, the origin is 90 and
    // the offset is 30 - 120 + 8 = -82, which lands the card at x 8, equal to the side margin of a
    // row. No vertical counterpart exists, so the card follows the pointer up and down.
    ui::AnyElement render(ui::Window& window, ui::Context<WsDragCard>&)
    {
        auto const blue = chrome::to_ui(theme->ansi[4]);
        auto card = chrome::panel(ui::div()
                                      .absolute()
                                      .top(ui::px(0))
                                      .left(ui::px(grab_x - window.mouse_position().x + 8))
                                      .w(ui::px(width))
                                      .h(ui::px(26))
                                      .p_x(ui::rems(0.5f))
                                      .rounded(ui::rems(0.375f)),
                                  blue.with_alpha(0.5f), chrome::blend(theme->background, theme->ansi[4], 0.2f))
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(ui::rems(0.5f))
                        .font_family(font_family)
                        .text_size(ui::px(13))
                        .text_color(chrome::to_ui(theme->foreground))
                        .child(ui::div().flex_1().min_w(ui::px(0)).overflow_hidden().truncate().child(ui::text(name)));
        // The builder methods consume the element, so it is moved in and the result assigned back;
        // a pinned row thus keeps its mark while it is dragged.
        if (pinned)
            card = std::move(card).child(ui::div().text_color(blue).child(ui::text(std::string(pin_glyph))));
        // The card is positioned absolutely, so this relatively positioned wrapper gives it an
        // origin to shift from and keeps the size of a row.
        return ui::into_element(ui::div().relative_position().w(ui::px(width)).h(ui::px(26)).child(std::move(card)));
    }
};

}

// Builds the whole element tree from the model's current state. The handlers run after this call
// has returned, so they capture the weak handle and plain indices instead of the local references,
// and read the model again when they fire.
ui::AnyElement Quorvex::render_workspaces_panel(ui::Window& window, Cx& cx)
{
    auto const& theme = *m_theme;
    // A weak handle lets the elements' handlers reach the view without keeping it alive.
    auto const weak = cx.weak_entity();
    // blend moves its first colour toward its second, so a larger factor is closer to the
    // background: header text at 0.3 stands out more than muted at 0.45, and the border colour at
    // 0.85 nearly disappears.
    auto const muted = chrome::blend(theme.foreground, theme.background, 0.45f);
    auto const header_text = chrome::blend(theme.foreground, theme.background, 0.3f);
    auto const faint = chrome::blend(theme.foreground, theme.background, 0.85f);
    auto const blue = chrome::to_ui(theme.ansi[4]);
    auto const yellow = chrome::to_ui(theme.ansi[3]);
    auto const selection = chrome::to_ui(theme.selection_bg);
    auto const foreground = chrome::to_ui(theme.foreground);
    bool const focused = m_workspaces_focus.is_focused(window);

    auto const& workspaces = m_model->workspaces();
    // Selected and active are separate: the selection is the row the keyboard actions work on,
    // while the active workspace only gets the tint. Moving the selection up or down does not open
    // anything.
    std::size_t const selected = m_model->selected_workspace();

    // The header does not shrink or grow, so the list below takes the remaining height. Its "+"
    // creates a workspace directly, whereas the WsAdd action goes through prompt_add_workspace.
    auto header = ui::div()
                      .id("ws-header")
                      .flex_none()
                      .flex()
                      .flex_row()
                      .items_center()
                      .p_x(ui::rems(0.75f))
                      .p_y(ui::rems(0.375f))
                      .border_t(1)
                      .border_b(1)
                      .border_color(faint)
                      .text_color(header_text)
                      .child(ui::div().flex_1().child(ui::text("Workspaces")))
                      .child(ui::div()
                                 .id("ws-add")
                                 .p_x(ui::rems(0.25f))
                                 .text_color(muted)
                                 .cursor_pointer()
                                 .on_mouse_down(ui::MouseButton::Left, ui::in_update(weak, [](Quorvex& q, Cx&) { q.m_model->new_workspace(); }))
                                 .child(ui::text("+")));

    // A row is the drawer less its side margins and the border.
    float const card_width = drawn_drawer_width(window.content_size().width) - 17;
    std::vector<ui::AnyElement> rows;
    // Each row's handlers keep the index it had when it was rendered. The list may have become
    // shorter by the time an event arrives, which is why the handlers that index the list
    // themselves check the bound again.
    for (std::size_t i = 0; i < workspaces.size(); ++i) {
        auto const& workspace = workspaces[i];
        bool const active = i == m_model->active_workspace();
        auto row = ui::div()
                       .id(ui::ElementId("workspace", static_cast<std::int64_t>(i)))
                       .flex_none()
                       .h(ui::px(26))
                       .m_x(ui::px(8))
                       .m_y(ui::rems(0.125f))
                       .p_x(ui::rems(0.5f))
                       .rounded(ui::rems(0.375f))
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(ui::rems(0.5f))
                       .cursor_pointer()
                       .text_color(active ? foreground : muted);
        // The selection wins over the tint when one row is both. Without keyboard focus the
        // selected row gets no highlight, and shows the tint only if it is also active.
        if (i == selected && focused)
            row = std::move(row).bg(selection);
        else if (active)
            row = std::move(row).bg(blue.with_alpha(0.16f));
        row = std::move(row)
                  // After the press is dispatched: the panel takes focus on a press inside
                  // it, and the pane of the clicked workspace must end up with it.
                  .on_mouse_down(ui::MouseButton::Left, ui::in_update(weak, [i](Quorvex&, Cx& c) {
                      // The bound is tested inside the deferred closure, because that is where the
                      // list is indexed and it may have changed since the press.
                      c.defer([i](Quorvex& q, Cx&) {
                          if (i >= q.m_model->workspaces().size())
                              return;
                          // Opens the tab the workspace itself records as active, so returning to
                          // a workspace does not reset it to its first tab.
                          q.m_model->show_tab(i, q.m_model->workspaces()[i].active_tab);
                          // Brings the keyboard selection along with the click, so the next up or
                          // down starts from the row that was clicked.
                          q.m_model->select_workspace(i);
                      });
                  }))
                  .on_mouse_down(ui::MouseButton::Right, [weak, i](ui::MouseDownEvent const& e, ui::Window&, ui::App& app) {
                      // Passes the pointer position along so that the menu can be placed where the
                      // press happened.
                      weak.update(app, [&](Quorvex& q, Cx& c) { q.open_workspace_menu(i, e.position, c); });
                  })
                  .on_drag<WorkspaceDrag>(WorkspaceDrag { i },
                                          [card_width, name = workspace.name, pinned = workspace.pinned, theme = m_theme,
                                           family = m_config->font.family.empty() ? std::string(config::default_font_family)
                                                                                   : m_config->font.family.front()](
                                              WorkspaceDrag const&, ui::Point grab, ui::Window&, ui::App& app) {
                                              // The card is an entity of its own, filled from
                                              // values captured when the row was rendered: name,
                                              // pin state, width, theme and the first configured
                                              // font family, or the default family when none is
                                              // configured. It therefore does not have to read the
                                              // model during the drag.
                                              auto card = app.new_entity<WsDragCard>([&](ui::Context<WsDragCard>&) {
                                                  return WsDragCard { name, family, theme, card_width, grab.x, pinned };
                                              });
                                              return ui::make_view(card);
                                          })
                  .on_drop<WorkspaceDrag>([weak, i](WorkspaceDrag const& dragged, ui::Window&, ui::App& app) {
                      // The dragged row's index is the source and this row's index the
                      // destination: dropping row 3 on row 1 calls move_workspace(3, 1).
                      weak.update(app, [&](Quorvex& q, Cx&) { q.m_model->move_workspace(dragged.index, i); });
                  })
                  .child(ui::div().flex_1().min_w(ui::px(0)).overflow_hidden().truncate().child(ui::text(workspace.name)));
        // The name's box takes the free width and truncates, so the marks added from here on stay
        // at the right edge: startup mark, pin, then the close button.
        if (m_model->workspace_has_startup_commands(workspace))
            row = std::move(row).child(ui::div().text_color(muted).child(ui::text("▸")));
        if (workspace.pinned)
            row = std::move(row).child(ui::div().id(ui::ElementId("workspace-pin", static_cast<std::int64_t>(i))).text_color(blue).child(ui::text(std::string(pin_glyph))));
        // The index is part of the id because every row has such a button and the ids must tell
        // them apart.
        row = std::move(row).child(ui::div()
                                       .id(ui::ElementId("workspace-close", static_cast<std::int64_t>(i)))
                                       .text_color(muted)
                                       .cursor_pointer()
                                       .on_mouse_down(ui::MouseButton::Left,
                                                      [weak, i](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
                                                          // The button lies inside the row, so without this
                                                          // the same press would also reach the row's own
                                                          // handler and open the workspace about to be closed.
                                                          w.stop_propagation();
                                                          weak.update(app, [&](Quorvex& q, Cx& c) {
                                                              if (i >= q.m_model->workspaces().size())
                                                                  return;
                                                              // An open question is about the selected row, and
                                                              // removing a row can change which workspace that is.
                                                              // Withdrawing it keeps a later "y" from answering
                                                              // for a different one.
                                                              q.m_pending_delete_workspace = false;
                                                              q.m_model->close_workspace(i);
                                                              c.notify();
                                                          });
                                                      })
                                       .child(ui::text("×")));
        rows.push_back(ui::into_element(std::move(row)));
    }

    // The key context is chosen at render time, so code that changes m_pending_delete_workspace
    // has to notify for the bindings to switch with it. The zero minimum height lets the panel
    // shrink below its content.
    auto panel = ui::div()
                     .id("workspaces")
                     .key_context(m_pending_delete_workspace ? "WorkspacesInput" : "Workspaces")
                     .track_focus(m_workspaces_focus)
                     .flex_1()
                     .min_h(ui::px(0))
                     .flex()
                     .flex_col()
                     .text_size(ui::px(13))
                     .on_key_down([weak](ui::KeyDownEvent const& e, ui::Window& w, ui::App& app) {
                         // Set inside the update and read after it, so a key is swallowed only if
                         // it answered the question; other keys travel on as usual.
                         bool used = false;
                         weak.update(app, [&](Quorvex& q, Cx& c) {
                             if (!q.m_pending_delete_workspace)
                                 return;
                             // Cleared before the key is examined, so whatever the answer, the
                             // question is asked once. "n" and "x" both end here without closing
                             // anything.
                             q.m_pending_delete_workspace = false;
                             if (e.keystroke.key == "y")
                                 q.m_model->close_workspace(q.m_model->selected_workspace());
                             used = true;
                             c.notify();
                         });
                         if (used)
                             w.stop_propagation();
                     })
                     .on_action<Act<WsDown>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
                         auto const count = q.m_model->workspaces().size();
                         // Stops at the last row instead of wrapping round: with 3 workspaces and
                         // row 2 selected, min(3, 2) leaves the selection at 2.
                         q.m_model->select_workspace(std::min(q.m_model->selected_workspace() + 1, count - 1));
                         c.notify();
                     }))
                     .on_action<Act<WsUp>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
                         auto const index = q.m_model->selected_workspace();
                         // Zero is handled apart because the index is unsigned, and subtracting 1
                         // from it would wrap to a huge value.
                         q.m_model->select_workspace(index == 0 ? 0 : index - 1);
                         c.notify();
                     }))
                     .on_action<Act<WsOpen>>(ui::in_update(weak, [](Quorvex& q, Cx&) {
                         auto const index = q.m_model->selected_workspace();
                         // The selection is checked against the current list before it is used as
                         // an index. Unlike the row's click handler this one needs no deferral,
                         // since no mouse press is moving the focus.
                         if (index >= q.m_model->workspaces().size())
                             return;
                         q.m_model->show_tab(index, q.m_model->workspaces()[index].active_tab);
                     }))
                     .on_action<Act<WsAdd>>(ui::in_update(weak, [](Quorvex& q, Cx& c) { q.prompt_add_workspace(c); }))
                     .on_action<Act<WsDelete>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
                         // Only raises the question; the closing happens in the key handler above.
                         // The target is not stored: both the question's text and the "y" answer
                         // read the selection.
                         q.m_pending_delete_workspace = true;
                         c.notify();
                     }))
                     .on_action<Act<WsRename>>(ui::in_update(weak, [](Quorvex& q, Cx& c) { q.prompt_rename_workspace(q.m_model->selected_workspace(), c); }))
                     .on_action<Act<WsTogglePersist>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
                         auto const index = q.m_model->selected_workspace();
                         if (index >= q.m_model->workspaces().size())
                             return;
                         // The new state is the opposite of the one read here, so the same key
                         // both pins and unpins.
                         q.m_model->set_workspace_pinned(index, !q.m_model->workspaces()[index].pinned);
                         c.notify();
                     }))
                     .on_action<Act<WsEditStartup>>(ui::in_update(weak, [](Quorvex& q, Cx& c) { q.open_startup_editor(q.m_model->selected_workspace(), c); }))
                     .on_action<Act<WsEscape>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
                         // Works in two stages: with a question open it only withdraws the
                         // question and the panel keeps the focus; otherwise the focus goes back
                         // to the active pane.
                         if (q.m_pending_delete_workspace)
                             q.m_pending_delete_workspace = false;
                         else
                             q.focus_active_pane();
                         c.notify();
                     }))
                     .child(std::move(header))
                     .child(ui::div()
                                .id("ws-list")
                                .flex_1()
                                .min_h(ui::px(0))
                                .flex()
                                .flex_col()
                                .overflow_hidden()
                                .children(std::move(rows)));
    // The flag can be raised without a matching row, so the selection is checked before its name
    // is read. The question does not shrink, so the list above gives up the height it needs.
    if (m_pending_delete_workspace && selected < workspaces.size())
        panel = std::move(panel).child(ui::div()
                                           .id("ws-confirm")
                                           .flex_none()
                                           .p_x(ui::rems(0.75f))
                                           .p_y(ui::rems(0.25f))
                                           .border_t(1)
                                           .border_color(faint)
                                           .text_color(yellow)
                                           .child(ui::text("delete " + workspaces[selected].name + "? (y/n)")));
    return ui::into_element(std::move(panel));
}

}
