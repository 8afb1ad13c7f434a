/*
 * Drives a window model over a fake pane host and checks when workspaces.json is written, removed
 * or left alone, and what a restore makes of its contents. The fixture's own model plays the first
 * window. A second one, opened over the same temporary directory, either reads the file back or
 * starts without it, so the two share nothing but that file. Pinning is what brings the file into
 * being, so tests that need one pin a workspace first.
 */
#include "fake_pane_host.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;
using test::ModelFixture;

Node leaf(std::string cwd, std::optional<std::string> command = std::nullopt)
{
    return Node { SavedPane { std::move(cwd), std::move(command), OnExit::Shell } };
}

// Takes one ratio per child, in the same order. They need not add up to 1, which the repair test
// uses.
Node split(Axis axis, std::vector<Node> children, std::vector<float> ratios)
{
    return Node { NodeSplit { axis, std::move(children), std::move(ratios) } };
}

struct PinnedModel : ModelFixture {
    test::TempHome temp;
    fs::path file() const { return temp.path() / "workspaces.json"; }

    void SetUp() override
    {
        // Set before start(), so that what the model saves lands where file() looks.
        host.cache_dir = temp.path();
        start();
    }

    // A second window over the same cache directory, restoring what the file holds.
    struct Window {
        // Declared before the model that is built over it: members are destroyed in reverse order,
        // so the host outlives the model.
        test::FakePaneHost host;
        std::unique_ptr<WindowModel> model;
    };
    std::unique_ptr<Window> open_window(bool restore)
    {
        auto window = std::make_unique<Window>();
        window->host.cache_dir = temp.path();
        window->model = std::make_unique<WindowModel>(window->host, settings, StartupPolicy {});
        // Without restore the model gets an empty list even if the file exists, as a window that
        // ignores the pinned workspaces would.
        auto restored = restore ? read_workspaces_file(temp.path()) : std::vector<RawWorkspace> {};
        window->model->start(std::move(restored), "/home/u", std::nullopt);
        return window;
    }
};

TEST_F(PinnedModel, MultiWorkspaceLayoutRoundTrips)
{
    // Workspace "dev" (pinned): tab 1 split three ways with a command, tab "logs" alone.
    model->rename_workspace(0, "dev");
    // Pane 0 is split to the right, giving pane 1, which is then active and is split downwards,
    // giving pane 2: h(0 v(1 2)).
    model->split_active_pane(SplitDirection::Right);
    model->split_active_pane(SplitDirection::Down);
    host.cwd_of[1] = "/srv/api";
    host.cwd_of[2] = "/srv/api/test";
    host.commands[2] = { "make watch", OnExit::Restart };
    // Moves the focus off pane 2, the newest, so that the restored focus can only come from the
    // saved value.
    model->focus_pane(1);
    model->resize_active_pane(Axis::Horizontal, 4); // no bounds yet: nothing
    model->equalize_shown_tab();
    PaneId const logs = model->spawn_pane("/var/log", std::nullopt);
    Tab tab = Tab::holding(logs);
    tab.title = "logs";
    model->append_tab(std::move(tab));
    model->show_tab(0, 0);
    // Workspace 2 stays unpinned; workspace "ops" is pinned with its pane's directory unknown.
    model->new_workspace();
    model->new_workspace();
    model->rename_workspace(2, "ops");
    // The host no longer knows this pane's directory, so saving has to fall back to the home
    // directory.
    host.cwd_of.erase(model->active_pane());
    model->set_workspace_pinned(0, true);
    model->set_workspace_pinned(2, true);

    auto const saved = model->pinned_workspaces();
    // Three workspaces exist but the unpinned one is skipped, so "ops" moves from index 2 to index
    // 1.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].tabs[0].layout.leaf().cwd, "/home/u") << "unknown directory saved as home";
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    auto window = open_window(true);
    auto const& restored = *window->model;
    EXPECT_EQ(restored.pinned_workspaces(), saved);
    ASSERT_EQ(restored.workspaces().size(), 2u);
    EXPECT_TRUE(restored.workspaces()[1].pinned);
    // The new host numbers its panes afresh in tree order, which gives the same ids as before and
    // lets the checks below use 1 and 2.
    EXPECT_EQ(shape_of(restored.workspaces()[0].tabs[0].root), "h(0 v(1 2))");
    EXPECT_EQ(restored.shown_tab().active_pane, 1u) << "the focused pane of the first workspace";
    EXPECT_EQ(window->host.focused.back(), 1u);
    EXPECT_EQ(window->host.commands[2], (StartupCommand { "make watch", OnExit::Restart }));
    EXPECT_EQ(restored.workspaces()[0].tabs[1].title, "logs");
    EXPECT_TRUE(window->host.writes.empty()) << "restoring writes nothing";
    EXPECT_FALSE(restored.invariant_violation());
}

TEST_F(PinnedModel, AWindowThatNeverPinnedLeavesTheFileAlone)
{
    model->set_workspace_pinned(0, true);
    auto const text = temp.read("workspaces.json");

    auto other = open_window(false);
    // These edits change tabs, panes and workspaces, yet none may cause a write while nothing in
    // this window is pinned.
    other->model->new_tab();
    other->model->split_active_pane(SplitDirection::Right);
    other->model->close_workspace(0);
    EXPECT_TRUE(other->host.writes.empty());
    EXPECT_EQ(temp.read("workspaces.json"), text);

    // Unpinning removes the file once; afterwards this window no longer touches it.
    model->set_workspace_pinned(0, false);
    EXPECT_FALSE(fs::exists(file()));
    temp.write("workspaces.json", text);
    model->new_tab();
    EXPECT_EQ(temp.read("workspaces.json"), text);
}

TEST_F(PinnedModel, ClosingTheLastPinnedWorkspaceRemovesTheFile)
{
    model->set_workspace_pinned(0, true);
    // The file has to go altogether, since no pinned workspace is left to put in it.
    model->close_workspace(0);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PinnedModel, RestoreRepairsWhatTheFileGetsWrong)
{
    // Each workspace gives its name, active tab index and tabs; each tab gives its layout, the
    // index of its active pane among the leaves, and an optional title.
    std::vector<RawWorkspace> const file_workspaces = {
        { "a", 9,
          { RawTab { leaf("/a0"), 0, std::nullopt },
            RawTab { split(Axis::Horizontal, { leaf("/a1"), leaf("/a2", "  ") }, { 2, 2 }), 7,
                     std::nullopt },
            RawTab { split(Axis::Vertical, { leaf("/a3"), leaf("/a4"), leaf("/a5") }, { 2, 2, 4 }), 1,
                     std::nullopt } } },
        { "empty", 0, {} },
    };
    test::FakePaneHost host;
    auto window = std::make_unique<WindowModel>(host, settings, StartupPolicy {});
    ASSERT_TRUE(window->restore_workspaces(file_workspaces));
    auto const& restored = window->workspaces();
    ASSERT_EQ(restored.size(), 1u) << "a workspace without tabs is left out";
    EXPECT_EQ(restored[0].active_tab, 2u) << "active_tab 9 of three tabs: the last";
    auto const& second = restored[0].tabs[1];
    // An index out of range is repaired differently here: a tab index falls back to the last tab,
    // a pane index to the first pane.
    EXPECT_EQ(second.active_pane, panes::leaves(second.root).front())
        << "active 7 of two panes: the first";
    EXPECT_FALSE(host.commands.contains(second.root.as_split().children[1].pane()))
        << "a blank command restores a plain shell";
    // The ratios 2, 2 and 4 add up to 8, and dividing by that sum gives 0.25, 0.25 and 0.5.
    EXPECT_EQ(restored[0].tabs[2].root.as_split().ratios,
              (std::vector<float> { 0.25f, 0.25f, 0.5f }));
    EXPECT_FALSE(window->invariant_violation());

    // Saves again to show that the blank command is dropped for good and does not return to the
    // file.
    window->save_workspaces();
    EXPECT_FALSE(host.writes.back()[0].tabs[1].layout.split().children[1].leaf().command);
}

TEST_F(PinnedModel, NothingToRestoreStartsOneFreshWorkspace)
{
    // Nothing has been pinned, so there is no file and the read yields no workspaces.
    auto window = open_window(true);
    ASSERT_EQ(window->model->workspaces().size(), 1u);
    EXPECT_EQ(window->model->workspaces()[0].name, "workspace 1");
    EXPECT_EQ(window->host.spawned.size(), 1u);
    EXPECT_EQ(window->host.spawned[0].cwd, "/home/u");
}

}
}
