/*
 * Checks how workspaces are named, created, closed and renamed. Name choice is tested on plain
 * lists, and the rest goes through the model, with a fake host recording spawned panes, focus
 * calls and saves. The shown workspace and the selected one are separate indexes, and several
 * tests follow how both move when the list changes.
 */
#include "fake_pane_host.hpp"

#include <gtest/gtest.h>

namespace quorvex::app {
namespace {

using test::ModelFixture;

// The lowest number not in use wins, so gaps are filled and the order of the list does not matter.
// The match is exact: "Workspace 1" with a capital does not take number 1.
TEST(WorkspaceNames, FirstFreeNumber)
{
    struct Case {
        std::vector<char const*> names;
        char const* next;
    };
    Case const cases[] = {
        { {}, "workspace 1" },
        { { "workspace 1", "workspace 3" }, "workspace 2" },
        { { "dev", "workspace 3" }, "workspace 1" },
        { { "Workspace 1" }, "workspace 1" },
        { { "workspace 2", "workspace 1" }, "workspace 3" },
    };
    for (auto const& c : cases) {
        std::vector<Workspace> workspaces;
        for (auto const* name : c.names)
            workspaces.push_back(Workspace { name, {}, 0, false });
        EXPECT_EQ(next_workspace_name(workspaces), c.next);
    }
}

struct WorkspaceModel : ModelFixture {
    // Workspaces "workspace 1" .. "workspace {count}", the last one shown.
    void workspaces(std::size_t count)
    {
        // The fixture already holds one workspace, so a count of 3 adds two.
        while (model->workspaces().size() < count)
            model->new_workspace();
    }
    std::string shown_name() const { return model->shown_workspace().name; }
};

TEST_F(WorkspaceModel, NewWorkspaceStartsInHomeAndIsShown)
{
    // Unlike a split, a new workspace ignores the directory of the active pane and starts in the
    // home directory.
    host.cwd_of[0] = "/srv";
    model->new_workspace();
    EXPECT_EQ(host.spawned.back().cwd, "/home/u");
    EXPECT_EQ(shown_name(), "workspace 2");
    EXPECT_EQ(model->active_workspace(), 1u);
    EXPECT_EQ(model->selected_workspace(), 1u);
    EXPECT_FALSE(model->shown_workspace().pinned);
    EXPECT_EQ(host.focused.back(), 1u);
    expect_sound();
}

struct CloseWorkspaceCase {
    char const* name;
    std::size_t shown;
    std::size_t selected;
    std::size_t closed;
    char const* shown_after;
    std::size_t selected_after;
    bool moves_focus;
};

class WorkspaceClose : public WorkspaceModel,
                       public ::testing::WithParamInterface<CloseWorkspaceCase> {};

// Shown follows the workspace, selected keeps its index. Closing 0 while "workspace 3" is shown
// keeps it shown, although its index drops from 2 to 1. Closing the shown one at 1 puts its
// successor there, and closing the last clamps both to 1.
TEST_P(WorkspaceClose, ShownAndSelectedAfterClosing)
{
    auto const& param = GetParam();
    workspaces(3);
    model->show_tab(param.shown, 0);
    // Selected last, so the value from the case holds whatever show_tab does to the selection.
    model->select_workspace(param.selected);
    auto const focus_calls = host.focused.size();
    model->close_workspace(param.closed);
    EXPECT_EQ(shown_name(), param.shown_after);
    EXPECT_EQ(model->selected_workspace(), param.selected_after);
    EXPECT_EQ(host.focused.size() > focus_calls, param.moves_focus);
    expect_sound();
}

constexpr CloseWorkspaceCase close_workspace_cases[] = {
    { "BeforeShownKeepsIt", 2, 0, 0, "workspace 3", 0, false },
    { "ShownGivesItsSuccessor", 1, 1, 1, "workspace 3", 1, true },
    { "ShownLastGivesNewLast", 2, 2, 2, "workspace 2", 1, true },
    { "SelectedInRangeKeepsItsIndex", 0, 1, 1, "workspace 1", 1, false },
};
INSTANTIATE_TEST_SUITE_P(Model, WorkspaceClose, ::testing::ValuesIn(close_workspace_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(WorkspaceModel, ClosingTheOnlyWorkspaceReplacesIt)
{
    model->rename_workspace(0, "project");
    // Leaves five tabs in the directories /t0 to /t4, the last of them set after the loop.
    for (int i = 0; i < 4; ++i) {
        host.cwd_of[model->active_pane()] = "/t" + std::to_string(i);
        model->new_tab();
    }
    host.cwd_of[model->active_pane()] = "/t4";
    model->set_workspace_pinned(0, true);
    ASSERT_FALSE(host.writes.back().empty());

    // With a single workspace left, even index 7 leads to its replacement by a fresh, unpinned
    // one.
    model->close_workspace(7);
    ASSERT_EQ(model->workspaces().size(), 1u);
    auto const& fresh = model->workspaces()[0];
    EXPECT_EQ(fresh.name, "workspace 1");
    EXPECT_FALSE(fresh.pinned);
    EXPECT_EQ(fresh.tabs.size(), 1u);
    EXPECT_EQ(host.spawned.back().cwd, "/home/u");
    EXPECT_EQ(model->panes().size(), 1u);
    EXPECT_TRUE(host.writes.back().empty()) << "no pinned workspace left: the file goes";

    // Closed tabs come back last first, from /t4 down to /t0, so they outlive the workspace that
    // held them.
    for (int i = 4; i >= 0; --i) {
        model->reopen_closed_tab();
        EXPECT_EQ(host.spawned.back().cwd, "/t" + std::to_string(i));
    }
    expect_sound();
}

TEST_F(WorkspaceModel, RenameTrimsAndKeepsBlankNamesOut)
{
    model->rename_workspace(0, "  build \t");
    EXPECT_EQ(shown_name(), "build");
    // U+3000 is the ideographic space, so trimming has to cover Unicode spaces and not just ASCII
    // ones. Blank names, and an index with no workspace, leave the name unchanged.
    model->rename_workspace(0, " \u3000 ");
    model->rename_workspace(0, "");
    model->rename_workspace(3, "ghost");
    EXPECT_EQ(shown_name(), "build");

    model->add_workspace("   ");
    EXPECT_EQ(model->workspaces().size(), 1u);
    model->add_workspace(" logs ");
    EXPECT_EQ(shown_name(), "logs");
    EXPECT_EQ(model->workspaces().size(), 2u);
}

}
}
