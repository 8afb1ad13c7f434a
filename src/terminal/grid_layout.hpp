#pragma once
// The maths of the grid element: cell size from the font settings, the grid size from the
// element's box, and the layout of one row of copied cells into background quads, selection
// quads and styled text runs, plus where and how the cursor is drawn. Pure functions of copied
// data: the terminal lock is never held here and nothing is shaped or painted.

#include "config/schema.hpp"
#include "config/theme.hpp"
#include "terminal/colors.hpp"
#include "vt/cell.hpp"
#include "vt/cursor.hpp"
#include "vt/mode.hpp"
#include "vt/selection.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ui {
class ShapedLine;
class TextSystem;
}

namespace quorvex::terminal::element {

inline constexpr float minimum_font_size = 6.0f;
inline constexpr float fallback_cell_width = 8.0f;

// [font] size plus the pane's zoom, never below 6.
[[nodiscard]] float effective_font_size(float configured_size, float zoom_delta);

// The advance of "m" scaled to the font size, unrounded; 8 when the font has no such glyph or
// its advance or units per em cannot be read.
[[nodiscard]] float cell_width_from_advance(std::optional<float> advance_units, float units_per_em,
                                            float font_size);

// round(font size × max(line height, 1)), halves away from zero.
[[nodiscard]] float cell_height_for(float font_size, float line_height);

struct GridSize {
    std::uint64_t columns { 80 };
    std::uint64_t rows { 24 };
    bool operator==(GridSize const&) const = default;
};

// The cells that fit in the box less the padding on both sides: at least 2 columns and 1 row,
// also for boxes smaller than the padding or sizes that are not numbers.
[[nodiscard]] GridSize grid_size(float width, float height, config::Padding padding,
                                 float cell_width, float cell_height);

// The grid size fields a pane keeps from its last layout; a layout whose values differ in any
// field (exactly) resizes the terminal and the pseudo-terminal.
struct GridDimensions {
    std::uint64_t columns { 80 };
    std::uint64_t rows { 24 };
    float cell_width { 8.0f };
    float cell_height { 17.0f };
    float scale { 1.0f };
    bool operator==(GridDimensions const&) const = default;
};

// One grid cell as copied under the terminal lock, colours already out of the row's palette.
struct LayoutCell {
    std::u32string zerowidth;
    bool placeholder { false }; // a Unicode image placeholder cell
    char32_t character { U' ' };
    vt::Color foreground { vt::default_foreground };
    vt::Color background { vt::default_background };
    vt::CellFlags flags { vt::CellFlags::None };
    // SGR 58; none: the underline takes the text colour.
    std::optional<vt::Color> underline_color;
    bool operator==(LayoutCell const&) const = default;
};

struct Quad {
    float x { 0 };
    float y { 0 };
    float width { 0 };
    float height { 0 };
    HslColor color;
    bool operator==(Quad const&) const = default;
};

enum class UnderlineKind : std::uint8_t { Single, Double, Curly, Dotted, Dashed };

struct Underline {
    HslColor color;
    UnderlineKind kind { UnderlineKind::Single };
    bool operator==(Underline const&) const = default;
};

// A span of the row text drawn in one font and colour.
struct TextRun {
    std::size_t length { 0 }; // bytes of the row text
    bool bold { false };
    bool italic { false };
    HslColor color;
    std::optional<Underline> underline;
    std::optional<HslColor> strikethrough;
    bool operator==(TextRun const&) const = default;
};

// The text of a row as it will be shaped. `key` hashes everything shaping depends on (the font
// size, each cell's final colour and style, the text); a cache keyed by it must still compare
// the content, since two different rows can share a hash.
// Where one cell's text starts: its first byte in the row text and its column.
struct CellStart {
    std::uint32_t byte { 0 };
    std::uint32_t column { 0 };
    bool operator==(CellStart const&) const = default;
};

struct RowText {
    std::uint64_t key { 0 };
    float font_size { 0 };
    std::string text;
    std::vector<TextRun> runs;
    // One entry per cell in text order, then one for the end of the text and its column.
    std::vector<CellStart> cells;
    [[nodiscard]] bool same_content(RowText const& other) const
    {
        return font_size == other.font_size && text == other.text && runs == other.runs
            && cells == other.cells;
    }
};

struct RowLayout {
    std::vector<Quad> backgrounds;
    std::vector<Quad> overlays; // selection
    std::optional<RowText> text;
};

// What every row of one frame shares.
struct RowContext {
    config::Theme const* theme { nullptr };
    float origin_x { 0 };
    float origin_y { 0 };
    float cell_width { 8 };
    float cell_height { 17 };
    float font_size { 14 };
    std::size_t display_offset { 0 };
    std::optional<vt::SelectionRange> selection;
    bool operator==(RowContext const&) const = default;
};

// Lays out viewport row `row`: background runs (none for the theme background), selection runs,
// and the text with its runs, trailing blanks trimmed and blank rows left unshaped. `storage`
// gives its vectors' memory to the result (a layout or text no longer needed), whatever it held.
[[nodiscard]] RowLayout layout_row(std::span<LayoutCell const> cells, std::size_t row,
                                   RowContext const& context, RowLayout storage = {},
                                   std::optional<RowText> text_storage = std::nullopt);

// Puts every cluster of a shaped row at the column of its cell and makes it as wide as its
// cells. The shaper advances by the fonts' own widths, which for a wide character, a fallback
// glyph or an emoji is rarely a whole number of cells; without this, everything after such a
// character drifts off the grid that backgrounds, the selection and the cursor follow.
// A glyph that advances nothing (a mark) whose ink would reach past its cluster's cells is moved
// onto them; `fonts`, the text system that shaped the line, tells where each one's ink lies. Given
// none, marks keep the shaper's offsets from their bases (a line of made-up glyphs).
void place_on_cells(ui::ShapedLine& line, RowText const& text, float cell_width, ui::TextSystem* fonts);

// The text a cell contributes: controls and blanks as a space, then its combining characters.
void append_cell_text(std::string& out, LayoutCell const& cell);

enum class CursorDrawShape : std::uint8_t { Block, Underline, Bar, HollowBlock, Hidden };

struct CursorText {
    std::string text;
    bool bold { false };
    bool italic { false };
    HslColor color;
};

struct CursorLayout {
    std::optional<CursorText> text;
    float x { 0 };
    float y { 0 };
    float width { 0 };
    float height { 0 };
    HslColor color;
    float thickness { 1 };
    CursorDrawShape shape { CursorDrawShape::Block };
};

// What decides the cursor, gathered from the renderable view and the pane.
struct CursorInput {
    vt::Point point;                  // viewport-relative line as the terminal reports it
    vt::CursorShape shape { vt::CursorShape::Block };
    bool style_blinking { false };    // the effective cursor style blinks
    vt::Mode mode { vt::Mode::None };
    bool exited { false };
    bool focused { true };
    bool blink_visible { true };
    LayoutCell const* cell { nullptr }; // the cell under the cursor, if it is in the row
};

// Where and how the cursor is drawn, or nothing when it is off screen, hidden by the program,
// the child has exited, or the pane is unfocused with [cursor] unfocused = hidden.
[[nodiscard]] std::optional<CursorLayout> layout_cursor(CursorInput const& input,
                                                        config::CursorConfig const& settings,
                                                        RowContext const& context,
                                                        std::uint64_t rows);

}

namespace quorvex::terminal {

inline constexpr float zoom_minimum = -8.0f;
inline constexpr float zoom_maximum = 24.0f;

// The zoom delta after a step, kept to −8 .. 24.
[[nodiscard]] float adjust_zoom(float delta, float step);

}
