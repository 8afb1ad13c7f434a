#include "terminal/grid_layout.hpp"

#include "resources/fonts.hpp"
#include "ui/text_system.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quorvex::terminal::element {
namespace {

using vt::CellFlags;
using vt::Color;
using vt::NamedColor;

HslColor rgb(float r, float g, float b) { return HslColor::from_rgba(r, g, b, 1.0f); }

config::Theme make_theme()
{
    config::Theme theme;
    theme.background = rgb(0, 0, 0);
    theme.foreground = rgb(0.9f, 0.9f, 0.9f);
    theme.cursor = rgb(1, 1, 0);
    theme.selection_bg = rgb(0.2f, 0.3f, 0.5f);
    for (int i = 0; i < 16; ++i)
        theme.ansi[i] = rgb(i / 16.0f, 1.0f - i / 16.0f, 0.5f);
    return theme;
}

TEST(GridSize, FitsCellsInsideThePadding)
{
    struct Case {
        float width, height, cell_width, cell_height;
        GridSize expected;
    };
    config::Padding const padding { 12.0f, 8.0f };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    Case const cases[] = {
        { 824, 424, 8, 17, { 100, 24 } },  // 800 × 408 inside
        { 823.9f, 424, 8, 17, { 99, 24 } },
        { 30, 20, 8, 17, { 2, 1 } },       // room for less than 2 columns and 1 row
        { 0, 0, 8, 17, { 2, 1 } },         // smaller than the padding
        { nan, nan, 8, 17, { 2, 1 } },
        { 824, 424, 8.4f, 18, { 95, 22 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(grid_size(c.width, c.height, padding, c.cell_width, c.cell_height), c.expected)
            << c.width << "x" << c.height;
}

TEST(CellSize, FontSizeZoomAndLineHeight)
{
    EXPECT_EQ(effective_font_size(14, 0), 14);
    EXPECT_EQ(effective_font_size(14, -10), 6);   // size plus zoom below 6 uses 6
    EXPECT_EQ(effective_font_size(14, 24), 38);
    EXPECT_EQ(cell_height_for(14, 1.25f), 18);    // 17.5 rounds away from zero
    EXPECT_EQ(cell_height_for(14, 0.5f), 14);     // line height below 1 uses 1
    EXPECT_EQ(cell_height_for(13, 1.2f), 16);     // 15.6
    EXPECT_FLOAT_EQ(cell_width_from_advance(1200, 2000, 14), 8.4f);
    EXPECT_EQ(cell_width_from_advance(std::nullopt, 2000, 14), fallback_cell_width);
    EXPECT_EQ(cell_width_from_advance(1200, 0, 14), fallback_cell_width);
}

TEST(Zoom, StaysWithinItsRange)
{
    float delta = 20;
    for (int i = 0; i < 10; ++i)
        delta = terminal::adjust_zoom(delta, 1);
    EXPECT_EQ(delta, 24);
    EXPECT_EQ(terminal::adjust_zoom(-8, -1), -8);
    EXPECT_EQ(terminal::adjust_zoom(0, 1), 1);
}

// A row built from a string; `edit` adjusts single cells.
std::vector<LayoutCell> row_of(std::u32string_view text)
{
    std::vector<LayoutCell> cells;
    for (char32_t c : text) {
        LayoutCell cell;
        cell.character = c;
        cells.push_back(cell);
    }
    return cells;
}

class RowLayoutTest : public ::testing::Test {
protected:
    RowLayoutTest() { context.theme = &theme; }

    RowLayout layout(std::vector<LayoutCell> const& cells, std::size_t row = 0)
    {
        return layout_row(cells, row, context);
    }

    config::Theme theme = make_theme();
    RowContext context { nullptr, 10, 5, 8, 17, 14, 0, std::nullopt };
};

TEST_F(RowLayoutTest, BlankRowsAreNotShapedButColouredBlanksGetQuads)
{
    auto cells = row_of(U"    ");
    EXPECT_FALSE(layout(cells).text);
    EXPECT_TRUE(layout(cells).backgrounds.empty());

    cells[1].background = Color::named(NamedColor::Red);
    cells[2].background = Color::named(NamedColor::Red);
    auto const coloured = layout(cells, 2);
    EXPECT_FALSE(coloured.text);
    ASSERT_EQ(coloured.backgrounds.size(), 1u);
    EXPECT_EQ(coloured.backgrounds[0], (Quad { 18, 39, 16, 17, theme.ansi[1] }));

    // An underlined space is ink: it is shaped so the underline is drawn.
    cells[3].flags = CellFlags::Underline;
    auto const underlined = layout(cells);
    ASSERT_TRUE(underlined.text);
    EXPECT_EQ(underlined.text->text, "    ");
    ASSERT_TRUE(underlined.text->runs.back().underline);
}

TEST_F(RowLayoutTest, TrailingBlanksAreTrimmedAndRunsMerge)
{
    auto cells = row_of(U"ab c\x01  ");
    cells[3].foreground = Color::named(NamedColor::Green);
    auto const result = layout(cells);
    ASSERT_TRUE(result.text);
    EXPECT_EQ(result.text->text, "ab c");
    ASSERT_EQ(result.text->runs.size(), 2u);
    EXPECT_EQ(result.text->runs[0].length, 3u);
    EXPECT_EQ(result.text->runs[0].color, theme.foreground);
    EXPECT_EQ(result.text->runs[1].color, theme.ansi[2]);

    // A control character inside the row is drawn as a space; combining marks follow the base.
    auto marked = row_of(U"e\tx");
    marked[0].zerowidth.push_back(U'\u0301');
    EXPECT_EQ(layout(marked).text->text, "e\xcc\x81 x");
}

TEST_F(RowLayoutTest, AttributeColourRules)
{
    auto cells = row_of(U"abcdef");
    cells[0].foreground = Color::named(NamedColor::Red);
    cells[0].flags = CellFlags::Bold;             // bold base colour brightens
    cells[1].foreground = Color::rgb({ 255, 0, 0 });
    cells[1].flags = CellFlags::Bold;             // RGB keeps its colour
    cells[2].foreground = Color::indexed(9);
    cells[2].flags = CellFlags::Bold;             // already bright: kept
    cells[3].foreground = Color::named(NamedColor::Blue);
    cells[3].background = Color::named(NamedColor::Green);
    cells[3].flags = CellFlags::Dim | CellFlags::Inverse; // swap, then dim toward the new background
    cells[4].flags = CellFlags::Hidden;
    cells[5].foreground = Color::indexed(2);
    cells[5].flags = CellFlags::Bold;
    auto const result = layout(cells);
    ASSERT_TRUE(result.text);
    auto const& runs = result.text->runs;
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[0].color, theme.ansi[9]);
    EXPECT_EQ(runs[1].color, (HslColor { 0, 1, 0.5f, 1 }));
    EXPECT_EQ(runs[2].color, theme.ansi[9]);
    EXPECT_EQ(runs[3].color, blend(theme.ansi[2], theme.ansi[4], 0.4f));
    EXPECT_EQ(to_rgba8(runs[4].color), to_rgba8(theme.background));
    EXPECT_EQ(runs[5].color, theme.ansi[10]);
    EXPECT_TRUE(runs[0].bold);
    // The inverse cell's background is the old foreground.
    ASSERT_EQ(result.backgrounds.size(), 1u);
    EXPECT_EQ(result.backgrounds[0].color, theme.ansi[4]);
}

// Each underline style and the SGR 58 colour reach the run, so that the renderer draws them; a
// change of either starts a new run.
TEST_F(RowLayoutTest, UnderlineStylesAndColourEachGetTheirRun)
{
    auto cells = row_of(U"abcdefg");
    cells[0].flags = CellFlags::Underline;
    cells[1].flags = CellFlags::DoubleUnderline;
    cells[2].flags = CellFlags::Undercurl;
    cells[3].flags = CellFlags::DottedUnderline;
    cells[4].flags = CellFlags::DashedUnderline;
    cells[5].flags = CellFlags::Underline;
    cells[5].underline_color = vt::Color::indexed(1);
    cells[6].flags = CellFlags::Underline;
    cells[6].underline_color = vt::Color::indexed(1);
    auto const result = layout(cells);
    ASSERT_EQ(result.text->runs.size(), 6u);
    UnderlineKind const kinds[] = { UnderlineKind::Single, UnderlineKind::Double, UnderlineKind::Curly,
                                    UnderlineKind::Dotted, UnderlineKind::Dashed, UnderlineKind::Single };
    for (std::size_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(result.text->runs[i].underline) << i;
        EXPECT_EQ(result.text->runs[i].underline->kind, kinds[i]) << i;
    }
    EXPECT_EQ(result.text->runs[5].length, 2u);
    EXPECT_EQ(result.text->runs[5].underline->color, theme.ansi[1]);
    EXPECT_EQ(result.text->runs[0].underline->color, result.text->runs[0].color);
}

TEST_F(RowLayoutTest, SelectionOverlayAndSelectionForeground)
{
    auto cells = row_of(U"hello world");
    cells[6].placeholder = true;
    // Row 3 of the view with the view 2 lines back is grid line 1.
    context.display_offset = 2;
    context.selection = vt::SelectionRange { { vt::Line { 1 }, vt::Column { 4 } },
                                             { vt::Line { 1 }, vt::Column { 7 } }, false };
    auto const result = layout(cells, 3);
    ASSERT_EQ(result.overlays.size(), 3u);
    EXPECT_EQ(result.overlays[0].x, 10 + 4 * 8);
    EXPECT_EQ(result.overlays[0].width, 2 * 8);
    EXPECT_EQ(result.overlays[1].x, 10 + 6 * 8);
    EXPECT_FLOAT_EQ(result.overlays[1].color.a, theme.selection_bg.a * 0.4f);
    EXPECT_EQ(result.overlays[2].width, 8);
    // Without a selection foreground the text keeps its colours.
    EXPECT_EQ(result.text->runs.size(), 1u);

    theme.selection_fg = rgb(1, 0, 1);
    auto const coloured = layout(cells, 3);
    ASSERT_EQ(coloured.text->runs.size(), 3u);
    EXPECT_EQ(coloured.text->runs[1].color, *theme.selection_fg);
    EXPECT_EQ(coloured.text->runs[1].length, 4u);

    // The other rows are not selected.
    EXPECT_TRUE(layout(cells, 2).overlays.empty());
}

TEST_F(RowLayoutTest, WideCharactersCoverTwoColumns)
{
    std::vector<LayoutCell> cells(4);
    cells[0].character = U'\u4e2d';
    cells[0].flags = CellFlags::WideChar;
    cells[0].background = Color::named(NamedColor::Red);
    cells[1].flags = CellFlags::WideCharSpacer;
    cells[1].background = Color::named(NamedColor::Red);
    cells[2].character = U'x';
    cells[2].background = Color::named(NamedColor::Red);
    auto const result = layout(cells);
    ASSERT_EQ(result.backgrounds.size(), 1u);
    EXPECT_EQ(result.backgrounds[0].width, 3 * 8);
    EXPECT_EQ(result.text->text, "\xe4\xb8\xadx");
}

TEST_F(RowLayoutTest, ShapedClustersArePlacedOnTheirCells)
{
    // 中 (wide) then "e" with a combining acute then "x": the fonts advance 15 px for the wide
    // glyph and 9.3 px for the others, on a grid of 8 px cells.
    std::vector<LayoutCell> cells(4);
    cells[0].character = U'\u4e2d';
    cells[0].flags = CellFlags::WideChar;
    cells[1].flags = CellFlags::WideCharSpacer;
    cells[2].character = U'e';
    cells[2].zerowidth = U"\u0301";
    cells[3].character = U'x';
    auto const text = *layout(cells).text;
    ASSERT_EQ(text.text, "\xe4\xb8\xad" "e\xcc\x81" "x");

    ui::ShapedLine line;
    line.text = text.text;
    line.glyphs = {
        { 0, 1, 0.0f, 0, 15.0f, 0 },  // 中
        { 0, 2, 15.0f, 0, 9.3f, 3 },  // e
        { 0, 3, 21.0f, 0, 0.0f, 3 },  // the mark, 3.3 px left of the pen after e
        { 0, 4, 24.3f, 0, 9.3f, 6 },  // x
    };
    line.width = 33.6f;
    place_on_cells(line, text, 8, nullptr);

    EXPECT_FLOAT_EQ(line.glyphs[0].x, 0);
    EXPECT_FLOAT_EQ(line.glyphs[0].advance, 16);
    EXPECT_FLOAT_EQ(line.glyphs[1].x, 16);
    EXPECT_FLOAT_EQ(line.glyphs[2].x, 22); // keeps its offset from its base
    EXPECT_FLOAT_EQ(line.glyphs[1].advance + line.glyphs[2].advance, 8);
    EXPECT_FLOAT_EQ(line.glyphs[3].x, 24);
    EXPECT_FLOAT_EQ(line.width, 32);
    EXPECT_FLOAT_EQ(line.x_for_index(6), 24); // decorations and hit tests follow the grid too

    // Glyphs in another order than the text's (a right-to-left run) land on the same cells.
    ui::ShapedLine reversed;
    reversed.text = text.text;
    reversed.glyphs = { { 0, 4, 0.0f, 0, 9.3f, 6 }, { 0, 2, 9.3f, 0, 9.3f, 3 }, { 0, 1, 18.6f, 0, 15.0f, 0 } };
    place_on_cells(reversed, text, 8, nullptr);
    EXPECT_FLOAT_EQ(reversed.glyphs[0].x, 24);
    EXPECT_FLOAT_EQ(reversed.glyphs[1].x, 16);
    EXPECT_FLOAT_EQ(reversed.glyphs[1].advance, 8);
    EXPECT_FLOAT_EQ(reversed.glyphs[2].x, 0);
    EXPECT_FLOAT_EQ(reversed.glyphs[2].advance, 16);

    // A mark ahead of its base (the shaper's order for Hebrew points in a left-to-right run),
    // offset onto it: the base stays on its cell, the mark keeps its offset from the base.
    ui::ShapedLine mark_first;
    mark_first.text = text.text;
    mark_first.glyphs = {
        { 0, 1, 0.0f, 0, 15.0f, 0 },  // 中
        { 0, 3, 21.0f, 0, 0.0f, 3 },  // the mark, 6 px right of its base's origin
        { 0, 2, 15.0f, 0, 9.3f, 3 },  // e
        { 0, 4, 24.3f, 0, 9.3f, 6 },  // x
    };
    place_on_cells(mark_first, text, 8, nullptr);
    EXPECT_FLOAT_EQ(mark_first.glyphs[2].x, 16);
    EXPECT_FLOAT_EQ(mark_first.glyphs[1].x, 22);
    EXPECT_FLOAT_EQ(mark_first.glyphs[1].advance + mark_first.glyphs[2].advance, 8);
    EXPECT_FLOAT_EQ(mark_first.glyphs[3].x, 24);
}

// Two emoji around a joiner the colour face has no sequence for are one cluster of two glyphs
// over the four cells the grid counts, 18.7 px each on 8 px cells: they share the cells, so the
// second stays out of the cell of the "x" after them. Text glyphs of a cluster keep their places.
TEST_F(RowLayoutTest, EmojiTheFaceDrewApartShareTheirCells)
{
    std::vector<LayoutCell> cells(5);
    cells[0].character = U'\U0001F600';
    cells[0].flags = CellFlags::WideChar;
    cells[0].zerowidth = U"\u200D";
    cells[1].flags = CellFlags::WideCharSpacer;
    cells[2].character = U'\U0001F600';
    cells[2].flags = CellFlags::WideChar;
    cells[3].flags = CellFlags::WideCharSpacer;
    cells[4].character = U'x';
    auto const text = *layout(cells).text;
    ASSERT_EQ(text.text, "\xf0\x9f\x98\x80\xe2\x80\x8d\xf0\x9f\x98\x80x");

    for (bool const color : { true, false }) {
        ui::ShapedLine line;
        line.text = text.text;
        line.glyphs = {
            { 1, 1, 0.0f, 0, 18.7f, 0, color },
            { 1, 1, 18.7f, 0, 18.7f, 0, color },
            { 0, 2, 37.4f, 0, 9.3f, 11 },
        };
        place_on_cells(line, text, 8, nullptr);
        EXPECT_FLOAT_EQ(line.glyphs[0].x, 0) << color;
        EXPECT_FLOAT_EQ(line.glyphs[0].advance + line.glyphs[1].advance, 32) << color;
        EXPECT_FLOAT_EQ(line.glyphs[2].x, 32) << color;
        if (color) {
            EXPECT_FLOAT_EQ(line.glyphs[1].x, 16);
            EXPECT_FLOAT_EQ(line.glyphs[1].advance, 16);
        } else {
            EXPECT_FLOAT_EQ(line.glyphs[1].x, 18.7f);
        }
    }
}

// A mark shaped apart from its base (in a fallback face) hangs back from its origin: the origin
// goes to the end of the base's cell, so the mark lands over its base and nothing moves the next
// cell.
TEST_F(RowLayoutTest, MarkShapedApartStaysOverItsBase)
{
    std::vector<LayoutCell> cells(2);
    cells[0].character = U'Z';
    cells[0].zerowidth = U"\u0346";
    cells[1].character = U']';
    auto const text = *layout(cells).text;
    ASSERT_EQ(text.text, "Z\xcd\x86]");

    ui::ShapedLine line;
    line.text = text.text;
    line.glyphs = {
        { 0, 1, 0.0f, 0, 9.3f, 0 }, // Z
        { 1, 2, 9.3f, 0, 0.0f, 1 }, // the mark, from another face
        { 0, 3, 9.3f, 0, 9.3f, 3 }, // ]
    };
    place_on_cells(line, text, 8, nullptr);
    EXPECT_FLOAT_EQ(line.glyphs[0].x, 0);
    EXPECT_FLOAT_EQ(line.glyphs[0].advance, 8);
    EXPECT_FLOAT_EQ(line.glyphs[1].x, 8);
    EXPECT_FLOAT_EQ(line.glyphs[1].advance, 0);
    EXPECT_FLOAT_EQ(line.glyphs[2].x, 8);
    EXPECT_FLOAT_EQ(line.width, 16);
}

// With the program's faces, and whatever faces the system falls back to for Hebrew and Armenian:
// a Hebrew point after a bracket is shaped apart from it, in the fallback face, with no anchor on
// the bracket, and in the last column its ink reached past the grid's right edge; a point on a
// Hebrew letter is put ahead of its letter by the shaper, from an origin before the first cell;
// an Armenian letter of a proportional face starts its ink after its origin and ends it past its
// cell. Each glyph of a fallback face keeps its ink on its own cluster's cells where it fits
// there, and the grid's own face keeps its letters where they are.
TEST_F(RowLayoutTest, InkOfFallbackGlyphsStaysOnTheirClustersCells)
{
    ui::TextSystem fonts;
    resources::register_embedded_fonts(fonts);
    ui::Font const font { std::string(resources::default_font_family), ui::FontWeight::Normal,
                          ui::FontStyle::Normal, {} };
    auto const primary = fonts.resolve_font(font);
    auto const point_face = fonts.font_for_char(primary, U'\u05BD');
    if (!fonts.has_glyph(point_face, U'\u05BD'))
        GTEST_SKIP() << "no installed face has U+05BD HEBREW POINT METEG";

    // The pane's cells at 14 px: 0.6 em.
    float const cell = 8.4f;
    context.cell_width = cell;
    for (std::u32string_view const row :
         { U"\u05DC\u05BDab{\u05BD", U"{\u05BDa\u05DC\u05BD{\u05BD", U"\u0564a\u0564" }) {
        std::vector<LayoutCell> cells;
        for (char32_t c : row) {
            if (!cells.empty() && c == U'\u05BD')
                cells.back().zerowidth += c;
            else
                cells.push_back(row_of(std::u32string(1, c)).front());
        }
        auto const text = *layout(cells).text;
        std::vector<ui::TextRun> runs;
        for (auto const& run : text.runs)
            runs.push_back({ run.length, font, {}, std::nullopt, std::nullopt, std::nullopt });
        auto line = fonts.shape_line_uncached(text.text, text.font_size, runs);
        place_on_cells(*line, text, cell, &fonts);

        ASSERT_FALSE(line->glyphs.empty());
        for (auto const& glyph : line->glyphs) {
            // The cells of the character whose bytes hold the glyph's cluster.
            std::size_t at = 0;
            while (at + 1 < text.cells.size() && text.cells[at + 1].byte <= glyph.index)
                ++at;
            float const left = static_cast<float>(text.cells[at].column) * cell;
            float const right = static_cast<float>(text.cells[at + 1].column) * cell;
            if (glyph.font == primary) {
                EXPECT_FLOAT_EQ(glyph.x, left) << "letter at byte " << glyph.index << " of row " << text.text;
                continue;
            }
            auto const ink = fonts.ink(glyph.font, glyph.glyph_id, text.font_size);
            ASSERT_FALSE(ink.empty());
            if (ink.right - ink.left > right - left)
                continue; // a letter wider than its cells: nowhere to put it
            EXPECT_GE(glyph.x + ink.left, left - 0.01f) << "glyph " << glyph.glyph_id << " at byte " << glyph.index
                                                        << " of row " << text.text;
            EXPECT_LE(glyph.x + ink.right, right + 0.01f) << "glyph " << glyph.glyph_id << " at byte " << glyph.index
                                                          << " of row " << text.text;
        }
        EXPECT_FLOAT_EQ(line->width, static_cast<float>(cells.size()) * cell) << text.text;
    }
}

TEST_F(RowLayoutTest, RowKeyFollowsContentAndFinalColourNotPosition)
{
    auto const cells = row_of(U"same text");
    auto const a = layout(cells, 0);
    auto const b = layout(cells, 7);
    EXPECT_EQ(a.text->key, b.text->key);
    EXPECT_TRUE(a.text->same_content(*b.text));

    // Same characters in another final colour (here only through the theme's selection
    // foreground) must not share a key: the cache would show the old colour.
    theme.selection_fg = rgb(1, 0, 0);
    context.selection = vt::SelectionRange { { vt::Line { 0 }, vt::Column { 0 } },
                                             { vt::Line { 0 }, vt::Column { 3 } }, false };
    auto const selected = layout(cells, 0);
    EXPECT_NE(selected.text->key, a.text->key);
    EXPECT_FALSE(selected.text->same_content(*a.text));

    context.selection.reset();
    context.font_size = 15;
    EXPECT_NE(layout(cells, 0).text->key, a.text->key);
}

class CursorLayoutTest : public RowLayoutTest {
protected:
    std::optional<CursorLayout> cursor(CursorInput input, config::CursorConfig settings = {})
    {
        return layout_cursor(input, settings, context, 24);
    }
    static CursorInput at(std::int32_t line, std::size_t column)
    {
        CursorInput input;
        input.point = { vt::Line { line }, vt::Column { column } };
        input.mode = vt::Mode::ShowCursor;
        return input;
    }
};

TEST_F(CursorLayoutTest, VisibilityRules)
{
    EXPECT_TRUE(cursor(at(0, 0)));
    EXPECT_FALSE(cursor(at(24, 0)));        // below the view
    context.display_offset = 3;
    EXPECT_FALSE(cursor(at(21, 0)));        // scrolled back past the cursor's line
    EXPECT_TRUE(cursor(at(20, 0)));
    context.display_offset = 0;

    auto hidden = at(1, 1);
    hidden.mode = vt::Mode::None;
    EXPECT_FALSE(cursor(hidden));           // the program hid it
    hidden.mode = vt::Mode::ViMode;
    EXPECT_TRUE(cursor(hidden));            // but copy mode shows it

    auto exited = at(1, 1);
    exited.exited = true;
    EXPECT_FALSE(cursor(exited));

    auto unfocused = at(1, 1);
    unfocused.focused = false;
    config::CursorConfig settings;
    settings.unfocused = config::UnfocusedCursor::Hidden;
    EXPECT_FALSE(cursor(unfocused, settings));
    unfocused.mode = unfocused.mode | vt::Mode::ViMode;
    EXPECT_FALSE(cursor(unfocused, settings)); // hidden wins over copy mode
}

TEST_F(CursorLayoutTest, ShapeColourAndGeometry)
{
    LayoutCell wide;
    wide.character = U'\u4e2d';
    wide.flags = CellFlags::WideChar | CellFlags::Bold;
    auto input = at(2, 5);
    input.cell = &wide;
    auto const block = cursor(input);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->shape, CursorDrawShape::Block);
    EXPECT_EQ(block->x, 10 + 5 * 8);
    EXPECT_EQ(block->y, 5 + 2 * 17);
    EXPECT_EQ(block->width, 16);
    EXPECT_EQ(block->color, theme.cursor);
    ASSERT_TRUE(block->text);
    EXPECT_EQ(block->text->color, theme.background);
    EXPECT_TRUE(block->text->bold);
    EXPECT_EQ(block->thickness, 1);         // 0.15 × 8 rounds to 1

    LayoutCell space;
    input.cell = &space;
    EXPECT_FALSE(cursor(input)->text);      // nothing to show on a space

    input.style_blinking = true;
    input.blink_visible = false;
    EXPECT_EQ(cursor(input)->shape, CursorDrawShape::Hidden);
    input.style_blinking = false;
    EXPECT_EQ(cursor(input)->shape, CursorDrawShape::Block); // steady style ignores the phase

    input.focused = false;
    input.cell = &wide;
    auto const hollow = cursor(input);
    EXPECT_EQ(hollow->shape, CursorDrawShape::HollowBlock);
    EXPECT_FALSE(hollow->text);             // the character keeps its normal colours
    config::CursorConfig solid;
    solid.unfocused = config::UnfocusedCursor::Solid;
    input.shape = vt::CursorShape::Beam;
    EXPECT_EQ(cursor(input, solid)->shape, CursorDrawShape::Bar);

    input.mode = vt::Mode::ViMode;
    input.style_blinking = true;
    auto const vi = cursor(input);
    EXPECT_EQ(vi->shape, CursorDrawShape::Block);
    EXPECT_EQ(vi->color, theme.ansi[3]);
}

}
}
