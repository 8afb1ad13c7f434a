#pragma once
// The 25 built-in colour presets: their names in picker order, the legacy alias, and the fixed
// palette of each (20 six-digit hex colours that always parse).

#include <array>
#include <optional>
#include <string_view>

namespace quorvex::config::theme {

inline constexpr std::array<std::string_view, 25> PRESET_NAMES {
    "catppuccin-mocha",
    "catppuccin-latte",
    "dracula",
    "ethereal",
    "everforest",
    "flexoki-light",
    "gruvbox-dark",
    "hackerman",
    "kanagawa",
    "last-horizon",
    "lumon",
    "lupine",
    "matte-black",
    "miasma",
    "nord",
    "osaka-jade",
    "quorvex",
    "retro-82",
    "ristretto",
    "rose-pine-dawn",
    "solarized-dark",
    "solitude",
    "tokyonight",
    "vantablack",
    "white",
};

inline constexpr std::string_view default_dark_preset = "catppuccin-mocha";
inline constexpr std::string_view default_light_preset = "catppuccin-latte";

// The program's former name; accepted wherever a preset is read, never listed.
inline constexpr std::string_view legacy_preset_alias = "tarnu";

// Background, foreground, cursor, selection_bg, then ANSI colours 0 to 15.
struct PresetPalette {
    std::array<std::string_view, 20> slots;
};

// Exact, case-sensitive lookup; the legacy alias gives "quorvex". The result is one of
// PRESET_NAMES.
[[nodiscard]] std::optional<std::string_view> canonical_preset_name(std::string_view name);

// The palette of a canonical name (the default dark preset's for anything else).
[[nodiscard]] PresetPalette const& preset_palette(std::string_view canonical_name);

}
