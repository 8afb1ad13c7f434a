#include "harness.hpp"
#include "ui/elements.hpp"
#include "ui/test/test_platform.hpp"
#include "ui/text_system.hpp"

#include "resources/fonts.hpp"

#include <gtest/gtest.h>
#include <hb.h>

namespace ui {
namespace {

constexpr std::string_view family = resources::default_font_family;

// The embedded faces registered as the program registers them: the four faces of the family,
// then the symbol faces behind them.
class TextFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto const& face : resources::default_font_faces())
            ASSERT_TRUE(ts.add_font_face(family, face.bold, face.italic, face.data).has_value());
        for (auto const& face : resources::symbol_font_faces())
            ASSERT_TRUE(ts.add_fallback_face(face.name, face.data).has_value());
    }
    Font mono(FontWeight weight = FontWeight::Normal, FontStyle style = FontStyle::Normal)
    {
        return Font { std::string(family), weight, style, {} };
    }
    std::shared_ptr<ShapedLine const> shape(std::string_view text, float size = 10, Font font = {})
    {
        if (font.family->empty()) font = mono();
        TextRun run;
        run.length = text.size();
        run.font = font;
        return ts.shape_line(text, size, std::span<TextRun const>(&run, 1));
    }
    TextSystem ts;
};

TEST_F(TextFixture, EmbeddedFacesAreMonospacedAtSixTenthsOfAnEm)
{
    for (auto weight : { FontWeight::Normal, FontWeight::Bold })
        for (auto style : { FontStyle::Normal, FontStyle::Italic }) {
            FontId id = ts.resolve_font(mono(weight, style));
            for (char32_t c : { U'M', U'i', U'0', U'─' })
                EXPECT_FLOAT_EQ(ts.advance(id, 10, c), 6.f) << int(weight) << " " << int(style) << " " << std::uint32_t(c);
        }
    EXPECT_NE(ts.resolve_font(mono()), ts.resolve_font(mono(FontWeight::Bold)));
    auto line = shape("hello", 14);
    EXPECT_FLOAT_EQ(line->width, 5 * 8.4f);
    auto m = ts.metrics(ts.resolve_font(mono()), 10);
    EXPECT_GT(m.ascent, 0);
    EXPECT_GT(m.descent, 0);
}

TEST_F(TextFixture, SymbolsFallBackToTheRegisteredSymbolFaces)
{
    FontId primary = ts.resolve_font(mono());
    struct Case {
        char32_t c;
        char const* face;
    };
    // JetBrains Mono carries the powerline arrows itself, so U+E0B0 stays in the family; the
    // icons (U+F0xx) come from Font Awesome behind it.
    for (auto [c, face] : { Case { 0xE0B0, "JetBrainsMono Nerd Font Mono" }, Case { 0xF07B, "Font Awesome" }, Case { U'a', "JetBrainsMono Nerd Font Mono" } }) {
        EXPECT_EQ(ts.family_name(ts.font_for_char(primary, c)), face) << std::hex << std::uint32_t(c);
        EXPECT_TRUE(ts.has_glyph(ts.font_for_char(primary, c), c));
    }
    // A shaped line mixes faces and keeps byte indices of the whole text.
    auto line = shape("a\uF07Bb");
    ASSERT_EQ(line->glyphs.size(), 3u);
    EXPECT_EQ(ts.family_name(line->glyphs[1].font), "Font Awesome");
    EXPECT_EQ(line->glyphs[2].index, 4u);
}

// A combining mark the primary face lacks takes a face that has it, as a base character would;
// one that no face has is left out rather than drawn as a box beside its base, over the next
// character. (U+0346 is in DejaVu Sans, not JetBrains Mono; U+1AC1, newer than every installed
// face, is in none.)
TEST_F(TextFixture, CombiningMarksFallBackOrStayOut)
{
    FontId const primary = ts.resolve_font(mono());
    ASSERT_FALSE(ts.has_glyph(primary, 0x346));
    auto line = shape("Z\u0346]");
    ASSERT_EQ(line->glyphs.size(), 3u);
    EXPECT_EQ(line->glyphs[1].index, 1u);
    EXPECT_NE(line->glyphs[1].glyph_id, 0u);
    EXPECT_TRUE(ts.has_glyph(line->glyphs[1].font, 0x346));
    EXPECT_EQ(line->glyphs[1].advance, 0.f);
    EXPECT_EQ(line->glyphs[2].font, primary);

    line = shape("Z\u1AC1]");
    for (auto const& glyph : line->glyphs)
        EXPECT_NE(glyph.glyph_id, 0u) << "a box at byte " << glyph.index;
    ASSERT_EQ(line->glyphs.size(), 2u);
    EXPECT_FLOAT_EQ(line->glyphs[1].x, 6.f);

    // Also where the missing mark starts the marks shaped apart from their base (U+036E, in no
    // face, before U+0733, in a fallback face): no box, and nothing advances past the base.
    line = shape("K\u036E\u0733]");
    for (auto const& glyph : line->glyphs)
        EXPECT_NE(glyph.glyph_id, 0u) << "a box at byte " << glyph.index;
    EXPECT_FLOAT_EQ(line->width, 12.f);

    // And where the shaper puts the missing mark ahead of its base (U+05AE, a Hebrew accent in
    // no face, after a bracket): the box would hang before the base, off the row's first cell.
    line = shape("[\u05AE]");
    for (auto const& glyph : line->glyphs)
        EXPECT_NE(glyph.glyph_id, 0u) << "a box at byte " << glyph.index;
    ASSERT_EQ(line->glyphs.size(), 2u);
    EXPECT_FLOAT_EQ(line->glyphs[0].x, 0.f);

    // Or ahead of its base with the box's advance (U+0733, a Syriac point, which the fallback
    // search finds in no face here, after the replacement character, which leaves the run to the
    // point's script): the box would take the base's cell and push the base into the next.
    line = shape("\uFFFD\u0733]");
    for (auto const& glyph : line->glyphs)
        EXPECT_NE(glyph.glyph_id, 0u) << "a box at byte " << glyph.index;
    ASSERT_FALSE(line->glyphs.empty());
    EXPECT_FLOAT_EQ(line->glyphs.front().x, 0.f);
    EXPECT_FLOAT_EQ(line->glyphs.back().x, 6.f);
}

// A variation selector the face does not use draws nothing; kept, it would be an invisible glyph
// at the pen after its base, past the base's cell once the base is fitted to it.
TEST_F(TextFixture, UnusedVariationSelectorsLeaveNoGlyph)
{
    for (std::string_view text : { " \uFE0F]", "a\uFE0E]", "x\u200D]" }) {
        auto const line = shape(text);
        EXPECT_EQ(line->glyphs.size(), 2u) << text;
    }
}

TEST_F(TextFixture, FeaturesChangeShaping)
{
    Font with_ligatures = mono();
    Font without = mono();
    without.features = std::vector<ui::FontFeature> { { "calt", 0 } };
    auto on = shape("->", 10, with_ligatures);
    auto off = shape("->", 10, without);
    ASSERT_EQ(on->glyphs.size(), 2u);
    ASSERT_EQ(off->glyphs.size(), 2u);
    EXPECT_NE(on->glyphs[0].glyph_id, off->glyphs[0].glyph_id) << "calt replaces the arrow's glyphs";
    EXPECT_FLOAT_EQ(on->width, off->width);
}

TEST_F(TextFixture, TruncationEndsWithEllipsisOnlyWhenCut)
{
    struct Case {
        char const* text;
        float width;
        char const* expected;
    };
    for (auto c : {
             Case { "hello world", 66, "hello world" },  // exactly fits
             Case { "hello world", 42, "hello \u2026" }, // 6 cells + ellipsis
             Case { "hello world", 40, "hello\u2026" },
             Case { "h\u00e9llo", 18, "h\u00e9\u2026" },     // cut at a character boundary
             Case { "hello", 3, "\u2026" },
         }) {
        auto cut = ts.truncate(shape(c.text), c.width);
        EXPECT_EQ(cut->text, c.expected) << c.text << " in " << c.width;
        if (cut->text != c.text) {
            EXPECT_LE(cut->width, std::max(c.width, 6.f) + 0.01f);
        }
    }
}

TEST_F(TextFixture, HitTestingMapsBetweenXAndByteIndex)
{
    auto line = shape("a\u00e9c"); // bytes: a=0, é=1..2, c=3
    EXPECT_FLOAT_EQ(line->x_for_index(0), 0);
    EXPECT_FLOAT_EQ(line->x_for_index(1), 6);
    EXPECT_FLOAT_EQ(line->x_for_index(3), 12);
    EXPECT_FLOAT_EQ(line->x_for_index(99), 18);
    EXPECT_EQ(line->closest_index_for_x(-5), 0u);
    EXPECT_EQ(line->closest_index_for_x(8.9f), 1u);
    EXPECT_EQ(line->closest_index_for_x(9.1f), 3u);
    EXPECT_EQ(line->closest_index_for_x(100), 4u);
    EXPECT_EQ(line->index_for_x(7), std::optional<std::size_t>(1));
    EXPECT_EQ(line->index_for_x(17.9f), std::optional<std::size_t>(3));
    EXPECT_EQ(line->index_for_x(18), std::nullopt);
    EXPECT_EQ(line->index_for_x(-1), std::nullopt);
}

TEST_F(TextFixture, WrapBreaksAtSpacesAndInsideOverlongWords)
{
    auto segments_of = [&](std::string_view text, float width) {
        auto line = shape(text);
        std::vector<std::string> out;
        for (auto const& s : ts.wrap(*line, width))
            out.push_back(line->text.substr(s.start, s.end - s.start));
        return out;
    };
    EXPECT_EQ(segments_of("aaa bbb ccc", 42), (std::vector<std::string> { "aaa bbb ", "ccc" }));
    EXPECT_EQ(segments_of("aaa bbb ccc", 30), (std::vector<std::string> { "aaa ", "bbb ", "ccc" }));
    EXPECT_EQ(segments_of("abcdefgh", 18), (std::vector<std::string> { "abc", "def", "gh" }));
    EXPECT_EQ(segments_of("", 18), (std::vector<std::string> { "" }));
}

struct ClosureView {
    std::function<AnyElement()> build;
    AnyElement render(Window&, Context<ClosureView>&) { return build(); }
};

test::TestWindow testing_free_open(test::TestAppContext& cx, std::function<AnyElement()> build)
{
    return cx.open_window({ 300, 200 }, 1, [&](Window&, App& app) {
        return make_view(app.new_entity<ClosureView>([&](Context<ClosureView>&) { return ClosureView { build }; }));
    });
}

struct Label {
    std::string text;
    float width;
    bool truncate;
    AnyElement render(Window&, Context<Label>&)
    {
        auto base = div().id("box").w(px(width)).font_family(std::string(family)).text_size(px(10)).line_height(px(12));
        Div box = truncate ? std::move(base).truncate() : std::move(base);
        return into_element(div().items_start().child(std::move(box).child(text)));
    }
};

TEST(TextElement, WrapsAndTruncatesInsideItsBox)
{
    test::TestAppContext cx;
    for (auto const& face : resources::default_font_faces())
        ASSERT_TRUE(cx.app().text_system().add_font_face(family, face.bold, face.italic, face.data));
    struct Case {
        char const* text;
        float width;
        bool truncate;
        char const* painted;
        float height;
    };
    for (auto c : {
             Case { "one two three", 42, false, "one two \nthree", 24 },
             Case { "one two three", 42, true, "one tw\u2026", 12 },
             Case { "line\nbreak", 200, false, "line\nbreak", 24 },
         }) {
        auto w = cx.open_window({ 300, 200 }, 1, [&](Window&, App& app) {
            return make_view(app.new_entity<Label>([&](Context<Label>&) { return Label { c.text, c.width, c.truncate }; }));
        });
        EXPECT_EQ(w.text_of("box"), c.painted) << c.text;
        EXPECT_FLOAT_EQ(w.bounds_of("box")->size.height, c.height) << c.text;
        EXPECT_FALSE(w.scene().monochrome_sprites.empty());
    }
}

// A colour glyph in a room narrower or lower than its bitmap is scaled down into it, keeping its
// aspect ratio, centred; one that fits keeps its own place, moved in if it stands out. Either
// way it is on whole pixels and covers no pixel whose centre lies outside the room, wherever
// the room starts between pixels.
TEST(ColorGlyphFit, StaysInsideItsRoom)
{
    struct Case {
        char const* what;
        Bounds natural;
        Bounds room;
        Bounds drawn;
    };
    // Noto Color Emoji at 15 px: a bitmap of 18.7 x 17.6 px.
    for (auto const& c : {
             Case { "one cell", { { 0.2f, 1 }, { 18.7f, 17.6f } }, { { 0, 0 }, { 9, 19 } }, { { 0, 6 }, { 9, 8 } } },
             Case { "two cells", { { 0.2f, 1 }, { 18.7f, 17.6f } }, { { 0, 0 }, { 18, 19 } }, { { 0, 1 }, { 18, 17 } } },
             Case { "a low line", { { 0, 1 }, { 18.7f, 17.6f } }, { { 0, 0 }, { 40, 11 } }, { { 14, 0 }, { 12, 11 } } },
             Case { "room to spare", { { 1.2f, 0.8f }, { 18.4f, 17 } }, { { 0, 0 }, { 36, 19 } }, { { 1, 1 }, { 18, 17 } } },
             Case { "standing out", { { -2, 3 }, { 6, 6 } }, { { 0, 0 }, { 9, 19 } }, { { 0, 3 }, { 6, 6 } } },
             Case { "between pixels", { { 4.7f, 1 }, { 18.7f, 17.6f } }, { { 4.5f, 0 }, { 9, 19 } }, { { 4, 6 }, { 9, 8 } } },
             Case { "a zero advance", { { -3.4f, 1 }, { 6, 6 } }, { { 0, 0 }, { 0, 19 } }, { { -3, 1 }, { 6, 6 } } },
         }) {
        auto const drawn = fit_color_glyph(c.natural, c.room);
        EXPECT_EQ(drawn, c.drawn) << c.what << ": " << drawn.origin.x << "," << drawn.origin.y << " "
                                  << drawn.size.width << "x" << drawn.size.height;
    }
    for (float start = 0; start < 1; start += 0.125f)
        for (float width : { 8.4f, 9.0f, 16.8f, 17.5f }) {
            Bounds const room { { 30 + start, 2 * start }, { width, 17.5f } };
            auto const drawn = fit_color_glyph({ { 30, 3 }, { 18.7f, 17.6f } }, room);
            EXPECT_EQ(drawn.size.width, std::floor(width)) << start << " " << width;
            EXPECT_EQ(drawn.origin.x, std::round(drawn.origin.x));
            EXPECT_EQ(drawn.origin.y, std::round(drawn.origin.y));
            EXPECT_GE(drawn.left() + 0.5f, room.left()) << start << " " << width;
            EXPECT_LT(drawn.right() - 0.5f, room.right()) << start << " " << width;
            EXPECT_GE(drawn.top() + 0.5f, room.top()) << start << " " << width;
            EXPECT_LT(drawn.bottom() - 0.5f, room.bottom()) << start << " " << width;
        }
}

// A heart with VS16 that a terminal row gives one cell is drawn inside that cell, at 1x and 2x,
// from a tile of the size it is drawn at (texel for pixel) that holds the red heart; with its
// own advance it keeps its own size, also at a size past the face's bitmap, which is then
// scaled up as it is drawn rather than resampled into a tile larger than the atlas wants.
TEST(ColorGlyphFit, PaintLineDrawsAColourGlyphInsideItsAdvance)
{
    for (float const scale : { 1.f, 2.f }) {
        test::TestAppContext cx;
        auto& ts = cx.app().text_system();
        for (auto const& face : resources::default_font_faces())
            ASSERT_TRUE(ts.add_font_face(family, face.bold, face.italic, face.data));
        for (auto const& face : resources::symbol_font_faces())
            ASSERT_TRUE(ts.add_fallback_face(face.name, face.data));
        std::string const text = "\u2764\uFE0FF";
        TextRun run;
        run.length = text.size();
        run.font = Font { std::string(family), FontWeight::Normal, FontStyle::Normal, {} };
        run.color = Rgba::rgb(0xffffff);
        std::shared_ptr<ShapedLine> cells = ts.shape_line_uncached(text, 15, { run });
        ASSERT_EQ(cells->glyphs.size(), 2u);
        ASSERT_TRUE(cells->glyphs[0].is_color);
        float const own_advance = cells->glyphs[0].advance;
        ASSERT_GT(own_advance, 15.f);
        // As a row of 9 px cells places it.
        cells->glyphs[0].advance = 9;
        cells->glyphs[1].x = 9;
        cells->width = 18;
        auto const own = ts.shape_line(text, 15, std::span(&run, 1));
        auto const huge = ts.shape_line(text, 150, std::span(&run, 1));
        Point const in_cells { 10.5f, 20 }, at_own { 10, 60 }, at_huge { 100, 100 };
        auto w = cx.open_window({ 400, 300 }, scale, [&](Window&, App& app) {
            return make_view(app.new_entity<testing_support::Harness>([&](Context<testing_support::Harness>&) {
                return testing_support::Harness { [&](Window&, Context<testing_support::Harness>&) {
                    return into_element(canvas([&](Bounds, Window& window, App&) {
                        paint_line(window, *cells, in_cells, 19);
                        paint_line(window, *own, at_own, 19);
                        paint_line(window, *huge, at_huge, 190);
                    }).size_full());
                } };
            }));
        });
        auto const& sprites = w.scene().polychrome_sprites;
        ASSERT_EQ(sprites.size(), 3u) << scale;
        auto const& fitted = sprites[0];
        auto const& natural = sprites[1];
        auto const& enlarged = sprites[2];
        EXPECT_GT(enlarged.bounds.size.width, 150) << scale;
        EXPECT_LT(float(enlarged.tile.width), enlarged.bounds.size.width * scale) << scale;
        float const half_pixel = 0.5f / scale;
        EXPECT_GE(fitted.bounds.left() + half_pixel, in_cells.x) << scale;
        EXPECT_LT(fitted.bounds.right() - half_pixel, in_cells.x + 9) << scale;
        EXPECT_GE(fitted.bounds.top() + half_pixel, in_cells.y) << scale;
        EXPECT_LT(fitted.bounds.bottom() - half_pixel, in_cells.y + 19) << scale;
        EXPECT_GE(fitted.bounds.size.width, 8) << scale;
        EXPECT_FLOAT_EQ(fitted.bounds.size.width * scale, float(fitted.tile.width)) << scale;
        EXPECT_FLOAT_EQ(fitted.bounds.size.height * scale, float(fitted.tile.height)) << scale;
        EXPECT_GT(natural.bounds.size.width, own_advance - 1) << scale;
        EXPECT_LE(natural.bounds.right() - half_pixel, at_own.x + own_advance) << scale;

        auto const* pixels = w.native().atlas->tile_pixels(fitted.tile);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(pixels->pixels.size(), std::size_t(fitted.tile.width * fitted.tile.height * 4));
        int red = 0;
        for (std::size_t i = 0; i < pixels->pixels.size(); i += 4) {
            auto const b = int(pixels->pixels[i]), g = int(pixels->pixels[i + 1]), r = int(pixels->pixels[i + 2]);
            red += r > 150 && g < 100 && b < 100;
        }
        EXPECT_GT(red, fitted.tile.width * fitted.tile.height / 5) << scale;
    }
}

}
}

namespace ui {
namespace {

struct Paragraph {
    TextLayoutHandle handle;
    AnyElement render(Window&, Context<Paragraph>&)
    {
        return into_element(div().items_start().child(div()
                                                          .id("para")
                                                          .w(px(42))
                                                          .font_family(std::string(family))
                                                          .text_size(px(10))
                                                          .line_height(px(12))
                                                          .child(text("one two three").track_layout(handle))));
    }
};

TEST(TextElement, LaidOutTextAnswersHitTests)
{
    test::TestAppContext cx;
    for (auto const& face : resources::default_font_faces())
        ASSERT_TRUE(cx.app().text_system().add_font_face(family, face.bold, face.italic, face.data));
    TextLayoutHandle handle;
    cx.open_window({ 300, 200 }, 1, [&](Window&, App& app) {
        return make_view(app.new_entity<Paragraph>([&](Context<Paragraph>&) { return Paragraph { handle }; }));
    });
    // Lines: "one two " (bytes 0..8) and "three" (8..13), 6 px per character, 12 px per line.
    EXPECT_EQ(handle.closest_index_for_point({ 1, 1 }), 0u);
    EXPECT_EQ(handle.closest_index_for_point({ 25, 5 }), 4u);
    EXPECT_EQ(handle.closest_index_for_point({ 7, 13 }), 9u);
    EXPECT_EQ(handle.closest_index_for_point({ 200, 100 }), 13u) << "past the end clamps to it";
    EXPECT_EQ(handle.position_for_index(9), (Point { 6, 12 }));
    EXPECT_EQ(handle.position_for_index(13), (Point { 30, 12 }));
}

}
}

namespace ui {
namespace {

TEST_F(TextFixture, DecorationsFollowHighlightedRuns)
{
    test::TestAppContext cx;
    for (auto const& face : resources::default_font_faces())
        ASSERT_TRUE(cx.app().text_system().add_font_face(family, face.bold, face.italic, face.data));
    Rgba const red = Rgba::rgb(0xff0000);
    auto w = testing_free_open(cx, [&] {
        HighlightStyle wavy;
        wavy.underline = UnderlineStyle { red, 1, true };
        HighlightStyle struck;
        struck.strikethrough = Rgba::transparent(); // the text colour
        struck.background = red;
        return into_element(div().items_start().font_family(std::string(family)).text_size(px(10)).child(
            styled_text("bad word here", { { 0, 3, wavy }, { 9, 13, struck } })));
    });
    auto const& lines = w.scene().underlines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].wavy);
    EXPECT_EQ(lines[0].color, red);
    EXPECT_FLOAT_EQ(lines[0].bounds.size.width, 18);
    EXPECT_FALSE(lines[1].wavy);
    EXPECT_FLOAT_EQ(lines[1].bounds.origin.x, 54);
    EXPECT_FLOAT_EQ(lines[1].bounds.size.width, 24);
    EXPECT_EQ(w.scene().quads.front().background, red) << "the highlight's background sits under its glyphs";
}

// Text from a pane is untrusted: arbitrary bytes must shape, wrap, truncate and hit-test without
// fault, and in well-formed text every index handed back lies on a character boundary.
TEST_F(TextFixture, ArbitraryBytesShapeWrapAndTruncateSafely)
{
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    char const* pieces[] = { "a", " ", "\xC3\xA9", "\xE2\x80\xA6", "\xF0\x9F\x98\x80", "\xEF\x80\xBB", "\xCC\x81", "\xFF", "\xC3", "\xE2\x80", "\t", "->", "\xE2\x80\x8D", "\xEF\xB8\x8F" };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        bool valid = true;
        auto count = next() % 24;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto piece = next() % std::size(pieces);
            valid = valid && (piece < 7 || piece > 9); // pieces 7..9 are malformed
            text += pieces[piece];
        }
        auto line = shape(text);
        float width = float(next() % 80);
        for (auto const& seg : ts.wrap(*line, width)) {
            EXPECT_LE(seg.start, seg.end);
            EXPECT_LE(seg.end, text.size());
        }
        auto cut = ts.truncate(line, width);
        EXPECT_LE(cut->text.size(), text.size() + 3);
        for (float x = -5; x < line->width + 5; x += 2.5f) {
            auto index = line->closest_index_for_x(x);
            ASSERT_LE(index, text.size());
            // Malformed bytes each stand alone; in well-formed text no index splits a character.
            if (valid) {
                EXPECT_TRUE(index == text.size() || (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80)
                    << "index " << index << " splits a character";
            }
            if (auto hit = line->index_for_x(x)) {
                EXPECT_LT(*hit, text.size());
            }
        }
    }
}

}
}

namespace ui {
namespace {

// HarfBuzz run over one stretch of the face's data, as the reference for what shape_line returns.
struct ReferenceGlyph {
    std::uint32_t glyph;
    std::uint32_t cluster;
    hb_position_t x_offset;
    hb_position_t y_offset;
    hb_position_t x_advance;
};

std::vector<ReferenceGlyph> reference_shape(std::span<std::byte const> data, std::string_view text,
                                            std::size_t start, std::size_t length,
                                            std::vector<hb_feature_t> const& features)
{
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<char const*>(data.data()), unsigned(data.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    hb_font_set_scale(font, int(hb_face_get_upem(face)), int(hb_face_get_upem(face)));
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), int(text.size()), unsigned(start), int(length));
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, features.data(), unsigned(features.size()));
    unsigned count = 0;
    auto* infos = hb_buffer_get_glyph_infos(buffer, &count);
    auto* positions = hb_buffer_get_glyph_positions(buffer, &count);
    std::vector<ReferenceGlyph> out;
    for (unsigned i = 0; i < count; ++i)
        out.push_back({ infos[i].codepoint, infos[i].cluster, positions[i].x_offset, positions[i].y_offset,
                        positions[i].x_advance });
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return out;
}

// Printable ASCII is laid out without the shaper where the font cannot change it, and short
// stretches are remembered: both must give exactly HarfBuzz's glyphs and positions, with and
// without ligatures, for stretches split by colour, first shaped and then served again.
TEST_F(TextFixture, AsciiShortcutsMatchHarfBuzz)
{
    auto const regular = resources::default_font_faces().front();
    ASSERT_FALSE(regular.bold || regular.italic);
    struct Case {
        char const* text;
        std::vector<std::size_t> runs; // lengths of the colour runs
    };
    Case const cases[] = {
        { "hello, world", { 12 } },
        { "a->b != c === d", { 1, 2, 1, 1, 2, 1, 1, 1, 3, 1, 1 } },
        { "->=><!--www0xFF", { 2, 1, 1, 2, 2, 3, 4 } },
        { "fi ffi ij ~~ ::", { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
        { " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
          { 95 } },
        { "|||>>=<<=__..::", { 3, 3, 3, 3, 3 } },
    };
    for (bool ligatures : { false, true }) {
        Font font = mono();
        std::vector<hb_feature_t> features;
        if (!ligatures) {
            font.features = std::vector<ui::FontFeature> { { "calt", 0 } };
            features.push_back({ HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END });
        }
        for (auto const& c : cases) {
            std::string_view const text = c.text;
            std::vector<ReferenceGlyph> expected;
            std::size_t start = 0;
            for (auto length : c.runs) {
                auto part = reference_shape(regular.data, text, start, length, features);
                expected.insert(expected.end(), part.begin(), part.end());
                start += length;
            }
            ASSERT_EQ(start, text.size()) << text;
            // Two colours: the second shaping misses the line cache and meets the remembered stretches.
            for (std::uint32_t colour : { 0x112233u, 0x445566u }) {
                std::vector<TextRun> runs;
                for (auto length : c.runs)
                    runs.push_back({ length, font, Rgba::rgb(colour), std::nullopt, std::nullopt, std::nullopt });
                auto line = ts.shape_line(text, 14, runs);
                ASSERT_EQ(line->glyphs.size(), expected.size()) << text << " ligatures " << ligatures;
                float const scale = 14.f / 1000.f;
                float pen = 0;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    auto const& got = line->glyphs[i];
                    auto const& want = expected[i];
                    SCOPED_TRACE(::testing::Message() << text << " glyph " << i << " ligatures " << ligatures);
                    EXPECT_EQ(got.glyph_id, want.glyph);
                    EXPECT_EQ(got.index, want.cluster);
                    EXPECT_EQ(got.x, pen + float(want.x_offset) * scale);
                    EXPECT_EQ(got.y_offset, float(want.y_offset) * scale);
                    EXPECT_EQ(got.advance, float(want.x_advance) * scale);
                    pen += float(want.x_advance) * scale;
                }
                EXPECT_EQ(line->width, pen);
            }
        }
    }
}

// Emoji come from a colour face: characters drawn as emoji by default even when the requested
// font has a monochrome glyph (U+26A1 is in JetBrains Mono), and any character followed by
// U+FE0F; a character that is text by default stays in a text face without it.
TEST_F(TextFixture, EmojiPreferTheColourFace)
{
    FontId const primary = ts.resolve_font(mono());
    for (char32_t c : { U'\u26A1', U'\u2615', U'\U0001F600', U'\U0001F1E9' }) {
        auto const face = ts.font_for_char(primary, c);
        EXPECT_EQ(ts.family_name(face), "Noto Color Emoji") << std::hex << std::uint32_t(c);
        EXPECT_TRUE(ts.has_glyph(face, c));
    }
    struct Case {
        char const* text;
        bool color;
    };
    for (auto const& [text, color] : { Case { "\u263A", false }, Case { "\u263A\uFE0F", true },
                                       Case { "\u26A1", true }, Case { "1\uFE0F\u20E3", true },
                                       Case { "#", false }, Case { "\U0001F469\u200D\U0001F4BB", true } }) {
        auto line = shape(text, 14);
        ASSERT_FALSE(line->glyphs.empty()) << text;
        for (auto const& glyph : line->glyphs)
            EXPECT_EQ(glyph.is_color, color) << text;
    }
}

// A sequence the colour face joins is shaped there whole, into one glyph, although a symbol face
// (Symbola) has plain glyphs for its skin tones, tags or the sign after a joiner.
TEST_F(TextFixture, EmojiSequencesShapeIntoOneColourGlyph)
{
    for (std::string_view text : {
             "\U0001F44D\U0001F3FD",                     // thumbs up, medium skin tone
             "\u261D\U0001F3FD",                         // a base that is text by default, toned
             "\U0001F9D1\U0001F3FB\u200D\U0001F4BB",     // joined, with a tone
             "\U0001F3C3\u200D\u2640\uFE0F",             // joined to a text-default sign
             "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", // tag flag
             "\U0001F1E9\U0001F1EA", "1\uFE0F\u20E3", "\u2764\uFE0F" }) {
        auto const line = shape(text, 14);
        ASSERT_EQ(line->glyphs.size(), 1u) << text;
        EXPECT_TRUE(line->glyphs[0].is_color) << text;
        EXPECT_EQ(line->glyphs[0].index, 0u) << text;
    }
    // After the sequence, text goes back to the requested face.
    auto const line = shape("\U0001F44D\U0001F3FDa", 14);
    ASSERT_EQ(line->glyphs.size(), 2u);
    EXPECT_FALSE(line->glyphs[1].is_color);
}

}
}
