// The root view's render: the model upkeep that follows what is on screen (a clicked pane becomes
// the active one, the shown tab's bell mark clears, background, title and bounds follow the
// window), then the frame: the window's layers in the order of one list, bottom to top, from the
// body row of drawer, tab bar and panes up to the inactive-window veil. Every write that leads to
// further work is guarded by a comparison, so a render never starts a chain of repaints.

#include "chrome/chrome.hpp"
#include "app/open_window.hpp"
#include "app/quorvex.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"
#include "sys/unicode.hpp"

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

constexpr auto bounds_save_delay = std::chrono::seconds(1);

// The window's layers, bottom to top. A later layer is drawn over the earlier ones and takes a
// press first: the menus lie above the update pill, so a press on the pill while a menu is open
// reaches the menu's backdrop; the drag capture lies above the menus and the overlay above all
// of them; the veil of an inactive window dims everything.
constexpr WindowLayer window_layers[] = {
    WindowLayer::StatusBarAbove, // the status bar when it is at the top
    WindowLayer::Body, // drawer, tab bar and panes, the drawer's grab strip
    WindowLayer::StatusBarBelow, // the status bar when it is at the bottom
    WindowLayer::Toasts,
    WindowLayer::AppMenuButton,
    WindowLayer::UpdatePill,
    WindowLayer::WorkspaceMenu,
    WindowLayer::AppMenu,
    WindowLayer::DragCapture,
    WindowLayer::Overlay,
    WindowLayer::InactiveVeil,
};

}

ui::AnyElement Quorvex::render(ui::Window& window, Cx& cx)
{
    schedule_after_first_frame(cx);
    auto const focused = window.focused();
    auto const& config = *m_config;
    auto const& theme = *m_theme;

    // A pane that took keyboard focus (by a click) becomes its tab's active pane.
    if (focused && !m_panes.empty()) {
        for (auto leaf : panes::leaves(m_model->shown_tab().root)) {
            auto it = m_panes.find(leaf);
            if (it == m_panes.end())
                continue;
            if (cx.app().read(it->second).focus_handle().id() == *focused) {
                m_model->adopt_active_pane(leaf);
                break;
            }
        }
    }

    // An overlay that lost keyboard focus (a click into a pane, a key that focused the tree) is
    // dropped unconfirmed; a theme picker first gives back the theme it opened over, as Escape
    // does, or the window would stay in a preview the settings file does not name.
    if (m_overlay && focused != m_overlay_focus.id()) {
        if (auto const* picker = std::get_if<overlay::ThemePicker>(&*m_overlay); picker && picker->saved != m_theme)
            apply_theme(picker->saved, cx);
        m_overlay.reset();
    }

    // The shown tab is being looked at.
    m_model->set_bell({ m_model->active_workspace(), m_model->shown_workspace().active_tab }, false);

    bool const transparent = config.window.opacity < 1.0f;
    std::pair<bool, bool> const background { transparent, config.window.blur };
    if (m_applied_background != background) {
        m_applied_background = background;
        window.set_background_appearance(transparent && config.window.blur ? ui::WindowBackgroundAppearance::Blurred
                                         : transparent                     ? ui::WindowBackgroundAppearance::Transparent
                                                                           : ui::WindowBackgroundAppearance::Opaque);
    }

    if (auto it = m_panes.find(m_model->active_pane()); it != m_panes.end())
        // The desktop draws the title with its own text engine, and U+0085 and U+2028 are line
        // breaks to Unicode's line breaking: a program's title shows every character on one line,
        // as the tab bar shows it.
        window.set_title(sys::unicode::to_visible_text(cx.app().read(it->second).title()));

    follow_window_bounds(window, cx);

    // The frame.
    auto root = ui::div()
                    .id("root")
                    .key_context("Root")
                    .size_full()
                    .flex()
                    .flex_col()
                    .relative_position()
                    .font_family(config.font.family.empty() ? std::string(config::default_font_family) : config.font.family.front())
                    .text_size(ui::px(13))
                    .text_color(chrome::to_ui(theme.foreground));
    if (config.window.opacity >= 1.0f)
        root = std::move(root).bg(chrome::to_ui(theme.background));
    register_root_actions(root, cx);
    root = attach_drawer_actions(std::move(root), cx);
    root = attach_overlay_actions(std::move(root), cx);
    for (auto const layer : window_layers)
        if (auto element = render_layer(layer, window, cx))
            root = std::move(root).child(std::move(*element));
    return ui::into_element(std::move(root));
}

// Called by each render and by each move of the window: a frame that draws a pane alone does not
// render the root, so a window moved while only its output changes is seen here.
void Quorvex::follow_window_bounds(ui::Window const& window, Cx& cx)
{
    auto const bounds = saved_bounds_of(window);
    if (m_window_bounds == bounds)
        return;
    m_window_bounds = bounds;
    if (m_bounds_save_pending)
        return;
    m_bounds_save_pending = true;
    cx.timer(bounds_save_delay, [](ui::WeakEntity<Quorvex> self, ui::App& app) {
          self.update(app, [](Quorvex& root, Cx&) {
              root.m_bounds_save_pending = false;
              root.save_window_geometry();
          });
      }).detach();
}

std::optional<ui::AnyElement> Quorvex::render_layer(WindowLayer layer, ui::Window& window, Cx& cx)
{
    auto const& config = *m_config;
    bool const status_at_bottom = status_shown() && config.status_bar.position == config::StatusBarPosition::Bottom;
    switch (layer) {
    case WindowLayer::StatusBarAbove:
        if (!status_on_top())
            return std::nullopt;
        return render_status_bar(cx);
    case WindowLayer::Body:
        return render_body(window, cx);
    case WindowLayer::StatusBarBelow:
        if (!status_at_bottom)
            return std::nullopt;
        return render_status_bar(cx);
    case WindowLayer::Toasts: {
        std::vector<ui::AnyElement> toasts;
        for (auto const& toast : m_toasts)
            toasts.push_back(render_toast(toast));
        return ui::into_element(ui::div()
                                    .id("toasts")
                                    .absolute()
                                    .right(ui::px(8))
                                    .bottom(ui::px(status_at_bottom ? 34 : 8))
                                    .flex()
                                    .flex_col()
                                    .items_end()
                                    .gap(ui::px(4))
                                    .children(std::move(toasts)));
    }
    case WindowLayer::AppMenuButton:
        return render_app_menu_button(cx);
    case WindowLayer::UpdatePill:
        return render_update_pill();
    case WindowLayer::WorkspaceMenu:
        return render_workspace_menu(window, cx);
    case WindowLayer::AppMenu:
        return render_app_menu(window, cx);
    case WindowLayer::DragCapture:
        return render_drag_capture(cx);
    case WindowLayer::Overlay:
        if (!m_overlay)
            return std::nullopt;
        return render_overlay(window, cx);
    case WindowLayer::InactiveVeil: {
        float const inactive = config.window.inactive_window_opacity;
        if (m_window_active || inactive >= 1.0f)
            return std::nullopt;
        return ui::into_element(ui::div()
                                    .id("inactive-veil")
                                    .absolute()
                                    .inset(ui::px(0))
                                    .bg(chrome::to_ui(m_theme->background).with_alpha(1.0f - std::max(0.05f, inactive))));
    }
    }
    return std::nullopt;
}

ui::AnyElement Quorvex::render_body(ui::Window& window, Cx& cx)
{
    auto const& theme = *m_theme;
    auto const focused = window.focused();
    auto pane_column = ui::div()
                           .id("pane-column")
                           .flex_1()
                           .h_full()
                           .min_w(ui::px(0))
                           .overflow_hidden()
                           .flex()
                           .flex_col();
    if (tabs_shown())
        pane_column = std::move(pane_column).child(render_tab_bar(window, cx));

    // The zoomed pane alone when it is still in the tab, else the whole tree.
    auto const& tab = m_model->shown_tab();
    PaneNode top = tab.root;
    if (tab.zoomed) {
        auto const leaves = panes::leaves(tab.root);
        if (std::ranges::find(leaves, *tab.zoomed) != leaves.end())
            top = PaneNode::leaf(*tab.zoomed);
    }
    pane_column = std::move(pane_column)
                      .child(ui::div()
                                 .id("pane-area")
                                 .flex_1()
                                 .w_full()
                                 .min_h(ui::px(0))
                                 .overflow_hidden()
                                 .flex()
                                 .child(render_pane_tree(top, {}, chrome::to_ui(theme.ansi[4]), focused, cx)));

    auto body = ui::div()
                    .id("body")
                    .flex_1()
                    .w_full()
                    .flex()
                    .flex_row()
                    .relative_position()
                    .min_h(ui::px(0))
                    .child(render_drawer(window, cx))
                    .child(std::move(pane_column));
    if (auto handle = render_drawer_resize_handle(window, cx))
        body = std::move(body).child(std::move(*handle));
    return ui::into_element(std::move(body));
}

}
