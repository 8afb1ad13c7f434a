#pragma once
// A theme colour in the form the user-interface framework draws, alpha clamped to 0..1: the one
// conversion the pane's layout, marks and bars share.

#include "terminal/colors.hpp"
#include "ui/geometry.hpp"

#include <algorithm>

namespace quorvex::terminal {

[[nodiscard]] inline ui::Rgba to_ui(config::HslColor color)
{
    auto const rgb = element::to_rgb(color);
    return { rgb.r, rgb.g, rgb.b, std::clamp(color.a, 0.0f, 1.0f) };
}

}
