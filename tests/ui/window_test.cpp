/*
 * Drives a headless window with simulated input and a clock the tests advance by hand, then checks
 * what came out: the scene's quads and images, element bounds, logged events and frame counts.
 * Each test creates its own app context and opens one harness window whose render callback builds
 * the element tree. Most callbacks capture test locals by reference, so a test changes what is
 * drawn by changing a local and asking for a frame. Such locals are declared before the window and
 * so outlive it. After a notify or refresh, run_until_parked must run before the result is read,
 * while the simulate calls are checked directly.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// The payload's type is what pairs a drag with its listeners: the move, drag-over and drop
// handlers below are all registered for DraggedRow, while dropped files arrive as ExternalPaths
// and reach a different handler.
struct DraggedRow {
    int index;
};

// View that follows the pointer during a drag. Its fixed "preview" id lets the test find its
// bounds while the drag lasts and see them gone afterwards.
struct DragLabel {
    std::string title;
    AnyElement render(Window&, Context<DragLabel>&)
    {
        return into_element(div().id("preview").w(px(40)).h(px(10)).bg(Rgba::black()));
    }
};

// One window serves four gestures in turn: a drag stepped by hand, a release over nothing, a drag
// between two named elements, and a file drop. The log is cleared between them so that each check
// sees its own events.
TEST(DragAndDrop, TypedDragWithPreviewDragOverStyleAndDrop)
{
    test::TestAppContext cx;
    Log log;
    Rgba const highlight = Rgba::rgb(0x3366ff);
    auto w = open_harness(cx, { 300, 300 }, [&](Window&, Context<Harness>&) {
        return into_element(
            div()
                .size_full()
                .on_drag_move<DraggedRow>([&](DragMoveEvent<DraggedRow> const& e, Window&, App&) {
                    // The position is cut to a whole number so that the log can be compared as
                    // exact text, such as "move 130".
                    log.push_back("move " + std::to_string(int(e.event.position.y)));
                })
                .child(div().id("row").absolute().left(px(10)).top(px(10)).w(px(100)).h(px(20)).on_drag<DraggedRow>(
                    DraggedRow { 3 }, [&](DraggedRow const& row, Point, Window&, App& app) {
                        // The preview is built from the payload when a drag begins, so row 3 gives
                        // a label titled "3".
                        return make_view(app.new_entity<DragLabel>([&](Context<DragLabel>&) { return DragLabel { std::to_string(row.index) }; }));
                    }))
                .child(div()
                           .id("target")
                           .absolute()
                           .left(px(10))
                           .top(px(100))
                           .w(px(100))
                           .h(px(50))
                           .drag_over<DraggedRow>([&](Style& s, DraggedRow const&) { s.background = highlight; })
                           .on_drop<DraggedRow>([&](DraggedRow const& row, Window&, App&) { log.push_back("drop " + std::to_string(row.index)); })
                           .on_drop<ExternalPaths>([&](ExternalPaths const& p, Window&, App&) { log.push_back("files " + p.paths.front().string()); })));
    });
    // Searches the current scene for the drag-over colour. Nothing else in this window uses that
    // colour, so finding it means the target is styled as hovered by a drag.
    auto has_highlight = [&] {
        for (auto const& q : w.scene().quads)
            if (q.background == highlight) return true;
        return false;
    };

    w.simulate_mouse_move({ 30, 15 });
    w.simulate_mouse_down({ 30, 15 });
    // One pixel each way is about 1.4 px of travel, too little to turn the press into a drag.
    w.simulate_mouse_move({ 31, 16 }, MouseButton::Left);
    EXPECT_FALSE(w.window().has_active_drag()) << "below the gesture threshold";
    // This point is far enough to start the drag and already lies in the target, which spans x 10
    // to 110 and y 100 to 150, so the highlight is expected from the same move.
    w.simulate_mouse_move({ 40, 120 }, MouseButton::Left);
    // Fatal on failure, because the next check dereferences the preview's bounds, which exist only
    // during a drag.
    ASSERT_TRUE(w.window().has_active_drag());
    // The press was 20 px right of and 5 px below the row's origin; the preview keeps that.
    EXPECT_EQ(w.bounds_of("preview")->origin, (Point { 20, 115 }));
    EXPECT_TRUE(has_highlight());
    w.simulate_mouse_move({ 50, 130 }, MouseButton::Left);
    w.simulate_mouse_up({ 50, 130 });
    // The move that starts the drag is the gesture itself; listeners hear the moves after it.
    EXPECT_EQ(log, (Log { "move 130", "drop 3" }));
    // The drop must clear all traces of the drag: the active state, the preview element and the
    // target's highlight.
    EXPECT_FALSE(w.window().has_active_drag());
    EXPECT_FALSE(w.bounds_of("preview").has_value());
    EXPECT_FALSE(has_highlight());

    log.clear();
    // The release point is outside the target, so a drop entry would show up as the last line of
    // the log in place of the move.
    w.simulate_drag({ 30, 15 }, { 200, 200 });
    EXPECT_EQ(log.back(), "move 200") << "a release off every target just ends the drag";
    EXPECT_FALSE(w.window().has_active_drag());

    log.clear();
    w.simulate_drag("row", "target");
    EXPECT_EQ(log.back(), "drop 3");

    log.clear();
    // The log must hold this entry alone: a file drop triggers neither the DraggedRow drop handler
    // nor the typed move listener.
    w.simulate_file_drop({ "/tmp/a.txt" }, "target");
    EXPECT_EQ(log, (Log { "files /tmp/a.txt" }));
}

TEST(Window, ServicesAreRecordedAndAnUnchangedTitleIsNotResent)
{
    test::TestAppContext cx;
    auto w = open_harness(cx, { 100, 100 }, [](Window&, Context<Harness>&) { return into_element(div()); });
    // The repeated "one" must not reach the native window, whose list of titles therefore ends
    // with two entries for three calls.
    w.window().set_title("one");
    w.window().set_title("one");
    w.window().set_title("two");
    EXPECT_EQ(w.native().titles, (std::vector<std::string> { "one", "two" }));
    cx.app().write_to_clipboard("copied");
    EXPECT_EQ(cx.app().read_from_clipboard(), "copied");
    cx.app().open_url("https://example.org");
    EXPECT_EQ(cx.platform().opened_urls, (std::vector<std::string> { "https://example.org" }));
    w.window().minimize();
    EXPECT_EQ(w.native().minimizations, 1);
    w.simulate_appearance(WindowAppearance::Dark);
    EXPECT_TRUE(is_dark(w.window().appearance()));
}

// The rest handler (the heap handed back) runs once when frames stop, and a still window arms
// no timer for it: an idle window must not wake.
TEST(Window, TheRestHandlerRunsOnceWhenFramesStopAndArmsNothingAtRest)
{
    test::TestAppContext cx;
    int rests = 0;
    auto w = open_harness(cx, { 100, 100 }, [&](Window&, Context<Harness>&) { return into_element(div().size_full()); });
    cx.app().on_rest(2s, [&](App&) { ++rests; });
    // Gives the wait a frame to count from. With this frame at 0 s and the next at 1.5 s, the
    // handler is still silent at 3 s, only 1.5 s after the later frame, and runs at 3.5 s.
    w.window().refresh();
    cx.run_until_parked();
    cx.advance_clock(1500ms);
    w.window().refresh(); // a later frame starts the wait again
    cx.run_until_parked();
    cx.advance_clock(1500ms);
    EXPECT_EQ(rests, 0);
    cx.advance_clock(500ms);
    EXPECT_EQ(rests, 1);
    EXPECT_EQ(cx.platform().test_dispatcher().timer_count(), 0u) << "a timer armed at rest";
    // With no new frame, time alone must not run the handler a second time.
    cx.advance_clock(10s);
    EXPECT_EQ(rests, 1);
    // A new frame after a rest arms the wait afresh, so the handler runs once more 2 s later.
    w.window().refresh();
    cx.run_until_parked();
    cx.advance_clock(2s);
    EXPECT_EQ(rests, 2);
}

// A key's answer is drawn when the display shows its frame. An X server copies a put when it
// comes to it: a flood's costly frame begun as soon as the answer's was handed over took the
// cores the server needed, and the answer reached the screen milliseconds later.
TEST(Window, AKeysAnswerIsDrawnWhenTheDisplayShowsIt)
{
    // Covers both kinds of display. Without reports the answer is settled as soon as its frame is
    // drawn; with them it stays owed until on_frames_shown is called.
    for (bool const reports : { false, true }) {
        SCOPED_TRACE(reports ? "the display reports frames shown" : "frames show as they are drawn");
        test::TestAppContext cx;
        auto w = open_harness(cx, { 100, 100 }, [&](Window&, Context<Harness>&) { return into_element(div().size_full()); });
        cx.run_until_parked();
        // Set once the opening frame is done, so that the mode applies to the frames asked for
        // below.
        w.native().reports_shown = reports;
        auto& app = cx.app();
        // The order matters: a key is expected to have an answer, the answer is requested, and
        // then a frame is drawn to carry it. The second key below repeats the same steps.
        app.expect_answer();
        app.answer_requested();
        w.window().refresh();
        cx.run_until_parked();
        EXPECT_EQ(app.answer_owed(1min), reports);
        EXPECT_EQ(app.last_answer_drawn().has_value(), !reports);
        // What follows depends on a report arriving later than the drawing, which happens only in
        // the reporting mode.
        if (!reports) continue;

        // The next key's answer is not the one the display reports shown.
        app.expect_answer();
        // The test plays the display here. This report belongs to the first key's frame, since the
        // second key has had no frame yet.
        w.native().handler.on_frames_shown();
        EXPECT_TRUE(app.answer_owed(1min)) << "an earlier frame's report settled a later key";
        app.answer_requested();
        w.window().refresh();
        cx.run_until_parked();
        // The second answer's frame is now drawn but not reported, so it is still owed; the next
        // report settles it.
        EXPECT_TRUE(app.answer_owed(1min));
        w.native().handler.on_frames_shown();
        EXPECT_FALSE(app.answer_owed(1min));
        EXPECT_TRUE(app.last_answer_drawn());
    }
}

TEST(Window, RepaintsOnlyWhenSomethingItShowsChanged)
{
    test::TestAppContext cx;
    Rgba const hover = Rgba::rgb(0xff0000);
    int renders = 0;
    auto w = open_harness(cx, { 200, 200 }, [&](Window&, Context<Harness>&) {
        ++renders;
        return into_element(div().size_full().child(
            div().id("button").size(px(50)).bg(Rgba::white()).cursor_pointer().hover([&](Style& s) { s.background = hover; })));
    });
    // Read before the loop is run, so a leftover frame from opening the window would also fail the
    // check below.
    auto frames = w.native().frames_drawn;
    cx.run_until_parked();
    // Both points are outside the 50 px button, so the hover state and the cursor stay as they
    // were.
    w.simulate_mouse_move({ 150, 150 });
    w.simulate_mouse_move({ 160, 150 });
    EXPECT_EQ(w.native().frames_drawn, frames) << "nothing changed: no frame";

    w.simulate_mouse_move({ 10, 10 });
    EXPECT_EQ(w.native().frames_drawn, frames + 1);
    // The root has no background, so the last quad is the button's.
    EXPECT_EQ(w.scene().quads.back().background, hover);
    EXPECT_EQ(w.native().cursor, CursorStyle::PointingHand);
    w.simulate_mouse_move({ 100, 100 });
    EXPECT_EQ(w.scene().quads.back().background, Rgba::white());
    EXPECT_EQ(w.native().cursor, CursorStyle::Arrow);

    // A notify of the root view repaints; of an unrelated entity, not.
    int before = renders;
    auto other = cx.app().new_entity<int>([](Context<int>&) { return 0; });
    // This entity is not shown by the window, so its notify must not cause a render.
    other.update(cx.app(), [](int&, Context<int>& c) { c.notify(); });
    cx.run_until_parked();
    EXPECT_EQ(renders, before);
    auto root = w.window().root_view().entity;
    cx.app().notify(root.id());
    cx.run_until_parked();
    EXPECT_EQ(renders, before + 1);
}

TEST(Window, PresentsOnlyFramesThatLookDifferent)
{
    // A repaint that paints the same (a key press that changes nothing visible) is built but not
    // presented; a change is presented with the damage around it alone.
    test::TestAppContext cx;
    // Captured by reference: assigning a new colour changes nothing on screen until the root is
    // notified and renders again.
    Rgba color = Rgba::white();
    auto w = open_harness(cx, { 200, 200 }, [&](Window&, Context<Harness>&) {
        return into_element(div().size_full().child(div().size(px(50)).bg(Rgba::black())).child(
            div().id("swatch").size(px(20)).bg(color)));
    });
    cx.run_until_parked();
    auto const root = w.window().root_view().entity;
    auto const drawn = w.native().frames_drawn;
    // Two counters are compared: frame_count rises for each frame built, frames_drawn only for
    // those handed to the native window. An identical repaint moves the first and not the second.
    auto const built = w.window().frame_count();
    cx.app().notify(root.id());
    cx.run_until_parked();
    EXPECT_EQ(w.window().frame_count(), built + 1);
    EXPECT_EQ(w.native().frames_drawn, drawn) << "the same look: nothing presented";

    color = Rgba::rgb(0xff0000);
    cx.app().notify(root.id());
    cx.run_until_parked();
    EXPECT_EQ(w.native().frames_drawn, drawn + 1);
    EXPECT_EQ(w.window().presented_frame_count(), std::uint64_t(w.native().frames_drawn));
    ASSERT_TRUE(w.native().last_scene->damage);
    // The damage is exactly one rectangle, the swatch's; the unchanged black box beside it must
    // not be included.
    EXPECT_EQ(*w.native().last_scene->damage, std::vector { *w.window().element_bounds("swatch") });
}

TEST(Window, PresentsTheLastFrameWholeWhenThePlatformAsksForOne)
{
    // Regression: an X window exposed after being covered lost its picture for good, since the
    // frames that followed looked the same and were not presented.
    test::TestAppContext cx;
    auto w = open_harness(cx, { 100, 100 }, [&](Window&, Context<Harness>&) {
        return into_element(div().size_full().bg(Rgba::white()));
    });
    cx.run_until_parked();
    auto const drawn = w.native().frames_drawn;
    // Called directly, as the platform would. The picture may be lost on its side, so the frame is
    // presented although nothing changed, and without damage, which means all of it is to be
    // drawn.
    w.window().on_request_frame(); // the platform's own request (an expose)
    EXPECT_EQ(w.native().frames_drawn, drawn + 1);
    EXPECT_FALSE(w.native().last_scene->damage) << "drawn whole";

    w.window().refresh(); // the window's own request, for a frame that looks the same
    cx.run_until_parked();
    EXPECT_EQ(w.native().frames_drawn, drawn + 1);
}

// The menu is 80 by 40 px inside a 20 px parent that hides overflow, and a white sibling comes
// after that parent. Being deferred must free the menu from both the clip and the sibling's paint
// order.
TEST(Window, DeferredChildrenEscapeClipsAndPaintOnTop)
{
    test::TestAppContext cx;
    auto w = open_harness(cx, { 200, 200 }, [&](Window&, Context<Harness>&) {
        return into_element(div()
                                .size_full()
                                .child(div().id("clip").size(px(20)).overflow_hidden().child(
                                    deferred(into_element(div().id("menu").w(px(80)).h(px(40)).bg(Rgba::black()))).absolute().left(px(10)).top(px(10))))
                                .child(div().id("later").size(px(100)).bg(Rgba::white())));
    });
    EXPECT_EQ(w.bounds_of("menu"), (Bounds { { 10, 10 }, { 80, 40 } }));
    // Quads are stored in paint order, so the last one is on top.
    auto const& top = w.scene().quads.back();
    EXPECT_EQ(top.background, Rgba::black()) << "painted after the sibling that follows it";
    EXPECT_EQ(top.content_mask.bounds, (Bounds { {}, { 200, 200 } })) << "not clipped by its 20 px parent";
}

TEST(Window, UniformListBuildsOnlyVisibleRowsAndScrolls)
{
    test::TestAppContext cx;
    ScrollHandle scroll;
    // Records each range the list asks for. Ranges are half-open: { 0, 5 } means rows 0 to 4, the
    // five 20 px rows that fill the 100 px window.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    auto w = open_harness(cx, { 200, 100 }, [&](Window&, Context<Harness>&) {
        return into_element(div().size_full().child(
            uniform_list("rows", 200, [&](std::size_t begin, std::size_t end, Window&, App&) {
                ranges.emplace_back(begin, end);
                std::vector<AnyElement> rows;
                for (auto i = begin; i < end; ++i)
                    rows.push_back(into_element(div().id(ElementId("row", std::int64_t(i))).h(px(20)).child("row " + std::to_string(i))));
                return rows;
            })
                .track_scroll(scroll)
                .size_full()));
    });
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.back(), (std::pair<std::size_t, std::size_t> { 0, 5 }));
    EXPECT_TRUE(w.bounds_of(ElementId("row", 4)).has_value());
    EXPECT_FALSE(w.bounds_of(ElementId("row", 5)).has_value());

    // A negative delta scrolls towards the end. Three lines move the offset by 60 px, which is 20
    // px a line, and bring row 3 to the top.
    w.simulate_scroll({ 50, 50 }, { ScrollDelta::Unit::Lines, { 0, -3 } });
    EXPECT_FLOAT_EQ(scroll.offset().y, 60);
    EXPECT_EQ(w.bounds_of(ElementId("row", 3))->origin.y, 0);

    // The handle is only told which row is wanted; the offset is read after a frame has been run.
    scroll.scroll_to_item(150);
    w.window().refresh();
    cx.run_until_parked();
    // Scrolls just far enough to show the whole row: row 150 ends at 151 * 20 = 3020 px, and less
    // the 100 px viewport that gives 2920, with the row's bottom on the window's edge.
    EXPECT_FLOAT_EQ(scroll.offset().y, 151 * 20 - 100);
    EXPECT_EQ(w.bounds_of(ElementId("row", 150))->bottom(), 100);

    w.simulate_scroll({ 50, 50 }, { ScrollDelta::Unit::Pixels, { 0, -100000 } });
    // The content is 4000 px high, so the offset can go no further than 3900.
    EXPECT_FLOAT_EQ(scroll.offset().y, 200 * 20 - 100) << "clamped at the end";
}

TEST(Window, ClosingTheLastWindowNotifiesObservers)
{
    test::TestAppContext cx;
    std::vector<WindowId> closed;
    // Detached so that the observer stays registered without a subscription being kept here.
    cx.app().on_window_closed([&](WindowId id, App&) { closed.push_back(id); }).detach();
    std::vector<std::string> released;
    auto w = open_harness(cx, { 100, 100 }, [](Window&, Context<Harness>&) { return into_element(div()); });
    // Both ids are taken while the window is still open, since the checks after the close need
    // them. Keeping an id rather than the entity handle leaves the root view free to be released.
    WindowId id = w.window().id();
    auto weak_root = w.window().root_view().entity.id();
    EXPECT_TRUE(w.simulate_close_request());
    EXPECT_EQ(closed, (std::vector<WindowId> { id }));
    EXPECT_TRUE(cx.app().windows().empty());
    EXPECT_FALSE(cx.app().entity_exists(weak_root)) << "the root view goes with its window";
}

}
}

namespace ui {
namespace {

TEST(Window, HoverListenersSeeEnterAndLeaveWithoutExtraFrames)
{
    test::TestAppContext cx;
    std::vector<bool> changes;
    auto w = open_harness(cx, { 200, 200 }, [&](Window&, Context<Harness>&) {
        return into_element(div().size_full().child(div().id("spot").size(px(50)).on_hover([&](bool hovered, Window&, App&) {
            changes.push_back(hovered);
        })));
    });
    auto frames = w.native().frames_drawn;
    // Two moves inside the spot must report a single enter, and the move to (100, 100) a single
    // leave.
    w.simulate_mouse_move({ 10, 10 });
    w.simulate_mouse_move({ 20, 20 });
    w.simulate_mouse_move({ 100, 100 });
    EXPECT_EQ(changes, (std::vector<bool> { true, false }));
    EXPECT_EQ(w.native().frames_drawn, frames) << "nothing paints a hover state here";
}

TEST(Window, ScrollingDivMovesItsChildrenWithinRange)
{
    test::TestAppContext cx;
    ScrollHandle scroll;
    auto w = open_harness(cx, { 200, 200 }, [&](Window&, Context<Harness>&) {
        std::vector<AnyElement> rows;
        // The rows must not shrink: ten at 30 px make 300 px of content, and squeezed into the 100
        // px box they would leave nothing to scroll.
        for (int i = 0; i < 10; ++i)
            rows.push_back(into_element(div().id(ElementId("line", i)).h(px(30)).flex_shrink_0()));
        return into_element(div().size_full().flex_col().child(div().id("pager").h(px(100)).flex_col().overflow_y_scroll().track_scroll(scroll).children(std::move(rows))));
    });
    w.simulate_scroll({ 50, 50 }, { ScrollDelta::Unit::Pixels, { 0, -45 } });
    EXPECT_FLOAT_EQ(scroll.offset().y, 45);
    EXPECT_FLOAT_EQ(w.bounds_of(ElementId("line", 2))->origin.y, 15);
    // A hundred lines is far past the end, so the offset stops at 300 - 100 = 200.
    w.simulate_scroll({ 50, 50 }, { ScrollDelta::Unit::Lines, { 0, -100 } });
    EXPECT_FLOAT_EQ(scroll.offset().y, 200) << "300 px of content in a 100 px box";
    // The box ends at y 100, so the pointer is below it. The delta points back towards the start,
    // where there is room to move, so an unchanged offset can't be due to clamping.
    w.simulate_scroll({ 150, 150 }, { ScrollDelta::Unit::Lines, { 0, 5 } });
    EXPECT_FLOAT_EQ(scroll.offset().y, 200) << "the wheel outside the box does nothing";
    w.simulate_scroll("pager", { ScrollDelta::Unit::Lines, { 0, 1 } });
    EXPECT_FLOAT_EQ(scroll.offset().y, 180);
}

TEST(Window, ImagesArePaintedAndReleasedToTheRenderer)
{
    test::TestAppContext cx;
    // Four by two pixels at four bytes each, so the buffer holds 32 bytes.
    auto image = RenderImage::create(4, 2, std::vector<std::byte>(4 * 2 * 4, std::byte { 0x80 }));
    ASSERT_TRUE(image);
    bool show = true;
    auto w = open_harness(cx, { 200, 200 }, [&](Window&, Context<Harness>&) {
        auto root = div().size_full().items_start();
        if (!show) return into_element(std::move(root));
        return into_element(std::move(root).child(img(image).w(px(40)).h(px(40)).object_fit(ObjectFit::Contain)));
    });
    ASSERT_EQ(w.scene().images.size(), 1u);
    // The 2:1 image is scaled by ten to fill the 40 px width, which makes it 20 px high and leaves
    // 10 px free above and below.
    EXPECT_EQ(w.scene().images[0].bounds, (Bounds { { 0, 10 }, { 40, 20 } })) << "contained, centred";
    show = false;
    // No refresh is asked for here: releasing the image must itself lead to the frame that drops
    // it and carries its id to the renderer.
    cx.app().release_image(image->id());
    cx.run_until_parked();
    EXPECT_TRUE(w.scene().images.empty());
    EXPECT_EQ(w.scene().released_images, (std::vector<ImageId> { image->id() }));
}

}
}

namespace ui {
namespace {

TEST(Window, ANotifyDuringRenderGetsItsOwnFrame)
{
    test::TestAppContext cx;
    int renders = 0;
    // Only the first render notifies; without that condition each render would ask for another and
    // the window would never settle.
    auto w = open_harness(cx, { 100, 100 }, [&](Window&, Context<Harness>& c) {
        // The first render finds its data stale and asks again, as a lazily loaded view does.
        if (++renders == 1) c.notify();
        return into_element(div().id("count").child(std::to_string(renders)));
    });
    // Opening the window is enough to get both renders. The notify made during the first must not
    // be swallowed by the frame in progress, and the text must come from the second.
    EXPECT_EQ(renders, 2);
    EXPECT_EQ(w.text_of("count"), "2");
}

}
}
