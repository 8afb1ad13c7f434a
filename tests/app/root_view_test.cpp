// Scenarios of a whole window under the ui test back end: the root view with real panes (each
// running /bin/cat on a pseudo-terminal), its tab bar, pane area, toasts, pane events, restored
// workspaces and live settings.
#include "chrome/chrome.hpp"
#include "app/open_window.hpp"
#include "app/quorvex.hpp"
#include "ui/damage.hpp"
#include "app/window_geometry.hpp"
#include "app/workspace_file.hpp"
#include "terminal/foreground.hpp"
#include "root_window.hpp"
#include "temp_home.hpp"
#include "../sys/image_fixtures.hpp"
#include "../terminal/pane_scenario.hpp"
#include "app/picture_preview.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvex::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ev = terminal::pane_event;

using test::TempDir;

void write_text(fs::path const& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Settings whose reload differs from the defaults only where a test says so.
constexpr std::string_view base_settings = "[tree]\nopen_on_startup = false\n"
                                           "[notifications]\nenabled = false\n";

class RootView : public ::testing::Test {
protected:
    void open(bool restore = false, std::shared_ptr<config::Config> settings = nullptr)
    {
        if (!settings) {
            settings = std::make_shared<config::Config>();
            settings->tree.open_on_startup = false;
            settings->notifications.enabled = false;
        }
        auto options = test::cat_pane_options(settings, dir.path);
        options.restore_workspaces = restore;
        root = test::open_root_window(cx, window, std::move(options));
    }

    template<typename F>
    decltype(auto) with_root(F&& f)
    {
        return root.update(cx.app(), [&](Quorvex& view, ui::Context<Quorvex>& c) { return f(view, c); });
    }
    Quorvex const& view() { return root.read(cx.app()); }

    void emit(PaneId pane, terminal::TerminalPaneEvent event)
    {
        auto entity = view().panes().at(pane);
        cx.app().batch([&] { cx.app().emit<terminal::TerminalPaneEvent>(entity.id(), std::move(event)); });
        cx.run_until_parked();
    }

    std::string text_of(ui::ElementId const& id) { return window->text_of(id).value_or("<absent>"); }
    ui::Bounds bounds_of(ui::ElementId const& id)
    {
        auto b = window->bounds_of(id);
        EXPECT_TRUE(b.has_value()) << id.to_string();
        return b.value_or(ui::Bounds {});
    }
    ui::ElementId pane_id(PaneId id) { return ui::ElementId("pane", std::int64_t(id)); }

    TempDir dir;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

// Regression: a pane started its child at 80×24 and gave it the window's size only at its first
// layout, so whatever the shell printed first (its prompt) was reflowed by a resize.
TEST_F(RootView, TheShellSeesItsPanesSizeAtItsFirstRead)
{
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    auto options = test::cat_pane_options(settings, dir.path);
    options.make_pane = [](ui::App& a, terminal::PaneOptions pane) {
        pane.launch_command = std::vector<std::string> { "/bin/sh", "-c", "stty size; exec cat" };
        return terminal::TerminalPane::create(a, std::move(pane));
    };
    root = test::open_root_window(cx, window, std::move(options));
    auto const pane = view().panes().at(view().model().active_pane());
    auto const screen = [&] { return terminal::test::screen_text(pane.read(cx.app())); };
    // A blank screen's text is its rows' line breaks: wait for the child's line itself.
    auto const first_line = [&] {
        auto const text = screen();
        return text.substr(0, text.find('\n'));
    };
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return !first_line().empty(); })) << screen();

    auto const grid = pane.read(cx.app()).grid_dimensions();
    ASSERT_NE(grid.columns, 80u) << "the window's pane happens to be 80 columns wide: the test shows nothing";
    EXPECT_EQ(first_line(), std::to_string(grid.rows) + " " + std::to_string(grid.columns));
}

TEST_F(RootView, TabBarShowsNumberedTitlesAndItsButtonsActOnTheRightTab)
{
    open();
    with_root([](Quorvex& q, auto&) {
        q.model().new_tab();
        q.model().new_tab();
    });
    cx.run_until_parked();
    ASSERT_EQ(view().model().shown_workspace().tabs.size(), 3u);
    EXPECT_EQ(view().model().shown_workspace().active_tab, 2u);
    for (int i = 0; i < 3; ++i) {
        auto const text = text_of(ui::ElementId("tab", i));
        EXPECT_EQ(text.substr(0, 1), std::to_string(i + 1)) << text;
        EXPECT_NE(text.find("×"), std::string::npos) << text;
    }

    // "×" of an inactive tab closes it without selecting it first.
    auto const third_pane = view().model().shown_workspace().tabs[2].active_pane;
    window->simulate_click(ui::ElementId("tab-close", 0));
    ASSERT_EQ(view().model().shown_workspace().tabs.size(), 2u);
    EXPECT_EQ(view().model().shown_tab().active_pane, third_pane);
    EXPECT_EQ(view().panes().size(), 2u);

    window->simulate_click(ui::ElementId("tab", 0));
    EXPECT_EQ(view().model().shown_workspace().active_tab, 0u);

    window->simulate_click(ui::ElementId("tab-add"));
    EXPECT_EQ(view().model().shown_workspace().tabs.size(), 3u);
    EXPECT_EQ(view().model().shown_workspace().active_tab, 2u);
    EXPECT_EQ(text_of(ui::ElementId("tab", 2)).substr(0, 1), "3");
}

// Regression: with ten or more tabs the titles wrapped one letter per line and were cut by the
// bar; each now stays on one line, shortened with "…", and every tab fits the window.
TEST_F(RootView, ManyTabsShortenTheirTitlesOnOneLine)
{
    open();
    with_root([](Quorvex& q, auto&) {
        for (int i = 0; i < 11; ++i)
            q.model().new_tab();
        for (std::size_t i = 0; i < 12; ++i)
            q.model().rename_tab(i, "a rather long title for a tab number " + std::to_string(i));
    });
    cx.run_until_parked();
    auto const bar = bounds_of("tab-bar");
    for (int i = 0; i < 12; ++i) {
        auto const tab = bounds_of(ui::ElementId("tab", i));
        EXPECT_LE(tab.size.height, bar.size.height) << i;
        EXPECT_LE(tab.origin.x + tab.size.width, 1000.5f) << i;
        auto const text = text_of(ui::ElementId("tab", i));
        EXPECT_NE(text.find("…"), std::string::npos) << text;
        EXPECT_EQ(std::ranges::count(text, '\n'), 2) << "number, title on one line, ×: " << text;
    }
    EXPECT_LE(bounds_of("tab-add").origin.x + bounds_of("tab-add").size.width, 1000.5f);
}

TEST_F(RootView, DraggingATabOntoAnotherMovesIt)
{
    open();
    with_root([](Quorvex& q, auto&) {
        q.model().new_tab();
        q.model().new_tab();
    });
    cx.run_until_parked();
    auto const first = view().model().shown_workspace().tabs[0].active_pane;
    auto centre = [&](int i) {
        auto const b = bounds_of(ui::ElementId("tab", i));
        return ui::Point { b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2 };
    };
    window->simulate_drag(centre(0), centre(2));
    EXPECT_EQ(view().model().shown_workspace().tabs[2].active_pane, first);

    // Dropped on the pane area: nothing moves.
    auto const area = bounds_of("pane-area");
    window->simulate_drag(centre(0), { area.origin.x + 50, area.origin.y + 50 });
    EXPECT_EQ(view().model().shown_workspace().tabs[2].active_pane, first);
}

TEST_F(RootView, ClosingTheOnlyTabClosesTheWindow)
{
    open();
    // Only the press: the window is gone before a release could reach it.
    auto const close = bounds_of(ui::ElementId("tab-close", 0));
    window->simulate_mouse_down({ close.origin.x + close.size.width / 2, close.origin.y + close.size.height / 2 });
    EXPECT_TRUE(cx.app().windows().empty());
}

TEST_F(RootView, TabBarCornerAndToggle)
{
    open();
    // Drawer closed and no status bar on top: the menu button's corner comes first.
    EXPECT_TRUE(window->bounds_of("tab-corner").has_value());
    with_root([](Quorvex& q, auto& c) { q.toggle_tab_bar(c); });
    cx.run_until_parked();
    EXPECT_FALSE(window->bounds_of(ui::ElementId("tab", 0)).has_value());
}

TEST_F(RootView, SplitPanesShareTheAreaWithOnePixelDividers)
{
    open();
    with_root([](Quorvex& q, auto&) { q.model().split_active_pane(SplitDirection::Right); });
    cx.run_until_parked();
    auto const ids = panes::leaves(view().model().shown_tab().root);
    ASSERT_EQ(ids.size(), 2u);
    auto const area = bounds_of("pane-area");
    auto const left = bounds_of(pane_id(ids[0]));
    auto const right = bounds_of(pane_id(ids[1]));
    auto const divider = bounds_of(ui::ElementId("divider", 0));
    EXPECT_FLOAT_EQ(divider.size.width, 1);
    EXPECT_NEAR(left.size.width, right.size.width, 1.0f);
    EXPECT_NEAR(left.size.width + right.size.width + 1, area.size.width, 0.5f);
    EXPECT_FLOAT_EQ(left.size.height, area.size.height);
    EXPECT_NEAR(right.origin.x, left.origin.x + left.size.width + 1, 0.5f);

    // Focused pane in a tab of two: the accent border; the other pane none.
    auto focused = view().model().active_pane();
    EXPECT_EQ(focused, ids[1]);
}

// A pane that repaints leaves the other pane of its tab to replay its last painting, and the
// window comes out as a full redraw paints it.
TEST_F(RootView, ARepaintingPaneLeavesItsNeighbourToReplay)
{
    open();
    with_root([](Quorvex& q, auto&) { q.model().split_active_pane(SplitDirection::Right); });
    cx.run_until_parked();
    auto const ids = panes::leaves(view().model().shown_tab().root);
    ASSERT_EQ(ids.size(), 2u);
    auto const before = window->window().frame_count();
    cx.app().notify(view().panes().at(ids[0]).id());
    cx.run_until_parked();
    ASSERT_GT(window->window().frame_count(), before);
    EXPECT_EQ(window->window().replayed_view_count(), 1u);
    ui::Scene const replayed = window->scene();
    window->window().refresh();
    cx.run_until_parked();
    EXPECT_EQ(window->window().replayed_view_count(), 0u);
    auto const damage = ui::scene_damage(replayed, window->scene());
    ASSERT_TRUE(damage.has_value());
    EXPECT_TRUE(damage->empty());
}

// A blink changes the focused pane's cursor alone: the window paints the cursor's layer into its
// last frame, rendering no view and laying nothing out, in both phases, also after the pane beside
// it drew again; and the result is what a full redraw paints.
TEST_F(RootView, ABlinkPaintsTheCursorAloneAsAFullRedrawWould)
{
    open();
    with_root([](Quorvex& q, auto&) { q.model().split_active_pane(SplitDirection::Right); });
    cx.run_until_parked();
    auto const ids = panes::leaves(view().model().shown_tab().root);
    ASSERT_EQ(ids.size(), 2u);
    auto& w = window->window();
    auto const panes = bounds_of("pane-area");
    auto const blink = [&](char const* when) {
        SCOPED_TRACE(when);
        auto const layered = w.layer_frame_count();
        auto const spliced = w.spliced_frame_count();
        auto const frames = w.frame_count();
        auto const presented = w.presented_frame_count();
        cx.advance_clock(std::chrono::milliseconds(config::Config {}.cursor.blink_interval));
        cx.run_until_parked();
        EXPECT_EQ(w.frame_count(), frames + 1);
        EXPECT_EQ(w.layer_frame_count(), layered + 1);
        EXPECT_EQ(w.spliced_frame_count(), spliced) << "no view draws again";
        EXPECT_GT(w.presented_frame_count(), presented) << "the cursor's phase shows";
        ASSERT_TRUE(w.scene().damage.has_value());
        EXPECT_FALSE(w.scene().damage->empty());
        for (auto const& rect : *w.scene().damage)
            EXPECT_EQ(rect.intersect(panes), rect) << "only cells of the pane change";
    };
    blink("hidden");
    blink("shown");
    // The other pane draws again (its painting is before the cursor's), then the chrome.
    cx.app().notify(view().panes().at(ids[0]).id());
    cx.run_until_parked();
    blink("after the pane beside it drew");
    with_root([](Quorvex&, auto& c) { c.notify(); });
    cx.run_until_parked();
    blink("after the chrome drew");
    ui::Scene const layered = window->scene();
    w.refresh();
    cx.run_until_parked();
    auto const damage = ui::scene_damage(layered, window->scene());
    ASSERT_TRUE(damage.has_value());
    EXPECT_TRUE(damage->empty());
    EXPECT_EQ(layered.primitive_count(), window->scene().primitive_count());
}

// Output that changed only cells redraws the pane into the last frame without rendering the
// chrome; output that changes what the chrome shows (the window and tab title, copy mode's badge
// in the status bar) renders it too. Either way the window ends as a full redraw
// paints it.
TEST_F(RootView, OutputRedrawsThePaneAloneUnlessTheChromeShowsWhatItChanged)
{
    open();
    auto const pane = view().panes().at(view().model().active_pane());
    auto const screen = [&] { return terminal::test::screen_text(pane.read(cx.app())); };
    auto const selection_kind = [&] { return pane.read(cx.app()).selection_kind(); };
    struct Case {
        char const* name;
        std::string output; // cat prints each line back after the terminal's echo of it
        bool chrome; // the chrome renders
        std::function<void()> before = [] {};
    };
    Case const cases[] = {
        { "Cells", "plain", false },
        { "Title", "\x1b]2;build log\x07", true },
        // Clearing the screen drops copy mode's selection: the badge goes from VISUAL to COPY.
        { "CopyModeSelection", "\x1b[2J", true, [&] {
              pane.update(cx.app(), [](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>& c) { p.toggle_copy_mode(c); });
              window->simulate_keystrokes("v");
              cx.run_until_parked();
              ASSERT_EQ(selection_kind(), std::optional<int>(1));
          } },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        auto const marker = "mark" + std::to_string(n++);
        auto const spliced = window->window().spliced_frame_count();
        auto const built = window->window().frame_count() - spliced;
        pane.read(cx.app()).session()->write(c.output + marker + "\n");
        // The echo, then cat's copy (after a clear, alone).
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
            cx.advance_clock(20ms);
            auto const text = screen();
            auto const first = text.find(marker);
            return (first != std::string::npos && text.find(marker, first + 1) != std::string::npos)
                || (first != std::string::npos && text.find("mark0") == std::string::npos);
        })) << screen();
        for (auto frames = window->window().frame_count();;) {
            std::this_thread::sleep_for(30ms);
            cx.advance_clock(100ms);
            cx.run_until_parked();
            auto const now = window->window().frame_count();
            if (now == frames)
                break;
            frames = now;
        }
        auto const built_now = window->window().frame_count() - window->window().spliced_frame_count();
        if (c.chrome) {
            EXPECT_GT(built_now, built);
        } else {
            EXPECT_EQ(built_now, built) << "the chrome rendered for output";
            EXPECT_GT(window->window().spliced_frame_count(), spliced);
        }
        ui::Scene const drawn = window->scene();
        auto const title = window->window().title();
        window->window().refresh();
        cx.run_until_parked();
        EXPECT_EQ(title, window->window().title());
        auto const damage = ui::scene_damage(drawn, window->scene());
        ASSERT_TRUE(damage.has_value());
        EXPECT_TRUE(damage->empty()) << "the frame differs from a full redraw";
    }
    EXPECT_EQ(window->window().title(), "build log");
    EXPECT_EQ(selection_kind(), std::optional<int>(0));
}

TEST_F(RootView, RestoredRatiosGiveSlotsInProportion)
{
    auto leaf = [&](std::string name) {
        fs::create_directories(dir.path / name);
        return Node { SavedPane { (dir.path / name).string(), std::nullopt, OnExit::Shell } };
    };
    RawTab tab;
    tab.layout = Node { NodeSplit { Axis::Vertical, { leaf("a"), leaf("b"), leaf("c") }, { 0.5f, 0.25f, 0.25f } } };
    tab.active = 7; // out of range: the first leaf
    tab.title = "build";
    RawWorkspace first { "one", 5, { tab } };
    RawWorkspace second { "two", 0, { tab } };
    fs::create_directories(dir.path / "cache");
    write_text(dir.path / "cache" / "workspaces.json", serialize_workspaces(RawFile { 3, { first, second } }));

    open(/*restore=*/true);
    auto const& model = view().model();
    ASSERT_EQ(model.workspaces().size(), 2u);
    EXPECT_EQ(model.workspaces()[0].name, "one");
    EXPECT_TRUE(model.workspaces()[0].pinned);
    auto const ids = panes::leaves(model.shown_tab().root);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(model.shown_tab().active_pane, ids[0]);
    EXPECT_NE(text_of(ui::ElementId("tab", 0)).find("build"), std::string::npos);

    auto const area = bounds_of("pane-area");
    float const shared = area.size.height - 2; // two dividers
    EXPECT_NEAR(bounds_of(pane_id(ids[0])).size.height, shared * 0.5f, 1.0f);
    EXPECT_NEAR(bounds_of(pane_id(ids[1])).size.height, shared * 0.25f, 1.0f);
    EXPECT_NEAR(bounds_of(pane_id(ids[2])).size.height, shared * 0.25f, 1.0f);
    EXPECT_FLOAT_EQ(bounds_of(ui::ElementId("divider", 1)).size.height, 1);
}

// Regression: the drag took the split's length from the first pane beside the divider, so
// with a nested split on the same axis the divider moved at twice the pointer's speed.
TEST_F(RootView, DividerDragMeasuresTheWholeChildBesideIt)
{
    auto leaf = [&](std::string name) {
        fs::create_directories(dir.path / name);
        return Node { SavedPane { (dir.path / name).string(), std::nullopt, OnExit::Shell } };
    };
    RawTab tab;
    tab.layout = Node { NodeSplit { Axis::Horizontal,
                                    { Node { NodeSplit { Axis::Horizontal, { leaf("a"), leaf("b") }, { 0.5f, 0.5f } } }, leaf("c") },
                                    { 0.5f, 0.5f } } };
    fs::create_directories(dir.path / "cache");
    write_text(dir.path / "cache" / "workspaces.json",
               serialize_workspaces(RawFile { 3, { RawWorkspace { "one", 0, { tab } } } }));
    open(/*restore=*/true);
    ASSERT_TRUE(view().model().shown_tab().root.if_split());
    ASSERT_EQ(view().model().shown_tab().root.if_split()->children.size(), 2u) << "the nesting was kept";
    auto const area = bounds_of("pane-area");
    with_root([&](Quorvex& q, auto& c) { q.start_divider_drag({}, 0, Axis::Horizontal, { area.size.width / 2, 100 }, c); });
    ASSERT_TRUE(view().divider_drag().has_value());
    EXPECT_NEAR(view().divider_drag()->extent, area.size.width, 4.0f);
}

// Regression: a press and release arriving together (a click made by a tool) reached the grab
// strip before the capture layer existed, so the divider and the drawer edge followed the
// pointer until the next click.
TEST_F(RootView, AnInstantClickOnADividerOrTheDrawerEdgeEndsTheDrag)
{
    auto settings = std::make_shared<config::Config>();
    settings->notifications.enabled = false;
    settings->tree.open_on_startup = true;
    open(false, settings);
    with_root([](Quorvex& q, auto&) { q.model().split_active_pane(SplitDirection::Right); });
    cx.run_until_parked();
    auto const edge = bounds_of("drawer-resize");
    ui::Point const on_edge { edge.origin.x + edge.size.width / 2, edge.origin.y + 200 };
    window->simulate_instant_click(on_edge);
    window->simulate_mouse_move({ on_edge.x + 100, on_edge.y });
    EXPECT_FALSE(view().drawer_resizing());
    EXPECT_FALSE(view().drawer_width().has_value()) << "the drawer edge followed the pointer";

    auto const ratios = view().model().shown_tab().root.if_split()->ratios;
    auto const divider = bounds_of(ui::ElementId("divider", 0));
    ui::Point const on_divider { divider.origin.x, divider.origin.y + 100 };
    window->simulate_instant_click(on_divider);
    window->simulate_mouse_move({ on_divider.x + 150, on_divider.y });
    EXPECT_FALSE(view().divider_drag().has_value());
    EXPECT_EQ(view().model().shown_tab().root.if_split()->ratios, ratios) << "the divider followed the pointer";
}

TEST_F(RootView, WithoutRestoreTheFileIsNotReadAndOneWorkspaceStarts)
{
    fs::create_directories(dir.path / "cache");
    write_text(dir.path / "cache" / "workspaces.json", "not json");
    open(/*restore=*/false);
    ASSERT_EQ(view().model().workspaces().size(), 1u);
    EXPECT_EQ(view().model().workspaces()[0].name, "workspace 1");
    EXPECT_EQ(view().panes().size(), 1u);
    EXPECT_TRUE(fs::exists(dir.path / "cache" / "workspaces.json"));
}

// Broken state files never stop a window: the workspaces file is set aside for the user, a
// window file whose fifth piece is a word gives no drawer width, and the one pane takes keys.
TEST_F(RootView, BrokenStateFilesStartOneWorkingWorkspace)
{
    fs::create_directories(dir.path / "cache");
    write_text(dir.path / "cache" / "workspaces.json", "{\"version\":3,\"workspaces\":[");
    write_text(dir.path / "cache" / "window.txt", "100 100 1000 700 wide");
    open(/*restore=*/true);
    ASSERT_EQ(view().model().workspaces().size(), 1u);
    EXPECT_EQ(view().model().workspaces()[0].name, "workspace 1");
    EXPECT_FALSE(view().model().workspaces()[0].pinned);
    EXPECT_FALSE(fs::exists(dir.path / "cache" / "workspaces.json"));
    EXPECT_TRUE(fs::exists(dir.path / "cache" / "workspaces.json.corrupt"));
    EXPECT_EQ(view().drawer_width(), std::nullopt);
    EXPECT_TRUE(view().toasts().empty()) << view().toasts()[0].message;

    auto const pane = view().panes().at(view().model().active_pane());
    window->simulate_input("still here");
    EXPECT_TRUE(terminal::test::wait_for(
        cx, [&] { return terminal::test::screen_text(pane.read(cx.app())).find("still here") != std::string::npos; }));
}

TEST_F(RootView, AWrappedToastHoldsEveryLineOfItsMessage)
{
    open();
    // Two equal lines whose last word grows: where the close button beside the text pushes that
    // word down, a third line appears and the box must grow with it.
    for (int tail = 0; tail <= 16; ++tail) {
        std::string line;
        for (int i = 0; i < 12; ++i)
            line += "word ";
        line += std::string(std::size_t(tail), 'x');
        auto const message = line + " " + line;
        with_root([&](Quorvex& q, auto& c) { q.push_error_toast(message, c); });
        cx.run_until_parked();
        auto const id = view().toasts().at(0).id;
        auto const box = bounds_of(ui::ElementId("toast", std::int64_t(id)));
        auto const text = bounds_of(ui::ElementId("toast-message"));
        EXPECT_LE(box.size.width, 480.5f) << tail;
        EXPECT_LE(text.origin.y + text.size.height, box.origin.y + box.size.height + 0.5f)
            << tail << ": the message's " << text.size.height << " px in a box of " << box.size.height;
        with_root([&](Quorvex& q, auto& c) { q.dismiss_toast(id, c); });
        cx.run_until_parked();
    }
}

TEST_F(RootView, ToastsLeaveAfterTheirTimeOnTheManualClock)
{
    open();
    std::uint64_t notice = 0, error = 0;
    with_root([&](Quorvex& q, auto& c) {
        q.push_toast("hello", c);
        q.push_error_toast("broken", c);
        notice = q.toasts()[0].id;
        error = q.toasts()[1].id;
    });
    cx.run_until_parked();
    EXPECT_EQ(error, notice + 1);
    EXPECT_NE(text_of(ui::ElementId("toast", std::int64_t(notice))).find("hello"), std::string::npos);
    // The newer toast sits below the older one.
    EXPECT_GT(bounds_of(ui::ElementId("toast", std::int64_t(error))).origin.y,
              bounds_of(ui::ElementId("toast", std::int64_t(notice))).origin.y);
    EXPECT_NEAR(bounds_of(ui::ElementId("toast", std::int64_t(error))).origin.y
                    + bounds_of(ui::ElementId("toast", std::int64_t(error))).size.height,
                600 - 34, 0.5f); // above the status bar at the bottom

    cx.advance_clock(3900ms);
    EXPECT_EQ(view().toasts().size(), 2u);
    cx.advance_clock(200ms);
    ASSERT_EQ(view().toasts().size(), 1u);
    EXPECT_FALSE(window->bounds_of(ui::ElementId("toast", std::int64_t(notice))).has_value());
    cx.advance_clock(4s);
    EXPECT_TRUE(view().toasts().empty());
}

TEST_F(RootView, FirstWindowAfterAnUpgradeShowsTheNoticeForTwentySeconds)
{
    fs::create_directories(dir.path / "cache");
    write_text(dir.path / "cache" / "last_version.txt", "0.8.5\n");
    open();
    ASSERT_EQ(view().toasts().size(), 1u);
    auto const toast = view().toasts()[0];
    EXPECT_EQ(toast.message, "updated v0.8.5 → v0.9.0 — click for what's new");
    EXPECT_TRUE(toast.opens_whats_new);
    EXPECT_FALSE(toast.sticky);
    cx.advance_clock(19900ms);
    EXPECT_EQ(view().toasts().size(), 1u);
    cx.advance_clock(200ms);
    EXPECT_TRUE(view().toasts().empty());
}

TEST_F(RootView, StickyToastsReplaceEachOtherAndClicksDismiss)
{
    open();
    with_root([](Quorvex& q, auto& c) {
        q.push_sticky_toast("first problem");
        q.push_toast("timed", c);
        q.push_sticky_toast("second problem");
        c.notify();
    });
    cx.run_until_parked();
    ASSERT_EQ(view().toasts().size(), 2u);
    EXPECT_EQ(view().toasts()[0].message, "timed");
    EXPECT_EQ(view().toasts()[1].message, "second problem");
    auto const sticky = view().toasts()[1].id;
    cx.advance_clock(60s);
    ASSERT_EQ(view().toasts().size(), 1u);

    // A right press does nothing; a left press on "×" dismisses.
    auto const close = bounds_of(ui::ElementId("toast-close", std::int64_t(sticky)));
    ui::Point centre { close.origin.x + close.size.width / 2, close.origin.y + close.size.height / 2 };
    window->simulate_click(centre, ui::MouseButton::Right);
    EXPECT_EQ(view().toasts().size(), 1u);
    window->simulate_click(centre);
    EXPECT_TRUE(view().toasts().empty());
}

// Regression: every directory a program reported rewrote and flushed the pinned workspaces on
// the main thread, so a program alternating two directories made a disk write of each read.
TEST_F(RootView, DirectoriesReportedInARowAreSavedTogether)
{
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    auto options = test::cat_pane_options(settings, dir.path);
    auto const a = (dir.path / "a").string();
    auto const b = (dir.path / "b").string();
    options.make_pane = [a, b](ui::App& app, terminal::PaneOptions pane) {
        pane.launch_command = std::vector<std::string> { "/bin/sh", "-c",
            "i=0; while [ $i -lt 20 ]; do printf '\\033]7;file://localhost%s\\007' \"$1\"; sleep 0.02; "
            "printf '\\033]7;file://localhost%s\\007' \"$2\"; sleep 0.02; i=$((i+1)); done; echo done; exec cat",
            "sh", a, b };
        return terminal::TerminalPane::create(app, std::move(pane));
    };
    fs::create_directories(dir.path / "cache");
    int const watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (dir.path / "cache").c_str(), IN_CLOSE_WRITE), 0);
    auto const saves = [&] {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            auto const length = ::read(watch, buffer, sizeof buffer);
            if (length <= 0)
                return count;
            for (char* at = buffer; at < buffer + length;) {
                auto const* event = reinterpret_cast<inotify_event const*>(at);
                // Each save writes a new file of its own name and renames it over the old one.
                count += event->len > 0 && std::string_view(event->name).starts_with(".workspaces.json.");
                at += sizeof(inotify_event) + event->len;
            }
        }
    };
    root = test::open_root_window(cx, window, std::move(options));
    with_root([](Quorvex& q, auto&) { q.model().set_workspace_pinned(0, true); });
    auto const id = view().model().active_pane();
    auto const pane = view().panes().at(id);
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
        return terminal::test::screen_text(pane.read(cx.app())).find("done") != std::string::npos;
    }));
    cx.run_until_parked();
    EXPECT_EQ(view().pane_cwd(id), std::optional<fs::path>(b));
    // The pin's save and the first directory's at most; the other 39 wait for the second's end.
    EXPECT_LE(saves(), 2);

    // The last directory reaches the file when the second ends.
    cx.advance_clock(1100ms);
    cx.run_until_parked();
    EXPECT_EQ(saves(), 1);
    auto const saved = read_workspaces_file(dir.path / "cache");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].tabs[0].layout.leaf().cwd, b);
    ::close(watch);
}

TEST_F(RootView, PaneEventsMarkTabsAndCloseExitedPanes)
{
    open();
    auto const first = view().model().active_pane();
    with_root([](Quorvex& q, auto&) { q.model().new_tab(); });
    cx.run_until_parked();
    auto const second = view().model().active_pane();

    // A bell in the shown tab marks nothing; in a background tab it sets the mark once.
    emit(second, ev::Activity {});
    EXPECT_FALSE(view().model().shown_workspace().tabs[1].bell);
    emit(first, ev::Activity {});
    EXPECT_TRUE(view().model().shown_workspace().tabs[0].bell);
    EXPECT_TRUE(window->bounds_of(ui::ElementId("tab-dot")).has_value());

    // A failed command in the unfocused pane flashes it; the flash ends after 1.6 s.
    emit(first, ev::CommandStarted {});
    EXPECT_TRUE(view().command_ticker());
    emit(first, ev::CommandCompleted { 2, 0, 1, "make" });
    EXPECT_TRUE(view().flash_until().contains(first));
    cx.advance_clock(1700ms);
    EXPECT_FALSE(view().flash_until().contains(first));
    cx.advance_clock(2s);
    EXPECT_FALSE(view().command_ticker());

    // Exit status 1 keeps the pane; a normal exit with 0 closes it and its tab.
    emit(first, ev::Exited { 1, 1 });
    EXPECT_EQ(view().panes().size(), 2u);
    emit(first, ev::Exited { 1, 0 });
    EXPECT_EQ(view().panes().size(), 1u);
    EXPECT_EQ(view().model().shown_workspace().tabs.size(), 1u);

    emit(second, ev::ShowToast { "copied" });
    ASSERT_EQ(view().toasts().size(), 1u);
    EXPECT_EQ(view().toasts()[0].message, "copied");
}

// Regression: a shell that ended during its command (`exit` after `false`: status 1, the pane
// stays) never reported that command's end, and the root view counted it as running for good:
// the tab kept its running dot, the repaint ticker ran each second, and cd was refused as busy,
// also in the restarted shell.
TEST_F(RootView, AShellThatEndsDuringItsCommandLeavesNothingRunning)
{
    test::TempHome home;
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    settings->shell.program = "/usr/bin/bash";
    settings->shell.args = {};
    settings->shell.integration = true;
    auto options = test::cat_pane_options(settings, dir.path);
    options.make_pane = nullptr;
    root = test::open_root_window(cx, window, std::move(options));
    auto const id = view().model().active_pane();
    auto const pane = view().panes().at(id);
    window->window().focus(pane.read(cx.app()).focus_handle());
    auto const& log = [&]() -> terminal::CommandLog const& { return pane.read(cx.app()).command_log(); };
    auto const screen = [&] { return terminal::test::screen_text(pane.read(cx.app())); };
    // The prompt the shell announced: after a restart, the log's last prompt is the old shell's.
    auto const at_prompt = [&] {
        return log().last_prompt_line() && !log().running() && pane.read(cx.app()).at_announced_prompt();
    };
    ASSERT_TRUE(terminal::test::wait_for(cx, at_prompt)) << screen();

    window->simulate_input("false");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::at_prompt_after(pane.read(cx.app()), 0); }))
        << screen();
    window->simulate_input("exit");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return !pane.read(cx.app()).exit_state().running(); })) << screen();
    cx.run_until_parked();
    ASSERT_EQ(view().panes().size(), 1u) << "exit status 1 keeps the pane";
    ASSERT_NE(view().command_marks(id), nullptr);
    EXPECT_FALSE(view().command_marks(id)->running);
    cx.advance_clock(2s);
    EXPECT_FALSE(view().command_ticker()) << "the repaint ticker still runs";

    window->simulate_keystrokes("enter"); // restarts the shell
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return pane.read(cx.app()).exit_state().running() && at_prompt(); }))
        << screen();
    EXPECT_FALSE(view().command_marks(id)->running);
    auto const target = dir.path / "target";
    std::filesystem::create_directories(target);
    with_root([&](Quorvex& q, auto& c) { q.cd_active_pane(target, c); });
    for (auto const& toast : view().toasts())
        EXPECT_EQ(toast.message.find("cd skipped"), std::string::npos) << toast.message;
    EXPECT_TRUE(terminal::test::wait_for(cx, [&] { return pane.read(cx.app()).cwd() == target.string(); })) << screen();
}

// A shell replaced at its prompt (`exec bash`, `exec zsh`) runs without the integration: the
// command that replaced it never reports its end, and the pane stops counting it as running.
// Regression: the root view was never told, so the tab kept its running dot, the ticker woke the
// window every second for good, and a tree cd was refused as "the active pane is busy" instead
// of for the reason the pane knows.
struct ReplacedShell {
    std::string_view name;
    std::string_view shell;
};

class ShellReplacedAtItsPrompt : public ::testing::TestWithParam<ReplacedShell> {
protected:
    test::TempHome home;
    TempDir dir;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

TEST_P(ShellReplacedAtItsPrompt, LeavesNoRunningDotNorTickerAndCdSaysWhy)
{
    auto const shell = GetParam().shell;
    // A zsh with no .zshrc would start its new-user menu.
    home.write(".bashrc", "# the user's\n");
    home.write(".zshrc", "# the user's\n");
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    settings->shell.program = "/usr/bin/" + std::string(shell);
    settings->shell.args = {};
    settings->shell.integration = true;
    auto options = test::cat_pane_options(settings, dir.path);
    options.make_pane = nullptr;
    root = test::open_root_window(cx, window, std::move(options));
    auto const view = [&]() -> Quorvex const& { return root.read(cx.app()); };
    auto const id = view().model().active_pane();
    auto const pane = view().panes().at(id);
    window->window().focus(pane.read(cx.app()).focus_handle());
    auto const log = [&]() -> terminal::CommandLog const& { return pane.read(cx.app()).command_log(); };
    auto const screen = [&] { return terminal::test::screen_text(pane.read(cx.app())); };
    auto const at_prompt = [&] { return log().last_prompt_line() && !log().running() && pane.read(cx.app()).at_announced_prompt(); };
    auto const dot = [&] { return window->bounds_of(ui::ElementId("tab-dot")).has_value(); };
    auto const running = [&] { return view().command_marks(id) && view().command_marks(id)->running; };
    ASSERT_TRUE(terminal::test::wait_for(cx, at_prompt)) << screen();

    // The dot shows while a command runs, and goes with it (when it succeeds: a failed one
    // leaves a dot of its own).
    window->simulate_input("read -r answer");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return running() && dot(); })) << screen();
    window->simulate_input("yes");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return at_prompt() && !running() && !dot(); })) << screen();

    window->simulate_input("exec " + std::string(shell));
    window->simulate_keystrokes("enter");
    window->simulate_input("echo alive-$((6*7))");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return screen().find("\nalive-42") != std::string::npos; })) << screen();
    // The pane looks at its foreground process on timers after output.
    EXPECT_TRUE(terminal::test::wait_for(cx, [&] {
        cx.advance_clock(100ms);
        return log().running() == nullptr && !running();
    })) << "the root view still counts the command running\n" << screen();
    cx.run_until_parked();
    EXPECT_FALSE(dot()) << "the tab keeps its running dot";
    cx.advance_clock(2s);
    EXPECT_FALSE(view().command_ticker()) << "the ticker still wakes the window";

    auto const target = dir.path / "target";
    fs::create_directories(target);
    auto const toasts = view().toasts().size();
    root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { q.cd_active_pane(target, c); });
    cx.run_until_parked();
    ASSERT_GT(view().toasts().size(), toasts);
    EXPECT_EQ(view().toasts().back().message, "cd not done: the shell's integration stopped");
}

INSTANTIATE_TEST_SUITE_P(App, ShellReplacedAtItsPrompt,
                         ::testing::Values(ReplacedShell { "ExecBash", "bash" }, ReplacedShell { "ExecZsh", "zsh" }),
                         [](auto const& info) { return std::string(info.param.name); });

// The window's own watcher (the real inotify one) reloads a saved settings file by itself.
TEST_F(RootView, SavingTheSettingsFileReloadsThroughTheWatcher)
{
    auto const path = dir.path / "config.toml";
    write_text(path, std::string(base_settings));
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    auto options = test::cat_pane_options(settings, dir.path);
    options.config_path = path;
    root = test::open_root_window(cx, window, std::move(options));
    write_text(path, std::string(base_settings) + "[font]\nsize = 21\n");
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (view().config()->font.size != 21.0f && std::chrono::steady_clock::now() < deadline) {
        cx.run_until_parked();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(view().config()->font.size, 21.0f);
}

// The watcher starts only after the window's first frame: a save made before that is read then.
TEST_F(RootView, ASaveBeforeTheWatcherStartsIsReadWhenItStarts)
{
    auto const path = dir.path / "config.toml";
    write_text(path, std::string(base_settings));
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    auto options = test::cat_pane_options(settings, dir.path);
    options.config_path = path;
    window.emplace(cx.open_window({ 1000, 600 }, 1, [&](ui::Window& w, ui::App& a) {
        root = app::Quorvex::create(w, a, std::move(options));
        write_text(path, std::string(base_settings) + "[font]\nsize = 19\n");
        return ui::make_view(root);
    }));
    cx.run_until_parked();
    EXPECT_EQ(view().config()->font.size, 19.0f);
    EXPECT_TRUE(view().toasts().empty());
}

TEST_F(RootView, SettingsReloadReachesOpenPanesWithoutRestart)
{
    open();
    with_root([](Quorvex& q, auto&) { q.model().split_active_pane(SplitDirection::Down); });
    cx.run_until_parked();
    auto const before = view().panes();
    auto const path = dir.path / "config.toml";
    auto reload = [&] {
        with_root([&](Quorvex& q, auto& c) { q.reload_config(path, c); });
        cx.run_until_parked();
    };

    write_text(path, std::string(base_settings) + "[font]\nsize = 20\n[colors]\npreset = \"dracula\"\n");
    reload();
    EXPECT_EQ(view().config()->font.size, 20.0f);
    auto const theme = view().theme();
    EXPECT_EQ(theme->name, "dracula");
    for (auto const& [id, pane] : view().panes()) {
        EXPECT_EQ(pane.id(), before.at(id).id()); // the same pane views
        auto const& core = pane.read(cx.app()).core();
        EXPECT_EQ(core.config->font.size, 20.0f);
        EXPECT_EQ(*core.theme, *theme);
    }
    EXPECT_TRUE(view().toasts().empty()); // no shell or prompt change: no notice

    // A broken file keeps everything and shows one sticky error.
    write_text(path, "[font]\nsize = 20\nsize = 21\n");
    reload();
    ASSERT_EQ(view().toasts().size(), 1u);
    EXPECT_TRUE(view().toasts()[0].sticky);
    EXPECT_EQ(view().toasts()[0].message.rfind("config error: TOML parse error at line 3", 0), 0u)
        << view().toasts()[0].message;
    EXPECT_EQ(view().config()->font.size, 20.0f);

    // The settings in use again: nothing to apply, yet the problem is gone and so is its toast.
    write_text(path, std::string(base_settings) + "[font]\nsize = 20\n[colors]\npreset = \"dracula\"\n");
    reload();
    EXPECT_TRUE(view().toasts().empty()) << "the error toast outlived the fix";
    write_text(path, "[font]\nsize = 20\nsize = 21\n");
    reload();
    ASSERT_EQ(view().toasts().size(), 1u);

    // A shell change applies, clears the error and tells that new sessions get it.
    write_text(path, std::string(base_settings) + "[font]\nsize = 20\n[colors]\npreset = \"dracula\"\n"
                                                  "[shell]\nargs = [\"-i\"]\n");
    reload();
    ASSERT_EQ(view().toasts().size(), 1u);
    EXPECT_FALSE(view().toasts()[0].sticky);
    EXPECT_EQ(view().toasts()[0].message, "config reloaded — shell/prompt changes apply to new sessions");

    fs::remove(path);
    reload();
    ASSERT_EQ(view().toasts().size(), 2u);
    EXPECT_EQ(view().toasts()[1].message.rfind("config unreadable: ", 0), 0u);
}

TEST_F(RootView, FocusedPaneBecomesTheActivePaneAtTheNextRender)
{
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    settings->window.inactive_pane_opacity = 0.5f;
    open(false, settings);
    with_root([](Quorvex& q, auto&) { q.model().split_active_pane(SplitDirection::Right); });
    cx.run_until_parked();
    auto const ids = panes::leaves(view().model().shown_tab().root);
    ASSERT_EQ(view().model().active_pane(), ids[1]);

    // Focus moves into the left pane (as a click into it does): the next render adopts it.
    auto const& left = view().panes().at(ids[0]);
    left.read(cx.app()).focus_handle().focus(window->window());
    cx.run_until_parked();
    EXPECT_EQ(view().model().active_pane(), ids[0]);
}

TEST_F(RootView, InactiveWindowVeilFollowsActivation)
{
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    settings->window.inactive_window_opacity = 0.8f;
    open(false, settings);
    EXPECT_FALSE(window->bounds_of("inactive-veil").has_value());
    window->simulate_activation(false);
    EXPECT_FALSE(view().window_active());
    EXPECT_TRUE(window->bounds_of("inactive-veil").has_value());
    window->simulate_activation(true);
    EXPECT_FALSE(window->bounds_of("inactive-veil").has_value());
}

// Focus reports (?1004): each pane runs `cat -v` on a raw terminal, so its screen shows the
// bytes it was sent. Every case starts from one pane whose program set the mode, split to the
// right: the left pane reports the focus it lost, the new one gained its focus before its
// program asked. Each program sets the mode only when sent a key, once its pane has the focus
// it starts with: a program that set it first would have the focus it gains reported. Each case
// ends by typing "#" into each pane: the same writer carries reports and typing, so what a pane
// shows before it is every report it got. Steps are repeated where a repeat must send nothing.
enum class FocusStep { Deactivate, Activate, FocusLeft, OpenPalette, ClosePalette };

struct FocusCase {
    char const* name;
    bool mode_on;
    std::vector<FocusStep> steps;
    char const* left;
    char const* right;
};

void PrintTo(FocusCase const& c, std::ostream* os) { *os << c.name; }

class FocusReports : public RootView, public ::testing::WithParamInterface<FocusCase> { };

TEST_P(FocusReports, FollowTheKeyboardFocus)
{
    auto const& param = GetParam();
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    auto options = test::cat_pane_options(settings, dir.path);
    std::string const script = std::string("stty raw -echo; printf 'ready\\r\\n'; head -c 1 >/dev/null; printf '\\033[?1004")
        + (param.mode_on ? "h" : "l") + "set\\r\\n'; exec cat -v";
    options.make_pane = [script](ui::App& a, terminal::PaneOptions pane) {
        pane.launch_command = std::vector<std::string> { "/bin/sh", "-c", script };
        return terminal::TerminalPane::create(a, std::move(pane));
    };
    root = test::open_root_window(cx, window, std::move(options));
    auto const screen = [&](PaneId id) { return terminal::test::screen_text(view().panes().at(id).read(cx.app())); };
    // The program sets the mode once sent a key, and says so.
    auto const set_mode = [&](PaneId id) {
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return screen(id).starts_with("ready"); })) << screen(id);
        view().panes().at(id).update(cx.app(), [](terminal::TerminalPane& p, auto&) { p.write_input("x"); });
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return screen(id).starts_with("ready\nset\n"); })) << screen(id);
    };
    auto const first = view().model().active_pane();
    ASSERT_NO_FATAL_FAILURE(set_mode(first));
    with_root([](Quorvex& q, auto&) { q.model().split_active_pane(SplitDirection::Right); });
    cx.run_until_parked();
    auto const ids = panes::leaves(view().model().shown_tab().root);
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(ids[0], first);
    ASSERT_EQ(view().model().active_pane(), ids[1]);
    ASSERT_NO_FATAL_FAILURE(set_mode(ids[1]));

    for (auto step : param.steps) {
        switch (step) {
        case FocusStep::Deactivate: window->simulate_activation(false); break;
        case FocusStep::Activate: window->simulate_activation(true); break;
        case FocusStep::FocusLeft:
            view().panes().at(ids[0]).read(cx.app()).focus_handle().focus(window->window());
            break;
        case FocusStep::OpenPalette: with_root([](Quorvex& q, auto& c) { q.toggle_palette(c); }); break;
        case FocusStep::ClosePalette: with_root([](Quorvex& q, auto& c) { q.close_overlay(c); }); break;
        }
        cx.run_until_parked();
    }
    for (auto id : ids)
        view().panes().at(id).update(cx.app(), [](terminal::TerminalPane& p, auto&) { p.write_input("#"); });
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
        return screen(ids[0]).find('#') != std::string::npos && screen(ids[1]).find('#') != std::string::npos;
    })) << screen(ids[0]) << screen(ids[1]);
    auto const reports = [&](PaneId id) {
        auto const text = screen(id);
        auto const begin = text.find("set\n") + 4;
        return text.substr(begin, text.find('#', begin) - begin);
    };
    EXPECT_EQ(reports(ids[0]), param.left);
    EXPECT_EQ(reports(ids[1]), param.right);
}

using enum FocusStep;
FocusCase const focus_cases[] = {
    { "WindowDeactivatedAndActivated", true, { Deactivate, Deactivate, Activate }, "^[[O", "^[[O^[[I" },
    { "FocusMovesToTheOtherPane", true, { FocusLeft, FocusLeft }, "^[[O^[[I", "^[[O" },
    { "FocusMovesWhileTheWindowIsInactive", true, { Deactivate, FocusLeft, Activate }, "^[[O^[[I", "^[[O" },
    // An overlay takes the keys from the pane, and gives them back when it closes.
    { "ThePaletteTakesTheKeys", true, { OpenPalette, ClosePalette }, "^[[O", "^[[O^[[I" },
    { "ModeOff", false, { FocusLeft, Deactivate, Activate }, "", "" },
};

INSTANTIATE_TEST_SUITE_P(RootView, FocusReports, ::testing::ValuesIn(focus_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(RootView, WindowBoundsAreSavedASecondAfterTheyChange)
{
    open();
    auto const file = dir.path / "cache" / "window.txt";
    EXPECT_FALSE(fs::exists(file));
    cx.advance_clock(1100ms);
    ASSERT_TRUE(fs::exists(file));
    auto const first = read_window_file(dir.path / "cache");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(window_bounds_from_text(*first, std::nullopt).width, view().window_bounds()->width);

    fs::remove(file);
    window->simulate_resize({ 900, 500 });
    window->simulate_resize({ 800, 450 });
    cx.advance_clock(500ms);
    EXPECT_FALSE(fs::exists(file));
    cx.advance_clock(600ms);
    EXPECT_TRUE(fs::exists(file));
    // Still: nothing more is written.
    fs::remove(file);
    cx.advance_clock(3s);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(RootView, DarkAppearanceReachesPanesOnlyWhenFollowingTheSystem)
{
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    settings->colors.follow_system = true;
    settings->colors.preset_dark = "dracula";
    settings->colors.preset_light = "catppuccin-latte";
    open(false, settings);
    EXPECT_FALSE(view().appearance_dark());
    window->simulate_appearance(ui::WindowAppearance::Dark);
    EXPECT_TRUE(view().appearance_dark());
    EXPECT_EQ(view().theme()->name, "dracula");
    for (auto const& [id, pane] : view().panes())
        EXPECT_EQ(pane.read(cx.app()).core().theme->name, "dracula");
}

TEST(StartDirectory, FollowsTheOrderOfChoices)
{
    TempDir dir;
    auto const missing = dir.path / "missing";
    EXPECT_EQ(start_directory(fs::path("/given"), dir.path, dir.path, fs::path("/home/u")), "/given");
    EXPECT_EQ(start_directory(std::nullopt, dir.path, fs::path("/"), fs::path("/home/u")), dir.path);
    // A bad command-line directory skips the working directory.
    EXPECT_EQ(start_directory(std::nullopt, missing, dir.path, fs::path("/home/u")), "/home/u");
    EXPECT_EQ(start_directory(std::nullopt, std::nullopt, dir.path, fs::path("/home/u")), dir.path);
    EXPECT_EQ(start_directory(std::nullopt, std::nullopt, fs::path("/"), fs::path("/home/u")), "/home/u");
    EXPECT_EQ(start_directory(std::nullopt, std::nullopt, fs::path("/"), std::nullopt), "/");
}

TEST(WindowOptions, BoundsAndBackground)
{
    config::Config settings;
    ui::DisplayInfo display { 1, { { 0, 0 }, { 1920, 1080 } } };
    struct Case {
        std::optional<std::string_view> text;
        ui::Bounds expected;
    } const cases[] = {
        { "10 20 abc 900 700", { { 10, 20 }, { 900, 700 } } },
        { "10\t20\n900 700 350", { { 10, 20 }, { 900, 700 } } },
        { "1 2 3", { { 360, 140 }, { 1200, 800 } } },
        { "0 0 199 800", { { 360, 140 }, { 1200, 800 } } },
        { "0 0 200 200", { { 0, 0 }, { 200, 200 } } },
        { std::nullopt, { { 360, 140 }, { 1200, 800 } } },
    };
    for (auto const& c : cases) {
        auto const options = window_options(settings, c.text, display, "quorvex");
        ASSERT_TRUE(options.bounds.has_value());
        EXPECT_EQ(*options.bounds, c.expected) << c.text.value_or("<none>");
        EXPECT_EQ(options.title, "quorvex");
        EXPECT_EQ(options.min_size, (ui::Size { 400, 300 }));
    }

    // A saved geometry larger than the screen opens inside the display's work area, on the
    // display that holds its top-left corner.
    ui::DisplayInfo const panel { 1, { { 0, 0 }, { 1920, 1080 } }, ui::Bounds { { 0, 32 }, { 1920, 1048 } } };
    EXPECT_EQ(*window_options(settings, "-50 900 2560 1400", panel, "quorvex").bounds, (ui::Bounds { { 0, 32 }, { 1920, 1048 } }));
    EXPECT_EQ(*window_options(settings, "1500 600 900 700", display, "quorvex").bounds, (ui::Bounds { { 1020, 380 }, { 900, 700 } }));
    ui::DisplayInfo const right { 2, { { 1920, 0 }, { 1280, 1024 } } };
    EXPECT_EQ(display_of_saved_bounds("2000 100 900 700", { display, right })->id, 2u);
    EXPECT_EQ(display_of_saved_bounds("-9000 100 900 700", { display, right })->id, 1u) << "off every display: the primary";
    EXPECT_EQ(display_of_saved_bounds(std::nullopt, { display, right })->id, 1u);

    config::WindowConfig w;
    EXPECT_EQ(background_appearance(w), ui::WindowBackgroundAppearance::Opaque);
    w.blur = true;
    EXPECT_EQ(background_appearance(w), ui::WindowBackgroundAppearance::Opaque);
    w.opacity = 0.9f;
    EXPECT_EQ(background_appearance(w), ui::WindowBackgroundAppearance::Blurred);
    w.blur = false;
    EXPECT_EQ(background_appearance(w), ui::WindowBackgroundAppearance::Transparent);

    // Until its first frame an opaque window shows the background of the theme the desktop's
    // appearance picks; a translucent one shows nothing of its own.
    settings.colors.follow_system = true;
    for (auto const appearance : { config::Appearance::Dark, config::Appearance::Light }) {
        auto const fill = window_options(settings, std::nullopt, display, "quorvex", appearance).first_fill;
        ASSERT_TRUE(fill.has_value());
        EXPECT_EQ(*fill, chrome::to_ui(config::theme::resolve_theme(settings.colors, appearance).background));
    }
    EXPECT_NE(window_options(settings, std::nullopt, display, "quorvex", config::Appearance::Dark).first_fill,
              window_options(settings, std::nullopt, display, "quorvex", config::Appearance::Light).first_fill);
    settings.window.opacity = 0.9f;
    EXPECT_FALSE(window_options(settings, std::nullopt, display, "quorvex").first_fill.has_value());
}

}
}

namespace quorvex::app {
namespace {

// The active pane runs cat, not a shell: a command goes to a new tab (or split) of its own, whose
// startup command closes it at the end; without a zsh or bash with integration the file-opening
// path reveals the file with a notice, whatever its name holds.
TEST(RootViewOpening, BusyPaneOpensATabAndPathsAreCheckedBeforeTyping)
{
    TempDir dir;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    settings->shell.integration = false;
    auto root = test::open_root_window(cx, window, test::cat_pane_options(settings, dir.path));
    auto const with_root = [&](auto f) { root.update(cx.app(), [&](Quorvex& view, ui::Context<Quorvex>& c) { f(view, c); }); };
    auto const& view = [&]() -> Quorvex const& { return root.read(cx.app()); };
    auto const first = view().model().active_pane();
    // Let the pane's child start, so its foreground process is cat.
    auto const* session = view().panes().at(first).read(cx.app()).session();
    ASSERT_TRUE(session);
    for (int i = 0; i < 500; ++i) {
        auto const process = terminal::foreground_process(session->master_fd());
        if (process && process->name == "cat")
            break;
        std::this_thread::sleep_for(10ms);
    }

    with_root([](Quorvex& q, auto& c) { q.run_in_active_pane("make test", std::nullopt, c); });
    cx.run_until_parked();
    auto const& tabs = view().model().shown_workspace().tabs;
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[1].return_to, first);
    EXPECT_FALSE(tabs[1].title);
    auto const opened = view().model().active_pane();
    auto const& pane = view().panes().at(opened).read(cx.app());
    ASSERT_TRUE(pane.startup().command());
    EXPECT_EQ(pane.startup().command()->text, "make test");
    EXPECT_EQ(pane.startup().command()->on_exit, OnExit::Close);
    EXPECT_EQ(pane.startup().state(), terminal::StartupState::WaitingForPrompt);

    for (auto const* name : { "/tmp/a\nrm -rf x", "/tmp/notes.txt" }) {
        with_root([&](Quorvex& q, auto& c) { q.open_path(name, FilePosition { 3, std::nullopt }, c); });
        ASSERT_FALSE(view().toasts().empty());
        EXPECT_EQ(view().toasts().back().message,
                  "shell integration is off, so Quorvex can't ask the shell for $EDITOR \xe2\x80\x94 revealed in the tree instead");
        EXPECT_TRUE(view().drawer_open());
        EXPECT_EQ(view().recent_files().front(), fs::path(name));
    }
    EXPECT_EQ(view().model().shown_workspace().tabs.size(), 2u) << "nothing typed, nothing opened";
}

// A picture opened from the tree, the finder or a pane runs the preview script in a new tab whose
// shell sends the file back as an inline image: the image lands in that pane's store, placed and
// drawn. With images off, the same file goes the editor's way.
TEST(RootViewOpening, APictureOpensInATabThatShowsIt)
{
    TempDir dir;
    auto const png = fixtures::solid_png(20, 10, 0, 200, 0);
    auto const picture = dir.path / "pic.PNG";
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<char const*>(png.data()), std::streamsize(png.size()));
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    settings->shell.program = "/bin/sh";
    settings->shell.args = {};
    settings->shell.integration = false;
    auto options = test::cat_pane_options(settings, dir.path);
    // The first pane runs cat; a pane made for a command (here the preview) runs the shell.
    bool first_pane = true;
    options.make_pane = [&first_pane](ui::App& a, terminal::PaneOptions pane) {
        if (std::exchange(first_pane, false))
            pane.launch_command = std::vector<std::string> { "/bin/cat" };
        return terminal::TerminalPane::create(a, std::move(pane));
    };
    auto root = test::open_root_window(cx, window, std::move(options));
    auto const with_root = [&](auto f) { root.update(cx.app(), [&](Quorvex& view, ui::Context<Quorvex>& c) { f(view, c); }); };
    auto const& view = [&]() -> Quorvex const& { return root.read(cx.app()); };

    with_root([&](Quorvex& q, auto& c) { q.open_path(picture, std::nullopt, c); });
    // Regression: the main thread read up to 4 MiB of the file to probe its header. The read is
    // posted to the background pool, and the tab comes with its answer.
    EXPECT_EQ(view().model().shown_workspace().tabs.size(), 1u) << "opened before the pool read the file";
    cx.run_until_parked();
    auto const& tabs = view().model().shown_workspace().tabs;
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[1].title, "pic.PNG");
    EXPECT_EQ(view().recent_files().front(), picture);
    auto const preview = view().panes().at(view().model().active_pane());
    auto const& command = preview.read(cx.app()).startup().command();
    ASSERT_TRUE(command);
    // The window's first pane was laid out, and 20 × 10 pixels fit beside its padding. The script
    // reads a private copy of the bytes that were checked, never the path again.
    auto expected = picture_preview_command(dir.path / "cache/pictures/preview-", true);
    expected.pop_back(); // the closing quote: the copy's name goes on
    EXPECT_TRUE(command->text.starts_with(expected)) << command->text;
    EXPECT_EQ(command->on_exit, OnExit::Close);

    // The shell runs the script once it is ready; the image it sends is decoded and placed.
    auto const shown = [&] {
        auto const& store = preview.read(cx.app()).image_store();
        return !store.placements.empty() && !store.images.empty()
            && store.images.begin()->second.state == terminal::ImageState::Ready && !window->scene().images.empty();
    };
    // Bounded by real time, not by passes: on two busy cores a pass (a frame) can take seconds.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!shown() && std::chrono::steady_clock::now() < deadline) {
        cx.advance_clock(std::chrono::milliseconds(20));
        cx.run_until_parked();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(shown()) << "the preview pane shows no image";
    EXPECT_EQ(preview.read(cx.app()).image_store().images.begin()->second.width, 20u);
    EXPECT_TRUE(fs::is_empty(dir.path / "cache/pictures")) << "the copy outlived the script";

}

// Regression: ctrl-click on a printed path that names a FIFO (`mkfifo /tmp/p.png`) froze the
// window in the picture probe, waiting for a writer, and keys were lost. The click now returns
// with a toast that says what the file is, and the next key reaches the pane.
TEST_F(RootView, ControlClickOnAFifoNamedLikeAPictureSaysWhatItIsAndKeysStillArrive)
{
    open();
    auto const fifo = dir.path / "p.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto const id = view().model().active_pane();
    auto const pane = view().panes().at(id);
    auto const screen = [&] { return terminal::test::screen_text(pane.read(cx.app())); };
    // cat prints the path back (after the terminal's echo of it): the click lands on that row.
    window->simulate_input(fifo.string());
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return screen().find(fifo.string() + "\n" + fifo.string()) != std::string::npos; }))
        << screen();

    auto const cell = pane.read(cx.app()).grid_dimensions();
    auto const origin = bounds_of(pane_id(id)).origin;
    ui::Modifiers control;
    control.control = true;
    window->simulate_click(ui::Point { origin.x + view().config()->window.padding.x + 2.5f * cell.cell_width,
                                       origin.y + view().config()->window.padding.y + 1.5f * cell.cell_height },
                           ui::MouseButton::Left, control);
    ASSERT_FALSE(view().toasts().empty());
    EXPECT_EQ(view().toasts().back().message, "p.png is a named pipe, not a regular file \xe2\x80\x94 not opened");
    EXPECT_EQ(view().model().shown_workspace().tabs.size(), 1u);

    window->simulate_input("after");
    window->simulate_keystrokes("enter");
    EXPECT_TRUE(terminal::test::wait_for(cx, [&] { return screen().find("after\nafter") != std::string::npos; }))
        << screen();
}

// A picture with images off, and a file named like a picture whose header the pool finds to be
// none, both go the editor's way (here a notice, the shell having no integration).
TEST(RootViewOpening, WithImagesOffOrNoPictureInsideAPictureNameGoesTheEditorsWay)
{
    TempDir dir;
    auto const png = fixtures::solid_png(20, 10, 0, 200, 0);
    auto const picture = dir.path / "pic.png";
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<char const*>(png.data()), std::streamsize(png.size()));
    auto const text = dir.path / "text.png";
    std::ofstream(text) << "hello";
    for (bool const images : { false, true }) {
        auto const& file = images ? text : picture;
        ui::test::TestAppContext cx;
        std::optional<ui::test::TestWindow> window;
        auto settings = std::make_shared<config::Config>();
        settings->tree.open_on_startup = false;
        settings->notifications.enabled = false;
        settings->shell.integration = false;
        settings->images.enabled = images;
        auto root = test::open_root_window(cx, window, test::cat_pane_options(settings, dir.path));
        root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { q.open_path(file, std::nullopt, c); });
        cx.run_until_parked();
        auto const& view = root.read(cx.app());
        EXPECT_EQ(view.model().shown_workspace().tabs.size(), 1u) << file;
        ASSERT_FALSE(view.toasts().empty()) << file;
        EXPECT_EQ(view.toasts().back().message,
                  "shell integration is off, so Quorvex can't ask the shell for $EDITOR \xe2\x80\x94 revealed in the tree instead");
    }
}

}
}
