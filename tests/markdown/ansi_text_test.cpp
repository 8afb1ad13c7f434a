/*
 * Checks the text helpers that measure, wrap, strip and sanitise terminal text containing escape
 * sequences. Two tables drive display_width and wrap_ansi through exact cases, then a sweep over
 * many widths checks wrap_ansi with the help of display_width and strip_ansi. The functions have
 * to agree on where an escape sequence ends: if one of them differed, lines would be measured and
 * cut in different places.
 */
#include "markdown/ansi_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::markdown {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

struct WidthCase {
    // Becomes part of the generated test's name, so it must be unique in its table and use only
    // characters GoogleTest accepts there.
    char const* name;
    std::string_view text;
    std::size_t width;
};

// Some literals are split because a hex escape takes in every hex digit after it: "\x07b" would be
// one character. Controls and combining marks take no column, and a malformed byte takes one. An
// OSC sequence ends only at ESC backslash, not at BEL, so text after a BEL is hidden until that
// terminator or the end. An escape before an ordinary byte hides only itself, so "\x1bxy" has
// width 2.
WidthCase const width_cases[] = {
    { "StyledAscii", "\x1b[1mabc\x1b[0m", 3 },
    { "Wide", "\xE6\x97\xA5\xE6\x9C\xAC", 4 },
    { "Bell",
        "a\x07"
        "b",
        2 },
    { "CombiningAcute", "e\xCC\x81", 1 },
    { "ZeroWidthSpaceAndJoiner",
        "a\xE2\x80\x8B\xE2\x80\x8D"
        "b",
        2 },
    { "VariationSelectorAlone", "\xE2\x9D\xA4\xEF\xB8\x8F", 1 },
    { "C1Control",
        "a\xC2\x9B"
        "b",
        2 },
    { "Emoji", "\xF0\x9F\x98\x80", 2 },
    { "MalformedByte", "a\xFF", 2 },
    { "Osc8Hyperlink", "\x1b]8;;https://x.org\x1b\\link\x1b]8;;\x1b\\", 4 },
    { "OscEndedByBelSwallowsRest", "\x1b]8;;https://x.org\x07link text", 0 },
    { "OscEndedByBelUntilTerminator", "\x1b]0;title\x07gone\x1b\\ab", 2 },
    { "UnterminatedCsi", "ab\x1b[12;", 2 },
    { "CsiWithIntermediate", "\x1b[ qab", 2 },
    { "LoneEscapeAtEnd", "ab\x1b", 2 },
    { "EscapeBeforeOrdinaryByte", "\x1bxy", 2 },
    { "EscapeBracketAtEnd", "a\x1b[", 1 },
    { "Empty", "", 0 },
};

class DisplayWidth : public ::testing::TestWithParam<WidthCase> { };

TEST_P(DisplayWidth, CountsColumnsOutsideEscapeSequences)
{
    EXPECT_EQ(display_width(GetParam().text), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(Markdown, DisplayWidth, ::testing::ValuesIn(width_cases),
    [](auto const& info) { return std::string(info.param.name); });

struct WrapCase {
    char const* name;
    std::string_view text;
    std::size_t width;
    WrapMode mode;
    // Expected lines byte for byte, including the resets and styles that wrapping adds.
    Lines lines;
};

// Empty text still gives one line, and a final line feed adds none. A line broken inside a style
// is closed with a reset and the next line repeats the style, but the last line gets no reset of
// its own. Only "\x1b[0m" clears the remembered styles; "\x1b[m" is remembered like any other. In
// "a bcdefgh" at width 5, "e" overflows, so the line breaks at the space and "bcd" is carried
// over; it grows to "bcdef" and is then cut, leaving "gh".
WrapCase const wrap_cases[] = {
    { "Empty", "", 5, WrapMode::Words, { "" } },
    { "EmptyAtWidthZero", "", 0, WrapMode::Columns, { "" } },
    { "TrailingLineFeedDropped", "a\n", 5, WrapMode::Words, { "a" } },
    { "TwoLineFeeds", "\n\n", 5, WrapMode::Words, { "", "" } },
    { "LongWordCut", "abcdefgh", 5, WrapMode::Words, { "abcde", "fgh" } },
    { "SpaceAtBreakDropped", "aaa bbbb", 5, WrapMode::Words, { "aaa", "bbbb" } },
    { "LeadingSpacesDropped", "  x", 5, WrapMode::Words, { "x" } },
    { "SpaceAfterLineFeedDropped", "ab\n cd", 5, WrapMode::Words, { "ab", "cd" } },
    { "SpaceOverflowEndsLine", "abcde fg", 5, WrapMode::Words, { "abcde", "fg" } },
    // Spaces inside a line stay; the break is at the last one, so the space before it stays too.
    { "LastOfSeveralSpacesBreaks", "a  b  cdef", 6, WrapMode::Words, { "a  b ", "cdef" } },
    { "CarriedWordKeepsGrowing", "a bcdefgh", 5, WrapMode::Words, { "a", "bcdef", "gh" } },
    { "StylesCarriedOverBreak", "\x1b[1mhello world\x1b[0m", 5, WrapMode::Words,
        { "\x1b[1mhello\x1b[0m", "\x1b[1mworld\x1b[0m" } },
    // The carried word starts with the styles of its break point; a break after the reset adds
    // none.
    { "StylesAtBreakPointCarried", "\x1b[1mab \x1b[3mcd\x1b[0m xy", 4, WrapMode::Words,
        { "\x1b[1mab\x1b[0m", "\x1b[1m\x1b[3mcd\x1b[0m", "xy" } },
    { "StylesCarriedOverLineFeed", "\x1b[31ma\nb\x1b[0m", 5, WrapMode::Words,
        { "\x1b[31ma\x1b[0m", "\x1b[31mb\x1b[0m" } },
    { "OtherResetFormsAccumulate",
        "\x1b[1m\x1b[m"
        "ab\ncd",
        5, WrapMode::Words, { "\x1b[1m\x1b[mab\x1b[0m", "\x1b[1m\x1b[mcd" } },
    { "Osc8PassesUnchanged", "\x1b]8;;u\x1b\\ab cd\x1b]8;;\x1b\\", 3, WrapMode::Words,
        { "\x1b]8;;u\x1b\\ab", "cd\x1b]8;;\x1b\\" } },
    { "OnlyEscapesAtEndDropped", "ab\n\x1b[0m\x1b[1m", 5, WrapMode::Words, { "ab" } },
    { "WideCharacterWraps", "a\xE4\xB8\xAD\xE6\x96\x87", 4, WrapMode::Columns,
        { "a\xE4\xB8\xAD", "\xE6\x96\x87" } },
    { "WiderThanWidthGetsOwnLine",
        "a\xE4\xB8\xAD"
        "b",
        1, WrapMode::Columns, { "a", "\xE4\xB8\xAD", "b" } },
    { "ColumnsCutAnywhere", "ab cdefg", 5, WrapMode::Columns, { "ab cd", "efg" } },
    { "ColumnsKeepLeadingSpaces", "  ab", 3, WrapMode::Columns, { "  a", "b" } },
    { "ColumnsStylesOnEveryLine", "\x1b[32mabcdef", 3, WrapMode::Columns,
        { "\x1b[32mabc\x1b[0m", "\x1b[32mdef" } },
};

class WrapAnsi : public ::testing::TestWithParam<WrapCase> { };

TEST_P(WrapAnsi, Wraps)
{
    EXPECT_EQ(wrap_ansi(GetParam().text, GetParam().width, GetParam().mode), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Markdown, WrapAnsi, ::testing::ValuesIn(wrap_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(WrapAnsi, LinesFitAndKeepEverything)
{
    // Whatever the input, every line fits (unless a single character is wider than the width)
    // and no visible character or escape sequence is lost except dropped spaces.
    std::string const text
        = "\x1b[1mThe quick \x1b[0m\xE6\x97\xA5\xE6\x9C\xAC brown \x1b]8;;x\x1b\\fox\x1b]8;;\x1b\\"
          " jumps   over\nthe lazy dog";
    for (std::size_t width = 1; width < 16; ++width) {
        for (WrapMode mode : { WrapMode::Words, WrapMode::Columns }) {
            std::string joined;
            for (std::string const& line : wrap_ansi(text, width, mode)) {
                // The wide characters in the text take two columns and cannot be split, so at
                // width 1 a line may be 2 wide.
                EXPECT_LE(display_width(line), std::max<std::size_t>(width, 2)) << line;
                joined += line;
            }
            // The comparison is on visible text only, since wrapping adds resets and repeated
            // styles that the input does not have. Line feeds are removed because they turn into
            // line ends.
            std::string expected = strip_ansi(text);
            std::erase(expected, '\n');
            std::string visible = strip_ansi(joined);
            // Word wrapping drops spaces at breaks, so they are ignored on both sides. Column
            // wrapping must keep every space.
            if (mode == WrapMode::Words) {
                std::erase(expected, ' ');
                std::erase(visible, ' ');
            }
            EXPECT_EQ(visible, expected) << width;
        }
    }
}

TEST(AnsiText, SanitizeAndStrip)
{
    // The escape byte becomes the visible symbol U+241B, and a tab becomes four spaces.
    EXPECT_EQ(sanitize_text("\x1b[31m\t"), "\xE2\x90\x9B[31m    ");
    EXPECT_EQ(sanitize_text("a\x1b]8;;x\x07\xC3\xA9"), "a\xE2\x90\x9B]8;;x\x07\xC3\xA9");
    // Catches a C1 control in UTF-8 (CSI U+009B, reverse index U+008D) passing through as a
    // control; other two-byte characters and stray bytes stay.
    EXPECT_EQ(sanitize_text("\xC2\x9B" "31m\xC2\x8D\xC2\xA0\xC2\x80\xC2\x9F\x9B\xC2"),
        "\xEF\xBF\xBD" "31m\xEF\xBF\xBD\xC2\xA0\xEF\xBF\xBD\xEF\xBF\xBD\x9B\xC2");
    // Sanitised text has no escape sequences left to strip or to hide width.
    EXPECT_EQ(strip_ansi(sanitize_text("\x1b[1mx")), "\xE2\x90\x9B[1mx");
    // The replaced escape now counts as a column: the symbol, "[", "1", "m" and "x" make 5.
    EXPECT_EQ(display_width(sanitize_text("\x1b[1mx")), 5u);

    // Only the escape byte goes when no sequence follows it.
    EXPECT_EQ(strip_ansi("\x1bx"), "x");
    EXPECT_EQ(strip_ansi("\x1b[1;31mred\x1b[0m plain\x07"), "red plain\x07");
    EXPECT_EQ(strip_ansi("\x1b]8;;https://a.b\x1b\\text\x1b]8;;\x1b\\"), "text");
    // The BEL does not close the OSC sequence, so everything after it is removed as well, in line
    // with the widths above.
    EXPECT_EQ(strip_ansi("a\x1b]0;t\x07hidden"), "a");
    // Controls that belong to no escape sequence are kept, so stripping does not change line
    // structure.
    EXPECT_EQ(strip_ansi("\t\r\n"), "\t\r\n");
    EXPECT_EQ(strip_ansi("end\x1b"), "end");
}

}
}
