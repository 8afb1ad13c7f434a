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

}
}
