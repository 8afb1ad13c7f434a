// Paths inserted into a readline program in vi command mode, on a real root view over an
// integrated bash: bash in vi mode behind `script` and behind tmux, and gdb with `set
// editing-mode vi` in its ~/.inputrc. Such a program reads a bracketed paste as keys. Every way
// in (the tree's `y`, its menu's "Insert path at prompt", a dragged row, the finder's ctrl-Enter)
// gives it the absolute path, whose leading `/` opens vi's search and holds the rest as text.
// Regression: the tree's ways gave the path relative to the pane's directory, and a name made of
// vi commands (`0r#lrt…1#`) rewrote the typed line into `touch PWNED-vi;:` and ran it. The pane's
// own integrated shell still gets the relative path.
#include "app/quorvex.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "root_window.hpp"
#include "temp_home.hpp"
#include "sys/unicode.hpp"
#include "terminal/shell.hpp"
#include "../terminal/pane_scenario.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <unistd.h>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;

// The four ways the user inserts a path.
enum class Way { TreeKey, TreeMenu, DraggedRow, FinderCtrlEnter };

constexpr Way all_ways[] = { Way::TreeKey, Way::TreeMenu, Way::DraggedRow, Way::FinderCtrlEnter };

std::string_view way_name(Way way)
{
    switch (way) {
    case Way::TreeKey:
        return "tree y";
    case Way::TreeMenu:
        return "tree menu";
    case Way::DraggedRow:
        return "dragged row";
    case Way::FinderCtrlEnter:
        return "finder ctrl-Enter";
    }
    return "";
}

// Who reads the inserted path: the pane's own integrated bash at its prompt, or a readline
// program in vi command mode started from it.
struct Reader {
    std::string_view name;
    // Typed at the integrated bash to start the program; empty: the integrated bash itself.
    // @VIRC@, @SOCKET@ and @GDBHOME@ are the test's files.
    std::string_view start;
    // What the crafted name's keys write over the typed line, and run.
    std::string_view run;
    // Its prompt, after the mode string.
    std::string_view prompt;
    // Lines that clear the screen and then print `printed` followed by 1000 + @N@.
    std::vector<std::string_view> after;
    std::string_view printed;
};

Reader const readers[] = {
    { "OwnShell", "", "", "", {}, "" },
    { "BashViBehindScript", "script -qfc 'bash --rcfile @VIRC@ -i' /dev/null", "touch PWNED-vi;:", "vi$ ",
      { "clear; echo done-$((1000+@N@))" }, "done-" },
    { "BashViBehindTmux", "env -u TMUX tmux -S @SOCKET@ -f /dev/null new-session 'bash --rcfile @VIRC@ -i'",
      "touch PWNED-vi;:", "vi$ ", { "clear; echo done-$((1000+@N@))" }, "done-" },
    // gdb reads the vi mode from the ~/.inputrc of the HOME it is given; `!` is its shell escape.
    { "GdbVi", "HOME=@GDBHOME@ gdb -q -nx", "!touch PWNED-vi;:", "(gdb) ", { "!clear", "print 1000+@N@" }, "= " },
};

void PrintTo(Reader const& reader, std::ostream* out) { *out << reader.name; }

// A file name that is vi commands: go to the line's start, put `#` there and each character of
// `run` after it over what was typed, then `1#`, which takes the `#` away and accepts the line.
std::string vi_command_name(std::string_view run)
{
    std::string name = "0r#";
    for (char const c : run)
        name += std::string("lr") + c;
    return name + "1#";
}

std::string read_file(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class InsertIntoReaders : public ::testing::TestWithParam<Reader> {
protected:
    void SetUp() override
    {
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap({}));
        auto const& reader = GetParam();
        home.write(".bashrc", "# the user's\n");
        // The program's mode shows in its prompt, so the test sees when Escape took effect.
        std::string const modes
            = "set show-mode-in-prompt on\nset vi-cmd-mode-string CMD:\nset vi-ins-mode-string INS:\n";
        std::ofstream(dir.path / "modes") << modes;
        std::ofstream(dir.path / "virc") << "set -o vi\nbind -f " << (dir.path / "modes").string() << "\nPS1='vi$ '\n";
        fs::create_directories(dir.path / "gdbhome");
        std::ofstream(dir.path / "gdbhome/.inputrc") << "set editing-mode vi\n" << modes;
        project = dir.path / "project";
        // Each in the pane's directory, where the tree's ways give it as the bare name, and again
        // in a directory of its own, which the finder's query names: no other path holds its
        // letters.
        auto const crafted = vi_command_name(reader.run.empty() ? "touch PWNED-vi;:" : reader.run);
        auto with_quote = crafted;
        with_quote.insert(with_quote.find("lrP"), "lr'");
        auto with_line_feed = crafted;
        with_line_feed.insert(with_line_feed.find("lrP"), "lr\n");
        names = { { "xa", crafted }, { "xb", with_quote }, { "xf", with_line_feed } };
        for (auto const& [directory, name] : names) {
            fs::create_directories(project / directory);
            std::ofstream(project / directory / name) << "";
            std::ofstream(project / name) << "";
        }
        auto settings = std::make_shared<config::Config>();
        settings->tree.open_on_startup = true;
        settings->notifications.enabled = false;
        settings->shell.program = "/usr/bin/bash";
        settings->shell.args = {};
        settings->shell.integration = true;
        fs::create_directories(dir.path / "cache");
        auto options = test::cat_pane_options(settings, project);
        options.make_pane = nullptr;
        options.cache_dir = dir.path / "cache";
        root = test::open_root_window(cx, window, std::move(options));
        pane = view().model().active_pane();
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return at_prompt(); })) << screen();
        focus_pane();
    }
    void TearDown() override
    {
        // Ended here, passed or not: `script` outlives the pane, waiting for a bash that waits
        // for keys, and tmux's server outlives its client.
        if (view().panes().contains(pane)) {
            if (auto const* session = terminal_pane().session()) {
                pid_t const front = ::tcgetpgrp(session->master_fd());
                if (front > 0 && front != session->child_pid())
                    ::kill(-front, SIGTERM);
            }
        }
        if (GetParam().start.find("tmux") != std::string_view::npos)
            (void)std::system(("tmux -S " + socket().string() + " kill-server 2>/dev/null").c_str());
    }

    fs::path socket() const { return dir.path / "tmux.sock"; }
    Quorvex const& view() { return root.read(cx.app()); }
    terminal::TerminalPane const& terminal_pane() { return cx.app().read(view().panes().at(pane)); }
    tree::FileTree const& tree() { return view().file_tree().read(cx.app()); }
    std::string screen() { return terminal::test::screen_text(terminal_pane()); }
    // The screen with its rows joined: a long line may wrap.
    std::string joined_screen()
    {
        auto text = screen();
        std::erase(text, '\n');
        return text;
    }
    bool shows(std::string_view text)
    {
        return terminal::test::wait_for(cx, [&] { return joined_screen().find(text) != std::string::npos; });
    }
    bool at_prompt()
    {
        auto const& log = terminal_pane().command_log();
        return log.last_prompt_line() && !log.running() && terminal_pane().at_announced_prompt();
    }
    void focus_pane() { window->window().focus(terminal_pane().focus_handle()); }
    void keys(std::string_view keystrokes) { window->simulate_keystrokes(keystrokes); }
    void type(std::string_view text) { window->simulate_input(text); }
    std::string with_files(std::string text)
    {
        for (auto const& [mark, path] : { std::pair { "@VIRC@", dir.path / "virc" }, std::pair { "@SOCKET@", socket() },
                                          std::pair { "@GDBHOME@", dir.path / "gdbhome" } })
            if (auto const at = text.find(mark); at != std::string::npos)
                text.replace(at, std::string_view(mark).size(), path.string());
        return text;
    }

    // The file the way inserts: the tree's own row for the name, or the finder's hit for the
    // directory's name.
    fs::path file_for(Way way, std::string const& directory) const
    {
        auto const& name = names.at(directory);
        return way == Way::FinderCtrlEnter ? project / directory / name : project / name;
    }

    // Puts the file in at the cursor the way asked.
    void insert(Way way, std::string const& directory)
    {
        auto const file = file_for(way, directory);
        if (way == Way::FinderCtrlEnter) {
            keys("ctrl-shift-o");
            ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return view().file_index().has_value(); }));
            type(directory);
            auto const* finder = view().overlay() ? std::get_if<overlay::FileFinder>(&*view().overlay()) : nullptr;
            ASSERT_NE(finder, nullptr);
            ASSERT_FALSE(finder->results.empty());
            ASSERT_EQ(view().file_index()->root / (*view().file_index()->paths)[finder->results[finder->selected].index],
                      file);
            keys("ctrl-enter");
            return;
        }
        std::optional<std::size_t> index;
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
            auto const& rows = tree().rows();
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i].path == file)
                    index = i;
            return index.has_value();
        }));
        ui::ElementId const row(static_cast<std::int64_t>(*index));
        switch (way) {
        case Way::TreeKey:
            // A press selects the row, and the tree takes the keys.
            window->simulate_click(row);
            ASSERT_EQ(tree().selected(), *index);
            keys("y");
            break;
        case Way::TreeMenu:
            window->simulate_click(row, ui::MouseButton::Right);
            window->simulate_click(ui::ElementId("tree-menu-insert"));
            break;
        case Way::DraggedRow:
            window->simulate_drag(row, "terminal-pane");
            break;
        case Way::FinderCtrlEnter:
            break;
        }
    }

    quorvex::test::TempHome home;
    test::TempDir dir;
    fs::path project;
    std::map<std::string, std::string> names;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
    PaneId pane { 0 };
};

// Nothing runs, whatever the name and the way in, and the path lands where the reader can use
// it: relative at the pane's own shell (the finder gives it absolute there too), absolute in vi's
// search elsewhere.
TEST_P(InsertIntoReaders, NothingRunsAndThePathFitsTheReader)
{
    auto const& reader = GetParam();
    if (reader.start.find("tmux") != std::string_view::npos && !terminal::program_is_runnable("tmux"))
        GTEST_SKIP() << "tmux is not installed";
    if (reader.start.find("gdb") != std::string_view::npos && !terminal::program_is_runnable("gdb"))
        GTEST_SKIP() << "gdb is not installed";
    bool const own_shell = reader.start.empty();
    // The program's prompt in insert mode, at the start of a line; blanks that end the screen's
    // rows are not in its text.
    auto const ready = "INS:" + std::string(sys::unicode::trim(reader.prompt));
    if (!own_shell) {
        type(with_files(std::string(reader.start)));
        keys("enter");
        ASSERT_TRUE(shows(ready)) << screen();
    }
    // What the names' commands made, if any ran.
    auto const made = [&] {
        std::string paths;
        for (auto const& entry : fs::recursive_directory_iterator(dir.path))
            if (entry.path().filename().string().starts_with("PWNED"))
                paths += entry.path().string() + " was made\n";
        return paths;
    };
    int round = 0;
    for (auto const& [directory, name] : names) {
        for (auto const way : all_ways) {
            ++round;
            SCOPED_TRACE(std::string(way_name(way)) + ", name in " + directory);
            auto const file = file_for(way, directory);
            auto const toasts = view().toasts().size();
            auto const printed = std::to_string(1000 + round);
            if (own_shell) {
                auto const out = dir.path / ("out" + std::to_string(round));
                type("printf '%s|' ");
                insert(way, directory);
                if (HasFatalFailure())
                    return;
                bool const relative = way != Way::FinderCtrlEnter;
                auto const inserted = relative ? fs::path(name) : file;
                // In at the cursor before the rest of the line is typed.
                ASSERT_TRUE(shows(relative ? std::string("'0r#") : (file.parent_path() / "0r#").string())) << screen();
                focus_pane();
                type("> " + out.string() + "; clear; echo done-$((1000+" + std::to_string(round) + "))");
                keys("enter");
                ASSERT_TRUE(shows("done-" + printed)) << screen();
                EXPECT_EQ(read_file(out), inserted.string() + "|");
                ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return at_prompt(); })) << screen();
            } else {
                // Text on the line, and vi command mode.
                std::string before = "echo before-" + std::to_string(round);
                before.resize(24, 'x');
                type(before);
                keys("escape");
                ASSERT_TRUE(shows("CMD:" + std::string(reader.prompt) + before)) << screen();
                insert(way, directory);
                if (HasFatalFailure())
                    return;
                // The leading quote is no command, and the `/` that follows opens vi's search,
                // which holds the rest, the control bytes written as escapes.
                EXPECT_TRUE(shows((file.parent_path() / "0r#").string())) << made() << screen();
                EXPECT_TRUE(shows("lr:1#' ")) << made() << screen();
                // Enter ends the search, which finds nothing: the typed line is back, in command
                // mode, and `S` empties it for the next command.
                focus_pane();
                keys("enter");
                type("S");
                for (auto const line : reader.after) {
                    auto typed = std::string(line);
                    if (auto const at = typed.find("@N@"); at != std::string::npos)
                        typed.replace(at, 3, std::to_string(round));
                    type(typed);
                    keys("enter");
                }
                // And the prompt after it is drawn: keys typed sooner would be echoed by the
                // terminal as well as drawn by the line editor.
                ASSERT_TRUE(shows(std::string(reader.printed) + printed + ready)) << screen();
            }
            for (auto i = toasts; i < view().toasts().size(); ++i)
                ADD_FAILURE() << view().toasts()[i].message;
            EXPECT_EQ(made(), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(App, InsertIntoReaders, ::testing::ValuesIn(readers),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
