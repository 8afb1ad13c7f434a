// Long seeded sequences of model operations, with every invariant checked after each step: the
// trees' leaves and the host's live panes agree, ratios sum to 1, active and zoomed panes are
// leaves, ids are never reused, and terminal focus sits on the shown tab's active pane.

#include "fake_pane_host.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quorvex::app {
namespace {

class ModelSequence : public test::ModelFixture, public ::testing::WithParamInterface<unsigned> {
protected:
    std::mt19937 random;

    std::size_t pick(std::size_t count)
    {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    }
    bool chance(int percent) { return pick(100) < std::size_t(percent); }
    SplitDirection direction() { return SplitDirection(pick(4)); }
    PaneId any_pane() { return *std::next(model->panes().begin(), pick(model->panes().size())); }

    // Lays the shown tab's panes out in a row so that resizing and directional focus have
    // bounds to work with; sometimes leaves them without any, as before the first frame.
    void lay_out()
    {
        host.bounds.clear();
        if (chance(20))
            return;
        float x = 0;
        for (PaneId id : shown_leaves()) {
            float const width = 200 + float(pick(400));
            host.bounds[id] = { x, float(pick(3)) * 100, width, 300 };
            x += width;
        }
    }

    // One random operation; returns what it did, for the failure message.
    std::string step()
    {
        auto const& workspaces = model->workspaces();
        std::size_t const w = pick(workspaces.size());
        std::size_t const t = pick(workspaces[w].tabs.size());
        switch (pick(22)) {
        case 0:
        case 1:
            model->split_active_pane(direction());
            return "split";
        case 2:
        case 3: {
            PaneId const pane = any_pane();
            if (!model->close_pane(pane)) {
                EXPECT_EQ(model->panes().size(), 1u) << "only the last pane closes the window";
                return "close last pane (window stays for the test)";
            }
            return "close pane " + std::to_string(pane);
        }
        case 4: {
            auto const ids = shown_leaves();
            model->focus_pane(ids[pick(ids.size())]);
            return "focus";
        }
        case 5:
            model->new_tab();
            return "new tab";
        case 6:
            if (!model->close_tab(w, t))
                return "close last tab (window stays for the test)";
            return "close tab";
        case 7:
            model->move_tab(pick(4), pick(4));
            return "move tab";
        case 8:
            if (workspaces.size() < 5)
                model->new_workspace();
            return "new workspace";
        case 9:
            model->close_workspace(w);
            return "close workspace";
        case 10:
            model->show_tab(w, t);
            return "show tab";
        case 11:
            model->select_workspace(w);
            return "select workspace";
        case 12:
            model->toggle_zoom();
            return "zoom";
        case 13:
            model->toggle_broadcast();
            return "broadcast";
        case 14:
            if (chance(50))
                model->equalize_shown_tab();
            else
                model->swap_active_pane();
            return "equalize or swap";
        case 15:
            lay_out();
            model->resize_active_pane(Axis(pick(2)), float(int(pick(9)) - 4));
            return "resize";
        case 16:
            if (chance(30))
                model->close_other_panes();
            return "close others";
        case 17:
            lay_out();
            model->focus_pane_in_direction(direction());
            return "directional focus";
        case 18:
            model->reopen_closed_tab();
            return "reopen";
        case 19:
            model->set_workspace_pinned(w, chance(50));
            return "pin";
        case 20: {
            PanePath path;
            for (std::size_t depth = pick(3); depth > 0; --depth)
                path.push_back(pick(3));
            float const delta = float(int(pick(21)) - 10) / 20;
            model->drag_divider(path, pick(path.size() + 1), pick(3), delta, 0.05f);
            if (chance(50))
                model->end_divider_drag();
            return "drag divider";
        }
        default: {
            // Panes change directory and get startup commands as the user works.
            PaneId const pane = any_pane();
            host.cwd_of[pane] = "/d" + std::to_string(pick(5));
            if (chance(30))
                host.commands[pane] = { "cmd", OnExit(pick(3)) };
            model->save_workspaces();
            return "cwd change";
        }
        }
    }

    void check(std::string const& what, int index)
    {
        auto const at = "step " + std::to_string(index) + " (" + what + ")";
        auto const problem = model->invariant_violation();
        ASSERT_FALSE(problem) << at << ": " << *problem;
        ASSERT_EQ(host.live, model->panes()) << at;
        auto const& tab = shown_tab();
        if (tab.zoomed) {
            ASSERT_GE(shown_leaves().size(), 2u) << at;
        }
        if (host.area == FocusArea::Terminal && !host.focused.empty()) {
            ASSERT_EQ(host.focused.back(), tab.active_pane) << at;
        }
    }
};

TEST_P(ModelSequence, InvariantsHoldAfterEveryStep)
{
    random.seed(GetParam());
    for (int i = 0; i < 4000; ++i) {
        auto const what = step();
        check(what, i);
        if (HasFatalFailure())
            return;
    }
    // Everything pinned at the end comes back the same through a saved layout.
    auto const saved = model->pinned_workspaces();
    test::FakePaneHost other_host;
    WindowModel other(other_host, settings, StartupPolicy {});
    EXPECT_EQ(other.restore_workspaces(saved), !saved.empty());
    EXPECT_EQ(other.pinned_workspaces(), saved);
}

INSTANTIATE_TEST_SUITE_P(Model, ModelSequence, ::testing::Values(1u, 2u, 3u, 2024u, 99991u));

}
}
