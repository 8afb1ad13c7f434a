#include "harness.hpp"

#include "ui/damage.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// A labelled panel with a listener, to stand before and after the view with a layer.
struct Label {
    std::string text;
    int renders { 0 };
    int presses { 0 };

    AnyElement render(Window&, Context<Label>& cx)
    {
        ++renders;
        auto weak = cx.weak_entity();
        return into_element(div().id(ElementId(text)).size_full().bg(Rgba::rgb(0x203040)).on_mouse_down(
            MouseButton::Left, [weak](MouseDownEvent const&, Window&, App& app) {
                weak.update(app, [](Label& l, Context<Label>&) { ++l.presses; });
            }).child(text));
    }
};

// What the layer paints: the phase decides how many quads and texts, as a cursor's blink does
// (nothing, a box, a box with its character).
struct Phase {
    int shapes { 1 };
    // Registers a hitbox too: more than a layer may do.
    bool hitbox { false };
};

// A grid-like canvas whose last painting is its layer.
struct Blinker {
    std::shared_ptr<Phase> phase { std::make_shared<Phase>() };
    int renders { 0 };

    AnyElement render(Window&, Context<Blinker>& cx)
    {
        ++renders;
        auto layer = std::make_shared<Window::LayerPaint const>([phase = phase](Window& w) {
            for (int i = 0; i < phase->shapes; ++i) {
                Quad box;
                box.bounds = { { 150.f + 12.f * float(i), 20 }, { 10, 20 } };
                box.background = Rgba::rgb(0xe0e0e0);
                w.paint_quad(box);
                w.record_painted_text("cursor", box.bounds, box.background);
            }
            if (phase->hitbox) w.insert_hitbox({ { 150, 20 }, { 10, 20 } }, HitboxBehavior::Normal);
        });
        return into_element(div().size_full().bg(Rgba::rgb(0x101010)).child(
            canvas([layer, id = cx.weak_entity().id()](Bounds b, Window& w, App&) {
                Quad row;
                row.bounds = { b.origin, { b.size.width, 20 } };
                row.background = Rgba::rgb(0x305030);
                w.paint_quad(row);
                w.paint_layer(id, layer);
            }).size_full()));
    }
};

struct Fixture {
    test::TestAppContext cx;
    Entity<Label> before = cx.app().new_entity<Label>([](Context<Label>&) { return Label { "before" }; });
    Entity<Blinker> blinker = cx.app().new_entity<Blinker>([](Context<Blinker>&) { return Blinker {}; });
    Entity<Label> after = cx.app().new_entity<Label>([](Context<Label>&) { return Label { "after" }; });
    int root_renders { 0 };
    test::TestWindow w = open_harness(cx, { 600, 100 }, [this](Window&, Context<Harness>&) {
        ++root_renders;
        return into_element(div().size_full().flex().font_family("sans-serif").text_size(px(16))
                                .child(cached_view(before).flex_1())
                                .child(cached_view(blinker).flex_1())
                                .child(cached_view(after).flex_1())
                                .child(div().id("tail").w(px(40)).h_full().child("T")));
    });

    Phase& phase() { return *blinker.read(cx.app()).phase; }
    void flip(int shapes)
    {
        phase().shapes = shapes;
        blinker.update(cx.app(), [](Blinker&, Context<Blinker>& c) { c.repaint_layer(); });
    }
    [[nodiscard]] int cursors()
    {
        int n = 0;
        for (auto const& t : w.window().painted_texts())
            n += t.text == "cursor";
        return n;
    }
    void expect_same_as_full_redraw()
    {
        Scene const drawn = w.scene();
        auto const texts = w.window().painted_texts().size();
        w.window().refresh();
        cx.run_until_parked();
        auto damage = scene_damage(drawn, w.scene());
        ASSERT_TRUE(damage.has_value());
        EXPECT_TRUE(damage->empty());
        EXPECT_EQ(drawn.primitive_count(), w.scene().primitive_count());
        EXPECT_EQ(texts, w.window().painted_texts().size());
    }
};

TEST(WindowLayers, ALayerIsPaintedAloneAndEveryRecordAfterItMovesWithIt)
{
    Fixture f;
    f.cx.run_until_parked();
    auto& window = f.w.window();
    auto const blinker_bounds = Bounds { { 140, 0 }, { 140, 100 } };
    // Phases that paint more, fewer and no primitives and texts than the one before.
    for (int shapes : { 2, 0, 1, 0, 2 }) {
        auto const layered = window.layer_frame_count();
        f.flip(shapes);
        f.cx.run_until_parked();
        EXPECT_EQ(window.layer_frame_count(), layered + 1) << shapes;
        EXPECT_EQ(f.cursors(), shapes);
        ASSERT_TRUE(f.w.scene().damage.has_value());
        EXPECT_FALSE(f.w.scene().damage->empty());
        for (auto const& rect : *f.w.scene().damage)
            EXPECT_EQ(rect.intersect(blinker_bounds), rect) << "only the layer changes";
    }
    EXPECT_EQ(f.root_renders, 1);
    EXPECT_EQ(f.blinker.read(f.cx.app()).renders, 1) << "no frame rendered the view";
    EXPECT_EQ(f.w.text_of("after"), "after");

    // The view after it, redrawn alone from its moved record; then a frame that renders and
    // replays the layer's view, whose layer is painted alone again from there.
    f.after.update(f.cx.app(), [](Label& l, Context<Label>& c) {
        l.text = "after2";
        c.repaint();
    });
    f.cx.run_until_parked();
    EXPECT_EQ(f.w.text_of("after2"), "after2");
    f.before.update(f.cx.app(), [](Label& l, Context<Label>& c) {
        l.text = "before2";
        c.notify();
    });
    f.cx.run_until_parked();
    EXPECT_EQ(f.blinker.read(f.cx.app()).renders, 1) << "its painting is replayed";
    auto const layered = window.layer_frame_count();
    f.flip(1);
    f.cx.run_until_parked();
    EXPECT_EQ(window.layer_frame_count(), layered + 1);
    EXPECT_EQ(f.cursors(), 1);
    // Listeners around it still reach their views.
    f.w.simulate_click("before2");
    f.w.simulate_click("after2");
    EXPECT_EQ(f.before.read(f.cx.app()).presses, 1);
    EXPECT_EQ(f.after.read(f.cx.app()).presses, 1);
    f.expect_same_as_full_redraw();
}

// A layer cannot be painted alone beside a change that renders, nor when it registers more
// than primitives: its view draws again, and the frame is what a full redraw paints.
TEST(WindowLayers, ALayerThatCannotBePaintedAloneDrawsItsView)
{
    struct Case {
        char const* name;
        bool hitbox;
        bool with_other_change;
    };
    for (auto const& c : { Case { "hitbox", true, false }, Case { "beside a notify", false, true } }) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.phase().hitbox = c.hitbox;
        f.cx.run_until_parked();
        auto const layered = f.w.window().layer_frame_count();
        f.flip(2);
        if (c.with_other_change)
            f.before.update(f.cx.app(), [](Label&, Context<Label>& cx) { cx.notify(); });
        f.cx.run_until_parked();
        EXPECT_EQ(f.w.window().layer_frame_count(), layered);
        EXPECT_GT(f.blinker.read(f.cx.app()).renders, 1);
        EXPECT_EQ(f.cursors(), 2);
        f.expect_same_as_full_redraw();
    }
}

// A blinking cursor paints its layer every half second for as long as the window shows it:
// those frames must not keep the windows from resting (the heap's free pages go back then),
// while a frame that renders still starts the wait again.
TEST(WindowLayers, LayerFramesDoNotPutOffTheRest)
{
    Fixture f;
    int rests = 0;
    f.cx.app().on_rest(2s, [&](App&) { ++rests; });
    f.w.window().refresh();
    f.cx.run_until_parked();
    auto const layered = f.w.window().layer_frame_count();
    for (int blink = 0; blink < 8; ++blink) {
        f.cx.advance_clock(500ms);
        f.flip(blink % 2);
        f.cx.run_until_parked();
    }
    EXPECT_EQ(f.w.window().layer_frame_count(), layered + 8);
    EXPECT_EQ(rests, 1) << "the blinks put the rest off";
    f.before.update(f.cx.app(), [](Label&, Context<Label>& cx) { cx.notify(); });
    f.cx.run_until_parked();
    f.cx.advance_clock(1500ms);
    f.flip(1);
    f.cx.run_until_parked();
    EXPECT_EQ(rests, 1);
    f.cx.advance_clock(500ms);
    EXPECT_EQ(rests, 2);
}

}
}
