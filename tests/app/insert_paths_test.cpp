// The window's three ways of putting a path at the cursor, on a real root view over an integrated
// bash: the tree's insert (what `y` emits), the finder's ctrl-Enter and a file dropped on the
// pane. Into vim in normal mode the name `'ggdGZZ` arrives as a bracketed paste, text in its
// buffer, never as the keys that would empty the file and write it; at bash's prompt, in emacs
// and in vi command mode, the quoted path arrives at the cursor exactly.
#include "app/quorvex.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "root_window.hpp"
#include "temp_home.hpp"
#include "terminal/paste.hpp"
#include "terminal/shell.hpp"
#include "../terminal/pane_scenario.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InsertPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap({}));
        auto settings = std::make_shared<config::Config>();
        settings->tree.open_on_startup = false;
        settings->notifications.enabled = false;
        settings->shell.program = "/usr/bin/bash";
        settings->shell.args = {};
        settings->shell.integration = true;
        fs::create_directories(dir.path / "cache");
        project = dir.path / "project";
        fs::create_directories(project);
        for (int i = 1; i <= 100; ++i)
            lines += "line " + std::to_string(i) + "\n";
        std::ofstream(project / "notes.txt") << lines;
        std::ofstream(project / "'ggdGZZ") << "";
        auto options = test::cat_pane_options(settings, project);
        options.make_pane = nullptr;
        options.cache_dir = dir.path / "cache";
        root = test::open_root_window(cx, window, std::move(options));
        pane = view().model().active_pane();
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    }

    Quorvex const& view() { return root.read(cx.app()); }
    terminal::TerminalPane const& terminal_pane() { return cx.app().read(view().panes().at(pane)); }
    std::string screen() { return terminal::test::screen_text(terminal_pane()); }
    bool at_prompt()
    {
        auto const& log = terminal_pane().command_log();
        return log.last_prompt_line() && !log.running() && terminal_pane().at_announced_prompt();
    }
    bool shows(std::string_view text)
    {
        return terminal::test::wait_for(cx, [&] { return screen().find(text) != std::string::npos; });
    }
    void settle(std::chrono::milliseconds time)
    {
        std::this_thread::sleep_for(time);
        cx.run_until_parked();
    }
    void keys(std::string_view keystrokes) { window->simulate_keystrokes(keystrokes); }
    void type(std::string_view text) { window->simulate_input(text); }

    // The three ways in, each with the name.
    void insert_three_ways()
    {
        auto const name = project / "'ggdGZZ";
        root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) {
            q.handle_file_tree_event(tree::event::InsertPath { name, true }, c);
        });
        settle(300ms);
        keys("ctrl-shift-o");
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return view().file_index().has_value(); }));
        type("ggdGZZ");
        keys("ctrl-enter");
        settle(300ms);
        window->simulate_file_drop({ name }, ui::ElementId("terminal-pane"));
        settle(300ms);
    }

    quorvex::test::TempHome home;
    test::TempDir dir;
    fs::path project;
    std::string lines;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
    PaneId pane { 0 };
};

TEST_F(InsertPaths, VimInNormalModeGetsTextNeverKeys)
{
    if (!terminal::program_is_runnable("vim"))
        GTEST_SKIP() << "vim is not installed";
    type("vim -u NONE -N -i NONE -n notes.txt");
    keys("enter");
    ASSERT_TRUE(shows("line 1\n")) << screen();
    settle(500ms);
    insert_three_ways();
    type(":q!");
    keys("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    std::ifstream file(project / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), lines);
}

TEST_F(InsertPaths, TheShellGetsTheExactTextAtTheCursor)
{
    for (auto const* mode : { "emacs", "vi" }) {
        SCOPED_TRACE(mode);
        auto const before = terminal::test::finished_commands(terminal_pane());
        type(std::string("set -o ") + mode);
        keys("enter");
        // The prompt after it, which the inserts name: the one before Enter is still on the
        // screen until its A mark.
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::at_prompt_after(terminal_pane(), before); }))
            << screen();
        type("printf '%s|' ");
        if (std::string_view(mode) == "vi") {
            // In command mode with text on the line, where the name's letters would be keys.
            type(" ");
            keys("escape");
        }
        settle(800ms);
        auto const out = project / (std::string(mode) + ".out");
        insert_three_ways();
        if (std::string_view(mode) == "vi")
            type("A"); // the end of the line, back in insert mode
        else
            keys("ctrl-e");
        type("> " + out.string());
        auto const printed = terminal::test::finished_commands(terminal_pane());
        keys("enter");
        // The command's end and the prompt after it: the redirection makes the file before
        // printf writes to it.
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::at_prompt_after(terminal_pane(), printed); }))
            << screen();
        auto const name = (project / "'ggdGZZ").string();
        EXPECT_EQ(terminal::test::read_file(out), name + "|" + name + "|" + name + "|") << screen();
    }
}

// A key binding's command runs while bash leaves its own bracketed paste request on: the `cat`
// it starts never asked, and gets nothing (it got the markers around the name); vim, which asks
// itself, gets the text.
TEST_F(InsertPaths, AKeyBindingsProgramGetsAPasteOnlyWhenItAsked)
{
    struct Case {
        std::string_view command, ready, program;
    };
    bool const vim = terminal::program_is_runnable("vim");
    for (auto const& c : { Case { "cat > catx", "", "cat" }, Case { "vim -u NONE -N -i NONE -n notes.txt", "line 1\n", "vim" } }) {
        SCOPED_TRACE(c.program);
        if (c.program == "vim" && !vim)
            continue;
        auto const before = terminal::test::finished_commands(terminal_pane());
        type("w() { " + std::string(c.command) + "; }; bind -x '\"\\C-g\": w'");
        keys("enter");
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::at_prompt_after(terminal_pane(), before); }))
            << screen();
        keys("ctrl-g");
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
            return terminal::test::program_in_front(terminal_pane()).starts_with(c.program);
        })) << screen();
        if (!c.ready.empty()) {
            ASSERT_TRUE(shows(c.ready)) << screen();
        }
        insert_three_ways();
        if (c.program == "cat") {
            keys("ctrl-c");
        } else {
            // The three names in its buffer, as text.
            keys("escape");
            type(":w! pasted.out");
            keys("enter");
            auto const name = terminal::insertion_text((project / "'ggdGZZ").native(), terminal::PathForm::Absolute, std::nullopt);
            EXPECT_TRUE(terminal::test::wait_for(cx, [&] {
                return terminal::test::read_file(project / "pasted.out").find(name + name + name) != std::string::npos;
            })) << ::testing::PrintToString(terminal::test::read_file(project / "pasted.out"));
            type(":q!");
            keys("enter");
        }
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::program_in_front(terminal_pane()).empty(); }))
            << screen();
    }
    EXPECT_EQ(terminal::test::read_file(project / "catx"), "");
    std::ifstream file(project / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), lines);
}

}
}
