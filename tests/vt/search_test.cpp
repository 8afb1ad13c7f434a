// Regular-expression search over the screen and its history.

#include "support.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

constexpr Point at(std::int32_t line, std::size_t column) { return { Line { line }, Column { column } }; }

struct TranslateCase {
    std::string_view pattern;
    std::string_view translated;
};

TEST(Search, TranslatesWhatRe2SpellsOtherwise)
{
    TranslateCase const cases[] = {
        { "(?-u:\\b)(?:foo)(?-u:\\b)", "\\b(?:foo)\\b" },
        { "(?-u:\\B)x", "\\Bx" },
        { "(?-u:\\w+)", "(?:\\w+)" },
        { "(?i)abc", "(?i)abc" },
        { "(?-i)abc", "(?-i)abc" },
        { "\\(?-u:\\b)", "\\(?-u:\\b)" },
        { "[(?-u:\\b)]", "[(?-u:\\b)]" },
        { "[]](?-u:\\b)", "[]]\\b" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(translate_pattern(c.pattern), c.translated) << c.pattern;
}

TEST(Search, InvalidPatternIsRefused)
{
    EXPECT_FALSE(RegexSearch::create("((").has_value());
    EXPECT_FALSE(RegexSearch::create("(?P<x").has_value());
    EXPECT_TRUE(RegexSearch::create("(?i)a.b").has_value());
}

struct SearchCase {
    char const* name;
    std::string_view pattern;
    Point origin;
    Direction direction;
    std::optional<Match> expected;
};

void PrintTo(SearchCase const& c, std::ostream* os) { *os << c.name; }

// Ten columns, four screen lines, history above:
//   -3 "alpha"
//   -2 "beta Alpha"
//   -1 "foobar foo"   soft-wrapped into
//    0 "d"            ("foobar food")
//    1 "x"
//    2 "gamma alph"
//    3 "a end"        ("gamma alpha end", soft-wrapped)
constexpr std::string_view text = "alpha\r\nbeta Alpha\r\nfoobar food\r\nx\r\ngamma alpha end";

auto constexpr Back = Direction::Left;
auto constexpr Fwd = Direction::Right;

// clang-format off
SearchCase const cases[] = {
    {"BackwardFromBottomFindsNearest", "(?i)alpha",  at(3, 9),  Back, Match {at(2, 6), at(3, 0)}},
    {"MatchCrossesSoftWrap",           "alpha",      at(3, 9),  Back, Match {at(2, 6), at(3, 0)}},
    {"CaseSensitiveSkipsCapital",      "(?-i)Alpha", at(3, 9),  Back, Match {at(-2, 5), at(-2, 9)}},
    {"CaseInsensitiveFindsCapital",    "(?i)ALPHA",  at(2, 5),  Back, Match {at(-2, 5), at(-2, 9)}},
    {"BackwardAtOriginIncluded",       "alpha",      at(-3, 0), Back, Match {at(-3, 0), at(-3, 4)}},
    {"BackwardWrapsToBottom",          "gamma",      at(-3, 0), Back, Match {at(2, 0), at(2, 4)}},
    {"ForwardFromTop",                 "foo",        at(-3, 0), Fwd,  Match {at(-1, 0), at(-1, 2)}},
    {"ForwardSkipsBeforeOrigin",       "foo",        at(-1, 1), Fwd,  Match {at(-1, 7), at(-1, 9)}},
    {"ForwardWrapsToTop",              "alpha",      at(3, 1),  Fwd,  Match {at(-3, 0), at(-3, 4)}},
    {"WholeWordSkipsPrefix",           "(?-u:\\b)(?:foo)(?-u:\\b)", at(3, 9), Back, std::nullopt},
    {"WholeWordMatches",               "(?-u:\\b)(?:food)(?-u:\\b)", at(3, 9), Back, Match {at(-1, 7), at(0, 0)}},
    {"NoMatch",                        "zzz",        at(0, 0),  Fwd,  std::nullopt},
    {"OnlyMatchIsFoundAfterWrapping",  "^x$",        at(1, 5),  Fwd,  Match {at(1, 0), at(1, 0)}},
    {"EmptyMatchesAreSkipped",         "q*",         at(0, 0),  Fwd,  std::nullopt},
};
// clang-format on

class SearchNext : public ::testing::TestWithParam<SearchCase> { };

TEST_P(SearchNext, Finds)
{
    Options options;
    options.scrollback_lines = 100;
    Harness h({ 10, 4 }, options);
    h.feed(text);
    ASSERT_EQ(h.all(), "alpha\nbeta Alpha\nfoobar foo\nd\nx\ngamma alph\na end");
    auto regex = RegexSearch::create(GetParam().pattern);
    ASSERT_TRUE(regex.has_value());
    EXPECT_EQ(h.terminal.search_next(*regex, GetParam().origin, GetParam().direction), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Vt, SearchNext, ::testing::ValuesIn(cases), [](auto const& info) { return std::string(info.param.name); });

TEST(Search, WideAndCombiningCharactersMapToTheirCells)
{
    Harness h({ 10, 4 });
    h.feed("a\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81x");
    auto wide = RegexSearch::create("\xe6\x96\x87");
    EXPECT_EQ(h.terminal.search_next(*wide, at(0, 0), Direction::Right), (Match { at(0, 3), at(0, 3) }));
    auto combined = RegexSearch::create("e\xcc\x81x");
    EXPECT_EQ(h.terminal.search_next(*combined, at(0, 0), Direction::Right), (Match { at(0, 6), at(0, 7) }));
}

TEST(Search, LineLimitStopsEarly)
{
    Options options;
    options.scrollback_lines = 100;
    Harness h({ 10, 4 }, options);
    h.feed("needle\r\n1\r\n2\r\n3\r\n4\r\n5");
    auto regex = RegexSearch::create("needle");
    EXPECT_FALSE(h.terminal.search_next(*regex, at(3, 0), Direction::Left, 3).has_value());
    EXPECT_TRUE(h.terminal.search_next(*regex, at(3, 0), Direction::Left, 10).has_value());
}


// A search bar's steps reuse what earlier steps learnt about the history; every answer must equal
// a fresh search's. Steps type a query forward and back (literal steps that grow narrow the
// previous pattern), switch to patterns with anchors and word boundaries, and change the history
// between steps: output that adds and drops rows, a resize that rewraps them, a cleared history.
TEST(Search, IndexedSearchEqualsFreshSearch)
{
    Options options;
    options.scrollback_lines = 3000;
    Harness h({ 24, 6 }, options);
    auto feed_lines = [&](int from, int count) {
        std::string out;
        for (int i = from; i < from + count; ++i) {
            out += "row " + std::to_string(i);
            if (i % 7 == 0)
                out += " wraps past the edge of the screen " + std::to_string(i * 3);
            if (i % 250 == 5 || i == 2600)
                out += " Marker-" + std::to_string(i);
            if (i % 11 == 0) // wide and non-ASCII characters take the index's own text path
                out += " \u4e2d\u6587\u00fc" + std::to_string(i);
            out += "\r\n";
        }
        h.feed(out);
    };
    feed_lines(0, 1400);

    enum class Change { None, Output, Resize, ClearHistory };
    struct Step {
        std::string_view pattern;
        bool narrows;
        Change before;
    };
    Step const steps[] = {
        { "(?i)m", false, Change::None },
        { "(?i)ma", true, Change::None },
        { "(?i)mar", true, Change::None },
        { "(?i)marker-5", true, Change::None },
        { "(?i)marker-50", true, Change::None },
        { "(?i)marker-505", true, Change::None },
        { "(?i)marker-1005", false, Change::None },
        { "(?i)marker-10", false, Change::None },   // the query shrank
        { "(?i)marker-5\\b", false, Change::Output }, // near the top, then dropped with the output
        { "(?i)marker-2600", false, Change::None }, // arrived with the output
        { "(?-i)^row \\d*77\\b", false, Change::None },
        { "(?i)\u6587\u00dc\\d*13\\b", false, Change::None },
        { "(?i)marker-\\d+$", false, Change::Resize },
        { "(?i)marker-2005", false, Change::None },
        { "(?i)(?-m:^row 14)", false, Change::None },
        { "(?i)marker-1255", false, Change::Resize },
        { "(?i)marker", false, Change::ClearHistory },
        { "(?i)markers", true, Change::None },
    };
    int next_row = 1400;
    SearchIndex index;
    for (auto const& step : steps) {
        switch (step.before) {
        case Change::None: break;
        case Change::Output: feed_lines(next_row, 1300); next_row += 1300; break;
        case Change::Resize: h.terminal.resize({ h.terminal.columns() == 24 ? 80U : 24U, 6 }); break;
        case Change::ClearHistory: h.feed("\x1b[3J"); feed_lines(next_row, 700); next_row += 700; break;
        }
        auto regex = RegexSearch::create(step.pattern);
        ASSERT_TRUE(regex.has_value()) << step.pattern;
        index.set_pattern(translate_pattern(step.pattern), step.narrows);
        auto const top = h.terminal.topmost_line().value;
        auto const bottom = h.terminal.bottommost_line().value;
        Point const origins[] = { at(bottom, 23), at(top, 0), at((top + bottom) / 2, 3), at(top + 300, 0) };
        for (auto origin : origins) {
            for (auto direction : { Direction::Left, Direction::Right }) {
                auto fresh = h.terminal.search_next(*regex, origin, direction);
                EXPECT_EQ(h.terminal.search_next(*regex, origin, direction, std::nullopt, &index), fresh)
                    << step.pattern << " from " << origin.line.value << (direction == Direction::Left ? " back" : " on");
            }
        }
    }
    EXPECT_GT(index.kept_blocks(), 0U);
}

// A search read in slices (a few rows, a few hundred, or just what one look at a passed deadline
// allows) ends in the match of one whole search, with and without the index, both ways, from the
// screen, the middle and the top of the history, for a far match, a near one, one on the origin's
// own line and none at all.
TEST(Search, SlicedSearchEqualsWholeSearch)
{
    Options options;
    options.scrollback_lines = 5000;
    Harness h({ 24, 6 }, options);
    std::string out;
    for (int i = 0; i < 3000; ++i) {
        out += "row " + std::to_string(i);
        if (i % 9 == 0)
            out += " wraps past the edge of the screen";
        if (i == 12 || i == 2990 || i == 1501)
            out += " needle-" + std::to_string(i);
        out += "\r\n";
    }
    h.feed(out);
    struct Slice {
        char const* name;
        SearchLimit limit;
    };
    Slice const slices[] = {
        { "one row", { 1 } },
        { "37 rows", { 37 } },
        { "700 rows", { 700 } },
        { "a passed deadline", { SearchLimit {}.rows, std::chrono::steady_clock::now() } },
    };
    std::string_view const patterns[] = { "needle-12\\b", "(?i)NEEDLE", "^row 1500$", "absent", "row 2999" };
    auto const top = h.terminal.topmost_line().value;
    auto const bottom = h.terminal.bottommost_line().value;
    Point const origins[] = { at(bottom, 23), at((top + bottom) / 2, 5), at(top, 0) };
    for (auto pattern : patterns) {
        auto regex = RegexSearch::create(pattern);
        ASSERT_TRUE(regex.has_value()) << pattern;
        for (auto origin : origins) {
            for (auto direction : { Direction::Left, Direction::Right }) {
                auto const whole = h.terminal.search_next(*regex, origin, direction);
                for (auto const& slice : slices) {
                    for (bool indexed : { false, true }) {
                        SearchIndex index;
                        index.set_pattern(translate_pattern(pattern), false);
                        auto progress = h.terminal.search_begin(origin, direction);
                        SearchOutcome outcome;
                        int calls = 0;
                        do {
                            outcome = h.terminal.search_resume(*regex, progress, slice.limit, indexed ? &index : nullptr);
                        } while (outcome.status == SearchStatus::Unfinished && ++calls < 100000);
                        EXPECT_EQ(outcome.status, whole ? SearchStatus::Found : SearchStatus::NotFound);
                        EXPECT_EQ(outcome.match, whole) << pattern << " from " << origin.line.value
                                                        << (direction == Direction::Left ? " back" : " on") << " in slices of "
                                                        << slice.name << (indexed ? " with the index" : "");
                    }
                }
            }
        }
    }
}

// Between two slices output may scroll the screen and drop the oldest history: the search goes
// on from the same text, finds the far match where it now is, and reads no dropped row; a resize
// that rewraps the history makes it stale.
TEST(Search, SlicedSearchFollowsOutputBetweenSlices)
{
    Options options;
    options.scrollback_lines = 1000;
    Harness h({ 20, 4 }, options);
    auto feed_rows = [&](int from, int count, std::string const& tag) {
        std::string out;
        for (int i = from; i < from + count; ++i)
            out += tag + std::to_string(i) + "\r\n";
        h.feed(out);
    };
    feed_rows(0, 100, "old ");
    feed_rows(0, 1, "needle ");
    feed_rows(0, 600, "row ");
    auto regex = RegexSearch::create("needle|gone");
    ASSERT_TRUE(regex.has_value());
    auto const bottom = at(h.terminal.bottommost_line().value, 19);

    // Toward older lines: 300 new rows arrive after the first slice; the needle moved up by 300.
    auto progress = h.terminal.search_begin(bottom, Direction::Left);
    ASSERT_EQ(h.terminal.search_resume(*regex, progress, { 50 }).status, SearchStatus::Unfinished);
    feed_rows(600, 300, "row ");
    auto outcome = h.terminal.search_resume(*regex, progress, {});
    ASSERT_EQ(outcome.status, SearchStatus::Found);
    EXPECT_EQ(outcome.match, h.terminal.search_next(*regex, bottom, Direction::Left));

    // Toward newer lines from the top: the rows about to be read are dropped (the needle too)
    // and the output holds "gone", which the search must not find as if it stood where the
    // dropped rows were.
    progress = h.terminal.search_begin(at(h.terminal.topmost_line().value, 0), Direction::Right);
    ASSERT_EQ(h.terminal.search_resume(*regex, progress, { 5 }).status, SearchStatus::Unfinished);
    feed_rows(0, 400, "new ");
    feed_rows(0, 1, "gone ");
    outcome = h.terminal.search_resume(*regex, progress, {});
    ASSERT_EQ(outcome.status, SearchStatus::Found);
    EXPECT_EQ(h.line(outcome.match->start.line.value), "gone 0");

    auto absent = RegexSearch::create("absent");
    ASSERT_TRUE(absent.has_value());
    progress = h.terminal.search_begin(bottom, Direction::Left);
    ASSERT_EQ(h.terminal.search_resume(*absent, progress, { 5 }).status, SearchStatus::Unfinished);
    h.terminal.resize({ 13, 4 });
    EXPECT_EQ(h.terminal.search_resume(*absent, progress, {}).status, SearchStatus::Stale);
}

// A search toward older lines steps over a block without a match at once; the step must land on
// the row just above the block. Runs of one-row lines as long as a block put every match at a
// block's edge, and stepping from match to match crosses every edge.
TEST(Search, SteppingOverBlocksWithoutMatchStopsAtTheirEdge)
{
    Options options;
    options.scrollback_lines = 3000;
    Harness h({ 20, 4 }, options);
    auto const rows = static_cast<int>(SearchIndex::block_rows);
    std::string out;
    for (int i = 0; i < rows * 6 + 10; ++i)
        out += ((i / rows) % 2 == 1 ? "hit " : "miss ") + std::to_string(i) + "\r\n";
    h.feed(out);
    auto regex = RegexSearch::create("(?i)hit");
    ASSERT_TRUE(regex.has_value());
    SearchIndex index;
    index.set_pattern(translate_pattern("(?i)hit"), false);
    Point origin = at(h.terminal.bottommost_line().value, 19);
    for (int step = 0; step < 8; ++step) {
        auto const fresh = h.terminal.search_next(*regex, origin, Direction::Left);
        ASSERT_TRUE(fresh.has_value());
        ASSERT_EQ(h.terminal.search_next(*regex, origin, Direction::Left, std::nullopt, &index), fresh) << "step " << step;
        // On to the next older match: from the row above this run of matches.
        origin = at(fresh->start.line.value - rows, 19);
    }
}

// History rows that lose their marks to the rare-data budget read differently ("a", a mark, "b"
// becomes "ab"): a search index that kept their text from before must read them again.
TEST(Search, HistoryThatLostItsMarksIsReadAgain)
{
    Options options;
    options.scrollback_lines = 3000;
    Harness h({ 20, 4 }, options);
    // The marked rows fill the first block and part of the second, which plain rows complete.
    std::string marked;
    for (int i = 0; i < 300; ++i)
        marked += "a\xcc\x81" "b\r\n";
    for (int i = 0; i < 400; ++i)
        marked += "zz\r\n";
    h.feed(marked);
    auto regex = RegexSearch::create("ab");
    ASSERT_TRUE(regex.has_value());
    SearchIndex index;
    index.set_pattern(translate_pattern("ab"), false, "ab");
    Point const origin = at(h.terminal.bottommost_line().value, 19);
    ASSERT_FALSE(h.terminal.search_next(*regex, origin, Direction::Left, std::nullopt, &index).has_value());

    options.history_extras_budget = 16 << 10;
    h.terminal.set_options(options);
    std::string other;
    for (int i = 0; i < 100; ++i)
        other += "c\xcc\x81\r\n";
    h.feed(other);
    auto const fresh = h.terminal.search_next(*regex, origin, Direction::Left);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(h.terminal.search_next(*regex, origin, Direction::Left, std::nullopt, &index), fresh);
}

// Blocks read ahead rule a plain-text query out by their pairs of neighbouring characters; a
// block must never be ruled out where the pattern matches: capitals on either side, one
// character, a word search, and a Kelvin sign that RE2 folds to k (its block has no pairs).
TEST(Search, BlocksRuledOutByCharacterPairsEqualFreshSearch)
{
    Options options;
    options.scrollback_lines = 3000;
    Harness h({ 20, 4 }, options);
    std::string out;
    for (int i = 0; i < 1500; ++i) {
        out += "row " + std::to_string(i);
        if (i == 300)
            out += " Needle here";
        if (i == 900)
            out += " \u212aelvin";
        if (i == 1200)
            out += " quiet";
        out += "\r\n";
    }
    h.feed(out);
    SearchIndex index;
    ASSERT_TRUE(index.build_ahead(h.terminal.grid(), std::chrono::steady_clock::time_point::max()));
    struct Query {
        std::string_view pattern, literal;
    };
    Query const queries[] = {
        { "(?i)needle", "needle" },
        { "(?i)NEEDLE", "NEEDLE" },
        { "(?-i)Needle", "Needle" },
        { "(?i)kelvin", "kelvin" },
        { "(?i)q", "q" },
        { "(?i)(?-u:\\b)(?:needle)(?-u:\\b)", "needle" },
        { "(?i)w 1", "w 1" },
        { "(?i)zq", "zq" },
    };
    for (auto const& query : queries) {
        auto regex = RegexSearch::create(query.pattern);
        ASSERT_TRUE(regex.has_value()) << query.pattern;
        index.set_pattern(translate_pattern(query.pattern), false, query.literal);
        auto const bottom = h.terminal.bottommost_line().value;
        for (auto origin : { at(bottom, 19), at(h.terminal.topmost_line().value, 0) }) {
            for (auto direction : { Direction::Left, Direction::Right }) {
                auto const fresh = h.terminal.search_next(*regex, origin, direction);
                EXPECT_EQ(h.terminal.search_next(*regex, origin, direction, std::nullopt, &index), fresh)
                    << query.pattern << " from " << origin.line.value;
            }
        }
    }
}

// A long history keeps its text in shared chunks of a few megabytes; answers must not change when
// blocks share a chunk, or when output drops the blocks at the top.
TEST(Search, LongHistorySearchedFromSharedChunksEqualsFreshSearch)
{
    Options options;
    options.scrollback_lines = 9000;
    Harness h({ 40, 4 }, options);
    auto feed_lines = [&](int from, int count) {
        std::string out;
        for (int i = from; i < from + count; ++i)
            out += std::to_string(i) + (i % 997 == 3 ? " Marker\r\n" : "\r\n");
        h.feed(out);
    };
    feed_lines(0, 9500);
    SearchIndex index;
    ASSERT_TRUE(index.build_ahead(h.terminal.grid(), std::chrono::steady_clock::time_point::max()));
    auto regex = RegexSearch::create("(?i)^1\\d* marker");
    ASSERT_TRUE(regex.has_value());
    for (int round = 0; round < 2; ++round) {
        index.set_pattern(translate_pattern("(?i)^1\\d* marker"), false);
        Point origin = at(h.terminal.bottommost_line().value, 39);
        for (int step = 0; step < 3; ++step) {
            auto const fresh = h.terminal.search_next(*regex, origin, Direction::Left);
            ASSERT_TRUE(fresh.has_value());
            ASSERT_EQ(h.terminal.search_next(*regex, origin, Direction::Left, std::nullopt, &index), fresh)
                << "round " << round << ", step " << step;
            // On from the line above the match, round to the bottom past the top.
            origin = at(fresh->start.line.value - 1, 39);
            if (origin.line < h.terminal.topmost_line())
                origin = at(h.terminal.bottommost_line().value, 39);
        }
        feed_lines(9500, 3000); // drops the oldest third of the history and its blocks
    }
}

// A row without combining marks is read through a shortcut that takes eight cells at a time;
// its text must equal the cell-by-cell reading's. Rows of several widths, each ending in its own
// place relative to a group of eight, with coloured blanks (text) and default ones (trimmed)
// inside and after the text, wide characters, and lines that wrap.
TEST(Search, RowTextIsTheSameReadEightCellsAtATime)
{
    for (std::size_t columns : { 7U, 8U, 9U, 16U, 23U }) {
        Harness h({ columns, 30 });
        std::string out;
        for (std::size_t end = 0; end <= columns; ++end)
            out += std::string(end, 'x').replace(0, std::min<std::size_t>(end, 3), std::min<std::size_t>(end, 3), '.')
                + "\r\n";
        out += "ab   cd\r\n";                                // default blanks inside the text
        out += "ab\x1b[41m   \x1b[m\r\n";                   // coloured blanks end it
        out += "a\x1b[42m\x1b[K\x1b[m\r\n";                // erased in colour to the end
        out += "\u4e2d\u6587 wide \u00fc\r\n";              // characters of two cells and of two bytes
        out += std::string(columns * 2 + 3, 'w') + "\r\n"; // wraps over three rows
        h.feed(out);
        auto const& grid = h.terminal.grid();
        auto const bottom = grid.bottommost_line();
        for (Line line = grid.topmost_line(); line <= bottom; line += 1) {
            std::string quick, by_cell;
            std::vector<TextCell> cells;
            Line const last = append_logical_line(grid, line, bottom, quick, nullptr);
            EXPECT_EQ(append_logical_line(grid, line, bottom, by_cell, &cells), last);
            EXPECT_EQ(quick, by_cell) << columns << " columns, line " << line.value;
            line = last;
        }
    }
}

// The block filter must not be used where a whole-text anchor would see a block as one text.
TEST(Search, BlockFilterRefusesWholeTextAnchors)
{
    EXPECT_TRUE(block_filter_is_sound("(?i)^foo$"));
    EXPECT_TRUE(block_filter_is_sound("(?i:x)(?m)y"));
    EXPECT_FALSE(block_filter_is_sound("\\Afoo"));
    EXPECT_FALSE(block_filter_is_sound("foo\\z"));
    EXPECT_FALSE(block_filter_is_sound("(?i-m)^foo"));
    EXPECT_FALSE(block_filter_is_sound("(?-m:^foo)"));
}

}
}
