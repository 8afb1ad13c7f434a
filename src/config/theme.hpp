#pragma once
// Theme: the resolved colours everything on screen is painted with, built from a preset and the
// [colors] overrides, and chosen by the desktop's light or dark appearance when asked to.
// A Theme is immutable once built and shared read-only; a change builds a new one.

#include "config/color.hpp"
#include "config/schema.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace quorvex::config {

struct Theme {
    std::string_view name; // one of PRESET_NAMES
    HslColor background;
    HslColor foreground;
    HslColor cursor;
    HslColor selection_bg;
    std::array<HslColor, 16> ansi; // black, red, ..., bright_white
    std::optional<HslColor> selection_fg;
    bool operator==(Theme const&) const = default;
};

enum class Appearance : bool { Light, Dark };

}

namespace quorvex::config::theme {

// The named preset's palette ("catppuccin-mocha" for no name or an unknown one) with every set
// override that parses as a hex colour applied; overrides that do not parse are ignored.
[[nodiscard]] Theme build_theme(ColorsConfig const& colors, std::optional<std::string_view> preset);

// Picks the preset: `preset`, or with follow_system the dark or light choice falling back to
// `preset` (and to "catppuccin-latte" when light), then builds the theme.
[[nodiscard]] Theme resolve_theme(ColorsConfig const& colors, Appearance appearance);

}
