/*
 * Checks how terminal colours are mixed, converted and looked up in a theme, and how the cursor's
 * blink state follows from the time since the last key. Colours are held as hue, saturation and
 * lightness, so the tests build them from RGB and mostly turn them back before comparing. One
 * fixed theme feeds the lookups by name, by palette index and by query number. The blink functions
 * receive the elapsed time as an argument, so no test waits.
 */
#include "terminal/colors.hpp"
#include "terminal/cursor_blink.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvex::terminal::element {
namespace {

using namespace std::chrono_literals;

HslColor rgb(float r, float g, float b, float a = 1.0f) { return HslColor::from_rgba(r, g, b, a); }

// The trip through HSL costs some float precision, hence the tolerance, which is still far below
// one step of an 8-bit channel (about 0.004). Alpha is not compared; callers that care check it
// themselves.
void expect_rgb(HslColor c, float r, float g, float b)
{
    auto const x = to_rgb(c);
    EXPECT_NEAR(x.r, r, 1e-4f);
    EXPECT_NEAR(x.g, g, 1e-4f);
    EXPECT_NEAR(x.b, b, 1e-4f);
}

config::Theme test_theme()
{
    config::Theme theme;
    theme.background = rgb(0, 0, 0);
    theme.foreground = rgb(0.8f, 0.8f, 0.8f);
    theme.cursor = rgb(1.0f, 0.5f, 0.0f);
    // Gives each entry its own red and blue, so a lookup that is off by one returns a visibly
    // different colour. Entry 3, for example, is (0.2, 0.2, 0.8).
    for (int i = 0; i < 16; ++i)
        theme.ansi[i] = rgb(i / 15.0f, 0.2f, 1.0f - i / 15.0f);
    // Has to come after the loop, which also writes entry 1. Pure red makes the dimmed value easy
    // to work out.
    theme.ansi[1] = rgb(1.0f, 0.0f, 0.0f);
    return theme;
}

TEST(Blend, MixesInRgbAndKeepsTheFirstAlpha)
{
    // The two alphas differ, so the 0.5 expected at both ends can only have come from the first
    // colour.
    auto const a = rgb(0.2f, 0.4f, 0.6f, 0.5f);
    auto const b = rgb(1.0f, 0.0f, 0.2f, 1.0f);
    auto const at0 = blend(a, b, 0.0f);
    expect_rgb(at0, 0.2f, 0.4f, 0.6f);
    EXPECT_FLOAT_EQ(at0.a, 0.5f);
    auto const at1 = blend(a, b, 1.0f);
    expect_rgb(at1, 1.0f, 0.0f, 0.2f);
    EXPECT_FLOAT_EQ(at1.a, 0.5f);

    auto const grey = blend(rgb(0, 0, 0), rgb(1, 1, 1), 0.5f);
    EXPECT_NEAR(grey.l, 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(grey.s, 0.0f);

    // t = 2 goes past b: mid grey toward white lands beyond white before any clamping.
    auto const past = blend(rgb(0.5f, 0.5f, 0.5f), rgb(0.75f, 0.75f, 0.75f), 2.0f);
    EXPECT_NEAR(past.l, 1.0f, 1e-5f);
    // The result is 0.2 + 3 × 0.4 = 1.4: blend leaves a lightness above 1 as it is.
    auto const far = blend(rgb(0.2f, 0.2f, 0.2f), rgb(0.6f, 0.6f, 0.6f), 3.0f);
    EXPECT_NEAR(far.l, 1.4f, 1e-5f);
}

TEST(ToRgb, CoversEveryHueSector)
{
    expect_rgb(rgb(1, 0, 0), 1, 0, 0);
    expect_rgb(rgb(1, 1, 0), 1, 1, 0);
    expect_rgb(rgb(0, 1, 0), 0, 1, 0);
    expect_rgb(rgb(0, 1, 1), 0, 1, 1);
    expect_rgb(rgb(0, 0, 1), 0, 0, 1);
    expect_rgb(rgb(1, 0, 1), 1, 0, 1);
    expect_rgb(HslColor { 1.0f, 1.0f, 0.5f, 1.0f }, 1, 0, 0); // a full turn is red again
    // This conversion cuts the fraction off: 0.5 × 255 = 127.5 becomes 127. query_color rounds the
    // same value to 128, so the two are not interchangeable.
    EXPECT_EQ(to_rgba8(rgb(1, 0.5f, 0, 0.5f)), (Rgba8 { 255, 127, 0, 127 }));
}

TEST(ResolveColor, NamedIndexedAndRgb)
{
    auto const theme = test_theme();
    using N = vt::NamedColor;
    EXPECT_EQ(resolve_color(vt::Color::named(N::Red), theme), theme.ansi[1]);
    EXPECT_EQ(resolve_color(vt::Color::named(N::BrightWhite), theme), theme.ansi[15]);
    EXPECT_EQ(resolve_color(vt::Color::named(N::Foreground), theme), theme.foreground);
    EXPECT_EQ(resolve_color(vt::Color::named(N::Background), theme), theme.background);
    EXPECT_EQ(resolve_color(vt::Color::named(N::Cursor), theme), theme.cursor);
    // The theme sets no separate bright foreground here, and the plain one is used.
    EXPECT_EQ(resolve_color(vt::Color::named(N::BrightForeground), theme), theme.foreground);
    // Dim red over a black background: 60 % of the theme's red.
    expect_rgb(resolve_color(vt::Color::named(N::DimRed), theme), 0.6f, 0.0f, 0.0f);
    // 0.8 × 0.6 = 0.48 in each channel.
    expect_rgb(resolve_color(vt::Color::named(N::DimForeground), theme), 0.48f, 0.48f, 0.48f);

    auto const red = resolve_color(vt::Color::rgb({ 255, 0, 0 }), theme);
    EXPECT_EQ(red, (HslColor { 0.0f, 1.0f, 0.5f, 1.0f }));
    EXPECT_EQ(resolve_color(vt::Color::indexed(3), theme), theme.ansi[3]);
}

TEST(IndexedColor, CubeAndGreyRamp)
{
    auto const theme = test_theme();
    struct Case {
        std::uint8_t index;
        std::uint8_t r, g, b;
    };
    // From 16 to 231 the index is 16 + 36r + 6g + b with levels 0 to 5; level 0 is 0 and level n
    // is 55 + 40n. Index 67 is 16 + 36 + 12 + 3, so levels 1, 2, 3 give 95, 135, 175. From 232 the
    // greys are 8 + 10 × (index - 232), so 244 gives 128.
    constexpr Case cases[] = {
        { 16, 0, 0, 0 },     { 21, 0, 0, 255 },   { 196, 255, 0, 0 },  { 231, 255, 255, 255 },
        { 67, 95, 135, 175 }, { 232, 8, 8, 8 },   { 244, 128, 128, 128 }, { 255, 238, 238, 238 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(query_color(c.index, theme), (vt::Rgb { c.r, c.g, c.b }))
            << "index " << int(c.index);
    }
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(indexed_color(static_cast<std::uint8_t>(i), theme), theme.ansi[i]);
}

TEST(QueryColor, SpecialIndicesAndRounding)
{
    auto const theme = test_theme();
    // Indices 256, 257 and 258 are the foreground, background and cursor; 0.8 × 255 = 204.
    EXPECT_EQ(query_color(256, theme), (vt::Rgb { 204, 204, 204 }));
    EXPECT_EQ(query_color(257, theme), (vt::Rgb { 0, 0, 0 }));
    // 0.5 × 255 = 127.5 rounds away from zero.
    EXPECT_EQ(query_color(258, theme), (vt::Rgb { 255, 128, 0 }));
    EXPECT_EQ(query_color(259, theme), query_color(256, theme));
    // Numbers above 258 fall back to the foreground instead of reading outside the palette.
    EXPECT_EQ(query_color(100000, theme), query_color(256, theme));
}

}
}

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;

TEST(CursorBlink, IntervalIsClamped)
{
    // The setting is in milliseconds and is held between 100 and 5000, so 0 cannot give a timer
    // that fires without pause.
    EXPECT_EQ(blink_interval(0), 100ms);
    EXPECT_EQ(blink_interval(530), 530ms);
    EXPECT_EQ(blink_interval(60000), 5000ms);
}

TEST(CursorBlink, TypingKeepsTheCursorShown)
{
    struct Case {
        std::chrono::nanoseconds since_key;
        // Whether the cursor was shown before the tick; the expected result holds the state after
        // it.
        bool visible;
        BlinkTick expected;
    };
    // A repaint is asked for exactly when the shown state changes. The interval itself counts as
    // quiet: 530 ms flips the cursor, 529 ms does not.
    Case const cases[] = {
        { 530ms, true, { false, true } },  // a full quiet interval flips to hidden
        { 2s, false, { true, true } },     // and back
        { 529ms, true, { true, false } },  // a key within the interval: stay shown, no repaint
        { 10ms, false, { true, true } },   // a key while hidden shows it at once
        { -5s, true, { true, false } },    // a clock that reads earlier counts as zero
    };
    for (auto const& c : cases) {
        auto const tick = blink_tick(c.since_key, 530ms, c.visible);
        EXPECT_EQ(tick.visible, c.expected.visible) << c.since_key.count();
        EXPECT_EQ(tick.repaint, c.expected.repaint) << c.since_key.count();
    }
}

}
}
