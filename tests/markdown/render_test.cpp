/*
 * Renders small Markdown documents and compares the output with exact terminal text, escape
 * sequences and box-drawing characters included. Most tests go through render_lines, which renders
 * and splits the result into lines; those that also need the stored code blocks or the raw size
 * call render directly. A table of golden cases covers single constructs at 80 columns, and the
 * separate tests after it cover what depends on width: wrapping, frames, tables and centering.
 * Because styles are compared byte for byte, a change in the order of escapes or in a redundant
 * reset fails here even where the screen would look the same.
 */
#include "markdown/render.hpp"

#include "markdown/ansi_text.hpp"
#include "markdown/copy_link.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::markdown {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Lines = std::vector<std::string>;

// Takes text that is empty or ends in a newline. The newline ends a line rather than separating
// two, so "a\n\nb\n" gives "a", "" and "b" with no empty fourth entry, and empty text gives no
// lines.
Lines lines_of(std::string const& text)
{
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto const end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

Lines render_lines(std::string_view document, std::size_t width = 80)
{
    auto const rendered = render(document, width);
    // A document may render to nothing, as one holding just a comment does; otherwise the last
    // line needs its newline too, which lines_of counts on.
    EXPECT_TRUE(rendered.text.empty() || rendered.text.ends_with('\n'));
    return lines_of(rendered.text);
}

// Box-drawing characters take several bytes in UTF-8, so std::string(n, c) cannot repeat them;
// this repeats a whole byte sequence.
std::string repeat(std::string_view piece, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

// The dim vertical line of quotes, tables and code frames, with its own reset. It has to stay
// above golden_cases: both are built during static initialization, in order of definition, and the
// table's strings are made from it.
std::string const bar = "\x1b[2m\u2502\x1b[0m";

// --- Blocks and inline styles --------------------------------------------------------------------

struct GoldenCase {
    char const* name;
    std::string_view document;
    // The lines without their newlines. An entry "IGNORED" accepts any text at its place but still
    // counts towards the number of lines.
    Lines expected;
};

// A reset ends all styles at once, so closing an inner style writes the reset and then opens the
// outer ones again: in NestedStylesContinue the end of "both" gives \x1b[0m\x1b[1m. The padding in
// FrontMatterIsYaml follows from its top border: 2 + 6 for " yaml " + 8 for " ⧉ copy " + 2 is 18
// columns, so the code row is 2 + 4 for "a: 1" + 11 spaces + 1.
GoldenCase const golden_cases[] = {
    { "HeadingThenParagraph", "# Title\n\ntext", { "\x1b[1m\x1b[4mTitle\x1b[0m", "", "text" } },
    { "HeadingLevels", "## Two\n### Three\n#### Four",
      { "\x1b[1m\x1b[36mTwo\x1b[0m", "", "\x1b[1m\x1b[33mThree\x1b[0m", "", "\x1b[1mFour\x1b[0m" } },
    { "Emphasis", "*a* **b** ~~c~~ `d`",
      { "\x1b[3ma\x1b[0m \x1b[1mb\x1b[0m \x1b[9mc\x1b[0m \x1b[36md\x1b[0m" } },
    { "NestedStylesContinue", "**bold *both* bold**",
      { "\x1b[1mbold \x1b[3mboth\x1b[0m\x1b[1m bold\x1b[0m" } },
    { "TightList", "- a\n- b", { "  \u2022 a", "  \u2022 b" } },
    { "LooseList", "- a\n\n- b", { "  \u2022 a", "", "  \u2022 b" } },
    { "EmptyItem", "-", { "  \u2022 " } },
    { "TaskItems", "- [x] done\n- [ ] open", { "  \u2611 done", "  \u2610 open" } },
    { "OrderedTaskHasNoBox", "1. [ ] x", { "  1. x" } },
    { "OrderedNumbersCount", "3. a\n4. b", { "  3. a", "  4. b" } },
    { "NestedList", "- one\n  - two", { "  \u2022 one", "    \u2022 two" } },
    { "Alert", "> [!WARNING]\n> text",
      { bar + " \x1b[1m\x1b[33mWarning\x1b[0m", bar + " text" } },
    { "AlertNote", "> [!note]\n> n", { bar + " \x1b[1m\x1b[34mNote\x1b[0m", bar + " n" } },
    // The marker's paragraph holds nothing else and is dropped from the tree.
    { "AlertMarkerAlone", "> [!TIP]\n>\n> n", { bar + " \x1b[1m\x1b[32mTip\x1b[0m", bar + " n" } },
    { "QuoteBlankLineKeepsBar", "> a\n>\n> b", { bar + " a", bar, bar + " b" } },
    { "LinkShowsTarget", "[text](docs/a.md)",
      { "\x1b[4mtext\x1b[0m \x1b[2m(docs/a.md)\x1b[0m" } },
    { "LinkRepeatingTarget", "[https://x.org](https://x.org)", { "\x1b[4mhttps://x.org\x1b[0m" } },
    { "Autolink", "<https://x.org>", { "\x1b[4mhttps://x.org\x1b[0m" } },
    { "AnchorLink", "[a](#anchor)", { "\x1b[4ma\x1b[0m" } },
    { "MailtoSameText", "[me](mailto:me)", { "\x1b[4mme\x1b[0m" } },
    { "MailtoOtherText", "[x](mailto:y)", { "\x1b[4mx\x1b[0m \x1b[2m(mailto:y)\x1b[0m" } },
    { "Image", "![logo](a.png)", { "\x1b[3m[image: logo]\x1b[0m" } },
    { "ImageWithoutAlt", "![](a.png)", { "\x1b[3m[image]\x1b[0m" } },
    { "ImageInLink", "[![b](i.png)](https://x.org)",
      { "\x1b[4m\x1b[3m[image: b]\x1b[0m\x1b[4m\x1b[0m \x1b[2m(https://x.org)\x1b[0m" } },
    { "Footnote", "x[^1]\n\n[^1]: note",
      { "x\x1b[2m[1]\x1b[0m", "", "\x1b[2m[1]\x1b[0m note" } },
    { "DefinitionList", "Term\n: meaning", { "\x1b[1mTerm\x1b[0m", "    meaning" } },
    { "FrontMatterIsYaml", "---\na: 1\n---\ntext",
      { "\x1b[2m\u256d\u2500\x1b[0m yaml \x1b[2m\x1b[0m\x1b]8;;quorvex-copy:0\x1b\\ \u29c9 copy \x1b]8;;\x1b\\\x1b[2m\u2500\u256e\x1b[0m",
        "\x1b[2m\u2502\x1b[0m \x1b[34ma\x1b[0m: \x1b[33m1\x1b[0m" + std::string(11, ' ') + "\x1b[2m\u2502\x1b[0m", "IGNORED", "", "text" } },
    { "EscapeAndTab", "a\x1b[31mb\tc", { "a\u241B[31mb    c" } },
    { "HardBreak", "a  \nb", { "a", "b" } },
};

class Golden : public ::testing::TestWithParam<GoldenCase> { };

TEST_P(Golden, RendersExactLines)
{
    auto const& c = GetParam();
    auto const lines = render_lines(c.document);
    // Stops the test on a different count, since the loop below indexes expected by the position
    // in lines.
    ASSERT_EQ(lines.size(), c.expected.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (c.expected[i] != "IGNORED")
            EXPECT_EQ(lines[i], c.expected[i]) << "line " << i;
}

// The case name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Markdown, Golden, ::testing::ValuesIn(golden_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// At a real width of 5 each word would stand alone. At 20 the first four words take 19 columns,
// and a fifth would make 24.
TEST(Markdown, WidthBelowTwentyRendersAtTwenty)
{
    auto const lines = render_lines("aaaa bbbb cccc dddd eeee ffff", 5);
    EXPECT_THAT(lines, ElementsAre("aaaa bbbb cccc dddd", "eeee ffff"));
}

// Thirty quote levels of two columns each take 60, far over the width of 20, yet the text still
// gets 10: "aaaa bbbb" takes 9 and " cccc" would make 14. Such lines are therefore wider than the
// requested width.
TEST(Markdown, DeepPrefixesKeepTenFreeColumns)
{
    std::string document(30, '>');
    document += " aaaa bbbb cccc";
    auto const lines = render_lines(document, 20);
    ASSERT_EQ(lines.size(), 2u);
    auto const prefix = repeat(bar + " ", 30);
    EXPECT_EQ(lines[0], prefix + "aaaa bbbb");
    EXPECT_EQ(lines[1], prefix + "cccc");
}

// The bold left open has to be reset before the line ends, and must not be opened again in the
// next paragraph.
TEST(Markdown, UnclosedHtmlStyleEndsAtTheNextBlock)
{
    auto const lines = render_lines("a <b>bold\n\nplain");
    EXPECT_THAT(lines, ElementsAre("a \x1b[1mbold\x1b[0m", "", "plain"));
}

// Emphasis nested thousands deep renders in about its own length (every close wrote all the
// styles still open: the square of the depth), and the text inside keeps the outer styles.
TEST(Markdown, DeeplyNestedEmphasisCostsItsLength)
{
    auto const document = repeat("*", 4000) + "a b" + repeat("*", 4000);
    auto const rendered = render(document, 80);
    // The document is 8003 bytes, so the limit is about 256 kB. Writing thousands of open styles
    // at each of thousands of closes would run to many megabytes.
    EXPECT_LT(rendered.text.size(), 32 * document.size()) << rendered.text.size();
    EXPECT_NE(rendered.text.find("\x1b[1ma b\x1b[0m"), std::string::npos);
    // Closing "c" resets and reopens the two styles still open, outermost first: italic, then
    // bold. Closing the bold part then reopens just the italic.
    EXPECT_THAT(render_lines("*a **b *c* d** e*"),
                ElementsAre("\x1b[3ma \x1b[1mb \x1b[3mc\x1b[0m\x1b[3m\x1b[1m d\x1b[0m\x1b[3m e\x1b[0m"));
}

// --- Rules, tables, code blocks --------------------------------------------------------------------

TEST(Markdown, RuleIsFortyWideOrTheFreeWidth)
{
    // The three cases are the cap of 40, the free width of 22 - 2 = 20 beside one bar, and the
    // floor of 10 where twenty bars already take 40 columns.
    EXPECT_THAT(render_lines("---", 80), ElementsAre("\x1b[2m" + repeat("\u2500", 40) + "\x1b[0m"));
    EXPECT_THAT(render_lines("> ---", 22), ElementsAre(bar + " \x1b[2m" + repeat("\u2500", 20) + "\x1b[0m"));
    std::string deep(20, '>');
    EXPECT_THAT(render_lines(deep + " ---", 20), ElementsAre(repeat(bar + " ", 20) + "\x1b[2m" + repeat("\u2500", 10) + "\x1b[0m"));
}

TEST(Markdown, SmallTable)
{
    // cmark-gfm reads "- | -" as a list item, so the delimiter row has two dashes per column.
    auto const lines = render_lines("a | b\n-- | --\n1 | 2");
    std::string const d = "\x1b[2m";
    std::string const r = "\x1b[0m";
    // Each column is one character plus a space on either side, so 3 + 3 and three borders make 9.
    // Body cells end in a reset even though they open no style.
    EXPECT_THAT(lines, ElementsAre(d + "\u250c\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2510" + r,
                                   bar + " \x1b[1ma" + r + " " + bar + " \x1b[1mb" + r + " " + bar,
                                   d + "\u251c\u2500\u2500\u2500\u253c\u2500\u2500\u2500\u2524" + r,
                                   bar + " 1" + r + " " + bar + " 2" + r + " " + bar,
                                   d + "\u2514\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2518" + r));
    for (auto const& line : lines)
        EXPECT_EQ(display_width(line), 9u);
}

TEST(Markdown, TableAlignmentPadding)
{
    auto const lines = render_lines("| right | center |\n|--:|:-:|\n| a | b |");
    EXPECT_EQ(lines[3], bar + "     a\x1b[0m " + bar + "   b\x1b[0m    " + bar);
}

TEST(Markdown, WideTableShrinksTheRightmostWidestColumnFirst)
{
    // Free width 22: avail = 22 - 7 = 15 for two columns of 10.
    auto const lines = render_lines("| aaaaaaaaaa | bbbbbbbbbb |\n|-|-|\n| x | y |", 22);
    // The 7 are three borders and four padding spaces. Taking one column at a time from the
    // rightmost widest goes 10/10, 10/9, 9/9, 9/8, 8/8, 8/7, which sums to 15; with padding the
    // border runs are 10 and 9.
    EXPECT_EQ(lines[0], "\x1b[2m\u250c" + repeat("\u2500", 10) + "\u252c" + repeat("\u2500", 9) + "\u2510\x1b[0m");
    for (auto const& line : lines)
        EXPECT_LE(display_width(line), 22u);
}

TEST(Markdown, TooManyColumnsFallBackToPlainLines)
{
    // Borders and padding for four columns would take 5 + 8 = 13 of the 20. The plain form has no
    // outer frame and leaves the header unstyled.
    auto const lines = render_lines("a|b|c|d\n-|-|-|-\n1|2|3|4", 20);
    EXPECT_THAT(lines, ElementsAre("a " + bar + " b " + bar + " c " + bar + " d", "1 " + bar + " 2 " + bar + " 3 " + bar + " 4"));
}

TEST(Markdown, CodeBlockFrameAndCopyLink)
{
    // The first block's top border sets its width: 2 + 12 for the label + 8 for the copy link + 2
    // is 24, which leaves 20 for code. The unknown language keeps the code uncoloured, so its row
    // can be compared as plain text. The number in each copy link is the block's index in
    // code_blocks.
    auto const rendered = render("```nosuchlang\na = 1\n```\n\n```\nsecond\n```", 80);
    auto const lines = lines_of(rendered.text);
    EXPECT_THAT(rendered.code_blocks, ElementsAre("a = 1", "second"));
    ASSERT_EQ(lines.size(), 7u);
    auto const label = std::string(" nosuchlang ");
    EXPECT_EQ(lines[0], "\x1b[2m\u256d\u2500\x1b[0m" + label + "\x1b[2m\x1b[0m\x1b]8;;quorvex-copy:0\x1b\\ \u29c9 copy \x1b]8;;\x1b\\\x1b[2m\u2500\u256e\x1b[0m");
    EXPECT_EQ(lines[1], bar + " a = 1" + std::string(20 - 5, ' ') + " " + bar);
    EXPECT_EQ(lines[2], "\x1b[2m\u2570" + repeat("\u2500", 22) + "\u256f\x1b[0m");
    EXPECT_NE(lines[4].find("quorvex-copy:1"), std::string::npos);
    // A block without a language has no label, not even its spaces.
    EXPECT_TRUE(lines[4].starts_with("\x1b[2m\u256d\u2500\x1b[0m\x1b[2m"));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(display_width(lines[i]), 24u);
}

TEST(Markdown, EmptyCodeBlockHasOnlyItsBorders)
{
    // An empty block still takes an entry in code_blocks, so the numbers of later copy links stay
    // in step.
    auto const rendered = render("```\n```", 80);
    EXPECT_EQ(lines_of(rendered.text).size(), 2u);
    EXPECT_THAT(rendered.code_blocks, ElementsAre(""));
}

TEST(Markdown, LongCodeLinesAreCutKeepingLeadingSpaces)
{
    // The frame takes 4 of 24 columns, so the 42 columns of code are cut into 20, 20 and 2. The
    // indent counts towards the first row, leaving 18 for the x's, and the stored block keeps the
    // line uncut for copying.
    auto const rendered = render("```\n  " + std::string(40, 'x') + "\n```", 24);
    auto const lines = lines_of(rendered.text);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], bar + "   " + std::string(18, 'x') + " " + bar);
    EXPECT_EQ(lines[2], bar + " " + std::string(20, 'x') + " " + bar);
    EXPECT_EQ(lines[3], bar + " xx" + std::string(18, ' ') + " " + bar);
    EXPECT_EQ(rendered.code_blocks[0], "  " + std::string(40, 'x'));
}

// --- HTML ------------------------------------------------------------------------------------------

TEST(Markdown, InlineHtml)
{
    // A known style tag becomes an escape, a span vanishes around its text, and an unknown tag
    // stays as written. Removing a comment leaves the spaces on both sides of it.
    EXPECT_THAT(render_lines("a <b>x</b> c"), ElementsAre("a \x1b[1mx\x1b[0m c"));
    EXPECT_THAT(render_lines("a <span>x</span> c"), ElementsAre("a x c"));
    EXPECT_THAT(render_lines("a <blink>x</blink> c"), ElementsAre("a <blink>x</blink> c"));
    EXPECT_THAT(render_lines("a <!-- note --> c"), ElementsAre("a  c"));
    EXPECT_THAT(render_lines("<!-- note -->"), ElementsAre());
}

TEST(Markdown, CenteredHtmlImage)
{
    auto const lines = render_lines("<p align=\"center\">\n<img src=\"logo.png\" alt=\"Logo\">\n</p>\n", 40);
    std::string const text = "\x1b[3m[image: Logo]\x1b[0m";
    // The label is 13 columns wide and the odd column left over goes to the right, where no
    // padding is written: (40 - 13) / 2 gives 13 spaces.
    EXPECT_THAT(lines, ElementsAre(std::string((40 - 13) / 2, ' ') + text));
}

TEST(Markdown, HtmlHeadingIsAMarkdownHeading)
{
    EXPECT_EQ(render_lines("<h2>Install</h2>\n"), render_lines("## Install"));
}

TEST(Markdown, HtmlCommentSpansLinesAndBlocks)
{
    EXPECT_THAT(render_lines("<!--\nhidden\n-->\n\ntext"), ElementsAre("text"));
    // The open comment swallows the first closing div and carries on into the next HTML block, but
    // the Markdown paragraph between the two is still shown.
    EXPECT_THAT(render_lines("<div>\n<!-- open\n</div>\n\nshown\n\n<div>\nstill hidden --> after\n</div>\n"),
                ElementsAre("shown", "", "after"));
}

TEST(Markdown, CenterTagCoversMarkdownUntilItCloses)
{
    // "mid" is centered as (23 - 3) / 2 = 10 spaces, although it is a Markdown paragraph of its
    // own between two HTML blocks.
    auto const lines = render_lines("<div align=\"center\">\n\nmid\n\n</div>\n\nleft", 23);
    EXPECT_THAT(lines, ElementsAre("          mid", "", "left"));
}

// --- Widths ----------------------------------------------------------------------------------------

TEST(Markdown, EveryLineFitsTheWidth)
{
    std::string const document =
        "# A heading long enough to wrap around the narrow width\n\n"
        "Some paragraph text with **bold words** and a [link](https://example.org/a/long/path) "
        "that runs on for a while.\n\n"
        "- item one with words\n  - nested item with more words\n\n"
        "> quoted text that also wraps at the width\n\n"
        "| col | other column |\n|---|---|\n| cell with words | x |\n\n"
        "```python\nprint('a long line of code that is wider than the pane')\n```\n";
    // Starts at 20, since smaller widths are raised to it. The nesting in the document is shallow
    // enough that the floor of 10 free columns does not push a line over the width.
    for (std::size_t width : { 20u, 33u, 57u, 80u, 120u }) {
        for (auto const& line : lines_of(render(document, width).text))
            EXPECT_LE(display_width(line), width) << width << ": " << line;
    }
}

// The pane reads back what the renderer writes; a program in the pane can write any link.
TEST(Markdown, CopyLinksParseOnlyAsTheRendererWritesThem)
{
    EXPECT_EQ(parse_copy_link(copy_link_uri(0)), 0u);
    EXPECT_EQ(parse_copy_link(copy_link_uri(12345)), 12345u);
    EXPECT_EQ(parse_copy_link("quorvex-copy:+1"), 1u);
    // The largest 64-bit value is accepted, and one more, in the list below, must be refused
    // rather than wrap round to 0. The list also shows that the prefix is case-sensitive and must
    // start the link, and that nothing may follow the digits.
    EXPECT_EQ(parse_copy_link("quorvex-copy:18446744073709551615"), 18446744073709551615u);
    for (auto const* uri : { "quorvex-copy:", "quorvex-copy:+", "quorvex-copy:-1", "quorvex-copy:1x",
                             "quorvex-copy:++1", "quorvex-copy: 1", "quorvex-copy:18446744073709551616",
                             "https://x.org/quorvex-copy:1", "QUORVEX-COPY:1" })
        EXPECT_EQ(parse_copy_link(uri), std::nullopt) << uri;
}

}
}
