/*
 * Builds scenes and checks the slots, orders and batches their primitives get, then covers image
 * creation and keystrokes. Inserts come in paint order, and neighbours of one kind share a batch.
 * Across frames the sequence is restart, then inserts or reuse, then finish; a restart leaves the
 * older frame's quads in storage, where reuse can keep them until new inserts overwrite them.
 */
#include "ui/input.hpp"
#include "ui/scene.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

ContentMask everything() { return { { { -1e6f, -1e6f }, { 2e6f, 2e6f } } }; }

Quad quad(Bounds bounds, Rgba background, ContentMask mask = everything())
{
    Quad q;
    q.bounds = bounds;
    q.background = background;
    q.content_mask = mask;
    return q;
}

TEST(Scene, BatchesFollowPaintOrderAcrossKinds)
{
    Scene scene;
    scene.insert(quad({ { 0, 0 }, { 10, 10 } }, Rgba::white()));
    scene.insert(quad({ { 0, 0 }, { 5, 5 } }, Rgba::black()));
    MonochromeSprite glyph;
    glyph.bounds = { { 1, 1 }, { 2, 2 } };
    glyph.content_mask = everything();
    glyph.color = Rgba::black();
    scene.insert(glyph);
    scene.insert(quad({ { 0, 0 }, { 3, 3 } }, Rgba::white()));
    // Invisible primitives take no order and no slot.
    scene.insert(quad({ { 0, 0 }, { 3, 3 } }, Rgba::transparent()));
    // Lies wholly outside its 10 by 10 mask, so clipping leaves nothing to draw.
    scene.insert(quad({ { 50, 50 }, { 3, 3 } }, Rgba::white(), { { { 0, 0 }, { 10, 10 } } }));

    auto batches = scene.batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].kind, PrimitiveKind::Quad);
    EXPECT_EQ(batches[0].count, 2u);
    EXPECT_EQ(batches[1].kind, PrimitiveKind::MonochromeSprite);
    EXPECT_EQ(batches[2].kind, PrimitiveKind::Quad);
    // Counts within the quads alone: the first batch holds quads 0 and 1, so the quad after the
    // glyph is number 2.
    EXPECT_EQ(batches[2].first, 2u);
    EXPECT_EQ(scene.primitive_count(), 4u);
}

// A frame built over the storage of an older one keeps that one's primitives in place only
// where they are intact and land exactly where the frame's next ones go; anything else would
// show the older frame's pixels.
TEST(Scene, ReuseKeepsOnlyIntactPrimitivesThatLandInPlace)
{
    struct Case {
        char const* name;
        int inserted_before;       // new quads placed before the reuse (0: the reuse is first)
        std::size_t begin, end;    // quads of the older frame asked for
        DrawOrder order_begin;
        bool restarted_twice;      // a first start of this frame placed three quads, then gave up
        bool reused;
    };
    // In InPlace one new quad takes slot 0 and order 0, so older quads 1 and 2 fit slots and
    // orders 1 and 2. OtherOrders asks for the same quads with orders from 0, which they do not
    // have.
    Case const cases[] = {
        { "InPlace", 1, 1, 3, 1, false, true },
        { "FromTheStart", 0, 0, 2, 0, false, true },
        { "NotWhereTheNextGo", 0, 1, 3, 0, false, false },
        { "OtherOrders", 1, 1, 3, 0, false, false },
        { "PastTheOlderFrame", 1, 1, 5, 1, false, false },
        { "OverwrittenByAnEarlierStart", 1, 1, 3, 1, true, false },
    };
    Rgba const older = Rgba::white(), newer = Rgba::black();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.restart();
        for (float x : { 0.f, 10.f, 20.f })
            scene.insert(quad({ { x, 0 }, { 5, 5 } }, older));
        scene.finish();
        scene.restart();
        // The abandoned start overwrites all three older slots, so quads 1 and 2 are no longer the
        // older frame's.
        if (c.restarted_twice) {
            for (int i = 0; i < 3; ++i)
                scene.insert(quad({ { 50, 0 }, { 5, 5 } }, newer));
            scene.restart();
        }
        for (int i = 0; i < c.inserted_before; ++i)
            scene.insert(quad({ { 0, 0 }, { 5, 5 } }, newer));
        // Entry 1 is the range of quads; the other ranges stay empty.
        std::size_t begin[6] {}, end[6] {};
        begin[1] = c.begin;
        end[1] = c.end;
        EXPECT_EQ(scene.reuse(begin, end, c.order_begin, DrawOrder(c.order_begin + c.end - c.begin)), c.reused);
        scene.insert(quad({ { 90, 0 }, { 5, 5 } }, newer));
        scene.finish();
        std::size_t const placed = std::size_t(c.inserted_before) + (c.reused ? c.end - c.begin : 0) + 1;
        ASSERT_EQ(scene.quads.size(), placed);
        for (std::size_t i = 0; i < placed; ++i) {
            EXPECT_EQ(scene.quads[i].order, DrawOrder(i));
            // For InPlace four quads are placed, and only slots 1 and 2, between the new ones,
            // keep the older colour.
            bool const kept = c.reused && i >= std::size_t(c.inserted_before) && i + 1 < placed;
            EXPECT_EQ(scene.quads[i].background, kept ? older : newer) << i;
        }
    }
}

TEST(Scene, RenderImageRejectsWrongPixelCount)
{
    // At four bytes a pixel, 2 by 2 needs 16. A zero width is refused although its empty data has
    // the matching length.
    EXPECT_EQ(RenderImage::create(2, 2, std::vector<std::byte>(15)), nullptr);
    EXPECT_EQ(RenderImage::create(0, 2, {}), nullptr);
    auto a = RenderImage::create(1, 1, std::vector<std::byte>(4));
    auto b = RenderImage::create(1, 1, std::vector<std::byte>(4));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id(), b->id());
}

struct KeystrokeCase {
    char const* text;
    bool ok;
    char const* canonical;
};

TEST(Keystroke, ParsesAndPrints)
{
    // Printing puts modifiers in a fixed order and writes cmd as super. In "ctrl--" the last
    // hyphen is the key, while "ctrl-" has a modifier but no key.
    KeystrokeCase const cases[] = {
        { "ctrl-t", true, "ctrl-t" },
        { "shift-ctrl-T", true, "ctrl-shift-T" },
        { "cmd-alt-enter", true, "alt-super-enter" },
        { "-", true, "-" },
        { "ctrl--", true, "ctrl--" },
        { "ctrl-", false, "" },
        { "hyper-a", false, "" },
        { "", false, "" },
    };
    for (auto const& c : cases) {
        auto k = Keystroke::parse(c.text);
        ASSERT_EQ(k.has_value(), c.ok) << c.text;
        if (k) {
            EXPECT_EQ(k->to_string(), c.canonical) << c.text;
        }
    }
}

TEST(Keystroke, ShiftedCharacterMatchesBindingOfThatCharacter)
{
    // The press carries both the key with its modifier and the character typed, and a binding may
    // match either. A ctrl that was not pressed still rules the binding out.
    Keystroke press = *Keystroke::parse("shift-/");
    press.key_char = "?";
    EXPECT_TRUE(press.matches(*Keystroke::parse("?")));
    EXPECT_TRUE(press.matches(*Keystroke::parse("shift-/")));
    EXPECT_FALSE(press.matches(*Keystroke::parse("ctrl-?")));
}

}
}
