// The drawer's file tree inside a real root view (panes run /bin/cat) under the ui test back end:
// the tree is created in the start directory and drawn in the drawer, its prompts go through the
// window's overlay and come back to it, a cd is refused for a pane that is not an idle shell,
// dismissing returns focus to the pane, and the tree follows the active pane's directory.
#include "app/quorvex.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "root_window.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;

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
        fs::create_directories(dir.path / "cache");
        fs::create_directories(dir.path / "project/src");
        std::ofstream(dir.path / "project/readme");
        auto options = test::cat_pane_options(settings, dir.path / "project");
        options.cache_dir = dir.path / "cache";
        root = test::open_root_window(cx, window, std::move(options));
        keys("ctrl-shift-e");
    }

    Quorvex const& view() { return root.read(cx.app()); }
    tree::FileTree const& tree() { return view().file_tree().read(cx.app()); }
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

}
}
