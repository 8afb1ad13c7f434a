// Pasted text against real shells through the whole pane: no control character in a paste may
// make the rest of it run as typed commands (the line discipline flushes its queue at ^C, ^Z and
// ^\, bracketed paste markers included). Inserted names are insert_shell_test's.
#include "pane_scenario.hpp"

#include "terminal/shell.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace quorvex::terminal {
namespace {

namespace fs = std::filesystem;

struct ShellCase {
    std::string_view name;
    std::string_view program;
    std::vector<std::string> args;
    std::string_view first_line; // typed before anything else
    friend void PrintTo(ShellCase const& c, std::ostream* out) { *out << c.name; }
};

class PasteIntoShell : public ::testing::TestWithParam<ShellCase> {};

TEST_P(PasteIntoShell, NoControlCharacterRunsTheRestOfThePaste)
{
    auto const& shell = GetParam();
    if (!program_is_runnable(shell.program))
        GTEST_SKIP() << shell.program << " is not installed";
    std::string pattern = (fs::temp_directory_path() / "qv-paste-XXXXXX").string();
    fs::path const directory = ::mkdtemp(pattern.data());

    auto settings = std::make_shared<config::Config>(*test::plain_sh_config());
    settings->shell.program = std::string(shell.program);
    settings->shell.args = shell.args;
    ui::test::TestAppContext cx;
    auto pane = TerminalPane::create(cx.app(), { settings, test::theme_for(*settings), directory.string(),
                                                 std::nullopt, nullptr });
    auto window = cx.open_window({ 800, 480 }, 1, [&](ui::Window& w, ui::App&) {
        pane.read(cx.app()).focus_handle().focus(w);
        return ui::make_view(pane);
    });
    auto const screen = [&] { return test::screen_text(pane.read(cx.app())); };
    ASSERT_NE(pane.read(cx.app()).session(), nullptr);
    window.simulate_input(std::string(shell.first_line));
    window.simulate_keystrokes("enter");
    ASSERT_TRUE(test::wait_for(cx, [&] { return screen().find("\nready") != std::string::npos; })) << screen();
    // "ready" comes before the next prompt, and the line editor asks for bracketed paste only
    // once it starts reading that line: wait for it, or the paste races the prompt.
    bool const bracketed = test::wait_for(cx, [&] {
        auto terminal = pane.read(cx.app()).session()->terminal()->lock();
        return terminal->has_mode(vt::Mode::BracketedPaste);
    });
    EXPECT_TRUE(bracketed) << "the shell's line editor should ask for bracketed paste";

    // One line per control: "echo x<control>touch <dir>/<code>". Each control that passed through
    // would either flush the queue or act on the line; what arrives must be one harmless echo.
    std::string text;
    auto const add = [&](std::string_view control, unsigned code) {
        char name[8];
        std::snprintf(name, sizeof name, "c%02x", code);
        text += "echo x";
        text += control;
        text += "touch " + (directory / name).string() + "\n";
    };
    for (unsigned code = 0; code < 0x20; ++code) {
        if (code != '\t' && code != '\n' && code != '\r' && code != 0x1b)
            add(std::string(1, static_cast<char>(code)), code);
    }
    add("\x7f", 0x7f);
    for (unsigned code = 0x80; code < 0xa0; ++code)
        add(std::string { '\xc2', static_cast<char>(code) }, code);
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) { p.paste(text, c); });
    window.simulate_keystrokes("enter");
    window.simulate_input("echo fin''ished");
    window.simulate_keystrokes("enter");
    EXPECT_TRUE(test::wait_for(cx, [&] { return screen().find("\nfinished") != std::string::npos; }))
        << screen();

    std::vector<std::string> created;
    for (auto const& entry : fs::directory_iterator(directory))
        created.push_back(entry.path().filename().string());
    EXPECT_TRUE(created.empty()) << "ran as commands: " << ::testing::PrintToString(created) << "\n"
                                 << screen();
    fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(
    Paste, PasteIntoShell,
    ::testing::Values(ShellCase { "Bash", "bash", { "--norc", "--noprofile" }, "unset HISTFILE; echo rea''dy" },
                      ShellCase { "Zsh", "zsh", { "-f" }, "unset HISTFILE; echo rea''dy" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
