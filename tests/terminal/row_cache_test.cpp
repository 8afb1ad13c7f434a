#include "terminal/row_cache.hpp"

#include <gtest/gtest.h>

#include <string>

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

}
}
