#pragma once
// A whole pane over a real bash or zsh in a test HOME, for the tests of the shell integration
// beside the user's own shell setup: typing, the command log, the toasts the pane shows, and the
// requests (cd, run, insert, start-up command) made of it. Waits run the loop in real time with
// generous bounds; the test platform's clock never moves unless a test moves it, so a toast that
// only a timer could raise (a request the shell never answered) cannot show up in a wait.

#include "../terminal/pane_scenario.hpp"

#include "vt/mode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace quorvex::terminal::test {

struct ShellPaneOptions {
    std::string program; // "bash" or "zsh"
    std::filesystem::path home;
    std::vector<std::string> args {};
    bool integration { true };
    // No script at all (neither the integration nor the styled prompt): the shell as in a plain
    // terminal, reading the rc files itself.
    bool plain { false };
    // The integration's styled prompt (the setting's default).
    bool styled_prompt { true };
    std::optional<PaneStartupCommand> startup {};
};

class ShellPane {
public:
    ShellPane(ui::test::TestAppContext& cx, ShellPaneOptions const& options)
        : m_cx(cx)
        , m_home(options.home)
    {
        auto settings = std::make_shared<config::Config>();
        settings->shell.program = "/usr/bin/" + options.program;
        settings->shell.args = options.args;
        settings->shell.integration = options.integration && !options.plain;
        if (options.plain || !options.styled_prompt)
            settings->prompt.enabled = false;
        m_config = settings;
        m_theme = theme_for(*m_config);
        // Made and subscribed to in one update, as the root view does: what the pane emits as its
        // shell starts is seen too.
        m_pane = cx.app().batch([&] {
            auto made = TerminalPane::create(cx.app(), { m_config, m_theme, options.home.string(), std::nullopt, nullptr });
            m_events = cx.app().subscribe_raw<TerminalPaneEvent>(made.id(), [this](TerminalPaneEvent const& e, ui::App&) {
                m_seen.push_back(e);
                return true;
            });
            return made;
        });
        if (options.startup) {
            update([&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
                p.set_startup_command(*options.startup, pcx);
                p.arm_startup_command(std::chrono::seconds(20), pcx);
            });
        }
        m_window.emplace(open_pane_window(cx, m_pane, Frame::None));
        cx.run_until_parked();
    }

    TerminalPane const& view() const { return m_pane.read(m_cx.app()); }
    std::string screen() const { return screen_text(view()); }
    // Where the pane takes its shell to be, for a failing wait's message.
    std::string state() const { return shell_state(view()); }
    template<typename F>
    void update(F&& change)
    {
        m_pane.update(m_cx.app(), std::forward<F>(change));
    }
    template<typename F>
    bool wait_for(F done)
    {
        return test::wait_for(m_cx, done);
    }
    // Lets the shell answer what it was sent (no pass criterion rests on it: a check follows).
    void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300))
    {
        m_cx.run_until_parked();
        std::this_thread::sleep_for(time);
        m_cx.run_until_parked();
    }

    // Moves the app's clock, which runs the pane's timers (the polls of the foreground process
    // that follow output among them); it moves only when a test moves it.
    void advance_clock(std::chrono::milliseconds time) { m_cx.advance_clock(time); }

    // Bytes as the keyboard sends them, control characters and escape sequences included.
    void type(std::string_view bytes) { m_pane.update(m_cx.app(), [&](TerminalPane& p, auto&) { p.write_input(bytes); }); }

    std::vector<TerminalPaneEvent> const& events() const { return m_seen; }
    std::vector<std::string> toasts() const
    {
        std::vector<std::string> all;
        for (auto const& e : m_seen) {
            if (auto const* t = std::get_if<pane_event::ShowToast>(&e))
                all.push_back(t->message);
        }
        return all;
    }
    std::string toast_list() const
    {
        std::string all;
        for (auto const& t : toasts())
            all += "toast: " + t + "\n";
        return all;
    }
    std::size_t toasts_starting(std::string_view start) const
    {
        auto const all = toasts();
        return static_cast<std::size_t>(std::ranges::count_if(all, [&](std::string const& t) { return t.starts_with(start); }));
    }
    template<typename E>
    std::size_t count_events() const
    {
        return static_cast<std::size_t>(
            std::ranges::count_if(m_seen, [](TerminalPaneEvent const& e) { return std::holds_alternative<E>(e); }));
    }

    std::size_t finished() const { return finished_commands(view()); }
    // The shell's integration announced a primary prompt, and no command is open: the tab shows
    // no running dot, and a request goes.
    bool at_prompt() const
    {
        auto const& log = view().command_log();
        return log.last_prompt_line() && !log.running() && view().at_announced_prompt();
    }
    // For the first prompt; after a command, wait for the prompt after it (a D mark alone leaves
    // the prompt from before on the screen, and the pane at none).
    bool wait_for_prompt()
    {
        return wait_for([&] { return at_prompt(); });
    }
    // The prompt drawn after a command that took the count of finished commands past `before`.
    bool wait_for_prompt_after(std::size_t before)
    {
        return wait_for([&] { return at_prompt_after(view(), before); });
    }

    // Whether the shell sleeps on input with no child process of its own: its line editor waits
    // for a key. The pacing of a shell that sends no marks (a prompt tool may keep the screen
    // still for a while before its prompt is drawn); nothing is checked by it. The jobs an rc
    // file started and named in ~/job.pid, one a line, run for good and are no command.
    bool shell_waits_for_keys() const
    {
        auto const* session = view().session();
        if (!session)
            return false;
        auto const pid = std::to_string(session->child_pid());
        std::ifstream wchan_file("/proc/" + pid + "/wchan");
        std::string wchan;
        std::getline(wchan_file, wchan);
        if (!wchan.starts_with("poll_schedule_timeout") && !wchan.starts_with("wait_woken") && !wchan.starts_with("do_select"))
            return false;
        std::vector<std::string> jobs;
        std::ifstream job_file(m_home / "job.pid");
        for (std::string job; std::getline(job_file, job);)
            jobs.push_back(job);
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // "pid (name) state ppid ...": the name may hold blanks and parentheses.
            auto const end = line.rfind(')');
            if (end == std::string::npos)
                continue;
            std::istringstream fields(line.substr(end + 1));
            std::string state;
            std::string parent;
            fields >> state >> parent;
            if (parent == pid && std::ranges::find(jobs, entry.path().filename().string()) == jobs.end())
                return false;
        }
        return true;
    }
    // Waits until the shell has waited for a key for a few looks in a row.
    bool wait_until_reading()
    {
        int looks = 0;
        return wait_for([&] {
            looks = shell_waits_for_keys() ? looks + 1 : 0;
            if (looks < 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return looks >= 3;
        });
    }

    // Types `keys` into a shell that sends no marks, and waits for its answer: the screen shows
    // that it read them (a line editor echoes what it reads, and Enter brings output or a
    // prompt), and then it waits for a key again. Waiting for the shell to wait for keys alone
    // would pass before it woke up to read them.
    bool type_unmarked(std::string_view keys)
    {
        auto const before = screen();
        type(keys);
        return wait_for([&] { return screen() != before; }) && wait_until_reading();
    }


    // Where the cursor is, as a line counted from the start of the history, and on which screen:
    // text_from() reads what was drawn from there on, not what earlier commands left above it.
    struct Mark {
        vt::AbsoluteLine line {};
        bool alternate { false };
    };
    Mark mark() const
    {
        auto const* session = view().session();
        if (!session)
            return {};
        auto terminal = session->terminal()->lock();
        return { terminal->absolute_line(terminal->cursor_point().line), terminal->has_mode(vt::Mode::AltScreen) };
    }
    // The screen's text from the marked line down; the whole screen once that line is gone or the
    // other screen is shown (a full-screen program drew over it).
    std::string text_from(Mark const& from) const
    {
        auto const* session = view().session();
        if (!session)
            return {};
        auto terminal = session->terminal()->lock();
        auto const bottom = vt::Point { vt::Line { static_cast<std::int32_t>(terminal->screen_lines()) - 1 },
                                        terminal->last_column() };
        auto start = vt::Line { 0 };
        if (terminal->has_mode(vt::Mode::AltScreen) == from.alternate) {
            if (auto const line = terminal->line_of(from.line))
                start = *line;
        }
        return terminal->bounds_to_string({ start, vt::Column { 0 } }, bottom);
    }

    // The processes of the shell's session (the shell, the programs it runs and what they start),
    // read from /proc: the shell leads the session its pseudo-terminal belongs to.
    struct SessionProcess {
        pid_t pid { 0 };
        std::string name;
        char state { '?' };
    };
    std::vector<SessionProcess> session_processes() const
    {
        std::vector<SessionProcess> all;
        auto const* session = view().session();
        if (!session)
            return all;
        auto const leader = std::to_string(session->child_pid());
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // "pid (name) state ppid pgrp session ...": the name may hold blanks and parentheses.
            auto const open = line.find(" (");
            auto const end = line.rfind(')');
            if (open == std::string::npos || end == std::string::npos || end < open)
                continue;
            std::istringstream fields(line.substr(end + 1));
            std::string state;
            std::string parent;
            std::string group;
            std::string session_id;
            fields >> state >> parent >> group >> session_id;
            if (session_id != leader || state.empty())
                continue;
            all.push_back({ static_cast<pid_t>(std::stol(line.substr(0, open))), line.substr(open + 2, end - open - 2),
                            state[0] });
        }
        return all;
    }
    // Whether a process of that name runs in the shell's session.
    bool runs(std::string_view name) const
    {
        return std::ranges::any_of(session_processes(), [&](SessionProcess const& p) { return p.name == name; });
    }
    // Waits until every process of the shell's session has slept, and the screen stayed the same,
    // for a few looks in a row: whatever reads the terminal (the line editor, a command, a picker
    // a key binding opened) has drawn all it will and waits for a key. Only a pacing for a state
    // another wait has already seen begin: it cannot tell a program that has not yet woken up.
    bool wait_until_still()
    {
        int looks = 0;
        std::string last;
        return wait_for([&] {
            auto const processes = session_processes();
            bool const asleep = !processes.empty()
                && std::ranges::all_of(processes, [](SessionProcess const& p) { return p.state == 'S' || p.state == 'T'; });
            auto now = screen();
            looks = asleep && now == last ? looks + 1 : 0;
            last = std::move(now);
            if (looks < 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return looks >= 3;
        });
    }

    // Types `command` and Enter; true once its entry ended and the next prompt came.
    bool run(std::string_view command)
    {
        auto const before = finished();
        type(command);
        type("\r");
        return wait_for_prompt_after(before);
    }

private:
    ui::test::TestAppContext& m_cx;
    std::shared_ptr<config::Config const> m_config;
    std::shared_ptr<config::Theme const> m_theme;
    ui::Entity<TerminalPane> m_pane;
    std::vector<TerminalPaneEvent> m_seen;
    ui::Subscription m_events;
    std::optional<ui::test::TestWindow> m_window;
    std::filesystem::path m_home;
};

}
