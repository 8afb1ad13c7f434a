/*
 * Drives a window model through splits, closes, zoom, focus moves and drags, and checks both the
 * model's own state and what it told a fake host. Calls go to the model, and the host records the
 * effects: spawned panes, focus calls, forgotten panes, notices and saved layouts. The fixture
 * starts with a single pane, 0, already in place, so tests that count effects take the size of a
 * record just before the step they measure. The fake does no layout, so tests that depend on
 * geometry fill in the pane bounds themselves.
 */
#include "fake_pane_host.hpp"

#include <gtest/gtest.h>

namespace quorvex::app {
namespace {

using test::ModelFixture;

struct PaneModel : ModelFixture {
    // The new id is read from the host's newest spawn record, so the result is right only when the
    // split really spawned a pane. A refused split would return the id of an earlier one.
    PaneId split(SplitDirection direction)
    {
        model->split_active_pane(direction);
        return host.spawned.back().id;
    }
    // Three panes side by side: 0 | 1 | 2, with 2 active.
    void three_across()
    {
        // A new pane becomes the active one, so the second split divides pane 1 and not pane 0.
        split(SplitDirection::Right);
        split(SplitDirection::Right);
    }
    // Tests that count host.writes pin first and take their baseline afterwards, because pinning
    // writes too.
    void pin() { model->set_workspace_pinned(0, true); }
};

TEST_F(PaneModel, IdsCountFromZeroAndAreNeverReused)
{
    EXPECT_EQ(model->active_pane(), 0u);
    EXPECT_EQ(split(SplitDirection::Right), 1u);
    // Pane 1 is closed before the next split, so a model that handed out the lowest free id would
    // give 1 again instead of 2.
    EXPECT_TRUE(model->close_pane(1));
    EXPECT_EQ(split(SplitDirection::Right), 2u);
    EXPECT_EQ(shape(), "h(0 2)");
    expect_sound();
}

TEST_F(PaneModel, ClosingTheOnlyPaneAsksToCloseTheWindow)
{
    // A false result leaves the closing of the window to the caller. The model keeps pane 0 and
    // the host is not told to forget it.
    EXPECT_FALSE(model->close_pane(0));
    EXPECT_EQ(model->panes(), (std::set<PaneId> { 0 }));
    EXPECT_TRUE(host.forgotten.empty());
    EXPECT_TRUE(model->close_pane(42)) << "an unknown pane leaves the window open";
}

struct CloseCase {
    char const* name;
    std::size_t active_index; // which of 0 | 1 | 2 is active before the close
    PaneId closed;
    PaneId active_after;
};

class PaneClose : public PaneModel, public ::testing::WithParamInterface<CloseCase> {};

// When the active pane closes, the pane now at the same leaf index takes over, clamped to the last
// leaf. Closing 1 of 0 | 1 | 2 leaves 0 | 2, and index 1 is now pane 2; closing 2 leaves 0 | 1,
// and index 2 falls back to pane 1.
TEST_P(PaneClose, ActivePaneFollowsLeafOrder)
{
    auto const& param = GetParam();
    three_across();
    model->focus_pane(shown_leaves()[param.active_index]);
    // Taken after focus_pane, so the focus call of the setup cannot satisfy the check below.
    auto const focus_calls = host.focused.size();
    ASSERT_TRUE(model->close_pane(param.closed));
    EXPECT_EQ(shown_tab().active_pane, param.active_after);
    // Focus lands on the active pane again, whether or not it changed.
    ASSERT_GT(host.focused.size(), focus_calls);
    EXPECT_EQ(host.focused.back(), param.active_after);
    expect_sound();
}

constexpr CloseCase close_cases[] = {
    { "ActiveLastGivesNewLast", 2, 2, 1 },
    { "ActiveFirstGivesFormerSecond", 0, 0, 1 },
    { "ActiveMiddleGivesItsSuccessor", 1, 1, 2 },
    { "OtherPaneKeepsActive", 0, 2, 0 },
};
INSTANTIATE_TEST_SUITE_P(Model, PaneClose, ::testing::ValuesIn(close_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(PaneModel, ClosingInAHiddenTabMovesNoFocus)
{
    // This split makes pane 1 the active pane of the first tab, which new_tab then hides. Closing
    // it must still pick a new active pane there, pane 0, without pulling focus away from the
    // shown tab.
    PaneId const hidden = split(SplitDirection::Down);
    model->new_tab();
    auto const focus_calls = host.focused.size();
    ASSERT_TRUE(model->close_pane(hidden));
    EXPECT_EQ(host.focused.size(), focus_calls);
    EXPECT_EQ(model->workspaces()[0].tabs[0].active_pane, 0u);
    expect_sound();
}

TEST_F(PaneModel, ZoomIsClearedWhenItsPaneGoesOrOnePaneRemains)
{
    three_across();
    model->toggle_zoom();
    ASSERT_EQ(shown_tab().zoomed, 2u);
    ASSERT_TRUE(model->close_pane(0));
    EXPECT_EQ(shown_tab().zoomed, 2u) << "closing another pane of three keeps the zoom";
    // Panes 1 and 2 remain, so zoom is still allowed and moves from 2 to 1. Closing 2 then leaves
    // one pane, which ends the zoom although the zoomed pane itself survives.
    model->focus_pane(1);
    EXPECT_EQ(shown_tab().zoomed, 1u) << "the zoom follows focus";
    ASSERT_TRUE(model->close_pane(2));
    EXPECT_FALSE(shown_tab().zoomed) << "one pane left";

    // Two splits bring the tab back to three panes. Closing the zoomed one leaves two, so the zoom
    // can end here only because its pane went, not because a single pane is left.
    split(SplitDirection::Right);
    split(SplitDirection::Right);
    model->toggle_zoom();
    ASSERT_TRUE(model->close_pane(shown_tab().active_pane));
    EXPECT_FALSE(shown_tab().zoomed) << "the zoomed pane closed";
    expect_sound();
}

TEST_F(PaneModel, ZoomAndBroadcastNeedTwoPanes)
{
    model->toggle_zoom();
    model->toggle_broadcast();
    // The zoom is an optional pane id, so this checks that it is empty. A zoom on pane 0 would
    // still fail the check.
    EXPECT_FALSE(shown_tab().zoomed);
    EXPECT_FALSE(shown_tab().broadcast);
    EXPECT_EQ(host.notices,
              (std::vector<std::string> { "zoom needs more than one pane in the tab",
                                          "broadcast needs more than one pane in the tab" }));
}

TEST_F(PaneModel, BroadcastReachesNewPanesAndEndsWithOnePane)
{
    split(SplitDirection::Right);
    model->toggle_broadcast();
    EXPECT_EQ(host.broadcast, (std::map<PaneId, bool> { { 0, true }, { 1, true } }));
    // The new pane joins a tab that already broadcasts, so the host has to be told about it
    // without another toggle.
    PaneId const third = split(SplitDirection::Down);
    EXPECT_TRUE(host.broadcast[third]) << "a split of a broadcasting tab broadcasts";
    EXPECT_TRUE(model->close_pane(third));
    EXPECT_TRUE(model->close_pane(1));
    EXPECT_FALSE(shown_tab().broadcast);
    // Pane 0 was recorded as true above, so false here means the host was told that broadcasting
    // ended for the pane that remains.
    EXPECT_FALSE(host.broadcast[0]);
}

TEST_F(PaneModel, SplittingClearsZoomAndTakesTheActiveDirectory)
{
    split(SplitDirection::Right);
    model->toggle_zoom();
    // Pane 1 is active after the first split, so its directory is the one the next pane has to
    // inherit.
    host.cwd_of[1] = "/srv/work";
    PaneId const below = split(SplitDirection::Down);
    EXPECT_FALSE(shown_tab().zoomed);
    EXPECT_EQ(host.spawned.back().cwd, "/srv/work");
    // Splitting pane 1 downwards inside a horizontal split nests a vertical split in its place and
    // leaves pane 0 where it was.
    EXPECT_EQ(shape(), "h(0 v(1 " + std::to_string(below) + "))");

    // The fallbacks are reached one at a time: without a directory for the active pane the home is
    // used, and once the home is unset as well the new pane starts in the root directory.
    host.cwd_of.erase(below);
    split(SplitDirection::Up);
    EXPECT_EQ(host.spawned.back().cwd, "/home/u") << "a pane without a directory splits into home";
    host.cwd_of.erase(host.spawned.back().id);
    host.home.reset();
    split(SplitDirection::Left);
    EXPECT_EQ(host.spawned.back().cwd, "/");
    expect_sound();
}

TEST_F(PaneModel, ResizeMeasuresTheSplitFromThePane)
{
    split(SplitDirection::Right);
    model->focus_pane(0);
    pin();
    host.bounds[0] = { 0, 0, 498, 400 };
    auto const writes = host.writes.size();

    // Four steps take 0.032 from pane 0 and give the same amount to its neighbour, so 0.5 and 0.5
    // become 0.468 and 0.532 and still add up to 1.
    model->resize_active_pane(Axis::Horizontal, -4);
    auto const& ratios = shown_tab().root.as_split().ratios;
    EXPECT_NEAR(ratios[0], 0.5f - 0.032f, 1e-6);
    EXPECT_NEAR(ratios[1], 0.5f + 0.032f, 1e-6);
    EXPECT_EQ(host.writes.size(), writes + 1);

    // The model works out the extent of the split from the pane's size and share, so the bounds
    // have to follow the new ratio. A width 32 smaller matches a share 0.032 smaller over 1000.
    host.bounds[0] = { 0, 0, 466, 400 }; // 0.468 of an extent of 1000
    // A step far larger than the split shows that the share is clamped: it stops at 0.186 and does
    // not reach zero or go negative.
    model->resize_active_pane(Axis::Horizontal, -1000);
    EXPECT_NEAR(shown_tab().root.as_split().ratios[0], 0.186f, 1e-5) << "stops at the minimum";
}

TEST_F(PaneModel, ResizeWithoutASplitOfThatAxisChangesNothing)
{
    pin();
    host.bounds[0] = { 0, 0, 498, 400 };
    auto const writes = host.writes.size();
    auto const repaints = host.repaints;
    // With a single pane there is no split to resize. The count taken after the split is one above
    // the baseline, which shows that this call saved nothing.
    model->resize_active_pane(Axis::Horizontal, 4);
    split(SplitDirection::Right);
    host.bounds[1] = { 500, 0, 498, 400 };
    // Plain auto copies the tree. A reference would compare the tree with itself after the resize
    // and could not fail.
    auto const before = shown_tab().root;
    auto const writes_after_split = host.writes.size();
    model->resize_active_pane(Axis::Vertical, 2);
    EXPECT_EQ(shown_tab().root, before);
    EXPECT_EQ(host.writes.size(), writes_after_split);
    EXPECT_EQ(writes_after_split, writes + 1) << "only the split saved";
    EXPECT_GT(host.repaints, repaints);
}

TEST_F(PaneModel, ColumnsSpanTheLaidOutPanes)
{
    split(SplitDirection::Right);
    EXPECT_EQ(model->active_tab_columns(), 80u) << "before the first layout";
    host.bounds[0] = { 0, 0, 500, 400 };
    host.bounds[1] = { 500, 0, 500, 400 };
    // The two panes together span 0 to 1000, and (1000 - 24) / 8 gives 122 columns.
    EXPECT_EQ(model->active_tab_columns(), (1000u - 24u) / 8u);
    // The span is now 10, less than the 24 taken off. The result has to stop at 0, since an
    // unsigned subtraction would wrap to a huge count.
    host.bounds[0] = { 0, 0, 10, 10 };
    host.bounds[1] = { 10, 0, 0, 10 };
    EXPECT_EQ(model->active_tab_columns(), 0u) << "narrower than the padding";
}

TEST_F(PaneModel, DirectionalFocusPicksTheNearestOverlappingPane)
{
    // 0 on the left over the full height; 1 top right, 2 bottom right, 3 a thin strip at far right.
    split(SplitDirection::Right);
    split(SplitDirection::Down);
    // Focus returns to pane 1 so that pane 3 is split off the top right one. It then shares rows 0
    // to 300 with pane 1 and none with pane 2.
    model->focus_pane(1);
    split(SplitDirection::Right);
    host.bounds = { { 0, { 0, 0, 400, 600 } },
                    { 1, { 400, 0, 400, 300 } },
                    { 2, { 400, 300, 400, 300 } },
                    { 3, { 800, 0, 400, 300 } } };

    struct Step {
        PaneId from;
        SplitDirection direction;
        PaneId to;
    };
    // A target has to lie in the given direction and overlap the start pane. Going left from 3,
    // both 1 and 0 overlap its rows and 1 is nearer; going left from 2, pane 0 qualifies because
    // it covers the full height.
    Step const steps[] = {
        { 0, SplitDirection::Right, 1 }, // 1 and 2 tie; 1 is earlier in leaf order
        { 1, SplitDirection::Down, 2 },
        { 2, SplitDirection::Up, 1 },
        { 1, SplitDirection::Right, 3 },
        { 3, SplitDirection::Left, 1 },
        { 2, SplitDirection::Left, 0 },
        { 2, SplitDirection::Right, 2 }, // nothing to the right of 2's rows: stays
    };
    for (auto const& step : steps) {
        // Focus is set afresh for each step, so a wrong move in one does not carry over into the
        // next.
        model->focus_pane(step.from);
        model->focus_pane_in_direction(step.direction);
        EXPECT_EQ(shown_tab().active_pane, step.to)
            << "from " << step.from << " direction " << int(step.direction);
    }
    EXPECT_EQ(host.tree_focus_count, 0);
}

TEST_F(PaneModel, FocusLeavesToTheDrawerAndComesBack)
{
    split(SplitDirection::Right);
    host.bounds = { { 0, { 0, 0, 400, 600 } }, { 1, { 400, 0, 400, 600 } } };
    model->focus_pane(0);
    // Pane 0 has nothing to its left, so the move goes to the drawer instead of staying put.
    model->focus_pane_in_direction(SplitDirection::Left);
    EXPECT_EQ(host.tree_focus_count, 1);
    EXPECT_EQ(model->focus_location().kind, FocusOrigin::Kind::Tree);

    auto const focus_calls = host.focused.size();
    // While the drawer holds focus these three directions do nothing: no pane gains focus and the
    // drawer is not focused a second time.
    for (auto direction : { SplitDirection::Up, SplitDirection::Down, SplitDirection::Left })
        model->focus_pane_in_direction(direction);
    EXPECT_EQ(host.focused.size(), focus_calls);
    EXPECT_EQ(host.tree_focus_count, 1);

    // Right returns to the tab's active pane, 0, and not to pane 1, although 1 lies further right.
    model->focus_pane_in_direction(SplitDirection::Right);
    EXPECT_EQ(host.focused.back(), 0u);
    EXPECT_EQ(model->focus_location(), (FocusOrigin { FocusOrigin::Kind::Terminal, 0 }));
}

TEST_F(PaneModel, ZoomedFocusWalksLeafOrder)
{
    three_across();
    model->toggle_zoom();
    model->focus_pane_in_direction(SplitDirection::Down);
    EXPECT_EQ(shown_tab().active_pane, 2u) << "no leaf after the last; no bounds to fall back on";
    model->focus_pane_in_direction(SplitDirection::Up);
    EXPECT_EQ(shown_tab().active_pane, 1u);
    EXPECT_EQ(shown_tab().zoomed, 1u);
    // The first move goes from 1 to 0. The second finds no earlier leaf and leaves for the drawer,
    // so pane 0 stays the active pane.
    model->focus_pane_in_direction(SplitDirection::Left);
    model->focus_pane_in_direction(SplitDirection::Left);
    EXPECT_EQ(shown_tab().active_pane, 0u);
    EXPECT_EQ(host.tree_focus_count, 1) << "left past the first leaf opens the drawer";
}

TEST_F(PaneModel, CloseOtherPanesKeepsTheActiveOne)
{
    pin();
    auto writes = host.writes.size();
    model->close_other_panes();
    EXPECT_EQ(host.writes.size(), writes) << "nothing to close: no save";

    three_across();
    model->focus_pane(1);
    model->toggle_broadcast();
    model->toggle_zoom();
    // The baseline is taken again because the splits and toggles above may have saved. Closing two
    // panes then has to add one save, not one for each pane.
    writes = host.writes.size();
    model->close_other_panes();
    EXPECT_EQ(shape(), "1");
    EXPECT_FALSE(shown_tab().zoomed);
    EXPECT_FALSE(shown_tab().broadcast);
    EXPECT_EQ(host.forgotten, (std::vector<PaneId> { 0, 2 }));
    EXPECT_EQ(host.writes.size(), writes + 1);
    expect_sound();
}

TEST_F(PaneModel, FocusFollowsTheDirectoryOnlyWhenAsked)
{
    // Drops what the fixture's own setup recorded, so that the list below holds just the directory
    // of the new pane.
    host.followed.clear();
    split(SplitDirection::Right);
    EXPECT_EQ(host.followed, (std::vector<std::filesystem::path> { "/home/u" }));

    auto quiet = std::make_shared<config::Config>();
    quiet->tree.follow_cwd = false;
    model->set_config(quiet);
    model->focus_pane(0);
    EXPECT_EQ(host.followed.size(), 1u);
}

TEST_F(PaneModel, NotificationsKeepTheNewest200)
{
    auto const first = model->remember_notification_pane(0);
    std::uint64_t last = first;
    // With the first one this makes 201 remembered notifications, one over the limit, so the
    // oldest is dropped and first + 1 becomes the oldest kept. Ids go up by one each time.
    for (int i = 0; i < 200; ++i)
        last = model->remember_notification_pane(0);
    EXPECT_EQ(last, first + 200);
    EXPECT_FALSE(model->notification_pane(first));
    EXPECT_EQ(model->notification_pane(first + 1), 0u);
    EXPECT_EQ(model->notification_panes().size(), 200u);
}

TEST_F(PaneModel, NotificationShowsItsPaneWhereverItIsOnce)
{
    using Target = WindowModel::NotificationTarget;
    split(SplitDirection::Right);
    auto const notification = model->remember_notification_pane(0);
    auto const gone = model->remember_notification_pane(1);
    // Pane 0 is now hidden twice, by the zoom on pane 1 and by the new workspace. Taking its
    // notification has to undo both: switch workspace, focus the pane and move the zoom.
    model->toggle_zoom(); // the tab shows pane 1 alone
    model->new_workspace();
    EXPECT_EQ(model->take_notification_pane(notification), Target::Shown);
    EXPECT_EQ(model->active_workspace(), 0u);
    EXPECT_EQ(model->selected_workspace(), 0u);
    EXPECT_EQ(model->active_pane(), 0u);
    EXPECT_EQ(model->shown_tab().zoomed, std::optional<PaneId>(0)) << "the zoom moves to the pane";
    EXPECT_EQ(host.focused.back(), 0u);
    EXPECT_EQ(model->take_notification_pane(notification), Target::NotMine) << "consumed by the first click";

    EXPECT_TRUE(model->close_pane(1));
    model->show_workspace(1);
    // The entry outlives its pane, which lets the model tell a closed pane of its own (PaneGone)
    // from an id it does not know (NotMine).
    EXPECT_EQ(model->take_notification_pane(gone), Target::PaneGone);
    EXPECT_EQ(model->active_workspace(), 1u) << "a closed pane moves nothing";
    EXPECT_FALSE(model->notification_pane(gone));
    EXPECT_EQ(model->take_notification_pane(notification + 1000), Target::NotMine);
}

TEST_F(PaneModel, LocatesPanesAcrossWorkspacesAndTabs)
{
    model->new_tab();
    model->new_workspace();
    // Ids run across the whole window: 0 and 1 are in the two tabs of the first workspace, 2
    // opened with the second workspace, and this one is 3.
    PaneId const right = split(SplitDirection::Right);
    EXPECT_EQ(model->locate_pane(0), (PaneLocation { 0, 0 }));
    EXPECT_EQ(model->locate_pane(1), (PaneLocation { 0, 1 }));
    EXPECT_EQ(model->locate_pane(right), (PaneLocation { 1, 0 }));
    EXPECT_FALSE(model->locate_pane(99));
}

TEST_F(PaneModel, DividerDragSavesOnceAtTheEnd)
{
    split(SplitDirection::Right);
    pin();
    auto const writes = host.writes.size();
    // Both drags add to the live ratio, 0.5 + 0.1 + 0.1 = 0.7, and nothing is written until the
    // drag ends.
    EXPECT_TRUE(model->drag_divider({}, 0, 0, 0.1f, 0.05f));
    EXPECT_TRUE(model->drag_divider({}, 0, 0, 0.1f, 0.05f));
    EXPECT_EQ(host.writes.size(), writes);
    model->end_divider_drag();
    EXPECT_EQ(host.writes.size(), writes + 1);
    EXPECT_NEAR(host.writes.back()[0].tabs[0].layout.split().ratios[0], 0.7f, 1e-5);
    // The path { 5 } leads to no split in this layout, so the drag is refused.
    EXPECT_FALSE(model->drag_divider({ 5 }, 1, 0, 0.1f, 0.05f));
}

}
}
