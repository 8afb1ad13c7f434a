/*
 * Lets a WindowModel run with no terminal or window behind it. The model calls out through the
 * PaneHost interface: queries answer from maps and fields the test fills in, while commands change
 * sets or append to logs the test reads afterwards. Spawning and forgetting also check their own
 * order as they happen, so a wrong call fails the test at that call. ModelFixture starts a model
 * on the host before each test body, and its helpers render the shown tab as text and compare the
 * two sides' panes.
 */
#pragma once
// A PaneHost for model tests: panes are records, every effect is recorded, and what a real pane
// would report (working directory, bounds, foreground program) is set by the test.

#include "app/window_model.hpp"
#include "app/workspace_file.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvex::test {

class FakePaneHost final : public app::PaneHost {
public:
    struct Spawned {
        PaneId id;
        std::filesystem::path cwd;
        std::optional<std::string> command;
    };

    void spawn_pane(PaneId id, std::filesystem::path const& cwd,
                    std::optional<std::string> const& command) override
    {
        // insert reports false for an id already live. EXPECT does not stop the test, so the spawn
        // is still recorded below.
        EXPECT_TRUE(live.insert(id).second) << "pane " << id << " spawned twice";
        if (!spawned.empty()) {
            // Compared with the last spawn ever made, not with the live panes, so a forgotten id
            // cannot return: after 3 is spawned and forgotten, a second 3 passes the check above
            // but fails here.
            EXPECT_GT(id, spawned.back().id) << "pane ids must only grow";
        }
        spawned.push_back({ id, cwd, command });
        // With this off, pane_cwd stays empty for a new pane until the test fills cwd_of.
        if (panes_report_cwd)
            cwd_of[id] = cwd;
    }
    void forget_pane(PaneId id) override
    {
        // Only live shrinks: the other maps and sets keep their entries for the id.
        EXPECT_EQ(live.erase(id), 1u) << "pane " << id << " forgotten but not live";
        forgotten.push_back(id);
    }

    std::optional<std::filesystem::path> pane_cwd(PaneId id) const override
    {
        auto found = cwd_of.find(id);
        return found == cwd_of.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<app::ForegroundProcess> pane_foreground(PaneId id) const override
    {
        auto found = foreground.find(id);
        return found == foreground.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<app::PaneBounds> pane_bounds(PaneId id) const override
    {
        auto found = bounds.find(id);
        return found == bounds.end() ? std::nullopt : std::optional(found->second);
    }
    app::CellSize pane_cell_size(PaneId) const override { return cell; }

    std::optional<app::StartupCommand> startup_command(PaneId id) const override
    {
        auto found = commands.find(id);
        return found == commands.end() ? std::nullopt : std::optional(found->second);
    }
    void set_startup_command(PaneId id, std::optional<app::StartupCommand> command) override
    {
        // No command means no entry, which is what arm_startup_command tests for.
        if (command)
            commands[id] = *command;
        else
            commands.erase(id);
    }
    // As the real pane: arming without a command does nothing, and only a wait can be cancelled.
    void arm_startup_command(PaneId id, config::Duration timeout) override
    {
        if (!commands.contains(id))
            return;
        armed[id] = timeout;
        waiting.insert(id);
        // Arming again begins a new wait, and a hold on the earlier one does not carry over.
        held.erase(id);
    }
    bool cancel_waiting_startup_command(PaneId id) override
    {
        // Dropped along with the wait, so held stays a subset of waiting. A second cancel finds no
        // wait and returns false.
        held.erase(id);
        return waiting.erase(id) != 0;
    }
    void hold_startup_command(PaneId id) override
    {
        if (waiting.contains(id))
            held.insert(id);
    }
    void release_startup_command(PaneId id) override { held.erase(id); }

    void set_pane_broadcast(PaneId id, bool on) override { broadcast[id] = on; }

    app::FocusArea focused_area() const override { return area; }
    void focus_pane(PaneId id) override
    {
        focused.push_back(id);
        area = app::FocusArea::Terminal;
    }
    void focus_tree_in_drawer() override
    {
        ++tree_focus_count;
        area = app::FocusArea::Tree;
    }
    void follow_directory(std::filesystem::path const& directory) override
    {
        followed.push_back(directory);
    }

    void write_pinned_workspaces(std::vector<RawWorkspace> workspaces) override
    {
        // Must come before the move below, which empties the caller's list into writes.
        if (cache_dir)
            app::save_workspaces_file(*cache_dir, workspaces);
        writes.push_back(std::move(workspaces));
    }

    void request_repaint() override { ++repaints; }
    void show_notice(std::string message) override { notices.push_back(std::move(message)); }

    std::chrono::steady_clock::time_point now() const override { return clock; }
    std::optional<std::filesystem::path> home_dir() const override { return home; }

    // What the panes report.
    bool panes_report_cwd { true };
    std::map<PaneId, std::filesystem::path> cwd_of;
    std::map<PaneId, app::ForegroundProcess> foreground;
    std::map<PaneId, app::PaneBounds> bounds;
    app::CellSize cell { 8, 17 };
    std::optional<std::filesystem::path> home { "/home/u" };
    // Stands still until the test moves it.
    std::chrono::steady_clock::time_point clock {};
    app::FocusArea area { app::FocusArea::Terminal };
    // When set, writes go to a real workspaces.json there.
    std::optional<std::filesystem::path> cache_dir;

    // What happened.
    std::set<PaneId> live;
    std::vector<Spawned> spawned;
    std::vector<PaneId> forgotten;
    std::map<PaneId, app::StartupCommand> commands;
    // The last timeout for each pane; cancelling the wait leaves it here.
    std::map<PaneId, config::Duration> armed;
    std::set<PaneId> waiting;
    std::set<PaneId> held; // waiting, and not to be sent before a release
    std::map<PaneId, bool> broadcast;
    std::vector<PaneId> focused;
    int tree_focus_count { 0 };
    std::vector<std::filesystem::path> followed;
    std::vector<std::vector<RawWorkspace>> writes;
    int repaints { 0 };
    std::vector<std::string> notices;
};

// A model over a fake host, started with one workspace holding one pane in /home/u.
struct ModelFixture : ::testing::Test {
    // Declared before model, so it is destroyed after it.
    FakePaneHost host;
    std::shared_ptr<config::Config> settings = std::make_shared<config::Config>();
    std::unique_ptr<app::WindowModel> model;

    void start(std::vector<RawWorkspace> restored = {}, app::StartupPolicy policy = {})
    {
        // Overwrites the caller's value, so a test that wants another launch time sets host.clock
        // first. SetUp has already run start once: a further call replaces the model, but the host
        // keeps its records.
        policy.launched_at = host.clock;
        model = std::make_unique<app::WindowModel>(host, settings, policy);
        model->start(std::move(restored), "/home/u", std::nullopt);
    }
    void SetUp() override { start(); }

    app::Tab const& shown_tab() const { return model->shown_tab(); }
    std::vector<PaneId> shown_leaves() const { return panes::leaves(shown_tab().root); }

    // The tree of the shown tab as text: leaves are ids, splits "h(...)" or "v(...)".
    std::string shape() const { return shape_of(shown_tab().root); }
    // Recurses through the children, separated by spaces: pane 1 beside a vertical split of 2 and
    // 3 gives "h(1 v(2 3))".
    static std::string shape_of(PaneNode const& node)
    {
        if (node.is_leaf())
            return std::to_string(node.pane());
        auto const& split = node.as_split();
        std::string text = split.axis == Axis::Horizontal ? "h(" : "v(";
        for (std::size_t i = 0; i < split.children.size(); ++i)
            text += (i ? " " : "") + shape_of(split.children[i]);
        return text + ")";
    }

    void expect_sound() const
    {
        auto problem = model->invariant_violation();
        // The message is only evaluated on failure, when problem holds a value.
        EXPECT_FALSE(problem) << *problem;
        // Catches a pane the model dropped without forgetting it, or forgot while still holding
        // it.
        EXPECT_EQ(host.live, model->panes());
    }
};

}
