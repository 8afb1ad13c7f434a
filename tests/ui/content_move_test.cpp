// Damage across a content move: what must still be drawn once a scrolled area's pixels are copied,
// and the scenes where a copy would show the wrong pixels.

#include "ui/content_move.hpp"
#include "ui/damage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ui {
namespace {

// Checks the damage worked out when a pane scrolls and its pixels are copied instead of redrawn.
// pane_scene builds the frames before and after the scroll by choosing the first line shown,
// moved_scene_damage compares them under a ContentMove, and touches asks whether an area falls in
// the result. An empty optional means the copy is refused, which the parameterised cases provoke
// one at a time. The last test records damage and a move in a DamageHistory and reads them back
// with and without copying.
constexpr float row_height = 20;
ContentMask const window_mask { { {}, { 400, 400 } } };
Bounds const pane { {}, { 100, 10 * row_height } };
ContentMove const up_one_row { pane, -row_height };

// A pane of ten rows showing lines `first` to `first + 9` (a background run and glyphs whose
// tiles name their line), over the pane's background, and a status bar below it.
Scene pane_scene(int first, std::function<void(Scene&)> const& extra = {})
{
    Scene scene;
    Quad background;
    background.bounds = pane;
    background.content_mask = window_mask;
    background.background = Rgba::rgb(0x101010);
    scene.insert(background);
    for (int row = 0; row < 10; ++row) {
        float const y = float(row) * row_height;
        int const line = first + row;
        Quad run;
        run.bounds = { { float(line % 3) * 10, y }, { 40, row_height } };
        run.content_mask = window_mask;
        run.background = Rgba::rgb(0x303030);
        scene.insert(run);
        for (int column = 0; column < 5; ++column) {
            MonochromeSprite glyph;
            glyph.bounds = { { float(column) * 10, y }, { 10, row_height } };
            glyph.content_mask = window_mask;
            glyph.color = Rgba::white();
            glyph.tile = { 0, std::uint32_t(line * 5 + column + 1), column * 10, 0, 10, 20 };
            scene.insert(glyph);
        }
    }
    Quad status;
    status.bounds = { { 0, 300 }, { 400, 20 } };
    status.content_mask = window_mask;
    status.background = Rgba::rgb(0x406080);
    scene.insert(status);
    // Extras go in last and so paint over the pane. The check is needed because calling an empty
    // std::function throws.
    if (extra) extra(scene);
    return scene;
}

// One pixel comes off the top and bottom, so damage ending on a row boundary does not count
// against the neighbour: row 4 is tested from y 81 to 99.
Bounds row_area(int row) { return { { 0, float(row) * row_height + 1 }, { 100, row_height - 2 } }; }

bool touches(std::vector<Bounds> const& damage, Bounds const& area)
{
    for (auto const& r : damage)
        if (r.intersects(area)) return true;
    return false;
}

TEST(MovedSceneDamage, LeavesTheMovedRowsAndDrawsWhatEnteredChangedOrSitsOverThem)
{
    auto damage = moved_scene_damage(pane_scene(0), pane_scene(1), up_one_row);
    ASSERT_TRUE(damage);
    EXPECT_TRUE(touches(*damage, row_area(9))) << "the row that entered";
    for (int row = 0; row < 9; ++row) EXPECT_FALSE(touches(*damage, row_area(row))) << "row " << row;
    EXPECT_FALSE(touches(*damage, { { 0, 300 }, { 400, 20 } })) << "the status bar did not change";

    // A row that changed as it moved, and a menu inside the pane that stays where it was: the
    // copy brings the menu's pixels a row up, so both its places are drawn.
    Quad menu;
    menu.bounds = { { 50, 65 }, { 40, 30 } };
    menu.content_mask = window_mask;
    menu.background = Rgba::rgb(0x804040);
    auto with_menu = [&](Scene& scene) { scene.insert(menu); };
    auto after = pane_scene(1, with_menu);
    // Each row adds five glyphs, so index 22 is row 4, column 2. The id 999 lies outside the 1 to
    // 55 that the two scenes use, so it matches no moved glyph.
    after.monochrome_sprites[4 * 5 + 2].tile.tile_id = 999;
    damage = moved_scene_damage(pane_scene(0, with_menu), after, up_one_row);
    ASSERT_TRUE(damage);
    EXPECT_TRUE(touches(*damage, row_area(4)));
    // The menu spans y 65 to 95 and the copy lifts it to 45 to 75. This area stops at 64, so
    // damage at the menu's own place cannot satisfy it.
    EXPECT_TRUE(touches(*damage, { { 50, 45 }, { 40, 19 } })) << "where the copy put the menu";
    EXPECT_TRUE(touches(*damage, menu.bounds));
    EXPECT_FALSE(touches(*damage, row_area(1)));
    EXPECT_FALSE(touches(*damage, row_area(7)));
}

struct RefusedCase {
    char const* name;
    std::function<void(Scene&)> add; // to both scenes
    ContentMove move { up_one_row };
};

class MovedSceneRefused : public ::testing::TestWithParam<RefusedCase> {};

// Where a copy would tear or carry along what does not move with the pane, the frame draws.
TEST_P(MovedSceneRefused, DrawsInstead)
{
    auto const& c = GetParam();
    EXPECT_EQ(moved_scene_damage(pane_scene(0, c.add), pane_scene(1, c.add), c.move), std::nullopt);
}

// The last two cases add nothing and vary the move instead: a shift of 200 in an area 200 tall
// leaves no row to reuse, and a zero-sized area has no pixels to copy.
RefusedCase const refused_cases[] = {
    { "ToastAcrossTheEdge",
      [](Scene& s) {
          Quad toast;
          toast.bounds = { { 20, 180 }, { 60, 40 } };
          toast.content_mask = window_mask;
          toast.background = Rgba::rgb(0x808080);
          toast.corner_radii = Corners<float>::all(4);
          s.insert(toast);
      } },
    { "DrawerShadowOverTheEdge",
      [](Scene& s) {
          Shadow shadow;
          // The shape starts 10 to the right of the pane, but its blur reaches three radii, here
          // 18, so the shadow spills in as far as x 92.
          shadow.bounds = { { 110, 0 }, { 100, 400 } };
          shadow.content_mask = window_mask;
          shadow.color = Rgba { 0, 0, 0, 0.5f };
          shadow.blur_radius = 6;
          s.insert(shadow);
      } },
    { "ImageCutByTheBottom",
      [](Scene& s) {
          ImageSprite image;
          image.bounds = { { 10, 185 }, { 30, 40 } };
          image.content_mask = window_mask;
          image.image = RenderImage::create(1, 1, std::vector<std::byte>(4, std::byte { 0x80 }));
          s.insert(image);
      } },
    { "FrameWithCornersInside",
      [](Scene& s) {
          Quad frame;
          frame.bounds = { { -4, -4 }, { 108, 208 } };
          frame.content_mask = window_mask;
          frame.background = Rgba::rgb(0x202020);
          // The frame's edges lie 4 outside the pane, but a radius of 8 curves each corner until 4
          // inside it, so a copy would carry the curve along.
          frame.corner_radii = Corners<float>::all(8);
          s.insert(frame);
      } },
    { "DistanceAsTallAsTheArea", {}, { pane, -10 * row_height } },
    { "AreaOutsideTheWindowsRows", {}, { { { 0, 0 }, { 0, 0 } }, -row_height } },
};

INSTANTIATE_TEST_SUITE_P(Ui, MovedSceneRefused, ::testing::ValuesIn(refused_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(MovedSceneDamage, AnotherScaleOrBackgroundDrawsEverything)
{
    auto other = pane_scene(1);
    other.scale_factor = 2;
    EXPECT_EQ(moved_scene_damage(pane_scene(0), other, up_one_row), std::nullopt);
    other = pane_scene(1);
    other.background = Rgba::rgb(0x111111);
    EXPECT_EQ(moved_scene_damage(pane_scene(0), other, up_one_row), std::nullopt);
}

TEST(DamageHistory, CarriesStaleRegionsThroughMovesAndCountsMovedAreasWithoutThem)
{
    Bounds const stale { { 0, 100 }, { 10, 10 } };
    Bounds const entered { { 0, 180 }, { 100, 20 } };
    DamageHistory history;
    auto const shown = history.record(std::nullopt);
    history.record(std::vector { stale });
    history.record(std::vector { entered }, up_one_row);
    // An image last updated at `shown` still has outdated pixels at y 100 to 110 when the copy
    // runs, so both that place and the one 20 higher, y 80 to 90, need drawing.
    auto update = history.catch_up(shown);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->moves, std::vector { up_one_row });
    EXPECT_TRUE(touches(update->regions, stale));
    EXPECT_TRUE(touches(update->regions, { { 0, 80 }, { 10, 10 } })) << "where the move put the stale pixels";
    EXPECT_TRUE(touches(update->regions, entered));
    EXPECT_FALSE(touches(update->regions, { { 50, 20 }, { 10, 10 } }));
    // A renderer that cannot copy draws the moved area.
    auto const since = history.since(shown);
    // The same spot was free of damage above; without the copy, the whole moved pane has to count
    // as changed.
    ASSERT_TRUE(since);
    EXPECT_TRUE(touches(*since, { { 50, 20 }, { 10, 10 } }));
    EXPECT_EQ(history.catch_up(history.newest())->moves.size(), 0u);
}

}
}
