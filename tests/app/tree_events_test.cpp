// The drawer's file tree inside a real root view (panes run /bin/cat) under the ui test back end:
// the tree is created in the start directory and drawn in the drawer, its prompts go through the
// window's overlay and come back to it, a cd is refused for a pane that is not an idle shell,
// dismissing returns focus to the pane, and the tree follows the active pane's directory.
#include "app/quorvex.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "root_window.hpp"
#include "../terminal/pane_scenario.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::TempDir;

class TreeInWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap({}));
        auto settings = std::make_shared<config::Config>();
        settings->tree.open_on_startup = true;
        settings->notifications.enabled = false;
        // Without integration the window can't ask the shell for $EDITOR, so opening reveals.
        settings->shell.integration = false;
        fs::create_directories(dir.path / "cache");
        fs::create_directories(dir.path / "project/src");
        std::ofstream(dir.path / "project/readme");
        // Inserted paths reach a program only as a bracketed paste.
        auto options = test::cat_pane_options(settings, dir.path / "project", test::CatPane::BracketedPaste);
        options.cache_dir = dir.path / "cache";
        root = test::open_root_window(cx, window, std::move(options));
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
            return test::asks_for_bracketed_paste(cx.app().read(view().panes().at(view().model().active_pane())));
        }));
        keys("ctrl-shift-e");
    }

    Quorvex const& view() { return root.read(cx.app()); }
    tree::FileTree const& tree() { return view().file_tree().read(cx.app()); }
    std::optional<std::string> pane_tree_root()
    {
        return cx.app().read(view().panes().at(view().model().active_pane())).tree_root();
    }
    void tree_event(tree::TreeEvent event)
    {
        root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { q.handle_file_tree_event(event, c); });
        cx.run_until_parked();
    }
    void keys(std::string_view keystrokes) { window->simulate_keystrokes(keystrokes); }

    TempDir dir;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

TEST_F(TreeInWindow, TheDrawerShowsTheStartDirectoryAndPromptsComeBackToTheTree)
{
    EXPECT_EQ(tree().root(), dir.path / "project");
    EXPECT_EQ(window->text_of("file-tree-header"), "project");
    EXPECT_TRUE(tree().focus().is_focused(window->window()));
    ASSERT_EQ(tree().rows().size(), 2u);

    keys("a");
    ASSERT_TRUE(view().overlay().has_value());
    auto const& request = std::get<PromptRequest>(*view().overlay());
    EXPECT_EQ(request.kind, PromptKind::NewEntry);
    EXPECT_EQ(request.title, "New file or directory in ./");
    window->simulate_input("notes/today.txt");
    keys("enter");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_TRUE(fs::is_regular_file(dir.path / "project/notes/today.txt"));
    EXPECT_TRUE(tree().focus().is_focused(window->window())); // focus came back to the tree

    keys("g g r");
    ASSERT_TRUE(view().overlay().has_value());
    EXPECT_EQ(std::get<PromptRequest>(*view().overlay()).input.text, "notes");
    keys("backspace backspace backspace backspace backspace");
    window->simulate_input("journal");
    keys("enter");
    EXPECT_TRUE(fs::is_directory(dir.path / "project/journal"));
    EXPECT_FALSE(fs::exists(dir.path / "project/notes"));
}

TEST_F(TreeInWindow, AClosedDrawerListsNothingForChangesAndListsOnceWhenOpened)
{
    root.update(cx.app(), [](Quorvex& q, ui::Context<Quorvex>& c) { q.toggle_drawer(c); });
    ASSERT_FALSE(view().drawer_open());
    EXPECT_FALSE(tree().shown());
    auto const listings = tree().listings_started();
    for (int i = 0; i < 20; ++i)
        std::ofstream(dir.path / ("project/log" + std::to_string(i))) << i;
    for (int i = 0; i < 500 && !tree().has_changes_while_hidden(); ++i) {
        std::this_thread::sleep_for(10ms);
        cx.run_until_parked();
    }
    ASSERT_TRUE(tree().has_changes_while_hidden());
    std::this_thread::sleep_for(50ms); // a late second batch must not list either
    cx.run_until_parked();
    EXPECT_EQ(tree().listings_started(), listings); // fails when a hidden tree lists per batch

    root.update(cx.app(), [](Quorvex& q, ui::Context<Quorvex>& c) { q.toggle_drawer(c); });
    EXPECT_TRUE(tree().shown());
    EXPECT_EQ(tree().listings_started(), listings + 1);
    cx.run_until_parked();
    EXPECT_EQ(tree().rows().size(), 22u); // src, readme and the twenty new files
}

TEST_F(TreeInWindow, ACdIsTypedOnlyIntoAnIdleShell)
{
    keys("c"); // re-root at the selected directory, then cd the active pane there
    EXPECT_EQ(tree().root(), dir.path / "project/src");
    ASSERT_FALSE(view().toasts().empty());
    EXPECT_EQ(view().toasts().back().message, "cd skipped: the active pane does not run zsh or bash");
}

TEST_F(TreeInWindow, DismissGivesFocusToThePaneAndTheTreeFollowsItsDirectory)
{
    keys("escape");
    auto const pane = view().model().active_pane();
    EXPECT_EQ(window->window().focused(), cx.app().read(view().panes().at(pane)).focus_handle().id());

    root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>&) { q.follow_directory(dir.path / "project/src"); });
    cx.run_until_parked();
    EXPECT_EQ(tree().root(), dir.path / "project/src");
}


TEST_F(TreeInWindow, OpeningAFileWithoutIntegrationRevealsItAndTheRootReachesPanesAndFinder)
{
    EXPECT_EQ(pane_tree_root(), (dir.path / "project").string());

    keys("j o"); // readme
    cx.run_until_parked();
    ASSERT_FALSE(view().toasts().empty());
    EXPECT_EQ(view().toasts().back().message,
              "shell integration is off, so Quorvex can't ask the shell for $EDITOR \xe2\x80\x94 revealed in the tree instead");
    ASSERT_FALSE(view().recent_files().empty());
    EXPECT_EQ(view().recent_files().front(), dir.path / "project/readme");
    EXPECT_EQ(tree().rows().at(tree().selected()).path, dir.path / "project/readme");

    // A file outside the root re-roots the tree at its directory; panes and the finder follow.
    fs::create_directories(dir.path / "elsewhere/deep");
    std::ofstream(dir.path / "elsewhere/deep/notes.txt");
    keys("escape");
    ASSERT_FALSE(view().drawer_open() && tree().focus().is_focused(window->window()));
    tree_event(tree::event::OpenFile { dir.path / "elsewhere/deep/notes.txt" });
    EXPECT_TRUE(view().drawer_open());
    EXPECT_EQ(tree().root(), dir.path / "elsewhere/deep");
    EXPECT_EQ(tree().rows().at(tree().selected()).path, dir.path / "elsewhere/deep/notes.txt");
    EXPECT_EQ(pane_tree_root(), (dir.path / "elsewhere/deep").string());

    keys("ctrl-shift-o");
    cx.run_until_parked();
    ASSERT_TRUE(view().file_index().has_value());
    EXPECT_EQ(view().file_index()->root, dir.path / "elsewhere/deep");
    ASSERT_EQ(view().file_index()->paths->size(), 1u);

    // A split in the root's own directory leaves the root as it is: the new pane knows it from
    // its creation.
    root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) {
        q.open_tab_with_command("true", std::nullopt, dir.path / "elsewhere/deep", std::nullopt, CommandPlacement::Split, c);
    });
    cx.run_until_parked();
    ASSERT_EQ(view().panes().size(), 2u);
    for (auto const& [id, pane] : view().panes())
        EXPECT_EQ(cx.app().read(pane).tree_root(), (dir.path / "elsewhere/deep").string());
}

// A row dropped on a pane goes in there as a quoted word and a space, and the pane takes the
// keys. A program other than the pane's own shell gets the absolute path.
TEST_F(TreeInWindow, ARowDroppedOnAPaneTypesItsPath)
{
    std::ofstream(dir.path / "project/two words");
    std::ofstream(dir.path / "project/line\nbreak");
    for (int i = 0; i < 500 && tree().rows().size() < 4; ++i) {
        std::this_thread::sleep_for(10ms);
        cx.run_until_parked();
    }
    ASSERT_EQ(tree().rows().size(), 4u);
    auto const pane = view().model().active_pane();
    auto const screen = [&] { return terminal::test::screen_text(view().panes().at(pane).read(cx.app())); };
    auto const row_of = [&](std::string_view name) {
        auto const& rows = tree().rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].path.filename() == name)
                return ui::ElementId(static_cast<std::int64_t>(i));
        ADD_FAILURE() << "no row " << name;
        return ui::ElementId(std::int64_t { 0 });
    };

    window->simulate_drag(row_of("two words"), "terminal-pane");
    EXPECT_TRUE(cx.app().read(view().panes().at(pane)).focus_handle().is_focused(window->window()));
    // The keys typed next follow the space.
    auto const project = (dir.path / "project").string();
    window->simulate_input("X");
    EXPECT_TRUE(terminal::test::wait_for(cx, [&] { return screen().find("'" + project + "/two words' X") != std::string::npos; }))
        << screen();

    // A line feed in a name is typed as an escape of the $'…' word, never as a key.
    window->simulate_drag(row_of("line\nbreak"), "terminal-pane");
    window->simulate_input("Y");
    EXPECT_TRUE(terminal::test::wait_for(cx, [&] { return screen().find("$'" + project + "/line\\x0abreak' Y") != std::string::npos; }))
        << screen();
}

// The tree menu's "Insert path at prompt" types the row's path into the pane and gives the pane
// the keys: the tree's own press must not take them back.
TEST_F(TreeInWindow, InsertFromTheTreeMenuLeavesTheKeysWithThePane)
{
    auto const pane = view().model().active_pane();
    auto const screen = [&] { return terminal::test::screen_text(view().panes().at(pane).read(cx.app())); };
    ASSERT_EQ(tree().rows().at(1).path.filename(), "readme");
    window->simulate_click(ui::ElementId(std::int64_t { 1 }), ui::MouseButton::Right);
    window->simulate_click(ui::ElementId("tree-menu-insert"));
    EXPECT_TRUE(cx.app().read(view().panes().at(pane)).focus_handle().is_focused(window->window()));
    window->simulate_input("X");
    auto const inserted = "'" + (dir.path / "project/readme").string() + "' X";
    EXPECT_TRUE(terminal::test::wait_for(cx, [&] { return screen().find(inserted) != std::string::npos; })) << screen();
}

TEST_F(TreeInWindow, TheDrawerRevealActionShowsAFinderHitInTheTree)
{
    fs::create_directories(dir.path / "project/src/lib");
    std::ofstream(dir.path / "project/src/lib/unit.c");
    keys("escape ctrl-shift-o");
    cx.run_until_parked();
    window->simulate_input("unit");
    cx.run_until_parked();
    keys("alt-enter");
    cx.run_until_parked();
    EXPECT_TRUE(tree().focus().is_focused(window->window()));
    EXPECT_EQ(tree().rows().at(tree().selected()).path, dir.path / "project/src/lib/unit.c");
}

}
}
