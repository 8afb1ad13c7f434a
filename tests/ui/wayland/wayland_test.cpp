// The Wayland back end's decisions that need no compositor: which back end runs, the size a
// configure leaves, scroll frames, key repeat timing, reading another client's pipe and the
// text-input protocol's bookkeeping.

#include "ui/wayland/backend_choice.hpp"
#include "ui/wayland/text_input.hpp"
#include "ui/wayland/title_bar.hpp"
#include "ui/wayland/wayland_platform.hpp"
#include "ui/wayland/wayland_window.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace ui::wayland {
namespace {

    using namespace std::chrono_literals;

    TEST(BackendChoice, FollowsTheEnvironmentAndTheLibrary)
    {
        struct Case {
            char const* wayland_display;
            char const* display;
            bool library;
            Backend expected;
            char const* reason;
        };
        Case const cases[] = {
            { "wayland-0", ":0", true, Backend::Wayland, "" },
            { "wayland-0", nullptr, true, Backend::Wayland, "" },
            { "", ":0", true, Backend::X11, "" }, // set but empty counts as unset
            { nullptr, ":0", true, Backend::X11, "" },
            { "wayland-0", ":0", false, Backend::X11, "" }, // no libwayland-client: X11 serves
            { "wayland-0", "", false, Backend::None, "libwayland-client" },
            { nullptr, nullptr, true, Backend::None, "neither WAYLAND_DISPLAY nor DISPLAY" },
            { "", "", true, Backend::None, "neither WAYLAND_DISPLAY nor DISPLAY" },
        };
        for (auto const& c : cases) {
            int asked = 0;
            auto choice = choose_backend(c.wayland_display, c.display, [&] {
                ++asked;
                return c.library;
            });
            std::string const label = std::string("WAYLAND_DISPLAY=")
                + (c.wayland_display ? c.wayland_display : "(unset)") + " DISPLAY="
                + (c.display ? c.display : "(unset)") + " library=" + (c.library ? "yes" : "no");
            EXPECT_EQ(choice.backend, c.expected) << label;
            EXPECT_NE(choice.reason.find(c.reason), std::string::npos)
                << label << ": " << choice.reason;
            if (choice.backend == Backend::None) {
                EXPECT_TRUE(choice.reason.starts_with("no display: ")) << label;
            }
            // The library is opened only for a Wayland session.
            EXPECT_EQ(asked, c.wayland_display && *c.wayland_display ? 1 : 0) << label;
        }
    }

    TEST(ConfiguredSize, ZeroLeavesTheChoiceToTheWindowAndNeverGoesBelowTheMinimum)
    {
        Size const current { 800, 480 };
        EXPECT_EQ(configured_size(1000, 700, current, std::nullopt), (Size { 1000, 700 }));
        EXPECT_EQ(configured_size(0, 0, current, std::nullopt), current)
            << "0x0: keep the saved size";
        EXPECT_EQ(configured_size(0, 300, current, std::nullopt), (Size { 800, 300 }))
            << "one dimension left to us";
        EXPECT_EQ(configured_size(0, 0, {}, std::nullopt), (Size { 1024, 768 }))
            << "nothing saved: the default";
        EXPECT_EQ(configured_size(200, 100, current, Size { 400, 300 }), (Size { 400, 300 }));
    }

    TEST(PointerScroll, HighResolutionStepsThenStepsThenPixels)
    {
        PointerScroll none;
        EXPECT_FALSE(none.delta());

        PointerScroll wheel; // one notch towards the user, with its 10 px smooth value
        wheel.value[0] = 10;
        wheel.value120[0] = 120;
        wheel.discrete[0] = 1;
        wheel.has_value120 = wheel.has_discrete = wheel.any = true;
        auto delta = wheel.delta();
        ASSERT_TRUE(delta);
        EXPECT_EQ(delta->unit, ScrollDelta::Unit::Lines);
        EXPECT_EQ(delta->delta, (Point { 0, -3 }))
            << "towards the user is negative, as a wheel button down on X11; a notch is three lines";

        PointerScroll half_notch; // a high-resolution wheel reports fractions of a step
        half_notch.value120[0] = -60;
        half_notch.has_value120 = half_notch.any = true;
        EXPECT_EQ(half_notch.delta()->delta, (Point { 0, 1.5f }));

        PointerScroll old_wheel; // a compositor without value120: whole steps
        old_wheel.value[1] = 15;
        old_wheel.discrete[1] = 1;
        old_wheel.has_discrete = old_wheel.any = true;
        EXPECT_EQ(old_wheel.delta()->delta, (Point { -3, 0 }));

        PointerScroll touchpad;
        touchpad.value[0] = -7.5;
        touchpad.finger = touchpad.any = true;
        delta = touchpad.delta();
        EXPECT_EQ(delta->unit, ScrollDelta::Unit::Pixels);
        EXPECT_EQ(delta->delta, (Point { 0, 7.5f }));
    }

    TEST(KeyRepeat, RateZeroTurnsRepeatOffWithoutDividingByIt)
    {
        EXPECT_TRUE((KeyRepeat { 25, 600 }).enabled());
        EXPECT_EQ((KeyRepeat { 25, 600 }).interval(), 40ms);
        for (std::int32_t rate : { 0, -1 }) {
            KeyRepeat off { rate, 600 };
            EXPECT_FALSE(off.enabled()) << rate;
            EXPECT_EQ(off.interval(), 0us) << rate;
        }
    }

    TEST(TitleBar, ButtonsStandAtTheRightEndCloseLast)
    {
        using Part = TitleBar::Part;
        struct Case {
            float x;
            float width;
            Part expected;
        };
        Case const cases[] = {
            { 10, 800, Part::Drag }, { 679, 800, Part::Drag }, { 681, 800, Part::Minimize },
            { 730, 800, Part::Maximize }, { 761, 800, Part::Close }, { 799, 800, Part::Close },
            { 900, 800, Part::Drag }, // outside the bar (a press held while leaving it)
            { 150, 159, Part::Drag }, // too narrow for the buttons: all of it drags
        };
        for (auto const& c : cases)
            EXPECT_EQ(TitleBar::part_at(c.x, c.width), c.expected) << c.x << " of " << c.width;
    }

    // The title is centred on the bar unless the buttons are in the way; a cut one starts at the
    // left margin; a bar too narrow for the buttons gives the title all but its margins.
    TEST(TitleBar, TitleStandsCentredClearOfTheButtons)
    {
        struct Case {
            float text_width;
            float width;
            bool cut;
            float expected;
        };
        Case const cases[] = {
            { 100, 800, false, 350 }, // centred
            { 600, 800, false, 68 }, // centred would reach the buttons (680 - 12)
            { 656, 800, true, 12 }, { 100, 150, false, 25 }, // no buttons: centred in the whole bar
            { 130, 150, false, 12 }, // wider than its room: from the left margin
        };
        for (auto const& c : cases)
            EXPECT_EQ(TitleBar::title_x(c.text_width, c.width, c.cut), c.expected)
                << c.text_width << " in " << c.width;
        EXPECT_EQ(TitleBar::title_space(800).width(), 800 - 120 - 24);
        EXPECT_EQ(TitleBar::title_space(150).width(), 150 - 24);
        EXPECT_EQ(TitleBar::title_space(20).width(), 0); // no room at all
    }

    // An input method composes "ni", then "你" replaces it: each done applies its events at once,
    // and a done without a preedit takes the composed text away.
    TEST(TextInputState, DoneAppliesThePendingEventsTogether)
    {
        TextInputState state;
        state.preedit_string("ni", 2, 2);
        auto update = state.done(0);
        EXPECT_EQ(update.commit, "");
        EXPECT_EQ(update.preedit, (Preedit { "ni", 2 }));

        state.commit_string("你");
        update = state.done(0);
        EXPECT_EQ(update.commit, "你");
        EXPECT_EQ(update.preedit, std::nullopt) << "committed text ends the composition";

        // A hidden cursor (-1), or offsets outside the text, show none.
        struct Case {
            std::int32_t begin, end;
            std::optional<std::size_t> cursor;
        };
        for (auto const c : { Case { -1, -1, std::nullopt }, Case { 0, 9, std::nullopt },
                 Case { 0, 1, 1 }, Case { 3, 3, 3 } }) {
            state.preedit_string("abc", c.begin, c.end);
            EXPECT_EQ(state.done(0).preedit, (Preedit { "abc", c.cursor }))
                << c.begin << ", " << c.end;
        }
        state.preedit_string(nullptr, 0, 0);
        state.commit_string(nullptr);
        update = state.done(0);
        EXPECT_EQ(update.preedit, std::nullopt);
        EXPECT_EQ(update.commit, "");
    }

    // State requests wait for the compositor to answer every commit; the last change is sent
    // once, after the done that catches up.
    TEST(TextInputState, RequestsWaitForTheCompositorToCatchUp)
    {
        TextInputState state;
        EXPECT_TRUE(state.in_step());
        state.committed(); // enable with its state
        EXPECT_FALSE(state.in_step());
        state.defer(); // the cursor moved meanwhile
        (void)state.done(0); // an answer to an older commit
        EXPECT_FALSE(state.take_deferred());
        (void)state.done(1);
        EXPECT_TRUE(state.take_deferred());
        EXPECT_FALSE(state.take_deferred()) << "sent once";
    }

    TEST(TextInput, CursorRectangleCoversTheAreaInWholePixels)
    {
        EXPECT_EQ(cursor_rectangle({ { 12.5f, 30.25f }, { 8.4f, 17 } }),
            (CursorRectangle { 12, 30, 9, 18 }));
        EXPECT_EQ(cursor_rectangle({ { 40, 60 }, { 0, 0 } }), (CursorRectangle { 40, 60, 1, 1 }));
    }

    // At a fractional scale the buffer holds the logical size times the scale in whole pixels and
    // declares scale 1, the viewport showing it at the logical size; without a viewport the
    // buffer's integer scale says it.
    TEST(Scale, FractionalScalesDrawThroughTheViewport)
    {
        EXPECT_EQ(preferred_scale(120), 1.f);
        EXPECT_EQ(preferred_scale(150), 1.25f);
        EXPECT_EQ(preferred_scale(180), 1.5f);
        struct Case {
            Size logical;
            float scale;
            std::pair<std::uint32_t, std::uint32_t> buffer;
        };
        Case const cases[] = {
            { { 1024, 768 }, 1, { 1024, 768 } }, { { 1024, 768 }, 1.5f, { 1536, 1152 } },
            { { 801, 601 }, 1.25f, { 1001, 751 } }, // 1001.25 and 751.25 round down
            { { 803, 13 }, 1.5f, { 1205, 20 } }, // 1204.5 and 19.5 round up
            { { 0, 0 }, 2, { 1, 1 } }, // never an empty buffer
        };
        for (auto const& c : cases)
            EXPECT_EQ(buffer_extent(c.logical, c.scale), c.buffer)
                << c.logical.width << "x" << c.logical.height << " at " << c.scale;
        EXPECT_EQ(declared_buffer_scale(1.5f, true), 1);
        EXPECT_EQ(declared_buffer_scale(2, true), 1);
        EXPECT_EQ(declared_buffer_scale(2, false), 2);
        EXPECT_EQ(declared_buffer_scale(1, false), 1);
    }

    TEST(ResizeBorder, EdgesAndCornersOfTheRing)
    {
        // A 400x300 window: the ring is 416x316, 8 px wide; corners take 24 px along each side.
        struct Case {
            float x, y;
            xdg_toplevel_resize_edge expected;
        };
        Case const cases[] = {
            { 200, 2, XDG_TOPLEVEL_RESIZE_EDGE_TOP }, { 200, 314, XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM },
            { 2, 150, XDG_TOPLEVEL_RESIZE_EDGE_LEFT }, { 414, 150, XDG_TOPLEVEL_RESIZE_EDGE_RIGHT },
            { 2, 2, XDG_TOPLEVEL_RESIZE_EDGE_TOP_LEFT },
            { 20, 3, XDG_TOPLEVEL_RESIZE_EDGE_TOP_LEFT },
            { 3, 20, XDG_TOPLEVEL_RESIZE_EDGE_TOP_LEFT },
            { 410, 5, XDG_TOPLEVEL_RESIZE_EDGE_TOP_RIGHT },
            { 5, 300, XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM_LEFT },
            { 413, 313, XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM_RIGHT },
            { 200, 150, XDG_TOPLEVEL_RESIZE_EDGE_NONE }, // under the window itself
        };
        for (auto const& c : cases)
            EXPECT_EQ(ResizeBorder::edge_at(c.x, c.y, 400, 300), c.expected) << c.x << "," << c.y;
    }

    struct Pipe {
        int read { -1 };
        int write { -1 };
        Pipe() { EXPECT_EQ(pipe2(&read, O_CLOEXEC), 0); }
        ~Pipe()
        {
            if (write >= 0)
                close(write);
        }
    };

    TEST(ReadPipe, ReadsToTheEndAndGivesUpOnSendersThatStallOrFlood)
    {
        {
            Pipe p;
            ASSERT_EQ(::write(p.write, "hello", 5), 5);
            close(std::exchange(p.write, -1));
            EXPECT_EQ(read_pipe(p.read, 1024, 1s), "hello");
        }
        {
            // A sender that never closes its end: bounded by the timeout, not by the sender.
            Pipe p;
            ASSERT_EQ(::write(p.write, "partial", 7), 7);
            auto const start = std::chrono::steady_clock::now();
            EXPECT_FALSE(read_pipe(p.read, 1024, 100ms));
            EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        }
        {
            Pipe p;
            std::string const big(4096, 'x');
            ASSERT_EQ(::write(p.write, big.data(), big.size()), ssize_t(big.size()));
            close(std::exchange(p.write, -1));
            EXPECT_FALSE(read_pipe(p.read, 1000, 1s))
                << "more than the cap is refused, not truncated";
        }
    }

}
}
