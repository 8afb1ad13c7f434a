/*
 * Keeps the colours of the built-in presets and finds them by name. The table of palettes carries
 * no names of its own: a palette belongs to the name at the same index in PRESET_NAMES, so both
 * lists must be changed together and in the same order. The assertion after the table compares
 * their lengths, not their order. A name from the settings goes through canonical_preset_name
 * first, and its result is what preset_palette expects. Names and colours are views of string
 * literals, so they stay valid for the whole run.
 */
#include "config/presets.hpp"

#include <iterator>

namespace quorvex::config::theme {

namespace {
// clang-format off
// Slot order: background, foreground, cursor, selection_bg, then ANSI 0 to 15.
constexpr PresetPalette palettes[] = {
    // catppuccin-mocha
    { {
        "#11111b", "#cdd6f4", "#f5e0dc", "#414458",
        "#45475a", "#f38ba8", "#a6e3a1", "#f9e2af",
        "#89b4fa", "#cba6f7", "#94e2d5", "#bac2de",
        "#585b70", "#f38ba8", "#a6e3a1", "#f9e2af",
        "#89b4fa", "#cba6f7", "#94e2d5", "#a6adc8",
    } },
    // catppuccin-latte
    { {
        "#eff1f5", "#4c4f69", "#dc8a78", "#bcc0cc",
        "#5c5f77", "#d20f39", "#40a02b", "#df8e1d",
        "#1e66f5", "#8839ef", "#179299", "#acb0be",
        "#6c6f85", "#d20f39", "#40a02b", "#df8e1d",
        "#1e66f5", "#8839ef", "#179299", "#bcc0cc",
    } },
    // dracula
    { {
        "#282a36", "#f8f8f2", "#f8f8f2", "#44475a",
        "#21222c", "#ff5555", "#50fa7b", "#f1fa8c",
        "#bd93f9", "#ff79c6", "#8be9fd", "#f8f8f2",
        "#6272a4", "#ff6e6e", "#69ff94", "#ffffa5",
        "#d6acff", "#ff92df", "#a4ffff", "#ffffff",
    } },
    // ethereal
    { {
        "#060b1e", "#ffcead", "#ffcead", "#252e56",
        "#060b1e", "#ed5b5a", "#92a593", "#e9bb4f",
        "#7d82d9", "#c89dc1", "#a3bfd1", "#ffcead",
        "#6d7db6", "#faaaa9", "#c4cfc4", "#f7dc9c",
        "#c2c4f0", "#ead7e7", "#dfeaf0", "#ffcead",
    } },
    // everforest
    { {
        "#2d353b", "#d3c6aa", "#d3c6aa", "#3d484d",
        "#2d353b", "#e67e80", "#a7c080", "#dbbc7f",
        "#7fbbb3", "#d699b6", "#83c092", "#d3c6aa",
        "#475258", "#e67e80", "#a7c080", "#dbbc7f",
        "#7fbbb3", "#d699b6", "#83c092", "#d3c6aa",
    } },
    // flexoki-light
    { {
        "#fffcf0", "#100f0f", "#100f0f", "#cecdc3",
        "#fffcf0", "#d14d41", "#879a39", "#d0a215",
        "#205ea6", "#ce5d97", "#3aa99f", "#100f0f",
        "#b7b5ac", "#d14d41", "#879a39", "#d0a215",
        "#4385be", "#ce5d97", "#3aa99f", "#100f0f",
    } },
    // gruvbox-dark
    { {
        "#282828", "#ebdbb2", "#ebdbb2", "#504945",
        "#282828", "#cc241d", "#98971a", "#d79921",
        "#458588", "#b16286", "#689d6a", "#a89984",
        "#928374", "#fb4934", "#b8bb26", "#fabd2f",
        "#83a598", "#d3869b", "#8ec07c", "#ebdbb2",
    } },
    // hackerman
    { {
        "#0b0c16", "#ddf7ff", "#ddf7ff", "#1f253a",
        "#0b0c16", "#50f872", "#4fe88f", "#50f7d4",
        "#829dd4", "#86a7df", "#7cf8f7", "#ddf7ff",
        "#2d3450", "#85ff9d", "#9cf7c2", "#a4ffec",
        "#c4d2ed", "#cddbf4", "#d1fffe", "#ddf7ff",
    } },
    // kanagawa
    { {
        "#1f1f28", "#dcd7ba", "#dcd7ba", "#363646",
        "#1f1f28", "#c34043", "#76946a", "#c0a36e",
        "#7e9cd8", "#957fb8", "#6a9589", "#dcd7ba",
        "#54546d", "#e82424", "#98bb6c", "#e6c384",
        "#7fb4ca", "#938aa9", "#7aa89f", "#dcd7ba",
    } },
    // last-horizon
    { {
        "#0c0b0c", "#fafcfb", "#e2dddc", "#584e51",
        "#0c0b0c", "#c38b7b", "#87a9b0", "#6b5e73",
        "#b59790", "#c4d8e2", "#a5a0b6", "#fafcfb",
        "#584e51", "#c38b7b", "#87a9b0", "#6b5e73",
        "#b59790", "#c4d8e2", "#a5a0b6", "#e2dddc",
    } },
    // lumon
    { {
        "#16242d", "#d6e2ee", "#f2fcff", "#243d56",
        "#16242d", "#4d86b0", "#5e95bc", "#6fa4c9",
        "#6fb8e3", "#8bc9eb", "#b4e4f6", "#d6e2ee",
        "#304860", "#73a6cb", "#86b7d8", "#9dcae5",
        "#f2fcff", "#b1d8ee", "#d1eef8", "#f2fcff",
    } },
    // lupine
    { {
        "#fafafa", "#212121", "#000000", "#d0d0d0",
        "#fafafa", "#c900c4", "#4a2fd0", "#026fde",
        "#3264eb", "#8a4ad7", "#0c67de", "#212121",
        "#9e9e9e", "#f930fb", "#9f85e0", "#358fff",
        "#5482ff", "#b363ff", "#3986ff", "#000000",
    } },
    // matte-black
    { {
        "#121212", "#bebebe", "#bebebe", "#2a2a2a",
        "#121212", "#d35f5f", "#ffc107", "#b91c1c",
        "#e68e0d", "#d35f5f", "#bebebe", "#bebebe",
        "#333333", "#b91c1c", "#ffc107", "#b90a0a",
        "#f59e0b", "#b91c1c", "#eaeaea", "#bebebe",
    } },
    // miasma
    { {
        "#222222", "#c2c2b0", "#c2c2b0", "#383838",
        "#222222", "#685742", "#5f875f", "#b36d43",
        "#78824b", "#bb7744", "#c9a554", "#c2c2b0",
        "#666666", "#685742", "#5f875f", "#b36d43",
        "#78824b", "#bb7744", "#c9a554", "#c2c2b0",
    } },
    // nord
    { {
        "#2e3440", "#d8dee9", "#d8dee9", "#434c5e",
        "#3b4252", "#bf616a", "#a3be8c", "#ebcb8b",
        "#81a1c1", "#b48ead", "#88c0d0", "#e5e9f0",
        "#4c566a", "#bf616a", "#a3be8c", "#ebcb8b",
        "#81a1c1", "#b48ead", "#8fbcbb", "#eceff4",
    } },
    // osaka-jade
    { {
        "#111c18", "#c1c497", "#f7e8b2", "#32473b",
        "#111c18", "#ff5345", "#549e6a", "#459451",
        "#509475", "#d2689c", "#2dd5b7", "#c1c497",
        "#53685b", "#db9f9c", "#63b07a", "#e5c736",
        "#acd4cf", "#75bbb3", "#8cd3cb", "#f7e8b2",
    } },
    // quorvex
    { {
        "#100d0c", "#e8ddd5", "#fab387", "#4a3428",
        "#3a2e28", "#e2725b", "#a6b86a", "#e5a458",
        "#7d9bb8", "#c78a92", "#8fb0a0", "#c9bcb2",
        "#5c4a3d", "#f0876f", "#b8cc7a", "#f5b96a",
        "#93b3d4", "#dda0aa", "#a3c9b6", "#e8ddd5",
    } },
    // retro-82
    { {
        "#05182e", "#f6dcac", "#f6dcac", "#134e5a",
        "#05182e", "#f85525", "#028391", "#e97b3c",
        "#3f8f8a", "#3f8f8a", "#8cbfb8", "#f6dcac",
        "#2a6b78", "#f85525", "#028391", "#e97b3c",
        "#faa968", "#3f8f8a", "#8cbfb8", "#f6dcac",
    } },
    // ristretto
    { {
        "#2c2525", "#e6d9db", "#e6d9db", "#403e41",
        "#2c2525", "#fd6883", "#adda78", "#f9cc6c",
        "#f38d70", "#a8a9eb", "#85dacc", "#e6d9db",
        "#72696a", "#ff8297", "#c8e292", "#fcd675",
        "#f8a788", "#bebffd", "#9bf1e1", "#e6d9db",
    } },
    // rose-pine-dawn
    { {
        "#faf4ed", "#575279", "#575279", "#dfdad9",
        "#faf4ed", "#b4637a", "#286983", "#ea9d34",
        "#56949f", "#907aa9", "#d7827e", "#575279",
        "#cecacd", "#b4637a", "#286983", "#ea9d34",
        "#56949f", "#907aa9", "#d7827e", "#575279",
    } },
    // solarized-dark
    { {
        "#002b36", "#839496", "#839496", "#073642",
        "#073642", "#dc322f", "#859900", "#b58900",
        "#268bd2", "#d33682", "#2aa198", "#eee8d5",
        "#586e75", "#cb4b16", "#859900", "#b58900",
        "#268bd2", "#6c71c4", "#2aa198", "#fdf6e3",
    } },
    // solitude
    { {
        "#101315", "#cacccc", "#a5aeb4", "#343d41",
        "#101315", "#565d60", "#9fa5a9", "#d9dbdc",
        "#798186", "#aeaeae", "#707070", "#cacccc",
        "#4b4e55", "#de6145", "#343d41", "#c9c2b4",
        "#5d6367", "#9a9a9a", "#707070", "#a5aeb4",
    } },
    // tokyonight
    { {
        "#1a1b26", "#c0caf5", "#c0caf5", "#33467c",
        "#15161e", "#f7768e", "#9ece6a", "#e0af68",
        "#7aa2f7", "#bb9af7", "#7dcfff", "#a9b1d6",
        "#414868", "#f7768e", "#9ece6a", "#e0af68",
        "#7aa2f7", "#bb9af7", "#7dcfff", "#c0caf5",
    } },
    // vantablack
    { {
        "#000000", "#ffffff", "#ffffff", "#1a1a1a",
        "#000000", "#a4a4a4", "#b6b6b6", "#cecece",
        "#8d8d8d", "#9b9b9b", "#b0b0b0", "#ffffff",
        "#7a7a7a", "#a4a4a4", "#b6b6b6", "#cecece",
        "#8d8d8d", "#9b9b9b", "#b0b0b0", "#ffffff",
    } },
    // white
    { {
        "#ffffff", "#000000", "#000000", "#c0c0c0",
        "#ffffff", "#2a2a2a", "#3a3a3a", "#4a4a4a",
        "#1a1a1a", "#2e2e2e", "#3e3e3e", "#000000",
        "#808080", "#2a2a2a", "#3a3a3a", "#4a4a4a",
        "#1a1a1a", "#2e2e2e", "#3e3e3e", "#000000",
    } },
};
// clang-format on

static_assert(std::size(palettes) == PRESET_NAMES.size());

}

// Serves both as the test for a known preset, as in Config::validate, and as the step that
// resolves the alias. The result views an entry of PRESET_NAMES and not the argument, so it stays
// valid after the caller's string is gone. Nothing is trimmed or folded to lower case: "nord" is
// found, while "Nord" and " nord" give no value.
std::optional<std::string_view> canonical_preset_name(std::string_view name)
{
    // A plain scan is enough for a list this short, and it leaves the names free to stand in
    // picker order instead of sorted order. The real names are tried before the alias, so a preset
    // that took the alias as its own name would win over it.
    for (auto const preset : PRESET_NAMES)
        if (preset == name)
            return preset;
    // The alias is not in PRESET_NAMES, so the loop above passes it by. It becomes the entry at
    // index 16, "quorvex", and preset_palette then finds palettes[16] under that name.
    if (name == legacy_preset_alias)
        return PRESET_NAMES[16];
    // Guards the fixed index used for the alias. A name inserted anywhere before "quorvex" would
    // move it to index 17 and let the alias resolve to its neighbour; with this line the build
    // fails instead. The check is made when compiling, so its place after the return has no
    // effect.
    static_assert(PRESET_NAMES[16] == "quorvex");
    return std::nullopt;
}

// Does not know the alias: "tarnu" passed straight in gets the fallback palette and not the one of
// "quorvex", so names must go through canonical_preset_name first. The reference is to a constant
// table with static lifetime, so callers may keep it.
PresetPalette const& preset_palette(std::string_view canonical_name)
{
    // The assertion on the lengths keeps this index within palettes for each name. "nord" is at
    // index 14, so the fifteenth palette is returned. In it slots[0] is the background "#2e3440",
    // and ANSI colour n is at slots[4 + n]: colour 1 is slots[5], "#bf616a", and colour 15 is
    // slots[19], "#eceff4".
    for (std::size_t index = 0; index < PRESET_NAMES.size(); ++index)
        if (PRESET_NAMES[index] == canonical_name)
            return palettes[index];
    // The first palette is that of "catppuccin-mocha", the value of default_dark_preset. The
    // fallback goes by position and not by that constant, so the two agree as long as this preset
    // stays first in both lists; a new default or a new first entry needs a change here too.
    return palettes[0];
}

}
