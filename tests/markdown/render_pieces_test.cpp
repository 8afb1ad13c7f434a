#include "markdown/ansi_text.hpp"
#include "markdown/render.hpp"

#include <gtest/gtest.h>

namespace quorvex::markdown {
namespace {

using namespace std::string_view_literals;

// Highlighting that never runs out of time: two renders compared byte for byte must not differ
// because one of them ran on a slower moment of a loaded machine.
constexpr auto unhurried = std::chrono::hours(1);

// The whole-document render every cut render must equal byte for byte.
RenderedMarkdown render_whole(std::string_view document, std::size_t width)
{
    return render(document, width,
        PieceOptions { .piece_size = 0, .threads = 1, .highlight_budget = unhurried, .highlight_block_limit = unhurried });
}

// Cuts wherever a cut is allowed, so every boundary of the document is tried.
RenderedMarkdown render_cut_everywhere(std::string_view document, std::size_t width, std::size_t threads)
{
    return render(document, width,
        PieceOptions { .piece_size = 1, .threads = threads, .highlight_budget = unhurried, .highlight_block_limit = unhurried });
}

void expect_same(RenderedMarkdown const& cut, RenderedMarkdown const& whole)
{
    EXPECT_EQ(cut.text, whole.text);
    EXPECT_EQ(cut.code_blocks, whole.code_blocks);
}

struct SplitCase {
    char const* name;
    std::string_view document;
    bool cut; // whether split_document may cut it at all
};

SplitCase const split_cases[] = {
    { "Paragraphs", "one\n\ntwo\n\nthree\n", true },
    { "FenceWithBlankLineAndHeading", "```\ncode\n\n# not a heading\n```\n\nafter\n", true },
    { "TildeFenceClosedOnlyByTildes", "~~~~\na\n\n```\n\nb\n~~~~\n\nafter\n", true },
    { "ListContinuedAfterBlankLine", "- a\n\n- b\n\n1. c\n\n2. d\n\nafter\n", true },
    { "ListItemParagraphAfterBlankLine", "- a\n\n  more of a\n\nafter\n", true },
    { "ReferenceDefinedAfterUse", "see [x] here\n\nmiddle\n\n[x]: https://x.org\n", false },
    { "ReferenceInsideQuote", "see [x]\n\nmiddle\n\n> [x]: https://x.org\n", false },
    { "Footnotes", "a[^1] b[^n]\n\nmiddle\n\n[^n]: later\n\n[^1]: first\n", false },
    { "UnclosedStrongTag", "<b>bold\n\nplain\n\n<i>x</i> y\n", true },
    { "CenteredDivAroundMarkdown", "<div align=\"center\">\n\n# Title\n\nmid\n\n</div>\n\nleft\n", true },
    { "AnchorAcrossBlocks", "<a href=\"https://x.org\">\n\ntext\n\n</a>\n\nafter\n", true },
    { "CommentAcrossBlocks", "<div>\n<!-- open\n</div>\n\nshown\n\n<div>\nstill hidden --> after\n</div>\n\nlast\n", true },
    { "CommentBlockWithBlankLine", "<!--\nhidden\n\nstill hidden\n-->\n\nshown\n", true },
    // The scan does not know these blocks; the piece before the cut ends inside one, which
    // sends the document back to a whole render.
    { "PreBlockWithBlankLine", "<pre>\ncode\n\nmore code\n</pre>\n\nafter\n", true },
    { "FenceInsideListThenFenceAtMargin", "- ```\n  a\n\n```\nreal\n\nstill code\n```\n\nafter\n", true },
    { "CodeBlockNumbering", "```\none\n```\n\ntext\n\n```sh\ntwo\n```\n\n<p>\n\n```\nthree\n```\n", true },
    { "FrontMatterWithBlankLines", "---\na: 1\n\nb: 2\n---\n\ntext\n\nmore\n", true },
    { "BlankLinesBeforeFirstText", "<!-- c -->\n\n\n\ntext\n\n<!-- d -->\n\nlast\n", true },
    { "SetextAndRules", "Title\n=====\n\n***\n\n___\n\nText\n---\n", true },
    { "IndentedCode", "    code\n\n    more\n\nafter\n", true },
    { "WindowsLineEnds", "one\r\n\r\ntwo\r\n\r\n```\r\na\r\n\r\nb\r\n```\r\n", true },
    // A carriage return alone ends a line too, so this is a definition after a blank line.
    { "OldMacLineEnds", "see [x]\n\nmiddle\r\r[x]: https://x.org\n\nlast\n", false },
};

class Split : public ::testing::TestWithParam<SplitCase> { };

TEST_P(Split, CutRenderEqualsWholeRender)
{
    auto const& c = GetParam();
    EXPECT_EQ(split_document(c.document, 1).size() > 1, c.cut);
    for (std::size_t width : { 20u, 57u, 100u }) {
        auto const whole = render_whole(c.document, width);
        expect_same(render_cut_everywhere(c.document, width, 1), whole);
        expect_same(render_cut_everywhere(c.document, width, 4), whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Markdown, Split, ::testing::ValuesIn(split_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// Every case one after the other, cut at every boundary, so each kind of block meets each other
// kind across a cut.
TEST(MarkdownPieces, CorpusInOneDocument)
{
    std::string document;
    for (auto const& c : split_cases) {
        if (c.cut)
            document += std::string(c.document) + "\n";
    }
    document += "| a | b |\n|:-|-:|\n| 1 | 2 |\n\n> [!NOTE]\n> n\n\nTerm\n: meaning\n\n- [x] done\n- [ ] open\n\n"
                "Some *prose* with **strong** words, `code` and a [link](https://example.org/page).\n";
    ASSERT_GT(split_document(document, 1).size(), 20u);
    for (std::size_t width : { 20u, 80u })
        expect_same(render_cut_everywhere(document, width, 4), render_whole(document, width));
}

// cmark-gfm switches the inline characters of its extensions on in a table shared by every
// parser while it parses inlines and off when it is done; pieces parsed at once must not see a
// neighbour switch them off under them.
TEST(MarkdownPieces, ExtensionsHoldOnEveryThread)
{
    std::string document;
    for (int i = 0; i < 400; ++i)
        document += "Some ~~struck~~ words and www.example.org/" + std::to_string(i) + " with a link https://x.org and "
                    "more ~~words~~ that go on for a while in this paragraph of text.\n\n";
    auto const whole = render_whole(document, 80);
    for (int run = 0; run < 10; ++run)
        ASSERT_EQ(render(document, 80, PieceOptions { .piece_size = 512, .threads = 4 }).text, whole.text) << run;
}

// The benchmark's kind of document, with the default piece size and threads. Its code is not
// highlighted: highlighting gives up after a time, which would make a slow run differ.
TEST(MarkdownPieces, GeneratedDocument)
{
    std::string document;
    for (std::size_t section = 0; document.size() < 300'000; ++section) {
        document += "## Section " + std::to_string(section) + "\n\n";
        document += "Some *prose* with **strong** words, `inline code` and a [link](https://example.org/page) "
                    "that goes on for a while so the paragraph wraps over several lines.\n\n";
        document += "- first item\n- second item\n  - nested item\n1. one\n2. two\n\n";
        document += "| name | value |\n|:-----|------:|\n| alpha | 1 |\n\n";
        if (section % 3 == 0)
            document += "```nosuchlang\ndef f(x):\n\n    return x  # doubled\n```\n\n";
    }
    ASSERT_GT(split_document(document, PieceOptions {}.piece_size).size(), 4u);
    expect_same(render(document, 100), render_whole(document, 100));
}

// Code with ill-formed UTF-8 in a language we colour. The colours must fall between characters
// as a terminal reads them: one inside a character would change the characters shown, their
// width and so the frame's padding and wrapping. So the text is the same whole and highlighted
// as cut into pieces and uncoloured.
struct IllFormedCase {
    char const* name;
    std::string_view document;
    std::size_t width;
    bool coloured; // whether the highlighted render colours the code at all
};

IllFormedCase const ill_formed_cases[] = {
    // The NUL reads as U+FFFD (EF BF BD); the regular-expression engine took D2 EF as one
    // character, then BF and BD alone.
    { "LeadByteBeforeReplacement", "~~~astro\r<\r\xd2\0"sv, 1, false },
    { "TruncatedSequencesAndNuls",
      "~~~~astro\r~{2}\r\r.\r\r.~\xae\xac\xae!\r``\xff\xff\x06\x04\x00" "0a\x00\x00\nastro\r~v\r~\r\r.\r\r."
      "`k<n~\xae\xac\xae!\r``\xff\xff\x06\x04\x00\xe1" "0\x00\x00\n`k<n>\r\r`\xae"sv, 1, true },
    // A stray Latin-1 byte before an ellipsis: coloured where the engine's character ended, the
    // ellipsis was cut in two and showed as three U+FFFD.
    { "StrayByteBeforeEllipsis", "```sh\necho $HOME\xd2\xe2\x80\xa6\n```\n"sv, 40, true },
};

class IllFormed : public ::testing::TestWithParam<IllFormedCase> { };

TEST_P(IllFormed, HighlightingAndPiecesChangeNoCharacter)
{
    auto const& c = GetParam();
    auto const highlighted = render_whole(c.document, c.width);
    auto const plain = render(c.document, c.width, PieceOptions { .piece_size = 0, .threads = 1, .highlight_budget = std::chrono::milliseconds(0) });
    auto const cut = render(c.document, c.width, PieceOptions { .piece_size = 1, .threads = 2, .highlight_budget = std::chrono::milliseconds(0) });
    EXPECT_EQ(highlighted.text != plain.text, c.coloured);
    EXPECT_EQ(strip_ansi(highlighted.text), strip_ansi(plain.text));
    EXPECT_EQ(cut.text, plain.text);
    EXPECT_EQ(highlighted.code_blocks, plain.code_blocks);
    EXPECT_EQ(cut.code_blocks, plain.code_blocks);
}

INSTANTIATE_TEST_SUITE_P(Markdown, IllFormed, ::testing::ValuesIn(ill_formed_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}

}
