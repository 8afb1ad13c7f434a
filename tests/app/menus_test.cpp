// The application menus and the workspace context menu: the menu table against a fixture written
// from the menu's description, the key hints from the resolved keymap, and both menus driven by
// the pointer in a real root view whose panes run /bin/cat.
#include "app/app_menu.hpp"
#include "app/quorvex.hpp"
#include "app/start.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "keymap/registry.hpp"
#include "root_window.hpp"
#include "../terminal/pane_scenario.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;

// Menu name, then each entry as "label = action id", "---" for a separator.
constexpr std::string_view menu_fixture = R"(Quorvex
About Quorvex = app::about
Check for Updates… = app::check_for_updates
---
Settings… = app::settings
Select Theme… = app::select_theme
---
Quit Quorvex = app::quit
File
New Tab = tab::new
New Workspace = workspace::new
New Window = window::new
---
Rename Tab… = tab::rename
Reopen Closed Tab = tab::reopen
Set Startup Command… = pane::set_startup_command
---
Split Right = pane::split_right
Split Down = pane::split_down
Split Left = pane::split_left
Split Up = pane::split_up
---
Close Pane = pane::close
Close Other Panes = pane::only
Close Window = window::close
Edit
Copy = terminal::copy
Paste = terminal::paste
---
Select All = terminal::select_all
---
Copy Last Command's Output = terminal::copy_last_output
Copy Last Command = terminal::copy_last_command
Copy Last Command and Output = terminal::copy_last_block
---
Find = terminal::search
Copy Mode = terminal::copy_mode
Command History… = terminal::history
View
Command Palette… = app::palette
---
Toggle File Tree = drawer::toggle
Focus File Tree = drawer::focus_tree
Toggle Status Bar = app::toggle_status_bar
Toggle Tab Bar = app::toggle_tab_bar
---
Increase Font Size = terminal::font_increase
Decrease Font Size = terminal::font_decrease
Reset Font Size = terminal::font_reset
---
Clear Scrollback = terminal::clear_scrollback
---
Enter Full Screen = window::toggle_fullscreen
Window
Minimize = window::minimize
Zoom = window::zoom
---
Equalize Splits = pane::equalize
Zoom Pane = pane::zoom
Swap Pane with Neighbour = pane::swap
Broadcast Input to All Panes = pane::broadcast
---
Show Next Tab = tab::next
Show Previous Tab = tab::previous
Move Tab Left = tab::move_left
Move Tab Right = tab::move_right
Help
Quorvex Help = app::help
What's New = app::changelog
Report an Issue = app::report_issue
)";

// Writes the menu table out in the fixture's own notation and compares the two as one string, so a
// changed name, label, action id, separator or order fails the test. The last entry also gets a
// newline, which matches the one that ends the fixture.
TEST(AppMenus, MatchTheFixture)
{
    std::string written;
    for (auto const& menu : app_menus()) {
        written += std::string(menu.name) + "\n";
        for (auto const& entry : menu.entries) {
            // The separator test has to come first, because the other branch dereferences the
            // entry's action to look up its id.
            if (entry.is_separator())
                written += "---\n";
            else
                written += std::string(entry.label) + " = " + std::string(keymap::registry::row_of(*entry.action).id) + "\n";
        }
    }
    EXPECT_EQ(written, menu_fixture);
}

// Checks three outcomes of menu_key_hint: a bound action gives a hint, an unbound one gives an
// empty result, and a user binding replaces the default hint.
TEST(AppMenus, KeyHintsComeFromTheResolvedKeymap)
{
    auto const defaults = keymap::resolve::resolve_keymap({});
    auto const copy = menu_key_hint(Copy {}, defaults);
    ASSERT_TRUE(copy);
    // The expected text is taken from the same keymap instead of being written out, so changing
    // the default keystroke for copy does not break this test.
    EXPECT_EQ(*copy, keymap::resolve::display_keystrokes(defaults.first_binding("terminal::copy")->keystroke));
    EXPECT_FALSE(menu_key_hint(Minimize {}, defaults)) << "no binding, no hint";

    config::KeymapConfig user;
    // The user table maps keystroke to action id, while the hint is looked up the other way round,
    // from action to keystroke.
    user.terminal["ctrl-alt-c"] = "terminal::copy";
    auto const resolved = keymap::resolve::resolve_keymap(user);
    EXPECT_EQ(menu_key_hint(Copy {}, resolved), keymap::resolve::display_keystrokes("ctrl-alt-c"))
        << "the user's binding goes first";
}

// Shared fixture that opens a root view in a test window. Its members are destroyed in reverse
// order, so the root handle goes first, then the window, then the app context, and the temporary
// directory outlives them all.
class Menus : public ::testing::Test {
public:
    // The actions are registered before the keymap that names them is bound, and both are done
    // before the window opens. The keymap and the window work from the same settings object.
    void SetUp() override
    {
        auto settings = std::make_shared<config::Config>();
        settings->tree.open_on_startup = true;
        settings->notifications.enabled = false;
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap(settings->keymap));
        install_application_actions(cx.app());
        root = test::open_root_window(cx, window, test::cat_pane_options(settings, dir.path));
    }

    Quorvex const& view() { return root.read(cx.app()); }
    WindowModel const& model() { return view().model(); }
    // An element that was not drawn records a failure naming its id and gives empty bounds. The
    // test then carries on with zeros, so later failures in the same test may merely follow from
    // this one.
    ui::Bounds bounds_of(ui::ElementId const& id)
    {
        auto b = window->bounds_of(id);
        EXPECT_TRUE(b.has_value()) << id.to_string();
        return b.value_or(ui::Bounds {});
    }
    // Gives the middle of an element in the coordinates the simulated mouse takes: an origin of
    // 100, 40 and a size of 200 x 30 give 200, 55.
    ui::Point centre(ui::ElementId const& id)
    {
        auto const b = bounds_of(id);
        return { b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2 };
    }
    // Clicks an element by id and then lets pending work run out, so the caller can check the
    // result on the next line. Direct calls to simulate_click need their own run_until_parked.
    void click(ui::ElementId const& id, ui::MouseButton button = ui::MouseButton::Left)
    {
        window->simulate_click(id, button);
        cx.run_until_parked();
    }

    test::TempDir dir;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

TEST_F(Menus, PanelOpensOnTheFirstMenuAndFollowsThePointer)
{
    click("app-menu-button");
    ASSERT_TRUE(view().app_menu_open());
    // Item ids are the menu's index times 100 plus the entry's index, both from zero. Separators
    // use up an index too.
    EXPECT_EQ(window->text_of(ui::ElementId("app-menu-item", 0)), "About Quorvex");

    // Heading 2 is Edit. The pointer is moved without a press, so the section can change only
    // through hovering.
    window->simulate_mouse_move(centre(ui::ElementId("app-menu-heading", 2)));
    cx.run_until_parked();
    EXPECT_EQ(view().app_menu_section(), 2u) << "hovering Edit shows it without a click";
    // 200 is menu 2, entry 0. The text holds the label, a line break and then the key hint, so the
    // label is compared by its first four characters and the hint is left free to change.
    auto const copy = window->text_of(ui::ElementId("app-menu-item", 200));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->substr(0, 4), "Copy");
    EXPECT_NE(copy->find('\n'), std::string::npos) << "Copy carries its key hint: " << *copy;
    click(ui::ElementId("app-menu-heading", 3));
    EXPECT_EQ(view().app_menu_section(), 3u);

    click(ui::ElementId("app-menu-item", 300)); // Command Palette…: the overlay is another's; the panel closes
    EXPECT_FALSE(view().app_menu_open());

    // Reopened, it starts again at "Quorvex" though "View" was the last one shown.
    cx.app().batch([&] { (void)window->window().dispatch_action(*keymap::make_ui_action(Action(ShowAppMenu {}))); });
    cx.run_until_parked();
    // The action was dispatched without touching the button, so this also shows that the panel can
    // be opened by its action alone.
    EXPECT_TRUE(view().app_menu_open());
    EXPECT_EQ(view().app_menu_section(), 0u);
}

// Goes through four presses in turn: on a separator, right on an entry, left on the same entry,
// and outside the panel. Where a press closes the panel, the next step has to open it again.
TEST_F(Menus, ChoosingAnEntryClosesThePanelAndActsLikeItsKey)
{
    click("app-menu-button");
    click(ui::ElementId("app-menu-heading", 1));
    // The number of leaves in the shown tab's tree stands for the number of panes, and is taken
    // before any entry is pressed.
    auto const before = panes::leaves(model().shown_tab().root).size();

    // Separator after "New Window" (entries 100..102) stands between items 102 and 104.
    auto const above = bounds_of(ui::ElementId("app-menu-item", 102));
    auto const below = bounds_of(ui::ElementId("app-menu-item", 104));
    // Halfway between the bottom of the upper row and the top of the lower one. If the upper row
    // ends at 124 and the lower starts at 133, the press lands at 128.5, on the separator.
    float const gap = (above.origin.y + above.size.height + below.origin.y) / 2;
    window->simulate_click({ above.origin.x + 20, gap });
    cx.run_until_parked();
    EXPECT_TRUE(view().app_menu_open()) << "a press on a separator keeps the panel open";

    // 108 is menu 1, entry 8: the separators at 3 and 7 are counted, which makes it Split Right.
    click(ui::ElementId("app-menu-item", 108), ui::MouseButton::Right);
    EXPECT_FALSE(view().app_menu_open()) << "a right press closes it";
    EXPECT_EQ(panes::leaves(model().shown_tab().root).size(), before) << "without running the entry";

    click("app-menu-button");
    // The reopened panel is back on the first menu, so File has to be chosen again before item 108
    // can be found.
    click(ui::ElementId("app-menu-heading", 1));
    click(ui::ElementId("app-menu-item", 108)); // Split Right
    EXPECT_FALSE(view().app_menu_open());
    // A split turns one leaf into two, so the count grows by exactly one.
    EXPECT_EQ(panes::leaves(model().shown_tab().root).size(), before + 1);

    click("app-menu-button");
    window->simulate_click({ 900, 500 });
    cx.run_until_parked();
    EXPECT_FALSE(view().app_menu_open()) << "a press outside the panel closes it";
}

// Follows the workspace menu from placement to its rows: held inside the window near a corner,
// opened exactly at the press where there is room, then used to pin, unpin and delete.
TEST_F(Menus, WorkspaceMenuPlacementAndRows)
{
    root.update(cx.app(), [](Quorvex& q, auto&) { q.model().new_workspace(); });
    cx.run_until_parked();
    ASSERT_EQ(model().workspaces().size(), 2u);

    // Near the bottom-right corner of the 1000 x 600 window the box stays inside it.
    root.update(cx.app(), [](Quorvex& q, auto& c) { q.open_workspace_menu(1, { 990, 590 }, c); });
    cx.run_until_parked();
    auto const box = bounds_of("ws-menu");
    // The expected origin works out at 792, 462, up and to the left of the requested 990, 590.
    EXPECT_FLOAT_EQ(box.origin.x, 1000 - 200 - 8);
    EXPECT_FLOAT_EQ(box.origin.y, 600 - 130 - 8);
    EXPECT_EQ(window->text_of("ws-menu-pin"), "Pin");
    // Opening the menu on workspace 1 also makes it the selected one.
    EXPECT_EQ(model().selected_workspace(), 1u);

    // A right press on a row closes the menu without acting.
    click("ws-menu-pin", ui::MouseButton::Right);
    EXPECT_FALSE(view().workspace_menu());
    EXPECT_FALSE(model().workspaces()[1].pinned);

    // A right press on a workspace row opens it there; pinning writes the file at once.
    auto const row = centre(ui::ElementId("workspace", 0));
    // The point is kept because the same row is pressed again after pinning. Workspace 0 is still
    // at index 0 then, so the point still hits it.
    window->simulate_click(row, ui::MouseButton::Right);
    cx.run_until_parked();
    ASSERT_TRUE(view().workspace_menu());
    EXPECT_EQ(view().workspace_menu()->workspace, 0u);
    // With enough room around it, the box starts at the very point pressed, unlike the corner case
    // above.
    EXPECT_EQ(bounds_of("ws-menu").origin, row);
    click("ws-menu-pin");
    EXPECT_FALSE(view().workspace_menu());
    EXPECT_TRUE(model().workspaces()[0].pinned);
    // Nothing is waited for between the click and this check, so a delayed save would fail here.
    EXPECT_TRUE(fs::exists(dir.path / "cache" / "workspaces.json"));
    window->simulate_click(row, ui::MouseButton::Right);
    cx.run_until_parked();
    // The same row now offers the opposite action, since its label follows the workspace's pinned
    // state.
    EXPECT_EQ(window->text_of("ws-menu-pin"), "Unpin");

    // "Delete" only asks, in the panel, which takes the focus.
    click("ws-menu-delete");
    // Both workspaces are still there: the entry only sets the pending request, which the prompt
    // text checked below puts to the user.
    EXPECT_EQ(model().workspaces().size(), 2u);
    EXPECT_TRUE(view().pending_delete_workspace());
    EXPECT_TRUE(view().workspaces_focus().is_focused(window->window()));
    EXPECT_EQ(window->text_of("ws-confirm"), "delete " + model().workspaces()[0].name + "? (y/n)");
}

// "Rename" acts on the row the menu was opened on, not the active workspace, and the panel has
// the keys once the prompt is done.
TEST_F(Menus, RenameFromTheWorkspaceMenuNamesThatRow)
{
    // The new workspace becomes the active one, so row 0, used below, is not active. Without it
    // the test could not tell the clicked row from the active workspace.
    root.update(cx.app(), [](Quorvex& q, auto&) { q.model().new_workspace(); });
    cx.run_until_parked();
    ASSERT_EQ(model().active_workspace(), 1u);
    // A copy of the name, so it still holds the old text after the rename.
    auto const first = model().workspaces()[0].name;

    window->simulate_click(centre(ui::ElementId("workspace", 0)), ui::MouseButton::Right);
    cx.run_until_parked();
    click("ws-menu-rename");
    EXPECT_FALSE(view().workspace_menu());
    ASSERT_TRUE(view().overlay().has_value());
    EXPECT_EQ(window->text_of("overlay-title"), "Rename " + first);
    // The input starts with a space because the prompt already holds the current name and typing
    // adds to its end. A workspace called "one" would become "one notes".
    window->simulate_input(" notes");
    window->simulate_keystrokes("enter");
    cx.run_until_parked();
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(model().workspaces()[0].name, first + " notes");
    EXPECT_NE(model().workspaces()[1].name, first + " notes");
    EXPECT_TRUE(view().workspaces_focus().is_focused(window->window()));
}

// Compares two presses while the menu is open: one on its separator, which leaves it open, and one
// on the pane area, which closes it and still takes effect underneath.
TEST_F(Menus, PressOutsideTheWorkspaceMenuAlsoReachesThePane)
{
    auto const row = centre(ui::ElementId("workspace", 0));
    window->simulate_click(row, ui::MouseButton::Right);
    cx.run_until_parked();
    ASSERT_TRUE(view().workspace_menu());

    // The separator keeps the menu open.
    auto const startup = bounds_of("ws-menu-startup");
    auto const remove = bounds_of("ws-menu-delete");
    // The separator is found as the midpoint between the bottom of the startup row and the top of
    // the delete row, a little in from the left edge.
    window->simulate_click({ startup.origin.x + 20, (startup.origin.y + startup.size.height + remove.origin.y) / 2 });
    cx.run_until_parked();
    EXPECT_TRUE(view().workspace_menu());

    auto const pane = model().active_pane();
    auto const area = bounds_of("pane-area");
    // With a single pane the middle of the area lies on that pane. A fixture that opened with
    // splits would need a different point.
    window->simulate_click({ area.origin.x + area.size.width / 2, area.origin.y + area.size.height / 2 });
    cx.run_until_parked();
    EXPECT_FALSE(view().workspace_menu());
    EXPECT_TRUE(view().panes().at(pane).read(cx.app()).focus_handle().is_focused(window->window()))
        << "the same press focused the pane beneath";
}

// Catches the menu's "Edit Startup Commands…" sending the panel's action from inside the root
// view's update, which stopped the program.
TEST_F(Menus, StartupEditorOpensFromTheWorkspaceMenuAndGivesThePanelFocusBack)
{
    window->simulate_click(centre(ui::ElementId("workspace", 0)), ui::MouseButton::Right);
    cx.run_until_parked();
    click("ws-menu-startup");
    EXPECT_FALSE(view().workspace_menu());
    ASSERT_TRUE(view().overlay().has_value());
    // An overlay of another kind would pass the check above, so the variant's alternative is
    // tested as well.
    EXPECT_TRUE(std::holds_alternative<overlay::StartupCommandsEditor>(*view().overlay()));
    window->simulate_keystrokes("escape");
    cx.run_until_parked();
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_TRUE(view().workspaces_focus().is_focused(window->window()));
}

// Catches a second handler on the root element that opened the editor with a pane focused.
TEST_F(Menus, StartupEditorActionDoesNothingOutsideTheWorkspacesPanel)
{
    auto const pane = model().active_pane();
    // Focus is put on the pane by hand, so that the action is dispatched from there and not from
    // the workspaces panel.
    window->window().focus(cx.app().read(view().panes().at(pane)).focus_handle());
    cx.run_until_parked();
    cx.app().batch([&] { (void)window->window().dispatch_action(keymap::UiAction<WsEditStartup> {}); });
    cx.run_until_parked();
    EXPECT_FALSE(view().overlay().has_value());
}

// Each way a menu, overlay, prompt or toast closes, from the pane or from the tree.
struct CloseCase {
    // Becomes the end of the generated test's name, so it must be unique in the table and hold
    // only characters that googletest accepts there.
    std::string_view name;
    bool from_tree;
    // Must leave the menu and overlay closed when it returns, because the test checks that
    // straight afterwards.
    std::function<void(Menus&)> open_and_close;
};

class MenusGiveFocusBack : public Menus, public ::testing::WithParamInterface<CloseCase> {};

// Puts focus on the pane or the tree, runs one case, and expects the same focus handle to be
// focused again. Pane cases also type some text, to show that the keys really arrive there.
TEST_P(MenusGiveFocusBack, ToWhatHadItBefore)
{
    auto const pane = model().active_pane();
    auto const& pane_focus = view().panes().at(pane).read(cx.app()).focus_handle();
    auto const area = bounds_of("pane-area");
    // The pane is clicked even in the tree cases, so each case starts from a known focus before
    // the keystroke moves it to the tree.
    window->simulate_click({ area.origin.x + area.size.width / 2, area.origin.y + area.size.height / 2 });
    if (GetParam().from_tree)
        window->simulate_keystrokes("ctrl-w t");
    cx.run_until_parked();
    auto const& before = GetParam().from_tree ? view().tree_focus() : pane_focus;
    // Confirms the starting focus. Without this, a failure at the end could come from the setup
    // and not from the closing.
    ASSERT_TRUE(before.is_focused(window->window()));
    auto const tabs = model().shown_workspace().tabs.size();

    GetParam().open_and_close(*this);
    EXPECT_FALSE(view().app_menu_open());
    EXPECT_FALSE(view().overlay());
    EXPECT_TRUE(before.is_focused(window->window())) << "focus stayed where it went instead of coming back";
    if (GetParam().from_tree)
        return;

    // Typed text reaches the pane, not the tree (whose "o" would open the selected file).
    window->simulate_input("echo hi");
    EXPECT_EQ(model().shown_workspace().tabs.size(), tabs);
    // The pane's output arrives from another process, so the screen is polled. No enter is sent:
    // what shows up is the terminal's echo of the typed letters.
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
        return terminal::test::screen_text(view().panes().at(pane).read(cx.app())).find("echo hi") != std::string::npos;
    }));
}

// One row for each way of closing. The functions reach the fixture through its public members, and
// the points they press lie in the 1000 x 600 test window.
CloseCase const close_cases[] = {
    { "MenuButtonTwice", false, [](Menus& t) { t.click("app-menu-button"); t.click("app-menu-button"); } },
    { "MenuPressOutside", false, [](Menus& t) {
          t.click("app-menu-button");
          t.window->simulate_click({ 900, 500 });
      } },
    { "MenuRightPressOnAnEntry", false, [](Menus& t) {
          t.click("app-menu-button");
          t.click(ui::ElementId("app-menu-item", 0), ui::MouseButton::Right);
      } },
    { "MenuPickToggleStatusBar", false, [](Menus& t) {
          t.click("app-menu-button");
          t.click(ui::ElementId("app-menu-heading", 3));
          // 304 is menu 3, entry 4, Toggle Status Bar, an entry that opens no overlay of its own,
          // so focus has to come back as soon as the panel closes.
          t.click(ui::ElementId("app-menu-item", 304));
      } },
    { "MenuButtonTwiceFromTheTree", true, [](Menus& t) { t.click("app-menu-button"); t.click("app-menu-button"); } },
    { "PaletteEscape", false, [](Menus& t) { t.window->simulate_keystrokes("ctrl-shift-p escape"); } },
    { "PaletteToggle", false, [](Menus& t) { t.window->simulate_keystrokes("ctrl-shift-p ctrl-shift-p"); } },
    { "PalettePressOutside", false, [](Menus& t) {
          t.window->simulate_keystrokes("ctrl-shift-p");
          t.window->simulate_click({ 990, 590 });
      } },
    { "PaletteFromTheTree", true, [](Menus& t) { t.window->simulate_keystrokes("ctrl-shift-p escape"); } },
    { "ThemePickerEnter", false, [](Menus& t) { t.window->simulate_keystrokes("ctrl-w shift-t down enter"); } },
    { "RenamePromptEscape", false, [](Menus& t) { t.window->simulate_keystrokes("ctrl-w , escape"); } },
    { "RenamePromptEnter", false, [](Menus& t) { t.window->simulate_keystrokes("ctrl-w , x enter"); } },
    { "ToastClickedFromTheTree", true, [](Menus& t) {
          // The toast is pushed straight into the view and then given time to be drawn, since a
          // click by id needs the element on screen.
          t.root.update(t.cx.app(), [](Quorvex& q, auto& c) { q.push_toast("hello", c); });
          t.cx.run_until_parked();
          // The element is found by the toast's own id, not its position, and the last in the list
          // is the one just pushed.
          t.click(ui::ElementId("toast", std::int64_t(t.view().toasts().back().id)));
      } },
};

// Makes one test from each row and ends its name with the row's, as in
// Window/MenusGiveFocusBack.ToWhatHadItBefore/PaletteEscape, so a single case can be run through a
// filter.
INSTANTIATE_TEST_SUITE_P(Window, MenusGiveFocusBack, ::testing::ValuesIn(close_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
