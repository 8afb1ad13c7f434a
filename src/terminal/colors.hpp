#pragma once
// The grid's colour model: how a cell colour of the terminal library becomes a display colour of
// the theme, the 256-colour palette, and the colour mixer every derived colour of the program is
// made with. Colours are HslColor throughout (the theme's and the user-interface framework's form);
// mixing happens in RGB.

#include "config/theme.hpp"
#include "vt/color.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvex::terminal::element {

using config::HslColor;

struct RgbF {
    float r { 0.0f };
    float g { 0.0f };
    float b { 0.0f };
    bool operator==(RgbF const&) const = default;
};

// 8-bit channels, for comparing colours as they will be drawn.
struct Rgba8 {
    std::uint8_t r { 0 };
    std::uint8_t g { 0 };
    std::uint8_t b { 0 };
    std::uint8_t a { 0 };
    bool operator==(Rgba8 const&) const = default;
};

// The CSS HSL model, each channel clamped to 0..1.
[[nodiscard]] RgbF to_rgb(HslColor color);

// Channels clamped to 0..1, times 255, truncated: the form the grid compares runs in.
[[nodiscard]] Rgba8 to_rgba8(HslColor color);

// Mixes `a` toward `b` by `t` per RGB channel (a + (b − a)·t, t not clamped, so t = 2 goes
// past b), keeping a's alpha.
[[nodiscard]] HslColor blend(HslColor a, HslColor b, float t);

// Palette entry `index`: the theme's 16 colours, the 6×6×6 cube, then the 24 greys.
[[nodiscard]] HslColor indexed_color(std::uint8_t index, config::Theme const& theme);

// A named, indexed or RGB cell colour as the theme shows it. Attribute rules (bold brightening,
// inverse, dim, hidden) are applied by the grid layout on top of this.
[[nodiscard]] HslColor resolve_color(vt::Color color, config::Theme const& theme);

// The colour a program's colour query (OSC 4/10/11/12) is answered with: 0..255 the palette,
// 256 foreground, 257 background, 258 cursor, anything else the foreground; each channel
// rounded half away from zero to 0..255, alpha dropped.
[[nodiscard]] vt::Rgb query_color(std::size_t index, config::Theme const& theme);

}
