#pragma once
// HslColor, the colour every colour setting is turned into and that Theme holds, and the parser
// of the hex forms a settings file writes ("#rgb", "#rgba", "#rrggbb", "#rrggbbaa").

#include <optional>
#include <string_view>

namespace quorvex::config {

// Hue, saturation, lightness and alpha, each in 0..1 (hue 1/3 is green).
struct HslColor {
    float h { 0.0f };
    float s { 0.0f };
    float l { 0.0f };
    float a { 1.0f };
    bool operator==(HslColor const&) const = default;

    // The standard RGB-to-HSL conversion of channels in 0..1.
    [[nodiscard]] static HslColor from_rgba(float r, float g, float b, float a);
};

}

namespace quorvex::config::theme {

// Blanks around the text are ignored; anything but "#" and 3, 4, 6 or 8 hex digits is nothing.
[[nodiscard]] std::optional<HslColor> parse_hex_color(std::string_view text);

}
