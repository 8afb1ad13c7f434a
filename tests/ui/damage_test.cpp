// Damage between scenes and its history: what a renderer redraws over the image it kept.

#include "ui/damage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ui {
namespace {

// Checks which rectangles a renderer must redraw to turn one scene into the next. rows_scene
// builds a grid of rows and lets a callback add primitives after each one, so a test compares two
// nearly equal scenes through scene_damage. covers then demands that an area is redrawn, while
// touches is used to show that unchanged rows are left alone. The later tests turn to
// DamageHistory, which joins the damage of successive scenes, and to coalesce_damage, which merges
// rectangles down to a limit. Throughout, an empty list means nothing to redraw and an empty
// optional means redraw everything.
constexpr float row_height = 20;
ContentMask const window_mask { { {}, { 400, 400 } } };

// Ten rows of a few glyph sprites and a background run each.
Scene rows_scene(std::function<void(int row, Scene&)> const& extra = {})
{
    Scene scene;
    for (int row = 0; row < 10; ++row) {
        float const y = float(row) * row_height;
        Quad run;
        run.bounds = { { 0, y }, { 100, row_height } };
        run.content_mask = window_mask;
        run.background = Rgba::rgb(0x202020);
        scene.insert(run);
        for (int column = 0; column < 5; ++column) {
            MonochromeSprite glyph;
            glyph.bounds = { { float(column) * 10, y }, { 10, row_height } };
            glyph.content_mask = window_mask;
            glyph.color = Rgba::white();
            // The ids run from 1 to 50 without a repeat, so no glyph can be mistaken for one in
            // another row or column.
            glyph.tile = { 0, std::uint32_t(row * 5 + column + 1), column * 10, 0, 10, 20 };
            scene.insert(glyph);
        }
        // Running inside the loop puts an extra in the middle of the paint order, ahead of the
        // later rows, rather than at the end of the scene.
        if (extra) extra(row, scene);
    }
    return scene;
}

bool covers(std::vector<Bounds> const& damage, Bounds const& area)
{
    // Every corner-ish sample point of `area` lies in some rectangle.
    for (float fx : { 0.01f, 0.5f, 0.99f })
        for (float fy : { 0.01f, 0.5f, 0.99f }) {
            // The samples sit at 1, 50 and 99 percent of each side, which keeps them off the
            // edges. Each may fall in a different rectangle, so an area split between several
            // still counts as covered.
            Point p { area.origin.x + area.size.width * fx, area.origin.y + area.size.height * fy };
            bool inside = false;
            for (auto const& r : damage) inside |= r.contains(p);
            if (!inside) return false;
        }
    return true;
}

bool touches(std::vector<Bounds> const& damage, Bounds const& area)
{
    for (auto const& r : damage)
        if (r.intersects(area)) return true;
    return false;
}

// Drops one pixel at the top and bottom, so that damage to a neighbouring row which ends on the
// shared boundary does not count: row 2 is tested from y 41 to 59.
Bounds row_area(int row) { return { { 0, float(row) * row_height + 1 }, { 100, row_height - 2 } }; }

TEST(SceneDamage, IsEmptyForTheSameLookAndNulloptForAnotherBackgroundOrScale)
{
    EXPECT_EQ(scene_damage(rows_scene(), rows_scene()), std::vector<Bounds> {});
    auto other = rows_scene();
    other.background = Rgba::rgb(0x102030);
    EXPECT_EQ(scene_damage(rows_scene(), other), std::nullopt);
    // Starts again from an unchanged scene, so that the scale is the only difference and the
    // earlier background cannot explain the result.
    other = rows_scene();
    other.scale_factor = 2;
    EXPECT_EQ(scene_damage(rows_scene(), other), std::nullopt);
}

TEST(SceneDamage, CoversWhatChangedAndLeavesTheRest)
{
    struct Case {
        std::string name;
        std::function<void(int, Scene&)> before;
        std::function<void(int, Scene&)> after;
        std::vector<int> changed_rows;
    };
    // The mark lies to the right of the glyphs, which end at x 50, but over the row's background
    // run. In row 4 it covers y 82 to 92, clear of the rows above and below.
    auto mark = [](int at, Rgba color) {
        return [at, color](int row, Scene& s) {
            if (row != at) return;
            Quad q;
            q.bounds = { { 60, float(row) * row_height + 2 }, { 10, 10 } };
            q.content_mask = window_mask;
            q.background = color;
            s.insert(q);
        };
    };
    // Captures by value, because the returned callback outlives the two parameters it combines.
    auto both = [](auto a, auto b) { return [a, b](int row, Scene& s) { a(row, s); b(row, s); }; };
    Case const cases[] = {
        // An inserted primitive renumbers everything after it; only it is damage.
        { "Inserted", {}, mark(4, Rgba::rgb(0xff0000)), { 4 } },
        { "Removed", mark(4, Rgba::rgb(0xff0000)), {}, { 4 } },
        { "Recoloured", mark(4, Rgba::rgb(0xff0000)), mark(4, Rgba::rgb(0x00ff00)), { 4 } },
        // Two changes far apart: the rows between them stay out of the damage.
        { "FarApart", {}, both(mark(0, Rgba::rgb(0xff0000)), mark(9, Rgba::rgb(0xff0000))), { 0, 9 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto damage = scene_damage(rows_scene(c.before), rows_scene(c.after));
        ASSERT_TRUE(damage);
        for (int row = 0; row < 10; ++row) {
            // A changed row has to be redrawn only where the mark is, whereas an unchanged row
            // must stay out of the damage over its whole width.
            bool const changed = std::find(c.changed_rows.begin(), c.changed_rows.end(), row) != c.changed_rows.end();
            Bounds const mark_area { { 60, float(row) * row_height + 2 }, { 10, 10 } };
            if (changed)
                EXPECT_TRUE(covers(*damage, mark_area)) << "row " << row;
            else
                EXPECT_FALSE(touches(*damage, row_area(row))) << "row " << row;
        }
    }
}

// A window of many rows (more primitives than a handful of changes is worth a shortcut for):
// two changes far apart still leave the rows between them out of the damage, and a view that
// jumped elsewhere, the same text at other places, is damaged wherever it paints.
TEST(SceneDamage, ManyRowsLeaveOnlyWhatChangedOrAllOfAJump)
{
    constexpr int rows = 60, columns = 20;
    Bounds const window { {}, { float(columns) * 10, float(rows) * row_height } };
    // A tile id is (row + shift) * 7 + column, modulo 97, plus 1. A shift of 1000 adds 7000, which
    // leaves 16 modulo 97, so every place gets another tile: the first glyph goes from 1 to 17.
    // The ids still come from the same 1 to 97, so a jumped view holds many tiles that were
    // already there, only elsewhere.
    auto scene = [&](int shift, std::function<void(int row, Scene&)> const& extra = {}) {
        Scene s;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                MonochromeSprite glyph;
                glyph.bounds = { { float(column) * 10, float(row) * row_height }, { 10, row_height } };
                glyph.content_mask = { window };
                glyph.color = Rgba::white();
                // The text of line row + shift: a jump shows other lines in the same rows.
                glyph.tile = { 0, std::uint32_t((row + shift) * 7 + column) % 97 + 1, 0, 0, 10, 20 };
                s.insert(glyph);
            }
            if (extra) extra(row, s);
        }
        return s;
    };
    auto marks = [&](int row, Scene& s) {
        // Only the first and last rows are marked, ten marks among 1200 glyphs, so the 58 rows
        // between them must come out untouched.
        if (row != 0 && row != rows - 1) return;
        for (int i = 0; i < 5; ++i) {
            MonochromeSprite mark;
            mark.bounds = { { float(i) * 10, float(row) * row_height }, { 10, 10 } };
            mark.content_mask = { window };
            mark.color = Rgba::rgb(0xff0000);
            mark.tile = { 0, 999, 0, 0, 10, 10 };
            s.insert(mark);
        }
    };
    auto far_apart = scene_damage(scene(0), scene(0, marks));
    ASSERT_TRUE(far_apart);
    for (int row = 1; row < rows - 1; ++row)
        EXPECT_FALSE(touches(*far_apart, { { 0, float(row) * row_height + 1 }, { 200, row_height - 2 } })) << "row " << row;
    auto jump = scene_damage(scene(0), scene(1000));
    ASSERT_TRUE(jump);
    // No glyph keeps both its tile and its place after the jump, so each row must be covered
    // across its full width of 200.
    for (int row = 0; row < rows; ++row)
        EXPECT_TRUE(covers(*jump, { { 0, float(row) * row_height }, { 200, row_height } })) << "row " << row;
}

TEST(SceneDamage, ReachesAsFarAsAShadowBlursAndRedrawsPrimitivesThatSwappedOrder)
{
    auto with_shadow = [](float blur) {
        return [blur](int row, Scene& s) {
            if (row != 5) return;
            Shadow shadow;
            shadow.bounds = { { 200, 200 }, { 50, 50 } };
            shadow.content_mask = window_mask;
            shadow.color = Rgba { 0, 0, 0, 0.5f };
            shadow.blur_radius = blur;
            s.insert(shadow);
        };
    };
    auto damage = scene_damage(rows_scene(with_shadow(4)), rows_scene(with_shadow(6)));
    ASSERT_TRUE(damage);
    // The larger blur decides: 3 * 6 = 18 on each side of a shape from 200 to 250 gives 182 to
    // 268, a side of 86. The earlier blur of 4 reached only 12.
    EXPECT_TRUE(covers(*damage, { { 182, 182 }, { 86, 86 } })) << "three blur radii around the shape";

    // Two overlapping quads change places in paint order: their overlap blends the other way.
    auto stacked = [](bool red_on_top) {
        return [red_on_top](int row, Scene& s) {
            if (row != 9) return;
            // Red spans 200 to 240 by 10 to 50 and blue 220 to 260 by 30 to 70, so they share the
            // 20 by 20 square at (220, 30). Both are half transparent, so the order shows in that
            // square and nowhere else.
            Quad red, blue;
            red.bounds = { { 200, 10 }, { 40, 40 } };
            blue.bounds = { { 220, 30 }, { 40, 40 } };
            red.content_mask = blue.content_mask = window_mask;
            red.background = Rgba { 1, 0, 0, 0.5f };
            blue.background = Rgba { 0, 0, 1, 0.5f };
            s.insert(red_on_top ? blue : red);
            s.insert(red_on_top ? red : blue);
        };
    };
    damage = scene_damage(rows_scene(stacked(false)), rows_scene(stacked(true)));
    ASSERT_TRUE(damage);
    EXPECT_TRUE(covers(*damage, { { 220, 30 }, { 20, 20 } }));
}

TEST(SceneDamage, CoversBothPlacesOfAMovedPrimitiveAndKindsThatSwappedOrder)
{
    // The same primitives in the same slots, one glyph moved: where it was and where it is.
    auto glyph_at = [](float x) {
        return [x](int row, Scene& s) {
            if (row != 3) return;
            MonochromeSprite glyph;
            // Row 3 puts the glyph at y 60, and both x positions lie beyond the rows' own content,
            // which ends at x 100. The damage asked for there can only come from this glyph.
            glyph.bounds = { { x, float(row) * row_height }, { 10, row_height } };
            glyph.content_mask = window_mask;
            glyph.color = Rgba::white();
            glyph.tile = { 0, 99, 0, 0, 10, 20 };
            s.insert(glyph);
        };
    };
    auto damage = scene_damage(rows_scene(glyph_at(200)), rows_scene(glyph_at(300)));
    ASSERT_TRUE(damage);
    EXPECT_TRUE(covers(*damage, { { 200, 60 }, { 10, row_height } })) << "where it was";
    EXPECT_TRUE(covers(*damage, { { 300, 60 }, { 10, row_height } })) << "where it is";
    EXPECT_FALSE(touches(*damage, row_area(2)));

    // A glyph and a quad over it trade places in paint order; each kind's list looks the same.
    auto glyph_over_quad = [](bool glyph_on_top) {
        return [glyph_on_top](int row, Scene& s) {
            if (row != 7) return;
            Quad quad;
            quad.bounds = { { 200, 140 }, { 10, row_height } };
            quad.content_mask = window_mask;
            quad.background = Rgba::rgb(0x0000ff);
            MonochromeSprite glyph;
            // Identical bounds make the whole glyph area depend on which of the two is painted
            // last.
            glyph.bounds = quad.bounds;
            glyph.content_mask = window_mask;
            glyph.color = Rgba::white();
            glyph.tile = { 0, 98, 0, 0, 10, 20 };
            if (glyph_on_top) {
                s.insert(quad);
                s.insert(glyph);
            } else {
                s.insert(glyph);
                s.insert(quad);
            }
        };
    };
    damage = scene_damage(rows_scene(glyph_over_quad(false)), rows_scene(glyph_over_quad(true)));
    ASSERT_TRUE(damage);
    EXPECT_TRUE(covers(*damage, { { 200, 140 }, { 10, row_height } }));
}

TEST(DamageHistory, BringsAnImageUpToDateFromEveryLaterSceneOrNotAtAll)
{
    Bounds const a { { 0, 0 }, { 10, 10 } };
    Bounds const b { { 200, 200 }, { 10, 10 } };
    DamageHistory history;
    auto const first = history.record(std::nullopt);
    auto const second = history.record(std::vector { a });
    // A scene that changed nothing still takes a place in the history but adds no rectangle to the
    // answers below.
    history.record(std::vector<Bounds> {});
    history.record(std::vector { b });
    EXPECT_EQ(history.since(0), std::nullopt) << "an image that shows nothing yet";
    EXPECT_EQ(history.since(first), (std::vector { a, b }));
    // The damage recorded with a scene led up to it, so an image that already shows `second` needs
    // b but not a.
    EXPECT_EQ(history.since(second), std::vector { b });
    EXPECT_EQ(history.since(history.newest()), std::vector<Bounds> {});
    history.record(std::nullopt);
    EXPECT_EQ(history.since(second), std::nullopt) << "a later scene changed everything";
    for (int i = 0; i < 40; ++i) history.record(std::vector { a });
    // This scene comes after the one that changed everything, so only its age can explain the
    // refusal: it is 38 scenes behind the newest.
    EXPECT_EQ(history.since(second + 5), std::nullopt) << "older than the scenes kept";
    // Two scenes recorded the same rectangle, and the answer holds it once.
    EXPECT_EQ(history.since(history.newest() - 2), std::vector { a });
}

TEST(CoalesceDamage, KeepsEveryRectangleCoveredWithinTheLimit)
{
    std::vector<Bounds> rects;
    for (int i = 0; i < 200; ++i)
        rects.push_back({ { float(i * 37 % 390), float(i * 53 % 390) }, { 5, 7 } });
    // Copied before the empty rectangle is added and before merging rewrites the list, so the
    // check below compares against the original 200.
    auto const inputs = rects;
    rects.push_back({ { 5, 5 }, { 0, 10 } }); // empty: dropped
    coalesce_damage(rects, 4);
    // Merging may cover more than the inputs did, but it must not lose any of them, which the next
    // check confirms.
    EXPECT_LE(rects.size(), 4u);
    for (auto const& r : inputs) EXPECT_TRUE(covers(rects, r));

    // A row of adjacent glyphs becomes one rectangle; two distant rows stay two.
    std::vector<Bounds> two_rows;
    for (int row : { 0, 15 })
        for (int column = 0; column < 20; ++column)
            two_rows.push_back({ { float(column) * 10, float(row) * 20 }, { 10, 20 } });
    coalesce_damage(two_rows);
    // Twenty glyphs 10 wide give 200 by 20 in each row, and row 15 starts at y 300. The gap
    // between the rows is too large to be worth joining, and the comparison also fixes their
    // order.
    EXPECT_EQ(two_rows, (std::vector<Bounds> { { { 0, 0 }, { 200, 20 } }, { { 0, 300 }, { 200, 20 } } }));
}

}
}
