#pragma once
// Shared by the tests that run a whole pane under the ui test back end with a real /bin/sh on a
// pseudo-terminal: its settings, its screen as text, and waiting for the shell in real time.

#include "terminal/pane.hpp"

#include "config/theme.hpp"
#include "terminal/foreground.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace quorvex::terminal::test {

// Settings for a pane running a plain /bin/sh, without shell integration.
inline std::shared_ptr<config::Config const> plain_sh_config()
{
    auto settings = std::make_shared<config::Config>();
    settings->shell.program = "/bin/sh";
    settings->shell.args = {};
    settings->shell.integration = false;
    return settings;
}

inline std::shared_ptr<config::Theme const> theme_for(config::Config const& settings)
{
    return std::make_shared<config::Theme>(config::theme::build_theme(settings.colors, std::nullopt));
}

// The visible screen as text, one line per row; empty before the session starts.
inline std::string screen_text(TerminalPane const& pane)
{
    auto const* session = pane.session();
    if (!session)
        return {};
    auto terminal = session->terminal()->lock();
    return terminal->bounds_to_string(
        { vt::Line { 0 }, vt::Column { 0 } },
        { vt::Line { static_cast<std::int32_t>(terminal->screen_lines()) - 1 }, terminal->last_column() });
}

// Runs the loop (the reader thread works in real time) until `done` holds or 30 s pass. Only a
// failing test waits that long. What takes the time is this thread, not the shell: each pass
// draws the window, and a sanitizer build on two cores shared by a dozen busy programs took up
// to 5.7 s for one frame (a whole test up to 22 s) while the shell answered every input within
// 0.3 s.
template<typename F>
bool wait_for(ui::test::TestAppContext& cx, F done)
{
    using namespace std::chrono_literals;
    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        cx.run_until_parked();
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The commands the shell has reported ended: each D mark that closed an entry.
inline std::size_t finished_commands(TerminalPane const& pane)
{
    return static_cast<std::size_t>(std::ranges::count_if(
        pane.command_log().entries(), [](CommandEntry const& e) { return e.finished(); }));
}

// The integrated shell announced the prompt drawn after a command that took the count of
// finished commands past `before`, and runs nothing. A D mark alone is not that prompt: until
// the A mark after it the screen still shows the prompt from before Enter, and a request sent
// then names that prompt, which the shell refuses as stale.
inline bool at_prompt_after(TerminalPane const& pane, std::size_t before)
{
    return finished_commands(pane) > before && !pane.command_log().running() && pane.at_announced_prompt();
}

// The same prompt drawn to its end (its B mark): the screen shows it whole.
inline bool at_drawn_prompt_after(TerminalPane const& pane, std::size_t before)
{
    return at_prompt_after(pane, before) && pane.command_log().input_start.has_value();
}

// What the pane knows of where its shell is, for a failing wait's message.
inline std::string shell_state(TerminalPane const& pane)
{
    auto const& log = pane.command_log();
    return "pane: " + std::to_string(finished_commands(pane)) + " finished, "
        + (log.running() ? "one running, " : "none running, ")
        + (pane.at_announced_prompt() ? "at an announced prompt, " : "at no announced prompt, ")
        + (log.input_start ? "prompt drawn to its end\n" : "no prompt end since the last command\n");
}

// The integrated shell announced a prompt drawn below `line`, the line of the prompt before a
// key that brings a new one without a command to end (ctrl-C, an empty Enter), and runs nothing.
inline bool at_prompt_below(TerminalPane const& pane, std::optional<std::uint64_t> line)
{
    auto const& log = pane.command_log();
    auto const prompt = log.last_prompt_line();
    return prompt && (!line || *prompt > *line) && !log.running() && pane.at_announced_prompt();
}

// A file's whole content; empty when it cannot be read.
inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Waits until `path` holds exactly `content`. A redirection makes the file before the command
// writes to it, so that the file's existence says nothing of what it will hold.
inline bool wait_for_file_content(ui::test::TestAppContext& cx, std::filesystem::path const& path,
                                  std::string_view content)
{
    return wait_for(cx, [&] { return read_file(path) == content; });
}

// The name of the program in front of the pane's shell (the foreground process group's); empty
// while the shell itself is in front or none is known. The shell's fork that has yet to start
// the program still carries the shell's name.
inline std::string program_in_front(TerminalPane const& pane)
{
    auto const* session = pane.session();
    if (!session)
        return {};
    pid_t const group = ::tcgetpgrp(session->master_fd());
    if (group <= 0 || group == session->child_pid())
        return {};
    auto const process = foreground_process(session->master_fd());
    return process ? process->name : std::string();
}

// Stands in for the root view: the outermost element in context "Root" around one pane, where
// the default keys are bound.
struct RootFrame {
    ui::Entity<TerminalPane> pane;
    ui::AnyElement render(ui::Window&, ui::Context<RootFrame>&)
    {
        return ui::into_element(ui::div().key_context("Root").size_full().child(ui::view(pane)));
    }
};

enum class Frame : bool { None, Root };

// An 800x480 window showing `pane` focused, alone or inside a RootFrame.
inline ui::test::TestWindow open_pane_window(ui::test::TestAppContext& cx, ui::Entity<TerminalPane> const& pane,
                                             Frame frame)
{
    return cx.open_window({ 800, 480 }, 1, [&pane, frame](ui::Window& w, ui::App& app) {
        pane.read(app).focus_handle().focus(w);
        if (frame == Frame::None)
            return ui::make_view(pane);
        auto root = app.new_entity<RootFrame>([&](ui::Context<RootFrame>&) { return RootFrame { pane }; });
        return ui::make_view(root);
    });
}

// A pane running a plain /bin/sh, alone and focused in its window.
class PlainShPane : public ::testing::Test {
protected:
    PlainShPane()
    {
        config = plain_sh_config();
        theme = theme_for(*config);
        pane = TerminalPane::create(cx.app(), { config, theme, "/tmp", std::nullopt, nullptr });
        window.emplace(open_pane_window(cx, pane, Frame::None));
        cx.run_until_parked();
    }

    ui::test::TestAppContext cx;
    std::shared_ptr<config::Config const> config;
    std::shared_ptr<config::Theme const> theme;
    ui::Entity<TerminalPane> pane;
    std::optional<ui::test::TestWindow> window;
};

}
