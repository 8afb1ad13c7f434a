/*
 * Opens windows through open_harness, drives them with simulated clicks, keystrokes and clock
 * steps, and checks who reacted and in which order. In the mouse-order and key tests, listeners
 * append strings to a shared log that is compared whole, so an extra, missing or reordered call
 * fails the test. Key tests share KeyFixture, whose bindings and element tree are set up before
 * each body runs, and they drain the log between steps. The action registry and context predicates
 * are tested directly, without a window.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Log = std::vector<std::string>;

// Two overlapping boxes inside a root; "over" is painted after (above) "under".
struct MouseCase {
    // Becomes the test's name suffix, so it must be unique and hold only characters that gtest
    // accepts in a test name.
    char const* name;
    bool over_stops;
    bool over_occludes;
    // The full sequence of listener calls, in order, for one click.
    Log expected;
};

class MouseOrder : public ::testing::TestWithParam<MouseCase> {};

TEST_P(MouseOrder, CaptureThenBubbleFromTheTop)
{
    auto const& c = GetParam();
    test::TestAppContext cx;
    Log log;
    // The window keeps this closure for rendering, and it refers to log and c. Both are declared
    // before w, so they outlive it.
    auto w = open_harness(cx, { 200, 200 }, [&](Window&, Context<Harness>&) {
        auto note = [&](std::string what) { return [&log, what](MouseDownEvent const&, Window&, App&) { log.push_back(what); }; };
        // The box spans 50 to 150 on both axes and "under" spans 0 to 100, so they overlap from 50
        // to 100. The listener logs before it stops propagation, so "over" appears in the log even
        // when it ends the event.
        Div over = div().id("over").absolute().left(px(50)).top(px(50)).size(px(100)).on_mouse_down(MouseButton::Left, [&, c](MouseDownEvent const&, Window& win, App&) {
            log.push_back("over");
            if (c.over_stops) win.stop_propagation();
        });
        // This must come before the tree is built below, because the box is moved into the root
        // there.
        if (c.over_occludes) over = std::move(over).occlude();
        return into_element(div()
                                .size_full()
                                .capture_any_mouse_down(note("capture root"))
                                .on_mouse_down(MouseButton::Left, note("root"))
                                .child(div().id("under").size(px(100)).on_mouse_down(MouseButton::Left, note("under")))
                                .child(std::move(over)));
    });
    // Inside both boxes and the root. The boxes are siblings, so with nothing stopped or occluded
    // "under" hears the press after "over" because of paint order, not because it is an ancestor.
    w.simulate_click(Point { 75, 75 });
    EXPECT_EQ(log, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Ui, MouseOrder,
                         ::testing::Values(MouseCase { "AllHear", false, false, { "capture root", "over", "under", "root" } },
                                           MouseCase { "StopEndsIt", true, false, { "capture root", "over" } },
                                           // Occlusion hides what is below, the root included.
                                           MouseCase { "OcclusionHidesBelow", false, true, { "over" } }),
                         [](auto const& info) { return std::string(info.param.name); });

// A press focuses the focusable element nearest the pointer; an enclosing focusable element
// does not take the focus back from it, nor from a listener that moved the focus elsewhere
// (a list row whose choice closes its panel and gives the keys to a pane).
TEST(FocusOnPress, TheNearestChoiceWins)
{
    test::TestAppContext cx;
    FocusHandle panel = FocusHandle::create();
    FocusHandle field = FocusHandle::create();
    FocusHandle pane = FocusHandle::create();
    auto w = open_harness(cx, { 300, 300 }, [&](Window&, Context<Harness>&) {
        return into_element(
            div()
                .size_full()
                .child(div().id("pane").track_focus(pane).size(px(50)))
                .child(div()
                           .id("panel")
                           .track_focus(panel)
                           .size(px(200))
                           .child(div().id("field").track_focus(field).size(px(50)))
                           .child(div().id("row").size(px(50)).on_mouse_down(MouseButton::Left, [&](MouseDownEvent const&, Window& win, App&) {
                               // The row tracks no focus of its own, so the nearest focusable
                               // element is the panel around it. Focus must still end on the pane,
                               // which shows that the press does not override the listener's
                               // choice.
                               win.focus(pane);
                           }))));
    });
    w.simulate_click("field");
    EXPECT_TRUE(field.is_focused(w.window()));
    cx.advance_clock(1s);
    w.simulate_click("row");
    EXPECT_TRUE(pane.is_focused(w.window()));
    cx.advance_clock(1s);
    // Five pixels in from the panel's bottom right corner. The field and the row are 50 px boxes
    // at the start of a 200 px panel, so this point hits neither and the panel itself is the
    // nearest focusable element.
    auto const box = *w.bounds_of("panel");
    w.simulate_click(Point { box.origin.x + box.size.width - 5, box.origin.y + box.size.height - 5 });
    EXPECT_TRUE(panel.is_focused(w.window()));
}

// Root (context "Root") holding a pane (context "Terminal", focusable) and a sidebar (focusable,
// no context). Handlers and listeners write to the log.
struct KeyFixture : ::testing::Test {
    test::TestAppContext cx;
    Log log;
    FocusHandle pane_focus = FocusHandle::create();
    FocusHandle side_focus = FocusHandle::create();
    // Declared last so that it is destroyed first: its closures reach the log and the focus
    // handles through this. It is optional because the window is opened only in SetUp, after the
    // keys are bound.
    std::optional<test::TestWindow> w;

    void SetUp() override
    {
        // The first strokes of the sequences, g, ctrl-k and ctrl-w, have no binding of their own.
        // Pressed alone they can only wait, and then be replayed to the key listeners.
        cx.app().bind_keys({
            make_binding<Copy>("ctrl-c", "Terminal"),
            make_binding<NewTab>("ctrl-c", "Root"), // shadowed by the deeper Terminal binding in the pane
            make_binding<NewTab>("ctrl-t", "Root"),
            make_binding<Top>("g g", "Terminal"),
            make_binding<Top>("ctrl-k ctrl-t", std::nullopt),
            // Bound, but no element or the App handles SelectTab.
            make_binding<SelectTab>("ctrl-o", "Root"),
            make_binding<SelectTab>("ctrl-w shift-t", "Root"),
        });
        w.emplace(open_harness(cx, { 300, 200 }, [this](Window&, Context<Harness>&) {
            // Builds a listener that logs, for example, "pane key ctrl-w". It copies who because
            // the listener outlives this call.
            auto key_note = [this](std::string who) {
                return [this, who](KeyDownEvent const& e, Window&, App&) { log.push_back(who + " key " + e.keystroke.to_string()); };
            };
            // Copy has a handler on both the pane and the root, so the log tells which one ran.
            // Top is handled on the pane only, and SelectTab nowhere.
            return into_element(
                div()
                    .key_context("Root")
                    .size_full()
                    .on_key_down(key_note("root"))
                    .on_action<NewTab>([this](NewTab const&, Window&, App&) { log.push_back("root new_tab"); })
                    .on_action<Copy>([this](Copy const&, Window&, App&) { log.push_back("root copy"); })
                    .child(div()
                               .id("pane")
                               .key_context("Terminal")
                               .track_focus(pane_focus)
                               .size(px(100))
                               .on_key_down(key_note("pane"))
                               .on_action<Copy>([this](Copy const&, Window&, App&) { log.push_back("pane copy"); })
                               .on_action<Top>([this](Top const&, Window&, App&) { log.push_back("pane top"); }))
                    .child(div().id("side").track_focus(side_focus).size(px(100)).on_key_down(key_note("side"))));
        }));
    }
    // Returns what was logged since the last call and leaves the log empty, so each check covers
    // only the steps just before it.
    Log take()
    {
        auto out = std::move(log);
        log.clear();
        return out;
    }
};

TEST_F(KeyFixture, BindingsWinOverKeyListenersAndDeeperContextsWin)
{
    w->simulate_click("pane");
    w->simulate_keystrokes("ctrl-c");
    EXPECT_EQ(take(), (Log { "pane copy" })) << "consumed by the binding: no key listener hears it";
    w->simulate_keystrokes("a");
    EXPECT_EQ(take(), (Log { "pane key a", "root key a" })) << "unbound keys bubble from the focused element";
    w->simulate_keystrokes("ctrl-t");
    EXPECT_EQ(take(), (Log { "root new_tab" }));

    // The sidebar adds no key context, so Terminal is no longer in the stack and ctrl-c falls to
    // the Root binding for NewTab.
    w->simulate_click("side");
    w->simulate_keystrokes("ctrl-c");
    EXPECT_EQ(take(), (Log { "root new_tab" })) << "outside the pane only the Root binding applies";
}

// Regression: a bound key whose action nobody handled went on to the key listeners, so a pane
// typed it to its program as a control key.
TEST_F(KeyFixture, BoundKeysAreConsumedEvenWhenNoHandlerActs)
{
    w->simulate_click("pane");
    w->simulate_keystrokes("ctrl-o");
    EXPECT_EQ(take(), Log {});
    w->simulate_keystrokes("ctrl-w shift-t");
    EXPECT_EQ(take(), Log {}) << "a bound sequence is not replayed key by key";
    // Only the first stroke of the bound sequence is sent. After the one-second wait it is handed
    // to the listeners as an ordinary key, the focused pane first.
    w->simulate_keystrokes("ctrl-w");
    cx.advance_clock(1s);
    EXPECT_EQ(take(), (Log { "pane key ctrl-w", "root key ctrl-w" })) << "an unbound prefix still times out into the pane";
}

TEST_F(KeyFixture, MultiKeySequencesWaitAndReplayWhenTheyFail)
{
    // The pane must hold the focus, since "g g" is bound only in its Terminal context.
    w->window().focus(pane_focus);
    cx.run_until_parked();
    w->simulate_keystrokes("g");
    EXPECT_EQ(take(), Log {}) << "a prefix waits";
    EXPECT_EQ(w->window().pending_keystrokes().size(), 1u);
    w->simulate_keystrokes("g");
    EXPECT_EQ(take(), (Log { "pane top" }));

    // The x cannot complete "g g", so both strokes go to the listeners in typing order: g bubbles
    // through pane and root before x starts.
    w->simulate_keystrokes("g x");
    EXPECT_EQ(take(), (Log { "pane key g", "root key g", "pane key x", "root key x" })) << "the failed prefix is replayed";

    w->simulate_keystrokes("g");
    // The two steps pin the limit: at 999 ms the stroke is still held, and at 1000 ms it is
    // replayed.
    cx.advance_clock(999ms);
    EXPECT_EQ(take(), Log {});
    cx.advance_clock(1ms);
    EXPECT_EQ(take(), (Log { "pane key g", "root key g" })) << "a prefix left alone times out and is replayed";

    w->simulate_keystrokes("ctrl-k ctrl-t");
    EXPECT_EQ(take(), (Log { "pane top" })) << "a sequence without context applies everywhere";
}

TEST_F(KeyFixture, ActionsGoToTheFirstHandlerOnTheFocusPathThenTheApp)
{
    // Counts calls of the App's handler, which writes nothing to the log; that is why the log
    // below shows only the copy.
    int app_level = 0;
    cx.app().on_action<Top>([&](Top const&, App&) { ++app_level; });
    w->window().focus(pane_focus);
    cx.run_until_parked();
    EXPECT_TRUE(w->window().dispatch_action(Copy {}));
    EXPECT_EQ(take(), (Log { "pane copy" }));

    w->window().focus(side_focus);
    cx.run_until_parked();
    EXPECT_TRUE(w->window().dispatch_action(Copy {}));
    // Neither the sidebar nor the root handles Top, so the search leaves the focus path and
    // reaches the App. The result is still true, because something handled it.
    EXPECT_TRUE(w->window().dispatch_action(Top {}));
    EXPECT_EQ(take(), (Log { "root copy" }));
    EXPECT_EQ(app_level, 1) << "no element handles Top off the pane: the App's handler does";
    // False means that no element on the focus path and no App handler took the action.
    EXPECT_FALSE(w->window().dispatch_action(SelectTab {}));
}

TEST_F(KeyFixture, FocusSurvivesDeactivationAndKeyContextsFollowIt)
{
    w->simulate_click("pane");
    EXPECT_TRUE(pane_focus.is_focused(w->window()));
    // Root and Terminal, the contexts on the path from the root element to the focused pane.
    EXPECT_EQ(w->window().context_stack().size(), 2u);
    w->simulate_activation(false);
    w->simulate_activation(true);
    EXPECT_TRUE(pane_focus.is_focused(w->window()));
    // NewTab is bound to both ctrl-c and ctrl-t under Root, but in the pane ctrl-c means Copy. The
    // first hint must therefore be a key that really triggers NewTab there.
    auto hints = w->window().bindings_for_action(NewTab {});
    ASSERT_FALSE(hints.empty());
    EXPECT_EQ(hints.front()->keystrokes.front().to_string(), "ctrl-t") << "ctrl-c is shadowed by Copy in the pane";
}

TEST(Actions, RegisteredByNameAndComparedByValue)
{
    // The registry is global, so these registrations outlast this test within the process.
    auto& registry = ActionRegistry::global();
    registry.register_action<Copy>();
    registry.register_action<SelectTab>();
    // The lookup key is the action_name declared by the type in harness.hpp.
    auto built = registry.build("test::copy");
    ASSERT_TRUE(built.has_value());
    EXPECT_TRUE((*built)->equals(Copy {}));
    EXPECT_FALSE((*built)->equals(NewTab {}));
    SelectTab one, two;
    // Equality covers the type and its fields: indices 1 and 2 differ, while a clone carries its
    // index along and stays equal.
    one.index = 1;
    two.index = 2;
    EXPECT_FALSE(one.equals(two));
    EXPECT_TRUE(one.equals(*one.clone()));
    EXPECT_FALSE(registry.build("test::nope").has_value());
}

TEST(KeyContextPredicates, Evaluate)
{
    // Ordered from the outermost context to the deepest.
    std::vector<KeyContext> stack { KeyContext::parse("Root"), KeyContext::parse("Overlay"), KeyContext::parse("OverlayList") };
    struct Case {
        char const* predicate;
        bool holds;
    };
    // A bare name is matched against the deepest context only, so "Overlay" fails although it is
    // in the stack. "Root > OverlayList" holds with Overlay between them, so > asks for an
    // ancestor, not a direct parent, and its order matters.
    for (auto [predicate, holds] : { Case { "OverlayList", true }, Case { "Overlay", false }, Case { "Root > OverlayList", true },
                                     Case { "Overlay > Root", false }, Case { "!Terminal && (OverlayList || Root)", true },
                                     Case { "Terminal", false } }) {
        auto p = KeyContextPredicate::parse(predicate);
        ASSERT_TRUE(p.has_value()) << predicate;
        EXPECT_EQ(p->eval(stack), holds) << predicate;
    }
    // A missing right operand and an unclosed parenthesis each yield no predicate instead of a
    // partial one.
    EXPECT_FALSE(KeyContextPredicate::parse("Root &&").has_value());
    EXPECT_FALSE(KeyContextPredicate::parse("(Root").has_value());
}

TEST(Mouse, ClickCountFollowsTimeAndDistance)
{
    test::TestAppContext cx;
    std::vector<int> counts;
    auto w = open_harness(cx, { 100, 100 }, [&](Window&, Context<Harness>&) {
        return into_element(div().size_full().on_mouse_down(MouseButton::Left, [&](MouseDownEvent const& e, Window&, App&) {
            counts.push_back(e.click_count);
        }));
    });
    // The second and third clicks come 200 ms apart and within 2 px, so the count rises to 3. A
    // 600 ms pause starts again at 1, and so does a jump of 28 px with no pause at all.
    w.simulate_click(Point { 10, 10 });
    cx.advance_clock(200ms);
    w.simulate_click(Point { 12, 10 });
    cx.advance_clock(200ms);
    w.simulate_click(Point { 12, 11 });
    cx.advance_clock(600ms);
    w.simulate_click(Point { 12, 11 });
    w.simulate_click(Point { 40, 11 });
    EXPECT_EQ(counts, (std::vector<int> { 1, 2, 3, 1, 1 }));
}

}
}
