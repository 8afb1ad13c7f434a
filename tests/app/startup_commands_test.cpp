/*
 * Checks when the startup commands saved with workspaces may run, and what the startup editor
 * shows for them. The policy is first tested alone as a value built from the setting, the switch
 * and the shift key. Then a model restores two pinned workspaces through a fake host, and the
 * tests read what the host recorded: commands kept per pane, commands armed to run, commands still
 * waiting, notices and writes. Time is the host's clock, moved by hand, so the launch must come
 * before any clock step or shift press.
 */
#include "app/startup_policy.hpp"
#include "fake_pane_host.hpp"

#include <gtest/gtest.h>

namespace quorvex::app {
namespace {

using namespace std::chrono_literals;
using test::ModelFixture;

// The two results are not opposites. A command is pending only with the setting on and neither the
// switch nor shift used, while skipped needs just the switch or shift: with the setting off, plain
// launch gives false and false, yet shift still gives skipped.
TEST(StartupPolicy, LaunchStates)
{
    struct Case {
        bool run;
        bool no_startup_switch;
        bool shift_held;
        bool skipped;
        bool pending;
    };
    Case const cases[] = {
        { true, false, false, false, true },  // allowed
        { false, false, false, false, false }, // off by setting
        { true, true, false, true, false },   // skipped by the switch
        { true, false, true, true, false },   // skipped by shift
        { false, false, true, true, false },
    };
    for (auto const& c : cases) {
        auto const policy = StartupPolicy::at_launch({}, c.run, c.no_startup_switch, c.shift_held);
        EXPECT_EQ(policy.startup_skipped, c.skipped);
        EXPECT_EQ(policy.startup_pending, c.pending);
    }
}

TEST(StartupPolicy, LateShiftWindowIsInclusiveAndOnlyWhilePending)
{
    // A launch at 10 s leaves room for a clock reading before it. The window is 1500 ms with its
    // end included, so 1500 ms still counts and one nanosecond more does not.
    StartupPolicy::Clock::time_point const launch { 10s };
    auto const policy = StartupPolicy::at_launch(launch, true, false, false);
    EXPECT_TRUE(policy.late_shift_applies(launch + 1200ms));
    EXPECT_TRUE(policy.late_shift_applies(launch + 1500ms));
    EXPECT_FALSE(policy.late_shift_applies(launch + 1500ms + 1ns));
    EXPECT_TRUE(policy.late_shift_applies(launch - 1s)) << "a clock behind the launch counts as 0";
    // Nothing is pending when the setting is off or the switch was given, so even a press at the
    // very moment of launch is refused.
    EXPECT_FALSE(StartupPolicy::at_launch(launch, false, false, false).late_shift_applies(launch));
    EXPECT_FALSE(StartupPolicy::at_launch(launch, true, true, false).late_shift_applies(launch));
}

Node leaf(std::string cwd, std::optional<std::string> command = std::nullopt,
          OnExit on_exit = OnExit::Shell)
{
    return Node { SavedPane { std::move(cwd), std::move(command), on_exit } };
}

// Two pinned workspaces whose panes carry startup commands, and a blank command.
std::vector<RawWorkspace> pinned_with_commands()
{
    return {
        { "web", 0,
          { RawTab { leaf("/srv/web", "npm start", OnExit::Restart), 0, std::nullopt } } },
        { "db", 0,
          { RawTab { Node { NodeSplit { Axis::Vertical,
                                        { leaf("/srv/db", "psql"), leaf("/srv/db", "   ") },
                                        { 0.5f, 0.5f } } },
                     0, std::nullopt } } },
    };
}

struct StartupModel : ModelFixture {
    // Left empty so that no model starts before launch() has chosen the setting and the policy.
    void SetUp() override { }
    void launch(bool run, bool no_startup_switch, bool shift_held)
    {
        // The setting and the policy get the same value, as in a real start; host.clock becomes
        // the launch time, so adding to it later is the time elapsed since launch.
        settings->workspaces.run_startup_commands = run;
        start(pinned_with_commands(),
              StartupPolicy::at_launch(host.clock, run, no_startup_switch, shift_held));
    }
    static constexpr char const* skipped = "startup commands skipped for this launch";
};

TEST_F(StartupModel, AllowedCommandsAreKeptAndArmed)
{
    launch(true, false, false);
    // Panes are numbered in restore order: 0 for web, 1 for psql. The blank command of the third
    // pane counts as none, so it is neither kept nor armed.
    std::map<PaneId, StartupCommand> const commands = {
        { 0, { "npm start", OnExit::Restart } },
        { 1, { "psql", OnExit::Shell } },
    };
    std::map<PaneId, config::Duration> const armed = { { 0, { 5, 0 } }, { 1, { 5, 0 } } };
    EXPECT_EQ(host.commands, commands);
    EXPECT_EQ(host.armed, armed);
    EXPECT_TRUE(host.notices.empty());
    EXPECT_TRUE(host.writes.empty()) << "restoring writes nothing";
}

TEST_F(StartupModel, SkippedOrOffCommandsStayButDoNotRun)
{
    struct Case {
        bool run;
        bool no_startup_switch;
        bool shift_held;
        std::size_t notices;
    };
    Case const cases[] = {
        { true, true, false, 1 },
        { true, false, true, 1 },
        { false, false, false, 0 },
        { false, false, true, 1 },
    };
    for (auto const& c : cases) {
        // A fresh host for each case, or the notices and writes of the case before would be
        // counted again.
        host = {};
        launch(c.run, c.no_startup_switch, c.shift_held);
        EXPECT_EQ(host.commands.size(), 2u);
        EXPECT_TRUE(host.armed.empty());
        EXPECT_EQ(host.notices, std::vector<std::string>(c.notices, skipped));
        // They are saved again with the workspace.
        model->save_workspaces();
        EXPECT_EQ(host.writes.back()[0].tabs[0].layout.leaf().command, "npm start");
    }
}

TEST_F(StartupModel, LateShiftStopsWaitingCommands)
{
    launch(true, false, false);
    host.waiting.erase(1); // already sent
    // 1200 ms is inside the 1500 ms window, so the press still applies to the one command left
    // waiting, that of pane 0.
    host.clock += 1200ms;
    model->on_shift_pressed();
    EXPECT_TRUE(host.waiting.empty());
    EXPECT_EQ(host.notices, (std::vector<std::string> { skipped }));
    EXPECT_TRUE(model->startup_policy().startup_skipped);

    model->on_shift_pressed();
    EXPECT_EQ(host.notices.size(), 1u) << "later presses do nothing";

    // A closed tab reopened now does not run its command.
    model->new_tab();
    // This is web's restored tab, the one with npm start. Its reopened pane is found as the last
    // one spawned, not by its old id.
    EXPECT_TRUE(model->close_tab(0, 0));
    auto const armed = host.armed.size();
    model->reopen_closed_tab();
    EXPECT_EQ(host.commands[host.spawned.back().id].text, "npm start");
    EXPECT_EQ(host.armed.size(), armed);
}

// Regression: a shift press after the restored commands had run still showed the notice, though
// nothing was held back.
TEST_F(StartupModel, LateShiftAfterEveryCommandRanShowsNoNotice)
{
    launch(true, false, false);
    // The press at 400 ms is in time but finds nothing waiting, so the policy turns to skipped
    // without a notice.
    host.waiting.clear(); // both sent
    host.clock += 400ms;
    model->on_shift_pressed();
    EXPECT_TRUE(host.notices.empty());
    EXPECT_TRUE(model->startup_policy().startup_skipped) << "closed tabs reopened now stay unarmed";
}

// Regression: a reload that turned the setting on armed the commands of closed tabs reopened
// afterwards; one that turns it off leaves an allowed launch allowed.
TEST_F(StartupModel, AReloadKeepsTheLaunchDecision)
{
    for (bool const run : { false, true }) {
        host = {};
        launch(run, false, false);
        auto changed = std::make_shared<config::Config>(*settings);
        // The reload always sets the opposite of the launch value. Launched with false and
        // reloaded to true, the reopened tab arms nothing; launched with true and reloaded to
        // false, it arms one more command.
        changed->workspaces.run_startup_commands = !run;
        model->set_config(changed);
        model->new_tab();
        EXPECT_TRUE(model->close_tab(0, 0));
        auto const armed = host.armed.size();
        model->reopen_closed_tab();
        EXPECT_EQ(host.commands[host.spawned.back().id].text, "npm start");
        EXPECT_EQ(host.armed.size(), armed + (run ? 1 : 0)) << "run_startup_commands was " << run;
    }
}

TEST_F(StartupModel, ShiftAfterTheWindowChangesNothing)
{
    launch(true, false, false);
    // 100 ms past the window: both commands stay waiting and the policy stays pending.
    host.clock += 1600ms;
    model->on_shift_pressed();
    EXPECT_EQ(host.waiting.size(), 2u);
    EXPECT_TRUE(host.notices.empty());
    EXPECT_TRUE(model->startup_policy().startup_pending);
}

TEST_F(StartupModel, ConfirmingTellsToPinUnpinnedWorkspaces)
{
    launch(true, false, false);
    model->new_workspace(); // "workspace 1": the restored ones are named web and db
    model->rename_workspace(2, "workspace 2");
    auto const writes = host.writes.size();

    // Of the five calls only this one gives a notice: workspace 2 is not pinned and the flag is
    // true. Workspace 0 is pinned, the third call passes false, and neither nullopt nor 9 names a
    // workspace.
    model->confirm_startup_command(2, true);
    model->confirm_startup_command(0, true);
    model->confirm_startup_command(2, false);
    model->confirm_startup_command(std::nullopt, true);
    model->confirm_startup_command(9, true);
    EXPECT_EQ(host.notices,
              (std::vector<std::string> { "startup command set — pin \"workspace 2\" (p in the "
                                          "workspaces panel) to keep it across restarts" }));
    EXPECT_EQ(host.writes.size(), writes + 5) << "saved every time";
}

// Keeps the fixture's own SetUp, so each test starts with one workspace holding one tab, whose
// pane is 0.
struct EditorModel : ModelFixture {};

TEST_F(EditorModel, RowsNameTabsPanesAndDirectories)
{
    // Tab 1: one pane in home; tab "build": ~/src/app and /tmp; tab 3: one pane in /home/user.
    PaneId const src = model->spawn_pane("/home/u/src/app", std::nullopt);
    Tab build = Tab::holding(src);
    build.title = "build";
    model->append_tab(std::move(build));
    PaneId const tmp = model->spawn_pane("/tmp", std::nullopt);
    // No tab is named here: the split goes into the active one, which is build after append_tab.
    model->insert_split(tmp, SplitDirection::Right);
    host.commands[tmp] = { "tail -f log", OnExit::Close };
    model->new_tab();
    // Home is /home/u, so this path shares its first letters without lying inside it. It must stay
    // whole; shortening by plain prefix would give "~ser".
    host.cwd_of[model->active_pane()] = "/home/user";

    auto const editor = model->startup_editor(0);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->workspace_name, "workspace 1");
    // A tab without a title goes by its position, and the pane number appears only where a tab has
    // several panes.
    std::vector<StartupEditorRow> const expected = {
        { "", "tab 1 — ~", 0, OnExit::Shell },
        { "", "build · pane 1 — ~/src/app", 1, OnExit::Shell },
        { "tail -f log", "build · pane 2 — /tmp", tmp, OnExit::Close },
        { "", "tab 3 — /home/user", 3, OnExit::Shell },
    };
    EXPECT_EQ(editor->rows, expected);
    EXPECT_FALSE(model->startup_editor(1));

    // With its directory unknown the pane keeps its row, and the label ends after the dash.
    host.cwd_of.erase(0);
    EXPECT_EQ(model->startup_editor(0)->rows[0].label, "tab 1 — ");
}

TEST_F(EditorModel, WorkspaceHasCommandsOnlyThroughLivePanes)
{
    EXPECT_FALSE(model->workspace_has_startup_commands(model->workspaces()[0]));
    host.commands[0] = { "htop", OnExit::Shell };
    EXPECT_TRUE(model->workspace_has_startup_commands(model->workspaces()[0]));
    host.commands.clear();
    // 57 is no pane of this workspace, so a leftover command under that id must not count.
    host.commands[57] = { "htop", OnExit::Shell };
    EXPECT_FALSE(model->workspace_has_startup_commands(model->workspaces()[0]));
}

}
}
