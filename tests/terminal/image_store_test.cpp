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
    EXPECT_EQ(store.total_bytes, 128u); // 4 × 4 pixels, and the renderer's texture of them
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
    // Images 1, 2 and 3 of 400 bytes each (800 with their textures), drawn at frames 5, 3 and 9.
    Case const cases[] = {
        { "WithinTheLimitNothingHappens", 4000, false, std::unordered_set<std::uint32_t> {}, {} },
        { "ForcedDropsWhatNoCellNames", 4000, true, std::unordered_set<std::uint32_t> { 1, 3 }, { 2 } },
        { "OverTheLimitOldestFirst", 1000, false, std::unordered_set<std::uint32_t> { 1, 2, 3 }, { 2, 1 } },
        { "AltScreenOnlyEvicts", 1000, true, std::nullopt, { 2, 1 } },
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
        EXPECT_EQ(store.total_bytes, (3 - c.dropped.size()) * 800) << c.name;
    }
    // Cells carry only the low 24 bits of an id.
    ImageStore store;
    ready(store, 0x02000003, 100, 1);
    EXPECT_TRUE(collect_garbage(store, { 2000, true, std::unordered_set<std::uint32_t> { 3 } }).dropped.empty());
    EXPECT_EQ(image_memory_limit(128), 128u << 20);
    EXPECT_EQ(image_memory_limit(1ull << 44), UINT64_MAX);
}

TEST(ImageDecodeQueue, DecodesStartWhenTheirShareFitsAndReadyPicturesMakeRoom)
{
    auto const job = [](ImageStore& store, std::uint32_t id, std::uint64_t share) {
        RenderImages released;
        auto const sequence = store.begin_decoding(id, 10, 1, released);
        DecodePlan plan;
        plan.reserved = share;
        store.queue_decode({ id, sequence, 10, 1, nullptr, plan });
        return sequence;
    };
    ImageStore store;
    auto const first = job(store, 1, 600);
    job(store, 2, 300);
    job(store, 3, 300);
    // A lone decode always starts; the next fits beside it; the third waits.
    auto const one = store.start_decode(1000);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->image_id, 1u);
    ASSERT_TRUE(store.start_decode(1000));
    EXPECT_FALSE(store.start_decode(1000));
    EXPECT_EQ(store.reserved_bytes, 900u);
    // The first ends as 10 pixels with their texture: its share goes, the picture's bytes stay.
    store.finish_decoding(1, first, gpu_image(10, 1));
    EXPECT_EQ(store.reserved_bytes, 300u);
    EXPECT_EQ(store.total_bytes, 80u);
    ASSERT_TRUE(store.start_decode(1000));
    // A decode whose picture was replaced or removed while it waited is dropped, not started.
    job(store, 4, 10);
    job(store, 5, 10);
    RenderImages released;
    (void)store.begin_decoding(4, 1, 1, released);
    (void)store.remove_image(5);
    EXPECT_FALSE(store.peek_decode());
    EXPECT_TRUE(store.queued.empty());

    // Room for a waiting decode is made by dropping the picture drawn longest ago.
    ImageStore full;
    ready(full, 7, 100, 2); // 800 bytes
    ready(full, 8, 100, 4);
    auto const result = collect_garbage(full, { 2000, false, std::nullopt, 500 });
    EXPECT_EQ(result.dropped, std::vector<std::uint32_t> { 7 });
}

TEST(ImageDecodePlan, SharesNeverPassTheLimit)
{
    struct Case {
        char const* name;
        std::uint32_t width, height;
        std::uint64_t limit;
        std::uint32_t fitted_width, fitted_height;
    };
    Case const cases[] = {
        { "SmallKeepsItsSize", 100, 50, 128u << 20, 100, 50 },
        { "HugePngIsFittedToAQuarter", 9000, 7000, 128u << 20, 3284, 2554 },
        { "WideIsFittedTo4096", 8000, 100, 128u << 20, 4096, 51 },
        { "TinyLimit", 2000, 2000, 1u << 20, 256, 256 },
    };
    for (auto const& c : cases) {
        auto const plan = plan_decode(c.width, c.height, c.limit);
        auto const fitted = sys::image::fitted_size(c.width, c.height, plan.fit);
        EXPECT_EQ(fitted, (sys::image::Size { c.fitted_width, c.fitted_height })) << c.name;
        EXPECT_LE(plan.reserved, c.limit) << c.name;
        EXPECT_LE(plan.limits.max_bytes, c.limit / 2) << c.name;
    }
    EXPECT_EQ(plan_decode(100, 50, 128u << 20).reserved, 2u * 100 * 50 * 4);
    // A PNG scaled row by row holds no whole picture on the way: only the fitted one and its copy.
    auto const png = fixtures::large_solid_png(3000, 20, 1, 2, 3);
    ImagePayload payload { ImagePayload::Kind::EncodedFile, true, false, png };
    EXPECT_EQ(decode_kind(payload), DecodeKind::RowByRow);
    EXPECT_EQ(plan_decode(9000, 7000, 128u << 20, DecodeKind::RowByRow).reserved, 2ull * 3284 * 2554 * 4);
    payload.bytes[28] = 1; // interlaced
    EXPECT_EQ(decode_kind(payload), DecodeKind::Whole);
    EXPECT_EQ(decode_kind(ImagePayload { ImagePayload::Kind::RawPixels, true, true, {} }), DecodeKind::Whole);
    EXPECT_EQ(decode_kind(ImagePayload { ImagePayload::Kind::RawPixels, true, false, {} }), DecodeKind::RowByRow);
    EXPECT_EQ(sys::image::fitted_size(5, 5, plan_decode(5, 5, 0).fit), sys::image::Size {});
}

TEST(ImageDecodeTask, APictureTooLargeForTheLimitIsNeverAllocatedWhole)
{
    // Raw pixels sent compressed: inflating them is a decode at full size, refused by the plan.
    // (An encoded file is fitted while it decodes: sys/image_test.)
    ImagePayload packed { ImagePayload::Kind::RawPixels, true, true, fixtures::zlib_compress(Bytes(4000 * 4000 * 4 / 1000, 1)) };
    EXPECT_FALSE(decode_payload(packed, 4000, 4000, plan_decode(4000, 4000, 32u << 20)));
    // Uncompressed, the payload itself is scaled row by row into the plan's box.
    ImagePayload raw { ImagePayload::Kind::RawPixels, false, false, Bytes(std::size_t(1500) * 1000 * 3, 5) };
    auto const plan = plan_decode(1500, 1000, 2u << 20); // fitted into 512 KiB
    auto const image = decode_payload(raw, 1500, 1000, plan);
    ASSERT_TRUE(image);
    EXPECT_LE(image->pixels.size(), plan.fit.max_bytes);
    EXPECT_EQ(image->pixels[0], 5);
    EXPECT_EQ(image->pixels[3], 255);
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
