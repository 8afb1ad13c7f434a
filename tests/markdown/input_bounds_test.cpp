/*
 * Holds the markdown input limits in place. Parameterized cases feed small documents to
 * bound_document, which must escape just the markers past a limit or return no value when nothing
 * needs escaping. Two further tests go through rendering: very deep quotes must give small output,
 * and render_within must give either exactly the text of render or the error for the limit it ran
 * into. Documents are generated by repeat and sections, so the counts in the code are the limits
 * being tested.
 */
#include "markdown/input_bounds.hpp"

#include "markdown/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace quorvex::markdown {
namespace {

std::string repeat(std::string_view piece, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

struct BoundCase {
    char const* name;
    std::string document;
    std::optional<std::string> expected; // none: left as it is
};

// The expected texts fix the limits: 32 nested quotes and list items together, 128 image openers
// in a paragraph, 128 table columns. With 40 quote markers, 32 stay, a backslash precedes the 33rd
// and the last 7 need none, since they are then plain text. A row of 128 cells with outer pipes
// has 129 pipes, so of the 131 in the 130-column case the last two are escaped.
std::vector<BoundCase> const bound_cases = {
    { "QuotesPastTheDepth", repeat(">", 40) + " a", repeat(">", 32) + "\\" + repeat(">", 8) + " a" },
    { "QuotesAndItemsCountTogether", repeat("> ", 20) + repeat("- ", 12) + "* a",
      repeat("> ", 20) + repeat("- ", 12) + "\\* a" },
    { "OrderedMarkerEscapedAtItsDelimiter", repeat("1. ", 32) + "12) x", repeat("1. ", 32) + "12\\) x" },
    { "RuleAtTheDepthStaysARule", repeat("> ", 32) + "- - -", std::nullopt },
    { "CarriageReturnEndsALine", "a\r" + repeat(">", 33) + " b", "a\r" + repeat(">", 32) + "\\> b" },
    { "FencedCodeLeftAlone", "```\n" + repeat(">", 40) + "\n" + repeat("![", 200) + "\n```\n", std::nullopt },
    { "ImagesPastTheCount", repeat("![a](b) ", 130), repeat("![a](b) ", 128) + "!\\[a](b) !\\[a](b) " },
    { "ParagraphSpansLines", repeat("![\n", 129), repeat("![\n", 128) + "!\\[\n" },
    { "BlankLineEndsTheCount", repeat("![", 128) + "\n\n" + repeat("![", 128), std::nullopt },
    { "EscapedOpenersAreText", repeat("\\![", 200), std::nullopt },
    { "TableRowsCountAlone", "| a |\n|---|\n" + repeat("| " + repeat("![x](y)", 100) + " |\n", 3), std::nullopt },
    { "DelimiterUnderAnotherHeaderIsNoTable", "| a | b |\n|---|\n" + repeat("![x](y)", 100) + "\n" + repeat("![x](y)", 29),
      "| a | b |\n|---|\n" + repeat("![x](y)", 100) + "\n" + repeat("![x](y)", 28) + "!\\[x](y)" },
    { "TableAtTheWidthStaysATable", repeat("|a", 128) + "|\n" + repeat("|-", 128) + "|\n" + repeat("|b", 128) + "|\n", std::nullopt },
    { "WiderTableIsAParagraph", repeat("|a", 130) + "|\n" + repeat("|-", 130) + "|\n",
      repeat("|a", 129) + repeat("\\|a", 1) + "\\|\n" + repeat("|-", 129) + "\\|-\\|\n" },
    { "LongRowOfANarrowTable", "|a|\n|-|\n" + repeat("x|", 131), "|a|\n|-|\n" + repeat("x|", 128) + repeat("x\\|", 3) },
    { "EscapedPipesAreNoCells", repeat("a\\|", 300), std::nullopt },
    // Short rows under a wide header: cmark-gfm pads each to the header's width.
    { "PaddingPastTheBytesIsAParagraph", repeat("|a", 128) + "|\n" + repeat("|-", 128) + "|\n" + repeat("b\n", 40),
      repeat("|a", 128) + "|\n|\\" + repeat("-|", 128).substr(0) + "\n" + repeat("b\n", 40) },
    { "FullRowsKeepTheirTable", repeat("|a", 128) + "|\n" + repeat("|-", 128) + "|\n" + repeat(repeat("|b", 128) + "|\n", 40), std::nullopt },
    { "BlankLineEndsTheRows", "|a|b|c|d|\n|-|-|-|-|\n" + repeat("c\n", 100) + "\n" + repeat("d\n", 5000), std::nullopt },
};

class BoundDocument : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundDocument, EscapesOnlyPastTheBounds)
{
    // Both sides compare as optionals, so returning an unchanged copy of the document fails a case
    // that expects no value.
    EXPECT_EQ(bound_document(GetParam().document), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Markdown, BoundDocument, ::testing::ValuesIn(bound_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// Catches nesting without bound: 50,000 quotes drew 50,000 bars on every line (hundreds of MB).
TEST(BoundDocument, DeepQuotesRenderSmall)
{
    // The 2000 plain lines continue the quoted paragraph without markers of their own, so each
    // would repeat the bars of every open level.
    auto const rendered = render(repeat(">", 50000) + " a\n" + repeat("b\n", 2000), 80);
    EXPECT_LT(rendered.text.size(), 2u << 20);
    EXPECT_EQ(std::count(rendered.text.begin(), rendered.text.end(), '>'), 50000 - 32) << "the deeper markers are text";
}

// Each section mixes a heading, inline markup, a link and a list, and its number makes it
// distinct, so lost or reordered pieces would show in a text comparison.
std::string sections(std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += "## Section " + std::to_string(i) + "\n\nSome *text* with a [link](https://example.org).\n\n- a\n- b\n\n";
    return out;
}

TEST(RenderWithin, GivesTheSameTextOrNothing)
{
    using namespace std::chrono_literals;
    auto const document = sections(400);
    auto const later = std::chrono::steady_clock::now() + 60s;
    // Both ways of splitting the work must obey the same contract: one thread with piece size 0,
    // and four threads with pieces of 1024.
    for (auto const options : { PieceOptions { .piece_size = 0, .threads = 1 }, PieceOptions { .piece_size = 1024, .threads = 4 } }) {
        auto const whole = render(document, 80, options);
        auto const within = render_within(document, 80, { later, 1u << 30 }, options);
        ASSERT_TRUE(within.has_value());
        EXPECT_EQ(within->text, whole.text);

        // The deadline has already passed while the size limit is ample, so Time is the one error
        // that fits; the next call reverses this, with a minute left but room for half the text.
        auto const late = render_within(document, 80, { std::chrono::steady_clock::now() - 1s, 1u << 30 }, options);
        EXPECT_EQ(late, std::unexpected(RenderOverrun::Time));
        auto const large = render_within(document, 80, { later, whole.text.size() / 2 }, options);
        EXPECT_EQ(large, std::unexpected(RenderOverrun::Size));
    }
}

}
}
