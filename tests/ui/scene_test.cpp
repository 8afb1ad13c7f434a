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
    scene.insert(quad({ { 50, 50 }, { 3, 3 } }, Rgba::white(), { { { 0, 0 }, { 10, 10 } } }));

    auto batches = scene.batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].kind, PrimitiveKind::Quad);
    EXPECT_EQ(batches[0].count, 2u);
    EXPECT_EQ(batches[1].kind, PrimitiveKind::MonochromeSprite);
    EXPECT_EQ(batches[2].kind, PrimitiveKind::Quad);
    EXPECT_EQ(batches[2].first, 2u);
    EXPECT_EQ(scene.primitive_count(), 4u);
}

TEST(Scene, RenderImageRejectsWrongPixelCount)
{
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
    Keystroke press = *Keystroke::parse("shift-/");
    press.key_char = "?";
    EXPECT_TRUE(press.matches(*Keystroke::parse("?")));
    EXPECT_TRUE(press.matches(*Keystroke::parse("shift-/")));
    EXPECT_FALSE(press.matches(*Keystroke::parse("ctrl-?")));
}

}
}
