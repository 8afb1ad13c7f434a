// The window's overlays, drawer and workspaces panel driven by the default keys under the ui test
// back end: prompts typed into and confirmed, the question before closing the other panes, the
// startup-command prompt, the workspaces panel's list keys and its delete question, and where
// keyboard focus goes back to.
#include "app/quorvex.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "root_window.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

class Overlays : public ::testing::Test {
protected:
    void SetUp() override
    {
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap({}));
        auto settings = std::make_shared<config::Config>();
        settings->tree.open_on_startup = false;
        settings->notifications.enabled = false;
        fs::create_directories(dir.path / "cache");
        root = test::open_root_window(cx, window, test::cat_pane_options(settings, dir.path));
        focus_pane(model().active_pane());
    }

    Quorvex const& view() { return root.read(cx.app()); }
    WindowModel const& model() { return view().model(); }
    std::string text_of(ui::ElementId const& id) { return window->text_of(id).value_or("<absent>"); }
    void keys(std::string_view keystrokes) { window->simulate_keystrokes(keystrokes); }
    void type(std::string_view text) { window->simulate_input(text); }

    void focus_pane(PaneId id)
    {
        window->window().focus(cx.app().read(view().panes().at(id)).focus_handle());
        cx.run_until_parked();
    }
    std::optional<ui::FocusId> focused() { return window->window().focused(); }
    ui::FocusId pane_focus(PaneId id) { return cx.app().read(view().panes().at(id)).focus_handle().id(); }

    fs::path pinned_file() { return dir.path / "cache" / "workspaces.json"; }

    TempDir dir;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

TEST_F(Overlays, RenamingATabByKeysSetsTrimsAndClearsItsTitle)
{
    PaneId const pane = model().active_pane();
    keys("ctrl-w ,");
    ASSERT_TRUE(view().overlay().has_value());
    EXPECT_EQ(focused(), view().overlay_focus().id());
    EXPECT_EQ(text_of("overlay-title"), "Rename tab");
    EXPECT_EQ(text_of("overlay-hint"), "⏎ confirm · esc cancel · empty name restores the automatic title");

    // Typed letters go to the prompt, not to the pane behind it.
    type("  build  ");
    keys("enter");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(model().shown_tab().title, "build");
    EXPECT_EQ(focused(), pane_focus(pane));

    // Opened again it holds the title; erased, it gives the automatic title back.
    keys("ctrl-w ,");
    ASSERT_TRUE(view().overlay().has_value());
    EXPECT_EQ(std::get<PromptRequest>(*view().overlay()).input.text, "build");
    keys("backspace backspace backspace backspace backspace enter");
    EXPECT_EQ(model().shown_tab().title, std::nullopt);

    // Escape drops what was typed; a double click on a tab opens the same prompt.
    window->simulate_click(ui::ElementId("tab", 0));
    window->simulate_click(ui::ElementId("tab", 0));
    ASSERT_TRUE(view().overlay().has_value());
    EXPECT_EQ(std::get<PromptRequest>(*view().overlay()).kind, PromptKind::RenameTab);
    type("junk");
    keys("escape");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(model().shown_tab().title, std::nullopt);
    EXPECT_EQ(focused(), pane_focus(pane));
}

TEST_F(Overlays, OnlyAsksBeforeClosingTwoOrMoreOtherPanes)
{
    root.update(cx.app(), [](Quorvex& q, auto&) {
        q.model().split_active_pane(SplitDirection::Right);
        q.model().split_active_pane(SplitDirection::Down);
    });
    cx.run_until_parked();
    ASSERT_EQ(panes::leaves(model().shown_tab().root).size(), 3u);

    keys("ctrl-w o");
    ASSERT_TRUE(view().overlay().has_value());
    EXPECT_EQ(text_of("overlay-question"), "Close the other 2 panes in this tab?");
    // A key the question does not answer is swallowed; "n" and escape only close it.
    type("q");
    EXPECT_TRUE(view().overlay().has_value());
    type("n");
    EXPECT_FALSE(view().overlay().has_value());
    keys("ctrl-w o escape");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(panes::leaves(model().shown_tab().root).size(), 3u);
    EXPECT_EQ(view().panes().size(), 3u);

    // Both the bound confirmation and the answer "y" close the others.
    for (auto answer : { "enter", "y" }) {
        SCOPED_TRACE(answer);
        if (view().panes().size() == 1) {
            root.update(cx.app(), [](Quorvex& q, auto&) {
                q.model().split_active_pane(SplitDirection::Right);
                q.model().split_active_pane(SplitDirection::Down);
            });
            cx.run_until_parked();
        }
        PaneId const keep = model().active_pane();
        keys("ctrl-w o");
        ASSERT_TRUE(view().overlay().has_value());
        keys(answer);
        EXPECT_FALSE(view().overlay().has_value());
        EXPECT_EQ(panes::leaves(model().shown_tab().root), std::vector<PaneId> { keep });
        EXPECT_EQ(view().panes().size(), 1u);
        EXPECT_EQ(focused(), pane_focus(keep));
    }

    // One other pane closes without a question.
    root.update(cx.app(), [](Quorvex& q, auto&) { q.model().split_active_pane(SplitDirection::Right); });
    cx.run_until_parked();
    keys("ctrl-w o");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(view().panes().size(), 1u);
}

TEST_F(Overlays, StartupCommandPromptStoresTheCommandAndItsExitChoice)
{
    PaneId const pane = model().active_pane();
    keys("ctrl-w r");
    ASSERT_TRUE(std::holds_alternative<StartupCommandPrompt>(*view().overlay()));
    EXPECT_EQ(text_of("overlay-on-exit"), "on exit: shell");
    type("make watch ");
    // Three tabs come back to where they started; one more moves on.
    keys("tab tab tab tab");
    EXPECT_EQ(text_of("overlay-on-exit"), "on exit: close");
    keys("enter");
    EXPECT_EQ(view().startup_command(pane), (StartupCommand { "make watch", OnExit::Close }));
    ASSERT_FALSE(view().toasts().empty());
    EXPECT_NE(view().toasts().back().message.find("pin \"workspace 1\""), std::string::npos);

    // Pre-filled from the pane; blanks alone remove the command.
    keys("ctrl-w r");
    auto const& prompt = std::get<StartupCommandPrompt>(*view().overlay());
    EXPECT_EQ(prompt.input.text, "make watch");
    EXPECT_EQ(prompt.on_exit, OnExit::Close);
    keys("ctrl-shift-x"); // nothing selected: nothing cut
    EXPECT_EQ(std::get<StartupCommandPrompt>(*view().overlay()).input.text, "make watch");
    for (int i = 0; i < 10; ++i)
        keys("backspace");
    type("   ");
    keys("enter");
    EXPECT_EQ(view().startup_command(pane), std::nullopt);
}

TEST_F(Overlays, WorkspacesPanelAddsRenamesPinsAndDeletesByKeys)
{
    keys("ctrl-w p");
    EXPECT_TRUE(view().drawer_open());
    EXPECT_EQ(focused(), view().workspaces_focus().id());

    keys("a");
    ASSERT_TRUE(view().overlay().has_value());
    EXPECT_EQ(text_of("overlay-title"), "New workspace");
    type("dev");
    keys("enter");
    ASSERT_EQ(model().workspaces().size(), 2u);
    EXPECT_EQ(model().workspaces()[1].name, "dev");
    EXPECT_EQ(model().active_workspace(), 1u);
    EXPECT_EQ(text_of(ui::ElementId("workspace", 1)).substr(0, 3), "dev");

    // The list keys stop at both ends; enter shows the selected workspace.
    keys("ctrl-w p k k");
    EXPECT_EQ(model().selected_workspace(), 0u);
    keys("j j");
    EXPECT_EQ(model().selected_workspace(), 1u);

    keys("r");
    EXPECT_EQ(text_of("overlay-title"), "Rename dev");
    keys("backspace backspace backspace");
    type("ops");
    keys("enter");
    EXPECT_EQ(model().workspaces()[1].name, "ops");
    // Focus came back to the panel it was opened from.
    EXPECT_EQ(focused(), view().workspaces_focus().id());

    keys("p");
    EXPECT_TRUE(model().workspaces()[1].pinned);
    ASSERT_TRUE(fs::exists(pinned_file()));
    struct stat info {};
    ASSERT_EQ(::stat(pinned_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(window->bounds_of(ui::ElementId("workspace-pin", 1)).has_value());

    // "d" asks; any other answer keeps the workspace.
    keys("d");
    EXPECT_EQ(text_of("ws-confirm"), "delete ops? (y/n)");
    type("n");
    EXPECT_FALSE(window->bounds_of("ws-confirm").has_value());
    EXPECT_EQ(model().workspaces().size(), 2u);
    keys("d escape");
    EXPECT_EQ(model().workspaces().size(), 2u);
    EXPECT_EQ(focused(), view().workspaces_focus().id());

    keys("d y");
    ASSERT_EQ(model().workspaces().size(), 1u);
    EXPECT_EQ(model().workspaces()[0].name, "workspace 1");
    // The only pinned workspace went, so the file did too.
    EXPECT_FALSE(fs::exists(pinned_file()));

    keys("enter");
    EXPECT_EQ(focused(), pane_focus(model().active_pane()));
}

TEST_F(Overlays, DeletingTheOnlyWorkspaceLeavesAFreshOne)
{
    keys("ctrl-w p p");
    ASSERT_TRUE(fs::exists(pinned_file()));
    PaneId const old = model().active_pane();
    keys("d y");
    ASSERT_EQ(model().workspaces().size(), 1u);
    EXPECT_EQ(model().workspaces()[0].name, "workspace 1");
    EXPECT_FALSE(model().workspaces()[0].pinned);
    EXPECT_NE(model().active_pane(), old);
    EXPECT_FALSE(view().panes().contains(old));
    EXPECT_FALSE(fs::exists(pinned_file()));
}

TEST_F(Overlays, FocusReturnsWhereThePromptWasOpened)
{
    // From the workspaces panel, with the drawer closed meanwhile: the active pane.
    keys("ctrl-w p r");
    ASSERT_TRUE(view().overlay().has_value());
    root.update(cx.app(), [](Quorvex& q, auto& c) { q.toggle_drawer(c); });
    cx.run_until_parked();
    keys("escape");
    EXPECT_EQ(focused(), pane_focus(model().active_pane()));

    // From the file tree: the tree.
    keys("ctrl-w t");
    EXPECT_EQ(focused(), view().tree_focus().id());
    keys("ctrl-w ,");
    keys("escape");
    EXPECT_EQ(focused(), view().tree_focus().id());

    // A press on the backdrop cancels like escape.
    keys("ctrl-w ,");
    window->simulate_click(ui::Point { 5, 590 });
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(focused(), view().tree_focus().id());
}

TEST_F(Overlays, DrawerTogglesAndGivesFocusBackToThePane)
{
    PaneId const pane = model().active_pane();
    keys("ctrl-shift-b");
    EXPECT_TRUE(view().drawer_open());
    EXPECT_NEAR(window->bounds_of("drawer")->size.width, 280, 0.5f);
    EXPECT_EQ(focused(), pane_focus(pane)); // opening moves no focus

    // Leftmost pane, moving left: the tree takes focus; hiding the drawer gives it back.
    keys("ctrl-shift-b");
    root.update(cx.app(), [](Quorvex& q, auto&) { q.model().focus_pane_in_direction(SplitDirection::Left); });
    cx.run_until_parked();
    EXPECT_TRUE(view().drawer_open());
    EXPECT_EQ(focused(), view().tree_focus().id());
    keys("ctrl-shift-b");
    EXPECT_FALSE(view().drawer_open());
    EXPECT_NEAR(window->bounds_of("drawer")->size.width, 0, 0.5f);
    EXPECT_EQ(focused(), pane_focus(pane));
}

TEST_F(Overlays, DraggingTheDrawerEdgeKeepsItWithinTheWindow)
{
    keys("ctrl-shift-b");
    auto edge = [&] {
        auto const b = *window->bounds_of("drawer-resize");
        return ui::Point { b.origin.x + 3, b.origin.y + 100 };
    };
    auto width = [&] { return window->bounds_of("drawer")->size.width; };
    window->simulate_drag(edge(), { 50, 300 });
    EXPECT_FALSE(view().drawer_resizing());
    EXPECT_NEAR(width(), 160, 0.5f);
    window->simulate_drag(edge(), { 900, 300 });
    EXPECT_NEAR(width(), 760, 0.5f);
    EXPECT_EQ(view().drawer_width(), 760.0f);

    // A double click gives the width back to the settings.
    auto const at = edge();
    window->simulate_click(at);
    window->simulate_click(at);
    EXPECT_EQ(view().drawer_width(), std::nullopt);
    EXPECT_NEAR(width(), 280, 0.5f);

    // No handle while an overlay is open.
    keys("ctrl-w ,");
    EXPECT_FALSE(window->bounds_of("drawer-resize").has_value());
}

TEST_F(Overlays, DraggingAWorkspaceRowReordersTheList)
{
    root.update(cx.app(), [](Quorvex& q, auto&) {
        for (int i = 0; i < 3; ++i)
            q.model().new_workspace();
        char name = 'A';
        for (std::size_t i = 0; i < 4; ++i)
            q.model().rename_workspace(i, std::string(1, name++));
        q.model().show_tab(0, 0);
    });
    keys("ctrl-w p");
    auto names = [&] {
        std::string out;
        for (auto const& workspace : model().workspaces())
            out += workspace.name;
        return out;
    };
    // A press on a row shows that workspace and hands focus to its pane, not to the panel.
    window->simulate_click(ui::ElementId("workspace", 1));
    EXPECT_EQ(model().active_workspace(), 1u);
    EXPECT_EQ(focused(), pane_focus(model().active_pane()));
    window->simulate_click(ui::ElementId("workspace", 0));

    // A (shown) onto C: the shown workspace follows it.
    window->simulate_drag(ui::ElementId("workspace", 0), ui::ElementId("workspace", 2));
    EXPECT_EQ(names(), "BCAD");
    EXPECT_EQ(model().active_workspace(), 2u);
    EXPECT_EQ(model().selected_workspace(), 2u);

    // The press that starts a drag shows its row first; moved under the shown and selected
    // workspaces, those follow their workspace.
    window->simulate_drag(ui::ElementId("workspace", 3), ui::ElementId("workspace", 0));
    EXPECT_EQ(names(), "DBCA");
    EXPECT_EQ(model().active_workspace(), 0u);
    root.update(cx.app(), [](Quorvex& q, auto&) {
        q.model().show_tab(1, 0); // B
        q.model().select_workspace(2); // C
        q.model().move_workspace(3, 0); // A to the top
    });
    EXPECT_EQ(names(), "ADBC");
    EXPECT_EQ(model().active_workspace(), 2u);
    EXPECT_EQ(model().selected_workspace(), 3u);

    // Dropped on itself: nothing moves.
    cx.run_until_parked();
    window->simulate_drag(ui::ElementId("workspace", 1), ui::ElementId("workspace", 1));
    EXPECT_EQ(names(), "ADBC");
}

TEST_F(Overlays, TextFieldPlacesTheCaretByPointerAndCutsTheSelection)
{
    root.update(cx.app(), [](Quorvex& q, auto&) { q.model().rename_tab(0, "héllo"); });
    keys("ctrl-w ,");
    auto const field = *window->bounds_of("overlay-field");
    float const mid_y = field.origin.y + field.size.height / 2;
    auto edit = [&] { return std::get<PromptRequest>(*view().overlay()).input; };

    window->simulate_click(ui::Point { field.origin.x + 0.5f, mid_y });
    EXPECT_EQ(edit().cursor, 0u);
    EXPECT_EQ(edit().anchor, std::nullopt);

    // Shift-click past the text: the selection runs from the old cursor to the end.
    window->simulate_click(ui::Point { field.origin.x + field.size.width - 2, mid_y }, ui::MouseButton::Left,
                           ui::Modifiers { .shift = true });
    EXPECT_EQ(edit().anchor, 0u);
    EXPECT_EQ(edit().cursor, 5u);

    keys("ctrl-shift-x");
    EXPECT_EQ(edit().text, "");
    EXPECT_EQ(cx.app().read_from_clipboard(), "héllo");

    // A plain press on the empty field keeps the caret at the start.
    window->simulate_click(ui::Point { field.origin.x + 40, mid_y });
    EXPECT_EQ(edit().cursor, 0u);

    // The window's paste, select-all and copy keys act on the input while the overlay is open;
    // line breaks pasted become spaces.
    cx.app().write_to_clipboard("a\nb\r\nc");
    keys("ctrl-shift-v");
    EXPECT_EQ(edit().text, "a b  c");
    keys("ctrl-shift-a");
    cx.app().write_to_clipboard("");
    keys("ctrl-shift-c");
    EXPECT_EQ(cx.app().read_from_clipboard(), "a b  c");
    EXPECT_EQ(edit().text, "a b  c");
}

// Catches a field that counts characters otherwise than its editor: a stray continuation byte
// (as a file name may hold) is a character of its own to the editor, so a press past the end
// must put the cursor after all of them.
TEST_F(Overlays, TextFieldCountsAStrayByteAsTheEditorDoes)
{
    root.update(cx.app(), [](Quorvex& q, auto&) { q.model().rename_tab(0, "a\x80z"); });
    keys("ctrl-w ,");
    auto const field = *window->bounds_of("overlay-field");
    auto edit = [&] { return std::get<PromptRequest>(*view().overlay()).input; };
    ASSERT_EQ(edit().character_count(), 3u);
    window->simulate_click(ui::Point { field.origin.x + 0.5f, field.origin.y + field.size.height / 2 });
    ASSERT_EQ(edit().cursor, 0u);
    window->simulate_click(ui::Point { field.origin.x + field.size.width - 2, field.origin.y + field.size.height / 2 });
    EXPECT_EQ(edit().cursor, 3u);
}


TEST_F(Overlays, DraggingADividerSharesTheSplitFromWhereItStood)
{
    root.update(cx.app(), [](Quorvex& q, auto&) { q.model().split_active_pane(SplitDirection::Right); });
    cx.run_until_parked();
    auto const ids = panes::leaves(model().shown_tab().root);
    auto const left = view().pane_bounds(ids[0]).value();
    auto const grab = *window->bounds_of("divider-grab");
    ui::Point const press { grab.origin.x + grab.size.width / 2, grab.origin.y + 100 };
    float const extent = (left.width + 2) / 0.5f;
    auto ratios = [&] { return model().shown_tab().root.if_split()->ratios; };

    window->simulate_drag(press, { press.x + 80, press.y });
    EXPECT_FALSE(view().divider_drag().has_value());
    EXPECT_NEAR(ratios()[0], 0.5f + 80 / extent, 1e-4);
    EXPECT_NEAR(ratios()[0] + ratios()[1], 1.0f, 1e-5);

    // Far past the neighbour: it keeps its least share, which never exceeds 0.45.
    auto const moved = *window->bounds_of("divider-grab");
    window->simulate_drag({ moved.origin.x + moved.size.width / 2, press.y }, { 995, press.y });
    EXPECT_GT(ratios()[1], 0.0f);
    EXPECT_LT(ratios()[1], 0.45f);
    EXPECT_GT(ratios()[0], 0.55f);
}

}
}
