/*
 * Reads hex colour text and converts it to hue, saturation, lightness and alpha. parse_hex_color
 * turns the digits into four bytes, scales them to 0..1 and hands them to from_rgba; text of
 * another form ends in nullopt before any conversion.
 */
#include "config/color.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvex::config {

HslColor HslColor::from_rgba(float r, float g, float b, float a)
{
    float const max = std::max({ r, g, b });
    float const min = std::min({ r, g, b });
    float const d = max - min;
    float const l = (max + min) * 0.5f;
    float s = 0.0f;
    // Black and white are left at saturation 0, because one of the two divisors would be zero
    // there.
    if (l != 0.0f && l != 1.0f)
        s = l < 0.5f ? d / (2.0f * l) : d / (2.0f - 2.0f * l);
    float h = 0.0f;
    if (d != 0.0f) {
        if (max == r) {
            // fmod keeps the sign, so a red with more blue than green comes out negative: (1, 0,
            // 0.5) gives -0.5, then 5.5, and a hue of about 0.92.
            h = std::fmod((g - b) / d, 6.0f);
            if (h < 0.0f)
                h += 6.0f;
            h /= 6.0f;
        } else if (max == g) {
            h = ((b - r) / d + 2.0f) / 6.0f;
        } else {
            h = ((r - g) / d + 4.0f) / 6.0f;
        }
    }
    return { h, s, l, a };
}

}

namespace quorvex::config::theme {

namespace {

std::optional<int> hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

}

std::optional<HslColor> parse_hex_color(std::string_view text)
{
    text = sys::unicode::trim(text);
    if (text.empty() || text.front() != '#')
        return std::nullopt;
    std::string_view const digits = text.substr(1);
    // Alpha starts at 255, so the forms without an alpha digit are opaque.
    std::array<int, 4> bytes { 0, 0, 0, 255 };
    switch (digits.size()) {
    case 3:
    case 4:
        for (std::size_t index = 0; index < digits.size(); ++index) {
            auto const value = hex_digit(digits[index]);
            if (!value)
                return std::nullopt;
            // Multiplying by 17 doubles the digit: "8" becomes 136, the same as "88".
            bytes[index] = *value * 17;
        }
        break;
    case 6:
    case 8:
        for (std::size_t index = 0; index < digits.size(); index += 2) {
            auto const high = hex_digit(digits[index]);
            auto const low = hex_digit(digits[index + 1]);
            if (!high || !low)
                return std::nullopt;
            bytes[index / 2] = *high * 16 + *low;
        }
        break;
    default:
        return std::nullopt;
    }
    return HslColor::from_rgba(
        bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f);
}

}
