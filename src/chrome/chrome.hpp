#pragma once
// Colours of the window chrome, shared by the root view and the file tree: theme colours as the
// framework's colours, the mixer every derived chrome colour is made with, and the window opacity
// factor translucent fills multiply by.

#include "config/schema.hpp"
#include "config/theme.hpp"
#include "terminal/colors.hpp"
#include "ui/geometry.hpp"

#include <algorithm>

namespace quorvex::chrome {

[[nodiscard]] inline ui::Rgba to_ui(config::HslColor color)
{
    auto const rgb = terminal::element::to_rgb(color);
    return { rgb.r, rgb.g, rgb.b, std::clamp(color.a, 0.0f, 1.0f) };
}

// Moves `a` toward `b` by `t` in RGB, keeping a's alpha.
[[nodiscard]] inline ui::Rgba blend(config::HslColor a, config::HslColor b, float t)
{
    return to_ui(terminal::element::blend(a, b, t));
}

[[nodiscard]] inline float opacity_factor(config::Config const& config)
{
    return std::clamp(config.window.opacity, 0.1f, 1.0f);
}

[[nodiscard]] inline ui::Rgba times_alpha(ui::Rgba color, float factor)
{
    return color.with_alpha(color.a * factor);
}

}
