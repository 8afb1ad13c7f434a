/*
 * Checks the pane split tree by building small trees, applying one operation and comparing the
 * result as text. Each table case asserts three things: the returned bool, the picture of the
 * tree, and that no structural rule is broken. A refused operation has to leave its picture
 * unchanged. Ratio normalizing, swapping, equalizing and path lookup have tests of their own, and
 * a final seeded run mixes the mutating operations on one tree, comparing its leaves with a
 * separately kept set of pane ids.
 */
#include "panes/split_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <sstream>

namespace quorvex::panes {
namespace {

// A compact picture of a tree: leaves are numbers, splits are h(...) or v(...) with each child
// followed by its ratio, e.g. "h(1:0.5 2:0.5)".
std::string picture(PaneNode const& node)
{
    if (node.is_leaf())
        return std::to_string(node.pane());
    // Ratios print with the stream's default six significant digits, so float noise vanishes and a
    // third reads 0.333333. Pictures therefore compare rounded values, not exact ones.
    auto const& split = node.as_split();
    std::ostringstream out;
    out << (split.axis == Axis::Horizontal ? "h(" : "v(");
    for (std::size_t i = 0; i < split.children.size(); ++i) {
        out << (i ? " " : "") << picture(split.children[i]) << ':';
        // A ratio list shorter than the child list still prints, with nothing after the colon, so
        // a malformed tree can be shown in a failure message instead of reading past the end.
        if (i < split.ratios.size())
            out << split.ratios[i];
    }
    out << ')';
    return out.str();
}

// h and v mirror the notation picture prints, so the tree a case builds can be read directly
// against its expected string.
PaneNode h(std::vector<PaneNode> children, std::vector<float> ratios)
{
    return PaneNode::split(Axis::Horizontal, std::move(children), std::move(ratios));
}
PaneNode v(std::vector<PaneNode> children, std::vector<float> ratios)
{
    return PaneNode::split(Axis::Vertical, std::move(children), std::move(ratios));
}
PaneNode leaf(PaneId id) { return PaneNode::leaf(id); }

// Returns the first broken invariant of a live tree, or "".
std::string broken_invariant(PaneNode const& node, std::set<PaneId>& seen)
{
    // The set is shared by the whole recursion, so a pane id repeated in two distant branches is
    // caught, not just one repeated among siblings.
    if (node.is_leaf())
        return seen.insert(node.pane()).second ? "" : "duplicate leaf " + std::to_string(node.pane());
    auto const& split = node.as_split();
    if (split.children.size() < 2)
        return "split with fewer than two children";
    if (split.ratios.size() != split.children.size())
        return "ratio count differs from child count";
    float sum = 0;
    for (float r : split.ratios) {
        // The finite test is needed beside the sign test because NaN <= 0 is false and would slip
        // through.
        if (!std::isfinite(r) || r <= 0)
            return "ratio not positive and finite";
        sum += r;
    }
    // Repeated halving and rescaling leaves rounding error in the sum, so it may differ from 1 by
    // up to 1e-4.
    if (std::fabs(sum - 1.0f) > 1e-4f)
        return "ratios sum to " + std::to_string(sum);
    for (auto const& child : split.children) {
        if (auto problem = broken_invariant(child, seen); !problem.empty())
            return problem;
    }
    return "";
}

// Starts from an empty set for each tree; ids carried over from an earlier check would be reported
// as duplicates.
std::string broken_invariant(PaneNode const& node)
{
    std::set<PaneId> seen;
    return broken_invariant(node, seen);
}

TEST(SplitTree, SplitCases)
{
    struct Case {
        char const* name;
        PaneNode tree;
        PaneId target;
        SplitDirection direction;
        bool result;
        char const* expected;
    };
    // A split along the parent's axis adds a sibling and halves the target's share: 1/3 becomes
    // 1/6 and 1/6, the other thirds staying put. A split across it nests a new half-and-half split
    // in the target's slot, which keeps its 0.7. Left and Up put the new pane before the target,
    // Right and Down after.
    Case const cases[] = {
        { "OnlyPaneRight", leaf(1), 1, SplitDirection::Right, true, "h(1:0.5 2:0.5)" },
        { "OnlyPaneUp", leaf(1), 1, SplitDirection::Up, true, "v(2:0.5 1:0.5)" },
        { "MiddleOfThirdsRight", h({ leaf(1), leaf(3), leaf(4) }, { 1 / 3.f, 1 / 3.f, 1 / 3.f }), 3,
          SplitDirection::Right, true, "h(1:0.333333 3:0.166667 2:0.166667 4:0.333333)" },
        { "DownNestsAcross", h({ leaf(1), leaf(3) }, { 0.3f, 0.7f }), 3, SplitDirection::Down, true,
          "h(1:0.3 v(3:0.5 2:0.5):0.7)" },
        { "LeftInsideNested", h({ leaf(1), v({ leaf(3), leaf(4) }, { 0.5f, 0.5f }) }, { 0.5f, 0.5f }), 4,
          SplitDirection::Left, true, "h(1:0.5 v(3:0.5 h(2:0.5 4:0.5):0.5):0.5)" },
        { "UnknownTarget", h({ leaf(1), leaf(3) }, { 0.5f, 0.5f }), 9, SplitDirection::Left, false,
          "h(1:0.5 3:0.5)" },
    };
    // The case is copied because the table is const and the operation changes the tree in place.
    for (auto c : cases) {
        EXPECT_EQ(split(c.tree, c.target, c.direction, 2), c.result) << c.name;
        EXPECT_EQ(picture(c.tree), c.expected) << c.name;
        EXPECT_EQ(broken_invariant(c.tree), "") << c.name;
    }
}

TEST(SplitTree, RemoveCases)
{
    struct Case {
        char const* name;
        PaneNode tree;
        PaneId pane;
        bool result;
        char const* expected;
    };
    // Survivors are rescaled to sum to 1: dropping the middle 0.5 turns 0.25 and 0.25 into 0.5
    // each. A split left with one child is replaced by that child, which takes over the split's
    // own share, so pane 2 ends at 0.7. The last pane can't be removed.
    Case const cases[] = {
        { "OneOfTwo", h({ leaf(1), leaf(2) }, { 0.5f, 0.5f }), 1, true, "2" },
        { "MiddleRescaled", h({ leaf(1), leaf(2), leaf(3) }, { 0.25f, 0.5f, 0.25f }), 2, true,
          "h(1:0.5 3:0.5)" },
        { "SingleLeaf", leaf(1), 1, false, "1" },
        { "InnerHoisted", h({ leaf(1), v({ leaf(2), leaf(3) }, { 0.5f, 0.5f }) }, { 0.3f, 0.7f }), 3,
          true, "h(1:0.3 2:0.7)" },
        { "Unknown", h({ leaf(1), leaf(2) }, { 0.5f, 0.5f }), 7, false, "h(1:0.5 2:0.5)" },
    };
    for (auto c : cases) {
        EXPECT_EQ(remove(c.tree, c.pane), c.result) << c.name;
        EXPECT_EQ(picture(c.tree), c.expected) << c.name;
        EXPECT_EQ(broken_invariant(c.tree), "") << c.name;
    }
}

TEST(SplitTree, ResizeCases)
{
    struct Case {
        char const* name;
        PaneNode tree;
        PaneId pane;
        Axis axis;
        float delta;
        float minimum;
        bool result;
        char const* expected;
    };
    // The delta grows the named pane at the cost of its neighbour across one divider: the one
    // after it, or the one before it for a last child. The move stops when the neighbour reaches
    // the minimum, so 0.9 asked from 0.5 moves only 0.4. If nothing can move, as with a minimum
    // capped at half on an even split, the result is false.
    Case const cases[] = {
        { "GrowFirst", h({ leaf(1), leaf(2) }, { 0.5f, 0.5f }), 1, Axis::Horizontal, 0.1f, 0.1f,
          true, "h(1:0.6 2:0.4)" },
        { "GrowLastMovesDividerBefore", h({ leaf(1), leaf(2) }, { 0.5f, 0.5f }), 2, Axis::Horizontal,
          0.1f, 0.1f, true, "h(1:0.4 2:0.6)" },
        { "ClampedAtMinimum", h({ leaf(1), leaf(2) }, { 0.5f, 0.5f }), 1, Axis::Horizontal, 0.9f,
          0.1f, true, "h(1:0.9 2:0.1)" },
        { "NothingToMove", h({ leaf(1), leaf(2) }, { 0.9f, 0.1f }), 1, Axis::Horizontal, 0.2f, 0.1f,
          false, "h(1:0.9 2:0.1)" },
        { "MinimumAboveHalfActsAsHalf", h({ leaf(1), leaf(2) }, { 0.5f, 0.5f }), 1, Axis::Horizontal,
          0.2f, 0.6f, false, "h(1:0.5 2:0.5)" },
        { "NegativeMinimumActsAsZero", h({ leaf(1), leaf(2) }, { 0.5f, 0.5f }), 1, Axis::Horizontal,
          0.45f, -1.0f, true, "h(1:0.95 2:0.05)" },
        { "WrongAxis", h({ leaf(1), leaf(2) }, { 0.5f, 0.5f }), 1, Axis::Vertical, 0.1f, 0.1f,
          false, "h(1:0.5 2:0.5)" },
        { "NearestAncestorOnly", h({ leaf(1), v({ leaf(2), leaf(3) }, { 0.5f, 0.5f }) }, { 0.5f, 0.5f }),
          3, Axis::Vertical, 0.2f, 0.1f, true, "h(1:0.5 v(2:0.3 3:0.7):0.5)" },
        { "NotANumberDelta", h({ leaf(1), leaf(2) }, { 0.5f, 0.5f }), 1, Axis::Horizontal, NAN, 0.1f,
          false, "h(1:0.5 2:0.5)" },
    };
    for (auto c : cases) {
        EXPECT_EQ(resize_toward(c.tree, c.pane, c.axis, c.delta, c.minimum), c.result) << c.name;
        EXPECT_EQ(picture(c.tree), c.expected) << c.name;
        EXPECT_EQ(broken_invariant(c.tree), "") << c.name;
    }
}

TEST(SplitTree, NormalizeCases)
{
    struct Case {
        std::vector<float> ratios;
        std::vector<float> expected;
    };
    // A sum within tolerance is left untouched, as 0.5 and 0.50005 show. A zero, negative zero,
    // infinity or wrong count gives up the old proportions for equal shares: { 0, 1 } becomes
    // halves.
    Case const cases[] = {
        { { 1, 1 }, { 0.5f, 0.5f } },
        { { 0.5f, 0.50005f }, { 0.5f, 0.50005f } },
        { { 0, 1 }, { 0.5f, 0.5f } },
        { { 1 }, { 0.5f, 0.5f } },
        { { -0.0f, 1 }, { 0.5f, 0.5f } },
        { { INFINITY, 1 }, { 0.5f, 0.5f } },
    };
    for (auto c : cases) {
        auto tree = h({ leaf(1), leaf(2) }, c.ratios);
        normalize_ratios(tree);
        // Compares the floats exactly, unlike the pictures, so even a tiny rescale of an
        // acceptable list would fail.
        EXPECT_EQ(tree.as_split().ratios, c.expected);
    }
    auto const thirds = equal_ratios(3);
    EXPECT_EQ(thirds, std::vector<float>(3, 1.0f / 3.0f));
    auto tree = h({ leaf(1), leaf(2), leaf(3) }, thirds);
    normalize_ratios(tree);
    EXPECT_EQ(tree.as_split().ratios, thirds);
    EXPECT_TRUE(equal_ratios(0).empty());
}

TEST(SplitTree, SwapExchangesSubtreesNotWidths)
{
    // The uneven 0.3 and 0.7 show which slot each width belongs to: the subtrees trade places
    // while the widths stay.
    auto tree = h({ leaf(1), v({ leaf(2), leaf(3) }, { 0.5f, 0.5f }) }, { 0.3f, 0.7f });
    EXPECT_TRUE(swap_with_neighbour(tree, 1));
    EXPECT_EQ(picture(tree), "h(v(2:0.5 3:0.5):0.3 1:0.7)");
    EXPECT_TRUE(swap_with_neighbour(tree, 1)); // last child swaps with the one before
    EXPECT_EQ(picture(tree), "h(1:0.3 v(2:0.5 3:0.5):0.7)");
    auto single = leaf(1);
    EXPECT_FALSE(swap_with_neighbour(single, 1));
    EXPECT_FALSE(swap_with_neighbour(tree, 9));
}

TEST(SplitTree, EqualizeAndPaths)
{
    auto tree = h({ leaf(1), v({ leaf(2), leaf(3), leaf(4) }, { 0.2f, 0.2f, 0.6f }) }, { 0.3f, 0.7f });
    equalize(tree);
    EXPECT_EQ(picture(tree), "h(1:0.5 v(2:0.333333 3:0.333333 4:0.333333):0.5)");
    // A path lists child indices from the root: child 1 is the vertical split, and pane 4 is child
    // 2 inside it.
    EXPECT_EQ(path_to(tree, 4), (PanePath { 1, 2 }));
    EXPECT_EQ(path_to(tree, 9), std::nullopt);
    EXPECT_EQ(leaves(tree), (std::vector<PaneId> { 1, 2, 3, 4 }));
}

// Drives a long seeded sequence of every operation and checks the invariants after each step,
// against an independent record of which panes should be present.
TEST(SplitTree, RandomOperationsKeepInvariants)
{
    // The fixed seed repeats the same generator output on each run, so a failing step can be
    // reproduced with the same standard library.
    std::mt19937 random(20261214);
    PaneNode tree = leaf(0);
    std::set<PaneId> present { 0 };
    PaneId next = 1;
    auto pick = [&] {
        // Needs at least one pane, since size() - 1 would wrap on an empty set. That holds because
        // removing the last pane is expected to fail.
        auto it = present.begin();
        std::advance(it, std::uniform_int_distribution<std::size_t>(0, present.size() - 1)(random));
        return *it;
    };
    for (int step = 0; step < 20000; ++step) {
        int const op = std::uniform_int_distribution<int>(0, 9)(random);
        PaneId const target = pick();
        // At 40 panes the split draws fall through to the removal branch below, which keeps the
        // tree bounded.
        if (op <= 2 && present.size() < 40) {
            auto const direction = static_cast<SplitDirection>(std::uniform_int_distribution<int>(0, 3)(random));
            ASSERT_TRUE(split(tree, target, direction, next));
            // The id advances only after a successful split, so ids are never reused and next +
            // 1000 is sure to be absent in the refused split below.
            present.insert(next++);
        } else if (op <= 4) {
            bool const removed = remove(tree, target);
            ASSERT_EQ(removed, present.size() > 1);
            if (removed)
                present.erase(target);
        } else if (op <= 6) {
            // Either result is valid here, as the target may have no split along this axis or no
            // room to move; only the invariants are checked. Earlier halving can also leave shares
            // already below the 0.05 minimum.
            float const delta = std::uniform_real_distribution<float>(-0.6f, 0.6f)(random);
            auto const axis = op == 5 ? Axis::Horizontal : Axis::Vertical;
            (void)resize_toward(tree, target, axis, delta, 0.05f);
        } else if (op == 7) {
            (void)swap_with_neighbour(tree, target);
        } else if (op == 8) {
            equalize(tree);
        } else {
            ASSERT_FALSE(split(tree, next + 1000, SplitDirection::Left, next));
        }
        ASSERT_EQ(broken_invariant(tree), "") << "step " << step << ": " << picture(tree);
        // Turning the leaves into a set would hide duplicates, but the invariant check just above
        // has already ruled them out.
        auto const now = leaves(tree);
        ASSERT_EQ(std::set<PaneId>(now.begin(), now.end()), present) << "step " << step;
    }
}

}
}
