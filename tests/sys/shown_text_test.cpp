#include "sys/shown_text.hpp"

#include <gtest/gtest.h>

namespace sys {
namespace {

// A command or a name shows on one line with every character it holds: regression, `ls -la`
// then 400 spaces and a payload was listed as plain `ls -la`, and an invalid byte read as a real
// U+FFFD.
TEST(ShownText, EveryCharacterShows)
{
    struct Case {
        std::string_view name, text;
        std::size_t max;
        std::string_view shown;
    };
    std::string const hidden_tail = "ls -la" + std::string(400, ' ') + "rm -rf ~";
    Case const cases[] = {
        { "HereDocument", "cat > n <<E\nprecious data\nE", SIZE_MAX, "cat > n <<E\u21B5precious data\u21B5E" },
        { "CrLfIsOneBreak", "a\r\nb", SIZE_MAX, "a\u21B5b" },
        { "FewSpacesStay", "a   b", SIZE_MAX, "a   b" },
        { "LongSpaceRunCounted", hidden_tail, SIZE_MAX, "ls -la\u27E8400 spaces\u27E9rm -rf ~" },
        { "TabAndEscape", "a\tb\x1b[2J", SIZE_MAX, "a\u27E8tab\u27E9b\u27E8U+001B\u27E9[2J" },
        { "C1AndDelete", "x\xC2\x9B" "2J\x7f", SIZE_MAX, "x\u27E8U+009B\u27E92J\u27E8U+007F\u27E9" },
        { "ZeroWidthAndBidi", "ls\u200B\u202Ex\u00A0y", SIZE_MAX,
          "ls\u27E8U+200B\u27E9\u27E8U+202E\u27E9x\u27E8U+00A0\u27E9y" },
        { "TagCharacter", "a\U000E0041", SIZE_MAX, "a\u27E8U+E0041\u27E9" },
        { "MarksStandOnlyForThemselves", "a\u21B5\u27E8tab\u27E9\u2026", SIZE_MAX,
          "a\u27E8U+21B5\u27E9\u27E8U+27E8\u27E9tab\u27E9\u27E8U+2026\u27E9" },
        { "InvalidByteIsNotTheReplacementCharacter", "a\xFF.\xEF\xBF\xBD", SIZE_MAX, "a\u27E80xFF\u27E9.\uFFFD" },
        { "TruncatedSequenceNamesItsBytes", "\xE2\x82" "a\xC0\xAF", SIZE_MAX,
          "\u27E80xE2 0x82\u27E9a\u27E80xC0\u27E9\u27E80xAF\u27E9" },
        { "CutEndsInEllipsis", "abcdef", 4, "abc\u2026" },
        { "FitsUncut", "abcd", 4, "abcd" },
        { "CutCountsCharacters", "\u00e9\u00e9\n\u00e9\u00e9", 4, "\u00e9\u00e9\u21B5\u2026" },
        { "NothingAtZero", "abc", 0, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_text(c.text, c.max), c.shown);
        EXPECT_EQ(cut_shown(shown_text_mapped(c.text).text, c.max), c.shown);
    }
}

// A match found in the bytes highlights what its characters became: the whole bracketed form of
// a hidden character, the whole count of a run it falls in, and each place once.
TEST(ShownText, PositionsInTheBytesFollowTheirShownForm)
{
    struct Case {
        std::string_view name, text;
        std::vector<std::size_t> positions, shown;
    };
    Case const cases[] = {
        { "Plain", "abc", { 0, 2 }, { 0, 2 } },
        { "AfterAHiddenCharacter", "a\u200Bbc", { 1, 2 }, { 1, 2, 3, 4, 5, 6, 7, 8, 9 } }, // ⟨U+200B⟩b
        { "InASpaceRun", "a     b", { 2, 3, 6 }, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } }, // ⟨5 spaces⟩b
        { "AfterInvalidBytes", "\xFF\xE2\x82x", { 2 }, { 17 } }, // ⟨0xFF⟩⟨0xE2 0x82⟩x
        { "PastTheEnd", "ab", { 1, 5 }, { 1 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_positions(shown_text_mapped(c.text), c.positions), c.shown);
    }
}

}
}
