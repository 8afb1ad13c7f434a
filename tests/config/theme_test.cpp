// Hex colours, the presets and theme resolution.

#include "config/presets.hpp"
#include "config/theme.hpp"

#include <gtest/gtest.h>

namespace quorvex::config::theme {
namespace {

// Checks the way from colour text to a finished theme, piece by piece and then combined. The
// parser is held to literal HSL numbers first, because later tests build their expected colours
// with that same parser. After the preset tables, build_theme lays user overrides over a named
// preset, and resolve_theme picks that name from the configuration and the system appearance.
TEST(ParseHexColor, Forms)
{
    auto const white = parse_hex_color("#fff");
    ASSERT_TRUE(white);
    EXPECT_EQ(*white, (HslColor { 0.0f, 0.0f, 1.0f, 1.0f }));
    EXPECT_EQ(parse_hex_color("#ffffff"), white);
    EXPECT_EQ(parse_hex_color("#FFFFFFFF"), white);
    EXPECT_EQ(parse_hex_color("#ff0000"), (HslColor { 0.0f, 1.0f, 0.5f, 1.0f }));
    // Short forms double each digit, so the alpha digit 8 becomes 0x88, which is 136 of 255.
    EXPECT_EQ(parse_hex_color("#0008"), (HslColor { 0.0f, 0.0f, 0.0f, 136.0f / 255.0f }));
    EXPECT_EQ(parse_hex_color(" #11111b\t"), parse_hex_color("#11111b"));

    auto const green = parse_hex_color("#00ff00");
    ASSERT_TRUE(green);
    EXPECT_FLOAT_EQ(green->h, 1.0f / 3.0f);
    auto const magenta = parse_hex_color("#ff00ff"); // max is red with g < b: the modulo wraps
    ASSERT_TRUE(magenta);
    EXPECT_FLOAT_EQ(magenta->h, 5.0f / 6.0f);

    // The texts accepted above have 3, 4, 6 or 8 digits after the '#'; these have a wrong count, a
    // non-hex digit or no '#'.
    for (std::string_view refused :
        { "11111b", "#11111", "#gggggg", "red", "#", "", "0x111111", "#1111111" })
        EXPECT_FALSE(parse_hex_color(refused)) << refused;
}

TEST(Presets, EveryColourOfEveryPresetParsesOpaque)
{
    for (auto const name : PRESET_NAMES) {
        auto const& palette = preset_palette(name);
        for (auto const slot : palette.slots) {
            auto const color = parse_hex_color(slot);
            ASSERT_TRUE(color) << name << " " << slot;
            EXPECT_EQ(color->a, 1.0f) << name << " " << slot;
        }
    }
    // The loop would still pass with two slots swapped, so two positions are pinned by value.
    EXPECT_EQ(preset_palette("nord").slots[0], "#2e3440");
    EXPECT_EQ(preset_palette("white").slots[19], "#000000");
}

TEST(Presets, CanonicalNames)
{
    EXPECT_EQ(canonical_preset_name("nord"), "nord");
    EXPECT_EQ(canonical_preset_name("tarnu"), "quorvex");
    // Names must match exactly: other case, a leading space or a partial name is refused.
    for (std::string_view refused : { "Nord", " nord", "catppuccin", "" })
        EXPECT_FALSE(canonical_preset_name(refused)) << refused;
}

// value() throws on text that doesn't parse, so a mistyped literal fails the test instead of
// comparing two empty results.
HslColor hex(std::string_view text)
{
    return parse_hex_color(text).value();
}

TEST(BuildTheme, PresetAndOverrides)
{
    ColorsConfig colors;
    auto const mocha = build_theme(colors, std::nullopt);
    EXPECT_EQ(mocha.name, "catppuccin-mocha");
    EXPECT_EQ(mocha.background, hex("#11111b"));
    EXPECT_EQ(mocha.ansi[15], hex("#a6adc8"));
    EXPECT_FALSE(mocha.selection_fg);

    colors.background = "#000000";
    // An override that doesn't parse is ignored: red keeps dracula's #ff5555, and selection_fg
    // stays empty.
    colors.red = "not a colour";
    colors.selection_fg = "neither";
    auto const dracula = build_theme(colors, "dracula");
    EXPECT_EQ(dracula.name, "dracula");
    EXPECT_EQ(dracula.background, hex("#000000"));
    EXPECT_EQ(dracula.foreground, hex("#f8f8f2"));
    EXPECT_EQ(dracula.ansi[1], hex("#ff5555"));
    EXPECT_FALSE(dracula.selection_fg);

    colors.selection_fg = "#123";
    EXPECT_EQ(build_theme(colors, "tarnu").name, "quorvex");
    EXPECT_EQ(build_theme(colors, "tarnu").selection_fg, hex("#112233"));
    EXPECT_EQ(build_theme(colors, "Nord").name, "catppuccin-mocha");
}

TEST(ResolveTheme, FollowsTheAppearance)
{
    struct Case {
        std::optional<std::string> preset, dark, light;
        bool follow;
        Appearance appearance;
        std::string_view expected;
    };
    // Without follow_system only preset counts. With it, the preset for the current side wins,
    // then preset, then that side's default: latte for light, mocha for dark.
    Case const cases[] = {
        { {}, {}, {}, false, Appearance::Light, "catppuccin-mocha" },
        { "nord", "dracula", "white", false, Appearance::Light, "nord" },
        { "nord", {}, {}, true, Appearance::Light, "nord" },
        { "nord", {}, {}, true, Appearance::Dark, "nord" },
        { {}, {}, {}, true, Appearance::Light, "catppuccin-latte" },
        { {}, {}, {}, true, Appearance::Dark, "catppuccin-mocha" },
        { "nord", "dracula", "white", true, Appearance::Dark, "dracula" },
        { "nord", "dracula", "white", true, Appearance::Light, "white" },
    };
    for (auto const& c : cases) {
        ColorsConfig colors;
        colors.preset = c.preset;
        colors.preset_dark = c.dark;
        colors.preset_light = c.light;
        colors.follow_system = c.follow;
        colors.cursor = "#010203";
        auto const theme = resolve_theme(colors, c.appearance);
        EXPECT_EQ(theme.name, c.expected);
        EXPECT_EQ(theme.cursor, hex("#010203")); // overrides apply to whichever preset was chosen
    }
}

}
}
