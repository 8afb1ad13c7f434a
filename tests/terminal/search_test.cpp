// The pane's search: the pattern built from a query and the options, and search steps against a
// terminal fed real output.
#include "terminal/search.hpp"

#include "../vt/support.hpp"

#include <gtest/gtest.h>

namespace quorvex::terminal {
namespace {

struct PatternCase {
    // Becomes the test's name suffix through the lambda at the instantiation, so it must be unique
    // in the table and hold only letters, digits or underscores.
    std::string_view name;
    bool regex, case_sensitive, whole_word;
    std::string_view query, pattern;
};

// Expected patterns are compared character for character. Each one opens with an explicit case
// flag, (?i) or (?-i). For the whole-word case, a+ is first escaped to a\+ and then put in a group
// between two ASCII word boundaries.
constexpr PatternCase pattern_cases[] = {
    { "LiteralEscapesTheFourteen", false, false, false, "$()*+.?[\\]^{|}", "(?i)\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\]\\^\\{\\|\\}" },
    { "LiteralKeepsDashHashAndBlank", false, false, false, "-# x", "(?i)-# x" },
    { "RegexIsUsedAsTyped", true, false, false, "a.b", "(?i)a.b" },
    { "CaseSensitive", false, true, false, "Ab", "(?-i)Ab" },
    { "WholeWordWrapsInAsciiBoundaries", false, false, true, "a+", "(?i)(?-u:\\b)(?:a\\+)(?-u:\\b)" },
};

class SearchPattern : public ::testing::TestWithParam<PatternCase> { };

TEST_P(SearchPattern, IsBuiltFromQueryAndOptions)
{
    auto const& c = GetParam();
    PaneSearch options;
    options.regex = c.regex;
    options.case_sensitive = c.case_sensitive;
    options.whole_word = c.whole_word;
    EXPECT_EQ(search_regex(options, c.query), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(Search, SearchPattern, ::testing::ValuesIn(pattern_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// One step of a freshly opened scrollback bar.
std::optional<vt::Match> first_match(vt::Terminal& terminal, PaneSearch search, std::string query)
{
    // `search` is a copy, so the caller's options stay as they were, and the new bar holds no
    // current match to go on from.
    search.bar = SearchBar { std::move(query), std::nullopt, false, SearchMode::Scrollback };
    // Going left from the origin finds the match nearest the end first. With the regex a.b on "a.b
    // axb" both words match, and column 4 is the answer rather than 0.
    search_step(search, terminal, vt::Direction::Left, SearchFrom::Origin);
    return search.bar->current;
}

struct MatchCase {
    std::string_view name;
    bool regex, case_sensitive, whole_word;
    std::string_view screen, query;
    // Counts cells, not bytes: é takes two bytes but one cell, so the foo after it starts at
    // column 1. nullopt means that no match is expected.
    std::optional<std::size_t> column; // of the match on line 0
};

constexpr MatchCase match_cases[] = {
    { "LiteralDotIsADot", false, false, false, "axb a.b", "a.b", 4 },
    { "RegexDotIsAnyCharacter", true, false, false, "a.b axb", "a.b", 4 },
    { "WholeWordSkipsFoobar", false, false, true, "foo foobar", "foo", 0 },
    { "WordBoundaryIsAscii", false, false, true, "\xc3\xa9" "foo", "foo", 1 },
    { "CaseInsensitiveMatchesUpper", false, false, false, "ABC", "abc", 0 },
    { "CaseSensitiveDoesNot", false, true, false, "ABC", "abc", std::nullopt },
};

class SearchMatch : public ::testing::TestWithParam<MatchCase> { };

TEST_P(SearchMatch, FollowsTheOptions)
{
    auto const& c = GetParam();
    vt::test::Harness h({ 20, 3 });
    h.feed(c.screen);
    PaneSearch options;
    options.regex = c.regex;
    options.case_sensitive = c.case_sensitive;
    options.whole_word = c.whole_word;
    auto const match = first_match(h.terminal, options, std::string(c.query));
    if (!c.column) {
        EXPECT_FALSE(match);
        return;
    }
    ASSERT_TRUE(match);
    EXPECT_EQ(match->start, (vt::Point { vt::Line { 0 }, vt::Column { *c.column } }));
}

INSTANTIATE_TEST_SUITE_P(Search, SearchMatch, ::testing::ValuesIn(match_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// Twenty numbered lines on a screen of four: lines 1..16 in the scrollback.
class SearchSteps : public ::testing::Test {
protected:
    SearchSteps()
    {
        for (int i = 1; i <= 20; ++i)
            h.feed("n" + std::to_string(i) + (i < 20 ? "\r\n" : ""));
        search.bar = SearchBar { "n1", std::nullopt, false, SearchMode::Scrollback };
    }
    // Steps build on each other: each leaves its result in the bar, and SearchFrom::CurrentMatch
    // goes on from there.
    std::optional<vt::Match> step(vt::Direction direction, SearchFrom from)
    {
        search_step(search, h.terminal, direction, from);
        return search.bar->current;
    }
    static vt::Line line_of(int number) { return vt::Line { number - 17 }; } // n20 is line 3

    vt::test::Harness h { { 10, 4 } };
    PaneSearch search;
};

TEST_F(SearchSteps, EnterWalksToOlderMatchesAndWrapsToTheNewest)
{
    // "n1" occurs in n1, n10..n19; from the bottom right corner the nearest backward is n19.
    auto match = step(vt::Direction::Left, SearchFrom::Origin);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->start.line, line_of(19));
    EXPECT_EQ(h.terminal.display_offset(), 0u) << "a match on the screen does not scroll";
    ASSERT_TRUE(h.terminal.selection());
    EXPECT_EQ(h.terminal.selection_to_string(), "n1");

    // n2 to n9 do not contain "n1", so the step after n10 lands on n1, and the one after that
    // wraps to n19.
    for (int number : { 18, 17, 16, 15, 14, 13, 12, 11, 10, 1, 19 }) {
        match = step(vt::Direction::Left, SearchFrom::CurrentMatch);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->start.line, line_of(number)) << number;
        // n16 is line -1, so the offset is 2 + 1 = 3: the view then starts at line -3 and shows
        // the match in its third row.
        if (number == 16) { // above the view: centred (offset 4 / 2 - line)
            EXPECT_EQ(h.terminal.display_offset(), static_cast<std::size_t>(2 - line_of(16).value));
        }
    }
    match = step(vt::Direction::Right, SearchFrom::CurrentMatch);
    EXPECT_EQ(match->start.line, line_of(1)) << "shift-enter wraps from the newest to the oldest";
}

// Regression: a match in the oldest cell was found again by every Enter instead of wrapping.
TEST_F(SearchSteps, StepsWrapAtTheCornersOfTheBuffer)
{
    // Leaves just two matches, n1 in the oldest line and n20 in the newest, since the boundary
    // rules out n10 to n19. Each step left must therefore alternate between them.
    search.bar->query = "n1\\b|n20";
    search.regex = true;
    auto match = step(vt::Direction::Left, SearchFrom::Origin);
    EXPECT_EQ(match->start, (vt::Point { line_of(20), vt::Column { 0 } }));
    match = step(vt::Direction::Left, SearchFrom::CurrentMatch);
    EXPECT_EQ(match->start, (vt::Point { line_of(1), vt::Column { 0 } }));
    match = step(vt::Direction::Left, SearchFrom::CurrentMatch);
    EXPECT_EQ(match->start, (vt::Point { line_of(20), vt::Column { 0 } }));
}

TEST_F(SearchSteps, AnOffsetThatCannotCentreIsClampedToTheHistory)
{
    search.bar->query = "n1\\b";
    search.regex = true;
    auto match = step(vt::Direction::Left, SearchFrom::Origin);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->start.line, line_of(1));
    // Centring n1 on line -16 would take an offset of 2 + 16 = 18, but the history has only 16
    // lines.
    EXPECT_EQ(h.terminal.display_offset(), h.terminal.history_size());
}

TEST_F(SearchSteps, EmptyOrBrokenPatternClearsMatchAndSelection)
{
    // Makes a match and a selection first, so that the checks below see them being cleared.
    ASSERT_TRUE(step(vt::Direction::Left, SearchFrom::Origin));
    search.regex = true;
    // An unclosed group is an error only as a regex; a literal search would escape it.
    search.bar->query = "(";
    EXPECT_FALSE(step(vt::Direction::Left, SearchFrom::Origin));
    EXPECT_TRUE(search.bar->invalid);
    EXPECT_FALSE(h.terminal.selection());

    // A valid query resets the invalid flag and selects again, which gives the empty query below
    // something to clear.
    search.bar->query = "n2";
    ASSERT_TRUE(step(vt::Direction::Left, SearchFrom::Origin));
    EXPECT_FALSE(search.bar->invalid);
    search.bar->query.clear();
    EXPECT_FALSE(step(vt::Direction::Left, SearchFrom::Origin));
    EXPECT_FALSE(h.terminal.selection());
}

// Unlike an empty or broken pattern, a valid one that finds nothing resets the current match but
// leaves the earlier selection in place.
TEST_F(SearchSteps, NoMatchKeepsTheSelection)
{
    ASSERT_TRUE(step(vt::Direction::Left, SearchFrom::Origin));
    search.bar->query = "zz";
    EXPECT_FALSE(step(vt::Direction::Left, SearchFrom::Origin));
    EXPECT_TRUE(h.terminal.selection());
}

}
}
