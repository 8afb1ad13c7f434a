/*
 * Checks how window geometry is turned into text and back, and the arithmetic that places windows.
 * Saved text yields bounds and an optional drawer width, with a centred default when the bounds
 * are unusable. The remaining tests cover the drawer's limits, the offset of a further window from
 * an existing one, and fitting saved bounds into the usable area of a screen.
 */
#include "app/cache_dir.hpp"
#include "app/window_geometry.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvex::app {
namespace {

constexpr WindowBounds display { 0, 0, 1920, 1080 };
// The default 1200 x 800 in the middle of the display: (1920 - 1200) / 2 = 360 and (1080 - 800) /
// 2 = 140.
constexpr WindowBounds centred { 360, 140, 1200, 800 };

struct BoundsCase {
    char const* name;
    std::optional<std::string_view> text;
    WindowBounds expected;
};

// One bad number rejects the whole text instead of repairing a single field, while a word that is
// no number is skipped. The OtherWhiteSpace literal is split after \x83 because a hex escape takes
// in every hex digit that follows, and the digits of 1280 would join it.
BoundsCase const bounds_cases[] = {
    { "Missing", std::nullopt, centred },
    { "FourNumbers", "100 50 1280 720", { 100, 50, 1280, 720 } },
    { "TooNarrow", "100 50 150 720", centred },
    { "ThreeNumbers", "100 50 1280", centred },
    { "WordSkipped", "word 100 50 1280 720", { 100, 50, 1280, 720 } },
    { "OtherWhiteSpace", "\t100\n50\xE2\x80\x83" "1280  720\r\n", { 100, 50, 1280, 720 } },
    { "Fractions", "-10.5 0 1280.25 720", { -10.5f, 0, 1280.25f, 720 } },
    { "NotANumber", "NaN 0 1280 720", centred },
    { "Infinite", "0 0 inf 720", centred },
    { "NegativeSize", "0 0 -1280 720", centred },
    { "Absurd", "0 0 1e30 720", centred },
    { "NotUtf8", "\xff 0 0 1280 720", centred },
};

class WindowBoundsFromText : public ::testing::TestWithParam<BoundsCase> { };

TEST_P(WindowBoundsFromText, Reads)
{
    EXPECT_EQ(window_bounds_from_text(GetParam().text, display), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(App, WindowBoundsFromText, ::testing::ValuesIn(bounds_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(WindowGeometry, DefaultWithoutPrimaryDisplayIsAtOrigin)
{
    EXPECT_EQ(window_bounds_from_text(std::nullopt, std::nullopt), (WindowBounds { 0, 0, 1200, 800 }));
}

// The word counts as a piece here, so 720 is the fifth, although the bounds reader skips the word
// and takes the same 720 as the height. A fifth piece that is not a finite number gives no width.
TEST(WindowGeometry, DrawerWidthIsTheFifthPieceByPosition)
{
    EXPECT_EQ(saved_drawer_width_from_text("word 100 50 1280 720"), 720.0f);
    EXPECT_EQ(saved_drawer_width_from_text("100 50 1280 720 word"), std::nullopt);
    EXPECT_EQ(saved_drawer_width_from_text("100 50 1280 720 300"), 300.0f);
    EXPECT_EQ(saved_drawer_width_from_text("100 50 1280 720"), std::nullopt);
    EXPECT_EQ(saved_drawer_width_from_text("100 50 1280 720 nan"), std::nullopt);
}

TEST(WindowGeometry, FormatsShortestRoundTripNumbers)
{
    EXPECT_EQ(format_window_geometry({ 0, 0, 1600, 900 }, 350.0f), "0 0 1600 900 350");
    EXPECT_EQ(format_window_geometry({ -12.5f, 0.1f, 1200, 800 }, std::nullopt), "-12.5 0.1 1200 800");
    float const third = 1.0f / 3.0f;
    auto const text = format_window_geometry({ third, 0, 1200, 800 }, std::nullopt);
    EXPECT_EQ(text.find('e'), std::string::npos);
    EXPECT_EQ(window_bounds_from_text("0 0 1200 800", display).width, 1200.0f);
    float back = 0;
    std::sscanf(text.c_str(), "%f", &back);
    // Exact equality is intended: the shortest text that round-trips must read back as the very
    // same float.
    EXPECT_EQ(back, third);
}

// The figures fit an upper limit of 240 less than the window: 1600 - 240 = 1360. At a window width
// of 300 that limit would be 60, and the minimum of 160 wins.
TEST(WindowGeometry, DrawerDragClamps)
{
    EXPECT_EQ(clamp_drawer_width(350, 1600), 350);
    EXPECT_EQ(clamp_drawer_width(1500, 1600), 1360);
    EXPECT_EQ(clamp_drawer_width(20, 1600), 160);
    EXPECT_EQ(clamp_drawer_width(300, 300), 160);
}

TEST(WindowGeometry, ReplacesTheFileWholeAndReadsBack)
{
    // Must exist before cache_dir() is called, as the file is then looked for under this home.
    test::TempHome home;
    auto const cache = cache_dir();
    write_window_geometry(cache, { 0, 0, 1600, 900 }, 350.0f);
    EXPECT_EQ(home.read(".cache/quorvex/window.txt"), "0 0 1600 900 350");
    // This text is shorter than the first, so writing over the old file without truncating it
    // would leave " 350" at the end.
    write_window_geometry(cache, { 0, 0, 1600, 900 }, std::nullopt);
    auto const text = read_window_file(cache);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "0 0 1600 900");
    EXPECT_EQ(window_bounds_from_text(*text, display), (WindowBounds { 0, 0, 1600, 900 }));
}

}
}

namespace quorvex::app {
namespace {

TEST(CascadedBounds, StepsAwayAndStaysOnTheDisplay)
{
    WindowBounds const display { 0, 0, 1920, 1080 };
    struct Case {
        WindowBounds from;
        WindowBounds expected;
    };
    // Each step is 30 to the right and down, and an axis that would overflow restarts at 30 by
    // itself. From x = 700, 730 + 1200 = 1930 passes 1920, so x becomes 30 while y still moves on
    // to 130.
    Case const cases[] = {
        { { 100, 100, 1200, 800 }, { 130, 130, 1200, 800 } },
        { { 700, 100, 1200, 800 }, { 30, 130, 1200, 800 } },  // would pass the right edge
        { { 100, 270, 1200, 800 }, { 130, 30, 1200, 800 } },  // would pass the bottom edge
    };
    for (auto const& c : cases)
        EXPECT_EQ(cascaded_bounds(c.from, display), c.expected);
    // Without a display there is no edge to pass, so the step is applied as it is.
    EXPECT_EQ(cascaded_bounds({ 5000, 5000, 100, 100 }, std::nullopt), (WindowBounds { 5030, 5030, 100, 100 }));
}

}
}

namespace quorvex::app {
namespace {

TEST(ClampToArea, ShrinksThenMovesTheLeastDistance)
{
    WindowBounds const area { 0, 32, 1920, 1048 }; // a 32 px panel on top of a 1920 x 1080 screen
    struct Case {
        WindowBounds saved;
        WindowBounds expected;
    };
    // Size is limited first, so that a position that fits exists at all. In the third row the size
    // fits, and the position moves back to 1920 - 900 = 1020 and 32 + 1048 - 700 = 380.
    Case const cases[] = {
        { { 100, 100, 1200, 800 }, { 100, 100, 1200, 800 } },   // inside: untouched
        { { -50, 900, 2560, 1400 }, { 0, 32, 1920, 1048 } },    // larger than the area
        { { 1500, 600, 900, 700 }, { 1020, 380, 900, 700 } },   // past the right and bottom edges
        { { 300, 0, 900, 700 }, { 300, 32, 900, 700 } },        // under the panel
        { { -4000, -4000, 900, 700 }, { 0, 32, 900, 700 } },    // far off to the top-left
    };
    for (auto const& c : cases)
        EXPECT_EQ(clamp_to_area(c.saved, area), c.expected) << c.saved.x << " " << c.saved.y;
    EXPECT_EQ(clamp_to_area({ 5, 5, 900, 700 }, { 0, 0, 0, 0 }), (WindowBounds { 5, 5, 900, 700 })) << "no area, no change";
}

}
}
