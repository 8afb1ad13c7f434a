// Selections of each kind and their text.

#include "support.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

// Runs selections of each kind against a small terminal and compares the text read back. The
// table-driven test feeds bytes, anchors a selection at one point and side, moves its other end,
// hands it to the terminal and asks for the string. The separate tests cover what one table row
// cannot: a selection that must move as output scrolls, history joined with the screen, text taken
// from two bare points, and the range given to rendering.
struct SelectionCase {
    char const* name;
    std::string_view input;
    SelectionType type;
    Point start;
    // The half of the cell the point lies in, which decides whether a Simple or Block selection
    // takes that cell. In "hello", from the right half of column 0 to the left half of column 4,
    // both end cells drop out and "ell" remains.
    Side start_side;
    Point end;
    Side end_side;
    // No value means that the terminal must return no text and the selection must also report
    // itself empty.
    std::optional<std::string_view> text;
};

// Found by GoogleTest through argument-dependent lookup, so a failure shows the case name instead
// of the raw bytes of the struct.
void PrintTo(SelectionCase const& c, std::ostream* os) { *os << c.name; }

constexpr Point at(std::int32_t line, std::size_t column) { return { Line { line }, Column { column } }; }
constexpr auto L = Side::Left;
constexpr auto R = Side::Right;
constexpr auto Simple = SelectionType::Simple;
constexpr auto Block = SelectionType::Block;
constexpr auto Semantic = SelectionType::Semantic;
constexpr auto Lines = SelectionType::Lines;

// clang-format off
SelectionCase const cases[] = {
    {"SimpleWithinLine",      "hello",                 Simple, at(0, 1), L, at(0, 3), R, "ell"},
    {"SimpleReversed",        "hello",                 Simple, at(0, 3), R, at(0, 1), L, "ell"},
    {"SimpleSidesShrink",     "hello",                 Simple, at(0, 0), R, at(0, 4), L, "ell"},
    {"SimpleJoinsSoftWrap",   "hello world",           Simple, at(0, 6), L, at(1, 0), R, "world"},
    {"SimpleTrimsAtBreaks",   "ab   \r\ncd",            Simple, at(0, 0), L, at(1, 9), R, "ab\ncd"},
    {"SimpleEmptyLinesKept",  "ab\r\n\r\ncd",          Simple, at(0, 0), L, at(2, 1), R, "ab\n\ncd"},
    {"SimpleSamePoint",       "hello",                 Simple, at(0, 2), L, at(0, 2), L, std::nullopt},
    {"SimpleFacingNeighbours", "hello",                Simple, at(0, 1), R, at(0, 2), L, std::nullopt},
    {"SimpleOneCell",         "hello",                 Simple, at(0, 1), L, at(0, 1), R, "e"},
    {"SimpleWide",            "a\xe4\xb8\xad" "b",     Simple, at(0, 0), L, at(0, 3), R, "a\xe4\xb8\xad" "b"},
    {"SimpleFromRightHalf",   "a\xe4\xb8\xad" "b",     Simple, at(0, 2), L, at(0, 2), R, "\xe4\xb8\xad"},
    {"SimpleCombining",       "e\xcc\x81" "a",         Simple, at(0, 0), L, at(0, 0), R, "e\xcc\x81"},
    {"Block",                 "abcdef\r\nghijkl\r\nmnop", Block, at(0, 1), L, at(2, 3), R, "bcd\nhij\nnop"},
    {"BlockReversed",         "abcdef\r\nghijkl\r\nmnop", Block, at(2, 3), R, at(0, 1), L, "bcd\nhij\nnop"},
    {"BlockTrimsEachRow",     "ab\r\nghijkl",          Block, at(0, 0), L, at(1, 4), R, "ab\nghijk"},
    {"BlockSameColumnSameSide", "abc\r\ndef",          Block, at(0, 1), L, at(1, 1), L, std::nullopt},
    {"BlockFacingNeighbours", "abc\r\ndef",            Block, at(0, 1), R, at(1, 2), L, std::nullopt},
    {"SemanticWord",          "foo bar(baz)",          Semantic, at(0, 5), L, at(0, 5), R, "bar"},
    {"SemanticSeparator",     "foo bar(baz)",          Semantic, at(0, 7), L, at(0, 7), R, "("},
    {"SemanticAcrossWrap",    "abcdefghijklm x",       Semantic, at(1, 1), L, at(1, 1), R, "abcdefghijklm"},
    {"SemanticRange",         "foo bar baz",           Semantic, at(0, 1), L, at(0, 5), R, "foo bar"},
    {"SemanticSingleClickNeverEmpty", "x",             Semantic, at(0, 0), L, at(0, 0), L, "x"},
    {"LinesOne",              "ab\r\ncd",              Lines, at(0, 1), L, at(0, 1), R, "ab\n"},
    {"LinesTwo",              "ab\r\ncd",              Lines, at(1, 0), L, at(0, 1), R, "ab\ncd\n"},
    {"LinesWholeWrappedLine", "hello world",           Lines, at(1, 0), L, at(1, 0), R, "hello world\n"},
};
// clang-format on

class SelectionText : public ::testing::TestWithParam<SelectionCase> { };

// Cases run on the default 10 by 4 screen, so longer input wraps: "abcdefghijklm x" puts "klm x"
// on row 1, and a Semantic selection at (1, 1) must still return the whole word from both rows.
TEST_P(SelectionText, ToString)
{
    auto const& c = GetParam();
    Harness h;
    h.feed(c.input);
    Selection selection(c.type, c.start, c.start_side);
    selection.update(c.end, c.end_side);
    h.terminal.set_selection(selection);
    auto text = h.terminal.selection_to_string();
    if (c.text) {
        // Leaves the test here when there is no text, so the next line never dereferences an empty
        // optional.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, *c.text);
    } else {
        EXPECT_FALSE(text.has_value());
        EXPECT_TRUE(selection.is_empty());
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Vt, SelectionText, ::testing::ValuesIn(cases), [](auto const& info) { return std::string(info.param.name); });

TEST(Selection, FollowsTextIntoHistoryAndIsDroppedWithIt)
{
    Options options;
    options.scrollback_lines = 2;
    Harness h({ 10, 4 }, options);
    h.feed("\r\n\r\n\r\nmark");
    Selection selection(SelectionType::Simple, at(3, 0), Side::Left);
    selection.update(at(3, 3), Side::Right);
    h.terminal.set_selection(selection);
    h.feed("\r\nx\r\ny");
    EXPECT_EQ(h.terminal.selection()->start().point.line.value, 1);
    EXPECT_EQ(h.terminal.selection_to_string(), "mark");
    // Five more scrolls would take the text to line -4, but two lines of history reach only to -2,
    // so the row is gone and its selection with it.
    h.feed("\r\n\r\n\r\n\r\n\r\n");
    EXPECT_FALSE(h.terminal.selection_to_string().has_value());
}

TEST(Selection, SelectAllTakesHistoryAndScreen)
{
    Options options;
    options.scrollback_lines = 10;
    Harness h({ 10, 2 }, options);
    // Four rows on a two-row screen leave "1" and "2" in history, at lines -2 and -1.
    h.feed("1\r\n2\r\n3\r\n4");
    Selection selection(SelectionType::Lines, Point { h.terminal.topmost_line(), Column { 0 } }, Side::Left);
    selection.update(Point { h.terminal.bottommost_line(), h.terminal.last_column() }, Side::Right);
    h.terminal.set_selection(selection);
    // A Lines selection ends its last line with a newline too.
    EXPECT_EQ(h.terminal.selection_to_string(), "1\n2\n3\n4\n");
}

TEST(Selection, RangeTextForCommandCapture)
{
    Harness h({ 10, 4 });
    h.feed("$ ls -la  \r\nout1\r\nout2   ");
    // Needs no selection. Starting at column 2 leaves out the prompt, blanks before each line's
    // end are trimmed, and no newline follows the last row.
    EXPECT_EQ(h.terminal.bounds_to_string(at(0, 2), at(2, 9)), "ls -la\nout1\nout2");
}

TEST(Selection, RenderableRangeMarksSelectedCells)
{
    Harness h;
    h.feed("abc\r\ndef");
    // Both corners are in column 1, so the block is one cell wide and two rows high; the cells
    // checked below lie inside it, just right of it and just left of it.
    Selection selection(SelectionType::Block, at(0, 1), Side::Left);
    selection.update(at(1, 1), Side::Right);
    h.terminal.set_selection(selection);
    auto range = h.terminal.renderable_content().selection;
    ASSERT_TRUE(range.has_value());
    EXPECT_TRUE(range->is_block);
    EXPECT_TRUE(range->contains(at(1, 1)));
    EXPECT_FALSE(range->contains(at(1, 2)));
    EXPECT_FALSE(range->contains(at(0, 0)));
}

}
}
