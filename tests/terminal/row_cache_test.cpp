#include "terminal/row_cache.hpp"
#include "terminal/row_layout_cache.hpp"

#include "config/theme.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvex::terminal::element {
namespace {

RowText row(std::uint64_t key, std::string text)
{
    RowText r;
    r.key = key;
    r.font_size = 14;
    r.text = std::move(text);
    r.runs.push_back({ r.text.size(), false, false, {}, std::nullopt, std::nullopt });
    return r;
}

struct Counter {
    int shaped = 0;
    std::string operator()(RowText const& r)
    {
        ++shaped;
        return "shaped:" + r.text;
    }
};

TEST(RowCache, ReusesRowsAcrossOneFrameAndDropsTheRest)
{
    RowCache<std::string> cache;
    Counter shape;
    cache.begin_frame();
    EXPECT_EQ(cache.get_or_shape(row(1, "a"), std::ref(shape)), "shaped:a");
    EXPECT_EQ(cache.get_or_shape(row(1, "a"), std::ref(shape)), "shaped:a"); // repeated row
    cache.get_or_shape(row(2, "b"), std::ref(shape));
    EXPECT_EQ(shape.shaped, 2);

    cache.begin_frame(); // "a" is drawn again, "b" is not
    cache.get_or_shape(row(1, "a"), std::ref(shape));
    EXPECT_EQ(shape.shaped, 2);

    cache.begin_frame(); // "b" was missing from one frame: gone
    cache.get_or_shape(row(2, "b"), std::ref(shape));
    EXPECT_EQ(shape.shaped, 3);

    cache.clear();
    cache.begin_frame();
    cache.get_or_shape(row(2, "b"), std::ref(shape));
    EXPECT_EQ(shape.shaped, 4);
}

// Regression: two rows whose keys collide once showed each other's text.
TEST(RowCache, CollidingKeysNeverShareAShapedLine)
{
    RowCache<std::string> cache;
    Counter shape;
    cache.begin_frame();
    EXPECT_EQ(cache.get_or_shape(row(7, "first"), std::ref(shape)), "shaped:first");
    EXPECT_EQ(cache.get_or_shape(row(7, "second"), std::ref(shape)), "shaped:second");
    cache.begin_frame();
    EXPECT_EQ(cache.get_or_shape(row(7, "first"), std::ref(shape)), "shaped:first");

    // Same text, other colour: also a different row.
    auto red = row(9, "x");
    auto blue = row(9, "x");
    blue.runs[0].color = HslColor { 0.66f, 1, 0.5f, 1 };
    cache.get_or_shape(red, std::ref(shape));
    int const before = shape.shaped;
    cache.get_or_shape(blue, std::ref(shape));
    EXPECT_EQ(shape.shaped, before + 1);
}


// Regression guard for the shortcut: keeping an unchanged row must never hand back a line that a
// colliding row put under the same key.
TEST(RowCache, KeepsOnlyTheCallersOwnLineUnderAKey)
{
    RowCache<std::string> cache;
    Counter shape;
    cache.begin_frame();
    auto const mine = cache.get_or_shape(row(7, "mine"), std::ref(shape));
    cache.begin_frame();
    EXPECT_TRUE(cache.keep(7, mine));
    cache.begin_frame(); // kept last frame: still there without being compared again
    EXPECT_TRUE(cache.keep(7, mine));
    cache.get_or_shape(row(7, "other"), std::ref(shape)); // a colliding row replaces it
    EXPECT_FALSE(cache.keep(7, mine));
    cache.begin_frame();
    EXPECT_FALSE(cache.keep(8, mine));
}

TEST(RowLayoutCache, LaysOutAgainOnlyWhatChanged)
{
    auto const theme = config::theme::build_theme({}, std::nullopt);
    RowContext context { &theme, 0, 0, 8, 16, 14, 0, std::nullopt };
    std::vector<LayoutCell> cells(10);
    for (std::size_t c = 0; c < cells.size(); ++c)
        cells[c].character = U'a' + char32_t(c);
    RowLayoutCache cache;
    EXPECT_FALSE(cache.layout(3, cells, context).unchanged);
    auto const again = cache.layout(3, cells, context);
    EXPECT_TRUE(again.unchanged);
    ASSERT_TRUE(again.layout.text);
    EXPECT_EQ(again.layout.text->text, "abcdefghij");

    struct Change {
        char const* name;
        std::function<void(std::vector<LayoutCell>&, RowContext&)> apply;
    };
    Change const changes[] = {
        { "Character", [](auto& c, auto&) { c[4].character = U'X'; } },
        { "Colour", [](auto& c, auto&) { c[4].foreground = vt::Color::indexed(3); } },
        { "CombiningMark", [](auto& c, auto&) { c[4].zerowidth = U"\u0301"; } },
        { "Selection", [](auto&, auto& x) { x.selection = vt::SelectionRange { { vt::Line { 3 }, vt::Column { 0 } }, { vt::Line { 3 }, vt::Column { 2 } } }; } },
        { "CellWidth", [](auto&, auto& x) { x.cell_width = 9; } },
    };
    for (auto const& change : changes) {
        SCOPED_TRACE(change.name);
        auto changed_cells = cells;
        auto changed_context = context;
        change.apply(changed_cells, changed_context);
        EXPECT_FALSE(cache.layout(3, changed_cells, changed_context).unchanged);
        auto const fresh = layout_row(changed_cells, 3, changed_context);
        auto const cached = cache.layout(3, changed_cells, changed_context);
        EXPECT_TRUE(cached.unchanged);
        EXPECT_EQ(cached.layout.backgrounds, fresh.backgrounds);
        EXPECT_EQ(cached.layout.overlays, fresh.overlays);
        EXPECT_EQ(cached.layout.text.has_value(), fresh.text.has_value());
        if (fresh.text) {
            EXPECT_TRUE(cached.layout.text->same_content(*fresh.text));
        }
        cache.layout(3, cells, context); // back to the first row
    }
    cache.clear();
    EXPECT_FALSE(cache.layout(3, cells, context).unchanged) << "a new theme or font lays out again";
}
}
}
