#pragma once
// Styles of elements: the flexbox subset the layout engine understands, the box's visual
// properties, and the text style that cascades from an element to the text inside it.

#include "ui/geometry.hpp"
#include "ui/platform.hpp"
#include "ui/scene.hpp"
#include "ui/shared_value.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ui {

// A length in logical px, in rem (multiples of the window's rem size, 16 px by default), as a
// fraction of the containing box (0.5 = 50 %), or automatic.
struct Length {
    enum class Unit : std::uint8_t { Auto, Px, Rem, Fraction };
    Unit unit { Unit::Auto };
    float value { 0 };
    friend bool operator==(Length, Length) = default;

    [[nodiscard]] bool is_auto() const { return unit == Unit::Auto; }
    // The length in px; nullopt for Auto, or for a fraction of an unknown size.
    [[nodiscard]] std::optional<float> resolve(std::optional<float> container, float rem_size) const
    {
        switch (unit) {
        case Unit::Auto: return std::nullopt;
        case Unit::Px: return value;
        case Unit::Rem: return value * rem_size;
        case Unit::Fraction:
            if (!container) return std::nullopt;
            return value * *container;
        }
        return std::nullopt;
    }
    // Like resolve, with Auto and unknown fractions as 0 (margins, padding, gaps).
    [[nodiscard]] float resolve_or_zero(std::optional<float> container, float rem_size) const
    {
        return resolve(container, rem_size).value_or(0);
    }
};

inline constexpr Length px(float v) { return { Length::Unit::Px, v }; }
inline constexpr Length rems(float v) { return { Length::Unit::Rem, v }; }
inline constexpr Length relative(float fraction) { return { Length::Unit::Fraction, fraction }; }

enum class Display : std::uint8_t { Flex, None };
enum class Position : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class AlignItems : std::uint8_t { Start, End, Center, Stretch };
enum class JustifyContent : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Overflow : std::uint8_t { Visible, Clip, Scroll };

struct BoxShadow {
    Rgba color;
    Point offset;
    float blur_radius { 0 };
    float spread_radius { 0 };
    friend bool operator==(BoxShadow const&, BoxShadow const&) = default;
};

enum class FontWeight : std::uint16_t { Thin = 100, Light = 300, Normal = 400, Medium = 500, Semibold = 600, Bold = 700, Black = 900 };
enum class FontStyle : std::uint8_t { Normal, Italic };
enum class WhiteSpace : std::uint8_t { Normal, NoWrap };
enum class TextOverflow : std::uint8_t { Clip, Ellipsis };
enum class TextAlign : std::uint8_t { Left, Center, Right };

struct UnderlineStyle {
    Rgba color;        // transparent: the text colour
    float thickness { 1 };
    bool wavy { false };
    UnderlineLine line { UnderlineLine::Single };
    friend bool operator==(UnderlineStyle const&, UnderlineStyle const&) = default;
};

// An OpenType feature setting, e.g. {"calt", 0} to turn contextual alternates off.
struct FontFeature {
    std::string tag;
    std::uint32_t value { 1 };
    friend bool operator==(FontFeature const&, FontFeature const&) = default;
};

// A font request: family name, weight, style, features. The text system resolves it through
// the registered faces, then fontconfig. Cheap to copy: the name and features are shared.
struct Font {
    SharedValue<std::string> family;
    FontWeight weight { FontWeight::Normal };
    FontStyle style { FontStyle::Normal };
    SharedValue<std::vector<FontFeature>> features;
    friend bool operator==(Font const&, Font const&) = default;
};

// The family a text style starts with, made once: every style made copies it.
inline SharedValue<std::string> const& default_family()
{
    static SharedValue<std::string> const family { std::string("sans-serif") };
    return family;
}

// The text style in force for a text element, inherited from its ancestors.
struct TextStyle {
    Font font { default_family(), FontWeight::Normal, FontStyle::Normal, {} };
    float font_size { 16 };         // px
    Length line_height { relative(1.3f) }; // a fraction is relative to the font size
    Rgba color { Rgba::black() };
    std::optional<Rgba> background;
    std::optional<UnderlineStyle> underline;
    std::optional<Rgba> strikethrough; // colour (transparent: the text colour)
    WhiteSpace white_space { WhiteSpace::Normal };
    TextOverflow overflow { TextOverflow::Clip };
    TextAlign align { TextAlign::Left };

    friend bool operator==(TextStyle const&, TextStyle const&) = default;

    [[nodiscard]] float line_height_px(float rem_size) const
    {
        if (line_height.unit == Length::Unit::Fraction) return line_height.value * font_size;
        return line_height.resolve(font_size, rem_size).value_or(font_size * 1.3f);
    }
};

// Changes an element makes to the inherited text style; unset fields inherit.
struct TextStyleRefinement {
    std::optional<SharedValue<std::string>> font_family; // shared: applied to every text below
    std::optional<FontWeight> font_weight;
    std::optional<FontStyle> font_style;
    std::optional<SharedValue<std::vector<FontFeature>>> font_features;
    std::optional<Length> font_size;
    std::optional<Length> line_height;
    std::optional<Rgba> color;
    std::optional<Rgba> background;
    std::optional<UnderlineStyle> underline;
    std::optional<Rgba> strikethrough;
    std::optional<WhiteSpace> white_space;
    std::optional<TextOverflow> overflow;
    std::optional<TextAlign> align;

    void apply_to(TextStyle& style, float rem_size) const;
    [[nodiscard]] bool empty() const;
};

struct Style {
    Display display { Display::Flex };
    Position position { Position::Relative };
    FlexDirection flex_direction { FlexDirection::Row };
    float flex_grow { 0 };
    float flex_shrink { 1 };
    Length flex_basis;
    AlignItems align_items { AlignItems::Stretch };
    std::optional<AlignItems> align_self;
    JustifyContent justify_content { JustifyContent::Start };
    Length gap_x { px(0) }; // between columns (row direction)
    Length gap_y { px(0) }; // between rows (column direction)

    Length width, height;
    Length min_width { px(0) }, min_height { px(0) };
    Length max_width, max_height; // Auto: none
    Edges<Length> margin { px(0), px(0), px(0), px(0) };
    Edges<Length> padding { px(0), px(0), px(0), px(0) };
    Edges<Length> inset; // for absolute positioning; Auto: unset
    Edges<float> border_widths;
    Overflow overflow_x { Overflow::Visible };
    Overflow overflow_y { Overflow::Visible };

    std::optional<Rgba> background;
    Rgba border_color;
    Corners<Length> corner_radii { px(0), px(0), px(0), px(0) };
    std::vector<BoxShadow> box_shadows;
    float opacity { 1 };
    std::optional<CursorStyle> cursor;
    TextStyleRefinement text;
};

}
