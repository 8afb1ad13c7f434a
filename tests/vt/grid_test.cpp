// History, absolute line numbers, display scrolling and resizing with reflow.

#include "support.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vt::test {
namespace {

Options with_scrollback(std::size_t lines)
{
    Options options;
    options.scrollback_lines = lines;
    return options;
}

std::string numbered_lines(int from, int to)
{
    std::string out;
    for (int i = from; i <= to; ++i) {
        out += std::to_string(i);
        if (i != to)
            out += "\r\n";
    }
    return out;
}

TEST(History, KeepsTheLimitAndCountsDroppedRows)
{
    Harness h({ 10, 4 }, with_scrollback(3));
    h.feed(numbered_lines(1, 10));
    EXPECT_EQ(h.terminal.history_size(), 3u);
    EXPECT_EQ(h.terminal.dropped_lines(), 3u);
    EXPECT_EQ(h.all(), "4\n5\n6\n7\n8\n9\n10");
}

// Absolute line numbers used to drift once the history was full (the history size stops growing
// while the output keeps scrolling); counting dropped rows keeps them pointing at their text.
// Rows of a full history are reused for new output and blanked in bulk: every cell of a reused
// row, and of a long erase, must get the current background and lose the old text, whatever the
// width (the bulk path covers runs of 64 cells and more).
TEST(History, ReusedRowsAreBlankedWithTheBackground)
{
    for (std::uint64_t columns : { 10u, 63u, 64u, 65u, 200u, 301u }) {
        Harness h({ columns, 3 }, with_scrollback(2));
        std::string const full(columns, 'x');
        for (int i = 0; i < 8; ++i)
            h.feed(full).feed("\r\n");
        h.feed("\x1b[48;5;200m\r\n\r\n\r\n");
        for (std::int32_t line = 0; line < 3; ++line) {
            auto const& row = h.terminal.grid()[Line { line }];
            for (std::uint64_t column = 0; column < columns; ++column) {
                CellView const cell = row.view(Column { column });
                ASSERT_EQ(cell.character, U' ') << columns << " columns, line " << line << ", column " << column;
                ASSERT_EQ(cell.bg, Color::indexed(200)) << columns << " columns, line " << line << ", column " << column;
            }
        }
        // An erase of the rest of a line from column 1 keeps the first cell and blanks the rest.
        h.feed("\x1b[H\x1b[m").feed(full).feed("\x1b[1;2H\x1b[48;5;100m\x1b[K");
        auto const& top = h.terminal.grid()[Line { 0 }];
        EXPECT_EQ(top.view(Column { 0 }).character, U'x');
        for (std::uint64_t column = 1; column < columns; ++column) {
            ASSERT_EQ(top.view(Column { column }).character, U' ') << columns << " columns, column " << column;
            ASSERT_EQ(top.view(Column { column }).bg, Color::indexed(100)) << columns << " columns, column " << column;
        }
        EXPECT_EQ(h.terminal.history_size(), 2u);
    }
}

// Rows that held marks and RGB colours come back from the history without them, whether their
// side table was kept for reuse (a few marks) or dropped (many).
TEST(History, ReusedRowsKeepNoMarksOrColours)
{
    for (int marks : { 3, 20 }) {
        Harness h({ 40, 3 }, with_scrollback(2));
        std::string marked;
        for (int i = 0; i < marks; ++i)
            marked += "\x1b[38;2;" + std::to_string(i) + ";1;2me\xcc\x81";
        for (int i = 0; i < 8; ++i)
            h.feed(marked).feed("\x1b[m\r\n");
        h.feed("\x1b[38;2;9;8;7mab\x1b[m cd\r\nple\xcc\x81n\r\n");
        // The history holds the last two marked lines; the screen's rows are all reused ones.
        EXPECT_EQ(h.terminal.grid()[Line { -1 }].view(Column { 0 }).zerowidth(), U"\u0301");
        for (std::int32_t line = 0; line < 3; ++line) {
            auto const& row = h.terminal.grid()[Line { line }];
            for (std::uint64_t column = 0; column < 40; ++column) {
                CellView const cell = row.view(Column { column });
                bool const coloured = line == 0 && column < 2;
                bool const marked = line == 1 && column == 2;
                ASSERT_EQ(cell.zerowidth(), marked ? U"\u0301" : U"") << marks << " marks, line " << line << ", column " << column;
                ASSERT_EQ(cell.fg, coloured ? Color::rgb(Rgb { 9, 8, 7 }) : default_foreground)
                    << marks << " marks, line " << line << ", column " << column;
            }
        }
        EXPECT_FALSE(h.terminal.grid()[Line { 0 }].has_extras());
        EXPECT_FALSE(h.terminal.grid()[Line { 2 }].has_extras());
        EXPECT_EQ(h.line(0), "ab cd");
        EXPECT_EQ(h.line(1), "ple\xcc\x81n");
    }
}

TEST(History, AbsoluteLinesStayOnTheirTextWhenHistoryIsFull)
{
    Harness h({ 10, 4 }, with_scrollback(5));
    h.feed(numbered_lines(1, 20) + "\r\nmark");
    AbsoluteLine mark = h.terminal.absolute_line(h.cursor().line);
    h.feed("\r\n" + numbered_lines(21, 24));
    auto line = h.terminal.line_of(mark);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(h.line(line->value), "mark");
    h.feed("\r\n" + numbered_lines(25, 40));
    EXPECT_FALSE(h.terminal.line_of(mark).has_value());
}

TEST(History, ClearKeepsScreenAndAbsoluteLines)
{
    Harness h({ 10, 4 }, with_scrollback(100));
    h.feed(numbered_lines(1, 10));
    AbsoluteLine bottom = h.terminal.absolute_line(Line { 3 });
    h.terminal.scroll_display(Scroll::delta(2));
    h.feed("\x1b[3J");
    EXPECT_EQ(h.terminal.history_size(), 0u);
    EXPECT_EQ(h.terminal.display_offset(), 0u);
    EXPECT_EQ(h.screen(), "7\n8\n9\n10");
    EXPECT_EQ(h.terminal.absolute_line(Line { 3 }), bottom);
}

TEST(History, ResetDoesNotReuseAbsoluteLines)
{
    Harness h({ 10, 4 }, with_scrollback(100));
    h.feed(numbered_lines(1, 10));
    AbsoluteLine old = h.terminal.absolute_line(Line { -3 });
    h.feed("\x1b" "c");
    EXPECT_EQ(h.all(), "");
    EXPECT_FALSE(h.terminal.line_of(old).has_value());
}

TEST(History, ShrinkingTheLimitTrimsAtOnce)
{
    Harness h({ 10, 4 }, with_scrollback(100));
    h.feed(numbered_lines(1, 30));
    h.terminal.scroll_display(Scroll::top());
    EXPECT_EQ(h.terminal.display_offset(), 26u);
    h.terminal.set_options(with_scrollback(5));
    EXPECT_EQ(h.terminal.history_size(), 5u);
    EXPECT_EQ(h.terminal.display_offset(), 5u);
    EXPECT_EQ(h.all(), "22\n23\n24\n25\n26\n27\n28\n29\n30");
}

// While the history first fills, new rows get their cells from blocks shared by many rows; each
// row must still keep its own text through the reflows, the clear and the reuse that follow,
// across more rows than one block holds (the sanitizer build catches a block freed under a row).
// Narrow rows share blocks of 64; rows of 2,000 columns, once the grid has grown room for 131
// of them (past 68 lines), share a block mapped as a huge page.
class RowsMadeTogether : public ::testing::TestWithParam<std::size_t> { };

TEST_P(RowsMadeTogether, KeepTheirTextThroughReflowAndClear)
{
    Harness h({ GetParam(), 4 }, with_scrollback(1000));
    h.feed(numbered_lines(1, 400));
    ASSERT_TRUE(h.terminal.grid()[Line { -2 }].shares_storage());
    std::string const filled = h.all();
    std::string expected;
    for (int i = 1; i <= 400; ++i)
        expected += std::to_string(i) + (i == 400 ? "" : "\n");
    EXPECT_EQ(filled, expected);
    for (std::size_t columns : { 2u, 7u, 10u })
        h.terminal.resize({ columns, 4 });
    EXPECT_EQ(h.all(), filled);
    h.feed("\x1b[3J\r\n" + numbered_lines(401, 1600));
    EXPECT_EQ(h.terminal.history_size(), 1000u);
    EXPECT_EQ(h.line(-1000), "597");
    EXPECT_EQ(h.line(3), "1600");
}

// A history filling for the first time makes its rows' pages in whole huge pages once it has
// grown past the mark, its last stretch too: rows in small blocks had their pages made one by
// one, at many times the cost. At 200 columns and 10,000 lines the growth by halves left 2,190 of
// the 10,050 rows to small blocks; now only those made before the mark (about 900).
TEST(History, AFillingHistoryTakesMostOfItsRowsInHugeBlocks)
{
    constexpr std::size_t columns = 200;
    Harness h({ columns, 50 }, with_scrollback(10'000));
    h.feed(numbered_lines(1, 10'050));
    ASSERT_EQ(h.terminal.history_size(), 10'000u);
    std::size_t const huge_rows = CellStorage::huge_block_cells / columns;
    // Runs of rows whose cells follow each other in memory: the slices of one block.
    std::size_t in_small_blocks = 0;
    std::size_t run = 1;
    auto const& grid = h.terminal.grid();
    for (std::int32_t line = -10'000; line <= 49; ++line) {
        bool const follows = line < 49
            && grid[Line { line + 1 }].written_cells().data() == grid[Line { line }].written_cells().data() + columns;
        if (follows) {
            ++run;
            continue;
        }
        if (run <= huge_rows / 4 * 3)
            in_small_blocks += run;
        run = 1;
    }
    EXPECT_LT(in_small_blocks, huge_rows);
}

// Rows kept below a scroll region stay on screen through any number of filled and cleared
// histories; each held a slice of a block made for rows long dropped, and kept all of it alive.
TEST(History, ClearLeavesNoRowInABlockOfDroppedRows)
{
    Harness h({ 20, 4 }, with_scrollback(1000));
    for (int region_bottom : { 3, 2 }) {
        h.feed(numbered_lines(1, 300) + "\x1b[1;" + std::to_string(region_bottom) + "r\x1b[" + std::to_string(region_bottom) + ";1H");
        h.feed("\x1b[3J");
        for (std::int32_t line = 0; line < 4; ++line)
            EXPECT_FALSE(h.terminal.grid()[Line { line }].shares_storage()) << "line " << line;
    }
    h.feed(numbered_lines(301, 310));
    EXPECT_EQ(h.all(), "298\n301\n302\n303\n304\n305\n306\n307\n308\n309\n310\n300\n300");
}

INSTANTIATE_TEST_SUITE_P(History, RowsMadeTogether, ::testing::Values(10, 2000),
    [](auto const& info) { return std::to_string(info.param) + "Columns"; });

// A mark, a link or an underline colour on every cell costs each cell a side-table entry many
// times its size: past the budget the oldest history rows lose that data, never their text, and
// the newest rows and the screen keep theirs.
TEST(History, RareCellDataStaysWithinItsBudget)
{
    struct Case {
        char const* name;
        std::string (*cell)(int n);
        char const* text;
    };
    Case const cases[] = {
        { "Marks", [](int) { return std::string("e\xcc\x81\xcc\x82"); }, "eeeeeeeeee" },
        { "Links", [](int n) { return "\x1b]8;;https://example.com/" + std::to_string(n) + "\x1b\\x"; }, "xxxxxxxxxx" },
        { "UnderlineColours", [](int n) { return "\x1b[58:5:" + std::to_string(n % 256) + "mx"; }, "xxxxxxxxxx" },
    };
    std::size_t const budget = 16 << 10;
    for (auto const& c : cases) {
        Options options = with_scrollback(1000);
        options.history_extras_budget = budget;
        Harness h({ 10, 4 }, options);
        int n = 0;
        for (int line = 0; line < 300; ++line) {
            std::string row;
            for (int column = 0; column < 10; ++column)
                row += c.cell(n++);
            h.feed(row + "\x1b]8;;\x1b\\\x1b[59m\r\n");
        }
        auto const& grid = h.terminal.main_grid();
        EXPECT_LE(grid.history_extras_bytes(), 2 * budget) << c.name;
        Row const& oldest = grid[grid.topmost_line()];
        EXPECT_EQ(h.line(grid.topmost_line().value), c.text) << c.name;
        EXPECT_EQ(oldest.view(Column { 0 }).extra, nullptr) << c.name;
        EXPECT_FALSE(oldest[Column { 0 }].has(CellFlags::HasExtra)) << c.name;
        for (std::int32_t line : { -1, 0, 2 })
            EXPECT_NE(grid[Line { line }].view(Column { 9 }).extra, nullptr) << c.name << " line " << line;
    }
}

std::size_t recount_history_extras(Grid const& grid)
{
    std::size_t bytes = 0;
    for (auto line = grid.topmost_line().value; line < 0; ++line)
        bytes += grid[Line { line }].extras_bytes();
    return bytes;
}

// Rows with combining marks (one past what a string keeps inline) and a link.
void feed_marked(Harness& h, int rows)
{
    for (int i = 0; i < rows; ++i)
        h.feed("a\xcc\x81\x1b]8;;https://example.com/\x1b\\b\x1b]8;;\x1b\\ c\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87\r\n");
}

// The total is kept as rows come and go rather than weighed; any path that moves, drops or
// rewrites history rows without telling it would let the budget check trust a wrong figure.
TEST(History, KeptExtrasTotalMatchesARecount)
{
    struct Step {
        char const* name;
        void (*run)(Harness&);
    };
    Step const steps[] = {
        { "Push", [](Harness& h) { feed_marked(h, 6); } },
        { "PushPastTheLimit", [](Harness& h) { feed_marked(h, 30); } },
        { "RegionScrollAtTop", [](Harness& h) { h.feed("\x1b[1;3r\x1b[3;1H"); feed_marked(h, 4); h.feed("\x1b[r"); } },
        { "ShrinkTheLimit", [](Harness& h) {
             Options options = h.terminal.options();
             options.scrollback_lines = 12;
             h.terminal.set_options(options);
         } },
        { "ReflowNarrower", [](Harness& h) { h.terminal.resize({ 4, 4 }); } },
        { "Taller", [](Harness& h) { h.terminal.resize({ 4, 9 }); } },
        { "WrittenAfterPulledDown", [](Harness& h) { h.feed("\x1b[Hx\xcc\x81y\xcc\x81\x1b[9;1H"); } },
        { "Shorter", [](Harness& h) { h.terminal.resize({ 4, 3 }); } },
        { "ReflowWider", [](Harness& h) { h.terminal.resize({ 12, 3 }); } },
        { "Budget", [](Harness& h) {
             Options options = h.terminal.options();
             options.history_extras_budget = h.terminal.main_grid().history_extras_bytes() / 2;
             h.terminal.set_options(options);
             feed_marked(h, 3);
         } },
        { "AfterDropping", [](Harness& h) { feed_marked(h, 20); } },
        { "ClearHistory", [](Harness& h) { h.feed("\x1b[3J"); } },
        { "RefillAfterClear", [](Harness& h) { feed_marked(h, 8); } },
        { "Reset", [](Harness& h) { h.feed("\x1b" "c"); } },
        { "RefillAfterReset", [](Harness& h) { feed_marked(h, 8); } },
    };
    Harness h({ 10, 4 }, with_scrollback(20));
    for (auto const& step : steps) {
        step.run(h);
        auto const& grid = h.terminal.main_grid();
        EXPECT_EQ(grid.history_extras_bytes(), recount_history_extras(grid)) << step.name;
    }
    EXPECT_GT(h.terminal.main_grid().history_extras_bytes(), 0u);
}

// The budget is checked after every scroll, not once an eighth of it has come in: after any
// line of a flood the history holds no more than the budget.
TEST(History, ExtrasBudgetHoldsAfterEveryLine)
{
    std::size_t const budget = 8 << 10;
    Options options = with_scrollback(1000);
    options.history_extras_budget = budget;
    Harness h({ 40, 5 }, options);
    std::string row;
    for (int column = 0; column < 40; ++column)
        row += "e\xcc\x81";
    std::size_t most = 0;
    for (int line = 0; line < 400; ++line) {
        h.feed(row + "\r\n");
        auto const& grid = h.terminal.main_grid();
        ASSERT_LE(grid.history_extras_bytes(), budget) << "line " << line;
        ASSERT_EQ(grid.history_extras_bytes(), recount_history_extras(grid)) << "line " << line;
        most = std::max(most, grid.history_extras_bytes());
    }
    // The flood kept the history near the budget, not emptied it.
    EXPECT_GT(most, budget / 2);
    EXPECT_NE(h.terminal.main_grid()[Line { -1 }].view(Column { 0 }).extra, nullptr);
}

TEST(History, RegionScrollKeepsNoHistoryUnlessAtTop)
{
    Harness h({ 10, 4 }, with_scrollback(100));
    h.feed("\x1b[2;4r\x1b[4;1H" + numbered_lines(1, 6));
    EXPECT_EQ(h.terminal.history_size(), 0u);
    // A region that starts at the top keeps what scrolls off it, and the rows below stay.
    Harness top({ 10, 4 }, with_scrollback(100));
    top.feed("\x1b[4;1Hfixed\x1b[1;3r\x1b[3;1H" + numbered_lines(1, 4));
    EXPECT_EQ(top.all(), "\n\n1\n2\n3\n4\nfixed");
    EXPECT_EQ(top.terminal.history_size(), 3u);
}

TEST(Display, ScrollsWithinHistoryAndFollowsNewOutput)
{
    Harness h({ 10, 4 }, with_scrollback(100));
    h.feed(numbered_lines(1, 10));
    h.terminal.scroll_display(Scroll::delta(100));
    EXPECT_EQ(h.terminal.display_offset(), 6u);
    h.terminal.scroll_display(Scroll::page_down());
    EXPECT_EQ(h.terminal.display_offset(), 2u);
    // New output while scrolled back keeps the view on the same text.
    h.feed("\r\n11");
    EXPECT_EQ(h.terminal.display_offset(), 3u);
    h.terminal.scroll_display(Scroll::bottom());
    EXPECT_EQ(h.terminal.display_offset(), 0u);
    h.terminal.scroll_display(Scroll::delta(-5));
    EXPECT_EQ(h.terminal.display_offset(), 0u);
}

// Resize -----------------------------------------------------------------------------------------

struct ResizeCase {
    char const* name;
    Size before;
    std::string_view input;
    Size after;
    std::string_view text; // history and screen
    std::int32_t line;
    std::size_t column;
};

void PrintTo(ResizeCase const& c, std::ostream* os) { *os << c.name; }

// clang-format off
ResizeCase const resize_cases[] = {
    {"NarrowerWrapsText",      {10, 4}, "abcdefghij",          {5, 4},  "abcde\nfghij", 1, 4},
    {"WiderJoinsWrappedRows",  {5, 4},  "abcdefgh",            {10, 4}, "abcdefgh", 0, 8},
    {"HardBreaksStay",         {10, 4}, "ab\r\ncd",            {20, 4}, "ab\ncd", 1, 2},
    {"CursorFollowsItsText",   {10, 4}, "abcdefghij\r\nxy\x1b[1;4H", {5, 4}, "abcde\nfghij\nxy", 0, 3},
    {"WideCharacterMovesWhole", {5, 4}, "abcd\xe4\xb8\xad",    {6, 4},  "abcd\xe4\xb8\xad", 0, 5},
    // The wrap pending after the wide character puts the cursor after it, not on its right half.
    {"WideCharacterWrapsWhole", {6, 4}, "abcd\xe4\xb8\xad",    {5, 4},  "abcd\n\xe4\xb8\xad", 1, 2},
    {"FewerLinesPushIntoHistory", {10, 4}, "1\r\n2\r\n3\r\n4", {10, 2}, "1\n2\n3\n4", 1, 1},
    {"FewerLinesDropBlankRows", {10, 4}, "1",                  {10, 2}, "1", 0, 1},
    {"MoreLinesPullHistory",   {10, 2}, "1\r\n2\r\n3\r\n4",    {10, 4}, "1\n2\n3\n4", 3, 1},
    {"NarrowerPushesIntoHistory", {10, 2}, "abcdefghij\r\nk",  {5, 2},  "abcde\nfghij\nk", 1, 1},
    // A cursor waiting to wrap after the last column stays after its character: the next one
    // must not overwrite it.
    {"PendingWrapStaysAfterItsCharacter", {10, 4}, "abcdefghij", {20, 4}, "abcdefghij", 0, 10},
    {"PendingWrapAtTheNewEdge", {10, 4}, "abcdefghij",         {5, 4},  "abcde\nfghij", 1, 4},
    // The place a wide character was pushed from is padding, kept by a rewrap only for a
    // character it pushes itself: here output wrote over the character, or shifted the place.
    {"PaddingOfAWideCharacterWrittenOver", {2, 3}, "@\xe4\xb8\xad\x1b[2;1Hx", {4, 3}, "@x", 0, 2},
    {"PaddingShiftedIntoTheRow", {3, 3}, "ab\xe4\xb8\xad\x1b[H\x1b[P", {2, 3}, "b\n\xe4\xb8\xad", 0, 0},
};
// clang-format on

class Resize : public ::testing::TestWithParam<ResizeCase> { };

TEST_P(Resize, Reflows)
{
    auto const& c = GetParam();
    Harness h(c.before, with_scrollback(100));
    h.feed(c.input);
    h.terminal.resize(c.after);
    EXPECT_EQ(h.terminal.columns(), c.after.columns);
    EXPECT_EQ(h.terminal.screen_lines(), c.after.lines);
    EXPECT_EQ(h.all(), c.text);
    EXPECT_EQ(h.cursor(), (Point { Line { c.line }, Column { c.column } }));
    for (auto line = h.terminal.topmost_line(); line <= h.terminal.bottommost_line(); line += 1) {
        Row const& row = h.terminal.grid()[line];
        for (std::size_t column = 0; column < row.size(); ++column) {
            bool const pushed_from = row[Column { column }].has(CellFlags::LeadingWideCharSpacer);
            bool const pushed = column + 1 == row.size() && row.wrapped() && line < h.terminal.bottommost_line()
                && h.terminal.grid()[line + 1][Column { 0 }].has(CellFlags::WideChar);
            EXPECT_TRUE(!pushed_from || pushed) << "a place held at " << line.value << ":" << column;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Vt, Resize, ::testing::ValuesIn(resize_cases), [](auto const& info) { return std::string(info.param.name); });

TEST(Resize, NarrowThenWideIsLossless)
{
    Harness h({ 20, 5 }, with_scrollback(100));
    std::string text = "\x1b[31mred\x1b[m plain \xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 tail of a long line";
    h.feed(text + "\r\nsecond");
    std::string before = h.all();
    for (std::size_t columns : { 7u, 3u, 2u, 13u, 20u })
        h.terminal.resize({ columns, 5 });
    EXPECT_EQ(h.all(), before);
    EXPECT_EQ(h.terminal.grid()[h.terminal.topmost_line()].view(Column { 0 }).fg, Color::named(NamedColor::Red));
}

// Regression: a narrowing that wrapped the blanks before the cursor onto a row of their own
// dropped them, and the cursor came back after widening on the text before them: a prompt's
// closing blank was gone, and what the user typed next joined the prompt.
TEST(Resize, NarrowAndWideKeepsTheBlanksBeforeTheCursor)
{
    Harness h({ 80, 24 }, with_scrollback(100));
    h.feed("out\r\n~/proj/abc > ");
    h.terminal.resize({ 12, 24 });
    h.terminal.resize({ 80, 24 });
    h.feed("Z");
    EXPECT_EQ(h.screen(), "out\n~/proj/abc > Z");
}

// Narrowing and widening back, in any steps, leaves the cursor in its column and the cells
// before it on its row as they were, blanks included: what comes next is written where it
// would have been. Content, sizes and the resize kind are drawn from a fixed seed.
TEST(Resize, WidthRoundTripsKeepTheCursorAndWhatPrecedesIt)
{
    std::uint32_t seed = 71;
    auto next = [&](std::uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    char const* const pieces[] = { "word", "x", " ", "   ", "\r\n", "\xe4\xb8\xad", "\x1b[3C", "e\xcc\x81", "\x1b[K" };
    auto before_cursor = [](Harness const& h) {
        std::string text;
        Point const at = h.cursor();
        h.terminal.grid()[at.line].append_text(text, Column { 0 }, at.column);
        return text;
    };
    for (int round = 0; round < 2000; ++round) {
        std::size_t const columns = 8 + next(40);
        std::size_t const lines = 2 + next(8);
        Harness h({ columns, lines }, with_scrollback(1000));
        std::string input;
        for (std::uint32_t i = 0, count = next(30); i < count; ++i)
            input += pieces[next(std::size(pieces))];
        // Most prompts end in blanks.
        input += std::string(next(4), ' ');
        h.feed(input);
        std::string const text = before_cursor(h);
        Column const column = h.cursor().column;
        std::string steps;
        for (std::uint32_t i = 0, count = 1 + next(3); i < count; ++i) {
            std::size_t const narrower = 2 + next(static_cast<std::uint32_t>(columns - 2));
            auto const history = next(2) == 0 ? Terminal::HistoryRewrap::Now : Terminal::HistoryRewrap::Later;
            h.terminal.resize({ narrower, lines }, history);
            steps += " " + std::to_string(narrower);
        }
        h.terminal.resize({ columns, lines });
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(columns) + "x" + std::to_string(lines)
                     + " through" + steps + ", input: " + input);
        ASSERT_EQ(h.cursor().column, column);
        ASSERT_EQ(before_cursor(h), text);
    }
}

// A resize drops the blank rows it does not need at the bottom, below the cursor, those that end
// a soft-wrapped line among them (trailing blanks written past a row's end). The line must still
// end, keeping its text: a last row left soft-wrapped would join it to whatever comes next. The
// cursor keeps its row and column.
struct LineEndCase {
    char const* name;
    Size before;
    std::string_view input;
    Size after;
    std::string_view text;  // history and screen
    std::string_view wraps; // a row that soft-wraps is 'w', one that ends its line '.'
    std::int32_t line;
    std::size_t column;
};

void PrintTo(LineEndCase const& c, std::ostream* os) { *os << c.name; }

// clang-format off
LineEndCase const line_end_cases[] = {
    {"CursorOnTrailingBlanksThatWrap", {2, 7}, "abcd   \x1b[3;1H",   {2, 1}, "ab\ncd",   "ww.",    0, 0},
    {"CursorOnTheTextBeforeThem",      {2, 7}, "abcd   \x1b[2;2H",   {2, 1}, "ab\ncd",   "w.",     0, 1},
    {"CursorBelowTheLine",             {2, 7}, "abcd   \r\n\n",    {2, 1}, "ab\ncd",   "www...", 0, 0},
    // The rewrapped line pushes the cursor into the history, and blank rows at the bottom go to
    // bring it back.
    {"NarrowerLiftsTheCursor",         {4, 4}, "abcd         \x1b[H", {2, 4}, "ab\ncd",  "www.",   0, 0},
};
// clang-format on

class ResizeLineEnd : public ::testing::TestWithParam<LineEndCase> { };

TEST_P(ResizeLineEnd, KeepsTheLineEnded)
{
    auto const& c = GetParam();
    Harness h(c.before, with_scrollback(100));
    h.feed(c.input);
    h.terminal.resize(c.after);
    std::string wraps;
    for (auto line = h.terminal.topmost_line(); line <= h.terminal.bottommost_line(); line += 1)
        wraps += h.terminal.grid()[line].wrapped() ? 'w' : '.';
    EXPECT_EQ(h.all(), c.text);
    EXPECT_EQ(wraps, c.wraps);
    EXPECT_EQ(h.cursor(), (Point { Line { c.line }, Column { c.column } }));
}

INSTANTIATE_TEST_SUITE_P(Vt, ResizeLineEnd, ::testing::ValuesIn(line_end_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// A resize may rewrap only the lines the screen needs and take the older history in later, in
// slices: the screen must be right at once, and once every slice is in, the grid must be what a
// full rewrap makes of the same steps, whatever came between (output, another resize, a
// filling or cleared history, a full resize).
struct DeferredStep {
    enum Kind { Feed, Resize, ResizeNow, Rewrap, Scrollback } kind;
    std::string text = {};
    Size size = {};
    std::size_t rows = 0;
};

struct DeferredCase {
    char const* name;
    std::size_t scrollback;
    std::vector<DeferredStep> steps;
};

void PrintTo(DeferredCase const& c, std::ostream* os) { *os << c.name; }

// Lines of 1 to 70 cells, some with colours, wide characters, combining marks and a link.
std::string varied_history(int lines)
{
    std::string out;
    for (int i = 0; i < lines; ++i) {
        int const length = 1 + (i * 37) % 70;
        std::string line = std::to_string(i) + ":";
        for (int c = 0; static_cast<int>(line.size()) < length; ++c) {
            switch ((i + c) % 11) {
            case 3: line += "\x1b[31mr\x1b[m"; break;
            case 5: line += "\xe4\xb8\xad"; break;
            case 7: line += "e\xcc\x81"; break;
            case 9: line += "\x1b]8;;https://example.com/\x1b\\l\x1b]8;;\x1b\\"; break;
            default: line += static_cast<char>('a' + c % 26);
            }
        }
        out += line + "\r\n";
    }
    return out;
}

std::string const deferred_history = varied_history(80);

using Step = DeferredStep;
DeferredCase const deferred_cases[] = {
    { "Narrower", 1000, { { Step::Resize, {}, { 17, 5 } }, { Step::Rewrap, {}, {}, 3 } } },
    { "WiderAndTaller", 1000, { { Step::Resize, {}, { 45, 9 } }, { Step::Rewrap, {}, {}, 7 } } },
    { "AgainWhileWaiting", 1000,
      { { Step::Resize, {}, { 17, 5 } }, { Step::Rewrap, {}, {}, 4 }, { Step::Resize, {}, { 23, 3 } },
        { Step::Resize, {}, { 9, 6 } } } },
    { "OutputWhileWaiting", 1000,
      { { Step::Resize, {}, { 17, 5 } }, { Step::Feed, "more\r\nand more output\r\n" }, { Step::Rewrap, {}, {}, 5 },
        { Step::Feed, "last" } } },
    { "FullResizeTakesThemFirst", 1000,
      { { Step::Resize, {}, { 17, 5 } }, { Step::Rewrap, {}, {}, 2 }, { Step::ResizeNow, {}, { 26, 5 } } } },
    { "ClearedWhileWaiting", 1000, { { Step::Resize, {}, { 17, 5 } }, { Step::Feed, "\x1b[3J" } } },
    // The waiting rows are older than any in the history: they go first, not its oldest.
    { "HistoryFillsWhileWaiting", 150, { { Step::Resize, {}, { 12, 5 } }, { Step::Feed, varied_history(40) } } },
    // Rows dropped for good do not come back above a gap when the limit rises.
    { "HistoryFillsThenTheLimitRises", 150,
      { { Step::Resize, {}, { 12, 5 } }, { Step::Feed, varied_history(60) }, { Step::Scrollback, {}, {}, 1000 } } },
    { "LimitFallsWhileWaiting", 1000,
      { { Step::Resize, {}, { 12, 5 } }, { Step::Scrollback, {}, {}, 20 }, { Step::Scrollback, {}, {}, 1000 } } },
    { "LimitCutsTheRowsTakenIn", 150,
      { { Step::Resize, {}, { 12, 5 } }, { Step::Feed, varied_history(4) }, { Step::Rewrap, {}, {}, 9 } } },
};

class DeferredHistory : public ::testing::TestWithParam<DeferredCase> { };

TEST_P(DeferredHistory, EndsAsAFullRewrap)
{
    auto const& c = GetParam();
    Harness full({ 30, 5 }, with_scrollback(c.scrollback));
    Harness later({ 30, 5 }, with_scrollback(c.scrollback));
    for (auto* h : { &full, &later })
        h->feed(deferred_history).feed("prompt$ \x1b[31mtyped");
    auto picture = [](Harness const& h) {
        std::string wrapped;
        for (auto line = h.terminal.topmost_line(); line <= h.terminal.bottommost_line(); line += 1)
            wrapped += h.terminal.grid()[line].wrapped() ? 'w' : '.';
        return h.all() + "\n" + wrapped + "\ncursor " + std::to_string(h.cursor().line.value) + ","
            + std::to_string(h.cursor().column.value);
    };
    bool deferred = false;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        auto const& step = c.steps[i];
        switch (step.kind) {
        case Step::Feed:
            full.feed(step.text);
            later.feed(step.text);
            break;
        case Step::Resize:
            full.terminal.resize(step.size);
            later.terminal.resize(step.size, Terminal::HistoryRewrap::Later);
            deferred = deferred || later.terminal.has_deferred_history();
            break;
        case Step::ResizeNow:
            full.terminal.resize(step.size);
            later.terminal.resize(step.size);
            break;
        case Step::Rewrap: {
            // Rows taken in above leave every absolute line where it was: a prompt recorded by
            // its line meanwhile keeps it.
            auto const top = later.terminal.main_grid().absolute(Line { 0 });
            later.terminal.rewrap_deferred_history(step.rows);
            EXPECT_EQ(later.terminal.main_grid().absolute(Line { 0 }), top) << "step " << i;
            break;
        }
        case Step::Scrollback:
            for (auto* h : { &full, &later }) {
                Options options = h->terminal.options();
                options.scrollback_lines = step.rows;
                h->terminal.set_options(options);
            }
            break;
        }
        EXPECT_EQ(later.screen(), full.screen()) << "step " << i;
        EXPECT_EQ(later.cursor(), full.cursor()) << "step " << i;
        EXPECT_EQ(later.terminal.main_grid().history_extras_bytes(), recount_history_extras(later.terminal.main_grid()))
            << "step " << i;
    }
    EXPECT_TRUE(deferred) << "the case rewrapped everything at once";
    auto const top = later.terminal.main_grid().absolute(Line { 0 });
    while (later.terminal.rewrap_deferred_history(5)) { }
    EXPECT_EQ(later.terminal.main_grid().absolute(Line { 0 }), top);
    EXPECT_FALSE(later.terminal.has_deferred_history());
    EXPECT_EQ(picture(later), picture(full));
    EXPECT_EQ(later.terminal.main_grid().history_extras_bytes(), recount_history_extras(later.terminal.main_grid()));
}

INSTANTIATE_TEST_SUITE_P(Vt, DeferredHistory, ::testing::ValuesIn(deferred_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Resize, AlternateScreenIsCutNotReflowed)
{
    Harness h({ 10, 4 }, with_scrollback(100));
    h.feed("mainline12\x1b[?1049h\x1b[Habcdefghij");
    h.terminal.resize({ 5, 4 });
    EXPECT_EQ(h.screen(), "abcde");
    h.feed("\x1b[?1049l");
    EXPECT_EQ(h.screen(), "mainl\nine12");
}

TEST(Resize, NewColumnsGetTabStops)
{
    Harness h({ 10, 4 });
    h.terminal.resize({ 30, 4 });
    h.feed("\t\t\tX");
    EXPECT_EQ(h.cursor().column.value, 25u);
}

// As in xterm, a narrower screen hides tab stops without forgetting them, and columns never
// shown before get the stops of the last reset or clear of all stops.
TEST(Resize, TabStopsOutliveANarrowerScreen)
{
    Harness h({ 20, 4 });
    h.feed("\x1b[3g\x1b[5G\x1bH\x1b[13G\x1bH\x1b[17G\x1bH");
    h.terminal.resize({ 8, 4 });
    h.terminal.resize({ 30, 4 });
    h.feed("\r");
    std::vector<std::size_t> stops;
    for (int i = 0; i < 4; ++i)
        stops.push_back(h.feed("\t").cursor().column.value);
    EXPECT_EQ(stops, (std::vector<std::size_t> { 4, 12, 16, 29 }));
}

TEST(Resize, NewColumnsGetTheStopsOfTheLastReset)
{
    Harness h({ 10, 4 });
    h.feed("\x1b[3g");
    h.terminal.resize({ 30, 4 });
    EXPECT_EQ(h.feed("\t").cursor().column.value, 29u);
    h.feed("\x1b" "c");
    h.terminal.resize({ 40, 4 });
    EXPECT_EQ(h.feed("\x1b[30G\t").cursor().column.value, 32u);
}

TEST(Resize, SizesAreClamped)
{
    Harness h({ 10, 4 });
    h.feed("\xe4\xb8\xad\xe6\x96\x87");
    h.terminal.resize({ 0, 0 });
    EXPECT_EQ(h.terminal.columns(), 2u);
    EXPECT_EQ(h.terminal.screen_lines(), 1u);
    h.feed("abc\xe4\xb8\xad");
    h.terminal.resize({ 70'000, 2 });
    EXPECT_EQ(h.terminal.columns(), Grid::max_screen);
    // An absurd history setting is clamped instead of overflowing the ring's arithmetic.
    Options options;
    options.scrollback_lines = std::numeric_limits<std::size_t>::max();
    h.terminal.set_options(options);
    std::size_t before = h.terminal.history_size();
    h.feed("\x1b[2;1H\n\n\nx");
    EXPECT_EQ(h.terminal.history_size(), before + 3);
}

}
}
