// The action handlers of a window's root element: tabs, panes, workspaces, the window itself,
// the font size of every pane, the two bar toggles and opening the settings file. Each render attaches them again, so they
// always see the current root view; each acts in the bubble phase, consumes its action, runs
// inside one update of the root view through a weak handle and does nothing once the view is
// gone. Their work is the window model's; a handler only picks the operation and its argument.

#include "app/quorvex.hpp"

#include "config/load.hpp"
#include "app/open_window.hpp"
#include "keymap/registration.hpp"
#include "tree/file_tree.hpp"
#include "ui/div.hpp"
#include "ui/in_update.hpp"

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

// Columns a horizontal resize step moves the divider by, rows a vertical one.
constexpr float resize_columns = 4;
constexpr float resize_rows = 2;

// Adds the handler of catalogue action T: `body(Quorvex&, Window&, Cx&)` inside an update of
// the root view, nothing when the view is gone.
template<typename T, typename Body>
void attach(std::vector<ui::Div::ActionHandler>& handlers, ui::WeakEntity<Quorvex> const& self, Body body)
{
    handlers.push_back(ui::Div::action_handler<keymap::UiAction<T>>(ui::in_update(self, std::move(body))));
}

}

void Quorvex::register_root_actions(ui::Div& root, Cx& cx)
{
    // Made at the first render and kept: each holds only this view's weak handle and constants,
    // and making some sixty handlers showed in the time of every frame.
    if (!m_root_actions) m_root_actions = std::make_shared<ui::Div::ActionGroup const>(make_root_actions(cx.weak_entity()));
    std::move(root).on_actions(m_root_actions);
}

std::vector<ui::Div::ActionHandler> Quorvex::make_root_actions(ui::WeakEntity<Quorvex> const& self)
{
    std::vector<ui::Div::ActionHandler> root;

    // --- Window --------------------------------------------------------------------------------
    attach<Minimize>(root, self, [](Quorvex&, ui::Window& w, Cx&) { w.minimize(); });
    attach<Zoom>(root, self, [](Quorvex&, ui::Window& w, Cx&) { w.zoom(); });
    attach<ToggleFullscreen>(root, self, [](Quorvex&, ui::Window& w, Cx&) { w.toggle_fullscreen(); });

    auto close_active = [](Quorvex& view, ui::Window&, Cx&) {
        if (!view.m_model->close_pane(view.m_model->active_pane()))
            view.close_window();
    };
    attach<CloseWindow>(root, self, close_active);
    attach<ClosePane>(root, self, close_active);

    // A fresh read of the settings file, the active pane's directory, no restoring. Opened after
    // the update: the new window builds a root view of its own.
    // The new window steps away from this one instead of covering it exactly.
    attach<NewWindow>(root, self, [](Quorvex& view, ui::Window& w, Cx& vcx) {
        auto directory = view.pane_cwd(view.m_model->active_pane());
        std::optional<WindowBounds> display;
        if (auto d = w.platform_window().display())
            display = WindowBounds { d->bounds.origin.x, d->bounds.origin.y, d->bounds.size.width, d->bounds.size.height };
        auto const bounds = cascaded_bounds(saved_bounds_of(w), display);
        vcx.app().defer([directory = std::move(directory), bounds](ui::App& app) {
            auto loaded = config::load();
            open_window(app, std::make_shared<config::Config const>(std::move(loaded.config)),
                        std::move(loaded.error), directory, std::nullopt, false, bounds);
        });
    });

    // --- Updates and What's New -----------------------------------------------------------------
    attach<CheckForUpdates>(root, self, [](Quorvex& view, ui::Window&, Cx& vcx) { view.check_for_updates(true, vcx); });
    attach<ShowChangelog>(root, self, [](Quorvex& view, ui::Window&, Cx& vcx) { view.show_whats_new(vcx); });
    // No installer exists: an available release is installed by the user from its page, the same
    // page the pill opens. In every other state the action does nothing.
    attach<InstallUpdate>(root, self, [](Quorvex& view, ui::Window&, Cx& vcx) { view.on_update_pill_click(vcx.app()); });

    // --- Tabs ----------------------------------------------------------------------------------
    attach<NewTab>(root, self, [](Quorvex& view, ui::Window&, Cx&) { view.m_model->new_tab(); });
    attach<ReopenClosedTab>(root, self, [](Quorvex& view, ui::Window&, Cx&) { view.m_model->reopen_closed_tab(); });

    auto step_tab = [](Quorvex& view, bool forward) {
        auto& model = *view.m_model;
        auto const& workspace = model.shown_workspace();
        std::size_t const count = workspace.tabs.size();
        if (count < 2)
            return;
        std::size_t const next = forward ? (workspace.active_tab + 1) % count : (workspace.active_tab + count - 1) % count;
        model.show_tab(model.active_workspace(), next);
    };
    attach<SelectNextTab>(root, self, [step_tab](Quorvex& view, ui::Window&, Cx&) { step_tab(view, true); });
    attach<SelectPreviousTab>(root, self, [step_tab](Quorvex& view, ui::Window&, Cx&) { step_tab(view, false); });

    // Tab N, not the last one: a number beyond the tab count does nothing.
    auto select_tab = [](std::size_t index) {
        return [index](Quorvex& view, ui::Window&, Cx&) {
            auto& model = *view.m_model;
            if (index < model.shown_workspace().tabs.size())
                model.show_tab(model.active_workspace(), index);
        };
    };
    attach<SelectTab1>(root, self, select_tab(0));
    attach<SelectTab2>(root, self, select_tab(1));
    attach<SelectTab3>(root, self, select_tab(2));
    attach<SelectTab4>(root, self, select_tab(3));
    attach<SelectTab5>(root, self, select_tab(4));
    attach<SelectTab6>(root, self, select_tab(5));
    attach<SelectTab7>(root, self, select_tab(6));
    attach<SelectTab8>(root, self, select_tab(7));
    attach<SelectTab9>(root, self, select_tab(8));

    // No wrapping: the ends stay put.
    auto move_tab = [](bool right) {
        return [right](Quorvex& view, ui::Window&, Cx&) {
            auto& model = *view.m_model;
            std::size_t const active = model.shown_workspace().active_tab;
            if (!right && active == 0)
                return;
            model.move_tab(active, right ? active + 1 : active - 1);
        };
    };
    attach<MoveTabLeft>(root, self, move_tab(false));
    attach<MoveTabRight>(root, self, move_tab(true));

    // --- Panes ---------------------------------------------------------------------------------
    auto split = [](SplitDirection direction) {
        return [direction](Quorvex& view, ui::Window&, Cx&) { view.m_model->split_active_pane(direction); };
    };
    attach<SplitRight>(root, self, split(SplitDirection::Right));
    attach<SplitLeft>(root, self, split(SplitDirection::Left));
    attach<SplitUp>(root, self, split(SplitDirection::Up));
    attach<SplitDown>(root, self, split(SplitDirection::Down));

    auto focus = [](SplitDirection direction) {
        return [direction](Quorvex& view, ui::Window&, Cx&) { view.m_model->focus_pane_in_direction(direction); };
    };
    attach<FocusPaneLeft>(root, self, focus(SplitDirection::Left));
    attach<FocusPaneRight>(root, self, focus(SplitDirection::Right));
    attach<FocusPaneUp>(root, self, focus(SplitDirection::Up));
    attach<FocusPaneDown>(root, self, focus(SplitDirection::Down));

    auto resize = [](Axis axis, float cells) {
        return [axis, cells](Quorvex& view, ui::Window&, Cx&) { view.m_model->resize_active_pane(axis, cells); };
    };
    attach<PaneWider>(root, self, resize(Axis::Horizontal, resize_columns));
    attach<PaneNarrower>(root, self, resize(Axis::Horizontal, -resize_columns));
    attach<PaneTaller>(root, self, resize(Axis::Vertical, resize_rows));
    attach<PaneShorter>(root, self, resize(Axis::Vertical, -resize_rows));

    attach<PaneEqualize>(root, self, [](Quorvex& view, ui::Window&, Cx&) { view.m_model->equalize_shown_tab(); });
    attach<PaneZoom>(root, self, [](Quorvex& view, ui::Window&, Cx&) { view.m_model->toggle_zoom(); });
    attach<PaneBroadcast>(root, self, [](Quorvex& view, ui::Window&, Cx&) { view.m_model->toggle_broadcast(); });
    attach<PaneSwap>(root, self, [](Quorvex& view, ui::Window&, Cx&) { view.m_model->swap_active_pane(); });

    // One other pane closes without a question; more than one is asked about first.
    attach<PaneOnly>(root, self, [](Quorvex& view, ui::Window& w, Cx& vcx) {
        auto const count = panes::leaves(view.m_model->shown_tab().root).size();
        std::size_t const others = count > 0 ? count - 1 : 0;
        if (others == 1)
            view.m_model->close_other_panes();
        else if (others >= 2)
            view.confirm_close_others(others, w, vcx);
    });

    // --- Font size of every pane of the window -------------------------------------------------
    auto font = [](std::optional<float> step) {
        return [step](Quorvex& view, ui::Window&, Cx& vcx) {
            for (auto& [id, pane] : view.m_panes)
                pane.update(vcx.app(), [&](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>& pcx) {
                    if (step)
                        p.adjust_font_size(*step, pcx);
                    else
                        p.reset_font_size(pcx);
                });
        };
    };
    attach<FontIncrease>(root, self, font(1.0f));
    attach<FontDecrease>(root, self, font(-1.0f));
    attach<FontReset>(root, self, font(std::nullopt));

    // --- The bars: the first toggle stops following the settings in this window ---------------
    attach<ToggleStatusBar>(root, self, [](Quorvex& view, ui::Window&, Cx& vcx) { view.toggle_status_bar(vcx); });
    attach<ToggleTabBar>(root, self, [](Quorvex& view, ui::Window&, Cx& vcx) { view.toggle_tab_bar(vcx); });

    // The drawer opens on the active pane's directory, shown in the tree, which takes focus.
    attach<RevealInTree>(root, self, [](Quorvex& view, ui::Window&, Cx& vcx) {
        auto const directory = view.pane_cwd(view.m_model->active_pane());
        if (directory && view.m_tree)
            view.m_tree.update(vcx.app(), [&](tree::FileTree& t, tree::FileTree::Cx& tcx) { t.reveal(*directory, tcx); });
        view.focus_tree_in_drawer();
    });

    attach<OpenSettings>(root, self, [](Quorvex& view, ui::Window&, Cx& vcx) { view.open_settings(vcx); });

    attach<ShowAppMenu>(root, self, [](Quorvex& view, ui::Window&, Cx& vcx) { view.toggle_app_menu(vcx); });

    attach<About>(root, self, [](Quorvex& view, ui::Window& w, Cx& vcx) { view.open_about(w, vcx); });

    // --- Workspaces ----------------------------------------------------------------------------
    attach<NewWorkspace>(root, self, [](Quorvex& view, ui::Window&, Cx&) { view.m_model->new_workspace(); });
    auto select_workspace = [](std::size_t index) {
        return [index](Quorvex& view, ui::Window&, Cx&) { view.m_model->show_workspace(index); };
    };
    attach<SelectWorkspace1>(root, self, select_workspace(0));
    attach<SelectWorkspace2>(root, self, select_workspace(1));
    attach<SelectWorkspace3>(root, self, select_workspace(2));
    attach<SelectWorkspace4>(root, self, select_workspace(3));
    attach<SelectWorkspace5>(root, self, select_workspace(4));
    attach<SelectWorkspace6>(root, self, select_workspace(5));
    attach<SelectWorkspace7>(root, self, select_workspace(6));
    attach<SelectWorkspace8>(root, self, select_workspace(7));
    attach<SelectWorkspace9>(root, self, select_workspace(8));
    return root;
}

}
