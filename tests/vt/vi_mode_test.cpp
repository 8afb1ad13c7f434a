// Vi-mode cursor and motions.

#include "support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vt::test {
namespace {

constexpr Point at(std::int32_t line, std::size_t column) { return { Line { line }, Column { column } }; }

// 20 columns, 5 lines:
//   0 "one two.three  four"
//   1 ""
//   2 "  (a [b] c)"
//   3 "last"
//   4 ""
constexpr std::string_view text = "one two.three  four\r\n\r\n  (a [b] c)\r\nlast";

// One row of the table: the motions run in order from start, and only the final position is
// compared with end. The name becomes part of the GoogleTest test name, so it must be unique and
// hold only letters, digits and underscores.
struct MotionCase {
    char const* name;
    Point start;
    std::vector<ViMotion> motions;
    Point end;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MotionCase; it makes a parameter print as its name.
void PrintTo(MotionCase const& c, std::ostream* os) { *os << c.name; }

using enum ViMotion;

// clang-format off
MotionCase const cases[] = {
    {"Right",                  at(0, 0),  {Right},            at(0, 1)},
    {"LeftStopsAtFirstColumn", at(0, 0),  {Left},             at(0, 0)},
    {"RightStopsAtLastColumn", at(0, 19), {Right},            at(0, 19)},
    {"UpDown",                 at(2, 3),  {Up, Up, Down},     at(1, 3)},
    {"First",                  at(0, 5),  {First},            at(0, 0)},
    {"Last",                   at(0, 0),  {Last},             at(0, 18)},
    {"LastAgainGoesToEdge",    at(0, 0),  {Last, Last},       at(0, 19)},
    {"FirstOccupied",          at(2, 8),  {FirstOccupied},    at(2, 2)},
    {"SemanticRight",          at(0, 0),  {SemanticRight},    at(0, 4)},
    {"SemanticWordKeepsDots",  at(0, 4),  {SemanticRight},    at(0, 15)},
    {"SemanticRightNextLine",  at(0, 15), {SemanticRight},    at(2, 2)},
    {"SemanticSeparatorWord",  at(2, 2),  {SemanticRight},    at(2, 3)},
    {"SemanticLeft",           at(0, 15), {SemanticLeft},     at(0, 4)},
    {"SemanticLeftFromInside", at(0, 10), {SemanticLeft},     at(0, 4)},
    {"SemanticRightEnd",       at(0, 0),  {SemanticRightEnd}, at(0, 2)},
    {"SemanticRightEndNext",   at(0, 2),  {SemanticRightEnd}, at(0, 12)},
    {"SemanticLeftEnd",        at(0, 15), {SemanticLeftEnd},  at(0, 12)},
    {"WordRight",              at(2, 2),  {WordRight},        at(2, 5)},
    {"WordLeft",               at(2, 8),  {WordLeft},         at(2, 5)},
    {"WordRightEnd",           at(2, 2),  {WordRightEnd},     at(2, 3)},
    {"WordLeftEnd",            at(2, 9),  {WordLeftEnd},      at(2, 7)},
    {"BracketForward",         at(2, 2),  {Bracket},          at(2, 10)},
    {"BracketBackward",        at(2, 7),  {Bracket},          at(2, 5)},
    {"BracketNotOnBracket",    at(2, 3),  {Bracket},          at(2, 3)},
    {"ParagraphDown",          at(0, 5),  {ParagraphDown},    at(1, 0)},
    {"ParagraphDownTwice",     at(0, 5),  {ParagraphDown, ParagraphDown}, at(4, 0)},
    {"ParagraphUp",            at(3, 2),  {ParagraphUp},      at(1, 0)},
    {"High",                   at(3, 2),  {High},             at(0, 0)},
    {"Middle",                 at(0, 0),  {Middle},           at(2, 2)},
    {"Low",                    at(0, 0),  {Low},              at(4, 0)},
};
// clang-format on

class Motion : public ::testing::TestWithParam<MotionCase> { };

// Semantic motions stop at separators while word motions split on blanks: from the parenthesis at
// (2, 2), SemanticRight stops on "a" at column 3, but WordRight skips "(a" and lands on the
// bracket at column 5.
TEST_P(Motion, MovesTheViCursor)
{
    // The first line of text fills columns 0 to 18, leaving column 19 blank, so Last and a
    // repeated Last end in different places.
    Harness h({ 20, 5 });
    h.feed(text);
    h.terminal.toggle_vi_mode();
    // Entering vi mode puts its cursor on the terminal's, here (3, 4), so the start point has to
    // be set after the toggle.
    h.terminal.vi_goto_point(GetParam().start);
    for (ViMotion motion : GetParam().motions)
        h.terminal.vi_motion(motion);
    EXPECT_EQ(h.terminal.vi_cursor(), GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(Vt, Motion, ::testing::ValuesIn(cases), [](auto const& info) { return std::string(info.param.name); });

TEST(ViMode, StartsOnTheCursorOrTheTopOfTheView)
{
    Options options;
    options.scrollback_lines = 100;
    Harness h({ 10, 4 }, options);
    h.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\nab");
    h.terminal.toggle_vi_mode();
    EXPECT_TRUE(h.terminal.has_mode(Mode::ViMode));
    EXPECT_EQ(h.terminal.vi_cursor(), at(3, 2));
    // Vi mode is left before scrolling so that the next toggle picks a starting point afresh; with
    // the view five lines up, the terminal's cursor is out of sight and the top line, -5, is used.
    h.terminal.toggle_vi_mode();
    h.terminal.scroll_display(Scroll::delta(5));
    h.terminal.toggle_vi_mode();
    EXPECT_EQ(h.terminal.vi_cursor(), at(-5, 0));
    // The cursor's block style in vi mode comes from the options.
    EXPECT_EQ(h.terminal.renderable_content().cursor.point, at(-5, 0));
}

TEST(ViMode, MotionsScrollTheViewAndTheViewKeepsTheCursor)
{
    Options options;
    options.scrollback_lines = 100;
    Harness h({ 10, 4 }, options);
    h.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8");
    h.terminal.toggle_vi_mode();
    h.terminal.vi_goto_point(at(0, 0));
    h.terminal.vi_motion(ViMotion::Up);
    h.terminal.vi_motion(ViMotion::Up);
    EXPECT_EQ(h.terminal.vi_cursor(), at(-2, 0));
    EXPECT_EQ(h.terminal.display_offset(), 2u);
    h.terminal.scroll_display(Scroll::bottom());
    EXPECT_EQ(h.terminal.vi_cursor(), at(0, 0));
}

TEST(ViMode, SelectionFollowsTheViCursor)
{
    Harness h({ 20, 5 });
    h.feed(text);
    h.terminal.toggle_vi_mode();
    h.terminal.vi_goto_point(at(0, 4));
    Selection selection(SelectionType::Simple, at(0, 4), Side::Left);
    // The selection starts as the single cell "t", taken from its left side to its right.
    selection.update(at(0, 4), Side::Right);
    h.terminal.set_selection(selection);
    h.terminal.vi_motion(ViMotion::SemanticRightEnd);
    EXPECT_EQ(h.terminal.selection_to_string(), "two.three");
    // Moving left past the anchor reverses the selection, yet the anchor's own cell stays in it,
    // hence the trailing "t".
    h.terminal.vi_motion(ViMotion::First);
    EXPECT_EQ(h.terminal.selection_to_string(), "one t");
}

TEST(ViMode, MotionsDoNothingOutsideViMode)
{
    Harness h({ 20, 5 });
    h.feed(text);
    EXPECT_FALSE(h.terminal.vi_motion(ViMotion::Down));
    // The vi cursor stays at the origin although feeding the text moved the terminal's cursor to
    // (3, 4).
    EXPECT_EQ(h.terminal.vi_cursor(), at(0, 0));
}

TEST(ViMode, MotionReportsWhetherItMoved)
{
    Harness h({ 20, 5 });
    h.feed(text);
    h.terminal.toggle_vi_mode();
    h.terminal.vi_goto_point(at(3, 0));
    EXPECT_TRUE(h.terminal.vi_motion(ViMotion::SemanticRightEnd));
    // The cursor is on the final "t" of "last" and only blanks follow, so there is no next word to
    // reach.
    EXPECT_FALSE(h.terminal.vi_motion(ViMotion::SemanticRight));
}

}
}
