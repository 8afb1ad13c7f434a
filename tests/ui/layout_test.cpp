/*
 * Checks the layout engine's arithmetic by building nodes from styles, computing from the root and
 * reading back each node's bounds. A table covers one flex or positioning rule per case with a
 * root and its direct children. Two further tests nest boxes around measured text, whose height
 * depends on the width it is given. Children are added before their parent, which takes their ids,
 * and bounds are read only after compute.
 */
#include "ui/layout.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ui {
namespace {

// A layout tree described as styles; children of the root only, which is where the rules live.
struct LayoutCase {
    char const* name;
    // Edits a default Style, so a case states only what differs from the defaults.
    std::function<void(Style&)> root;
    std::vector<std::function<void(Style&)>> children;
    // One entry per child, in order, including hidden and absolutely positioned ones.
    std::vector<Bounds> expected; // relative to the root's border box
    // No case overrides this, so each root is laid out in 200 by 100, and the expected numbers
    // follow from that.
    Size available { 200, 100 };
};

Bounds b(float x, float y, float w, float h) { return { { x, y }, { w, h } }; }

// In GrowSharesFreeSpaceByFactor, 200 less the 20 px basis leaves 180, split 1 to 3: 45, and 20 +
// 135 = 155. When factors sum to less than 1, only that fraction is handed out: 100 * 0.0001 =
// 0.01. Two 150 px items overflow by 100 and lose 50 each. With a minimum of 140 the first loses
// only 10, so the second gives up the other 90 and ends at 60.
std::vector<LayoutCase> cases()
{
    // The returned closure copies w and h, since it runs long after this call has ended.
    auto fixed = [](float w, float h) { return [=](Style& s) { s.width = px(w); s.height = px(h); }; };
    // With a 2 px border the padding box spans 2 to 198 by 2 to 98, so right and bottom insets of
    // 0 put a 20 by 10 child at 178, 88. Insets of 4 on both sides give a width of 196 - 8 = 188.
    // The in-flow child starts at 2 + 10 = 12, unmoved by its absolute siblings. A hidden child
    // gets zero bounds and adds no gap: 10 + 5 = 15.
    return {
        { "RowWithGap", [](Style& s) { s.gap_x = px(10); },
          { fixed(20, 10), fixed(30, 10) },
          { b(0, 0, 20, 10), b(30, 0, 30, 10) } },
        { "GrowSharesFreeSpaceByFactor", [](Style&) {},
          { [](Style& s) { s.flex_grow = 1; }, [](Style& s) { s.flex_grow = 3; s.width = px(20); } },
          { b(0, 0, 45, 100), b(45, 0, 155, 100) } },
        { "GrowBelowOneTakesOnlyItsShare", [](Style&) {},
          { [](Style& s) { s.width = px(100); }, [](Style& s) { s.flex_grow = 0.0001f; } },
          { b(0, 0, 100, 100), b(100, 0, 0.01f, 100) } },
        { "ShrinkByFactorTimesBasis", [](Style&) {},
          { fixed(150, 10), fixed(150, 10) },
          { b(0, 0, 100, 10), b(100, 0, 100, 10) } },
        { "ShrinkZeroHoldsItsSize", [](Style&) {},
          { [](Style& s) { s.width = px(150); s.flex_shrink = 0; }, fixed(150, 10) },
          { b(0, 0, 150, 100), b(150, 0, 50, 10) } },
        { "JustifySpaceBetween", [](Style& s) { s.justify_content = JustifyContent::SpaceBetween; },
          { fixed(20, 10), fixed(20, 10), fixed(20, 10) },
          { b(0, 0, 20, 10), b(90, 0, 20, 10), b(180, 0, 20, 10) } },
        { "JustifyCenterAndAlignCenter",
          [](Style& s) { s.justify_content = JustifyContent::Center; s.align_items = AlignItems::Center; },
          { fixed(40, 20) },
          { b(80, 40, 40, 20) } },
        { "JustifyEndAlignSelfEnd", [](Style& s) { s.justify_content = JustifyContent::End; },
          { [](Style& s) { s.width = px(10); s.height = px(10); s.align_self = AlignItems::End; } },
          { b(190, 90, 10, 10) } },
        { "StretchFillsTheCrossAxis", [](Style& s) { s.flex_direction = FlexDirection::Column; },
          { [](Style& s) { s.height = px(30); }, [](Style& s) { s.flex_grow = 1; } },
          { b(0, 0, 200, 30), b(0, 30, 200, 70) } },
        { "PaddingAndBorderOffsetChildren",
          [](Style& s) { s.padding = Edges<Length>::all(px(5)); s.border_widths = Edges<float>::all(1); },
          { [](Style& s) { s.flex_grow = 1; } },
          { b(6, 6, 188, 88) } },
        { "NegativeMarginOverlaps", [](Style&) {},
          { fixed(50, 10), [](Style& s) { s.width = px(50); s.height = px(10); s.margin.left = px(-20); } },
          { b(0, 0, 50, 10), b(30, 0, 50, 10) } },
        { "MaxWidthStopsGrowthAndPassesSpaceOn", [](Style&) {},
          { [](Style& s) { s.flex_grow = 1; s.max_width = px(50); }, [](Style& s) { s.flex_grow = 1; } },
          { b(0, 0, 50, 100), b(50, 0, 150, 100) } },
        { "MinWidthStopsShrinking", [](Style&) {},
          { [](Style& s) { s.width = px(150); s.min_width = px(140); }, fixed(150, 10) },
          { b(0, 0, 140, 100), b(140, 0, 60, 10) } },
        { "FractionsAndRem", [](Style& s) { s.flex_direction = FlexDirection::Column; },
          { [](Style& s) { s.width = relative(0.5f); s.height = rems(1); } },
          { b(0, 0, 100, 16) } },
        { "AbsoluteInsetsAgainstThePaddingBox",
          [](Style& s) { s.padding = Edges<Length>::all(px(10)); s.border_widths = Edges<float>::all(2); },
          { [](Style& s) { s.position = Position::Absolute; s.inset.right = px(0); s.inset.bottom = px(0); s.width = px(20); s.height = px(10); },
            [](Style& s) { s.position = Position::Absolute; s.inset.left = px(4); s.inset.right = px(4); s.inset.top = px(0); s.height = px(5); },
            fixed(30, 30) },
          { b(178, 88, 20, 10), b(6, 2, 188, 5), b(12, 12, 30, 30) } },
        { "DisplayNoneTakesNoSpace", [](Style& s) { s.gap_x = px(5); },
          { fixed(10, 10), [](Style& s) { s.width = px(10); s.display = Display::None; }, fixed(10, 10) },
          { b(0, 0, 10, 10), b(0, 0, 0, 0), b(15, 0, 10, 10) } },
    };
}

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, PlacesChildren)
{
    auto const& c = GetParam();
    LayoutEngine engine;
    std::vector<LayoutId> children;
    for (auto const& make : c.children) {
        Style s;
        make(s);
        children.push_back(engine.add_node(s, {}));
    }
    Style root;
    c.root(root);
    LayoutId id = engine.add_node(root, children);
    engine.compute(id, c.available);
    // Stops the test before the loop can index past the end of expected.
    ASSERT_EQ(children.size(), c.expected.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        Bounds got = engine.bounds(children[i]);
        Bounds want = c.expected[i];
        // The engine works in floats, so results are compared within a hundredth of a pixel.
        EXPECT_NEAR(got.origin.x, want.origin.x, 0.01) << "child " << i;
        EXPECT_NEAR(got.origin.y, want.origin.y, 0.01) << "child " << i;
        EXPECT_NEAR(got.size.width, want.size.width, 0.01) << "child " << i;
        EXPECT_NEAR(got.size.height, want.size.height, 0.01) << "child " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ui, LayoutTable, ::testing::ValuesIn(cases()),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Layout, AutoSizedBoxesFitTheirContentAndWrappedTextGetsItsHeight)
{
    // A 10 px wide "word" per 10 units of content: the measure wraps at the width it is given.
    auto words = [](std::optional<float> known, std::optional<float> available) {
        // A known width wins, then the available width capped at the content's 100, then the full
        // 100. The floor of 10 keeps the division below away from zero.
        float total = 100, line = 12;
        float width = known ? *known : available ? std::min(*available, total) : total;
        float lines = std::ceil(total / std::max(width, 10.f));
        return Size { known ? *known : width, lines * line };
    };
    LayoutEngine engine;
    Style text_style;
    LayoutId text = engine.add_measured_node(text_style, words);
    Style label;
    label.width = px(30);
    label.height = px(10);
    LayoutId fixed = engine.add_node(label, {});
    Style column;
    column.flex_direction = FlexDirection::Column;
    column.width = px(40);
    column.padding = Edges<Length>::all(px(2));
    LayoutId box = engine.add_node(column, { text, fixed });
    Style row;
    // Keeps the box at its content's height instead of stretching it to the 300 px row.
    row.align_items = AlignItems::Start;
    LayoutId root = engine.add_node(row, { box });
    engine.compute(root, { 300, 300 });

    // The column's inner width is 36, so the text wraps into 3 lines of 12 px.
    EXPECT_EQ(engine.bounds(text), b(2, 2, 36, 36));
    // Starts at 2 px of padding plus 36 px of text. The box then needs 2 + 36 + 10 + 2 = 50.
    EXPECT_EQ(engine.bounds(fixed), b(2, 38, 30, 10));
    EXPECT_EQ(engine.bounds(box), b(0, 0, 40, 50)) << "auto height = content + padding";
}

TEST(Layout, ARowClampedByItsMaxWidthIsTallEnoughForTheTextItShrinks)
{
    // 100 units of words: 2 lines of 12 px at 50 wide, 3 lines at 40.
    auto words = [](std::optional<float> known, std::optional<float> available) {
        float width = known ? *known : available ? std::min(*available, 100.f) : 100.f;
        return Size { width, std::ceil(100 / std::max(width, 10.f)) * 12 };
    };
    LayoutEngine engine;
    Style message;
    // Sets the lower limit to zero, so the text may shrink below the width of its content.
    message.min_width = px(0);
    LayoutId text = engine.add_measured_node(message, words);
    Style close;
    close.width = px(10);
    close.height = px(10);
    // Leaves the whole shrink to the text: 100 + 10 exceeds the 50 px limit by 60, so the text
    // drops to 40.
    close.flex_shrink = 0;
    LayoutId button = engine.add_node(close, {});
    // A toast: a row no wider than 50 whose width is otherwise its content's.
    Style toast;
    toast.align_items = AlignItems::Start;
    toast.max_width = px(50);
    LayoutId box = engine.add_node(toast, { text, button });
    Style column;
    column.flex_direction = FlexDirection::Column;
    // Places the toast at the right edge, 300 - 50 = 250, and keeps it from stretching across the
    // column.
    column.align_items = AlignItems::End;
    LayoutId root = engine.add_node(column, { box });
    engine.compute(root, { 300, 300 });

    // The text sits at 0 while its box is at 250, so bounds are relative to the parent. Its height
    // must come from the final 40 px: measured at the box's 50 it would be 24, one line short.
    EXPECT_EQ(engine.bounds(text), b(0, 0, 40, 36)) << "the text shrinks beside the button and wraps";
    EXPECT_EQ(engine.bounds(button), b(40, 0, 10, 10));
    EXPECT_EQ(engine.bounds(box), b(250, 0, 50, 36)) << "the box holds every line";
}

}
}
