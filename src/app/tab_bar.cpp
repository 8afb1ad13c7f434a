// The tab bar: the shown workspace's tabs with their numbers, command marks, titles and close
// buttons, and "+" for a new tab. It keeps no state; clicks and drops go to the model.

#include "chrome/chrome.hpp"
#include "app/quorvex.hpp"
#include "sys/unicode.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

// What a dragged tab carries: its index in the shown workspace.
struct DraggedTab {
    // The position when the bar was drawn. The tabs may have changed by the time of the drop, so
    // move_tab checks it again.
    std::size_t index { 0 };
};

// The small dark label that follows the pointer while a tab is dragged.
struct TabDragLabel {
    std::string title;

    ui::AnyElement render(ui::Window&, ui::Context<TabDragLabel>&)
    {
        return ui::into_element(ui::div()
                                    .rounded(ui::px(6))
                                    .p_y(ui::px(4))
                                    .p_x(ui::px(8))
                                    .bg(ui::Rgba::black())
                                    .text_color(ui::Rgba::white())
                                    .text_size(ui::px(12))
                                    .child(ui::text(title)));
    }
};

// A tab shows at most one mark; render_tab_bar decides which one wins.
enum class Dot { None, Running, Failed, Bell };

}

// Builds the whole bar anew from the model, left to right: an optional corner, the tabs, "+", and
// a filler. The handlers run after this call has returned, so they capture values rather than
// references to the model, and look up the current state when they fire.
ui::AnyElement Quorvex::render_tab_bar(ui::Window&, Cx& cx)
{
    auto const& theme = *m_theme;
    float const factor = chrome::opacity_factor(*m_config);
    auto const bar_fill = chrome::times_alpha(chrome::blend(theme.background, config::HslColor { 0, 0, 0, 1 }, 0.25f), factor);
    auto const active_fill = chrome::times_alpha(chrome::to_ui(theme.background), factor);
    auto const muted = chrome::blend(theme.foreground, theme.background, 0.45f);
    auto const line = chrome::blend(theme.foreground, theme.background, 0.85f);
    auto const running_dot = chrome::to_ui(theme.ansi[4]);
    auto const failed_dot = chrome::to_ui(theme.ansi[1]);
    auto const foreground = chrome::to_ui(theme.foreground);
    // The handlers hold only this weak handle, so an element that is still around does not keep
    // the window's root alive.
    auto const weak = cx.weak_entity();

    auto bar = ui::div()
                   .id("tab-bar")
                   .h(ui::px(30))
                   .w_full()
                   .flex_none()
                   .flex()
                   .flex_row()
                   .items_center()
                   .border_b(1)
                   .border_color(line)
                   .text_size(ui::px(12));

    // This blank cell takes up the left end only while the drawer is closed and the status bar is
    // not on top; otherwise the first tab starts at the bar's left edge.
    if (!m_drawer_open && !status_on_top())
        bar = std::move(bar).child(ui::div().id("tab-corner").w(ui::px(34)).h_full().flex_none().bg(bar_fill));

    auto const& workspace = m_model->shown_workspace();
    for (std::size_t i = 0; i < workspace.tabs.size(); ++i) {
        auto const& tab = workspace.tabs[i];
        // A title can come from a file name or a program: one line, every byte shown.
        auto const title = sys::unicode::to_visible_text(m_model->auto_tab_title(tab));
        auto const leaves = panes::leaves(tab.root);

        // A tab can hold several panes but has one mark. One running command in any of them is
        // enough for "running", while failure is judged only by the command that ended last. If
        // one pane failed at second 10 and another succeeded at second 12, the tab shows no
        // failure.
        bool running = false;
        CommandMarks const* newest = nullptr;
        for (auto id : leaves) {
            // The layout may name a pane that has no entry in the pane map; it has no marks to
            // offer.
            if (!m_panes.contains(id))
                continue;
            auto const* marks = command_marks(id);
            if (!marks)
                continue;
            running = running || marks->running;
            // On equal end times the earlier leaf stays the newest, as the comparison is strict.
            if (marks->last_end && (!newest || *marks->last_end > *newest->last_end))
                newest = marks;
        }
        // A command that ended without a known status does not count as failed.
        bool const failed = newest && newest->last_status && *newest->last_status != 0;
        bool const active = i == workspace.active_tab;
        Dot dot = Dot::None;
        // The order is the priority: a running command hides an earlier failure, and either hides
        // the bell. The active tab never shows a bell, since the user is already looking at it.
        if (running)
            dot = Dot::Running;
        else if (failed)
            dot = Dot::Failed;
        else if (!active && tab.bell)
            dot = Dot::Bell;

        auto element = ui::div()
                           .id(ui::ElementId("tab", std::int64_t(i)))
                           .h_full()
                           // Many tabs share the row: each may shrink, its title down to "…".
                           .flex_shrink()
                           .min_w(ui::px(0))
                           .overflow_hidden()
                           .p_x(ui::px(12))
                           .gap(ui::px(8))
                           .flex()
                           .flex_row()
                           .items_center()
                           .border_r(1)
                           .border_color(line)
                           .cursor_pointer()
                           .bg(active ? active_fill : bar_fill)
                           .text_color(active ? foreground : muted);
        // Numbers count from 1, so the tab at index 0 shows "1".
        if (m_config->tabs.show_numbers)
            element = std::move(element).child(ui::div()
                                                   .id("tab-number")
                                                   .flex_none()
                                                   .text_size(ui::px(10))
                                                   .text_color(muted)
                                                   .child(ui::text(std::to_string(i + 1))));
        if (dot != Dot::None) {
            auto const colour = dot == Dot::Running ? running_dot : dot == Dot::Failed ? failed_dot : muted;
            element = std::move(element).child(
                ui::div().id("tab-dot").size(ui::px(6)).rounded(ui::px(9999)).flex_none().bg(colour));
        }
        // The number, the mark and the close button are flex_none and keep their size, so in a
        // crowded bar the title alone gives up width.
        element = std::move(element).child(
            ui::div().id("tab-title").flex_shrink().min_w(ui::px(0)).truncate().child(ui::text(title)));

        // The close button remembers a pane, not the index: tabs may move or close between the
        // drawing and the click, and an old index could then close a neighbour. The pane is
        // located at click time, and when it is gone nothing is closed.
        PaneId const captured = tab.active_pane;
        element = std::move(element).child(
            ui::div()
                .id(ui::ElementId("tab-close", std::int64_t(i)))
                .flex_none()
                .text_color(muted)
                .cursor_pointer()
                .child(ui::text("×"))
                .on_mouse_down(ui::MouseButton::Left, [weak, captured](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
                    // The tab around the button has a press handler of its own. Without this stop
                    // the same click would also show the tab, or ask for a new title on a double
                    // click.
                    w.stop_propagation();
                    bool close = false;
                    weak.update(app, [&](Quorvex& root, Cx&) {
                        auto where = root.m_model->locate_pane(captured);
                        // False from close_tab means that this was the last tab of the only
                        // workspace and the configuration ties the workspace to it, so the window
                        // itself has to go. The flag carries that answer out, so the window is
                        // closed only after the update of the root has ended.
                        if (where && !root.m_model->close_tab(where->workspace, where->tab))
                            close = true;
                    });
                    if (close)
                        w.close();
                }));

        element = std::move(element)
                      .on_mouse_down(ui::MouseButton::Left, [weak, i](ui::MouseDownEvent const& e, ui::Window&, ui::App& app) {
                          weak.update(app, [&](Quorvex& root, Cx& c) {
                              // The index dates from the last drawing, so it is compared with the
                              // tabs as they are now.
                              auto const& shown = root.m_model->shown_workspace();
                              if (i >= shown.tabs.size())
                                  return;
                              // The second press of a double click asks for a new title.
                              if (e.click_count >= 2) {
                                  // The first press of the double click came through here with a
                                  // count of 1 and has already shown the tab.
                                  root.prompt_rename_tab(i, c);
                                  return;
                              }
                              root.m_model->show_tab(root.m_model->active_workspace(), i);
                          });
                      })
                      .on_drag<DraggedTab>(DraggedTab { i },
                                           [title](DraggedTab const&, ui::Point, ui::Window&, ui::App& app) {
                                               // The label owns a copy of the title, so it stays
                                               // valid even if the tab closes during the drag.
                                               auto label = app.new_entity<TabDragLabel>(
                                                   [&](ui::Context<TabDragLabel>&) { return TabDragLabel { title }; });
                                               return ui::make_view(label);
                                           })
                      .on_drop<DraggedTab>([weak, i](DraggedTab const& dragged, ui::Window&, ui::App& app) {
                          // The dragged tab ends up at the index of the tab it is dropped on. In A
                          // B C D, dropping A on C gives B C A D, and dropping D on B gives A D B
                          // C. A drop on itself changes nothing.
                          weak.update(app, [&](Quorvex& root, Cx&) { root.m_model->move_tab(dragged.index, i); });
                      });
        bar = std::move(bar).child(std::move(element));
    }

    bar = std::move(bar).child(ui::div()
                                   .id("tab-add")
                                   .h_full()
                                   .flex_none()
                                   .p_x(ui::px(12))
                                   .flex()
                                   .items_center()
                                   .bg(bar_fill)
                                   .text_color(muted)
                                   .cursor_pointer()
                                   .child(ui::text("+"))
                                   .on_mouse_down(ui::MouseButton::Left, [weak](ui::MouseDownEvent const&, ui::Window&, ui::App& app) {
                                       weak.update(app, [](Quorvex& root, Cx&) { root.m_model->new_tab(); });
                                   }));
    // Takes the width the tabs leave over, so the bar's fill reaches the right edge.
    bar = std::move(bar).child(ui::div().id("tab-filler").flex_1().h_full().bg(bar_fill));
    return ui::into_element(std::move(bar));
}

}
