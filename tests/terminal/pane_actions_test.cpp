// The pane's own actions under the ui test back end, reached through their default keys: the keys
// are bound in the window's "Root" context, and the action must reach the focused pane, which runs
// a real /bin/sh on a pseudo-terminal.
#include "pane_scenario.hpp"

#include "terminal/foreground.hpp"

#include "keymap/bind.hpp"
#include "keymap/registration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;

class PaneActions : public ::testing::Test {
protected:
    PaneActions()
    {
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap(config::KeymapConfig {}));
        config = test::plain_sh_config();
        theme = test::theme_for(*config);
        PaneOptions options { config, theme, "/tmp", std::nullopt, nullptr };
        // Search steps read in the smallest slices: every search here goes through them.
        options.search_slice = {};
        pane = TerminalPane::create(cx.app(), std::move(options));
        toasts = cx.app().subscribe_raw<TerminalPaneEvent>(pane.id(), [this](TerminalPaneEvent const& e, ui::App&) {
            if (auto const* toast = std::get_if<pane_event::ShowToast>(&e))
                shown.push_back(toast->message);
            return true;
        });
        window.emplace(test::open_pane_window(cx, pane, test::Frame::Root));
        cx.run_until_parked();
        // Keys typed before the shell's first prompt are echoed ahead of it, and what the command
        // prints then follows the prompt on its line: the tests type once the prompt is there.
        EXPECT_TRUE(test::wait_for(cx, [&] { return screen().find_first_not_of(" \n") != std::string::npos; }));
    }

    TerminalPane const& view() { return pane.read(cx.app()); }

    template<typename F>
    decltype(auto) locked(F&& f)
    {
        auto terminal = view().session()->terminal()->lock();
        return f(*terminal);
    }

    std::string screen() { return test::screen_text(view()); }

    // The screen row whose text starts with `text` (long lines wrap, so the screen text's line
    // breaks do not count rows).
    float row_starting(std::string_view text)
    {
        return locked([&](vt::Terminal& t) {
            for (std::int32_t line = 0; line < static_cast<std::int32_t>(t.screen_lines()); ++line)
                if (t.bounds_to_string({ vt::Line { line }, vt::Column { 0 } }, { vt::Line { line }, t.last_column() }).starts_with(text))
                    return static_cast<float>(line);
            ADD_FAILURE() << "no row starts with " << text;
            return 0.0f;
        });
    }

    // The window point at the middle of a screen cell.
    ui::Point cell_centre(float row, int column)
    {
        auto const& g = *view().geometry();
        return ui::Point { g.bounds.origin.x + config->window.padding.x + (static_cast<float>(column) + 0.5f) * g.cell_width,
                           g.bounds.origin.y + config->window.padding.y + (row + 0.5f) * g.cell_height };
    }

    template<typename F>
    bool wait_for(F done)
    {
        return test::wait_for(cx, std::move(done));
    }

    // Types a command and waits until `shown` appears on the screen.
    void run(std::string_view command, std::string_view shown_text)
    {
        window->simulate_input(command);
        window->simulate_keystrokes("enter");
        ASSERT_TRUE(wait_for([&] { return screen().find(shown_text) != std::string::npos; })) << screen();
    }

    // Prints `setup` with printf, then runs cat, which first prints `marker`; acts, types "x" and
    // returns what the terminal echoed of cat's input up to that x (ESC shows as ^[). Ends cat
    // and waits for the shell again.
    std::string cat_echo(std::string const& setup, std::string const& marker, std::function<void()> const& act)
    {
        // The marker comes from the process that becomes cat, so the control+c below reaches cat.
        // Written at once, not typed: the keys are not what the callers test, and typing them
        // one by one is slow. The quotes inside the marker keep the command line from showing it,
        // even where the line wraps.
        auto const command = "clear; printf '" + setup + "'; sh -c 'echo \"" + marker.substr(0, 1) + "\""
            + marker.substr(1) + "; exec cat'\r";
        pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>&) { p.write_input(command); });
        // A marker of its own for each call, so the screen of the one before cannot satisfy this.
        auto const shown = marker + "\n";
        if (!wait_for([&] { return screen().find(shown) != std::string::npos; })) {
            ADD_FAILURE() << "cat did not start: " << screen();
            return {};
        }
        act();
        window->simulate_input("x");
        std::string echo;
        EXPECT_TRUE(wait_for([&] {
            auto const text = screen();
            auto const from = text.find(shown) + shown.size();
            echo = text.substr(from, text.find('\n', from) - from);
            while (!echo.empty() && echo.back() == ' ')
                echo.pop_back();
            return !echo.empty() && echo.back() == 'x';
        })) << screen();
        window->simulate_keystrokes("ctrl-c");
        // The next command must reach the shell, not a cat that has not died yet.
        EXPECT_TRUE(wait_for([&] {
            auto const front = foreground_process(view().session()->master_fd());
            return front && is_shell_process(front->name);
        }));
        return echo;
    }

    // Numbers 1 to 60: more lines than the screen holds.
    void fill_scrollback()
    {
        run("seq 1 60", "\n60\n");
        // The prompt that follows, so nothing more arrives while the test reads the screen.
        ASSERT_TRUE(wait_for([&] {
            auto const text = screen();
            auto const at = text.find("\n60\n");
            return at + 4 < text.size() && text[at + 4] != '\n';
        })) << screen();
        ASSERT_GT(locked([](vt::Terminal& t) { return t.history_size(); }), 0u);
    }

    std::optional<std::string>& clipboard() { return cx.platform().clipboard; }

    ui::test::TestAppContext cx;
    std::shared_ptr<config::Config const> config;
    std::shared_ptr<config::Theme const> theme;
    ui::Entity<TerminalPane> pane;
    std::vector<std::string> shown;
    ui::Subscription toasts;
    std::optional<ui::test::TestWindow> window;
};

TEST_F(PaneActions, SelectAllAndCopyTakeScrollbackAndScreenLineByLine)
{
    fill_scrollback();
    clipboard() = "before";
    window->simulate_keystrokes("ctrl-shift-c");
    EXPECT_EQ(clipboard(), "before") << "copy without a selection keeps the clipboard";

    window->simulate_keystrokes("ctrl-shift-a");
    EXPECT_EQ(clipboard(), "before") << "select all copies nothing by itself";
    window->simulate_keystrokes("ctrl-shift-c");
    ASSERT_TRUE(clipboard());
    std::string expected = "seq 1 60\n";
    for (int i = 1; i <= 60; ++i)
        expected += std::to_string(i) + "\n";
    EXPECT_NE(clipboard()->find(expected), std::string::npos) << *clipboard();
    auto const all = locked([](vt::Terminal& t) {
        return t.bounds_to_string({ t.topmost_line(), vt::Column { 0 } }, { t.bottommost_line(), t.last_column() });
    });
    EXPECT_EQ(clipboard(), all + "\n") << "every line held, from the oldest";
}

TEST_F(PaneActions, PasteSendsClipboardTextUnlessInCopyMode)
{
    run("printf '\\033[?2004h'; echo rea''dy", "\nready");
    ASSERT_TRUE(wait_for([&] { return locked([](vt::Terminal& t) { return t.has_mode(vt::Mode::BracketedPaste); }); }));

    clipboard() = std::nullopt; // an image only: no text entry
    window->simulate_keystrokes("ctrl-shift-v");
    clipboard() = "in copy mode";
    window->simulate_keystrokes("ctrl-w [");
    ASSERT_TRUE(view().copy_mode());
    window->simulate_keystrokes("ctrl-shift-v");
    window->simulate_keystrokes("ctrl-w [");
    ASSERT_FALSE(view().copy_mode());

    // The terminal echoes ESC as ^[, so the markers show around the pasted lines.
    clipboard() = "pas''ted\nsecond";
    window->simulate_keystrokes("ctrl-shift-v");
    EXPECT_TRUE(wait_for([&] { return screen().find("^[[201~") != std::string::npos; })) << screen();
    auto const text = screen();
    EXPECT_NE(text.find(" ^[[200~pas''ted"), std::string::npos) << text;
    EXPECT_NE(text.find("second^[[201~"), std::string::npos) << text;
    EXPECT_EQ(text.find("in copy mode"), std::string::npos) << text;
}

TEST_F(PaneActions, ClearScrollbackKeepsTheScreen)
{
    fill_scrollback();
    window->simulate_keystrokes("ctrl-shift-k");
    EXPECT_EQ(locked([](vt::Terminal& t) { return t.history_size(); }), 0u);
    EXPECT_NE(screen().find("\n60\n"), std::string::npos) << screen();
}

// The first key of a query that reaches the top read the whole history before answering; an open
// bar reads it while it waits for that key.
TEST_F(PaneActions, AnOpenSearchBarReadsTheHistoryBeforeTheFirstKey)
{
    run("seq 1 700", "\n700\n");
    auto const whole_blocks = locked([](vt::Terminal& t) { return t.history_size(); }) / vt::SearchIndex::block_rows;
    ASSERT_GE(whole_blocks, 2u);
    window->simulate_keystrokes("ctrl-shift-f");
    ASSERT_TRUE(view().search().is_open());
    for (int i = 0; i < 200 && view().search().bar->index.kept_blocks() < whole_blocks; ++i) {
        cx.advance_clock(20ms);
        cx.run_until_parked();
    }
    EXPECT_EQ(view().search().bar->index.kept_blocks(), whole_blocks);
    window->simulate_input("7");
    EXPECT_TRUE(view().search().bar->current);
}

TEST_F(PaneActions, SearchOpensFindsAndClosesWithItsMatch)
{
    fill_scrollback();
    window->simulate_keystrokes("ctrl-alt-c");
    EXPECT_TRUE(view().search().case_sensitive) << "with the bar closed only the option flips";
    EXPECT_FALSE(view().search().is_open());
    window->simulate_keystrokes("ctrl-alt-c");

    window->simulate_keystrokes("ctrl-shift-f");
    ASSERT_TRUE(view().search().is_open());
    EXPECT_EQ(window->text_of("search-hint"), "type to search");
    window->simulate_input("5");
    // Backward from the end of the screen the nearest 5 is the one of 59.
    auto line_of_match = [&] {
        auto const current = view().search().bar->current;
        if (!current)
            return std::string("none");
        return locked([&](vt::Terminal& t) {
            return t.bounds_to_string({ current->start.line, vt::Column { 0 } }, { current->start.line, t.last_column() });
        });
    };
    EXPECT_EQ(line_of_match(), "59");
    EXPECT_EQ(view().selection_text(), "5");
    EXPECT_EQ(window->text_of("search-query"), "/5");

    window->simulate_keystrokes("enter");
    EXPECT_EQ(line_of_match(), "58") << "enter walks to older matches";
    window->simulate_keystrokes("shift-enter");
    EXPECT_EQ(line_of_match(), "59") << "shift-enter to newer ones";

    window->simulate_keystrokes("ctrl-alt-r");
    window->simulate_input("(");
    EXPECT_TRUE(view().search().bar->invalid);
    EXPECT_EQ(window->text_of("search-hint"), "invalid pattern");
    window->simulate_keystrokes("ctrl-alt-r");
    EXPECT_FALSE(view().search().bar->invalid) << "toggling an option searches again";
    EXPECT_EQ(window->text_of("search-hint"), "no match");

    window->simulate_keystrokes("ctrl-shift-f");
    EXPECT_FALSE(view().search().is_open());
    EXPECT_FALSE(view().selection_text());
    EXPECT_FALSE(window->text_of("search-bar"));
}

// A key whose match lies far up a long history shows "searching…" in its own frame and reads
// the rest on later turns; keys that arrive before the rest is read (all of them here, delivered
// without a turn between) end where the same keys end when every step reads the whole buffer: a
// key typed starts the step again, Return and Shift+Return step on from its match.
TEST_F(PaneActions, SearchReadInSlicesEndsWhereAWholeSearchEnds)
{
    // The command line shows "\146ar", never "far": the needles' only copies are 3000 rows up.
    run("printf '\\146ar-needle %s\\n' 1 2 3; seq 1 3000", "\n3000\n");
    struct Case {
        char const* name;
        std::vector<std::string_view> keys;
        bool searching_after_first_key;
    };
    Case const cases[] = {
        { "a far match", { "f" }, true },
        { "keys typed while searching", { "f", "a", "r" }, true },
        { "return while searching", { "f", "a", "r", "enter", "enter" }, true },
        { "shift-return while searching", { "f", "a", "r", "shift-enter" }, true },
        { "no match anywhere", { "z", "q" }, true },
        { "a match near the view", { "2", "9", "9", "8" }, false },
    };
    auto press = [&](std::string_view key) {
        ui::Keystroke keystroke;
        if (key.size() == 1) {
            keystroke.key = std::string(key);
            keystroke.key_char = std::string(key);
        } else {
            keystroke = *ui::Keystroke::parse(key);
        }
        // Straight to the window, without running what the key leaves for later turns.
        window->native().handler.on_input(ui::KeyDownEvent { keystroke, false });
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        window->simulate_keystrokes("ctrl-shift-f");
        ASSERT_TRUE(view().search().is_open());
        press(c.keys.front());
        if (window->window().needs_frame())
            window->native().handler.on_request_frame();
        EXPECT_EQ(view().search().bar->searching(), c.searching_after_first_key);
        if (c.searching_after_first_key) {
            EXPECT_EQ(window->text_of("search-hint"), "searching\xe2\x80\xa6");
        }
        for (std::size_t i = 1; i < c.keys.size(); ++i)
            press(c.keys[i]);
        cx.run_until_parked();
        ASSERT_FALSE(view().search().bar->searching());
        auto const sliced = view().search().bar->current;

        // The same keys, each step reading the whole buffer.
        PaneSearch whole;
        whole.bar = SearchBar {};
        locked([&](vt::Terminal& t) {
            for (auto key : c.keys) {
                if (key == "enter" || key == "shift-enter") {
                    search_step(whole, t, key == "enter" ? vt::Direction::Left : vt::Direction::Right, SearchFrom::CurrentMatch);
                } else {
                    whole.bar->query += key;
                    whole.bar->current.reset();
                    search_step(whole, t, vt::Direction::Left, SearchFrom::Origin);
                }
            }
            return 0;
        });
        EXPECT_EQ(sliced, whole.bar->current);
        EXPECT_EQ(window->text_of("search-hint"), sliced ? "\xe2\x8f\x8e older  \xe2\x87\xa7\xe2\x8f\x8e newer  esc" : "no match");
        window->simulate_keystrokes("escape");
        ASSERT_FALSE(view().search().is_open());
    }

    // Closing the bar drops the step being read: nothing selects its match later.
    window->simulate_keystrokes("ctrl-shift-f");
    press("f");
    ASSERT_TRUE(view().search().bar->searching());
    press("escape");
    cx.run_until_parked();
    EXPECT_FALSE(view().search().is_open());
    EXPECT_FALSE(view().selection_text());
}

TEST_F(PaneActions, CopyModeEntersLeavesAndYanks)
{
    run("echo mark''er", "\nmarker\n");
    window->simulate_keystrokes("ctrl-w [");
    ASSERT_TRUE(view().copy_mode());
    EXPECT_EQ(window->text_of("copy-mode-badge"), "-- COPY --");
    window->simulate_keystrokes("3");
    EXPECT_EQ(window->text_of("copy-mode-badge"), "-- COPY -- 3");

    window->simulate_keystrokes("ctrl-w [");
    EXPECT_FALSE(view().copy_mode());
    EXPECT_FALSE(locked([](vt::Terminal& t) { return t.has_mode(vt::Mode::ViMode); }));

    window->simulate_keystrokes("ctrl-w [");
    window->simulate_keystrokes("k y y");
    EXPECT_EQ(clipboard(), "marker\n");
    EXPECT_FALSE(view().copy_mode()) << "yy leaves copy mode";
    EXPECT_FALSE(view().selection_text());
    EXPECT_TRUE(shown.empty());

    // A "?" prompt: typing searches backward from the vi cursor, Enter moves the cursor onto the
    // match and keeps the pattern for n.
    auto const prompt = locked([](vt::Terminal& t) { return t.cursor_point(); });
    window->simulate_keystrokes("ctrl-w [");
    window->simulate_input("?");
    ASSERT_TRUE(view().search().is_open());
    window->simulate_input("mark");
    EXPECT_EQ(window->text_of("search-query"), "?mark");
    EXPECT_EQ(window->text_of("search-hint"), "\xe2\x8f\x8e go  esc");
    window->simulate_keystrokes("enter");
    EXPECT_FALSE(view().search().is_open());
    EXPECT_TRUE(view().copy_mode());
    EXPECT_EQ(locked([](vt::Terminal& t) { return t.vi_cursor(); }), (vt::Point { prompt.line - 1, vt::Column { 0 } }));
    window->simulate_keystrokes("n");
    auto const cursor = locked([](vt::Terminal& t) { return t.vi_cursor(); });
    EXPECT_EQ(cursor.line, prompt.line - 2) << "n after ? goes on to the older line";
    EXPECT_GT(cursor.column.value, 0u);
}

// Typing a "?" query whose match lies above the screen scrolls there, but shows no selection
// from the vi cursor to the match and no visual badge.
TEST_F(PaneActions, CopyModePromptMatchOffScreenSelectsNothing)
{
    fill_scrollback();
    window->simulate_keystrokes("ctrl-w [");
    window->simulate_input("?");
    window->simulate_input("12");
    EXPECT_GT(locked([](vt::Terminal& t) { return t.display_offset(); }), 0u) << "the view moves to the match";
    EXPECT_FALSE(view().selection_text());
    EXPECT_EQ(window->text_of("copy-mode-badge"), "-- COPY --");
    window->simulate_keystrokes("enter");
    auto const cursor = locked([](vt::Terminal& t) {
        auto const at = t.vi_cursor();
        return t.bounds_to_string({ at.line, vt::Column { 0 } }, { at.line, t.last_column() });
    });
    EXPECT_EQ(cursor, "12");
    EXPECT_FALSE(view().selection_text());
}

// Control over a word underlines links: an OSC 8 web link (with its URL as the label), an
// existing directory; an OSC 8 file:// link is no link at all. Releasing control clears it, and
// control+click on the directory asks to open it.
TEST_F(PaneActions, LinksUnderThePointerWithControl)
{
    run("printf '\\033]8;;https://ex.com/p\\033\\\\web\\033]8;;\\033\\\\ \\033]8;;file:///etc/passwd\\033\\\\file\\033]8;;\\033\\\\ /tmp\\n'",
        "\nweb file /tmp");
    // The links' row is the one above the prompt that followed (the long command wraps).
    auto const row = static_cast<float>(locked([](vt::Terminal& t) { return t.cursor_point().line.value; }) - 1);
    auto const at = [&](int column) { return cell_centre(row, column); };
    ui::Modifiers ctrl;
    ctrl.control = true;
    window->simulate_mouse_move(at(1), std::nullopt, ctrl);
    ASSERT_TRUE(view().hovered_link());
    EXPECT_EQ(view().hovered_link()->start, 0u);
    EXPECT_EQ(view().hovered_link()->end, 3u);
    EXPECT_EQ(view().hovered_link_label(), "https://ex.com/p");
    EXPECT_EQ(window->text_of("link-label"), "https://ex.com/p");
    window->simulate_mouse_move(at(5), std::nullopt, ctrl);
    EXPECT_FALSE(view().hovered_link()) << "file:// is not a link";
    window->simulate_mouse_move(at(10), std::nullopt, ctrl);
    ASSERT_TRUE(view().hovered_link());
    EXPECT_EQ(view().hovered_link()->start, 9u);
    EXPECT_FALSE(view().hovered_link_label());
    window->simulate_modifiers({});
    EXPECT_FALSE(view().hovered_link());

    std::vector<TerminalPaneEvent> events;
    auto subscription = cx.app().subscribe_raw<TerminalPaneEvent>(pane.id(), [&](TerminalPaneEvent const& e, ui::App&) {
        events.push_back(e);
        return true;
    });
    window->simulate_click(at(10), ui::MouseButton::Left, ctrl);
    cx.run_until_parked();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], TerminalPaneEvent(pane_event::OpenDirectory { "/tmp" }));
    EXPECT_FALSE(view().selection_text()) << "a control+click selects nothing";
}

// Whether a printed path exists is looked up on the pool, never by the main thread (the path may
// lie on a hung mount): the underline comes when the answer lands, an answer for a word the
// pointer has left shows nothing, and a control+click before any answer opens once it lands.
TEST_F(PaneActions, PathLinksWaitForTheLookOnThePool)
{
    run("printf '/tmp plain /usr /etc\\n'", "\n/tmp plain /usr /etc");
    auto const row = row_starting("/tmp plain");
    auto const at = [&](int column) { return cell_centre(row, column); };
    ui::Modifiers ctrl;
    ctrl.control = true;
    auto move = [&](int column) {
        auto const point = at(column);
        pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) {
            p.on_mouse_move(ui::MouseMoveEvent { point, std::nullopt, ctrl }, c);
        });
    };
    move(1);
    EXPECT_FALSE(view().hovered_link()) << "no answer yet";
    cx.run_until_parked();
    ASSERT_TRUE(view().hovered_link());
    EXPECT_EQ(view().hovered_link()->end, 4u);

    window->simulate_modifiers({});
    move(13);
    move(6);
    cx.run_until_parked();
    EXPECT_FALSE(view().hovered_link()) << "the answer for /usr came after the pointer left it";

    std::vector<TerminalPaneEvent> events;
    auto subscription = cx.app().subscribe_raw<TerminalPaneEvent>(pane.id(), [&](TerminalPaneEvent const& e, ui::App&) {
        events.push_back(e);
        return true;
    });
    window->simulate_mouse_move(at(17), std::nullopt, {});
    window->simulate_mouse_down(at(17), ui::MouseButton::Left, ctrl);
    window->simulate_mouse_up(at(17), ui::MouseButton::Left, ctrl);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], TerminalPaneEvent(pane_event::OpenDirectory { "/etc" }));
}

// The overlays over the grid: the waiting startup command's badge; the hovered link's label,
// 0.25 rem from the pane's corner in the badges' dim colour and drawn below the startup badge;
// the visual bell's flash over the whole pane until its end.
TEST_F(PaneActions, StartupBadgeLinkLabelAndBellFlash)
{
    run("printf '\\033]8;;https://ex.com/p\\033\\\\web\\033]8;;\\033\\\\\\n'", "\nweb\n");
    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& c) {
        p.set_startup_command(PaneStartupCommand { "make watch", OnExit::Restart }, c);
        p.arm_startup_command(std::chrono::hours(1), c);
    });
    cx.run_until_parked();
    EXPECT_EQ(window->text_of("startup-badge"), "\u25b8 make watch");

    ui::Modifiers ctrl;
    ctrl.control = true;
    window->simulate_mouse_move(cell_centre(row_starting("web"), 1), std::nullopt, ctrl);
    ASSERT_EQ(window->text_of("link-label"), "https://ex.com/p");
    auto const& texts = window->window().painted_texts();
    auto const find = [&](std::string_view text) {
        return std::find_if(texts.begin(), texts.end(), [&](auto const& t) { return t.text == text; });
    };
    auto const label = find("https://ex.com/p");
    auto const badge = find("\u25b8 make watch");
    ASSERT_NE(badge, texts.end());
    EXPECT_LT(label, badge);
    EXPECT_EQ(label->color, badge->color);
    auto const pane_bounds = *window->bounds_of("terminal-pane");
    auto const box = *window->bounds_of("link-label");
    EXPECT_FLOAT_EQ(box.origin.x - pane_bounds.origin.x, 4.0f);
    EXPECT_FLOAT_EQ(pane_bounds.bottom() - box.bottom(), 4.0f);

    auto settings = std::make_shared<config::Config>(*config);
    settings->bell = config::BellMode::Visual;
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) { p.apply_config(settings, theme, c); });
    window->simulate_input("printf '\\a'");
    window->simulate_keystrokes("enter");
    EXPECT_TRUE(wait_for([&] { return window->bounds_of("bell-flash").has_value(); }));
    EXPECT_EQ(window->bounds_of("bell-flash"), window->bounds_of("terminal-pane"));
    cx.advance_clock(200ms);
    EXPECT_FALSE(window->bounds_of("bell-flash"));
}

// One wheel event scrolls at most one screen, however large its delta.
TEST_F(PaneActions, WheelDeltaIsCappedAtAScreen)
{
    fill_scrollback();
    auto const rows = view().grid_dimensions().rows;
    window->simulate_scroll(window->bounds_of("terminal-pane")->center(), ui::ScrollDelta { ui::ScrollDelta::Unit::Lines, { 0, 1e9f } });
    auto const offset = locked([](vt::Terminal& t) { return t.display_offset(); });
    EXPECT_GT(offset, 0u);
    EXPECT_LE(offset, rows);
}

TEST_F(PaneActions, CopyModeFromAScrolledBackViewStartsAtItsTopLeft)
{
    fill_scrollback();
    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& c) {
        p.select_all(c);
    });
    auto const offset = locked([](vt::Terminal& t) {
        t.scroll_display(vt::Scroll::delta(30));
        return static_cast<std::int32_t>(t.display_offset());
    });
    ASSERT_GT(offset, 0);
    window->simulate_keystrokes("ctrl-w [");
    ASSERT_TRUE(view().copy_mode());
    EXPECT_EQ(locked([](vt::Terminal& t) { return t.vi_cursor(); }), (vt::Point { vt::Line { -offset }, vt::Column { 0 } }));
    EXPECT_FALSE(view().selection_text()) << "entering clears the selection";

    window->simulate_keystrokes("ctrl-w [");
    EXPECT_EQ(locked([](vt::Terminal& t) { return t.display_offset(); }), 0u) << "leaving scrolls to the bottom";
}

TEST_F(PaneActions, CopyModeIsRefusedWithAToast)
{
    run("printf '\\033[?1049h'; echo rea''dy", "ready");
    ASSERT_TRUE(wait_for([&] { return locked([](vt::Terminal& t) { return t.has_mode(vt::Mode::AltScreen); }); }));
    window->simulate_keystrokes("ctrl-w [");
    EXPECT_FALSE(view().copy_mode());
    EXPECT_FALSE(locked([](vt::Terminal& t) { return t.has_mode(vt::Mode::ViMode); }));

    window->simulate_input("exit");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(wait_for([&] { return !view().exit_state().running(); }));
    window->simulate_keystrokes("ctrl-w [");
    EXPECT_FALSE(view().copy_mode());
    EXPECT_EQ(shown, (std::vector<std::string> { std::string(full_screen_refused_text), std::string(shell_exited_text) }));
}

// The wheel scrolls the scrollback, or is reported to a program that asked for the mouse.
TEST_F(PaneActions, WheelScrollsOrReports)
{
    fill_scrollback();
    ui::Point const middle { 400, 240 };
    window->simulate_scroll(middle, { ui::ScrollDelta::Unit::Lines, { 0, 3 } });
    EXPECT_EQ(locked([](vt::Terminal& t) { return t.display_offset(); }), 3u);
    window->simulate_scroll(middle, { ui::ScrollDelta::Unit::Lines, { 0, -1.5f } });
    window->simulate_scroll(middle, { ui::ScrollDelta::Unit::Lines, { 0, -0.5f } });
    EXPECT_EQ(locked([](vt::Terminal& t) { return t.display_offset(); }), 1u) << "fractions add up";
    window->simulate_scroll(middle, { ui::ScrollDelta::Unit::Lines, { 0, -5 } });
    EXPECT_EQ(locked([](vt::Terminal& t) { return t.display_offset(); }), 0u);

    // The terminal echoes the reports (ESC shown as ^[) while the program waits in cat.
    run("printf '\\033[?1000h\\033[?1006h'; echo rea''dy; cat", "\nready");
    window->simulate_scroll(ui::Point { 0, 0 }, { ui::ScrollDelta::Unit::Lines, { 0, 2 } });
    EXPECT_TRUE(wait_for([&] { return screen().find("^[[<64;1;1M^[[<64;1;1M") != std::string::npos; })) << screen();
    EXPECT_EQ(locked([](vt::Terminal& t) { return t.display_offset(); }), 0u);
}

// Dropped files go in quoted and absolute, as one bracketed paste, to a program that asked for
// one (here cat behind its own request, its echo showing the text without the markers), and not
// at all to a shell without the integration, whose line editor could read them as keys.
TEST_F(PaneActions, DroppedFilesGoInQuotedAndAbsoluteAsOnePaste)
{
    window->simulate_file_drop({ "/tmp/a b", "/tmp/c" }, ui::Point { 400, 240 });
    run("stty -echoctl; sh -c \"printf '\\\\033[?2004h'; echo rea''dy; exec cat\"", "\nready");
    EXPECT_EQ(screen().find("'/tmp/a b'"), std::string::npos) << screen();
    ASSERT_TRUE(wait_for([&] { return locked([](vt::Terminal& t) { return t.has_mode(vt::Mode::BracketedPaste); }); }));
    window->simulate_file_drop({ "/tmp/a b", "/tmp/c" }, ui::Point { 400, 240 });
    EXPECT_TRUE(wait_for([&] { return screen().find("\n'/tmp/a b' '/tmp/c'") != std::string::npos; })) << screen();
}

// Regression: copy mode outlived the session and swallowed the Enter that restarts the shell.
TEST_F(PaneActions, ExitEndsCopyModeSoEnterRestarts)
{
    window->simulate_keystrokes("ctrl-w [");
    ASSERT_TRUE(view().copy_mode());
    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>&) { p.write_input("exit\r"); });
    ASSERT_TRUE(wait_for([&] { return view().session() == nullptr; }));
    EXPECT_FALSE(view().copy_mode());
    window->simulate_keystrokes("enter");
    EXPECT_TRUE(view().exit_state().running());
}

TEST_F(PaneActions, MouseSelectsForThePrimarySelectionOrIsReported)
{
    run("echo alpha''beta", "\nalphabeta\n");
    auto const cell = view().grid_dimensions();
    auto const padding = config->window.padding;
    auto const row_of = [&](std::string_view text) {
        auto const screen_text = screen();
        auto const at = screen_text.find(text);
        return static_cast<float>(std::count(screen_text.begin(), screen_text.begin() + static_cast<long>(at), '\n'));
    };
    float const y = padding.y + (row_of("\nalphabeta") + 1.5f) * cell.cell_height;
    auto const x_of = [&](float column) { return padding.x + column * cell.cell_width; };
    cx.platform().primary = "old";
    clipboard() = "kept";

    window->simulate_click(ui::Point { x_of(2.2f), y });
    EXPECT_EQ(cx.platform().primary, "old") << "a click selects nothing";
    window->simulate_drag(ui::Point { x_of(0.2f), y }, ui::Point { x_of(4.7f), y });
    EXPECT_EQ(cx.platform().primary, "alpha");
    EXPECT_EQ(clipboard(), "kept") << "the clipboard only with copy_on_select";

    run("printf '\\033[?1000h\\033[?1006h'; echo rea''dy; cat", "\nready");
    window->simulate_click(ui::Point { x_of(2.2f), padding.y + 0.5f * cell.cell_height });
    EXPECT_TRUE(wait_for([&] { return screen().find("^[[<0;3;1M^[[<0;3;1m") != std::string::npos; })) << screen();
}

TEST_F(PaneActions, DragAboveThePaneScrollsTheSelectionIntoTheScrollback)
{
    fill_scrollback();
    auto const cell = view().grid_dimensions();
    ui::Point const start { 20, config->window.padding.y + 5.5f * cell.cell_height };
    window->simulate_mouse_down(start);
    window->simulate_mouse_move(ui::Point { 20, -3 * cell.cell_height }, ui::MouseButton::Left);
    auto const offset = [&] { return locked([](vt::Terminal& t) { return t.display_offset(); }); };
    EXPECT_EQ(offset(), 0u) << "moving does not scroll by itself";
    cx.advance_clock(std::chrono::milliseconds(120));
    EXPECT_EQ(offset(), 8u) << "two ticks of four lines each";
    window->simulate_mouse_move(ui::Point { 20, -40 * cell.cell_height }, ui::MouseButton::Left);
    cx.advance_clock(std::chrono::milliseconds(50));
    EXPECT_EQ(offset(), 16u) << "at most eight lines a tick, however far away";
    window->simulate_mouse_up(ui::Point { 20, -3 * cell.cell_height });
    cx.advance_clock(std::chrono::milliseconds(200));
    EXPECT_EQ(offset(), 16u) << "the release ends the scrolling";
    auto const text = cx.platform().primary;
    ASSERT_TRUE(text);
    EXPECT_GT(std::count(text->begin(), text->end(), '\n'), 8);
}

// Mouse reports under each mode, format and modifier, read back from the terminal's echo of what
// a waiting cat received (ESC shows as ^[). A typed "x" ends each case, so a case that must send
// nothing shows just "x".
TEST_F(PaneActions, MouseReportsFollowModesFormatsAndModifiers)
{
    auto const cell = view().grid_dimensions();
    auto const padding = config->window.padding;
    auto const at = [&](float column, float row) {
        return ui::Point { padding.x + column * cell.cell_width, padding.y + row * cell.cell_height };
    };
    ui::Modifiers alt, ctrl, shift;
    alt.alt = true;
    ctrl.control = true;
    shift.shift = true;
    auto const last = "^[[<0;" + std::to_string(cell.columns) + ";" + std::to_string(cell.rows);
    // Device pixels from the text area's top left, counted from 1.
    auto const pixel_x = std::to_string(static_cast<int>((at(2.3f, 0.5f).x - padding.x) * cell.scale) + 1);
    auto const pixel_y = std::to_string(static_cast<int>((at(2.3f, 0.5f).y - padding.y) * cell.scale) + 1);
    struct Case {
        char const* name;
        char const* modes;
        std::function<void()> act;
        std::string echo;
    };
    std::vector<Case> const cases {
        { "PressAndRelease", "1000h\\033[?1006h", [&] { window->simulate_click(at(2.3f, 0.5f)); }, "^[[<0;3;1M^[[<0;3;1mx" },
        { "InsideThePaddingIsTheFirstCell", "1000h\\033[?1006h", [&] { window->simulate_click(ui::Point { 1, 1 }); },
          "^[[<0;1;1M^[[<0;1;1mx" },
        { "PastTheGridIsTheLastCell", "1000h\\033[?1006h", [&] { window->simulate_click(ui::Point { 799, 479 }); },
          last + "M" + last + "mx" },
        { "AltAddsEight", "1000h\\033[?1006h", [&] { window->simulate_click(at(2.3f, 0.5f), ui::MouseButton::Left, alt); },
          "^[[<8;3;1M^[[<8;3;1mx" },
        { "ControlPressIsTheLinkActionButItsReleaseIsReported", "1000h\\033[?1006h",
          [&] { window->simulate_click(at(2.3f, 0.5f), ui::MouseButton::Left, ctrl); }, "^[[<16;3;1mx" },
        { "ShiftSelectsInstead", "1000h\\033[?1006h",
          [&] { window->simulate_click(at(2.3f, 0.5f), ui::MouseButton::Left, shift); }, "x" },
        { "ClickOnlyModeSendsNoDrag", "1000h\\033[?1006h",
          [&] {
              window->simulate_mouse_down(at(2.3f, 0.5f));
              window->simulate_mouse_move(at(5.3f, 0.5f), ui::MouseButton::Left);
              window->simulate_mouse_up(at(5.3f, 0.5f));
          },
          "^[[<0;3;1M^[[<0;6;1mx" },
        { "DragModeReportsEachNewCellOnce", "1002h\\033[?1006h",
          [&] {
              window->simulate_mouse_down(at(2.3f, 0.5f));
              window->simulate_mouse_move(at(2.7f, 0.5f), ui::MouseButton::Left);
              window->simulate_mouse_move(at(5.3f, 0.5f), ui::MouseButton::Left);
              window->simulate_mouse_move(at(5.6f, 0.5f), ui::MouseButton::Left);
              window->simulate_mouse_up(at(5.6f, 0.5f));
          },
          "^[[<0;3;1M^[[<32;6;1M^[[<0;6;1mx" },
        { "AnyEventReportsHoverOncePerCell", "1003h\\033[?1006h",
          [&] {
              window->simulate_mouse_move(at(2.3f, 0.5f), std::nullopt);
              window->simulate_mouse_move(at(2.7f, 0.5f), std::nullopt);
              window->simulate_mouse_move(at(5.3f, 0.5f), std::nullopt, alt);
          },
          "^[[<35;3;1M^[[<43;6;1Mx" },
        { "ButtonEventSendsNoHover", "1002h\\033[?1006h",
          [&] { window->simulate_mouse_move(at(2.3f, 0.5f), std::nullopt); }, "x" },
        { "MiddleDrag", "1002h\\033[?1006h",
          [&] {
              window->simulate_mouse_down(at(2.3f, 0.5f), ui::MouseButton::Middle);
              window->simulate_mouse_move(at(5.3f, 0.5f), ui::MouseButton::Middle);
              window->simulate_mouse_up(at(5.3f, 0.5f), ui::MouseButton::Middle);
          },
          "^[[<1;3;1M^[[<33;6;1M^[[<1;6;1mx" },
        { "ClassicFormat", "1000h", [&] { window->simulate_click(at(2.3f, 0.5f)); }, "^[[M #!^[[M##!x" },
        { "Utf8ExtendedCoordinatesStayClassic", "1000h\\033[?1005h", [&] { window->simulate_click(at(2.3f, 0.5f)); },
          "^[[M #!^[[M##!x" },
        { "UrxvtFormat", "1000h\\033[?1015h",
          [&] { window->simulate_click(at(2.3f, 0.5f), ui::MouseButton::Left, alt); }, "^[[40;3;1M^[[43;3;1Mx" },
        { "PixelFormat", "1000h\\033[?1016h", [&] { window->simulate_click(at(2.3f, 0.5f)); },
          "^[[<0;" + pixel_x + ";" + pixel_y + "M^[[<0;" + pixel_x + ";" + pixel_y + "mx" },
        // The last encoding set wins, as in xterm: a program that asks for SGR, then for pixels,
        // reads pixels.
        { "PixelFormatReplacesSgr", "1000h\\033[?1006h\\033[?1016h",
          [&] { window->simulate_mouse_down(at(2.3f, 0.5f)); window->simulate_mouse_up(at(2.3f, 0.5f)); },
          "^[[<0;" + pixel_x + ";" + pixel_y + "M^[[<0;" + pixel_x + ";" + pixel_y + "mx" },
        { "X10ReportsPressesAloneWithoutModifiers", "9h",
          [&] {
              window->simulate_click(at(2.3f, 0.5f), ui::MouseButton::Left, alt);
              window->simulate_click(at(4.3f, 0.5f), ui::MouseButton::Middle);
          },
          "^[[M #!^[[M!%!x" },
        // The middle release is sent too, so that the program never sees the button held.
        { "MiddlePressAndRelease", "1000h\\033[?1006h",
          [&] { window->simulate_click(at(2.3f, 0.5f), ui::MouseButton::Middle); }, "^[[<1;3;1M^[[<1;3;1mx" },
        { "ShiftMiddlePastesThePrimarySelection", "1000h\\033[?1006h",
          [&] {
              cx.platform().primary = "pri";
              window->simulate_click(at(2.3f, 0.5f), ui::MouseButton::Middle, shift);
          },
          "prix" },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const& c = cases[i];
        SCOPED_TRACE(c.name);
        // The modes of the case before are turned off first.
        auto const setup = std::string("\\033[?9l\\033[?1005l\\033[?1006l\\033[?1015l\\033[?1016l\\033[?") + c.modes;
        EXPECT_EQ(cat_echo(setup, "ready" + std::to_string(i), c.act), c.echo);
    }
}

// Keypad keys as the keyboard names them (like their main-keyboard twins, marked as keypad):
// after ESC = a program gets the SS3 forms unless NumLock is on, the cursor keys of the keypad
// keep theirs, and after ESC > the keypad types. Read back from a waiting cat's echo.
TEST_F(PaneActions, KeypadFollowsTheApplicationKeypadMode)
{
    auto const keypad = [](char const* name, bool num_lock, std::optional<std::string> text = std::nullopt) {
        ui::Keystroke k;
        k.key = name;
        k.key_char = std::move(text);
        k.keypad = true;
        k.num_lock = num_lock;
        return k;
    };
    auto const press = [&](std::vector<ui::Keystroke> const& keys) {
        return [this, keys] {
            for (auto const& k : keys)
                window->simulate_keystroke(k);
        };
    };
    std::vector<ui::Keystroke> const keys {
        keypad("enter", false), keypad("+", false, "+"), keypad("home", false), keypad("7", true, "7"),
    };
    EXPECT_EQ(cat_echo("\\033=", "keypad1", press(keys)), "^[OM^[Ok^[[H7x");
    // Enter is left out here: cat's line discipline would show its carriage return as a new line.
    EXPECT_EQ(cat_echo("\\033>", "keypad2", press({ keys.begin() + 1, keys.end() })), "+^[[H7x");
}

// Double click takes a word, triple click the line; both reach the primary selection, and the
// clipboard only with copy_on_select. In copy mode a click moves the vi cursor, and v after it
// starts a selection there although the click left an (empty) one.
TEST_F(PaneActions, ClicksSelectWordsAndLinesAndPlaceTheViCursor)
{
    run("echo alpha''beta gamma", "\nalphabeta gamma\n");
    auto const cell = view().grid_dimensions();
    auto const padding = config->window.padding;
    auto const row = row_starting("alphabeta");
    auto const at = [&](float column) { return ui::Point { padding.x + column * cell.cell_width, padding.y + (row + 0.5f) * cell.cell_height }; };
    cx.platform().primary = "old";
    clipboard() = "kept";

    window->simulate_click(at(2.5f));
    window->simulate_click(at(2.5f));
    EXPECT_EQ(cx.platform().primary, "alphabeta");
    window->simulate_click(at(2.5f));
    EXPECT_EQ(cx.platform().primary, "alphabeta gamma\n");
    EXPECT_EQ(clipboard(), "kept");

    cx.advance_clock(std::chrono::seconds(1)); // no longer part of those clicks
    auto settings = std::make_shared<config::Config>(*config);
    settings->copy_on_select = true;
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) { p.apply_config(settings, theme, c); });
    window->simulate_click(at(12.5f));
    window->simulate_click(at(12.5f));
    EXPECT_EQ(cx.platform().primary, "gamma");
    EXPECT_EQ(clipboard(), "gamma");

    cx.advance_clock(std::chrono::seconds(1));
    window->simulate_keystrokes("ctrl-w [");
    ASSERT_TRUE(view().copy_mode());
    window->simulate_click(at(6.5f));
    EXPECT_EQ(locked([](vt::Terminal& t) { return t.vi_cursor().column.value; }), 6u);
    window->simulate_keystrokes("v");
    EXPECT_EQ(view().selection_kind(), 1);
    EXPECT_EQ(view().selection_text(), "e");
}

// A press on a copy link of a rendered document copies its block and says how many lines; the
// pointer over one underlines the link's cells without Control ("+1" names block 1 too).
TEST_F(PaneActions, CopyLinkCopiesItsBlockWithAToast)
{
    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>&) { p.code_blocks = { "one\ntwo\n", "single" }; });
    run("printf '\\033]8;;quorvex-copy:0\\033\\\\copy\\033]8;;\\033\\\\ \\033]8;;quorvex-copy:+1\\033\\\\copy\\033]8;;\\033\\\\ \\033]8;;quorvex-copy:2\\033\\\\copy\\033]8;;\\033\\\\\\n'",
        "\ncopy copy copy");
    auto const row = row_starting("copy copy copy");
    auto const cell = view().grid_dimensions();
    auto const padding = config->window.padding;
    auto const at = [&](float column) { return ui::Point { padding.x + column * cell.cell_width, padding.y + (row + 0.5f) * cell.cell_height }; };
    window->simulate_mouse_move(at(6.5f));
    ASSERT_TRUE(view().hovered_link());
    EXPECT_EQ(*view().hovered_link(), (TerminalPane::LinkRange { static_cast<std::uint64_t>(row), 5, 9 }));
    EXPECT_FALSE(view().hovered_link_label());
    window->simulate_mouse_move(at(4.5f));
    EXPECT_FALSE(view().hovered_link()) << "the blank between two links";
    window->simulate_mouse_move(at(11.5f));
    EXPECT_FALSE(view().hovered_link()) << "block 2 does not exist";
    window->simulate_click(at(11.5f));
    EXPECT_TRUE(shown.empty());
    cx.advance_clock(std::chrono::seconds(1));

    window->simulate_click(at(1.5f));
    EXPECT_EQ(clipboard(), "one\ntwo\n");
    cx.advance_clock(std::chrono::seconds(1));
    window->simulate_click(at(6.5f));
    EXPECT_EQ(clipboard(), "single");
    EXPECT_EQ(shown, (std::vector<std::string> { "copied 2 lines", "copied 1 line" }));
    EXPECT_FALSE(view().selection_text()) << "the press selects nothing";
}

// Enter on an empty query finds nothing; backspace drops a whole character, and on an empty
// query closes the bar.
TEST_F(PaneActions, SearchBarEditsWholeCharactersAndBackspaceOnEmptyCloses)
{
    run("echo caf\\\\303\\\\251", "\ncaf\xc3\xa9\n");
    window->simulate_keystrokes("ctrl-shift-f");
    window->simulate_keystrokes("enter");
    EXPECT_FALSE(view().search().bar->current);
    EXPECT_FALSE(view().selection_text());
    EXPECT_EQ(window->text_of("search-hint"), "type to search");

    window->simulate_input("F\xc3\xa9");
    EXPECT_EQ(view().selection_text(), "f\xc3\xa9");
    // The "Aa" chip takes a click like its key: the same query then matches nothing.
    window->simulate_click(ui::ElementId("search-toggle", std::int64_t { 1 }));
    EXPECT_TRUE(view().search().case_sensitive);
    EXPECT_FALSE(view().search().bar->current);
    window->simulate_click(ui::ElementId("search-toggle", std::int64_t { 1 }));
    EXPECT_EQ(view().selection_text(), "f\xc3\xa9");
    window->simulate_keystrokes("backspace");
    EXPECT_EQ(view().search().bar->query, "F");
    EXPECT_EQ(view().selection_text(), "f");
    window->simulate_keystrokes("backspace");
    ASSERT_TRUE(view().search().is_open());
    EXPECT_FALSE(view().selection_text());
    window->simulate_keystrokes("backspace");
    EXPECT_FALSE(view().search().is_open());
}

// n repeats the confirmed pattern as it was built: toggling an option afterwards changes nothing
// until the next confirmed search, and the pattern outlives leaving copy mode.
TEST_F(PaneActions, CopyModeKeepsItsConfirmedPatternForN)
{
    fill_scrollback();
    auto const line_at_cursor = [&] {
        return locked([](vt::Terminal& t) {
            auto const at = t.vi_cursor();
            return t.bounds_to_string({ at.line, vt::Column { 0 } }, { at.line, t.last_column() });
        });
    };
    window->simulate_keystrokes("ctrl-w [");
    window->simulate_input("?");
    window->simulate_input("5");
    window->simulate_keystrokes("enter");
    EXPECT_EQ(line_at_cursor(), "59");
    window->simulate_keystrokes("ctrl-alt-w"); // whole word: "5" alone would match only the line 5
    window->simulate_keystrokes("n");
    EXPECT_EQ(line_at_cursor(), "58");

    window->simulate_keystrokes("ctrl-w [");
    ASSERT_FALSE(view().copy_mode());
    window->simulate_keystrokes("ctrl-w [");
    window->simulate_keystrokes("n");
    EXPECT_EQ(line_at_cursor(), "59") << "searched backward from the prompt again";
}

// A shell that never reports its directory: the pane follows it by polling, after output.
TEST_F(PaneActions, DirectoryIsPolledWithoutReports)
{
    run("cd /usr; echo th''ere", "\nthere\n");
    // The test clock stands still: the trailing poll runs when it moves on.
    EXPECT_TRUE(wait_for([&] {
        cx.advance_clock(std::chrono::milliseconds(200));
        return view().cwd() == std::optional<std::string>("/usr");
    })) << view().cwd().value_or("none");
}

// The git repository around the polled directory is a base for paths under the pointer: in a
// subdirectory, control+click on "src/deep.cpp:7" opens the file at the repository's top.
TEST_F(PaneActions, RepositoryRootResolvesPathsUnderThePointer)
{
    namespace fs = std::filesystem;
    auto const repo = fs::temp_directory_path() / ("qv-pane-repo-" + std::to_string(::getpid()));
    fs::remove_all(repo);
    fs::create_directories(repo / "sub");
    fs::create_directories(repo / "src");
    std::ofstream(repo / "src" / "deep.cpp") << "int x;\n";
    if (std::system(("git init -q '" + repo.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "git is not available";

    run("cd '" + (repo / "sub").string() + "'; echo src/de''ep.cpp:7", "\nsrc/deep.cpp:7\n");
    ASSERT_TRUE(wait_for([&] {
        cx.advance_clock(std::chrono::milliseconds(200));
        return view().repo_root() == std::optional<std::string>(repo.string());
    })) << view().cwd().value_or("no directory");

    std::vector<TerminalPaneEvent> events;
    auto subscription = cx.app().subscribe_raw<TerminalPaneEvent>(pane.id(), [&](TerminalPaneEvent const& e, ui::App&) {
        if (std::holds_alternative<pane_event::OpenFile>(e))
            events.push_back(e);
        return true;
    });
    auto const cell = view().grid_dimensions();
    auto const row = row_starting("src/deep.cpp:7");
    ui::Modifiers ctrl;
    ctrl.control = true;
    window->simulate_click(ui::Point { config->window.padding.x + 2.5f * cell.cell_width,
                                       config->window.padding.y + (row + 0.5f) * cell.cell_height },
                           ui::MouseButton::Left, ctrl);
    EXPECT_EQ(events, (std::vector<TerminalPaneEvent> { pane_event::OpenFile { (repo / "src" / "deep.cpp").string(), 7, std::nullopt } }));
    fs::remove_all(repo);
}

// A program can report a new directory every few bytes: a flood of reports starts neither a git
// lookup nor a change event for each one, and the pane still ends in the last directory with its
// repository found.
TEST_F(PaneActions, DirectoryReportFloodIsCoalesced)
{
    namespace fs = std::filesystem;
    auto const base = fs::temp_directory_path() / ("qv-pane-flood-" + std::to_string(::getpid()));
    fs::remove_all(base);
    constexpr int reports = 300;
    for (int index = 1; index <= reports; ++index)
        fs::create_directories(base / std::to_string(index));
    if (std::system(("git init -q '" + base.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "git is not available";
    // Every git the pane starts appends its command line here.
    auto const trace = base / "git-trace";
    ::setenv("GIT_TRACE", trace.c_str(), 1);
    int changes = 0;
    auto subscription = cx.app().subscribe_raw<TerminalPaneEvent>(pane.id(), [&](TerminalPaneEvent const& e, ui::App&) {
        changes += std::holds_alternative<pane_event::CwdChanged>(e);
        return true;
    });
    auto const last = (base / std::to_string(reports)).string();
    run("i=1; while [ $i -le " + std::to_string(reports) + " ]; do printf '\\033]7;file://%s/%d\\033\\\\' '"
            + base.string() + "' $i; i=$((i+1)); done; echo fl''ooded",
        "\nflooded\n");
    EXPECT_TRUE(wait_for([&] {
        return view().cwd() == std::optional<std::string>(last) && view().repo_root() == std::optional<std::string>(base.string());
    })) << view().cwd().value_or("no directory");
    ::unsetenv("GIT_TRACE");
    std::ifstream file(trace);
    std::string const traced((std::istreambuf_iterator<char>(file)), {});
    std::size_t lookups = 0;
    for (auto at = traced.find("rev-parse"); at != std::string::npos; at = traced.find("rev-parse", at + 1))
        ++lookups;
    EXPECT_LE(lookups, 10u) << "one git per report";
    EXPECT_LT(changes, reports / 3) << "one change event per report";
    fs::remove_all(base);
}

}
}
