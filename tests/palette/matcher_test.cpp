#include "palette/matcher.hpp"

#include "sys/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace quorvex::palette {
namespace {

struct ScoreCase {
    char const* name;
    std::string_view query;
    std::string_view candidate;
    std::optional<FuzzyMatch> expected;
};

FuzzyMatch match(std::int32_t score, std::vector<std::size_t> positions)
{
    return { score, std::move(positions) };
}

ScoreCase const score_cases[] = {
    { "Adjacent", "ab", "ab", match(34, { 0, 1 }) },
    { "SeparatorGap", "ab", "a_b", match(31, { 0, 2 }) },
    { "InnerGaps", "ab", "xaxb", match(19, { 1, 3 }) },
    { "WrongOrder", "ab", "ba", std::nullopt },
    { "WordStartsThenRun", "gst", "git status", match(46, { 0, 4, 5 }) },
    { "WordStarts", "gs", "git status", match(28, { 0, 4 }) },
    { "AfterSlash", "fb", "foo/bar.rs", match(28, { 0, 4 }) },
    { "CamelCaseIsInner", "fb", "FooBar", match(24, { 0, 3 }) },
    { "LeftmostOfEqualCells", "a", "banana", match(10, { 1 }) },
    { "LengthCost", "abc", "abcdefghijklmnop", match(50, { 0, 1, 2 }) },
    { "EmptyQuery", "", "anything", match(0, {}) },
    { "BlankQuery", " \t\xE3\x80\x80", "anything", match(0, {}) },
    { "EmptyQueryEmptyCandidate", "", "", match(0, {}) },
    { "EmptyCandidate", "a", "", std::nullopt },
    { "QueryBlanksDropped", "Git St", "git status", match(84, { 0, 1, 2, 4, 5 }) },
    { "CapitalInQuery", "AB", "ab", match(34, { 0, 1 }) },
    { "CapitalInCandidate", "ab", "AB", match(34, { 0, 1 }) },
    { "AccentedCapitalQuery", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9",
        match(34 + 18, { 0, 1, 2 }) },
    { "AccentedCapitalCandidate", "\xC3\xA9", "x\xC3\x89", match(10, { 1 }) },
    { "AccentIsNotIgnored", "e", "\xC3\xA9", std::nullopt },
    // Positions are characters: "日本/ab" has 'a' at character 3 (byte 7).
    { "PositionsCountCharacters", "ab", "\xE6\x97\xA5\xE6\x9C\xAC/ab", match(34, { 3, 4 }) },
    // A non-ASCII letter makes the next character inner; a non-letter symbol starts a word.
    { "AfterAccentedLetter", "b",
        "\xC3\xA9"
        "b",
        match(10, { 1 }) },
    { "AfterEmDash", "b",
        "x\xE2\x80\x94"
        "b",
        match(16, { 2 }) },
    // U+0130 lowercases to i + U+0307 in the query; a candidate folds it to i alone.
    { "DottedCapitalIMatchesSequence", "\xC4\xB0", "xi\xCC\x87", match(28, { 1, 2 }) },
    { "DottedCapitalIInCandidate", "\xC4\xB0", "\xC4\xB0", std::nullopt },
    { "DottedCapitalIFoldsToI", "i", "\xC4\xB0", match(16, { 0 }) },
    // Consecutive must be strictly better than the gap to win: here 'a b' at columns 2,3 (run)
    // beats column 0 plus a gap.
    { "RunBeatsEarlierStart", "ab", "a-ab", match(16 + 18 + 0, { 2, 3 }) },
};

class MatcherScore : public ::testing::TestWithParam<ScoreCase> { };

TEST_P(MatcherScore, ReproducesScoreAndPositions)
{
    Matcher matcher(GetParam().query);
    EXPECT_EQ(matcher.score(GetParam().candidate), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Palette, MatcherScore, ::testing::ValuesIn(score_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Matcher, PreparesQuery)
{
    EXPECT_EQ(Matcher("Git St").query(), U"gitst");
    EXPECT_EQ(Matcher("\xC4\xB0x").query(), U"i\u0307x");
    EXPECT_EQ(Matcher("a\xC2\xA0"
                      "b\xE2\x80\xA8")
                  .query(),
        U"ab");
}

TEST(Matcher, ScratchReuseDoesNotLeakBetweenCandidates)
{
    // A long candidate leaves larger scratch lists behind; the next, shorter one must score as it
    // would on a fresh matcher (stale cells past its band would otherwise feed the running best).
    Matcher reused("abc");
    ASSERT_TRUE(reused.score("xxxxxxxxaxxxxbxxxxxxxxxcxxxxxxxxxxxxxxxxxxxxxabc"));
    for (std::string_view candidate : { "a/b/c", "abc", "xaxbxc", "cab", "ab" })
        EXPECT_EQ(reused.score(candidate), Matcher("abc").score(candidate)) << candidate;
}

TEST(Matcher, HugeMatricesFallBackToLeftmostPlacement)
{
    // Query 1100 × band 1101 cells passes the bound; the leftmost placement is all one run here,
    // so its score is also the best one: 16 + 1099 × (10 + 8) − 2200 / 8.
    std::string const query(1100, 'a');
    std::string const candidate(2200, 'a');
    Matcher matcher(query);
    auto const result = matcher.score(candidate);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->score, 16 + 1099 * 18 - 275);
    ASSERT_EQ(result->positions.size(), 1100u);
    EXPECT_EQ(result->positions.back(), 1099u);
}

TEST(Matcher, WideBandsWithFewCellsStayExact)
{
    // Each query character's band is 2102 columns wide (over two million cells in all), but only
    // about half a million hold a matching character: the best placement, in the second run
    // after "/", must still win over the leftmost one.
    std::string query;
    for (int i = 0; i < 500; ++i)
        query += "ab";
    std::string const candidate = "x" + query + std::string(1100, 'x') + "/" + query;
    Matcher matcher(query);
    auto const result = matcher.score(candidate);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->positions.front(), 2102u);
    EXPECT_EQ(result->score, 16 + 999 * 18 - 3102 / 8);
}

// The rules written out directly over the full matrix, with an explicit search over earlier
// columns instead of the running best and the band; the matcher must agree on every input.
std::optional<FuzzyMatch> reference_score(
    std::u32string const& query, std::u32string const& candidate)
{
    if (query.empty())
        return FuzzyMatch { 0, {} };
    std::size_t const q = query.size(), n = candidate.size();
    auto const folded = [&](std::size_t c) { return sys::unicode::to_lowercase(candidate[c]); };
    auto const bonus = [&](std::size_t c) {
        if (c == 0)
            return 16;
        char32_t const before = candidate[c - 1];
        return sys::unicode::is_alphabetic(before) || sys::unicode::is_numeric(before) ? 10 : 16;
    };
    constexpr long unset = std::numeric_limits<long>::min();
    std::vector<std::vector<long>> score(q, std::vector<long>(n, unset));
    std::vector<std::vector<std::size_t>> back(q, std::vector<std::size_t>(n, 0));
    for (std::size_t c = 0; c < n; ++c) {
        if (folded(c) == query[0])
            score[0][c] = bonus(c);
    }
    for (std::size_t k = 1; k < q; ++k) {
        for (std::size_t c = k; c < n; ++c) {
            if (folded(c) != query[k])
                continue;
            long gap = unset;
            std::size_t gap_from = 0;
            for (std::size_t from = 0; from + 2 <= c; ++from) {
                if (score[k - 1][from] == unset)
                    continue;
                long const value = score[k - 1][from] + bonus(c) - long(c - from - 1);
                if (gap == unset || value > gap)
                    gap = value, gap_from = from;
            }
            long const consecutive
                = score[k - 1][c - 1] == unset ? unset : score[k - 1][c - 1] + bonus(c) + 8;
            if (consecutive != unset && (gap == unset || consecutive > gap))
                score[k][c] = consecutive, back[k][c] = c - 1;
            else if (gap != unset)
                score[k][c] = gap, back[k][c] = gap_from;
        }
    }
    long best = unset;
    std::size_t end = 0;
    for (std::size_t c = 0; c < n; ++c) {
        if (score[q - 1][c] != unset && (best == unset || score[q - 1][c] > best))
            best = score[q - 1][c], end = c;
    }
    if (best == unset)
        return std::nullopt;
    FuzzyMatch result { static_cast<std::int32_t>(best - long(n / 8)),
        std::vector<std::size_t>(q) };
    for (std::size_t k = q; k-- > 0;) {
        result.positions[k] = end;
        end = back[k][end];
    }
    return result;
}

TEST(Matcher, AgreesWithFullMatrixOnRandomInputs)
{
    std::u32string const alphabet = U"abAB_/ \u00E9";
    std::mt19937 random(12345);
    auto const random_text = [&](std::size_t max_length) {
        std::u32string text(random() % (max_length + 1), U'a');
        for (char32_t& cp : text)
            cp = alphabet[random() % alphabet.size()];
        return text;
    };
    auto const utf8 = [](std::u32string const& text) {
        std::string out;
        for (char32_t cp : text)
            sys::unicode::append_utf8(out, cp);
        return out;
    };
    int matched = 0;
    for (int round = 0; round < 4000; ++round) {
        std::u32string query = random_text(4);
        std::erase(query, U' ');
        std::transform(query.begin(), query.end(), query.begin(), sys::unicode::to_lowercase);
        std::u32string const candidate = random_text(40);
        Matcher matcher(utf8(query));
        auto const expected = reference_score(query, candidate);
        matched += expected.has_value();
        ASSERT_EQ(matcher.score(utf8(candidate)), expected)
            << utf8(query) << " in " << utf8(candidate);
    }
    EXPECT_GT(matched, 500);
}

}
}
