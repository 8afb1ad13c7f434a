#include "ui/elements.hpp"
#include "ui/test/test_platform.hpp"
#include "ui/text_system.hpp"

#include "resources/fonts.hpp"

#include <gtest/gtest.h>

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
        if (font.family.empty()) font = mono();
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

TEST_F(TextFixture, FeaturesChangeShaping)
{
    Font with_ligatures = mono();
    Font without = mono();
    without.features = { { "calt", 0 } };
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
