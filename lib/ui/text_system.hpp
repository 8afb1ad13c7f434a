#pragma once
// The text system: font faces (registered from memory or found through fontconfig), shaping with
// HarfBuzz (features such as calt), per-character fallback, line metrics, wrapping, truncation
// with "…", hit testing, and glyph rasterisation with FreeType into a window's sprite atlas.
//
// Main thread only (FreeType faces are not thread-safe). Shaped lines are cached between frames:
// a line shaped in one frame and unused in the next is dropped.

#include "ui/scene.hpp"
#include "ui/style.hpp"

#include "sys/error.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ui {

using FontId = std::uint32_t;

// Metrics of a face at a given size, in px. `descent` is positive (below the baseline).
struct FontMetrics {
    float ascent { 0 };
    float descent { 0 };
    float line_gap { 0 };
    float underline_position { 0 };  // px below the baseline
    float underline_thickness { 1 };
    float strikeout_position { 0 };  // px above the baseline
    float strikeout_thickness { 1 };
    float units_per_em { 1000 };
};

// A styled stretch of a line: `length` bytes of the text in one font and decoration.
struct TextRun {
    std::size_t length { 0 };
    Font font;
    Rgba color;
    std::optional<Rgba> background;
    std::optional<UnderlineStyle> underline;
    std::optional<Rgba> strikethrough;
};

struct ShapedGlyph {
    FontId font { 0 };
    std::uint32_t glyph_id { 0 };
    float x { 0 };           // pen position from the line start, px
    float y_offset { 0 };    // px, positive up
    float advance { 0 };
    std::size_t index { 0 }; // byte index of the cluster in the line's text
    bool is_color { false };
};

// How far a glyph's ink reaches across, in px from its origin at a font size, as its outline
// gives it: from `left` to `right`, nothing where they meet (a space). A mark placed by hand
// rather than by the face's own positioning needs it to know where it will draw.
struct GlyphInk {
    float left { 0 };
    float right { 0 };
    [[nodiscard]] bool empty() const { return !(right > left); }
};

// A rasterised glyph's tile and its placement relative to the pen, in device px.
struct GlyphSprite {
    AtlasTile tile;
    float left { 0 };   // from the pen to the bitmap's left edge
    float top { 0 };    // from the baseline up to the bitmap's top edge
    float width { 0 };
    float height { 0 };
    // For a colour glyph asked for with a room: the whole pixels it is drawn at there.
    Size drawn;
    bool color { false };
};

// Where a colour glyph is drawn, in device px: `natural` is its bitmap's box at the font's size,
// `room` the box its character takes (the cells of a terminal row, the advance elsewhere) from
// the pen, over the line's height. A glyph that fits keeps its own place; a larger one (an emoji
// after a character one cell wide) is scaled down into the room, keeping its aspect ratio,
// centred. The result is on whole pixels, and no pixel it covers has its centre outside the
// room, so a neighbour's glyph is never covered. A room under a pixel across (a mark's zero
// advance) constrains nothing.
[[nodiscard]] Bounds fit_color_glyph(Bounds natural, Bounds room);

// One line of text shaped as a whole (no wrapping).
class ShapedLine {
public:
    std::string text;
    float font_size { 0 };
    float width { 0 };
    float ascent { 0 };
    float descent { 0 };
    std::vector<ShapedGlyph> glyphs;
    std::vector<TextRun> runs;

    // The x of the boundary before byte `index` (the line's width at or past the end).
    [[nodiscard]] float x_for_index(std::size_t index) const;
    // The character boundary nearest to `x` (clamped to the line).
    [[nodiscard]] std::size_t closest_index_for_x(float x) const;
    // The index of the character whose box contains `x`, nullopt past either end.
    [[nodiscard]] std::optional<std::size_t> index_for_x(float x) const;

    // Sprites of the glyphs as last painted: a line painted again at the same subpixel phase,
    // scale and atlas (a terminal row, frame after frame) skips every per-glyph lookup.
    struct SpriteCache {
        std::uint64_t atlas_id { 0 };
        float scale { 0 };
        float phase { -1 };
        std::vector<std::optional<GlyphSprite>> sprites;
        std::vector<bool> resolved;
    };
    mutable SpriteCache sprite_cache;
};

// A shaped line broken into visual lines for a width: each segment covers bytes [start, end)
// and starts at `x_offset` in the shaped line.
struct WrapSegment {
    std::size_t start { 0 };
    std::size_t end { 0 };
    float x_offset { 0 };
    float width { 0 };
};

class TextSystem {
public:
    TextSystem();
    ~TextSystem();
    TextSystem(TextSystem const&) = delete;
    TextSystem& operator=(TextSystem const&) = delete;

    // Registers a face from memory under `family` (the family name the program asks for, which may
    // differ from the name inside the file). `data` must outlive the TextSystem (embedded data).
    sys::Result<void> add_font_face(std::string_view family, bool bold, bool italic,
                                    std::span<std::byte const> data);
    // Registers a face from memory as a fallback, consulted in order for characters the requested
    // font lacks, before fontconfig.
    sys::Result<void> add_fallback_face(std::string_view name, std::span<std::byte const> data);

    // The face for `font`: a registered family first, then fontconfig's best match.
    [[nodiscard]] FontId resolve_font(Font const& font);
    [[nodiscard]] FontMetrics metrics(FontId font, float font_size);
    [[nodiscard]] std::string family_name(FontId font) const;
    // The face that will draw `c` when `font` is requested (the font itself or a fallback). A
    // character drawn as emoji by default prefers a colour face; in a line, so does any character
    // followed by U+FE0F.
    [[nodiscard]] FontId font_for_char(FontId font, char32_t c);
    [[nodiscard]] bool has_glyph(FontId font, char32_t c);
    // Horizontal advance of `c` in the requested font, px (after fallback).
    [[nodiscard]] float advance(FontId font, float font_size, char32_t c);
    // The ink of glyph `glyph_id` of face `font` at `font_size` px; empty for a glyph the face
    // does not have.
    [[nodiscard]] GlyphInk ink(FontId font, std::uint32_t glyph_id, float font_size);

    // Shapes one line (newlines are not treated specially); `runs` must cover the text.
    std::shared_ptr<ShapedLine const> shape_line(std::string_view text, float font_size,
                                                 std::span<TextRun const> runs);
    // The same, shaped afresh and kept by nobody else: for a caller that adjusts the line (a
    // terminal row placing glyphs on its cells) and caches the result itself, which saves a copy
    // of the line and of its runs.
    std::shared_ptr<ShapedLine> shape_line_uncached(std::string_view text, float font_size,
                                                    std::vector<TextRun> runs);
    // Breaks `line` into segments no wider than `width` at spaces, or anywhere in a word longer
    // than the width. Always returns at least one segment.
    [[nodiscard]] std::vector<WrapSegment> wrap(ShapedLine const& line, float width) const;
    // Cuts `line` to fit `width`, ending it with "…" when anything was cut.
    std::shared_ptr<ShapedLine const> truncate(std::shared_ptr<ShapedLine const> line, float width);

    // The sprite of a glyph at `device_size` px. Its left, top, width and height are the glyph's
    // own box. A colour glyph given `room` (device px, see fit_color_glyph) has the size it is
    // drawn at there in `drawn`, and a tile of that size resampled from the face's bitmap, drawn
    // texel for pixel (unless the bitmap is smaller); without it the tile is the face's bitmap,
    // scaled when drawn.
    std::optional<GlyphSprite> rasterize(SpriteAtlas& atlas, FontId font, std::uint32_t glyph_id,
                                         float device_size, std::uint8_t subpixel_x, bool color,
                                         std::optional<Size> room = std::nullopt);

    // Drops cached lines not used since the previous call (called once per frame).
    void end_frame();

    struct Impl;

private:
    FontId resolve_font_uncached(Font const& font);

    std::unique_ptr<Impl> m_impl;
};

}
