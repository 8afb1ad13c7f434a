/*
 * Exercises the atlas's glyph cache through its public calls: a key goes in with a callback that
 * rasterises on demand, and a tile comes out or nothing does. Accepted glyphs also queue an
 * upload, which the tests drain to see what would reach the texture. Every test builds its own
 * atlas of size 64, so no cached key or page carries over between them.
 */
#include "ui/vulkan/atlas.hpp"

#include <gtest/gtest.h>

namespace ui::vulkan {
namespace {

AtlasKey key(std::uint32_t glyph, AtlasKey::Kind kind = AtlasKey::Kind::Monochrome)
{
    return { kind, 1, glyph, 16 * 64, 0 };
}

// The callback copies its captures, so `calls` must point to a counter that outlives it. The
// buffer holds exactly width * height * bytes_per_pixel bytes.
std::function<std::optional<RasterizedGlyph>()> glyph(int width, int height, int bytes_per_pixel, int* calls = nullptr)
{
    return [=]() -> std::optional<RasterizedGlyph> {
        if (calls) ++*calls;
        return RasterizedGlyph { width, height,
                                 std::vector<std::byte>(std::size_t(width * height * bytes_per_pixel), std::byte(7)) };
    };
}

TEST(VulkanAtlas, RasterisesOncePerKeyAndRemembersMisses)
{
    Atlas atlas(64);
    int calls = 0;
    auto first = atlas.get_or_insert(key(1), glyph(5, 7, 1, &calls));
    auto again = atlas.get_or_insert(key(1), glyph(5, 7, 1, &calls));
    ASSERT_TRUE(first);
    EXPECT_EQ(first, again);
    EXPECT_EQ(calls, 1);

    int empty_calls = 0;
    auto space = [&]() -> std::optional<RasterizedGlyph> {
        ++empty_calls;
        return std::nullopt;
    };
    EXPECT_FALSE(atlas.get_or_insert(key(2), space));
    EXPECT_FALSE(atlas.get_or_insert(key(2), space));
    EXPECT_EQ(empty_calls, 1);

    // Only the first insertion queued pixels: the repeated key and the remembered miss add none. 5
    // x 7 at one byte each gives the 35 bytes.
    auto uploads = atlas.take_pending_uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].tile, *first);
    EXPECT_EQ(uploads[0].pixels.size(), 35u);
    EXPECT_TRUE(atlas.take_pending_uploads().empty());
}

TEST(VulkanAtlas, RefusesGlyphsItCannotHold)
{
    Atlas atlas(64);
    // Tiles keep a texel clear of each page edge, which leaves 62 usable columns of 64.
    EXPECT_FALSE(atlas.get_or_insert(key(1), glyph(64, 10, 1))) << "wider than a page";
    // A rasteriser handing fewer bytes than width * height must not make the upload read past them.
    auto short_pixels = []() -> std::optional<RasterizedGlyph> {
        return RasterizedGlyph { 10, 10, std::vector<std::byte>(50) };
    };
    EXPECT_FALSE(atlas.get_or_insert(key(2), short_pixels));
    // 16 bytes arrive where 4 x 4 x 4 = 64 are needed.
    EXPECT_FALSE(atlas.get_or_insert(key(3, AtlasKey::Kind::Polychrome), glyph(4, 4, 1))) << "colour needs 4 bytes";
    EXPECT_TRUE(atlas.take_pending_uploads().empty());
}

TEST(VulkanAtlas, TilesNeverOverlapAndKindsKeepTheirOwnPages)
{
    Atlas atlas(64);
    std::vector<AtlasTile> tiles;
    for (std::uint32_t i = 0; i < 60; ++i) {
        auto kind = i % 3 == 0 ? AtlasKey::Kind::Polychrome : AtlasKey::Kind::Monochrome;
        // Widths run from 3 to 15 and heights from 4 to 16, in differing cycles, so that
        // neighbours vary in size.
        int w = 3 + int(i % 7) * 2, h = 4 + int(i % 5) * 3;
        auto tile = atlas.get_or_insert(key(i, kind), glyph(w, h, Atlas::bytes_per_pixel(kind)));
        ASSERT_TRUE(tile) << i;
        // Stops the test before an out-of-range id indexes `pages()`.
        ASSERT_LT(tile->texture_id, atlas.pages().size());
        auto const& page = atlas.pages()[tile->texture_id];
        EXPECT_EQ(page.kind, kind);
        EXPECT_GE(tile->x, 1);
        EXPECT_GE(tile->y, 1);
        EXPECT_LE(tile->x + tile->width, page.size - 1);
        EXPECT_LE(tile->y + tile->height, page.size - 1);
        tiles.push_back(*tile);
    }
    // With two kinds in use, a third page means one kind has spilled onto a second.
    EXPECT_GT(atlas.pages().size(), 2u) << "the glyphs should not fit one page of each kind";
    for (std::size_t i = 0; i < tiles.size(); ++i)
        for (std::size_t j = i + 1; j < tiles.size(); ++j) {
            auto const& a = tiles[i];
            auto const& b = tiles[j];
            // Tiles on different pages may share coordinates.
            if (a.texture_id != b.texture_id) continue;
            // One texel of padding between neighbours keeps filtering from mixing them.
            bool apart = a.x + a.width + 1 <= b.x || b.x + b.width + 1 <= a.x || a.y + a.height + 1 <= b.y
                || b.y + b.height + 1 <= a.y;
            EXPECT_TRUE(apart) << i << " and " << j;
        }
}

}
}
