// The width table compiled into lib/vt must say what sys::unicode says, so that a string measures
// the same in a pane and in an overlay; the terminal's own exceptions are listed here.

#include "vt/width.hpp"

#include "sys/unicode.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>

namespace vt {
namespace {

TEST(Width, TableAgreesWithUnicodeDataOnEveryCodePoint)
{
    std::size_t disagreements = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        int expected = sys::unicode::char_width(c);
        if (c == 0x10EEEE || (c >= 0xD800 && c <= 0xDFFF) || expected < 0)
            expected = 1;
        if (char_width(c) != expected && ++disagreements <= 5)
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c) << ": " << char_width(c)
                          << " in the table, " << expected << " in the Unicode data";
    }
    EXPECT_EQ(disagreements, 0u);
}

// Programs lay out lines with glibc's wcwidth, so the table agrees with it wherever glibc knows
// the code point. Where glibc says -1 (code points its older Unicode data does not have yet) the
// newer data stands, deliberately: that is the only difference.
TEST(Width, TableAgreesWithGlibcWhereverGlibcKnowsTheCodePoint)
{
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::size_t disagreements = 0;
    for (char32_t c = 0xA0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        int const glibc = ::wcwidth(static_cast<wchar_t>(c));
        if (glibc >= 0 && char_width(c) != glibc && ++disagreements <= 5)
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c) << ": " << char_width(c)
                          << " in the table, " << glibc << " in glibc";
    }
    EXPECT_EQ(disagreements, 0u);
    std::setlocale(LC_CTYPE, "C");
}

TEST(Width, TerminalExceptions)
{
    EXPECT_EQ(char_width(U'\U0010EEEE'), 1); // image placeholder
    EXPECT_EQ(char_width(0xD800), 1);        // a lone surrogate still takes its cell
    EXPECT_EQ(char_width(0x110000), 1);
    EXPECT_EQ(char_width(0x9b), 0);          // C1 control
    EXPECT_EQ(char_width(U'\u4E2D'), 2);
}

}
}
