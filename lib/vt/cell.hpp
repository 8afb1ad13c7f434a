#pragma once
// One grid cell. Cells must stay small: a bigger cell means fewer scrollback rows per MiB and more
// cache misses, so a plain cell is one 64-bit word: the character (21 bits), foreground and
// background as 12-bit references (the 256 indexed colours, the named colours, or a slot of the
// owning row's RGB palette) and 19 bits of flags. Rare data (combining marks, hyperlink, underline
// colour) lives in the row's side table, flagged by `CellFlags::HasExtra`.

#include "vt/color.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vt {

// Bit flags of a cell; combine with | and test with `has`.
enum class CellFlags : std::uint32_t {
    None = 0,
    Bold = 1u << 0,
    Dim = 1u << 1,
    Italic = 1u << 2,
    Inverse = 1u << 3,
    Hidden = 1u << 4,
    Strikeout = 1u << 5,
    Blink = 1u << 6,
    // The left half of a character two cells wide; the cell to its right is its spacer.
    WideChar = 1u << 7,
    WideCharSpacer = 1u << 8,
    // Blank left in the last column when a wide character did not fit and wrapped to the next row.
    LeadingWideCharSpacer = 1u << 9,
    // The row's side table holds combining marks, a hyperlink or an underline colour for the cell.
    HasExtra = 1u << 10,
    Underline = 1u << 11,
    DoubleUnderline = 1u << 12,
    Undercurl = 1u << 13,
    DottedUnderline = 1u << 14,
    DashedUnderline = 1u << 15,
    // DECSCA: selective erase (DECSED, DECSEL) leaves the cell alone.
    Protected = 1u << 16,
    AllUnderlines = Underline | DoubleUnderline | Undercurl | DottedUnderline | DashedUnderline,
};

constexpr CellFlags operator|(CellFlags a, CellFlags b)
{
    return static_cast<CellFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr CellFlags operator&(CellFlags a, CellFlags b)
{
    return static_cast<CellFlags>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr CellFlags operator~(CellFlags a)
{
    return static_cast<CellFlags>(~static_cast<std::uint32_t>(a) & 0x7ffffu);
}
constexpr CellFlags& operator|=(CellFlags& a, CellFlags b) { return a = a | b; }
constexpr CellFlags& operator&=(CellFlags& a, CellFlags b) { return a = a & b; }
constexpr bool has(CellFlags set, CellFlags flag) { return (set & flag) != CellFlags::None; }

// OSC 8 hyperlink; owned by the terminal's link store, named weakly by every cell it covers.
struct Hyperlink {
    std::string id;
    std::string uri;

    bool operator==(Hyperlink const&) const = default;
};

// Rare per-cell data kept in the row's side table.
struct CellExtra {
    std::u32string zerowidth;
    // Expired once the store dropped the link to stay within its budget: the cell has no link.
    std::weak_ptr<Hyperlink const> hyperlink;
    std::optional<Color> underline_color;

    bool empty() const { return zerowidth.empty() && hyperlink.expired() && !underline_color; }
};

// Colour reference inside a cell: 0..255 indexed, then the named colours, then row palette slots.
using ColorRef = std::uint16_t;

namespace color_ref {
inline constexpr ColorRef named_base = 256;              // Named 0..15
inline constexpr ColorRef named_high_base = 256 + 16;    // Named 256..268
inline constexpr ColorRef palette_base = 256 + 16 + 13;  // RGB slots of the row palette
inline constexpr ColorRef limit = 4096;                  // 12 bits
inline constexpr ColorRef foreground = named_high_base + 0;
inline constexpr ColorRef background = named_high_base + 1;

// For colours that need no palette; nullopt for RGB.
constexpr std::optional<ColorRef> direct(Color color)
{
    switch (color.kind()) {
    case Color::Kind::Indexed:
        return color.as_indexed();
    case Color::Kind::Named: {
        auto value = static_cast<std::uint16_t>(color.as_named());
        if (value < 16)
            return static_cast<ColorRef>(named_base + value);
        if (value >= 256 && value <= 268)
            return static_cast<ColorRef>(named_high_base + (value - 256));
        return foreground;
    }
    case Color::Kind::Rgb:
        return std::nullopt;
    }
    return foreground;
}

// The colour of a non-palette reference.
constexpr Color to_color(ColorRef ref)
{
    if (ref < named_base)
        return Color::indexed(static_cast<std::uint8_t>(ref));
    if (ref < named_high_base)
        return Color::named(static_cast<NamedColor>(ref - named_base));
    return Color::named(static_cast<NamedColor>(256 + (ref - named_high_base)));
}
}

class Cell {
public:
    constexpr Cell() = default;

    constexpr char32_t character() const { return static_cast<char32_t>(m_bits & char_mask); }
    constexpr ColorRef fg_ref() const { return static_cast<ColorRef>((m_bits >> fg_shift) & ref_mask); }
    constexpr ColorRef bg_ref() const { return static_cast<ColorRef>((m_bits >> bg_shift) & ref_mask); }
    constexpr CellFlags flags() const { return static_cast<CellFlags>(m_bits >> flags_shift); }
    constexpr bool has(CellFlags flag) const { return vt::has(flags(), flag); }

    constexpr void set_character(char32_t c) { m_bits = (m_bits & ~char_mask) | (c & char_mask); }
    constexpr void set_fg_ref(ColorRef ref) { set_field(fg_shift, ref_mask, ref); }
    constexpr void set_bg_ref(ColorRef ref) { set_field(bg_shift, ref_mask, ref); }
    constexpr void set_flags(CellFlags flags) { set_field(flags_shift, flags_mask, static_cast<std::uint32_t>(flags)); }
    constexpr void add_flags(CellFlags flags) { set_flags(this->flags() | flags); }
    constexpr void remove_flags(CellFlags flags) { set_flags(this->flags() & ~flags); }

    // A cell from all its parts at once.
    static constexpr Cell make(char32_t character, ColorRef fg, ColorRef bg, CellFlags flags)
    {
        Cell cell;
        cell.m_bits = (character & char_mask) | (std::uint64_t { fg & ref_mask } << fg_shift)
            | (std::uint64_t { bg & ref_mask } << bg_shift)
            | ((std::uint64_t { static_cast<std::uint32_t>(flags) } & flags_mask) << flags_shift);
        return cell;
    }

    // A blank cell in the given background, as erasing leaves it.
    static constexpr Cell blank(ColorRef bg = color_ref::background)
    {
        Cell cell;
        cell.set_bg_ref(bg);
        return cell;
    }

    // True for a space (or nothing) in the default colours with no flags: the trimming and
    // clearing fast paths rely on this being one comparison.
    constexpr bool is_default_blank() const { return m_bits == Cell().m_bits; }

    constexpr bool operator==(Cell const&) const = default;

    constexpr std::uint64_t bits() const { return m_bits; }
    static constexpr Cell from_bits(std::uint64_t bits) { Cell c; c.m_bits = bits; return c; }

private:
    static constexpr std::uint64_t char_mask = 0x1fffff;
    static constexpr int fg_shift = 21;
    static constexpr int bg_shift = 33;
    static constexpr int flags_shift = 45;
    static constexpr std::uint64_t ref_mask = 0xfff;
    static constexpr std::uint64_t flags_mask = 0x7ffff;

    constexpr void set_field(int shift, std::uint64_t mask, std::uint64_t value)
    {
        m_bits = (m_bits & ~(mask << shift)) | ((value & mask) << shift);
    }

    std::uint64_t m_bits = U' ' | (std::uint64_t { color_ref::foreground } << fg_shift)
        | (std::uint64_t { color_ref::background } << bg_shift);
};

static_assert(sizeof(Cell) == 8);

}
