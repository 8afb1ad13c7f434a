// The road from a key press to the window model: each scenario types the action's default key
// (or a key bound in [keymap]) into a real window under the ui test back end, so the binding,
// the "Root" context, the dispatch and the root view's handler are all on the path. Panes run
// /bin/cat; the model's invariants are checked after every key.
#include "app/quorvex.hpp"
#include "app/start.hpp"
#include "cli.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "root_window.hpp"
#include "temp_home.hpp"
#include "../terminal/pane_scenario.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <unistd.h>

namespace quorvex::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sets an environment variable for the length of a test.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::string const& value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    char const* m_name;
    std::optional<std::string> m_old;
};

// The process's start options, read by every window that opens; they are set once per process.
void set_start_options()
{
    static bool const set = (cli::set_options({}), true);
    (void)set;
}

std::shared_ptr<config::Config> quiet_settings()
{
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    return settings;
}

class RootActions : public ::testing::Test {
protected:
    void open(std::shared_ptr<config::Config> settings = quiet_settings())
    {
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap(settings->keymap));
        install_application_actions(cx.app());

        root = test::open_root_window(cx, window, test::cat_pane_options(settings, home.path()));
    }

    // Types `keys` and checks that the model still holds together.
    void press(std::string_view keys)
    {
        window->simulate_keystrokes(keys);
        cx.run_until_parked();
        auto const problem = model().invariant_violation();
        EXPECT_FALSE(problem.has_value()) << keys << ": " << problem.value_or("");
    }

    Quorvex const& view() { return root.read(cx.app()); }
    WindowModel const& model() { return view().model(); }
    std::vector<PaneId> leaves() { return panes::leaves(model().shown_tab().root); }
    // Opens a tab of two panes running `cat -v` with broadcasting on; the first pane's shell
    // prints `first_setup` before it execs, and the test waits until `first_mode` is set there.
    // Returns the panes, first and second.
    std::pair<PaneId, PaneId> open_broadcast_pair(char const* first_setup, vt::Mode first_mode)
    {
        auto settings = quiet_settings();
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap(settings->keymap));
        install_application_actions(cx.app());
        auto options = test::cat_pane_options(settings, home.path());
        options.make_pane = [made = 0, first_setup](ui::App& a, terminal::PaneOptions pane) mutable {
            if (made++ == 0)
                pane.launch_command = std::vector<std::string> { "/bin/sh", "-c", std::string("printf '") + first_setup + "'; exec cat -v" };
            else
                pane.launch_command = std::vector<std::string> { "/bin/cat", "-v" };
            return terminal::TerminalPane::create(a, std::move(pane));
        };
        root = test::open_root_window(cx, window, std::move(options));
        press("ctrl-w v");
        press("ctrl-w b");
        auto const panes = leaves();
        EXPECT_EQ(panes.size(), 2u);
        EXPECT_TRUE(model().shown_tab().broadcast);
        if (panes.size() != 2)
            return {};
        PaneId const first = std::min(panes[0], panes[1]);
        EXPECT_TRUE(terminal::test::wait_for(cx, [&] {
            auto const* session = pane(first).session();
            return session && session->terminal()->lock()->has_mode(first_mode);
        }));
        return { first, std::max(panes[0], panes[1]) };
    }
    terminal::TerminalPane const& pane(PaneId id) { return view().panes().at(id).read(cx.app()); }
    std::size_t tab_count() { return model().shown_workspace().tabs.size(); }
    std::size_t active_tab() { return model().shown_workspace().active_tab; }
    bool has_focus(PaneId id)
    {
        return view().panes().at(id).read(cx.app()).focus_handle().is_focused(window->window());
    }
    ui::Bounds bounds_of(PaneId id)
    {
        auto b = window->bounds_of(ui::ElementId("pane", std::int64_t(id)));
        EXPECT_TRUE(b.has_value()) << "pane " << id;
        return b.value_or(ui::Bounds {});
    }
    std::vector<std::string> toast_texts()
    {
        std::vector<std::string> out;
        for (auto const& toast : view().toasts())
            out.push_back(toast.message);
        return out;
    }

    test::TempHome home;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

TEST_F(RootActions, SplitKeysPlaceTheNewPaneOnTheirSideAndFocusIt)
{
    open();
    struct Case {
        std::string_view keys;
        Axis axis;
        std::size_t new_index; // where the new pane stands among the two
    } const cases[] = {
        { "ctrl-w v", Axis::Horizontal, 1 },
        { "ctrl-w shift-v", Axis::Horizontal, 0 },
        { "ctrl-w s", Axis::Vertical, 1 },
        { "ctrl-w shift-s", Axis::Vertical, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.keys);
        auto const before = leaves();
        ASSERT_EQ(before.size(), 1u);
        press(c.keys);
        auto const after = leaves();
        ASSERT_EQ(after.size(), 2u);
        auto const* split = model().shown_tab().root.if_split();
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(split->axis, c.axis);
        EXPECT_EQ(after[1 - c.new_index], before[0]);
        PaneId const added = after[c.new_index];
        EXPECT_EQ(model().active_pane(), added);
        EXPECT_TRUE(has_focus(added));

        // pane::close on the new pane leaves the old one alone, focused.
        press("ctrl-w q");
        EXPECT_EQ(leaves(), before);
        EXPECT_TRUE(has_focus(before[0]));
        EXPECT_EQ(view().panes().size(), 1u);
    }
}

TEST_F(RootActions, FocusMovesByDirectionAndLeftOfTheFirstPaneOpensTheDrawer)
{
    open();
    press("ctrl-w v"); // a | b
    press("ctrl-w s"); // a | (b / c)
    auto const ids = leaves();
    ASSERT_EQ(ids.size(), 3u);
    PaneId const a = ids[0], b = ids[1], c = ids[2];
    ASSERT_EQ(model().active_pane(), c);

    struct Step {
        std::string_view keys;
        PaneId expected;
    } const steps[] = {
        { "ctrl-w k", b },
        { "ctrl-w k", b }, // nothing above
        { "ctrl-w j", c },
        { "ctrl-w h", a },
        { "ctrl-w l", b }, // the nearest centre on the right, earlier leaf on a tie
    };
    for (auto const& step : steps) {
        press(step.keys);
        EXPECT_EQ(model().active_pane(), step.expected) << step.keys;
        EXPECT_TRUE(has_focus(step.expected)) << step.keys;
    }

    EXPECT_FALSE(view().drawer_open());
    press("ctrl-w h");
    press("ctrl-w h");
    EXPECT_EQ(model().active_pane(), a);
    EXPECT_TRUE(view().drawer_open());
}

TEST_F(RootActions, ZoomNeedsTwoPanesAndAlwaysUnzooms)
{
    open();
    press("ctrl-w z");
    EXPECT_FALSE(model().shown_tab().zoomed.has_value());
    EXPECT_EQ(toast_texts(), std::vector<std::string> { "zoom needs more than one pane in the tab" });
    press("ctrl-w b");
    EXPECT_EQ(toast_texts().back(), "broadcast needs more than one pane in the tab");
    cx.advance_clock(4100ms);
    EXPECT_TRUE(view().toasts().empty());

    press("ctrl-w v");
    auto const ids = leaves();
    press("ctrl-w z");
    EXPECT_EQ(model().shown_tab().zoomed, ids[1]);
    // Only the zoomed pane is drawn, over the whole area.
    EXPECT_FALSE(window->bounds_of(ui::ElementId("pane", std::int64_t(ids[0]))).has_value());
    EXPECT_EQ(bounds_of(ids[1]).size.width, window->bounds_of("pane-area")->size.width);

    // The second press unzooms.
    press("ctrl-w z");
    EXPECT_FALSE(model().shown_tab().zoomed.has_value());
    EXPECT_TRUE(view().toasts().empty());
}

TEST_F(RootActions, EqualizeSwapAndResizeMoveTheDividers)
{
    open();
    press("ctrl-w v");
    auto const ids = leaves();
    PaneId const left = ids[0], right = ids[1];
    auto const cell_width = view().panes().at(right).read(cx.app()).geometry()->cell_width;

    // wider: 4 columns of the active (right) pane's cells move from the left pane to it.
    float const before = bounds_of(right).size.width;
    press("ctrl-w >");
    EXPECT_NEAR(bounds_of(right).size.width - before, 4 * cell_width, 1.5f);
    press("ctrl-w <");
    EXPECT_NEAR(bounds_of(right).size.width, before, 1.5f);
    press("ctrl-w <");
    press("ctrl-w <");
    EXPECT_NEAR(before - bounds_of(right).size.width, 8 * cell_width, 1.5f);
    // taller/shorter have no vertical split around the pane: nothing changes.
    auto const tree = model().shown_tab().root;
    press("ctrl-w +");
    press("ctrl-w -");
    EXPECT_EQ(model().shown_tab().root, tree);

    // swap: the panes trade places, the shares stay with the positions, focus stays on the mover.
    auto const ratios = model().shown_tab().root.as_split().ratios;
    press("ctrl-w x");
    EXPECT_EQ(leaves(), (std::vector<PaneId> { right, left }));
    EXPECT_EQ(model().shown_tab().root.as_split().ratios, ratios);
    EXPECT_EQ(model().active_pane(), right);
    EXPECT_TRUE(has_focus(right));
    EXPECT_LT(bounds_of(right).origin.x, bounds_of(left).origin.x);
    press("ctrl-w x");
    EXPECT_EQ(leaves(), (std::vector<PaneId> { left, right }));

    press("ctrl-w =");
    auto const equal = model().shown_tab().root.as_split().ratios;
    ASSERT_EQ(equal.size(), 2u);
    EXPECT_FLOAT_EQ(equal[0], 0.5f);
    EXPECT_NEAR(bounds_of(left).size.width, bounds_of(right).size.width, 1.0f);
}

TEST_F(RootActions, EqualizeSavesEvenWithOnePaneWhileZoomAndSwapDoNot)
{
    open();
    root.update(cx.app(), [](Quorvex& q, ui::Context<Quorvex>&) { q.model().set_workspace_pinned(0, true); });
    cx.run_until_parked();
    auto const file = home.path() / "cache" / "workspaces.json";
    ASSERT_TRUE(fs::exists(file));

    fs::remove(file);
    press("ctrl-w x"); // nothing to swap with: nothing written
    press("ctrl-w z");
    EXPECT_FALSE(fs::exists(file));
    press("ctrl-w =");
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(RootActions, SwapMovesAWholeSiblingSubtree)
{
    open();
    press("ctrl-w v");     // a | b
    press("ctrl-w s");     // a | (b / c)
    press("ctrl-w h");     // focus a
    auto const ids = leaves();
    press("ctrl-w x");
    EXPECT_EQ(leaves(), (std::vector<PaneId> { ids[1], ids[2], ids[0] }));
    EXPECT_EQ(model().active_pane(), ids[0]);
}

TEST_F(RootActions, OnlyClosesOneOtherPaneAtOnceAndAsksForMore)
{
    open();
    press("ctrl-w o"); // alone: nothing
    EXPECT_EQ(leaves().size(), 1u);
    press("ctrl-w x"); // alone: nothing to swap with
    EXPECT_EQ(leaves().size(), 1u);

    press("ctrl-w v");
    auto const kept = model().active_pane();
    press("ctrl-w o");
    EXPECT_EQ(leaves(), std::vector<PaneId> { kept });
    EXPECT_EQ(view().panes().size(), 1u);

    // Two others: the question comes first, nothing closes yet.
    press("ctrl-w v");
    press("ctrl-w v");
    press("ctrl-w o");
    EXPECT_EQ(leaves().size(), 3u);
}

TEST_F(RootActions, FontKeysChangeEveryPaneOfTheWindowWithinTheirLimits)
{
    open();
    press("ctrl-w v");
    press("ctrl-shift-t");
    auto cell_widths = [&] {
        std::map<PaneId, float> out;
        for (auto const& [id, pane] : view().panes()) {
            auto const& g = pane.read(cx.app()).geometry();
            out[id] = g ? g->cell_width : -1;
        }
        return out;
    };
    auto deltas = [&] {
        std::vector<float> out;
        for (auto const& [id, pane] : view().panes())
            out.push_back(pane.read(cx.app()).zoom_delta());
        return out;
    };
    // Panes of a background tab are laid out again when shown; compare the shown ones.
    auto const before = cell_widths();
    press("ctrl-=");
    EXPECT_EQ(deltas(), (std::vector<float> { 1, 1, 1 }));
    auto const bigger = cell_widths();
    EXPECT_GT(bigger.at(model().active_pane()), before.at(model().active_pane()));
    press("ctrl-shift-=");  // "ctrl-+" written with its shifted character
    press("ctrl--");
    press("ctrl--");
    EXPECT_EQ(deltas(), (std::vector<float> { 0, 0, 0 }));

    press("alt-1");
    for (PaneId id : leaves())
        EXPECT_NEAR(cell_widths().at(id), before.at(id), 0.01f);

    for (int i = 0; i < 9; ++i)
        press("ctrl--");
    EXPECT_EQ(deltas(), (std::vector<float> { -8, -8, -8 }));
    press("ctrl-0");
    EXPECT_EQ(deltas(), (std::vector<float> { 0, 0, 0 }));

    // Each pane keeps its own offset: a new pane starts at 0 while the others sit at +24.
    for (int i = 0; i < 25; ++i)
        window->simulate_keystrokes("ctrl-=");
    press("ctrl-w v");
    press("ctrl-=");
    EXPECT_EQ(deltas(), (std::vector<float> { 24, 24, 24, 1 }));
}

TEST_F(RootActions, TabKeysSelectCycleAndMove)
{
    open();
    press("ctrl-tab"); // one tab: nothing
    press("ctrl-shift-tab");
    EXPECT_EQ(active_tab(), 0u);

    press("ctrl-shift-t");
    press("ctrl-shift-t");
    ASSERT_EQ(tab_count(), 3u);
    EXPECT_EQ(active_tab(), 2u);
    std::vector<PaneId> tab_panes;
    for (auto const& tab : model().shown_workspace().tabs)
        tab_panes.push_back(tab.active_pane);
    EXPECT_TRUE(has_focus(tab_panes[2]));

    struct Step {
        std::string_view keys;
        std::size_t active;
    } const steps[] = {
        { "ctrl-tab", 0 },       // wraps from the last to the first
        { "ctrl-shift-tab", 2 }, // and back
        { "ctrl-pageup", 1 },
        { "ctrl-pagedown", 2 },
        { "alt-1", 0 },
        { "alt-5", 0 }, // beyond the tab count: nothing
        { "alt-9", 0 },
        { "alt-3", 2 },
    };
    for (auto const& step : steps) {
        press(step.keys);
        EXPECT_EQ(active_tab(), step.active) << step.keys;
        EXPECT_TRUE(has_focus(tab_panes[step.active])) << step.keys;
    }
}

TEST_F(RootActions, TabMovesStopAtTheEnds)
{
    // tab::move_left and tab::move_right have no default key: bound here in [keymap].
    auto settings = quiet_settings();
    settings->keymap.root["ctrl-alt-left"] = "tab::move_left";
    settings->keymap.root["ctrl-alt-right"] = "tab::move_right";
    open(settings);
    press("ctrl-shift-t");
    press("ctrl-shift-t");
    std::vector<PaneId> order;
    for (auto const& tab : model().shown_workspace().tabs)
        order.push_back(tab.active_pane);
    auto current = [&] {
        std::vector<PaneId> out;
        for (auto const& tab : model().shown_workspace().tabs)
            out.push_back(tab.active_pane);
        return out;
    };

    press("ctrl-alt-right"); // the last: nothing
    EXPECT_EQ(current(), order);
    press("alt-2");
    press("ctrl-alt-right"); // A B C with B active gives A C B, B still active
    EXPECT_EQ(current(), (std::vector<PaneId> { order[0], order[2], order[1] }));
    EXPECT_EQ(active_tab(), 2u);
    EXPECT_TRUE(has_focus(order[1]));
    press("alt-1");
    press("ctrl-alt-left"); // the first: nothing
    EXPECT_EQ(current(), (std::vector<PaneId> { order[0], order[2], order[1] }));
}

TEST_F(RootActions, CloseKeyClosesPaneThenTabAndReopenBringsTabsBackNewestFirst)
{
    open();
    press("ctrl-shift-alt-t"); // nothing closed yet
    EXPECT_EQ(toast_texts(), std::vector<std::string> { "no closed tab to reopen" });
    EXPECT_EQ(tab_count(), 1u);

    // Tab X (split, titled by its directory) and tab Y.
    press("ctrl-shift-t");
    press("ctrl-w v");
    auto const x_panes = leaves().size();
    press("ctrl-shift-t");
    ASSERT_EQ(tab_count(), 3u);

    press("ctrl-shift-w"); // the last pane of Y closes Y
    EXPECT_EQ(tab_count(), 2u);
    press("ctrl-shift-w"); // one pane of X's two: only that pane
    EXPECT_EQ(tab_count(), 2u);
    EXPECT_EQ(leaves().size(), x_panes - 1);
    press("ctrl-shift-w"); // then X
    EXPECT_EQ(tab_count(), 1u);
    EXPECT_EQ(model().closed_tabs().size(), 2u);

    press("ctrl-shift-alt-t"); // X, closed last, with the one pane it had then
    EXPECT_EQ(tab_count(), 2u);
    EXPECT_EQ(active_tab(), 1u);
    EXPECT_EQ(leaves().size(), 1u);
    EXPECT_TRUE(has_focus(model().active_pane()));
    press("ctrl-shift-alt-t"); // then Y
    EXPECT_EQ(tab_count(), 3u);
    EXPECT_EQ(active_tab(), 2u);
    EXPECT_TRUE(model().closed_tabs().empty());
}

TEST_F(RootActions, ClosingTheLastPaneWithNewTabLeavesAFreshTab)
{
    auto settings = quiet_settings();
    settings->tabs.close_last = config::CloseLast::NewTab;
    open(settings);
    auto const first = model().active_pane();
    press("ctrl-shift-w");
    ASSERT_EQ(cx.app().windows().size(), 1u);
    EXPECT_EQ(tab_count(), 1u);
    EXPECT_NE(model().active_pane(), first);
    EXPECT_EQ(view().panes().size(), 1u);
}

TEST_F(RootActions, ClosingTheLastPaneOfTheLastWorkspaceClosesTheWindow)
{
    open();
    // Only the key press: the window is gone before a release could reach it.
    auto const key = ui::Keystroke::parse("ctrl-shift-w");
    ASSERT_TRUE(key.has_value());
    window->native().handler.on_input(ui::KeyDownEvent { *key, false });
    cx.run_until_parked();
    EXPECT_TRUE(cx.app().windows().empty());
}

TEST_F(RootActions, WorkspaceKeysCreateAndSelect)
{
    // workspace::new has no default key.
    auto settings = quiet_settings();
    settings->keymap.root["ctrl-alt-n"] = "workspace::new";
    open(settings);
    press("ctrl-alt-2"); // one workspace: nothing
    EXPECT_EQ(model().active_workspace(), 0u);
    auto const first = model().active_pane();

    press("ctrl-alt-n");
    ASSERT_EQ(model().workspaces().size(), 2u);
    EXPECT_EQ(model().workspaces()[1].name, "workspace 2");
    EXPECT_EQ(model().active_workspace(), 1u);
    EXPECT_EQ(model().selected_workspace(), 1u);
    auto const second = model().active_pane();
    EXPECT_TRUE(has_focus(second));

    press("ctrl-alt-1");
    EXPECT_EQ(model().active_workspace(), 0u);
    EXPECT_EQ(model().selected_workspace(), 0u);
    EXPECT_TRUE(has_focus(first));
    press("ctrl-alt-3"); // beyond the count: nothing
    EXPECT_EQ(model().active_workspace(), 0u);
    press("ctrl-alt-2");
    EXPECT_EQ(model().active_workspace(), 1u);
    EXPECT_TRUE(has_focus(second));

    // A tab closed in one workspace reopens in the shown one.
    press("ctrl-shift-t");
    press("ctrl-shift-w");
    press("ctrl-alt-1");
    press("ctrl-shift-alt-t");
    EXPECT_EQ(model().workspaces()[0].tabs.size(), 2u);
    EXPECT_EQ(model().workspaces()[1].tabs.size(), 1u);
}

TEST_F(RootActions, WindowActionsReachThePlatformWindow)
{
    auto settings = quiet_settings();
    settings->keymap.root["ctrl-alt-m"] = "window::minimize";
    settings->keymap.root["ctrl-alt-z"] = "window::zoom";
    settings->keymap.root["ctrl-alt-f"] = "window::toggle_fullscreen";
    settings->keymap.root["ctrl-alt-s"] = "app::toggle_status_bar";
    settings->keymap.root["ctrl-alt-b"] = "app::toggle_tab_bar";
    settings->tabs.enabled = false;
    open(settings);
    auto& native = window->native();
    press("ctrl-alt-m");
    EXPECT_EQ(native.minimizations, 1);
    press("ctrl-alt-z");
    EXPECT_TRUE(native.is_maximized());
    press("ctrl-alt-f");
    press("ctrl-alt-f");
    press("ctrl-alt-f");
    EXPECT_TRUE(native.is_fullscreen());

    // The bars: the first toggle shows what the settings hid and hides what they showed.
    EXPECT_FALSE(window->bounds_of(ui::ElementId("tab", 0)).has_value());
    press("ctrl-alt-b");
    EXPECT_TRUE(view().tabs_shown());
    EXPECT_TRUE(window->bounds_of(ui::ElementId("tab", 0)).has_value());
    press("ctrl-alt-s");
    EXPECT_EQ(view().status_shown(), !settings->status_bar.enabled);
}

TEST_F(RootActions, ApplicationActionsActWhereNoWindowHandlesThem)
{
    open();
    // About inside a window is the window's; the web site opens only from the application.
    keymap::UiAction<About> const about;
    EXPECT_TRUE(window->window().dispatch_action(about));
    cx.run_until_parked();
    EXPECT_TRUE(cx.platform().opened_urls.empty());

    EXPECT_TRUE(cx.app().dispatch_global_action(keymap::UiAction<About> {}));
    EXPECT_TRUE(cx.app().dispatch_global_action(keymap::UiAction<OpenHelp> {}));
    EXPECT_TRUE(cx.app().dispatch_global_action(keymap::UiAction<ReportIssue> {}));
    EXPECT_EQ(cx.platform().opened_urls, (std::vector<std::string> { "https://quorvex.dev", "https://quorvex.dev/docs/",
                                                                     "https://quorvex.dev/issues/new" }));
    EXPECT_TRUE(cx.app().dispatch_global_action(keymap::UiAction<Hide> {}));
    EXPECT_TRUE(cx.app().dispatch_global_action(keymap::UiAction<HideOthers> {}));
    EXPECT_EQ(cx.platform().hides, 1);
    EXPECT_EQ(cx.platform().hide_others, 1);
    // With a window open the application's New Window does nothing.
    EXPECT_TRUE(cx.app().dispatch_global_action(keymap::UiAction<NewWindow> {}));
    cx.run_until_parked();
    EXPECT_EQ(cx.app().windows().size(), 1u);
    press("ctrl-shift-q");
    EXPECT_TRUE(cx.platform().quit_requested);
}

TEST_F(RootActions, NewWindowKeyOpensExactlyOneWindow)
{
    ScopedEnv config("QUORVEX_CONFIG", (home.path() / "config.toml").string());
    ScopedEnv shell("SHELL", "/bin/sh");
    set_start_options();
    open();
    press("ctrl-shift-n");
    ASSERT_EQ(cx.app().windows().size(), 2u);
    auto const first = window->window().bounds();
    for (auto* w : cx.app().windows()) {
        if (w == &window->window())
            continue;
        EXPECT_EQ(w->bounds().origin, (ui::Point { first.origin.x + 30, first.origin.y + 30 }))
            << "a window opened from a window steps away from it";
        EXPECT_EQ(w->bounds().size, first.size);
        w->close();
    }
    cx.run_until_parked();
}

TEST_F(RootActions, ReloadedKeymapRebindsTheKeys)
{
    open();
    auto const path = home.path() / "config.toml";
    {
        std::ofstream out(path, std::ios::trunc);
        out << "[tree]\nopen_on_startup = false\n[notifications]\nenabled = false\n"
               "[keymap]\n\"ctrl-alt-v\" = \"pane::split_right\"\n\"ctrl-w v\" = \"\"\n";
    }
    root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { q.reload_config(path, c); });
    cx.run_until_parked();
    EXPECT_TRUE(view().toasts().empty());

    press("ctrl-w v"); // unbound now: the keys go to the pane
    EXPECT_EQ(leaves().size(), 1u);
    press("ctrl-alt-v");
    EXPECT_EQ(leaves().size(), 2u);
    auto const* first = view().keymap().first_binding("pane::split_right");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->keystroke, "ctrl-alt-v");

    // A warning leaves the good bindings working and shows one sticky toast.
    {
        std::ofstream out(path, std::ios::trunc);
        out << "[tree]\nopen_on_startup = false\n[notifications]\nenabled = false\n"
               "[keymap]\n\"ctrl-alt-v\" = \"pane::split_down\"\n\"ctrl-alt-q\" = \"app:quit\"\n";
    }
    root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { q.reload_config(path, c); });
    cx.run_until_parked();
    ASSERT_EQ(view().toasts().size(), 1u);
    EXPECT_TRUE(view().toasts()[0].sticky);
    EXPECT_EQ(view().toasts()[0].message,
              "keymap: unknown action \"app:quit\" for \"ctrl-alt-q\" in [keymap] — did you mean \"app::quit\"?");
    press("ctrl-alt-v");
    EXPECT_EQ(leaves().size(), 3u);
    EXPECT_EQ(model().shown_tab().root.as_split().children.back().if_split()->axis, Axis::Vertical);
    press("ctrl-w v"); // the default is back
    EXPECT_EQ(leaves().size(), 4u);
}

// The window shows the keymap's warnings when it opens, in one toast that stays, in context
// order; a settings problem takes its place.
TEST_F(RootActions, KeymapWarningsShowInOneStickyToastWhenTheWindowOpens)
{
    auto settings = quiet_settings();
    settings->keymap.terminal["ctrl-w foo-bar"] = "pane::close";
    settings->keymap.root["j"] = "tree::down";
    open(settings);
    ASSERT_EQ(view().toasts().size(), 1u);
    EXPECT_TRUE(view().toasts()[0].sticky);
    EXPECT_EQ(view().toasts()[0].message,
              "keymap: \"j\" in [keymap] would hide that key from your shell \u2014 root bindings need a modifier "
              "(ctrl/alt/cmd) or a ctrl-w prefix\ncan't parse keystroke \"ctrl-w foo-bar\" in [keymap.terminal]");
    // The bad entries are skipped; the rest of the keys work.
    press("j");
    press("ctrl-w v");
    EXPECT_EQ(leaves().size(), 2u);

    std::optional<ui::test::TestWindow> second;
    auto options = test::cat_pane_options(settings, home.path());
    options.initial_message = "config.toml: line 3: expected a value";
    auto other = test::open_root_window(cx, second, std::move(options));
    auto const& toasts = other.read(cx.app()).toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].message, "config.toml: line 3: expected a value");
    second->window().close();
    cx.run_until_parked();
}

TEST(StartApplication, BindsTheKeymapAndInstallsTheApplicationActionsBeforeTheFirstWindow)
{
    test::TempHome home;
    ScopedEnv config("QUORVEX_CONFIG", (home.path() / "config.toml").string());
    ScopedEnv shell("SHELL", "/bin/sh");
    set_start_options();
    ui::test::TestAppContext cx;

    config::LoadedConfig loaded;
    loaded.config.tree.open_on_startup = false;
    loaded.config.notifications.enabled = false;
    loaded.config.keymap.root["ctrl-shift-k"] = "";
    loaded.config.keymap.root["j"] = "tree::down"; // a warning, for the window to show
    auto const resolved = keymap::resolve::resolve_keymap(loaded.config.keymap);

    std::size_t windows_when_fonts_registered = 99;
    start_application(cx.app(), std::move(loaded), std::nullopt,
                      [&](ui::App& app) { windows_when_fonts_registered = app.windows().size(); });
    cx.run_until_parked();

    EXPECT_EQ(windows_when_fonts_registered, 0u);
    EXPECT_EQ(cx.app().keymap().bindings().size(), keymap::ui_bindings(resolved).size());
    EXPECT_EQ(cx.app().keymap().bindings().size(), 127u);
    for (auto type : { std::type_index(typeid(keymap::UiAction<Quit>)), std::type_index(typeid(keymap::UiAction<Hide>)),
                       std::type_index(typeid(keymap::UiAction<HideOthers>)), std::type_index(typeid(keymap::UiAction<About>)),
                       std::type_index(typeid(keymap::UiAction<NewWindow>)), std::type_index(typeid(keymap::UiAction<OpenHelp>)),
                       std::type_index(typeid(keymap::UiAction<ReportIssue>)) })
        EXPECT_TRUE(cx.app().has_global_action_handler(type)) << type.name();
    ASSERT_EQ(cx.app().windows().size(), 1u);

    // Closing the last window quits.
    cx.app().windows().front()->close();
    cx.run_until_parked();
    EXPECT_TRUE(cx.platform().quit_requested);
}

}
}

namespace quorvex::app {
namespace {

// Regression: default keys whose action was not built, or did nothing, reached the program in
// the pane as control keys (ctrl-shift-o ran the typed line as ^O, ctrl-shift-r opened reverse
// search). Every default binding of the window and pane contexts is pressed at a pane running
// `cat -v`, whose terminal echoes any byte it is given; afterwards no pane shows anything but
// the closing marker. Between keys, overlays, search bars and copy mode are closed again, so
// every key meets a plain pane.
TEST_F(RootActions, NoDefaultBindingReachesTheProgramInAPane)
{
    auto settings = quiet_settings();
    keymap::register_actions();
    auto const resolved = keymap::resolve::resolve_keymap(settings->keymap);
    keymap::bind_keymap(cx.app(), resolved);
    install_application_actions(cx.app());
    auto options = test::cat_pane_options(settings, home.path());
    options.make_pane = [](ui::App& a, terminal::PaneOptions pane) {
        pane.launch_command = std::vector<std::string> { "/bin/cat", "-v" };
        return terminal::TerminalPane::create(a, std::move(pane));
    };
    root = test::open_root_window(cx, window, std::move(options));

    // These end the window or the process, or open another window: the same framework path
    // consumes their keys.
    std::set<std::string_view> const leaves_the_window { "app::quit", "app::hide", "app::hide_others",
                                                         "window::close", "pane::close", "window::new" };
    auto reset = [&] {
        root.update(cx.app(), [&](Quorvex& view, ui::Context<Quorvex>& vcx) {
            if (view.overlay())
                view.close_overlay(vcx);
            for (auto const& [id, pane] : view.panes())
                pane.update(vcx.app(), [](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>& pcx) {
                    if (p.search().is_open())
                        p.close_search(pcx);
                    if (p.copy_mode())
                        p.leave_copy_mode(pcx);
                });
            view.focus_active_pane();
        });
        cx.run_until_parked();
    };
    std::size_t pressed = 0;
    for (auto const& entry : resolved.entries) {
        if (entry.context != keymap::KeyContext::Root && entry.context != keymap::KeyContext::Terminal)
            continue;
        if (leaves_the_window.contains(entry.action))
            continue;
        reset();
        window->simulate_keystrokes(entry.keystroke);
        cx.advance_clock(2s); // a prefix left waiting times out
        cx.run_until_parked();
        ++pressed;
    }
    EXPECT_GT(pressed, 60u);
    reset();

    window->simulate_keystrokes("z");
    auto const active = view().model().active_pane();
    auto text_of_pane = [&](PaneId id) {
        return terminal::test::screen_text(view().panes().at(id).read(cx.app()));
    };
    auto trimmed = [](std::string text) {
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    };
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return trimmed(text_of_pane(active)) == "z"; }))
        << text_of_pane(active);
    for (auto const& [id, pane] : view().panes())
        EXPECT_EQ(trimmed(text_of_pane(id)), id == active ? "z" : "") << "pane " << id;
}

}
}

namespace quorvex::app {
namespace {

// Regression: a paste into a broadcasting tab reached the other panes framed by the pasting
// pane's bracketed-paste mode, so a shell that brackets pastes got the lines as typed (each run
// at its line break) and a program that does not got the markers as keys. Pane 0 turns the mode
// on, pane 1 leaves it off; each pastes in turn, and only pane 0 ever shows the markers (`cat -v`
// behind a terminal that echoes shows the ESC as "^[").
TEST_F(RootActions, ABroadcastPasteIsFramedByEachPanesOwnMode)
{
    auto const pair = open_broadcast_pair("\\033[?2004h", vt::Mode::BracketedPaste);
    ASSERT_FALSE(HasFailure());
    PaneId const bracketed = pair.first;
    PaneId const plain = pair.second;
    auto paste_from = [&](PaneId id, std::string text) {
        view().panes().at(id).update(cx.app(), [&](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>& pcx) {
            p.paste(std::move(text), pcx);
        });
        cx.run_until_parked();
    };
    auto shows = [&](PaneId id, std::string_view text) {
        return terminal::test::screen_text(pane(id)).find(text) != std::string::npos;
    };

    paste_from(plain, "echo one\nend1\n");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return shows(bracketed, "end1") && shows(plain, "end1"); }));
    EXPECT_TRUE(shows(bracketed, "^[[200~echo one")) << terminal::test::screen_text(pane(bracketed));
    EXPECT_FALSE(shows(plain, "[200~")) << terminal::test::screen_text(pane(plain));

    paste_from(bracketed, "echo two\nend2\n");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return shows(bracketed, "end2") && shows(plain, "end2"); }));
    EXPECT_TRUE(shows(bracketed, "^[[200~echo two")) << terminal::test::screen_text(pane(bracketed));
    EXPECT_FALSE(shows(plain, "[200~")) << terminal::test::screen_text(pane(plain));
    EXPECT_FALSE(shows(plain, "[201~")) << terminal::test::screen_text(pane(plain));
}


// Regression: a key typed into a broadcasting tab reached the other panes as the typing pane
// encoded it, so an arrow reached a program that had set application cursor keys (a pager, an
// editor) in the other form. Pane 0 sets the mode, pane 1 does not; the arrow is typed in each
// in turn, and each pane shows its own form (`cat -v`: "^[OA" against "^[[A").
TEST_F(RootActions, ABroadcastKeyIsEncodedForEachPanesOwnModes)
{
    auto const pair = open_broadcast_pair("\\033[?1h", vt::Mode::AppCursor);
    ASSERT_FALSE(HasFailure());
    PaneId const application = pair.first;
    PaneId const normal = pair.second;
    auto count = [&](PaneId id, std::string_view text) {
        auto const screen = terminal::test::screen_text(pane(id));
        std::size_t n = 0;
        for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
            ++n;
        return n;
    };

    for (auto const* focus : { "ctrl-w l", "ctrl-w h" }) {
        SCOPED_TRACE(focus);
        press(focus);
        auto const typed = count(application, "^[OA") + 1;
        press("up");
        press("enter");
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return count(application, "^[OA") >= typed && count(normal, "^[[A") >= typed; }))
            << terminal::test::screen_text(pane(application)) << "\n--\n" << terminal::test::screen_text(pane(normal));
        EXPECT_EQ(count(application, "^[[A"), 0u) << terminal::test::screen_text(pane(application));
        EXPECT_EQ(count(normal, "^[OA"), 0u) << terminal::test::screen_text(pane(normal));
    }
}
}
}
