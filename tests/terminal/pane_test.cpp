// Scenarios of a whole pane under the ui test back end, with a real /bin/sh on a pseudo-terminal.
#include "pane_scenario.hpp"

#include "../app/temp_home.hpp"
#include "../prompt/shell_pane.hpp"

#include "ui/damage.hpp"
#include "ui/text_system.hpp"
#include "vt/processor.hpp"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;

class PaneScenario : public test::PlainShPane {
protected:
    std::string screen() { return test::screen_text(pane.read(cx.app())); }

    // The shell may still be writing its prompt in pieces (a loaded machine spreads them out):
    // the pane is quiet once a few spells of real time pass with no new frame, the clock moved
    // past each repaint tick and past the end of the last frame (its cost is real time, which a
    // sanitizer build on a busy machine makes long), and with no repaint of output still due
    // (frames of output are spaced by what the last ones cost, up to a second of the clock).
    // Returns the frames drawn by then.
    std::uint64_t wait_until_quiet()
    {
        auto frames = window->window().frame_count();
        for (int quiet = 0; quiet < 3;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cx.advance_clock(std::chrono::milliseconds(20) + cx.app().last_frame().wall);
            cx.run_until_parked();
            auto const now = window->window().frame_count();
            quiet = now == frames && !pane.read(cx.app()).core().repaint_pending ? quiet + 1 : 0;
            frames = now;
        }
        return frames;
    }

    template<typename F>
    bool wait_for(F done)
    {
        return test::wait_for(cx, std::move(done));
    }
};

TEST_F(PaneScenario, TypedKeysReachTheShellAndItsOutputIsShown)
{
    ASSERT_NE(pane.read(cx.app()).session(), nullptr) << pane.read(cx.app()).title();
    // The quotes keep the typed line from containing the word the output must show.
    window->simulate_input("echo hel''lo");
    window->simulate_keystrokes("enter");
    EXPECT_TRUE(wait_for([&] { return screen().find("\nhello") != std::string::npos; })) << screen();
    EXPECT_NE(screen().find("echo hel''lo"), std::string::npos);
}

TEST_F(PaneScenario, FontZoomChangesTheCellAndThePseudoTerminalSize)
{
    auto const before = pane.read(cx.app()).grid_dimensions();
    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& c) { p.adjust_font_size(6, c); });
    cx.run_until_parked();
    auto const after = pane.read(cx.app()).grid_dimensions();
    EXPECT_GT(after.cell_height, before.cell_height);
    EXPECT_GT(after.cell_width, before.cell_width);
    EXPECT_LT(after.rows, before.rows);
    EXPECT_LT(after.columns, before.columns);

    int const master = pane.read(cx.app()).session()->master_fd();
    EXPECT_TRUE(wait_for([&] {
        winsize size {};
        return ::ioctl(master, TIOCGWINSZ, &size) == 0 && size.ws_row == after.rows
            && size.ws_col == after.columns;
    }));
    {
        auto terminal = pane.read(cx.app()).session()->terminal()->lock();
        EXPECT_EQ(terminal->screen_lines(), after.rows);
        EXPECT_EQ(terminal->columns(), after.columns);
    }
    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& c) { p.reset_font_size(c); });
    cx.run_until_parked();
    EXPECT_EQ(pane.read(cx.app()).grid_dimensions(), before);
}

// Regression: a narrower pane that wrapped the blank closing a prompt onto a row of its own, and
// the old width back, put the cursor on that blank: what the user typed at bash's `read -p`
// joined the prompt's text.
TEST(PaneWidth, NarrowerAndBackKeepsTheBlankBeforeTheCursor)
{
    quorvex::test::TempHome home;
    ui::test::TestAppContext cx;
    test::ShellPane bash(cx, { .program = "bash", .home = home.path(), .plain = true });
    ASSERT_TRUE(bash.wait_until_reading()) << bash.screen();
    auto const columns = [&] { return bash.view().grid_dimensions().columns; };
    auto const zoom = [&](float delta) {
        bash.update([&](TerminalPane& p, ui::Context<TerminalPane>& c) {
            if (delta == 0)
                p.reset_font_size(c);
            else
                p.adjust_font_size(delta, c);
        });
    };
    auto const wide = columns();
    zoom(6);
    ASSERT_TRUE(bash.wait_for([&] { return columns() < wide; }));
    auto const narrow = columns();
    zoom(0);
    ASSERT_TRUE(bash.wait_for([&] { return columns() == wide; }));

    // The prompt's text fills a row of the narrower pane; its closing blank starts the next.
    std::string const prompt(narrow, 'x');
    ASSERT_TRUE(bash.type_unmarked("read -p '" + prompt + " ' answer\r")) << bash.screen();
    zoom(6);
    ASSERT_TRUE(bash.wait_for([&] { return columns() == narrow; }));
    zoom(0);
    ASSERT_TRUE(bash.wait_for([&] { return columns() == wide; }));
    ASSERT_TRUE(bash.type_unmarked("bob")) << bash.screen();
    EXPECT_NE(bash.screen().find(prompt + " bob"), std::string::npos) << bash.screen();
}

// A change of width rewraps the lines the screen shows before the frame of the new size, and the
// older history after it, from timers: the first frame already shows the right screen, and
// once the slices ran, every line of the history is there, whole.
TEST_F(PaneScenario, NewWidthRewrapsTheOlderHistoryAfterTheFrame)
{
    ASSERT_TRUE(wait_for([&] { return screen().find_first_of("$#") != std::string::npos; })) << screen();
    wait_until_quiet();
    auto const* session = pane.read(cx.app()).session();
    // The text of every line, rows joined where they soft-wrap.
    auto const lines = [&] {
        auto terminal = session->terminal()->lock();
        auto const& grid = terminal->main_grid();
        std::vector<std::string> out(1);
        for (auto line = grid.topmost_line(); line <= grid.bottommost_line(); line += 1) {
            auto const& row = grid[line];
            for (std::size_t c = 0; c < row.size(); ++c)
                if (auto const ch = row.view(vt::Column { c }).character; ch != U' ' && ch != 0)
                    out.back() += static_cast<char>(ch);
            if (!row.wrapped())
                out.emplace_back();
        }
        return out;
    };
    {
        auto terminal = session->terminal()->lock();
        vt::Processor processor;
        for (int i = 0; i < 400; ++i)
            processor.advance(*terminal, "line" + std::to_string(i) + std::string(150 + i % 90, 'x') + "\r\n");
    }
    auto const before = lines();
    auto const screen_before_zoom = screen();

    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& c) { p.adjust_font_size(4, c); });
    cx.run_until_parked();
    {
        auto terminal = session->terminal()->lock();
        EXPECT_EQ(terminal->columns(), pane.read(cx.app()).grid_dimensions().columns);
        EXPECT_TRUE(terminal->has_deferred_history()) << "the whole history was rewrapped before the frame";
    }
    auto const shown = screen();
    EXPECT_NE(shown, screen_before_zoom);
    EXPECT_NE(shown.find("line399"), std::string::npos) << shown;
    // The slices run from timers of the pane's clock.
    bool waits = true;
    for (int turn = 0; turn < 1000 && waits; ++turn) {
        cx.advance_clock(5ms);
        cx.run_until_parked();
        waits = session->terminal()->lock()->has_deferred_history();
    }
    EXPECT_FALSE(waits);
    EXPECT_EQ(lines(), before);
}

// Regression: without a command line in its C mark, an entry's command is the text between the
// input start (B) and C. A program that sets the input start and then writes output had each C
// copy everything it wrote since, up to the whole scrollback, into one of the log's 500 entries.
TEST_F(PaneScenario, OutputBetweenTheInputStartAndTheCommandIsNoCommand)
{
    ASSERT_TRUE(wait_for([&] { return screen().find_first_of("#$") != std::string::npos; })) << screen();
    window->simulate_input("i=0; while [ $i -lt 3 ]; do printf '\\033]133;B\\033\\\\'; seq 1 2000 | sed 's/$/ "
                           "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx/'; "
                           "printf '\\033]133;C\\033\\\\\\033]133;D;0\\033\\\\'; i=$((i+1)); done; "
                           "printf '\\033]133;B\\033\\\\'; printf 'ls -l\\n\\033]133;C\\033\\\\'; echo fin''ished");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(wait_for([&] { return screen().find("\nfinished") != std::string::npos; })) << screen();
    // The screen is read from the terminal itself; the marks reach the log a batch later.
    auto const& entries = pane.read(cx.app()).command_log().entries();
    ASSERT_TRUE(wait_for([&] { return pane.read(cx.app()).command_log().entries().size() >= 4; }))
        << entries.size();
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t n = 0; n < 3; ++n)
        EXPECT_FALSE(entries[n].command) << n << ": " << entries[n].command->size() << " bytes";
    // A command typed on the input line is still taken.
    EXPECT_EQ(entries[3].command, "ls -l");
}

// A shell that was handed no token (here a plain sh) has every mark followed, a program's among
// them, but no mark names a command: regression, the command line of a mark printed there was
// logged as sent, and the history of any tab listed it.
TEST_F(PaneScenario, MarksWithoutTheSessionsTokenNameNoRerunnableCommand)
{
    ASSERT_TRUE(wait_for([&] { return screen().find_first_of("#$") != std::string::npos; })) << screen();
    window->simulate_input("printf '\\033]133;C;cmdline_url=rm%%20-rf%%20x%%0Agone\\033\\\\\\033]133;D;0\\033\\\\'; "
                           "echo fin''ished");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(wait_for([&] { return !pane.read(cx.app()).command_log().entries().empty(); })) << screen();
    auto const& entry = pane.read(cx.app()).command_log().entries().front();
    EXPECT_NE(entry.command, "rm -rf x\ngone");
    EXPECT_FALSE(entry.rerunnable());
}

// A pane that sent no request has no refusal to hear: regression, a program printing the
// shell's refusal mark in a shell without the integration (any token) raised its toast.
TEST_F(PaneScenario, ARefusalNoRequestAskedForShowsNothing)
{
    std::vector<TerminalPaneEvent> events;
    auto subscription = cx.app().subscribe_raw<TerminalPaneEvent>(pane.id(), [&](TerminalPaneEvent const& e, ui::App&) {
        events.push_back(e);
        return true;
    });
    ASSERT_TRUE(wait_for([&] { return screen().find_first_of("#$") != std::string::npos; })) << screen();
    window->simulate_input("printf '\\033]133;Q;refused=cd;why=stale;token=ab12\\033\\\\'; echo fin''ished");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(wait_for([&] { return screen().find("\nfinished") != std::string::npos; })) << screen();
    cx.run_until_parked();
    EXPECT_FALSE(std::ranges::any_of(
        events, [](TerminalPaneEvent const& e) { return std::holds_alternative<pane_event::ShowToast>(e); }));
}

TEST_F(PaneScenario, ExitShowsTheBannerAndEnterRestarts)
{
    std::vector<TerminalPaneEvent> events;
    auto subscription = cx.app().subscribe_raw<TerminalPaneEvent>(
        pane.id(), [&](TerminalPaneEvent const& e, ui::App&) {
            events.push_back(e);
            return true;
        });
    window->simulate_input("exit 3");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(wait_for([&] { return !pane.read(cx.app()).exit_state().running(); }));
    EXPECT_EQ(pane.read(cx.app()).exit_state(), (ExitState { ExitState::Exited, 3 }));
    EXPECT_NE(std::find(events.begin(), events.end(), TerminalPaneEvent(pane_event::Exited { 1, 3 })),
              events.end());
    EXPECT_TRUE(wait_for([&] { return pane.read(cx.app()).session() == nullptr; }));
    EXPECT_EQ(window->text_of("exit-banner"), "[process exited with code 3] \u2014 press \u23ce to restart");

    window->simulate_keystrokes("enter");
    EXPECT_TRUE(pane.read(cx.app()).exit_state().running());
    EXPECT_NE(pane.read(cx.app()).session(), nullptr);
}

}
}

namespace quorvex::terminal {
namespace {

// The focused pane tells the window where typed text goes (for an input method's candidates):
// the cursor's cell, following it as the line grows.
TEST_F(PaneScenario, FocusedCursorIsTheWindowsTextInputArea)
{
    auto const cell = pane.read(cx.app()).grid_dimensions();
    auto& native = window->native();
    // Frames follow the repaint tick of the manual clock.
    auto drawn = [&](auto done) {
        return wait_for([&] {
            cx.advance_clock(20ms + cx.app().last_frame().wall);
            return done();
        });
    };
    ASSERT_TRUE(drawn([&] { return screen().find_first_of("#$") != std::string::npos; })) << screen();
    wait_until_quiet();
    ASSERT_TRUE(native.text_input_area);
    auto const before = *native.text_input_area;
    EXPECT_NEAR(before.size.height, cell.cell_height, 1);
    window->simulate_input("abc");
    EXPECT_TRUE(drawn([&] {
        return std::abs(native.text_input_area->origin.x - (before.origin.x + 3 * cell.cell_width)) < 0.5f;
    })) << native.text_input_area->origin.x << " from " << before.origin.x << screen();
    EXPECT_EQ(native.text_input_area->origin.y, before.origin.y);
}

TEST(LinesAboveText, GroupsDigitsByThrees)
{
    EXPECT_EQ(lines_above_text(1), "\xe2\x96\xb2 1 lines above");
    EXPECT_EQ(lines_above_text(999), "\xe2\x96\xb2 999 lines above");
    EXPECT_EQ(lines_above_text(1000), "\xe2\x96\xb2 1,000 lines above");
    EXPECT_EQ(lines_above_text(1234567), "\xe2\x96\xb2 1,234,567 lines above");
}

// Regression: the badge showed the offset of the previous layout, one scroll behind.
TEST_F(PaneScenario, LinesAboveBadgeShowsTheLiveOffset)
{
    window->simulate_input("seq 1 100");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(wait_for([&] { return screen().find("\n100") != std::string::npos; })) << screen();
    EXPECT_FALSE(window->text_of("lines-above"));

    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& c) {
        auto terminal = p.session()->terminal()->lock();
        terminal->scroll_display(vt::Scroll::delta(3));
        c.notify();
    });
    cx.run_until_parked();
    EXPECT_EQ(window->text_of("lines-above"), "\xe2\x96\xb2 3 lines above");

    // Typing returns the view to the bottom and the badge goes.
    window->simulate_keystrokes("space");
    EXPECT_FALSE(window->text_of("lines-above"));
}

}
}

namespace quorvex::terminal {
namespace {

TEST_F(PaneScenario, CursorBlinksOncePerIntervalAndTypingKeepsItShown)
{
    ASSERT_TRUE(pane.read(cx.app()).core().blink_visible);
    cx.advance_clock(std::chrono::milliseconds(config->cursor.blink_interval));
    EXPECT_FALSE(pane.read(cx.app()).core().blink_visible);
    cx.advance_clock(std::chrono::milliseconds(config->cursor.blink_interval));
    EXPECT_TRUE(pane.read(cx.app()).core().blink_visible);

    cx.advance_clock(std::chrono::milliseconds(config->cursor.blink_interval) - 1ms);
    window->simulate_keystrokes("space"); // just before the flip: it must not come
    cx.advance_clock(1ms);
    EXPECT_TRUE(pane.read(cx.app()).core().blink_visible);
}

// A pane without the focus draws its cursor steady (hollow or solid): its blink timer must stop
// with it, or every unfocused pane of a window keeps waking it twice a second.
TEST_F(PaneScenario, AnUnfocusedPaneDoesNotBlink)
{
    auto const interval = std::chrono::milliseconds(config->cursor.blink_interval);
    ui::FocusHandle elsewhere = ui::FocusHandle::create();
    elsewhere.focus(window->window());
    cx.run_until_parked();
    ASSERT_FALSE(pane.read(cx.app()).focus_handle().is_focused(window->window()));
    cx.advance_clock(interval); // the tick armed while focused ends the blinking
    auto const frames = window->window().frame_count();
    for (int i = 0; i < 3; ++i) {
        cx.advance_clock(interval);
        EXPECT_EQ(window->window().frame_count(), frames) << "tick " << i;
    }
    EXPECT_TRUE(pane.read(cx.app()).core().blink_visible);
    EXPECT_EQ(cx.platform().test_dispatcher().timer_count(), 0u) << "the blink timer still runs";
}

TEST_F(PaneScenario, SteadyCursorDrawsNoFramesWhileTheProgramIsSilent)
{
    auto const interval = std::chrono::milliseconds(config->cursor.blink_interval);
    auto frames = window->window().frame_count();
    cx.advance_clock(interval);
    EXPECT_GT(window->window().frame_count(), frames) << "a blinking cursor repaints";

    window->simulate_input("printf '\\033[2 q'"); // the program asks for a steady block
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(wait_for([&] {
        auto terminal = pane.read(cx.app()).session()->terminal()->lock();
        return !terminal->cursor_style().blinking;
    }));
    // The shell is silent once its next prompt is on the screen; then let the paced repaint of
    // that output be drawn. Its time is what the last frames cost in real time (a frame of a
    // sanitizer build on two busy cores is long), and the reader's word of the prompt may still be
    // on its way: no fixed step of the clock covers both on a loaded machine.
    ASSERT_TRUE(wait_for([&] {
        auto const text = screen();
        auto const line_end = text.find('\n', text.find("2 q'"));
        return line_end + 1 < text.size() && (text[line_end + 1] == '#' || text[line_end + 1] == '$');
    })) << screen();
    frames = wait_until_quiet();
    for (int i = 0; i < 5; ++i) {
        cx.advance_clock(interval);
        EXPECT_EQ(window->window().frame_count(), frames) << "tick " << i;
    }
    EXPECT_TRUE(pane.read(cx.app()).core().blink_visible);
    EXPECT_EQ(cx.platform().test_dispatcher().timer_count(), 0u) << "nothing left to wake the loop";

    // The program asks for blinking again: the timer comes back with the next frame.
    window->simulate_input("printf '\033[1 q'");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(wait_for([&] {
        auto terminal = pane.read(cx.app()).session()->terminal()->lock();
        return terminal->cursor_style().blinking;
    }));
    cx.advance_clock(20ms);
    cx.advance_clock(interval);
    EXPECT_FALSE(pane.read(cx.app()).core().blink_visible);
}

TEST_F(PaneScenario, BlinkPresentsOnlyTheCursorCells)
{
    auto const interval = std::chrono::milliseconds(config->cursor.blink_interval);
    ASSERT_TRUE(wait_for([&] { return screen().find_first_of("$#") != std::string::npos; })) << screen();
    cx.advance_clock(20ms);
    // Flip to the shown phase first, so the flip under test follows a quiet interval.
    if (!pane.read(cx.app()).core().blink_visible)
        cx.advance_clock(interval);
    auto const presented = window->window().presented_frame_count();
    cx.advance_clock(interval);
    ASSERT_FALSE(pane.read(cx.app()).core().blink_visible);
    ASSERT_EQ(window->window().presented_frame_count(), presented + 1);
    auto const& damage = window->native().last_scene->damage;
    ASSERT_TRUE(damage);
    ASSERT_EQ(damage->size(), 1u);
    auto const cell = pane.read(cx.app()).grid_dimensions();
    EXPECT_LE((*damage)[0].size.width, cell.cell_width * 2 + 1) << "one cell, or two for a wide character";
    EXPECT_LE((*damage)[0].size.height, cell.cell_height + 1);
}

// A blink paints the cursor alone (no view renders), over a blank cell and over a character
// (the block's inverted glyph), after typing restarted it and after output moved it; each of
// those frames shows what a full redraw shows.
TEST_F(PaneScenario, BlinkFramesShowWhatAFullRedrawShows)
{
    auto const interval = std::chrono::milliseconds(config->cursor.blink_interval);
    ASSERT_TRUE(wait_for([&] { return screen().find_first_of("$#") != std::string::npos; })) << screen();
    wait_until_quiet();
    auto& w = window->window();
    auto const visible = [&] { return pane.read(cx.app()).core().blink_visible; };
    auto const same_as_full_redraw = [&](char const* when) {
        SCOPED_TRACE(when);
        ui::Scene const drawn = window->scene();
        auto const texts = w.painted_texts().size();
        w.refresh();
        cx.run_until_parked();
        auto const damage = ui::scene_damage(drawn, window->scene());
        ASSERT_TRUE(damage.has_value());
        EXPECT_TRUE(damage->empty());
        EXPECT_EQ(drawn.primitive_count(), window->scene().primitive_count());
        EXPECT_EQ(texts, w.painted_texts().size());
    };
    // Two flips, each painted as a layer alone: one hides the cursor, one shows it.
    auto const blink_twice = [&](char const* where) {
        SCOPED_TRACE(where);
        std::size_t primitives[2] {};
        for (auto& count : primitives) {
            auto const layered = w.layer_frame_count();
            auto const spliced = w.spliced_frame_count();
            // The first tick after a key keeps the cursor shown.
            bool const was = visible();
            for (int tick = 0; tick < 3 && visible() == was; ++tick)
                cx.advance_clock(interval);
            ASSERT_NE(visible(), was);
            EXPECT_EQ(w.layer_frame_count(), layered + 1);
            EXPECT_EQ(w.spliced_frame_count(), spliced);
            count = window->scene().primitive_count();
            same_as_full_redraw(visible() ? "shown" : "hidden");
        }
        EXPECT_NE(primitives[0], primitives[1]) << "the phases look alike";
    };
    blink_twice("after the prompt");

    window->simulate_input("abc");
    ASSERT_TRUE(wait_for([&] { return screen().find("abc") != std::string::npos; })) << screen();
    wait_until_quiet();
    EXPECT_TRUE(visible()) << "typing shows the cursor";
    same_as_full_redraw("after typing");
    window->simulate_keystrokes("left left");
    wait_until_quiet();
    blink_twice("over a character");

    // Output moves the cursor (the shell's echo of a new line) while it is hidden.
    for (int tick = 0; tick < 3 && visible(); ++tick)
        cx.advance_clock(interval);
    ASSERT_FALSE(visible());
    window->simulate_keystrokes("ctrl-u enter");
    wait_until_quiet();
    same_as_full_redraw("moved by output");
    blink_twice("moved by output");
}

// A typed key changes nothing on screen by itself; its echo, the first output after a quiet
// spell, is drawn at once rather than a repaint tick later: one frame per key, no clock advance.
TEST_F(PaneScenario, EchoOfATypedKeyIsDrawnAtOnceInOneFrame)
{
    ASSERT_TRUE(wait_for([&] { return screen().find_first_of("#$") != std::string::npos; })) << screen();
    auto const frames = wait_until_quiet();
    auto const glyphs = window->scene().monochrome_sprites.size();
    // A key shows a cursor that blinked off: that frame of its own is the key's, not a delay.
    bool const cursor_blinked_off = !pane.read(cx.app()).core().blink_visible;
    window->simulate_input("q");
    EXPECT_TRUE(wait_for([&] { return window->scene().monochrome_sprites.size() > glyphs; }))
        << "the echo is never drawn";
    cx.run_until_parked();
    EXPECT_EQ(window->window().frame_count(), frames + (cursor_blinked_off ? 2 : 1));
}

// Output that comes after the last frame is done, a tick after the output before it, is drawn at
// once however long that frame took: the pane tells output that waited behind its own frame (a
// flood) from output that found the main thread idle by when each was sent, not by guessing the
// frame's end from its length (a frame stretched by a loaded machine made every line a flood).
TEST_F(PaneScenario, OutputAfterAFrameIsDrawnAtOnceHoweverLongTheFrameTook)
{
    ASSERT_TRUE(wait_for([&] { return screen().find_first_of("#$") != std::string::npos; })) << screen();
    auto frames = wait_until_quiet();
    for (char const* key : { "q", "w", "e" }) {
        auto const glyphs = window->scene().monochrome_sprites.size();
        window->simulate_input(key);
        EXPECT_TRUE(wait_for([&] { return window->scene().monochrome_sprites.size() > glyphs; }))
            << "the echo of " << key << " is never drawn";
        cx.run_until_parked();
        EXPECT_EQ(window->window().frame_count(), frames + 1) << key;
        frames = window->window().frame_count();
        // A tick of the manual clock, and nothing more: only the real clock saw the frame's length.
        cx.advance_clock(repaint_tick_delay);
        cx.run_until_parked();
        ASSERT_EQ(window->window().frame_count(), frames);
    }
}

// Everything a grid frame draws, as text: quads with their colours, each row's text with where
// its glyphs go and the colours of its runs, and the cursor.
std::string describe(TerminalPane::FrameLayout const& frame)
{
    std::ostringstream out;
    auto const quad = [&](char const* kind, ui::Quad const& q) {
        out << kind << ' ' << q.bounds.origin.x << ',' << q.bounds.origin.y << ' ' << q.bounds.size.width << 'x'
            << q.bounds.size.height << " rgba " << q.background.r << ',' << q.background.g << ','
            << q.background.b << ',' << q.background.a << '\n';
    };
    for (auto const& q : frame.backgrounds)
        quad("bg", q);
    for (auto const& q : frame.overlays)
        quad("overlay", q);
    for (auto const& [row, line, serial] : frame.rows) {
        out << "row " << row << " [" << line->text << "] size " << line->font_size << " glyphs";
        for (auto const& glyph : line->glyphs)
            out << ' ' << glyph.glyph_id << '@' << glyph.x << '+' << glyph.advance;
        out << " runs";
        for (auto const& run : line->runs)
            out << ' ' << run.length << ':' << run.color.r << ',' << run.color.g << ',' << run.color.b
                << (run.underline ? "_" : "") << (run.strikethrough ? "-" : "");
        out << '\n';
    }
    if (frame.cursor)
        out << "cursor " << frame.cursor->x << ',' << frame.cursor->y << ' ' << int(frame.cursor->shape) << '\n';
    return out.str();
}

// Every primitive of a window's scene in paint order, as text.
std::string describe(ui::Scene const& scene)
{
    std::ostringstream out;
    auto const bounds = [&](ui::Bounds const& b) {
        out << ' ' << b.origin.x << ',' << b.origin.y << ' ' << b.size.width << 'x' << b.size.height;
    };
    auto const color = [&](ui::Rgba const& c) { out << " rgba " << c.r << ',' << c.g << ',' << c.b << ',' << c.a; };
    auto const tile = [&](ui::AtlasTile const& t) { out << " tile " << t.texture_id << ':' << t.x << ',' << t.y; };
    for (auto const& batch : scene.batches())
        for (auto i = batch.first; i < batch.first + batch.count; ++i) {
            switch (batch.kind) {
            case ui::PrimitiveKind::Quad:
                out << "quad";
                bounds(scene.quads[i].bounds);
                color(scene.quads[i].background);
                bounds(scene.quads[i].content_mask.bounds);
                break;
            case ui::PrimitiveKind::Underline:
                out << "underline";
                bounds(scene.underlines[i].bounds);
                color(scene.underlines[i].color);
                break;
            case ui::PrimitiveKind::MonochromeSprite:
                out << "glyph";
                bounds(scene.monochrome_sprites[i].bounds);
                color(scene.monochrome_sprites[i].color);
                tile(scene.monochrome_sprites[i].tile);
                bounds(scene.monochrome_sprites[i].content_mask.bounds);
                break;
            case ui::PrimitiveKind::PolychromeSprite:
                out << "colour glyph";
                bounds(scene.polychrome_sprites[i].bounds);
                tile(scene.polychrome_sprites[i].tile);
                break;
            case ui::PrimitiveKind::Shadow:
                out << "shadow";
                bounds(scene.shadows[i].bounds);
                break;
            case ui::PrimitiveKind::Image:
                out << "image";
                bounds(scene.images[i].bounds);
                break;
            }
            out << '\n';
        }
    return out.str();
}

// Rows are laid out once and kept by their content while they stay on screen or move, and the
// window keeps the painting of a row that did not change or move; whatever a frame changes, the
// cached result must draw exactly what a layout and a painting from nothing draw.
TEST_F(PaneScenario, RowsKeptAcrossFramesDrawWhatAFreshLayoutDraws)
{
    ASSERT_TRUE(wait_for([&] { return screen().find_first_of("$#") != std::string::npos; })) << screen();
    wait_until_quiet();
    ui::Bounds bounds { { 0, 0 }, { 800, 480 } };
    auto const layout_frame = [&] {
        TerminalPane::FrameLayout frame;
        pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>&) {
            frame = p.layout_grid(bounds, true, window->window());
        });
        return frame;
    };
    auto const layout = [&] { return describe(layout_frame()); };
    // Backgrounds must sit on the rows of their text: only the rows that say "true" or "inverse"
    // have any.
    auto const rows_of_backgrounds = [](TerminalPane::FrameLayout const& frame) {
        std::set<long> from_quads, from_text;
        for (auto const& q : frame.backgrounds)
            from_quads.insert(std::lround((q.bounds.origin.y - frame.origin.y) / frame.line_height));
        for (auto const& [row, line, serial] : frame.rows)
            if (line->text.find("true") != std::string::npos || line->text.find("inverse") != std::string::npos)
                from_text.insert(static_cast<long>(row));
        return from_quads == from_text;
    };
    auto const* session = pane.read(cx.app()).session();
    auto const feed = [&](std::string_view bytes) {
        auto terminal = session->terminal()->lock();
        vt::Processor processor;
        processor.advance(*terminal, bytes);
    };
    using Apply = std::function<void(TerminalPane&, ui::Context<TerminalPane>&)>;
    struct Change {
        char const* name;
        Apply apply;
        char const* drawn = ""; // what the frame must hold, beside matching a fresh layout
    };
    auto const other_theme = [&] {
        auto colors = config->colors;
        colors.background = "#102030";
        colors.foreground = "#e0d0c0";
        return std::make_shared<config::Theme>(config::theme::build_theme(colors, std::nullopt));
    }();
    Change const changes[] = {
        { "ColouredRows", [&](auto&, auto&) {
              feed("\x1b[2J\x1b[H");
              for (int r = 0; r < 30; ++r)
                  feed("\x1b[38;5;" + std::to_string(16 + r) + "mrow " + std::to_string(r)
                       + " \x1b[48;2;" + std::to_string(r * 8) + ";40;90mtrue\x1b[0m e\xcc\x81 \x1b[4:3;58;5;9mcurl\x1b[0m\r\n");
          } },
        { "OneCell", [&](auto&, auto&) { feed("\x1b[3;1HX"); } },
        { "Marks", [&](auto&, auto&) { feed("\x1b[5;1Ha\xcc\x81\x1b[4;58;5;1mu\x1b[0m"); } },
        // Only the side table differs: another mark, another underline colour.
        { "OtherMarks", [&](auto&, auto&) { feed("\x1b[5;1Ha\xcc\x80\x1b[4;58;5;2mu\x1b[0m"); }, "[\x61\xcc\x80" },
        // Edits a row must not survive as its old layout: an erase, a wide character cut in
        // half, a colour alone.
        { "Erased", [&](auto&, auto&) { feed("\x1b[6;4H\x1b[K\x1b[7;1H\x1b[3X"); } },
        { "WideOverwritten", [&](auto&, auto&) { feed("\x1b[8;1H\xe4\xb8\x80\xe4\xb8\x80\x1b[8;2Hx"); }, "[\x20x\xe4\xb8\x80" },
        { "StyleOnly", [&](auto&, auto&) { feed("\x1b[9;1H\x1b[38;5;200mr\x1b[0m"); } },
        { "Scrolled", [&](auto&, auto&) { feed("\x1b[40;1H\r\n\r\n\r\nnew line\x1b[7m inverse\x1b[0m\r\n"); } },
        { "ScrollbackView", [&](auto& p, auto&) { p.session()->terminal()->lock()->scroll_display({ vt::Scroll::Kind::Delta, 5 }); } },
        { "Selection", [&](auto& p, auto&) {
              auto terminal = p.session()->terminal()->lock();
              vt::Selection selection(vt::SelectionType::Simple, { vt::Line { 2 }, vt::Column { 3 } }, vt::Side::Left);
              selection.update({ vt::Line { 4 }, vt::Column { 6 } }, vt::Side::Right);
              terminal->set_selection(selection);
          }, "overlay" },
        { "SelectionGone", [&](auto& p, auto&) { p.session()->terminal()->lock()->set_selection(std::nullopt); } },
        { "BackAtTheBottom", [&](auto& p, auto&) { p.session()->terminal()->lock()->scroll_display({ vt::Scroll::Kind::Bottom, 0 }); } },
        { "Resized", [&](auto&, auto&) { bounds.size.width = 640; bounds.size.height = 400; } },
        { "Moved", [&](auto&, auto&) { bounds.origin = { 30, 12 }; } },
        { "FontSize", [&](auto& p, auto& c) { p.adjust_font_size(2, c); } },
        { "Theme", [&](auto& p, auto& c) { p.apply_config(config, other_theme, c); } },
    };
    layout();
    std::size_t copied = 0, reused = 0;
    for (auto const& change : changes) {
        SCOPED_TRACE(change.name);
        pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) { change.apply(p, c); });
        // The window's frames after the change, then after one cell changed (three times, so
        // that a frame starts over the storage of one that held the same rows) and after a line
        // scrolled the screen: each with the rows it kept from the frames before, against a
        // frame painted whole.
        auto const draw = [&] {
            pane.update(cx.app(), [&](TerminalPane&, ui::Context<TerminalPane>& c) { c.notify(); });
            cx.run_until_parked();
        };
        draw();
        for (auto const* before : { "\x1b[2;60Hw", "\x1b[2;60Hv" }) {
            feed(before);
            draw();
        }
        for (auto const* next : { "\x1b[2;60Hy", "\x1b[60;1H\r\n" }) {
            feed(next);
            draw();
            auto const kept = describe(window->scene());
            copied += window->window().kept_copied_count();
            reused += window->window().kept_reused_count();
            window->window().refresh();
            cx.run_until_parked();
            EXPECT_EQ(window->window().kept_copied_count(), 0u);
            EXPECT_EQ(kept, describe(window->scene())) << "after " << testing::PrintToString(std::string(next));
        }
        layout(); // the first frame after a change
        feed("\x1b[1;70Hz"); // and one more change the cached rows must carry over
        auto const frame = layout_frame();
        EXPECT_TRUE(rows_of_backgrounds(frame)) << describe(frame);
        auto const cached = describe(frame);
        pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) { p.adjust_font_size(0, c); });
        EXPECT_EQ(cached, layout());
        EXPECT_NE(cached.find(change.drawn), std::string::npos) << cached;
    }
    EXPECT_GT(copied, 0u) << "no frame kept a row's painting";
    EXPECT_GT(reused, 0u) << "every kept row was copied, none left in place";
}

// Every glyph a scene draws with the pixels of its tile, so that scenes drawn over different
// atlases compare by what they show rather than by where their tiles sit.
std::string glyphs_drawn(ui::Scene const& scene, ui::test::TestAtlas const& atlas)
{
    std::ostringstream out;
    auto const glyph = [&](ui::Bounds const& b, ui::AtlasTile const& tile) {
        out << b.origin.x << ',' << b.origin.y << ' ' << b.size.width << 'x' << b.size.height << " pixels ";
        if (auto const* pixels = atlas.tile_pixels(tile))
            out << std::hash<std::string_view> {}({ reinterpret_cast<char const*>(pixels->pixels.data()), pixels->pixels.size() });
        else
            out << "none";
    };
    for (auto const& s : scene.monochrome_sprites) {
        out << "glyph ";
        glyph(s.bounds, s.tile);
        out << " rgba " << s.color.r << ',' << s.color.g << ',' << s.color.b << ',' << s.color.a << '\n';
    }
    for (auto const& s : scene.polychrome_sprites) {
        out << "colour glyph ";
        glyph(s.bounds, s.tile);
        out << '\n';
    }
    return out.str();
}

// A row shaped again after a change starts from the sprites its last line found, for the
// glyphs that are the same at the same place. Whatever else changed (the glyph, its face, its
// neighbours' shaping, the size, the atlas), the window must show what looking every glyph up
// afresh shows: that is a whole repaint over an empty atlas.
TEST_F(PaneScenario, GlyphsARowTakesFromItsLastLineDrawWhatFreshLookupsDraw)
{
    ASSERT_TRUE(wait_for([&] { return screen().find_first_of("$#") != std::string::npos; })) << screen();
    wait_until_quiet();
    auto const* session = pane.read(cx.app()).session();
    auto const feed = [&](std::string_view bytes) {
        auto terminal = session->terminal()->lock();
        vt::Processor processor;
        processor.advance(*terminal, bytes);
    };
    auto const draw = [&] {
        pane.update(cx.app(), [&](TerminalPane&, ui::Context<TerminalPane>& c) { c.notify(); });
        cx.run_until_parked();
    };
    auto& native = window->native();
    // Columns: n 1-4, a 6-9, bold a 11-14, italic a 16-19, e with a mark 21, x 23, a wide
    // character 25-26, "tail" 28-31.
    feed("\x1b[2J\x1b[H");
    for (int r = 0; r < 8; ++r)
        feed("nnnn aaaa \x1b[1maaaa\x1b[0m \x1b[3maaaa\x1b[0m e\xcc\x81 x \xe4\xb8\x80 tail\r\n");
    draw();
    using Apply = std::function<void(TerminalPane&, ui::Context<TerminalPane>&)>;
    auto const cell = [&](char const* bytes) -> Apply { return [&feed, bytes](auto&, auto&) { feed(bytes); }; };
    struct Change {
        char const* name;
        Apply apply;
    };
    Change const changes[] = {
        { "AnotherLetter", cell("\x1b[3;2Hu") },
        { "AnotherColour", cell("\x1b[3;7H\x1b[31ma\x1b[0m") },
        { "BoldFace", cell("\x1b[3;8H\x1b[1ma\x1b[0m") },
        { "RegularFace", cell("\x1b[3;12Ha") },
        { "ItalicFace", cell("\x1b[3;13H\x1b[3ma\x1b[0m") },
        // A glyph more or less before the rest of the row moves every later one down the list.
        { "MarkAdded", cell("\x1b[3;2Hn\xcc\x88") },
        { "MarkRemoved", cell("\x1b[3;21He") },
        { "WideOverNarrow", cell("\x1b[3;23H\xe4\xb8\x80") },
        { "NarrowOverWide", cell("\x1b[3;25Hz") },
        { "AtlasReplaced", [&](auto&, auto&) {
              native.replace_atlas();
              feed("\x1b[3;29Hq");
          } },
        { "Larger", [&](auto& p, auto& c) {
              p.adjust_font_size(1, c);
              feed("\x1b[3;30Hk");
          } },
        { "Smaller", [&](auto& p, auto& c) {
              p.adjust_font_size(-2, c);
              feed("\x1b[4;30Hk");
          } },
    };
    for (auto const& change : changes) {
        SCOPED_TRACE(change.name);
        pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) { change.apply(p, c); });
        draw();
        auto const kept = glyphs_drawn(window->scene(), *native.atlas);
        native.replace_atlas();
        window->window().refresh();
        cx.run_until_parked();
        EXPECT_EQ(kept, glyphs_drawn(window->scene(), *native.atlas));
    }
}

TEST_F(PaneScenario, SettingsApplyToTheRunningTerminal)
{
    window->simulate_input("seq 1 200");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(wait_for([&] { return screen().find("\n200") != std::string::npos; }));
    auto smaller = std::make_shared<config::Config>(*config);
    smaller->shell.scrollback = 10;
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) { p.apply_config(smaller, theme, c); });
    auto terminal = pane.read(cx.app()).session()->terminal()->lock();
    EXPECT_LE(terminal->history_size(), 10u); // trimmed at once
    EXPECT_EQ(terminal->options().scrollback_lines, 10u);
}

}
}


namespace quorvex::terminal {
namespace {

// Output that scrolls the screen is shown by copying the rows it moved: the pane reports the
// move, unless something drawn over the rows does not move with them or everything changes.
TEST_F(PaneScenario, ScrolledOutputIsReportedAsMovedRowsUnlessTheyCannotBeCopied)
{
    ASSERT_TRUE(wait_for([&] { return screen().find_first_of("#$") != std::string::npos; })) << screen();
    wait_until_quiet();
    auto const cell = pane.read(cx.app()).grid_dimensions();
    // Prints `count` lines at the bottom of the screen (as a program's output does), after
    // `before` changed the terminal or the pane, and draws the next frame.
    auto scroll = [&](int count, std::function<void(vt::Terminal&)> const& before = {}) {
        pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) {
            auto terminal = p.session()->terminal()->lock();
            if (before) before(*terminal);
            terminal->goto_line(vt::Line { static_cast<std::int32_t>(terminal->screen_lines()) - 1 });
            for (int i = 0; i < count; ++i) {
                terminal->input_ascii("output line");
                terminal->carriage_return();
                terminal->linefeed();
            }
            c.notify();
        });
        cx.run_until_parked();
        return window->native().last_scene->move;
    };

    auto const one = scroll(1);
    ASSERT_TRUE(one) << "a line of output moves the rows above it";
    EXPECT_EQ(one->distance, -cell.cell_height);
    EXPECT_EQ(one->area.size.height, static_cast<float>(cell.rows) * cell.cell_height);
    auto const three = scroll(3);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->distance, -3 * cell.cell_height);

    EXPECT_FALSE(scroll(1, [](vt::Terminal& t) {
        vt::Selection selection(vt::SelectionType::Simple, { vt::Line { 2 }, vt::Column { 0 } }, vt::Side::Left);
        selection.update({ vt::Line { 4 }, vt::Column { 5 } }, vt::Side::Right);
        t.set_selection(selection);
    })) << "a selection stays on its cells";
    scroll(1, [](vt::Terminal& t) { t.clear_selection(); });
    ASSERT_TRUE(scroll(1));
    EXPECT_FALSE(scroll(1, [](vt::Terminal& t) { t.scroll_display(vt::Scroll::delta(3)); }))
        << "a view of the history does not follow the output";
    scroll(1, [](vt::Terminal& t) { t.scroll_display(vt::Scroll::bottom()); });
    ASSERT_TRUE(scroll(1));
    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& c) { p.adjust_font_size(2, c); });
    EXPECT_FALSE(scroll(1)) << "another cell size draws everything";
}

}
}
