#pragma once
// Inline images live in the grid as Unicode placeholder cells: U+10EEEE with the image id in the
// foreground colour, the placement id in the underline colour and the image row, column and the
// id's high byte as combining diacritics. Placing an image writes such cells through the
// terminal's ordinary character input, so images scroll, clear and are overwritten like text;
// reading cells back names the slice of which image belongs where.

#include "terminal/graphics.hpp"
#include "vt/color.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vt {
class Terminal;
}

namespace quorvex::terminal::graphics {

inline constexpr char32_t placeholder_character = 0x10EEEE;
inline constexpr std::uint32_t max_placeholder_cells = 297; // one diacritic per row or column

// The number a diacritic stands for, or none when it is not one of the table's.
[[nodiscard]] std::optional<std::uint16_t> diacritic_index(char32_t mark);
[[nodiscard]] char32_t diacritic(std::uint16_t index);

struct PlaceholderCell {
    std::uint32_t image_id { 0 };
    std::uint32_t placement_id { 0 }; // 0: none
    std::uint16_t row { 0 };
    std::uint16_t column { 0 };
    bool operator==(PlaceholderCell const&) const = default;
};

// What a cell refers to, for bookkeeping.
struct PlaceholderRef {
    std::uint32_t image_id { 0 };
    std::optional<std::uint32_t> placement_id;
    auto operator<=>(PlaceholderRef const&) const = default;
};

// Records a placement made by the terminal, reports it and writes its cells at the cursor.
void place_image(GraphicsState& state, vt::Terminal& terminal, std::uint32_t image_id,
                 std::uint32_t requested_placement, ImagePlacement const& placement, bool move_cursor,
                 GraphicsOutput& output);

[[nodiscard]] std::optional<PlaceholderCell>
decode_placeholder_cell(char32_t character, std::u32string_view marks, vt::Color foreground,
                        std::optional<vt::Color> underline, std::optional<PlaceholderCell> const& left);

// One entry per column of grid line `line` (0 the top screen line, negative the scrollback).
[[nodiscard]] std::vector<std::optional<PlaceholderRef>> read_placeholder_row(vt::Terminal const& terminal,
                                                                             std::int32_t line);
void collect_placeholder_cells(std::set<PlaceholderRef>& set,
                               std::vector<std::optional<PlaceholderRef>> const& row);

// The text without placeholder characters and the diacritics that follow them; the input itself
// (no copy) when it holds no U+10EEEE.
[[nodiscard]] std::string strip_placeholders(std::string text);

}
