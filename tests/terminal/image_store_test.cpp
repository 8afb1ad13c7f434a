#include "terminal/image_store.hpp"

#include "../sys/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvex::terminal {
namespace {

using fixtures::Bytes;

std::shared_ptr<ui::RenderImage const> gpu_image(int width, int height)
{
    return ui::RenderImage::create(width, height, std::vector<std::byte>(std::size_t(width) * height * 4));
}

// An entry that is Ready with `bytes` / 4 pixels, drawn last at `drawn`, with one placement.
void ready(ImageStore& store, std::uint32_t id, int pixels, std::uint64_t drawn)
{
    RenderImages released;
    auto const sequence = store.begin_decoding(id, pixels, 1, released);
    store.finish_decoding(id, sequence, gpu_image(pixels, 1));
    store.images[id].last_drawn = drawn;
    store.apply(graphics_event::Placed { id, 1, {} });
}

TEST(ImageStore, AStaleDecodeNeverReplacesANewerImage)
{
    ImageStore store;
    RenderImages released;
    auto const first = store.begin_decoding(3, 2, 2, released);
    auto const second = store.begin_decoding(3, 4, 4, released);
    store.finish_decoding(3, first, gpu_image(2, 2));
    EXPECT_EQ(store.images[3].state, ImageState::Decoding);
    store.finish_decoding(3, second, gpu_image(4, 4));
    EXPECT_EQ(store.images[3].state, ImageState::Ready);
    EXPECT_EQ(store.total_bytes, 64u);
    store.finish_decoding(9, 1, gpu_image(1, 1)); // removed meanwhile: dropped
    EXPECT_FALSE(store.images.contains(9));
    store.finish_decoding(3, second, nullptr);
    auto const failed = store.begin_decoding(4, 1, 1, released);
    store.finish_decoding(4, failed, nullptr);
    EXPECT_EQ(store.images[4].state, ImageState::Failed);
}

TEST(ImageStore, PlacementZeroDrawsTheLowestPlacementId)
{
    ImageStore store;
    ImagePlacement wide;
    wide.columns = 9;
    ImagePlacement narrow;
    narrow.columns = 2;
    // Inserted highest first: hash order would pick either.
    store.apply(graphics_event::Placed { 5, 0xFFFFFF, wide });
    store.apply(graphics_event::Placed { 5, 0x800001, narrow });
    store.apply(graphics_event::Placed { 6, 1, wide });
    ASSERT_TRUE(store.find_placement(5, 0));
    EXPECT_EQ(store.find_placement(5, 0)->columns, 2u);
    EXPECT_EQ(store.find_placement(5, 0xFFFFFF)->columns, 9u);
    EXPECT_FALSE(store.find_placement(5, 7));
    store.apply(graphics_event::PlacementRemoved { 5, 0, 0 });
    EXPECT_FALSE(store.find_placement(5, 0));
    EXPECT_TRUE(store.find_placement(6, 0));
}

TEST(ImageCollection, DropsUnreferencedImagesAndEvictsLeastRecentlyDrawn)
{
    struct Case {
        char const* name;
        std::uint64_t limit;
        bool force;
        std::optional<std::unordered_set<std::uint32_t>> referenced;
        std::vector<std::uint32_t> dropped;
    };
    // Images 1, 2 and 3 of 400 bytes each, drawn at frames 5, 3 and 9.
    Case const cases[] = {
        { "WithinTheLimitNothingHappens", 2000, false, std::unordered_set<std::uint32_t> {}, {} },
        { "ForcedDropsWhatNoCellNames", 2000, true, std::unordered_set<std::uint32_t> { 1, 3 }, { 2 } },
        { "OverTheLimitOldestFirst", 500, false, std::unordered_set<std::uint32_t> { 1, 2, 3 }, { 2, 1 } },
        { "AltScreenOnlyEvicts", 500, true, std::nullopt, { 2, 1 } },
        { "LimitZeroEvictsAll", 0, false, std::unordered_set<std::uint32_t> { 1, 2, 3 }, { 2, 1, 3 } },
    };
    for (auto const& c : cases) {
        ImageStore store;
        ready(store, 1, 100, 5);
        ready(store, 2, 100, 3);
        ready(store, 3, 100, 9);
        auto const result = collect_garbage(store, { c.limit, c.force, c.referenced });
        EXPECT_EQ(result.dropped, c.dropped) << c.name;
        EXPECT_EQ(result.released.size(), c.dropped.size()) << c.name;
        EXPECT_EQ(store.total_bytes, (3 - c.dropped.size()) * 400) << c.name;
    }
    // Cells carry only the low 24 bits of an id.
    ImageStore store;
    ready(store, 0x02000003, 100, 1);
    EXPECT_TRUE(collect_garbage(store, { 2000, true, std::unordered_set<std::uint32_t> { 3 } }).dropped.empty());
    EXPECT_EQ(image_memory_limit(128), 128u << 20);
    EXPECT_EQ(image_memory_limit(1ull << 44), UINT64_MAX);
}

TEST(ImageDecodeTask, RawPixelsAreMeasuredExactly)
{
    ImagePayload rgb { ImagePayload::Kind::RawPixels, false, false, Bytes(12, 7) };
    auto const image = decode_payload(rgb, 2, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, (Bytes { 7, 7, 7, 255, 7, 7, 7, 255, 7, 7, 7, 255, 7, 7, 7, 255 }));
    rgb.bytes.pop_back();
    EXPECT_FALSE(decode_payload(rgb, 2, 2));
    rgb.bytes.resize(40, 1); // surplus is ignored
    EXPECT_TRUE(decode_payload(rgb, 2, 2));

    ImagePayload packed { ImagePayload::Kind::RawPixels, true, true, fixtures::zlib_compress(Bytes(16, 3)) };
    EXPECT_TRUE(decode_payload(packed, 2, 2));
    packed.bytes = fixtures::zlib_compress(Bytes(15, 3));
    EXPECT_FALSE(decode_payload(packed, 2, 2));
    EXPECT_FALSE(decode_payload(rgb, 10001, 1));
}

TEST(ImageDecodeTask, LargeImagesAreScaledToFourThousandPixels)
{
    ImagePayload raw { ImagePayload::Kind::RawPixels, false, false, Bytes(std::size_t(6000) * 3 * 3, 9) };
    auto const image = decode_payload(raw, 6000, 3);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 4096u);
    EXPECT_EQ(image->height, 2u); // 3 × 4096 / 6000 = 2.05
}

TEST(ImageDecodeTask, GivesTheBudgetBackWhateverTheOutcome)
{
    auto budget = std::make_shared<DecodeBudget>();
    ASSERT_TRUE(budget->try_add(50));
    auto claim = std::make_shared<BudgetClaim>(budget, 50);
    ImagePayload broken { ImagePayload::Kind::EncodedFile, true, false, Bytes { 1, 2, 3 } };
    EXPECT_FALSE(decode_image_task(broken, 1, 1, claim));
    EXPECT_EQ(budget->used(), 0u);

    ASSERT_TRUE(budget->try_add(50));
    ImagePayload png { ImagePayload::Kind::EncodedFile, true, false, fixtures::solid_png(2, 1, 10, 20, 30) };
    auto const image = decode_image_task(png, 2, 1, std::make_shared<BudgetClaim>(budget, 50));
    ASSERT_TRUE(image);
    EXPECT_EQ(budget->used(), 0u);
    // Red and blue change places for the GPU.
    EXPECT_EQ(image->bgra()[0], std::byte { 30 });
    EXPECT_EQ(image->bgra()[2], std::byte { 10 });

    // Plain RGBA (a sixel picture) is swizzled straight from the payload; surplus bytes are
    // ignored, too few decode nothing, and either way the budget comes back.
    for (std::size_t const size : { 8u, 12u, 7u }) {
        ASSERT_TRUE(budget->try_add(50));
        ImagePayload rgba { ImagePayload::Kind::RawPixels, true, false, Bytes { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } };
        rgba.bytes.resize(size);
        auto const raw = decode_image_task(rgba, 2, 1, std::make_shared<BudgetClaim>(budget, 50));
        EXPECT_EQ(budget->used(), 0u) << size;
        if (size < 8) {
            EXPECT_FALSE(raw);
            continue;
        }
        ASSERT_TRUE(raw) << size;
        std::vector<std::byte> const expected { std::byte { 3 }, std::byte { 2 }, std::byte { 1 }, std::byte { 4 },
                                                std::byte { 7 }, std::byte { 6 }, std::byte { 5 }, std::byte { 8 } };
        EXPECT_TRUE(std::ranges::equal(raw->bgra(), expected)) << size;
    }
}

}
}
