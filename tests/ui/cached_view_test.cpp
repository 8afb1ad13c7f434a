#include "harness.hpp"

#include "ui/damage.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ui {
namespace {

using namespace testing_support;

// A panel that counts its renders and the presses on its label, optionally holding another
// cached panel.
struct Panel {
    std::string label;
    Rgba color;
    int renders { 0 };
    int presses { 0 };
    std::optional<Entity<Panel>> inner;

    AnyElement render(Window&, Context<Panel>& cx)
    {
        ++renders;
        auto weak = cx.weak_entity();
        auto body = div().id(ElementId(label + "-body")).size_full().flex_col().bg(color).child(
            div().id(ElementId(label)).h(px(20)).on_mouse_down(MouseButton::Left, [weak](MouseDownEvent const&, Window&, App& app) {
                weak.update(app, [](Panel& p, Context<Panel>&) { ++p.presses; });
            }).child(label));
        if (inner) body = std::move(body).child(cached_view(*inner).flex_1());
        return into_element(std::move(body));
    }
};

Entity<Panel> make_panel(App& app, std::string label, Rgba color, std::optional<Entity<Panel>> inner = std::nullopt)
{
    return app.new_entity<Panel>([&](Context<Panel>&) { return Panel { std::move(label), color, 0, 0, std::move(inner) }; });
}

void change(App& app, Entity<Panel> const& panel, std::string label)
{
    panel.update(app, [&](Panel& p, Context<Panel>& c) {
        p.label = std::move(label);
        c.notify();
    });
}

TEST(CachedView, ANotifyRendersThatViewAloneAndTheFrameMatchesAFullRedraw)
{
    test::TestAppContext cx;
    auto& app = cx.app();
    auto a = make_panel(app, "a", Rgba::rgb(0x203040));
    auto b = make_panel(app, "b", Rgba::rgb(0x402020));
    auto w = open_harness(cx, { 300, 100 }, [&](Window&, Context<Harness>&) {
        return into_element(div().size_full().flex().font_family("sans-serif").text_size(px(30)).child(cached_view(a).flex_1()).child(cached_view(b).flex_1()));
    });
    cx.run_until_parked();
    ASSERT_EQ(a.read(app).renders, 1);
    ASSERT_EQ(b.read(app).renders, 1);
    // Text in a cached view inherits the text style of the views around it.
    auto label_height = [&](std::string const& text) {
        for (auto const& t : w.window().painted_texts())
            if (t.text == text) return t.bounds.size.height;
        return 0.f;
    };
    EXPECT_GE(label_height("b"), 30.f);

    change(app, a, "a2");
    cx.run_until_parked();
    EXPECT_EQ(a.read(app).renders, 2);
    EXPECT_EQ(b.read(app).renders, 1) << "b was not notified: its painting is replayed";
    EXPECT_EQ(w.window().replayed_view_count(), 1u);
    EXPECT_EQ(w.text_of("a2"), "a2");
    // What a replayed view registered still works: its text, bounds and listeners.
    EXPECT_EQ(w.text_of("b"), "b");
    EXPECT_EQ(w.bounds_of("b-body"), (Bounds { { 150, 0 }, { 150, 100 } }));
    w.simulate_click("b");
    w.simulate_click("a2");
    EXPECT_EQ(b.read(app).presses, 1);
    EXPECT_EQ(a.read(app).presses, 1);

    // A notify of the view that holds them renders neither; the frame looks the same.
    auto const root = w.window().root_view().entity;
    auto const presented = w.window().presented_frame_count();
    app.notify(root.id());
    cx.run_until_parked();
    EXPECT_EQ(a.read(app).renders, 2);
    EXPECT_EQ(b.read(app).renders, 1);
    EXPECT_EQ(w.window().presented_frame_count(), presented);

    // The frame with a replayed view paints exactly what a full redraw paints.
    change(app, a, "a3");
    cx.run_until_parked();
    Scene const replayed = w.scene();
    w.window().refresh();
    cx.run_until_parked();
    EXPECT_EQ(b.read(app).renders, 2) << "a refresh of the whole window draws every view";
    EXPECT_EQ(w.window().replayed_view_count(), 0u);
    auto damage = scene_damage(replayed, w.scene());
    ASSERT_TRUE(damage.has_value());
    EXPECT_TRUE(damage->empty());
    EXPECT_EQ(replayed.primitive_count(), w.scene().primitive_count());
}

TEST(CachedView, ANotifiedInnerViewRendersTheCachedViewsHoldingIt)
{
    test::TestAppContext cx;
    auto& app = cx.app();
    auto inner = make_panel(app, "inner", Rgba::rgb(0x204020));
    auto outer = make_panel(app, "outer", Rgba::rgb(0x202040), inner);
    auto side = make_panel(app, "side", Rgba::rgb(0x402020));
    auto w = open_harness(cx, { 300, 100 }, [&](Window&, Context<Harness>&) {
        return into_element(div().size_full().flex().child(cached_view(outer).flex_1()).child(cached_view(side).flex_1()));
    });
    cx.run_until_parked();

    change(app, inner, "inner2");
    cx.run_until_parked();
    EXPECT_EQ(inner.read(app).renders, 2);
    EXPECT_EQ(outer.read(app).renders, 2) << "its painting holds the inner view's";
    EXPECT_EQ(side.read(app).renders, 1);
    EXPECT_EQ(w.text_of("inner2"), "inner2");

    // Replayed along with the view holding it, the inner view still hears its notify.
    change(app, side, "side2");
    cx.run_until_parked();
    EXPECT_EQ(outer.read(app).renders, 2);
    change(app, inner, "inner3");
    cx.run_until_parked();
    EXPECT_EQ(w.text_of("inner3"), "inner3");
    w.simulate_click("inner3");
    EXPECT_EQ(inner.read(app).presses, 1);
}

}
}

namespace ui {
namespace {

using namespace testing_support;

void repaint_as(App& app, Entity<Panel> const& panel, std::string label)
{
    panel.update(app, [&](Panel& p, Context<Panel>& c) {
        p.label = std::move(label);
        c.repaint();
    });
}

// The whole scene of a spliced frame against the same window drawn whole.
void expect_same_as_full_redraw(test::TestAppContext& cx, test::TestWindow& w)
{
    Scene const spliced = w.scene();
    auto const texts = w.window().painted_texts().size();
    w.window().refresh();
    cx.run_until_parked();
    auto damage = scene_damage(spliced, w.scene());
    ASSERT_TRUE(damage.has_value());
    EXPECT_TRUE(damage->empty());
    EXPECT_EQ(spliced.primitive_count(), w.scene().primitive_count());
    EXPECT_EQ(texts, w.window().painted_texts().size());
}

TEST(CachedView, ARepaintDrawsThatViewAloneIntoTheLastFrame)
{
    test::TestAppContext cx;
    auto& app = cx.app();
    auto a = make_panel(app, "a", Rgba::rgb(0x203040));
    auto inner = make_panel(app, "inner", Rgba::rgb(0x204020));
    auto b = make_panel(app, "b", Rgba::rgb(0x402020), inner);
    auto c = make_panel(app, "c", Rgba::rgb(0x404020));
    int root_renders = 0;
    auto w = open_harness(cx, { 800, 100 }, [&](Window&, Context<Harness>&) {
        ++root_renders;
        return into_element(div().size_full().flex().font_family("sans-serif").text_size(px(20))
                                .child(div().id("left").w(px(20)).h_full().bg(Rgba::rgb(0x111111)).child("L"))
                                .child(cached_view(a).flex_1())
                                .child(cached_view(b).flex_1())
                                .child(cached_view(c).flex_1())
                                .child(div().id("right").w(px(20)).h_full().child("R")));
    });
    cx.run_until_parked();
    auto const spliced = w.window().spliced_frame_count();

    // A longer label paints more glyphs: everything after it in every list moves.
    repaint_as(app, a, "a-longer");
    cx.run_until_parked();
    EXPECT_EQ(root_renders, 1) << "the root neither renders nor lays out";
    EXPECT_EQ(a.read(app).renders, 2);
    EXPECT_EQ(b.read(app).renders, 1);
    EXPECT_EQ(inner.read(app).renders, 1);
    EXPECT_EQ(w.window().spliced_frame_count(), spliced + 1);
    EXPECT_EQ(w.text_of("a-longer"), "a-longer");
    // What changed lies inside the redrawn view.
    auto const a_bounds = *w.bounds_of("a-longer-body");
    ASSERT_TRUE(w.scene().damage.has_value());
    ASSERT_FALSE(w.scene().damage->empty());
    for (auto const& rect : *w.scene().damage)
        EXPECT_EQ(rect.intersect(a_bounds), rect);
    EXPECT_EQ(w.text_of("right"), "R");
    EXPECT_EQ(w.text_of("inner"), "inner");

    // Two at once, one of them inside a view it holds; and a shorter label.
    repaint_as(app, inner, "i");
    repaint_as(app, c, "c2");
    cx.run_until_parked();
    EXPECT_EQ(root_renders, 1);
    EXPECT_EQ(inner.read(app).renders, 2);
    EXPECT_EQ(b.read(app).renders, 1) << "b keeps its painting around the inner view's";
    EXPECT_EQ(w.text_of("i"), "i");
    EXPECT_EQ(w.text_of("c2"), "c2");
    // Listeners of copied and redrawn stretches still reach their views.
    for (auto const* id : { "a-longer", "i", "b", "c2" })
        w.simulate_click(id);
    EXPECT_EQ(a.read(app).presses, 1);
    EXPECT_EQ(inner.read(app).presses, 1);
    EXPECT_EQ(b.read(app).presses, 1);
    EXPECT_EQ(c.read(app).presses, 1);

    // The moved records of views not redrawn replay correctly in a later frame that renders.
    app.notify(w.window().root_view().entity.id());
    cx.run_until_parked();
    EXPECT_EQ(root_renders, 2);
    EXPECT_EQ(a.read(app).renders, 2);
    EXPECT_EQ(c.read(app).renders, 2);
    repaint_as(app, b, "b2");
    cx.run_until_parked();
    EXPECT_EQ(root_renders, 2);
    expect_same_as_full_redraw(cx, w);
}

// Regression: a redrawn view that had painted nothing of a kind (a blank pane that gets its
// first glyphs) stretched the record of the view before it over its new primitives; that view's
// next replay painted them again, out of order, and the frame never finished drawing. The
// glyphs are spliced in, and the view before them still replays alone.
TEST(CachedView, ARepaintThatPaintsAKindForTheFirstTimeLeavesTheViewBeforeItAlone)
{
    test::TestAppContext cx;
    auto& app = cx.app();
    auto a = make_panel(app, "a", Rgba::rgb(0x203040));
    auto b = make_panel(app, "", Rgba::rgb(0x402020));
    auto w = open_harness(cx, { 300, 100 }, [&](Window&, Context<Harness>&) {
        return into_element(div().size_full().flex().font_family("sans-serif").text_size(px(20))
                                .child(cached_view(a).flex_1()).child(cached_view(b).flex_1()));
    });
    cx.run_until_parked();
    auto const spliced = w.window().spliced_frame_count();
    repaint_as(app, b, "b");
    cx.run_until_parked();
    ASSERT_EQ(w.window().spliced_frame_count(), spliced + 1);
    app.notify(w.window().root_view().entity.id());
    cx.run_until_parked();
    ASSERT_EQ(a.read(app).renders, 1) << "a's painting is replayed";
    auto const& scene = w.scene();
    std::vector<DrawOrder> orders;
    auto collect = [&](auto const& primitives) {
        for (auto const& p : primitives) orders.push_back(p.order);
    };
    collect(scene.shadows);
    collect(scene.quads);
    collect(scene.underlines);
    collect(scene.monochrome_sprites);
    collect(scene.polychrome_sprites);
    collect(scene.images);
    std::ranges::sort(orders);
    EXPECT_EQ(std::ranges::adjacent_find(orders), orders.end()) << "two primitives share a place in paint order";
    expect_same_as_full_redraw(cx, w);
}

TEST(CachedView, ARepaintThatChangesTheHitboxesRendersTheWholeFrame)
{
    test::TestAppContext cx;
    auto& app = cx.app();
    auto inner = make_panel(app, "inner", Rgba::rgb(0x204020));
    auto a = make_panel(app, "a", Rgba::rgb(0x203040));
    auto b = make_panel(app, "b", Rgba::rgb(0x402020));
    int root_renders = 0;
    auto w = open_harness(cx, { 300, 100 }, [&](Window&, Context<Harness>&) {
        ++root_renders;
        return into_element(div().size_full().flex().child(cached_view(a).flex_1()).child(cached_view(b).flex_1()));
    });
    cx.run_until_parked();
    auto const spliced = w.window().spliced_frame_count();
    // The inner panel brings hitboxes of its own: b's listeners would point at the wrong ones.
    a.update(app, [&](Panel& p, Context<Panel>& c) {
        p.inner = inner;
        c.repaint();
    });
    cx.run_until_parked();
    EXPECT_EQ(w.window().spliced_frame_count(), spliced);
    EXPECT_EQ(root_renders, 2);
    EXPECT_EQ(w.text_of("inner"), "inner");
    w.simulate_click("b");
    EXPECT_EQ(b.read(app).presses, 1);
    expect_same_as_full_redraw(cx, w);
}


// Rows painted through `paint_kept`, each key naming its row's colour, inside a mask; `paints`
// counts the rows painted rather than copied from the last frame.
struct Rows {
    std::vector<std::uint64_t> keys;
    float mask_width { 200 };
    std::shared_ptr<int> paints { std::make_shared<int>(0) };

    AnyElement render(Window&, Context<Rows>&)
    {
        return into_element(canvas([keys = keys, width = mask_width, paints = paints](Bounds b, Window& w, App&) {
            w.push_content_mask({ b.origin, { width, b.size.height } });
            for (std::size_t i = 0; i < keys.size(); ++i)
                w.paint_kept(keys[i], [&] {
                    ++*paints;
                    Quad row;
                    row.bounds = { { b.origin.x, b.origin.y + 10.f * float(i) }, { 150, 10 } };
                    row.background = Rgba::rgb(std::uint32_t(keys[i] * 0x102030));
                    w.paint_quad(row);
                });
            w.pop_content_mask();
        }).size_full());
    }
};

void repaint_rows(App& app, Entity<Rows> const& rows, std::function<void(Rows&)> const& change)
{
    rows.update(app, [&](Rows& r, Context<Rows>& c) {
        change(r);
        c.repaint();
    });
}

TEST(CachedView, KeptRowsAreCopiedUntilWhatTheyDependOnChanges)
{
    test::TestAppContext cx;
    auto& app = cx.app();
    auto rows = app.new_entity<Rows>([](Context<Rows>&) { return Rows { { 1, 2, 3 } }; });
    auto panel = make_panel(app, "a", Rgba::rgb(0x203040));
    auto w = open_harness(cx, { 400, 100 }, [&](Window&, Context<Harness>&) {
        return into_element(div().size_full().flex().child(cached_view(rows).flex_1()).child(cached_view(panel).flex_1()));
    });
    cx.run_until_parked();
    auto const paints = [&] { return *rows.read(app).paints; };
    ASSERT_EQ(paints(), 3);

    // One row changed: it alone is painted, and the damage is its box, found without comparing
    // the other rows' primitives.
    repaint_rows(app, rows, [](Rows& r) { r.keys[1] = 20; });
    cx.run_until_parked();
    EXPECT_EQ(paints(), 4);
    EXPECT_EQ(w.window().kept_copied_count(), 2u);
    ASSERT_TRUE(w.scene().damage.has_value());
    ASSERT_FALSE(w.scene().damage->empty());
    for (auto const& rect : *w.scene().damage)
        EXPECT_EQ(rect.intersect({ { 0, 10 }, { 150, 10 } }), rect);
    expect_same_as_full_redraw(cx, w); // paints all three again
    ASSERT_EQ(paints(), 7);

    // The kept rows survive frames that replay the view or redraw only another one.
    app.notify(panel.id());
    cx.run_until_parked();
    repaint_as(app, panel, "a2");
    cx.run_until_parked();
    repaint_rows(app, rows, [](Rows&) {});
    cx.run_until_parked();
    EXPECT_EQ(paints(), 7) << "rows painted again after another view was drawn";

    // Another clip paints every row again, though no key changed.
    repaint_rows(app, rows, [](Rows& r) { r.mask_width = 100; });
    cx.run_until_parked();
    EXPECT_EQ(paints(), 10);
    expect_same_as_full_redraw(cx, w);
}

// Regression: a row painted afresh in a spliced frame counted its whole extent as damage, so one
// changed cell of a long row redrew the row. It is compared primitive by primitive with the row
// that stood there.
TEST(CachedView, ARowPaintedAfreshDamagesOnlyWhatDiffersFromTheRowBefore)
{
    // Rows of ten cells; a row's key colours its first cell alone.
    struct Cells {
        std::vector<std::uint64_t> keys;
        AnyElement render(Window&, Context<Cells>&)
        {
            return into_element(canvas([keys = keys](Bounds b, Window& w, App&) {
                for (std::size_t i = 0; i < keys.size(); ++i)
                    w.paint_kept(keys[i], [&] {
                        for (int j = 0; j < 10; ++j) {
                            Quad cell;
                            cell.bounds = { { b.origin.x + 10.f * float(j), b.origin.y + 10.f * float(i) }, { 10, 10 } };
                            cell.background = Rgba::rgb(j == 0 ? std::uint32_t(keys[i] * 0x102030) : 0x808080);
                            w.paint_quad(cell);
                        }
                    });
            }).size_full());
        }
    };
    test::TestAppContext cx;
    auto& app = cx.app();
    auto cells = app.new_entity<Cells>([](Context<Cells>&) { return Cells { { 1, 2, 3 } }; });
    auto w = open_harness(cx, { 200, 100 }, [&](Window&, Context<Harness>&) {
        return into_element(div().size_full().child(cached_view(cells).size_full()));
    });
    cx.run_until_parked();
    auto const spliced = w.window().spliced_frame_count();
    cells.update(app, [](Cells& c, Context<Cells>& cx) {
        c.keys[1] = 20;
        cx.repaint();
    });
    cx.run_until_parked();
    ASSERT_EQ(w.window().spliced_frame_count(), spliced + 1);
    ASSERT_TRUE(w.scene().damage.has_value());
    ASSERT_FALSE(w.scene().damage->empty());
    for (auto const& rect : *w.scene().damage)
        EXPECT_EQ(rect.intersect({ { 0, 10 }, { 10, 10 } }), rect) << "damage past the changed cell";
    expect_same_as_full_redraw(cx, w);
}

}
}
