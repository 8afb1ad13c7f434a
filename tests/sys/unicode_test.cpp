/*
 * Runs the sys::unicode helpers over literal byte strings and single code points and compares the
 * results with values written out by hand. Decoding and character classes are table driven: each
 * row becomes a test of its own, named by the row. The decode loop sets the rule that the counting
 * tests rely on, since code_point_count and byte_offset are expected to step over malformed bytes
 * just as decode_utf8 does.
 */
#include "sys/unicode.hpp"

#include <gtest/gtest.h>

namespace sys::unicode {
namespace {

struct DecodeCase {
    // Becomes the last part of the test's name, so GoogleTest needs it unique in the table and
    // made of letters, digits and underscores.
    char const* name;
    // Built from a plain literal, whose length ends at the first NUL, so a row cannot hold a zero
    // byte this way.
    std::string_view input;
    std::u32string expected; // one entry per decode step
};

// Malformed sequences give one U+FFFD per maximal subpart (Unicode 15, table 3-8).
DecodeCase const decode_cases[] = {
    { "Ascii", "ab", U"ab" },
    { "TwoBytes", "\xC3\xA9", U"\u00E9" },
    { "FourBytes", "\xF0\x9F\x98\x80", U"\U0001F600" },
    { "LoneContinuation", "\x80", U"\uFFFD" },
    { "OverlongTwo", "\xC0\xAF", U"\uFFFD\uFFFD" },
    { "OverlongThree", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD" },
    { "Surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD" },
    { "TruncatedThenAscii", "\xE2\x82" "a", U"\uFFFDa" },
    { "TooLarge", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD" },
    { "TruncatedAtEnd", "\xF0\x9F\x98", U"\uFFFD" },
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> { };

TEST_P(Utf8Decode, MaximalSubparts)
{
    std::string_view input = GetParam().input;
    std::u32string out;
    // Each pass decodes the front of what is left and drops the bytes it used. For E2 82 61 the
    // first pass gives U+FFFD with length 2, the second gives "a" with length 1.
    while (!input.empty()) {
        auto const [cp, length] = decode_utf8(input);
        // Must stop the test, not just record a failure: a length of 0 would leave the input as it
        // is and the loop would never end.
        ASSERT_GE(length, 1u);
        out += cp;
        input.remove_prefix(length);
    }
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sys, Utf8Decode, ::testing::ValuesIn(decode_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Unicode, TrimAndValidity)
{
    // The ends hold U+3000 (three bytes), a tab and U+0085 (two bytes), so trimming has to decode
    // whole characters. The blank between x and y stays.
    EXPECT_EQ(trim("\xE3\x80\x80 x y\t\xC2\x85"), "x y");
    EXPECT_EQ(trim(" \n"), "");
    // The last three bytes are a properly encoded U+FFFD. Text that holds the replacement
    // character is still valid, so validity cannot be judged by finding one in the decoded result.
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9\xEF\xBF\xBD"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    // The output can be longer than the input: the single byte C3 becomes three bytes.
    EXPECT_EQ(to_valid_utf8("a\xC3"), "a\xEF\xBF\xBD");
}

// File names may hold any byte but "/" and NUL: shown, each stays one visible character.
TEST(Unicode, VisibleTextShowsEveryByteOnOneLine)
{
    EXPECT_EQ(to_visible_text("plain caf\xC3\xA9.txt"), "plain caf\xC3\xA9.txt");
    EXPECT_EQ(to_visible_text("a1\nsecond line.txt"), "a1\u240Asecond line.txt");
    // C0 controls map to U+2400 plus their value, so 1B gives U+241B. DEL (7F) lies outside that
    // run and has its own picture, U+2421.
    EXPECT_EQ(to_visible_text("\t\r\x1B[31m\x7F"), "\u2409\u240D\u241B[31m\u2421");
    EXPECT_EQ(to_visible_text("e\xFF\xFE"), "e\uFFFD\uFFFD");
    EXPECT_EQ(to_visible_text("\xC2\x85|\u2028|\u2029"), "\uFFFD|\uFFFD|\uFFFD");
    EXPECT_EQ(to_visible_text("\uFFFD"), "\uFFFD");
    EXPECT_EQ(to_visible_text("a\u202Ab\u202Ec\u2066d\u2069e\u2029"), "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFD");
    // Pins the edges of the replaced ranges: U+202F follows U+202E, while U+2065 and U+206A
    // enclose U+2066 to U+2069. Widening either range by one would fail here.
    EXPECT_EQ(to_visible_text("\u2029\u202F\u2065\u206A\u200F\u061C"), "\uFFFD\u202F\u2065\u206A\u200F\u061C")
        << "neighbours and the marks stay";
    std::string_view const mixed = "x\xFF\ny\xE2\x82";
    // Replacement is one for one, so a character index means the same in both texts. Here both
    // count 5: x, FF, the newline, y and the cut-off E2 82.
    EXPECT_EQ(code_point_count(to_visible_text(mixed)), code_point_count(mixed));
}

TEST(Unicode, Widths)
{
    EXPECT_EQ(char_width(U'a'), 1);
    EXPECT_EQ(char_width(U'\u4E2D'), 2);
    EXPECT_EQ(char_width(U'\u0301'), 0);
    EXPECT_EQ(char_width(U'\u200B'), 0);
    EXPECT_EQ(char_width(U'\x07'), 0);
    EXPECT_EQ(char_width(U'\U0010EEEE'), 1);
    EXPECT_EQ(char_width(U'\U0001F600'), 2);
}


TEST(Unicode, Lowercase)
{
    EXPECT_EQ(to_lowercase(U'G'), U'g');
    EXPECT_EQ(to_lowercase(U'\u00C9'), U'\u00E9');
    EXPECT_EQ(to_lowercase(U'\u0391'), U'\u03B1');
    EXPECT_EQ(to_lowercase(U'\u00B5'), U'\u00B5'); // micro sign: no lowercase of its own
    // The full lowercase of U+0130 is two code points, i and U+0307. A function that returns one
    // code point can only give the i; append_lowercase below gives both.
    EXPECT_EQ(to_lowercase(U'\u0130'), U'i');
    // One past the last code point, U+10FFFF: out-of-range values come back unchanged.
    EXPECT_EQ(to_lowercase(char32_t { 0x110000 }), char32_t { 0x110000 });

    std::u32string full;
    for (char32_t cp : std::u32string_view(U"I\u0130\u00C9\u1E9E"))
        append_lowercase(full, cp);
    EXPECT_EQ(full, U"ii\u0307\u00E9\u00DF");
}

// The two flags are independent: a Roman numeral has both, an underscore neither.
struct ClassCase {
    char const* name;
    char32_t code_point;
    bool alphabetic;
    bool numeric;
};

ClassCase const class_cases[] = {
    { "AsciiLetter", U'q', true, false },
    { "AsciiDigit", U'7', false, true },
    { "Underscore", U'_', false, false },
    { "Slash", U'/', false, false },
    { "AccentedLetter", U'\u00E9', true, false },
    { "Ideograph", U'\u4E2D', true, false },
    { "CombiningAcute", U'\u0301', false, false },
    { "DevanagariVowelSign", U'\u093E', true, false }, // Other_Alphabetic, category Mc
    { "RomanNumeral", U'\u2163', true, true },         // letter number
    { "ArabicIndicDigit", U'\u0663', false, true },
    { "VulgarFraction", U'\u00BD', false, true },
    { "NoBreakSpace", U'\u00A0', false, false },
    { "Emoji", U'\U0001F600', false, false },
    { "Unassigned", U'\U000E0FFF', false, false },
};

class CharacterClass : public ::testing::TestWithParam<ClassCase> { };

TEST_P(CharacterClass, FollowsTheCharacterDatabase)
{
    EXPECT_EQ(is_alphabetic(GetParam().code_point), GetParam().alphabetic);
    EXPECT_EQ(is_numeric(GetParam().code_point), GetParam().numeric);
}

INSTANTIATE_TEST_SUITE_P(Sys, CharacterClass, ::testing::ValuesIn(class_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Unicode, CharacterIndicesAndBytes)
{
    // The characters take 1, 2, 3, 4 and 1 bytes, so they start at offsets 0, 1, 3, 6 and 10, and
    // the text ends at 11.
    std::string_view const text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z"; // a é 中 😀 z
    EXPECT_EQ(code_point_count(text), 5u);
    EXPECT_EQ(byte_offset(text, 0), 0u);
    EXPECT_EQ(byte_offset(text, 2), 3u);
    EXPECT_EQ(byte_offset(text, 4), 10u);
    EXPECT_EQ(byte_offset(text, 5), 11u);
    // An index past the last character gives the end of the text, not an error.
    EXPECT_EQ(byte_offset(text, 99), 11u);
    // A malformed sequence counts once per U+FFFD it decodes to, as decode_utf8 steps.
    EXPECT_EQ(code_point_count("\xE2\x82" "a\x80"), 3u);
    // The literal is split because a hex escape takes in every hex digit after it, and "a" is one.
    EXPECT_EQ(byte_offset("\xE2\x82" "a\x80", 1), 2u);
    EXPECT_EQ(code_point_count(""), 0u);
}

}
}
