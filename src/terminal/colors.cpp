/*
 * Turns terminal colours into concrete ones with the help of the theme. `resolve_color` converts
 * direct RGB, passes palette numbers to `indexed_color` and maps named values to theme entries,
 * using `blend` for the faded ones. `query_color` starts from a plain number instead and yields
 * RGB bytes. `to_rgb` underlies every conversion out of HSL here, and no state is kept between
 * calls.
 */
#include "terminal/colors.hpp"

#include <algorithm>
#include <cmath>

namespace quorvex::terminal::element {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

HslColor from_rgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return HslColor::from_rgba(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
}

constexpr std::array<std::uint8_t, 6> cube_levels { 0, 95, 135, 175, 215, 255 };

}

RgbF to_rgb(HslColor color)
{
    float const chroma = (1.0f - std::fabs(2.0f * color.l - 1.0f)) * color.s;
    float const sector_position = color.h * 6.0f;
    float const x = chroma * (1.0f - std::fabs(std::fmod(sector_position, 2.0f) - 1.0f));
    float const m = color.l - chroma / 2.0f;
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    // Hue 1 is a full turn: sector 6 is sector 0 again (as is anything out of range).
    float const sector = std::floor(sector_position);
    // The range test precedes the cast because converting an out-of-range or NaN float to int is
    // undefined.
    switch (sector >= 0.0f && sector < 6.0f ? static_cast<int>(sector) : 0) {
    case 1: r = x; g = chroma; break;
    case 2: g = chroma; b = x; break;
    case 3: g = x; b = chroma; break;
    case 4: r = x; b = chroma; break;
    case 5: r = chroma; b = x; break;
    default: r = chroma; g = x; break;
    }
    return { clamp01(r + m), clamp01(g + m), clamp01(b + m) };
}

Rgba8 to_rgba8(HslColor color)
{
    auto const rgb = to_rgb(color);
    // Alpha hasn't passed through `to_rgb`, so the clamp here is what keeps its cast in range. The
    // cast truncates: 0.5 gives 127.
    auto const byte = [](float v) { return static_cast<std::uint8_t>(clamp01(v) * 255.0f); };
    return { byte(rgb.r), byte(rgb.g), byte(rgb.b), byte(color.a) };
}

HslColor blend(HslColor a, HslColor b, float t)
{
    // Mixes the RGB channels rather than the hues; `t` of 0 gives `a`, 1 gives `b`, and alpha is
    // always that of `a`.
    auto const x = to_rgb(a);
    auto const y = to_rgb(b);
    return HslColor::from_rgba(x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
                               a.a);
}

HslColor indexed_color(std::uint8_t index, config::Theme const& theme)
{
    if (index < 16)
        return theme.ansi[index];
    if (index <= 231) {
        // The cube index is a three-digit base-6 number, red first: 208 gives 192, digits 5, 2, 0,
        // hence 255, 135, 0.
        int const c = index - 16;
        return from_rgb8(cube_levels[c / 36], cube_levels[(c / 6) % 6], cube_levels[c % 6]);
    }
    // Greys run from 8 at index 232 to 238 at 255, so the sum fits a byte.
    auto const v = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return from_rgb8(v, v, v);
}

HslColor resolve_color(vt::Color color, config::Theme const& theme)
{
    switch (color.kind()) {
    case vt::Color::Kind::Rgb: {
        auto const rgb = color.as_rgb();
        return from_rgb8(rgb.r, rgb.g, rgb.b);
    }
    case vt::Color::Kind::Indexed:
        return indexed_color(color.as_indexed(), theme);
    case vt::Color::Kind::Named:
        break;
    }
    auto const value = static_cast<unsigned>(color.as_named());
    if (value < 16)
        return theme.ansi[value];
    switch (value) {
    case 257:
        return theme.background;
    case 258:
        return theme.cursor;
    case 259:
    case 260:
    case 261:
    case 262:
    case 263:
    case 264:
    case 265:
    case 266:
        // 259 to 266 map to the first eight theme colours, moved 40% towards the background.
        return blend(theme.ansi[value - 259], theme.background, 0.4f);
    case 268:
        return blend(theme.foreground, theme.background, 0.4f);
    default: // 256 foreground, 267 bright foreground, and anything unknown
        return theme.foreground;
    }
}

vt::Rgb query_color(std::size_t index, config::Theme const& theme)
{
    HslColor color = theme.foreground;
    // The cast is reached only below 256, so no larger index wraps into the palette. Unlike in
    // `resolve_color`, 259 to 266 give the plain foreground.
    if (index < 256)
        color = indexed_color(static_cast<std::uint8_t>(index), theme);
    else if (index == 257)
        color = theme.background;
    else if (index == 258)
        color = theme.cursor;
    auto const rgb = to_rgb(color);
    auto const byte = [](float v) {
        // Rounding restores a byte that the trip through HSL left slightly low: 94.9999 becomes
        // 95, not 94.
        return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
    };
    return { byte(rgb.r), byte(rgb.g), byte(rgb.b) };
}

}
