#include "terminal/row_cache.hpp"
#include "terminal/row_layout_cache.hpp"

#include "config/theme.hpp"
#include "vt/row.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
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


// A row that changes every frame takes the storage of entries dropped before it: each frame's
// row is still shaped from its own content, and a dropped row is never found again.
TEST(RowCache, EntriesMadeInDroppedStorageHoldTheirOwnRow)
{
    RowCache<std::string> cache;
    Counter shape;
    for (int frame = 0; frame < 6; ++frame) {
        cache.begin_frame();
        auto const text = "count " + std::to_string(frame) + std::string(std::size_t(frame) * 40, '.');
        EXPECT_EQ(cache.get_or_shape(row(3, text), std::ref(shape)), "shaped:" + text);
        EXPECT_EQ(cache.get_or_shape(row(3, text), std::ref(shape)), "shaped:" + text);
        EXPECT_EQ(shape.shaped, frame + 1);
    }
    cache.begin_frame();
    cache.begin_frame();
    EXPECT_EQ(cache.get_or_shape(row(3, "count 5" + std::string(200, '.')), std::ref(shape)),
              "shaped:count 5" + std::string(200, '.'));
    EXPECT_EQ(shape.shaped, 7);
    EXPECT_EQ(cache.size(), 1u);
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

vt::Row text_row(std::string_view text)
{
    vt::Row row(10);
    row.write_ascii(vt::Column { 0 }, text, vt::Cell(), vt::default_background);
    return row;
}

// The cache's own part: rows are found by what they show wherever they are, what no frame took is
// dropped, new content or a new context lays out again. (What a kept row draws is compared with a
// fresh layout through the real pane, in pane_test.)
TEST(RowLayoutCache, KeepsRowsByContentWhereverTheyMove)
{
    struct Extra {
        int made = 0;
    };
    auto const theme = config::theme::build_theme({}, std::nullopt);
    RowContext const context { &theme, 0, 0, 8, 16, 14, 0, std::nullopt };
    RowLayoutCache<Extra> cache;
    auto const fill = [&](auto* entry) {
        entry->cells.resize(3);
        entry->cells[0].character = U'a';
        entry->extra.made = 1;
        cache.lay_out(*entry);
    };

    cache.begin_frame(context);
    auto const [top, top_new] = cache.find_or_add(text_row("top"));
    auto const [bottom, bottom_new] = cache.find_or_add(text_row("bottom"));
    EXPECT_TRUE(top_new && bottom_new);
    fill(top);
    fill(bottom);
    EXPECT_EQ(cache.find_or_add(text_row("top")), std::pair(top, false)) << "a repeated row shares its entry";

    cache.begin_frame(context); // scrolled: "bottom" moved up, a new row entered, "top" left
    EXPECT_EQ(cache.find_or_add(text_row("bottom")), std::pair(bottom, false));
    EXPECT_TRUE(bottom->laid_out);
    EXPECT_EQ(bottom->extra.made, 1);
    auto const [entered, entered_new] = cache.find_or_add(text_row("entered"));
    EXPECT_TRUE(entered_new);
    EXPECT_FALSE(entered->laid_out);
    EXPECT_EQ(entered->extra.made, 0) << "a new entry starts empty, whatever storage it reuses";
    EXPECT_TRUE(entered->cells.empty());

    cache.begin_frame(context); // "top" was missing from a frame: gone, its storage reused
    auto const [again, again_new] = cache.find_or_add(text_row("top"));
    EXPECT_TRUE(again_new);
    EXPECT_TRUE(again->cells.empty() && !again->laid_out && again->extra.made == 0 && !again->layout.text);
    EXPECT_FALSE(cache.find_or_add(text_row("bottom")).second);

    auto larger = context;
    larger.cell_width = 9;
    cache.begin_frame(larger);
    EXPECT_TRUE(cache.find_or_add(text_row("bottom")).second) << "another cell size lays out again";
    cache.clear();
    cache.begin_frame(larger);
    EXPECT_TRUE(cache.find_or_add(text_row("bottom")).second) << "a new theme or font lays out again";
}
}
}
