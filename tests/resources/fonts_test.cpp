#include "resources/fonts.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace resources {
namespace {

// Every embedded face is a whole sfnt file (TrueType 0x00010000 or OpenType "OTTO"); a wrong
// path or a truncated .incbin would show here rather than as a missing glyph at run time.
TEST(EmbeddedFonts, AreWholeFontFiles)
{
    auto const check = [](EmbeddedFont const& face) {
        ASSERT_GT(face.data.size(), 1000u) << face.name;
        auto const* bytes = reinterpret_cast<unsigned char const*>(face.data.data());
        bool const truetype = bytes[0] == 0 && bytes[1] == 1 && bytes[2] == 0 && bytes[3] == 0;
        bool const opentype = std::memcmp(bytes, "OTTO", 4) == 0;
        EXPECT_TRUE(truetype || opentype) << face.name;
    };
    ASSERT_EQ(default_font_faces().size(), 4u);
    for (auto const& face : default_font_faces())
        check(face);
    ASSERT_EQ(symbol_font_faces().size(), 2u);
    for (auto const& face : symbol_font_faces())
        check(face);
    EXPECT_TRUE(default_font_faces()[3].bold && default_font_faces()[3].italic);
}

}
}
