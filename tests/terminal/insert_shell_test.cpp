// Inserted names (a tree row's "insert path", the finder's, a drop) against real programs through
// the whole pane: they go in as text or not at all. An integrated bash or zsh at its prompt takes
// the exact bytes at the cursor, in emacs and in vi command mode with text on the line; vim in
// normal mode, a continuation prompt, `cat`, a shell without the integration get nothing they
// could read as keys. Regression: the quoted name was typed as keys, and `'ggdGZZ` emptied the
// file vim had open.
#include "pane_scenario.hpp"

#include "../app/temp_home.hpp"
#include "terminal/shell.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace quorvex::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::read_file;

class InsertPane {
public:
    InsertPane(ui::test::TestAppContext& cx, fs::path const& home, std::string program, std::vector<std::string> args,
               bool integration)
        : m_cx(cx)
    {
        auto settings = std::make_shared<config::Config>();
        settings->shell.program = std::move(program);
        settings->shell.args = std::move(args);
        settings->shell.integration = integration;
        m_config = settings;
        m_pane = m_cx.app().batch([&] {
            auto made = TerminalPane::create(cx.app(), { m_config, test::theme_for(*m_config), home.string(),
                                                         std::nullopt, nullptr });
            m_events = cx.app().subscribe_raw<TerminalPaneEvent>(made.id(), [this](TerminalPaneEvent const& e, ui::App&) {
                if (auto const* toast = std::get_if<pane_event::ShowToast>(&e))
                    toasts.push_back(toast->message);
                return true;
            });
            return made;
        });
        window.emplace(test::open_pane_window(cx, m_pane, test::Frame::None));
        cx.run_until_parked();
    }

    TerminalPane const& view() { return m_pane.read(m_cx.app()); }
    std::string screen() { return test::screen_text(view()); }
    // The first prompt; after a command, wait for the prompt after it (`run`, `wait_for_prompt_after`).
    bool at_prompt()
    {
        auto const& log = view().command_log();
        return log.last_prompt_line() && !log.running() && view().at_announced_prompt();
    }
    std::size_t finished() { return test::finished_commands(view()); }
    bool wait_for_prompt_after(std::size_t before)
    {
        return test::wait_for(m_cx, [&] { return test::at_prompt_after(view(), before); });
    }
    std::size_t cursor_column()
    {
        auto terminal = view().session()->terminal()->lock();
        return terminal->cursor_point().column.value;
    }
    // The column just past `text` in the cursor's row; none while the row does not hold it.
    std::optional<std::size_t> column_after(std::string_view text)
    {
        auto terminal = view().session()->terminal()->lock();
        auto const line = terminal->cursor_point().line;
        for (std::size_t column = 0; column <= terminal->last_column().value; ++column) {
            if (terminal->bounds_to_string({ line, vt::Column { 0 } }, { line, vt::Column { column } }).ends_with(text))
                return column + 1;
        }
        return std::nullopt;
    }
    void type(std::string_view text) { window->simulate_input(text); }
    void keys(std::string_view keys) { window->simulate_keystrokes(keys); }
    // Types a command and Enter; true once `done` holds.
    template<typename F>
    bool run(std::string_view command, F done)
    {
        type(command);
        keys("enter");
        return test::wait_for(m_cx, done);
    }
    // Types a command and Enter; true once the prompt after it was announced.
    bool run(std::string_view command)
    {
        auto const before = finished();
        type(command);
        keys("enter");
        return wait_for_prompt_after(before);
    }
    // Escape after a line ending in `text` and two blanks, once the line editor has shown them
    // all, and the editor took it: in vi command mode the cursor steps back onto the last blank
    // once the editor stopped waiting for the rest of an escape sequence.
    bool enter_vi_command_mode(std::string_view text)
    {
        std::optional<std::size_t> end;
        if (!test::wait_for(m_cx, [&] {
                end = column_after(text);
                return end && cursor_column() == *end + 2;
            }))
            return false;
        keys("escape");
        return test::wait_for(m_cx, [&] { return cursor_column() == *end + 1; });
    }
    bool shows(std::string_view text)
    {
        return test::wait_for(m_cx, [&] { return screen().find(text) != std::string::npos; });
    }
    void insert(std::string_view name)
    {
        m_pane.update(m_cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) {
            p.insert_text(name, PathForm::Absolute, c);
        });
    }
    // Lets the keys and requests sent so far reach the program.
    void settle(std::chrono::milliseconds time = 300ms)
    {
        std::this_thread::sleep_for(time);
        m_cx.run_until_parked();
    }

    std::optional<ui::test::TestWindow> window;
    std::vector<std::string> toasts;

private:
    ui::test::TestAppContext& m_cx;
    std::shared_ptr<config::Config const> m_config;
    ui::Entity<TerminalPane> m_pane;
    ui::Subscription m_events;
};

// Names whose bytes, read as keys, would act: in vim's normal mode, in a line editor's vi command
// mode, or as history expansion.
std::vector<std::string> hostile_names(fs::path const& directory)
{
    return {
        (directory / "a\xff.txt").string(),
        (directory / "it's a \"name\" \\ $(touch pwned)").string(),
        (directory / "line\nfeed\x1b[2J\x03\x7f\xc2\x9b\xc3\xa9").string(),
        "'ggdGZZ",
        "0Di:> pwned\r",
        "-rf",
        "ends in a line feed\n",
        "history !! !$ ^a^b",
    };
}

enum class LineMode : bool { Emacs, ViCommand };

struct ShellMode {
    std::string_view name, shell;
    LineMode mode;
};

class InsertAtPrompt : public ::testing::TestWithParam<ShellMode> {
protected:
    quorvex::test::TempHome home;
    ui::test::TestAppContext cx;
};

// The exact bytes of each name arrive at the cursor, whatever the line editor's mode.
TEST_P(InsertAtPrompt, TheExactBytesArriveAtTheCursor)
{
    auto const& c = GetParam();
    InsertPane pane(cx, home.path(), "/usr/bin/" + std::string(c.shell), {}, true);
    ASSERT_TRUE(test::wait_for(cx, [&] { return pane.at_prompt(); })) << pane.screen();
    auto const requests = home.path() / ".cache/quorvex/insert";
    if (c.mode == LineMode::ViCommand) {
        ASSERT_TRUE(pane.run(c.shell == "zsh" ? "bindkey -v" : "set -o vi")) << pane.screen();
    }
    auto const names = hostile_names(home.path());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        auto const out = home.path() / ("out" + std::to_string(i));
        // Two blanks at the end: in vi command mode the cursor sits on the last one, and the
        // name goes in before it.
        pane.type(">" + out.string() + " printf %s  ");
        // zsh takes a request through a channel of its own, between keys: the name goes where
        // the cursor is once the line editor has read what was typed, as when a user inserts.
        ASSERT_TRUE(pane.shows(out.string() + " printf %s")) << pane.screen();
        if (c.mode == LineMode::ViCommand) {
            ASSERT_TRUE(pane.enter_vi_command_mode(out.string() + " printf %s")) << pane.cursor_column() << pane.screen();
        }
        pane.insert(names[i]);
        // Taken: the shell deletes the request file as it reads it.
        ASSERT_TRUE(test::wait_for(cx, [&] {
            std::error_code error;
            return fs::is_empty(requests, error) && !error;
        })) << pane.screen();
        pane.settle(100ms);
        // The command's end and the prompt after it: the redirection makes the file before
        // printf writes to it, and the prompt before Enter is still on the screen until then.
        auto const before = pane.finished();
        pane.keys("enter");
        ASSERT_TRUE(pane.wait_for_prompt_after(before)) << ::testing::PrintToString(pane.toasts) << pane.screen();
        EXPECT_EQ(read_file(out), names[i] == "-rf" ? "./-rf" : names[i]) << pane.screen();
    }
    EXPECT_FALSE(fs::exists(home.path() / "pwned"));
    EXPECT_TRUE(pane.toasts.empty()) << ::testing::PrintToString(pane.toasts);
}

INSTANTIATE_TEST_SUITE_P(Terminal, InsertAtPrompt,
                         ::testing::Values(ShellMode { "BashEmacs", "bash", LineMode::Emacs },
                                           ShellMode { "BashViCommand", "bash", LineMode::ViCommand },
                                           ShellMode { "ZshEmacs", "zsh", LineMode::Emacs },
                                           ShellMode { "ZshViCommand", "zsh", LineMode::ViCommand }),
                         [](auto const& info) { return std::string(info.param.name); });

// Where an inserted name would be read as keys, or land in a half-entered command, nothing goes
// in: no marker file, the edited file keeps its lines, and a toast says why (vim asks for
// bracketed paste, and gets the name as a paste, as text in its buffer, never saved).
struct Target {
    std::string_view name;
    // Typed into the integrated bash to bring the target up, and a text on the screen once it is.
    std::string_view start, ready;
    // The program in front once it is up (its name); empty: the shell itself, at a
    // continuation prompt.
    std::string_view program;
    // Whether the program asks for bracketed paste, once the pane has read its modes (the
    // shell's line editor turns it off as the command starts); none: either.
    std::optional<bool> bracketed;
    // Typed after the insert to leave the target; empty: ctrl-c.
    std::string_view leave;
    // The toast; empty: none (a bracketed paste).
    std::string_view why;
};

Target const targets[] = {
    { "VimNormalMode", "vim -u NONE -N -i NONE -n notes.txt", "notes.txt", "vim", true, ":q!\r", "" },
    { "ContinuationPrompt", "case x in", "in\n>", "", std::nullopt, "esac\r",
      "not inserted: the shell is at a continuation prompt" },
    { "Cat", "cat > cat.txt", "", "cat", false, "\x04",
      "not inserted: the program in front did not ask for bracketed paste" },
    { "NestedShellWithoutIntegration", "bash --norc --noprofile", "bash-", "bash", std::nullopt, "exit\r",
      "not inserted: a shell without the integration is in front" },
};

class InsertRefused : public ::testing::TestWithParam<Target> {
protected:
    quorvex::test::TempHome home;
    ui::test::TestAppContext cx;
};

TEST_P(InsertRefused, NothingRunsAndNoFileChanges)
{
    auto const& t = GetParam();
    if (t.name == "VimNormalMode" && !program_is_runnable("vim"))
        GTEST_SKIP() << "vim is not installed";
    std::string lines;
    for (int i = 1; i <= 100; ++i)
        lines += "line " + std::to_string(i) + "\n";
    home.write("notes.txt", lines);
    InsertPane pane(cx, home.path(), "/usr/bin/bash", {}, true);
    ASSERT_TRUE(test::wait_for(cx, [&] { return pane.at_prompt(); })) << pane.screen();
    auto const before = pane.finished();
    pane.type(t.start);
    pane.keys("enter");
    if (!t.ready.empty())
        ASSERT_TRUE(pane.shows(t.ready)) << pane.screen();
    // The target is what the pane sees: the program in front of the shell (not the shell's fork
    // before it ran the program), which has set its terminal modes once its screen shows; or the
    // shell's mark for its continuation prompt.
    if (t.program.empty()) {
        ASSERT_TRUE(test::wait_for(cx, [&] { return !pane.view().at_announced_prompt(); })) << pane.screen();
    } else {
        // Debian's vim runs as vim.basic or vim.tiny.
        ASSERT_TRUE(test::wait_for(cx, [&] { return test::program_in_front(pane.view()).starts_with(t.program); }))
            << test::program_in_front(pane.view());
    }
    if (t.bracketed) {
        ASSERT_TRUE(test::wait_for(cx, [&] {
            auto terminal = pane.view().session()->terminal()->lock();
            return terminal->has_mode(vt::Mode::BracketedPaste) == *t.bracketed;
        }));
    }
    for (auto const& name : hostile_names(home.path()))
        pane.insert(name);
    pane.settle();
    if (!t.why.empty())
        EXPECT_TRUE(std::ranges::count(pane.toasts, std::string(t.why)) == 8) << ::testing::PrintToString(pane.toasts);
    else
        EXPECT_TRUE(pane.toasts.empty()) << ::testing::PrintToString(pane.toasts);
    for (char const key : t.leave) {
        if (key == '\r')
            pane.keys("enter");
        else if (key == '\x04')
            pane.keys("ctrl-d");
        else
            pane.type(std::string(1, key));
    }
    ASSERT_TRUE(pane.wait_for_prompt_after(before)) << pane.screen();
    ASSERT_TRUE(pane.run("echo fin''ished", [&] { return pane.screen().find("\nfinished") != std::string::npos; }))
        << pane.screen();
    EXPECT_EQ(home.read("notes.txt"), lines);
    EXPECT_FALSE(fs::exists(home.path() / "pwned")) << pane.screen();
    if (t.name == "Cat")
        EXPECT_EQ(home.read("cat.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Terminal, InsertRefused, ::testing::ValuesIn(targets),
                         [](auto const& info) { return std::string(info.param.name); });

// A shell without the integration, at its prompt, gets nothing: its line editor would read a
// paste as keys in vi command mode, and it takes no request.
TEST(InsertWithoutIntegration, TheShellGetsNothingAndIsToldWhy)
{
    quorvex::test::TempHome home;
    ui::test::TestAppContext cx;
    InsertPane pane(cx, home.path(), "/usr/bin/bash", { "--norc", "--noprofile" }, true);
    ASSERT_TRUE(pane.run("set -o vi; echo rea''dy", [&] { return pane.screen().find("\nready") != std::string::npos; }));
    pane.settle();
    pane.type(": ");
    pane.keys("escape");
    pane.settle(800ms);
    pane.insert("'0Di:> pwned\r");
    pane.settle();
    EXPECT_TRUE(std::ranges::count(pane.toasts, "not inserted: the shell runs without integration") == 1)
        << ::testing::PrintToString(pane.toasts);
    pane.keys("enter");
    ASSERT_TRUE(pane.run("echo fin''ished", [&] { return pane.screen().find("\nfinished") != std::string::npos; }));
    EXPECT_FALSE(fs::exists(home.path() / "pwned")) << pane.screen();
}

// A program that a key binding's command starts (bash's `bind -x`, a zle widget) is in front
// while the shell's line editor leaves bracketed paste on: the mode is the shell's, and a `cat`
// or `less` never asked for the markers, which would land in its input or its command line.
// Only a program that turns the mode on itself gets the paste: vim, also once `fg` resumed it,
// and a one-line program that asks and then copies its input. Regression: `cat` got
// `^[[200~'…/notes.txt' ^[[201~`.
struct WidgetProgram {
    std::string_view name, shell;
    // The key binding's command.
    std::string_view command;
    // On the screen once the program is up and has set its modes; empty: nothing to wait for.
    std::string_view ready;
    // The program in front (its name's start).
    std::string_view program;
    // Whether the insert goes in as a paste.
    bool pasted;
    // Stopped with ctrl-Z and resumed with `fg` before the insert.
    bool suspended;
    // Typed to leave it.
    std::string_view leave;
};

// zle runs a widget's commands with their input from /dev/null: those that read keys take the
// terminal by name, as a user's widget must.
WidgetProgram const widget_programs[] = {
    { "BashCat", "bash", "cat > ~/catx", "", "cat", false, false, "\x03" },
    { "BashLess", "bash", "less ~/notes.txt", "line 1", "less", false, false, "q" },
    { "BashVim", "bash", "vim -u NONE -N -i NONE -n ~/notes.txt", "line 1", "vim", true, false, "\x1b:q!\r" },
    { "BashAsksItself", "bash", "sh -c \"printf '\\\\033[?2004hasked\\\\n'; exec cat > ~/catx\"", "asked", "cat", true, false,
      "\x03" },
    { "BashVimResumed", "bash", "vim -u NONE -N -i NONE -n ~/notes.txt", "line 1", "vim", true, true, "\x1b:q!\r" },
    { "ZshCat", "zsh", "cat < $TTY > ~/catx", "", "cat", false, false, "\x03" },
    { "ZshLess", "zsh", "less ~/notes.txt < $TTY", "line 1", "less", false, false, "q" },
    { "ZshVim", "zsh", "vim -u NONE -N -i NONE -n ~/notes.txt < $TTY", "line 1", "vim", true, false, "\x1b:q!\r" },
    { "ZshAsksItself", "zsh", "sh -c \"printf '\\\\033[?2004hasked\\\\n'; exec cat > ~/catx\" < $TTY", "asked", "cat", true,
      false, "\x03" },
};

class InsertIntoWidgetProgram : public ::testing::TestWithParam<WidgetProgram> {
protected:
    quorvex::test::TempHome home;
    ui::test::TestAppContext cx;
};

TEST_P(InsertIntoWidgetProgram, OnlyAProgramThatAskedGetsThePaste)
{
    auto const& w = GetParam();
    if (w.program == "vim" && !program_is_runnable("vim"))
        GTEST_SKIP() << "vim is not installed";
    std::string lines;
    for (int i = 1; i <= 100; ++i)
        lines += "line " + std::to_string(i) + "\n";
    home.write("notes.txt", lines);
    if (w.shell == "bash")
        home.write(".bashrc", "w() { " + std::string(w.command) + "; }; bind -x '\"\\C-g\": w'\n");
    else
        home.write(".zshrc", "w() { " + std::string(w.command) + "; }; zle -N w; bindkey '^G' w\n");
    InsertPane pane(cx, home.path(), "/usr/bin/" + std::string(w.shell), {}, true);
    ASSERT_TRUE(test::wait_for(cx, [&] { return pane.at_prompt(); })) << pane.screen();
    // Empty: the shell itself.
    auto const in_front = [&](std::string_view program) {
        return test::wait_for(cx, [&] {
            auto const name = test::program_in_front(pane.view());
            return program.empty() ? name.empty() : name.starts_with(program);
        });
    };
    pane.keys("ctrl-g");
    ASSERT_TRUE(in_front(w.program)) << test::program_in_front(pane.view()) << pane.screen();
    if (!w.ready.empty()) {
        ASSERT_TRUE(pane.shows(w.ready)) << pane.screen();
    }
    if (w.suspended) {
        pane.keys("ctrl-z");
        ASSERT_TRUE(in_front("")) << pane.screen();
        ASSERT_TRUE(pane.shows("Stopped")) << pane.screen();
        pane.type("fg");
        pane.keys("enter");
        ASSERT_TRUE(in_front(w.program)) << pane.screen();
        // Resumed, it redraws its screen and turns the mode on again.
        ASSERT_TRUE(test::wait_for(cx, [&] {
            auto terminal = pane.view().session()->terminal()->lock();
            return terminal->has_mode(vt::Mode::BracketedPaste) && terminal->has_mode(vt::Mode::AltScreen);
        })) << pane.screen();
        ASSERT_TRUE(pane.shows("line 1")) << pane.screen();
    }
    auto const name = (home.path() / "pasted-name.txt").string();
    pane.insert(name);
    auto const quoted = insertion_text(name, PathForm::Absolute, std::nullopt);
    if (w.pasted) {
        if (w.program == "vim") {
            ASSERT_TRUE(pane.shows("pasted-name.txt")) << pane.screen();
        } else {
            pane.keys("enter");
            ASSERT_TRUE(test::wait_for(cx, [&] { return read_file(home.path() / "catx").find("\x1b[201~") != std::string::npos; }))
                << ::testing::PrintToString(read_file(home.path() / "catx"));
            EXPECT_TRUE(read_file(home.path() / "catx").starts_with(std::string(bracketed_paste_start) + quoted
                                                                    + std::string(bracketed_paste_end)))
                << ::testing::PrintToString(read_file(home.path() / "catx"));
        }
        EXPECT_TRUE(pane.toasts.empty()) << ::testing::PrintToString(pane.toasts);
    } else {
        ASSERT_TRUE(test::wait_for(cx, [&] { return !pane.toasts.empty(); }));
        EXPECT_EQ(pane.toasts, std::vector<std::string> { "not inserted: the program in front did not ask for bracketed paste" });
    }
    for (char const key : w.leave) {
        if (key == '\r')
            pane.keys("enter");
        else if (key == '\x03')
            pane.keys("ctrl-c");
        else if (key == '\x1b')
            pane.keys("escape");
        else
            pane.type(std::string(1, key));
    }
    ASSERT_TRUE(in_front("")) << pane.screen();
    auto const before = pane.finished();
    ASSERT_TRUE(pane.run("echo fin''ished", [&] { return pane.finished() > before && pane.screen().find("\nfinished") != std::string::npos; }))
        << pane.screen();
    EXPECT_EQ(home.read("notes.txt"), lines);
    if (!w.pasted && w.program == "cat") {
        EXPECT_EQ(home.read("catx"), "");
    }
    // Nothing reached less's command line or the shell's line.
    if (!w.pasted) {
        EXPECT_EQ(pane.screen().find("pasted-name"), std::string::npos) << pane.screen();
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, InsertIntoWidgetProgram, ::testing::ValuesIn(widget_programs),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
