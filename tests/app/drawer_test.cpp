// The drawer of a real root view under the ui test back end: the width its edge drag gives in
// windows of several sizes, the saved width and its reset, when the edge handle is there, the
// divider drag measured from the press and ended by a release anywhere, and the workspaces
// panel's close button, highlight, marks, clipping and drag card.
#include "chrome/chrome.hpp"
#include "app/quorvex.hpp"
#include "app/window_geometry.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "root_window.hpp"
#include "sys/file.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;

class Drawer : public ::testing::Test {
protected:
    void open(std::optional<std::string> window_file = std::nullopt, ui::Size size = { 1000, 600 })
    {
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap({}));
        auto settings = std::make_shared<config::Config>();
        settings->tree.open_on_startup = true;
        settings->tree.git_status = false;
        settings->notifications.enabled = false;
        settings->status_bar.enabled = false;
        settings->cursor.blink = false;
        fs::create_directories(dir.path / "cache");
        if (window_file)
            std::ofstream(dir.path / "cache" / "window.txt") << *window_file;
        root = test::open_root_window(cx, window, test::cat_pane_options(settings, dir.path));
        if (size.width != 1000 || size.height != 600)
            window->simulate_resize(size);
    }

    Quorvex const& view() { return root.read(cx.app()); }
    WindowModel const& model() { return view().model(); }
    template<typename F>
    void with_root(F f)
    {
        root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { f(q, c); });
        cx.run_until_parked();
    }
    float drawer_width() { return window->bounds_of("drawer")->size.width; }
    ui::Point edge()
    {
        auto const b = *window->bounds_of("drawer-resize");
        return { b.origin.x + 3, b.origin.y + 100 };
    }
    std::string window_file()
    {
        std::ifstream in(dir.path / "cache" / "window.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The background of the quad drawn exactly over the element `id`.
    std::optional<ui::Rgba> fill_of(ui::ElementId const& id)
    {
        auto const b = window->bounds_of(id);
        if (!b)
            return std::nullopt;
        for (auto const& quad : window->scene().quads) {
            if (std::abs(quad.bounds.origin.x - b->origin.x) < 0.5f && std::abs(quad.bounds.origin.y - b->origin.y) < 0.5f
                && std::abs(quad.bounds.size.width - b->size.width) < 0.5f && std::abs(quad.bounds.size.height - b->size.height) < 0.5f
                && quad.background.a > 0)
                return quad.background;
        }
        return std::nullopt;
    }

    // Drags the first workspace row without dropping it and looks for a 26 px card of `width`.
    bool drags_card_of_width(float width)
    {
        auto const row = *window->bounds_of(ui::ElementId("workspace", 0));
        ui::Point const from { row.origin.x + 20, row.origin.y + row.size.height / 2 };
        window->simulate_mouse_down(from);
        window->simulate_mouse_move({ from.x + 5, from.y + 30 }, ui::MouseButton::Left);
        window->simulate_mouse_move({ from.x + 10, from.y + 60 }, ui::MouseButton::Left);
        bool found = false;
        for (auto const& quad : window->scene().quads)
            found = found || (std::abs(quad.bounds.size.width - width) < 0.5f && std::abs(quad.bounds.size.height - 26) < 0.5f);
        window->simulate_mouse_up({ from.x + 10, from.y + 60 });
        return found;
    }

    test::TempDir dir;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

// The edge follows the pointer within 160 px and the window less 240 px, and the bounds stay
// ordered in a window too narrow for both.
TEST_F(Drawer, EdgeDragKeepsTheDrawerWithinTheWindow)
{
    struct Case {
        float window_width;
        float pointer_x;
        float drawn;
    };
    Case const cases[] = {
        { 1000, 50, 160 }, { 1000, 900, 760 }, { 1000, 400, 400 }, { 300, 50, 160 }, { 300, 250, 160 },
    };
    open();
    for (auto const& c : cases) {
        window->simulate_resize({ c.window_width, 600 });
        // Presses at one spot in quick succession would make a double click.
        cx.advance_clock(std::chrono::seconds(1));
        window->simulate_drag(edge(), { c.pointer_x, 300 });
        EXPECT_FALSE(view().drawer_resizing());
        EXPECT_NEAR(drawer_width(), c.drawn, 0.5f) << c.window_width << " " << c.pointer_x;
        EXPECT_EQ(view().drawer_width(), c.drawn) << "the width kept is the one drawn";
    }
}

TEST_F(Drawer, SavedWidthIsClampedWhenDrawnAndKeptUntilTheNextDrag)
{
    open("100 50 1000 600 1000");
    EXPECT_EQ(view().drawer_width(), 1000.0f);
    EXPECT_NEAR(drawer_width(), 760, 0.5f);

    // A double click gives the width back to the settings, and window.txt loses its fifth number.
    window->simulate_click(edge());
    window->simulate_click(edge());
    EXPECT_EQ(view().drawer_width(), std::nullopt);
    EXPECT_NEAR(drawer_width(), 280, 0.5f);
    std::istringstream numbers(window_file());
    std::vector<std::string> words { std::istream_iterator<std::string>(numbers), {} };
    EXPECT_EQ(words.size(), 4u) << window_file();
}

// A width set by hand outlives reloads that leave [tree] width alone; a new [tree] width takes
// over at once and window.txt forgets the hand-set one.
TEST_F(Drawer, ANewSettingsWidthReplacesTheHandSetOne)
{
    open("100 50 1000 600 400");
    ASSERT_NEAR(drawer_width(), 400, 0.5f);
    auto const settings = dir.path / "config.toml";
    auto reload = [&](std::string_view extra) {
        std::ofstream(settings, std::ios::trunc) << "[tree]\nopen_on_startup = true\ngit_status = false\n" << extra
                                                 << "[notifications]\nenabled = false\n[status_bar]\nenabled = false\n"
                                                    "[cursor]\nblink = false\n[colors]\npreset = \"dracula\"\n";
        with_root([&](Quorvex& q, auto& c) { q.reload_config(settings, c); });
    };

    reload("");
    ASSERT_EQ(view().theme()->name, "dracula") << "the reload applied";
    EXPECT_EQ(view().drawer_width(), 400.0f);
    EXPECT_NEAR(drawer_width(), 400, 0.5f);

    reload("width = 300\n");
    EXPECT_EQ(view().drawer_width(), std::nullopt);
    EXPECT_NEAR(drawer_width(), 300, 0.5f);
    std::istringstream numbers(window_file());
    std::vector<std::string> words { std::istream_iterator<std::string>(numbers), {} };
    EXPECT_EQ(words.size(), 4u) << window_file();
}

TEST_F(Drawer, WithoutAUserWidthTheSettingsWidthHoldsEvenInANarrowWindow)
{
    open(std::nullopt, { 350, 600 });
    EXPECT_NEAR(drawer_width(), 280, 0.5f);
}

TEST_F(Drawer, TheEdgeHandleIsWithheldWhileSomethingCoversTheWindow)
{
    open();
    ASSERT_TRUE(window->bounds_of("drawer-resize").has_value());

    with_root([](Quorvex& q, auto& c) { q.open_workspace_menu(0, { 40, 400 }, c); });
    EXPECT_FALSE(window->bounds_of("drawer-resize").has_value()) << "workspace menu";
    window->simulate_click(ui::Point { 700, 300 }); // a press elsewhere closes the menu
    ASSERT_FALSE(view().workspace_menu().has_value());
    ASSERT_TRUE(window->bounds_of("drawer-resize").has_value());

    window->simulate_click(ui::ElementId("app-menu-button"));
    ASSERT_TRUE(view().app_menu_open());
    EXPECT_FALSE(window->bounds_of("drawer-resize").has_value()) << "application menu";
    with_root([](Quorvex& q, auto& c) { q.toggle_app_menu(c); });
    ASSERT_TRUE(window->bounds_of("drawer-resize").has_value());

    // A closed drawer takes no room and holds neither the tree nor the panel.
    window->simulate_keystrokes("ctrl-shift-b");
    EXPECT_FALSE(window->bounds_of("drawer-resize").has_value());
    EXPECT_NEAR(drawer_width(), 0, 0.5f);
    EXPECT_FALSE(window->bounds_of("file-tree-box").has_value());
    EXPECT_FALSE(window->bounds_of("workspaces").has_value());
}

// Back at the press position the shares are the old ones exactly, not the sum of the steps; the
// layer over the window takes every press until the button comes up, even outside the window,
// and that release saves the new shares.
TEST_F(Drawer, DividerDragReturnsExactlyAndEndsOnAReleaseOutsideTheWindow)
{
    open();
    with_root([](Quorvex& q, auto&) {
        q.model().split_active_pane(SplitDirection::Right);
        q.model().set_workspace_pinned(0, true);
    });
    fs::remove(dir.path / "cache" / "workspaces.json");
    auto ratios = [&] { return model().shown_tab().root.if_split()->ratios; };
    auto const grab = *window->bounds_of("divider-grab");
    ui::Point const press { grab.origin.x + grab.size.width / 2, grab.origin.y + 100 };

    window->simulate_mouse_down(press);
    ASSERT_TRUE(view().divider_drag().has_value());
    float const extent = view().divider_drag()->extent;
    for (float dx : { 13.0f, 41.0f, 30.0f, -17.0f, 5.0f })
        window->simulate_mouse_move({ press.x + dx, press.y }, ui::MouseButton::Left);
    EXPECT_NEAR(ratios()[0], 0.5f + 5 / extent, 1e-4);
    window->simulate_mouse_move(press, ui::MouseButton::Left);
    EXPECT_EQ(ratios(), (std::vector<float> { 0.5f, 0.5f }));

    // The layer lies over the whole window while the button is down.
    auto const layer = window->bounds_of("drag-capture");
    ASSERT_TRUE(layer.has_value());
    EXPECT_EQ(layer->size, window->window().content_size());

    window->simulate_mouse_move({ press.x + 40, press.y }, ui::MouseButton::Left);
    EXPECT_FALSE(fs::exists(dir.path / "cache" / "workspaces.json")) << "nothing is written before the release";
    float const moved = ratios()[0];
    EXPECT_NEAR(moved, 0.5f + 40 / extent, 1e-4);
    window->simulate_mouse_up({ 1400, -30 });
    EXPECT_FALSE(view().divider_drag().has_value());
    EXPECT_FALSE(window->bounds_of("drag-capture").has_value());
    EXPECT_EQ(ratios()[0], moved) << "the release itself moves nothing";
    auto const saved = sys::read_regular_file(dir.path / "cache" / "workspaces.json", 1 << 20);
    ASSERT_TRUE(saved.has_value());
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.4f", moved);
    EXPECT_NE(saved->find(std::string(digits).substr(0, 5)), std::string::npos) << digits << "\n" << *saved;
}

TEST_F(Drawer, ADividerBesideAPaneNeverLaidOutStartsNoDrag)
{
    open();
    with_root([](Quorvex& q, auto& c) {
        // The new pane goes left of the divider and has not been drawn yet.
        q.model().split_active_pane(SplitDirection::Left);
        q.start_divider_drag({}, 0, Axis::Horizontal, { 500, 100 }, c);
        EXPECT_FALSE(q.divider_drag().has_value());
    });
    // Once drawn it has bounds and a cell size, and the same press starts the drag.
    with_root([](Quorvex& q, auto& c) { q.start_divider_drag({}, 0, Axis::Horizontal, { 500, 100 }, c); });
    EXPECT_TRUE(view().divider_drag().has_value());
}

// --- The workspaces panel -------------------------------------------------------------------------

class WorkspacesPanel : public Drawer {
protected:
    void SetUp() override
    {
        open();
        with_root([](Quorvex& q, auto&) {
            for (int i = 0; i < 2; ++i)
                q.model().new_workspace();
            char name = 'A';
            for (std::size_t i = 0; i < 3; ++i)
                q.model().rename_workspace(i, std::string(1, name++));
            q.model().show_tab(0, 0);
        });
    }
    std::string names()
    {
        std::string out;
        for (auto const& workspace : model().workspaces())
            out += workspace.name;
        return out;
    }
};

TEST_F(WorkspacesPanel, CloseButtonClosesAtOnceWithoutShowingAndCancelsTheQuestion)
{
    window->simulate_keystrokes("ctrl-w p j d");
    ASSERT_TRUE(view().pending_delete_workspace());
    window->simulate_click(ui::ElementId("workspace-close", 2));
    EXPECT_EQ(names(), "AB");
    EXPECT_EQ(model().active_workspace(), 0u) << "the closed row was not shown first";
    EXPECT_FALSE(view().pending_delete_workspace());
    EXPECT_FALSE(window->bounds_of("ws-confirm").has_value());

    window->simulate_click(ui::ElementId("workspace-close", 1));
    window->simulate_click(ui::ElementId("workspace-close", 0));
    ASSERT_EQ(model().workspaces().size(), 1u);
    EXPECT_EQ(model().workspaces()[0].name, "workspace 1") << "the last one gives way to a fresh one";
}

TEST_F(WorkspacesPanel, SelectionShowsOnlyWhileThePanelHasFocusAndTheActiveRowKeepsItsTint)
{
    auto const& theme = *view().theme();
    ui::Rgba const selection = chrome::to_ui(theme.selection_bg);
    ui::Rgba const tint = chrome::to_ui(theme.ansi[4]).with_alpha(0.16f);

    window->simulate_keystrokes("ctrl-w p j");
    ASSERT_EQ(model().selected_workspace(), 1u);
    EXPECT_EQ(fill_of(ui::ElementId("workspace", 1)), selection);
    EXPECT_EQ(fill_of(ui::ElementId("workspace", 0)), tint);

    window->simulate_keystrokes("escape"); // back to the pane
    EXPECT_EQ(fill_of(ui::ElementId("workspace", 1)), std::nullopt);
    EXPECT_EQ(fill_of(ui::ElementId("workspace", 0)), tint);
}

TEST_F(WorkspacesPanel, MarksFollowALongNameThatIsCutShort)
{
    with_root([](Quorvex& q, auto&) {
        q.model().rename_workspace(1, std::string(200, 'n'));
        q.model().set_workspace_pinned(1, true);
        auto const pane = q.model().workspaces()[1].tabs[0].active_pane;
        q.set_startup_command(pane, StartupCommand { "make watch", OnExit::Shell });
    });
    auto const row = window->text_of(ui::ElementId("workspace", 1)).value_or("");
    EXPECT_NE(row.find("…"), std::string::npos) << row;
    EXPECT_NE(row.find("▸"), std::string::npos) << row;
    EXPECT_NE(row.find("\xef\x82\x8d"), std::string::npos) << row;
    EXPECT_LT(row.find("…"), row.find("▸"));
    auto const name = *window->bounds_of(ui::ElementId("workspace", 1));
    auto const pin = *window->bounds_of(ui::ElementId("workspace-pin", 1));
    EXPECT_LE(pin.origin.x + pin.size.width, name.origin.x + name.size.width);

    // Neither mark on a plain row.
    auto const plain = window->text_of(ui::ElementId("workspace", 2)).value_or("");
    EXPECT_EQ(plain.find("▸"), std::string::npos);
    EXPECT_FALSE(window->bounds_of(ui::ElementId("workspace-pin", 2)).has_value());
}

TEST_F(WorkspacesPanel, ManyWorkspacesAreClippedAndTheListDoesNotScroll)
{
    with_root([](Quorvex& q, auto&) {
        for (int i = 0; i < 12; ++i)
            q.model().new_workspace();
        q.model().show_tab(0, 0);
    });
    auto const list = *window->bounds_of("ws-list");
    auto const first = *window->bounds_of(ui::ElementId("workspace", 0));
    window->simulate_scroll(list.origin + ui::Point { 20, 20 }, ui::ScrollDelta { ui::ScrollDelta::Unit::Lines, { 0, -10 } });
    EXPECT_EQ(window->bounds_of(ui::ElementId("workspace", 0))->origin, first.origin);
    auto const last = window->bounds_of(ui::ElementId("workspace", 14));
    EXPECT_TRUE(!last || last->origin.y >= list.origin.y + list.size.height) << "the rows past the end are cut off";
}

// The card under the pointer is a row wide: the drawer less 17 px, the drawer's width clamped
// as it is drawn.
TEST_F(WorkspacesPanel, DragCardIsARowWide)
{
    EXPECT_TRUE(drags_card_of_width(263));
}

TEST_F(Drawer, DragCardOfANarrowSavedWidthIsARowOfTheClampedDrawer)
{
    open("100 50 1000 600 100");
    EXPECT_TRUE(drags_card_of_width(143));
}

}
}
