// The application menus: their fixed table, the key hints, and the window's menu button and
// panel. The panel is rebuilt from the table on every frame it is open; choosing an entry closes
// it and hands the entry's action to the window's dispatch, exactly as its key binding would.

#include "app/app_menu.hpp"

#include "chrome/chrome.hpp"
#include "chrome/panel.hpp"
#include "app/quorvex.hpp"
#include "keymap/registration.hpp"
#include "keymap/registry.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"

#include <algorithm>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

// Keeps the table below to one short call per entry, with the label and the action side by side.
AppMenuEntry entry(std::string_view label, Action action)
{
    return { label, action };
}

// A value-initialised entry. The panel recognises it through `is_separator()` and must do so
// before reading its action.
AppMenuEntry const separator {};

}

// Builds a new vector on each call. The order here is the order on screen, and a menu's position
// is also the number kept in `m_app_menu_section`, so whichever menu stands first is the one shown
// when the panel opens.
std::vector<AppMenu> app_menus()
{
    return {
        { "Quorvex",
          { entry("About Quorvex", About {}), entry("Check for Updates…", CheckForUpdates {}), separator,
            entry("Settings…", OpenSettings {}), entry("Select Theme…", SelectTheme {}), separator,
            entry("Quit Quorvex", Quit {}) } },
        { "File",
          { entry("New Tab", NewTab {}), entry("New Workspace", NewWorkspace {}), entry("New Window", NewWindow {}),
            separator, entry("Rename Tab…", RenameTab {}), entry("Reopen Closed Tab", ReopenClosedTab {}),
            entry("Set Startup Command…", SetStartupCommand {}), separator, entry("Split Right", SplitRight {}),
            entry("Split Down", SplitDown {}), entry("Split Left", SplitLeft {}), entry("Split Up", SplitUp {}),
            separator, entry("Close Pane", ClosePane {}), entry("Close Other Panes", PaneOnly {}),
            entry("Close Window", CloseWindow {}) } },
        { "Edit",
          { entry("Copy", Copy {}), entry("Paste", Paste {}), separator, entry("Select All", SelectAll {}), separator,
            entry("Copy Last Command's Output", CopyLastOutput {}), entry("Copy Last Command", CopyLastCommand {}),
            entry("Copy Last Command and Output", CopyLastBlock {}), separator, entry("Find", Search {}),
            entry("Copy Mode", CopyMode {}), entry("Command History…", CommandHistory {}) } },
        { "View",
          { entry("Command Palette…", CommandPalette {}), separator, entry("Toggle File Tree", ToggleDrawer {}),
            entry("Focus File Tree", FocusTree {}), entry("Toggle Status Bar", ToggleStatusBar {}),
            entry("Toggle Tab Bar", ToggleTabBar {}), separator, entry("Increase Font Size", FontIncrease {}),
            entry("Decrease Font Size", FontDecrease {}), entry("Reset Font Size", FontReset {}), separator,
            entry("Clear Scrollback", ClearScrollback {}), separator,
            entry("Enter Full Screen", ToggleFullscreen {}) } },
        { "Window",
          { entry("Minimize", Minimize {}), entry("Zoom", Zoom {}), separator, entry("Equalize Splits", PaneEqualize {}),
            entry("Zoom Pane", PaneZoom {}), entry("Swap Pane with Neighbour", PaneSwap {}),
            entry("Broadcast Input to All Panes", PaneBroadcast {}), separator,
            entry("Show Next Tab", SelectNextTab {}), entry("Show Previous Tab", SelectPreviousTab {}),
            entry("Move Tab Left", MoveTabLeft {}), entry("Move Tab Right", MoveTabRight {}) } },
        { "Help",
          { entry("Quorvex Help", OpenHelp {}), entry("What's New", ShowChangelog {}),
            entry("Report an Issue", ReportIssue {}) } },
    };
}

// Goes from the action to its registry row, and from the row's id to the first binding in the
// resolved keymap, so the hint follows the keymap passed in and not a text in the table. With
// several bindings only the first is shown; with none the result is empty and the entry is drawn
// without a hint.
std::optional<std::string> menu_key_hint(Action action, keymap::ResolvedKeymap const& keymap)
{
    auto const& row = keymap::registry::row_of(action);
    auto const* binding = keymap.first_binding(row.id);
    if (!binding)
        return std::nullopt;
    return keymap::resolve::display_keystrokes(binding->keystroke);
}

void Quorvex::toggle_app_menu(Cx& cx)
{
    m_app_menu_open = !m_app_menu_open;
    // Reset on opening and closing alike, so the panel starts at the first menu and not at the one
    // last looked at.
    m_app_menu_section = 0;
    cx.notify();
}

ui::AnyElement Quorvex::render_app_menu_button(Cx& cx)
{
    auto const& theme = *m_theme;
    auto const foreground = chrome::to_ui(theme.foreground);
    auto const idle = chrome::blend(theme.foreground, theme.background, 0.4f);
    // Used both for hovering and for the open state, so the button looks the same in either.
    auto const lit = foreground.with_alpha(0.1f);
    auto button = ui::div()
                      .id("app-menu-button")
                      .absolute()
                      .top(ui::px(4))
                      .left(ui::px(6))
                      .size(ui::px(22))
                      .rounded(ui::rems(0.375f))
                      .flex()
                      .items_center()
                      .justify_center()
                      .text_size(ui::px(13))
                      .cursor_pointer()
                      .text_color(m_app_menu_open ? foreground : idle)
                      .hover([foreground, lit](ui::Style& s) {
                          s.text.color = foreground;
                          s.background = lit;
                      })
                      .child(ui::text("\uF0C9"))
                      .on_mouse_down(ui::MouseButton::Left, [weak = cx.weak_entity()](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
                          // The button floats over the tree's header: a press that went on would
                          // focus the tree, and the keys typed after the menu closes would run
                          // tree actions instead of reaching the pane.
                          w.stop_propagation();
                          // The handler holds a weak handle, so the element does not keep the root
                          // view alive.
                          weak.update(app, [](Quorvex& root, Cx& c) { root.toggle_app_menu(c); });
                      });
    // While the panel is open the button stays lit even when the pointer has moved away.
    if (m_app_menu_open)
        button = std::move(button).bg(lit);
    return ui::into_element(std::move(button));
}

std::optional<ui::AnyElement> Quorvex::render_app_menu(ui::Window& window, Cx& cx)
{
    // Returning no element while closed also removes the backdrop, which would otherwise go on
    // taking presses meant for the window below.
    if (!m_app_menu_open)
        return std::nullopt;
    auto const& theme = *m_theme;
    auto const weak = cx.weak_entity();
    // The panel's colours are mixed from the current theme here, so an open menu needs no update
    // of its own when the theme changes.
    auto const panel_fill = chrome::blend(theme.background, config::HslColor { 0, 0, 0, 1 }, 0.2f);
    auto const border = chrome::blend(theme.foreground, theme.background, 0.8f);
    auto const dim = chrome::blend(theme.foreground, theme.background, 0.45f);
    auto const row_hover = chrome::to_ui(theme.selection_bg).with_alpha(0.6f);
    auto const open_heading = chrome::to_ui(theme.ansi[4]).with_alpha(0.16f);

    auto const menus = app_menus();
    // Keeps the index inside the table: with six menus, a section of 9 would show menu 5. The
    // subtraction relies on the table having at least one menu.
    std::size_t const shown = std::min(m_app_menu_section, menus.size() - 1);
    // A heading and an entry: its text at the left, what it leads to at the right.
    auto const menu_row = [](ui::ElementId id) {
        return ui::div()
            .id(std::move(id))
            .p_x(ui::rems(0.75f))
            .p_y(ui::rems(0.25f))
            .rounded(ui::rems(0.25f))
            .flex()
            .flex_row()
            .items_center()
            .justify_between()
            .cursor_pointer();
    };
    // Shows section `m` of a menu still open.
    auto const show_section = [weak](std::size_t m, ui::App& app) {
        weak.update(app, [&](Quorvex& root, Cx& c) {
            // Hovering and pressing a heading both end up here, so the same section is often asked
            // for twice; only a real change requests a redraw. The open check keeps a late event
            // from changing the section of a closed menu.
            if (!root.m_app_menu_open || root.m_app_menu_section == m)
                return;
            root.m_app_menu_section = m;
            c.notify();
        });
    };
    // Closes the menu; whether it was open.
    auto const close_menu = [weak](ui::App& app) {
        // Filled in by the callback through a reference, so the update has to run before this
        // function returns. It stays false if the callback does not run or the menu was already
        // closed, which tells the caller not to act.
        bool was_open = false;
        weak.update(app, [&](Quorvex& root, Cx& c) {
            was_open = root.m_app_menu_open;
            root.m_app_menu_open = false;
            c.notify();
        });
        return was_open;
    };

    auto headings = ui::div()
                        .id("app-menu-headings")
                        .w(ui::px(112))
                        .flex_none()
                        .p(ui::rems(0.25f))
                        .border_r(1)
                        .border_color(border)
                        .flex()
                        .flex_col();
    // Each heading captures its own `m` by value, so its handlers still name the right section
    // after the loop has ended. Passing the pointer over a heading is enough to switch; a press
    // does the same.
    for (std::size_t m = 0; m < menus.size(); ++m) {
        auto heading = menu_row(ui::ElementId("app-menu-heading", std::int64_t(m)))
                           .child(ui::text(std::string(menus[m].name)))
                           .child(ui::div().flex_none().text_color(dim).child(ui::text("›")))
                           .on_mouse_down(ui::MouseButton::Left,
                                          [show_section, m](ui::MouseDownEvent const&, ui::Window&, ui::App& app) {
                                              show_section(m, app);
                                          })
                           .on_hover([show_section, m](bool hovered, ui::Window&, ui::App& app) {
                               // Only entering a heading switches the section. Leaving one does
                               // nothing, so the pointer can travel across to the entries without
                               // losing the menu shown.
                               if (hovered)
                                   show_section(m, app);
                           });
        // The open heading gets a fixed fill and no hover style, so pointing at it does not
        // replace the mark of the current section.
        if (m == shown)
            heading = std::move(heading).bg(open_heading);
        else
            heading = std::move(heading).hover([row_hover](ui::Style& s) { s.background = row_hover; });
        headings = std::move(headings).child(std::move(heading));
    }

    auto entries = ui::div()
                       .id("app-menu-entries")
                       .flex_1()
                       .min_w(ui::px(240))
                       .p(ui::rems(0.25f))
                       .flex()
                       .flex_col();
    auto const& menu = menus[shown];
    for (std::size_t k = 0; k < menu.entries.size(); ++k) {
        auto const& item = menu.entries[k];
        // Has to come before the code below, which dereferences the action. Separators still use
        // up an index `k`, so the ids of the entries after them have gaps.
        if (item.is_separator()) {
            entries = std::move(entries).child(
                ui::div().h(ui::px(1)).m_y(ui::rems(0.25f)).m_x(ui::rems(0.5f)).bg(border));
            continue;
        }
        // The id joins section and position: entry 3 of section 2 is 203. Ids stay distinct
        // between sections only while a menu has fewer than 100 entries, separators included.
        auto row = menu_row(ui::ElementId("app-menu-item", std::int64_t(100 * shown + k)))
                       .gap(ui::rems(1))
                       .hover([row_hover](ui::Style& s) { s.background = row_hover; })
                       .child(ui::text(std::string(item.label)));
        // An unbound action simply gets no second child, leaving the label alone at the left.
        if (auto hint = menu_key_hint(*item.action, *m_keymap))
            row = std::move(row).child(ui::div().flex_none().text_color(dim).child(ui::text(std::move(*hint))));
        // Copied because `item` refers into `menus`, a local that is gone by the time the handler
        // runs.
        Action const action = *item.action;
        // The entry acts on the press, not the release. Dispatching only if the menu was still
        // open means a second press on the same row, before the panel is redrawn, does not run the
        // action again.
        row = std::move(row).on_mouse_down(ui::MouseButton::Left, [close_menu, action](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
            // After the update, so the action meets the root view as a key binding would.
            if (close_menu(app))
                (void)w.dispatch_action(*keymap::make_ui_action(action));
        });
        entries = std::move(entries).child(std::move(row));
    }

    // The panel starts 30 pixels down and keeps 8 free below: a height of 600 allows 562. A very
    // low window, say 80, would leave 42, so the limit is held at 60 and what does not fit is
    // clipped.
    float const height = window.content_size().height;
    // The button ends at 4 + 22 = 26 pixels, so a top of 30 leaves a gap of 4 below it, and both
    // start 6 pixels from the left. The panel stops left presses so that one on its padding or on
    // a separator does not reach the backdrop and close the menu.
    auto panel = chrome::panel(ui::div()
                                   .id("app-menu-panel")
                                   .absolute()
                                   .left(ui::px(6))
                                   .top(ui::px(30))
                                   .max_h(ui::px(std::max(height - 30 - 8, 60.0f)))
                                   .overflow_hidden()
                                   .rounded(ui::rems(0.375f)),
                               border, panel_fill)
                     .flex()
                     .flex_row()
                     .items_start()
                     .text_size(ui::px(13))
                     .text_color(chrome::to_ui(theme.foreground))
                     .on_mouse_down(ui::MouseButton::Left, [](ui::MouseDownEvent const&, ui::Window& w, ui::App&) { w.stop_propagation(); })
                     .child(std::move(headings))
                     .child(std::move(entries));

    // Stopping the press makes a click outside the panel only close the menu, without also acting
    // on whatever lies under the backdrop. Whether the menu was open does not matter here, so the
    // result is dropped.
    auto close = [close_menu](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
        close_menu(app);
        w.stop_propagation();
    };
    // The backdrop fills its parent and holds the panel as its child, so presses beside the panel
    // land on it. Left and right presses both close; other buttons have no handler here.
    return ui::into_element(ui::div()
                                .id("app-menu-backdrop")
                                .absolute()
                                .inset(ui::px(0))
                                .on_mouse_down(ui::MouseButton::Left, close)
                                .on_mouse_down(ui::MouseButton::Right, close)
                                .child(std::move(panel)));
}

}
