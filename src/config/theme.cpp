/*
 * Turns the [colors] texts into concrete colours in two steps. resolve_theme settles which preset
 * name applies, then build_theme lays the overrides over that preset's palette. Neither keeps
 * state between calls.
 */
#include "config/theme.hpp"

#include "config/presets.hpp"

namespace quorvex::config::theme {

Theme build_theme(ColorsConfig const& colors, std::optional<std::string_view> preset)
{
    // The theme keeps this view, so it takes the canonical name and not the caller's text, which
    // may belong to a ColorsConfig that goes away first.
    std::string_view name = default_dark_preset;
    if (preset)
        if (auto const canonical = canonical_preset_name(*preset))
            name = *canonical;
    auto const& palette = preset_palette(name);

    // The overrides in slot order, matching the palette.
    // clang-format off
    std::array<std::optional<std::string> const*, 20> const overrides {
        &colors.background, &colors.foreground, &colors.cursor, &colors.selection_bg,
        &colors.black, &colors.red, &colors.green, &colors.yellow,
        &colors.blue, &colors.magenta, &colors.cyan, &colors.white,
        &colors.bright_black, &colors.bright_red, &colors.bright_green, &colors.bright_yellow,
        &colors.bright_blue, &colors.bright_magenta, &colors.bright_cyan, &colors.bright_white,
    };
    // clang-format on
    std::array<HslColor, 20> slots;
    for (std::size_t index = 0; index < slots.size(); ++index) {
        std::optional<HslColor> color;
        if (*overrides[index])
            color = parse_hex_color(**overrides[index]);
        if (!color)
            color = parse_hex_color(palette.slots[index]);
        slots[index] = color.value_or(HslColor {});
    }

    Theme theme;
    theme.name = name;
    theme.background = slots[0];
    theme.foreground = slots[1];
    theme.cursor = slots[2];
    theme.selection_bg = slots[3];
    // Slots 0 to 3 are the named colours, so ANSI colour n sits in slot 4 + n: red, ansi[1], comes
    // from slots[5].
    for (std::size_t index = 0; index < theme.ansi.size(); ++index)
        theme.ansi[index] = slots[4 + index];
    // The palette has no slot for this colour: an unset or unparsable text leaves it empty.
    if (colors.selection_fg)
        theme.selection_fg = parse_hex_color(*colors.selection_fg);
    return theme;
}

Theme resolve_theme(ColorsConfig const& colors, Appearance appearance)
{
    std::optional<std::string_view> name;
    if (colors.preset)
        name = *colors.preset;
    if (colors.follow_system) {
        auto const& side
            = appearance == Appearance::Dark ? colors.preset_dark : colors.preset_light;
        // A side left unset keeps `preset`; with neither set, dark passes no name and build_theme
        // supplies its default.
        if (side)
            name = *side;
        else if (!name && appearance == Appearance::Light)
            name = default_light_preset;
    }
    return build_theme(colors, name);
}

}
