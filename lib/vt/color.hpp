#pragma once
// Colours as the terminal stores them: a named colour of the theme, one of the 256 indexed colours
// or a 24-bit RGB value. Turning them into display colours is the renderer's business.

#include <cstdint>

namespace vt {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(Rgb const&) const = default;
};

// Named colours; the values are part of the interface (the renderer maps them to theme colours).
enum class NamedColor : std::uint16_t {
    Black = 0,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    White,
    BrightBlack,
    BrightRed,
    BrightGreen,
    BrightYellow,
    BrightBlue,
    BrightMagenta,
    BrightCyan,
    BrightWhite,
    Foreground = 256,
    Background = 257,
    Cursor = 258,
    DimBlack = 259,
    DimRed,
    DimGreen,
    DimYellow,
    DimBlue,
    DimMagenta,
    DimCyan,
    DimWhite,
    BrightForeground = 267,
    DimForeground = 268,
};

// A cell colour: named, indexed (0..255) or RGB. Small and trivially copyable.
class Color {
public:
    enum class Kind : std::uint8_t { Named, Indexed, Rgb };

    constexpr Color() = default;
    static constexpr Color named(NamedColor n) { return Color(Kind::Named, static_cast<std::uint16_t>(n), {}); }
    static constexpr Color indexed(std::uint8_t index) { return Color(Kind::Indexed, index, {}); }
    static constexpr Color rgb(Rgb value) { return Color(Kind::Rgb, 0, value); }

    constexpr Kind kind() const { return m_kind; }
    constexpr bool is_named() const { return m_kind == Kind::Named; }
    constexpr bool is_indexed() const { return m_kind == Kind::Indexed; }
    constexpr bool is_rgb() const { return m_kind == Kind::Rgb; }
    constexpr NamedColor as_named() const { return static_cast<NamedColor>(m_value); }
    constexpr std::uint8_t as_indexed() const { return static_cast<std::uint8_t>(m_value); }
    constexpr Rgb as_rgb() const { return m_rgb; }

    constexpr bool operator==(Color const&) const = default;

private:
    constexpr Color(Kind kind, std::uint16_t value, Rgb rgb)
        : m_kind(kind)
        , m_value(value)
        , m_rgb(rgb)
    {
    }

    Kind m_kind = Kind::Named;
    std::uint16_t m_value = static_cast<std::uint16_t>(NamedColor::Foreground);
    Rgb m_rgb {};
};

inline constexpr Color default_foreground = Color::named(NamedColor::Foreground);
inline constexpr Color default_background = Color::named(NamedColor::Background);

}
