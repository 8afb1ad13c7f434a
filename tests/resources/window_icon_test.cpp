/*
 * Checks that the embedded window icon decodes to a 256 by 256 image with clear corners and one
 * known tile colour, and that decoding fails for data that is over the size limit, cut short or
 * not PNG. The first test goes through the shared icon; the second hands the embedded bytes to the
 * decoder directly.
 */
#include "resources/icons/window_icon.hpp"

#include "sys/embed.hpp"

#include <gtest/gtest.h>

#include <cstring>

QV_DECLARE_EMBEDDED(window_icon_png)

namespace resources {
namespace {

// BGRA bytes of one pixel.
std::array<std::uint8_t, 4> pixel(ui::RenderImage const& image, int x, int y)
{
    std::array<std::uint8_t, 4> out;
    // Rows are taken as tightly packed, four bytes a pixel: at width 256, pixel (40, 220) starts
    // at byte (220 * 256 + 40) * 4 = 225440.
    std::memcpy(out.data(), image.bgra().data() + (std::size_t(y) * std::size_t(image.width()) + std::size_t(x)) * 4, 4);
    return out;
}

TEST(WindowIcon, IsA256SquareWithTransparentCornersAndAnOpaqueTile)
{
    auto icon = window_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 256);
    EXPECT_EQ(icon->height(), 256);
    EXPECT_EQ(pixel(*icon, 0, 0)[3], 0);
    EXPECT_EQ(pixel(*icon, 255, 255)[3], 0);
    // The tile's dark background (#1b1f2a), in BGRA order with straight alpha.
    EXPECT_EQ(pixel(*icon, 40, 220), (std::array<std::uint8_t, 4> { 0x2a, 0x1f, 0x1b, 0xff }));
    EXPECT_EQ(window_icon(), icon) << "decoded once and shared";
}

TEST(WindowIcon, DecodingRefusesWhatIsNotASmallWholePng)
{
    auto const png = QV_EMBEDDED(window_icon_png);
    ASSERT_TRUE(decode_png(png, 256));
    EXPECT_FALSE(decode_png(png, 255)) << "larger than the limit";
    EXPECT_FALSE(decode_png(png.first(png.size() / 2), 256)) << "truncated";
    std::string const not_png = "GIF89a definitely not a PNG";
    EXPECT_FALSE(decode_png(std::as_bytes(std::span(not_png)), 256));
    EXPECT_FALSE(decode_png({}, 256));
}

}
}
