#include "sys/unicode.hpp"

#include <gtest/gtest.h>

namespace sys::unicode {
namespace {

struct DecodeCase {
    char const* name;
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
    while (!input.empty()) {
        auto const [cp, length] = decode_utf8(input);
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
    EXPECT_EQ(trim("\xE3\x80\x80 x y\t\xC2\x85"), "x y");
    EXPECT_EQ(trim(" \n"), "");
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9\xEF\xBF\xBD"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_EQ(to_valid_utf8("a\xC3"), "a\xEF\xBF\xBD");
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

}
}
