/*
 * Checks how the model opens, closes, reopens, moves and names tabs, using a fake host that
 * records spawned panes, focus calls, notices and writes. Pane ids count up from 0 in spawn order,
 * so literal ids such as host.cwd_of[0] depend on how many panes a test has opened so far. Tabs
 * are mostly told apart by the directory of their active pane, which the tests plant in the host
 * by hand.
 */
#include "fake_pane_host.hpp"

#include <gtest/gtest.h>

namespace quorvex::app {
namespace {

using test::ModelFixture;

struct TabModel : ModelFixture {
    // Opens tabs until the shown workspace has `count`, each pane in "/t{index}".
    void tabs_in_dirs(std::size_t count)
    {
        host.cwd_of[0] = "/t0";
        // A new tab becomes the active one, so its pane is the key for its directory. A count of 3
        // gives /t0, /t1 and /t2.
        while (model->shown_workspace().tabs.size() < count) {
            model->new_tab();
            auto const index = model->shown_workspace().tabs.size() - 1;
            host.cwd_of[model->active_pane()] = "/t" + std::to_string(index);
        }
    }
    std::vector<std::string> tab_dirs() const
    {
        // Every tab's active pane needs a recorded directory, because at() throws for a missing
        // key.
        std::vector<std::string> dirs;
        for (auto const& tab : model->shown_workspace().tabs)
            dirs.push_back(host.cwd_of.at(tab.active_pane).string());
        return dirs;
    }
    std::string shown_dir() const { return host.cwd_of.at(model->active_pane()).string(); }
};

TEST_F(TabModel, NewTabOpensInTheActiveDirectoryOrHome)
{
    host.cwd_of[0] = "/srv";
    model->new_tab();
    EXPECT_EQ(host.spawned.back().cwd, "/srv");
    EXPECT_EQ(model->shown_workspace().active_tab, 1u);
    EXPECT_EQ(host.focused.back(), 1u);

    auto home = std::make_shared<config::Config>();
    home->window.new_tab_directory = config::NewTabDirectory::Home;
    model->set_config(home);
    model->new_tab();
    EXPECT_EQ(host.spawned.back().cwd, "/home/u");
    expect_sound();
}

struct RemoveCase {
    char const* name;
    std::size_t shown;
    std::size_t removed;
    char const* shown_after;
};

class TabRemove : public TabModel, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(TabRemove, ShownTabAfterClosing)
{
    auto const& param = GetParam();
    tabs_in_dirs(3);
    model->show_tab(0, param.shown);
    // Counted after show_tab, which may itself move focus, so the comparison below sees just what
    // remove_tab caused.
    auto const focus_calls = host.focused.size();
    model->remove_tab(0, param.removed);
    EXPECT_EQ(shown_dir(), param.shown_after);
    EXPECT_EQ(host.focused.size() > focus_calls, param.shown == param.removed)
        << "only closing the shown tab moves focus";
    expect_sound();
}

// With /t0, /t1 and /t2 open, closing shown index 1 leaves /t2 in that slot, while closing shown
// index 2 falls back to /t1. Closing index 0 with /t2 shown must lower the active index from 2 to
// 1 to keep the same tab.
constexpr RemoveCase remove_cases[] = {
    { "ShownMiddleGivesItsSuccessor", 1, 1, "/t2" },
    { "ShownLastGivesNewLast", 2, 2, "/t1" },
    { "BeforeShownKeepsIt", 2, 0, "/t2" },
    { "AfterShownKeepsIt", 0, 2, "/t0" },
};
INSTANTIATE_TEST_SUITE_P(Model, TabRemove, ::testing::ValuesIn(remove_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(TabModel, ClosingACommandTabReturnsToItsOrigin)
{
    tabs_in_dirs(3);
    // A command tab opened from the first tab's pane, appended after the third.
    PaneId const command_pane = model->spawn_pane("/t0", std::string("make"));
    host.cwd_of[command_pane] = "/cmd";
    Tab tab = Tab::holding(command_pane);
    tab.return_to = 0;
    tab.title = "make";
    model->append_tab(std::move(tab));
    EXPECT_EQ(shown_dir(), "/cmd");
    EXPECT_TRUE(model->close_pane(command_pane));
    EXPECT_EQ(shown_dir(), "/t0") << "not the neighbour /t2";
    EXPECT_EQ(model->closed_tabs().entries().front().title, "make");
    expect_sound();
}

TEST_F(TabModel, ClosedStackKeepsTheTenNewestAndReopensNewestFirst)
{
    tabs_in_dirs(12);
    // Later tabs slide down into index 1, so the passes close /t1 to /t11 in order and leave /t0.
    // Eleven closes overflow the stack of ten by one.
    for (int i = 0; i < 11; ++i)
        model->remove_tab(0, 1);
    ASSERT_EQ(model->closed_tabs().size(), 10u);
    EXPECT_EQ(model->closed_tabs().entries().front().layout.leaf().cwd, "/t11");
    EXPECT_EQ(model->closed_tabs().entries().back().layout.leaf().cwd, "/t2") << "/t1 dropped";

    model->reopen_closed_tab();
    EXPECT_EQ(host.spawned.back().cwd, "/t11");
    model->reopen_closed_tab();
    EXPECT_EQ(host.spawned.back().cwd, "/t10");
    EXPECT_EQ(model->shown_workspace().tabs.size(), 3u);
    EXPECT_EQ(model->shown_workspace().active_tab, 2u);
    EXPECT_EQ(host.focused.back(), host.spawned.back().id);
    expect_sound();
}

TEST_F(TabModel, ReopenRebuildsLayoutFocusAndCommands)
{
    // The splits give h(0 v(1 2)), and the tab opened below takes pane 3. Reopening therefore
    // spawns 4, 5 and 6, with 5 standing in for the focused pane 1 and 6 for pane 2 with its
    // command.
    model->split_active_pane(SplitDirection::Right);
    model->split_active_pane(SplitDirection::Down);
    host.cwd_of[1] = "/b";
    host.cwd_of[2] = "/c";
    host.commands[2] = { "make watch", OnExit::Restart };
    model->focus_pane(1);
    model->new_tab();
    model->remove_tab(0, 0);

    model->reopen_closed_tab();
    EXPECT_EQ(shape(), "h(4 v(5 6))");
    EXPECT_EQ(shown_tab().active_pane, 5u) << "the same leaf position as when closed";
    EXPECT_EQ(host.spawned[5].cwd, "/b");
    EXPECT_EQ(host.commands[6], (StartupCommand { "make watch", OnExit::Restart }));
    EXPECT_TRUE(host.armed.contains(6)) << "commands run while the window allows them";

    // The stack held one tab, so this second reopen finds it empty; clearing first leaves just its
    // notice to compare.
    host.notices.clear();
    model->reopen_closed_tab();
    EXPECT_EQ(host.notices, (std::vector<std::string> { "no closed tab to reopen" }));
    expect_sound();
}

TEST_F(TabModel, ReopenGoesToTheShownWorkspace)
{
    model->new_tab();
    host.cwd_of[1] = "/from-first";
    model->remove_tab(0, 1);
    model->new_workspace();
    model->reopen_closed_tab();
    EXPECT_EQ(model->active_workspace(), 1u);
    EXPECT_EQ(model->shown_workspace().tabs.size(), 2u);
    EXPECT_EQ(host.spawned.back().cwd, "/from-first");
}

TEST_F(TabModel, LastTabClosesTheWindowOrItsWorkspace)
{
    EXPECT_FALSE(model->close_last_tab(0)) << "one workspace: the window closes";
    EXPECT_EQ(model->panes().size(), 1u);
    EXPECT_TRUE(model->closed_tabs().empty());

    model->new_workspace();
    model->new_tab();
    // Both calls use index 0 because the second tab slides into it after the first close. The
    // second call still returns true since another workspace remains.
    EXPECT_TRUE(model->close_tab(1, 0));
    EXPECT_TRUE(model->close_tab(1, 0));
    EXPECT_EQ(model->workspaces().size(), 1u) << "the second workspace closed with its last tab";
    EXPECT_EQ(model->closed_tabs().size(), 2u);
    expect_sound();
}

TEST_F(TabModel, LastTabMakesWayForAFreshOneInHome)
{
    auto settings = std::make_shared<config::Config>();
    settings->tabs.close_last = config::CloseLast::NewTab;
    model->set_config(settings);
    host.cwd_of[0] = "/deep/dir";
    // Pane 0 is the only pane, so closing it empties the last tab. The replacement gets id 1, and
    // the closed tab still goes onto the stack, as the reopen below shows.
    EXPECT_TRUE(model->close_pane(0));
    EXPECT_EQ(host.spawned.back().cwd, "/home/u") << "home even though new tabs follow pwd";
    EXPECT_EQ(model->shown_workspace().tabs.size(), 1u);
    EXPECT_EQ(model->active_pane(), 1u);
    EXPECT_EQ(host.focused.back(), 1u);
    model->reopen_closed_tab();
    EXPECT_EQ(host.spawned.back().cwd, "/deep/dir");
    expect_sound();
}

struct MoveCase {
    char const* name;
    std::size_t shown;
    std::size_t from;
    std::size_t to;
    char const* order;
    std::size_t shown_after;
};

class TabMove : public TabModel, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(TabMove, ShownTabStaysTheSame)
{
    auto const& param = GetParam();
    tabs_in_dirs(3);
    model->show_tab(0, param.shown);
    model->set_workspace_pinned(0, true);
    // In a pinned workspace a move that changes the order must cost exactly one write. Counting
    // after the pin leaves out any write from pinning itself.
    auto const writes = host.writes.size();
    model->move_tab(param.from, param.to);
    std::string order;
    for (auto const& dir : tab_dirs())
        order += dir.substr(2);
    EXPECT_EQ(order, param.order);
    EXPECT_EQ(model->shown_workspace().active_tab, param.shown_after);
    EXPECT_EQ(host.writes.size(), writes + (order == "012" ? 0 : 1));
}

// Moving index 2 to 0 turns 012 into 201, so shown tab 1 ends at index 2. The largest size_t is
// what 0 - 1 wraps to, and 3 is one past the end; neither may change the order or cause a write.
constexpr MoveCase move_cases[] = {
    { "ShownToTheEnd", 0, 0, 2, "120", 2 },
    { "LastToFrontShiftsShown", 1, 2, 0, "201", 2 },
    { "FrontPastShown", 1, 0, 1, "102", 0 },
    { "UnrelatedShownStays", 0, 1, 2, "021", 0 },
    { "LeftOfFirstDoesNothing", 0, 0, std::size_t(-1), "012", 0 },
    { "RightOfLastDoesNothing", 2, 2, 3, "012", 2 },
    { "SameIndexDoesNothing", 1, 1, 1, "012", 1 },
};
INSTANTIATE_TEST_SUITE_P(Model, TabMove, ::testing::ValuesIn(move_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(TabModel, AutomaticTitles)
{
    struct Case {
        std::optional<std::filesystem::path> cwd;
        std::optional<ForegroundProcess> process;
        char const* title;
    };
    // A foreground shell yields to the directory name, while another program gives its own name,
    // followed by the third field if set. A trailing slash must not hide the home directory,
    // /srv/.. counts as /, and the invalid UTF-8 byte 0xff becomes the replacement character.
    Case const cases[] = {
        { std::nullopt, std::nullopt, "shell" },
        { "/home/u", std::nullopt, "~" },
        { "/home/u/", std::nullopt, "~" },
        { "/home/u/src", std::nullopt, "src" },
        { "/", std::nullopt, "/" },
        { "/srv/..", std::nullopt, "/" },
        { "/home/u/src", ForegroundProcess { "zsh", true, std::nullopt }, "src" },
        { "/home/u/src", ForegroundProcess { "vim", false, std::nullopt }, "vim" },
        { "/home/u", ForegroundProcess { "ssh", false, "build-box" }, "ssh build-box" },
        { "/home/u/\xff", std::nullopt, "\xef\xbf\xbd" },
    };
    for (auto const& c : cases) {
        // Both entries are cleared so that a case without a directory or process doesn't inherit
        // the previous one's.
        host.cwd_of.erase(0);
        host.foreground.erase(0);
        if (c.cwd)
            host.cwd_of[0] = *c.cwd;
        if (c.process)
            host.foreground[0] = *c.process;
        EXPECT_EQ(model->auto_tab_title(shown_tab()), c.title) << c.cwd.value_or("(none)");
    }
    // A title set on the tab wins over the derived one; working on a copy leaves the model's tab
    // untouched.
    Tab titled = shown_tab();
    titled.title = "logs";
    EXPECT_EQ(model->auto_tab_title(titled), "logs");
}

}
}
