// A whole pane over a real zsh and bash with the integration scripts, in a temporary HOME: the
// startup command goes through the run request file once the first prompt is drawn, the command
// log fills from the marks, the default keys jump between prompts and copy the last output, and
// all of it stays right once the scrollback is full and drops lines.
#include "pane_scenario.hpp"

#include "../app/temp_home.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;

class PaneShell : public ::testing::TestWithParam<std::string> {
protected:
    void start(std::uint64_t scrollback = 10'000, std::optional<PaneStartupCommand> startup = std::nullopt)
    {
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap(config::KeymapConfig {}));
        auto settings = std::make_shared<config::Config>();
        settings->shell.program = "/usr/bin/" + GetParam();
        settings->shell.args = shell_args;
        settings->shell.integration = true;
        settings->shell.scrollback = scrollback;
        config = settings;
        theme = test::theme_for(*config);
        // Made and subscribed to in one update, as the root view does: its end delivers what the
        // pane emitted as its shell started.
        pane = cx.app().batch([&] {
            auto made = TerminalPane::create(cx.app(), { config, theme, home.path().string(), std::nullopt, nullptr });
            events = cx.app().subscribe_raw<TerminalPaneEvent>(made.id(), [this](TerminalPaneEvent const& e, ui::App&) {
                seen.push_back(e);
                return true;
            });
            return made;
        });
        if (startup) {
            pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
                p.set_startup_command(*startup, pcx);
                p.arm_startup_command(10s, pcx);
            });
        }
        window.emplace(test::open_pane_window(cx, pane, test::Frame::Root));
        cx.run_until_parked();
    }

    TerminalPane const& view() { return pane.read(cx.app()); }
    bool toasted(std::string_view text) const
    {
        return std::ranges::any_of(seen, [&](TerminalPaneEvent const& e) {
            auto const* t = std::get_if<pane_event::ShowToast>(&e);
            return t && t->message == text;
        });
    }
    std::string toasts() const
    {
        std::string all;
        for (auto const& e : seen) {
            if (auto const* t = std::get_if<pane_event::ShowToast>(&e))
                all += "toast: " + t->message + "\n";
        }
        return all;
    }
    bool close_requested() const
    {
        return std::ranges::any_of(
            seen, [](TerminalPaneEvent const& e) { return std::holds_alternative<pane_event::ClosePaneRequested>(e); });
    }
    std::string screen() { return test::screen_text(view()); }
    std::size_t finished() { return test::finished_commands(view()); }

    // The shell announced a primary prompt and runs nothing: its line editor has the terminal.
    // For the first prompt; after a command, wait for the prompt after it (`prompt_after`):
    // until its A mark the pane is still at the prompt from before Enter.
    bool at_prompt()
    {
        auto const& log = view().command_log();
        return log.last_prompt_line() && !log.running() && view().at_announced_prompt();
    }
    // The prompt after a command that took the count of finished commands past `before`, drawn
    // whole.
    bool prompt_after(std::size_t before) { return test::at_drawn_prompt_after(view(), before); }

    // Types a command, then waits for its D mark and the prompt after it.
    void run(std::string_view command)
    {
        auto const before = finished();
        window->simulate_input(command);
        window->simulate_keystrokes("enter");
        ASSERT_TRUE(test::wait_for(cx, [&] { return prompt_after(before); })) << test::shell_state(view()) << screen();
    }

    std::size_t offset()
    {
        auto terminal = view().session()->terminal()->lock();
        return terminal->display_offset();
    }
    // The text of the top row of the view.
    std::string top_row()
    {
        auto terminal = view().session()->terminal()->lock();
        auto const top = vt::Line { -static_cast<std::int32_t>(terminal->display_offset()) };
        return terminal->bounds_to_string({ top, vt::Column { 0 } }, { top, terminal->last_column() });
    }

    std::vector<std::string> shell_args;
    quorvex::test::TempHome home;
    ui::test::TestAppContext cx;
    std::shared_ptr<config::Config const> config;
    std::shared_ptr<config::Theme const> theme;
    ui::Entity<TerminalPane> pane;
    std::vector<TerminalPaneEvent> seen;
    ui::Subscription events;
    std::optional<ui::test::TestWindow> window;
};

TEST_P(PaneShell, StartupCommandLogJumpsAndCopies)
{
    start(10'000, PaneStartupCommand { "echo start''ed", OnExit::Shell });
    // Sent at the first prompt through the request file: the shell runs it as an accepted line,
    // shown at its prompt as if typed, and the log takes the startup text as the command.
    ASSERT_TRUE(test::wait_for(cx, [&] { return prompt_after(0); })) << screen();
    EXPECT_NE(screen().find("started"), std::string::npos) << screen();
    EXPECT_NE(screen().find("echo start''ed"), std::string::npos) << screen();
    EXPECT_EQ(view().command_log().entries().front().command, "echo start''ed");
    EXPECT_EQ(view().startup().state(), StartupState::Done);

    run("echo one");
    run("false");
    run("printf 'out1\\nout2\\n\\n\\n'");
    auto const& entries = view().command_log().entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].command, "echo one");
    EXPECT_EQ(entries[1].exit, 0);
    EXPECT_EQ(entries[2].exit, 1);
    EXPECT_EQ(entries[3].command, "printf 'out1\\nout2\\n\\n\\n'");
    auto const completed = std::ranges::count_if(seen, [](TerminalPaneEvent const& e) {
        return std::holds_alternative<pane_event::CommandCompleted>(e);
    });
    EXPECT_EQ(completed, 4);

    auto& clipboard = cx.platform().clipboard;
    window->simulate_keystrokes("ctrl-shift-alt-c");
    EXPECT_EQ(clipboard, "out1\nout2");
    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& pcx) { p.copy_last_block(pcx); });
    EXPECT_EQ(clipboard, "$ printf 'out1\\nout2\\n\\n\\n'\nout1\nout2\n");

    // Enough output to scroll the prompts into the history, then walk back over them.
    run("seq 1 100");
    ASSERT_EQ(offset(), 0u);
    window->simulate_keystrokes("ctrl-shift-up");
    EXPECT_NE(top_row().find("seq 1 100"), std::string::npos) << top_row();
    window->simulate_keystrokes("ctrl-shift-up");
    EXPECT_NE(top_row().find("printf"), std::string::npos) << top_row();
    window->simulate_keystrokes("ctrl-shift-down");
    EXPECT_NE(top_row().find("seq 1 100"), std::string::npos) << top_row();
    window->simulate_keystrokes("ctrl-shift-down");
    EXPECT_EQ(offset(), 0u);

    // A press on a command's gutter mark scrolls its prompt to the top row.
    auto const mark = [&](std::size_t index) {
        return ui::ElementId("gutter-mark", static_cast<std::int64_t>(view().command_log().entries()[index].id));
    };
    window->simulate_click(mark(3));
    EXPECT_NE(top_row().find("printf"), std::string::npos) << top_row();
    EXPECT_FALSE(view().selection_text()) << "the press does not reach the grid";
}

// With a 100-line scrollback that has dropped thousands of lines, a jump still lands on the prompt
// and the last output is copied from the right rows.
TEST_P(PaneShell, FullScrollbackKeepsJumpsAndCopiesOnTheirRows)
{
    start(100);
    ASSERT_TRUE(test::wait_for(cx, [&] { return !view().prompt_lines().lines().empty(); })) << screen();
    run("seq 1 3000");
    run("seq 5 7");
    {
        auto terminal = view().session()->terminal()->lock();
        ASSERT_GT(terminal->dropped_lines(), 2000u);
    }
    window->simulate_keystrokes("ctrl-shift-alt-c");
    EXPECT_EQ(cx.platform().clipboard, "5\n6\n7");
    run("seq 1 40");
    window->simulate_keystrokes("ctrl-shift-up");
    EXPECT_NE(top_row().find("seq 1 40"), std::string::npos) << top_row();
    window->simulate_keystrokes("ctrl-shift-up");
    EXPECT_NE(top_row().find("seq 5 7"), std::string::npos) << top_row();
    // The prompt of "seq 1 3000" fell off the top: there is nothing older to jump to.
    auto const before = offset();
    window->simulate_keystrokes("ctrl-shift-up");
    EXPECT_EQ(offset(), before);
    // Nor a gutter mark for it, while the one of "seq 5 7" still leads to its prompt.
    auto const mark = [&](std::size_t index) {
        return ui::ElementId("gutter-mark", static_cast<std::int64_t>(view().command_log().entries()[index].id));
    };
    EXPECT_FALSE(window->bounds_of(mark(0)));
    window->simulate_keystrokes("ctrl-shift-down ctrl-shift-down");
    window->simulate_click(mark(1));
    EXPECT_NE(top_row().find("seq 5 7"), std::string::npos) << top_row();
    // The first command's output lost its first lines: the copy takes what is still held.
    auto const& first = view().command_log().entries()[0];
    auto const text = view().command_output_text(first);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->ends_with("2999\n3000")) << text->substr(text->size() - 20);
    EXPECT_EQ(text->find("\n1\n"), std::string::npos);
}

// An erased screen takes its prompts with it: after `clear` (which erases the screen, then the
// history) and after ctrl-l, the rows that held them and now hold output are no jump target and
// show no gutter mark, while prompts in the history keep both.
TEST_P(PaneShell, ErasedPromptsLeaveNoMarks)
{
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    for (auto const* command : { "echo one", "echo two", "echo three", "clear", "seq 1 100" })
        run(command);
    // The top rows prompt-up shows, newest first, until it stops at the oldest prompt left; then
    // prompt-down must come back over the same rows to the bottom.
    auto const jumps = [&] {
        std::vector<std::string> tops;
        while (true) {
            auto const before = offset();
            window->simulate_keystrokes("ctrl-shift-up");
            if (offset() == before)
                break;
            tops.push_back(top_row());
        }
        std::vector<std::string> downs;
        while (offset() != 0) {
            window->simulate_keystrokes("ctrl-shift-down");
            if (offset() != 0)
                downs.push_back(top_row());
            if (downs.size() > tops.size())
                break;
        }
        std::ranges::reverse(downs);
        if (!tops.empty())
            downs.push_back(tops.back());
        EXPECT_EQ(downs, tops) << "prompt-down went to other rows";
        return tops;
    };
    auto tops = jumps();
    ASSERT_EQ(tops.size(), 1u) << ::testing::PrintToString(tops);
    EXPECT_NE(tops[0].find("seq 1 100"), std::string::npos) << tops[0];
    auto const marked = [&](std::size_t index) {
        return window->bounds_of(
            ui::ElementId("gutter-mark", static_cast<std::int64_t>(view().command_log().entries()[index].id)))
            .has_value();
    };
    ASSERT_EQ(view().command_log().entries().size(), 5u);
    for (std::size_t index = 0; index < 4; ++index)
        EXPECT_FALSE(marked(index)) << view().command_log().entries()[index].command.value_or("");
    EXPECT_TRUE(marked(4));

    // ctrl-l erases the screen alone: the prompt of "seq 1 100" is in the history and stays.
    window->simulate_keystrokes("ctrl-l");
    ASSERT_TRUE(test::wait_for(cx, [&] { return screen().find("100") == std::string::npos; })) << screen();
    run("seq 1 30");
    tops = jumps();
    ASSERT_EQ(tops.size(), 2u) << ::testing::PrintToString(tops);
    EXPECT_NE(tops[0].find("seq 1 30"), std::string::npos) << tops[0];
    EXPECT_NE(tops[1].find("seq 1 100"), std::string::npos) << tops[1];
    EXPECT_TRUE(marked(4));
    EXPECT_TRUE(marked(5));
}

// What the startup command's end asks for, through the real marks: close on success, a toast and
// the pane kept on a failure.
TEST_P(PaneShell, StartupCommandCloseOnExit)
{
    start(10'000, PaneStartupCommand { "(exit 3)", OnExit::Close });
    ASSERT_TRUE(test::wait_for(cx, [&] {
        return toasted("startup command exited with status 3 \xe2\x80\x94 pane kept open");
    })) << screen();
    EXPECT_FALSE(close_requested());

    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
        p.set_startup_command(PaneStartupCommand { "true", OnExit::Close }, pcx);
        p.arm_startup_command(10s, pcx);
    });
    // Armed after the first prompt: the next prompt sends it.
    ASSERT_TRUE(test::wait_for(cx, [&] { return prompt_after(0); })) << screen();
    window->simulate_keystrokes("enter");
    EXPECT_TRUE(test::wait_for(cx, [&] { return close_requested(); })) << screen();
}

// A D mark the startup command prints itself (a program, or a file it shows) is not the shell's:
// the command ends, and its policy acts, only on the mark the run widget sends after it.
TEST_P(PaneShell, StartupCommandIgnoresItsOwnForgedEnd)
{
    start(10'000, PaneStartupCommand { "printf '\\033]133;D;0\\033\\\\'; (exit 3)", OnExit::Close });
    ASSERT_TRUE(test::wait_for(cx, [&] {
        return toasted("startup command exited with status 3 \xe2\x80\x94 pane kept open");
    })) << screen();
    EXPECT_FALSE(close_requested()) << "the forged status 0 closed the pane";
}

// Marks a program prints (a file shown with cat, an ssh server's output), with no token or a
// wrong one, neither end, start nor name commands: the log is as the shell's own marks make it.
// The token never reaches the environment of what the shell runs, nor stays on disk.
TEST_P(PaneShell, PrintedMarksLeaveTheLogAlone)
{
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    run("echo one");
    auto const prompts = view().prompt_lines().lines().size();
    std::string const forger = R"(printf '\033]133;D;7\033\\\033]133;A\033\\\033]133;B\033\\)"
                               R"(\033]133;C;cmdline=forged\033\\\033]133;D;5;token=00ff\033\\)"
                               R"(\033]7;file:///forged\033\\\033]133;C;cmdline=again\033\\'; (exit 3))";
    run(forger);
    auto const& entries = view().command_log().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].command, forger);
    EXPECT_EQ(entries[1].exit, 3);
    EXPECT_EQ(view().prompt_lines().lines().size(), prompts + 1) << "only the real prompt after it";
    std::vector<std::optional<std::int32_t>> statuses;
    for (auto const& e : seen) {
        if (auto const* done = std::get_if<pane_event::CommandCompleted>(&e))
            statuses.push_back(done->exit_status);
    }
    EXPECT_EQ(statuses, (std::vector<std::optional<std::int32_t>> { 0, 3 }));

    run("env | grep -c quorvex_token; ls -A .cache/quorvex/token | wc -l");
    EXPECT_EQ(view().command_output_text(view().command_log().entries().back()), "0\n0");

    // The user's tracing stops at the functions that print the marks: it would show the token.
    run("clear; set -x");
    run("echo traced");
    EXPECT_NE(screen().find("echo traced"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("token"), std::string::npos) << screen();
}

// A program's status query is answered at once, as ever; the integration's own query, printed
// by a program that cannot know the session's token, is not answered at all.
TEST_P(PaneShell, AProgramsStatusQueryIsAnsweredAndAForgedOneIsNot)
{
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    home.write("q.sh", "stty -echo -icanon\n"
                       "printf '\\033]133;S;token=00ff\\033\\\\'; read -r -s -t 1 -N 4 a\n"
                       "printf '\\033[5n'; read -r -s -t 10 -N 4 b\n"
                       "stty echo icanon\n"
                       "[[ -z $a ]] && echo forged-unanswered; [[ $b == $'\\e[0n' ]] && echo answered\n");
    run("/bin/bash ~/q.sh");
    EXPECT_EQ(view().command_output_text(view().command_log().entries().back()), "forged-unanswered\nanswered")
        << screen();
}

// A shell that ends while its command runs (the command was its own `exit`, or it was killed)
// ends the command too: the status bar must not count a dead shell's command as running.
TEST_P(PaneShell, ShellEndEndsItsCommand)
{
    for (auto const* command : { "exit 3", "kill -9 $$" }) {
        start();
        ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
        window->simulate_input(command);
        window->simulate_keystrokes("enter");
        ASSERT_TRUE(test::wait_for(cx, [&] { return !view().exit_state().running(); })) << command;
        cx.run_until_parked();
        auto const& log = view().command_log();
        ASSERT_FALSE(log.entries().empty()) << command;
        EXPECT_EQ(log.entries().back().command, command);
        EXPECT_EQ(log.running(), nullptr) << command;
        EXPECT_TRUE(log.entries().back().finished()) << command;
    }
}

// A cd and a command asked of the pane while the user has half typed a line: the shell is in
// the new directory and has run the command, the line has not run, and Enter runs it as typed.
TEST_P(PaneShell, RequestsLeaveTheHalfTypedLineToTheUser)
{
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    auto const sub = home.path() / "sub";
    std::filesystem::create_directories(sub);
    auto const typed = home.path() / "typed";
    window->simulate_input("touch " + typed.string());
    ASSERT_TRUE(test::wait_for(cx, [&] { return screen().find(typed.string()) != std::string::npos; })) << screen();

    auto outcome = TerminalPane::ShellRequest::Refused;
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
        outcome = p.request_directory_change(sub.string(), pcx);
    });
    EXPECT_EQ(outcome, TerminalPane::ShellRequest::Sent);
    // The directory is reported just before the prompt is drawn: a request waits for the prompt.
    ASSERT_TRUE(test::wait_for(cx, [&] { return view().cwd() == sub.string() && view().at_announced_prompt(); }))
        << screen();
    auto const before = finished();
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) { p.run_command("touch ran", pcx); });
    ASSERT_TRUE(test::wait_for(cx, [&] { return prompt_after(before); })) << screen();
    EXPECT_TRUE(std::filesystem::exists(sub / "ran")) << screen();
    EXPECT_FALSE(std::filesystem::exists(typed)) << "ran without Enter:\n" << screen();

    window->simulate_keystrokes("enter");
    EXPECT_TRUE(test::wait_for(cx, [&] { return prompt_after(before + 1); })) << screen();
    EXPECT_TRUE(std::filesystem::exists(typed)) << screen();
    EXPECT_EQ(view().command_log().entries().back().command, "touch " + typed.string());
    EXPECT_FALSE(std::ranges::any_of(seen, [](TerminalPaneEvent const& e) {
        return std::holds_alternative<pane_event::ShowToast>(e);
    }));
}

// With a program in front of the shell nothing is sent, a toast says why, and the program reads
// none of it.
TEST_P(PaneShell, RequestsWhileAProgramRunsAreRefused)
{
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    window->simulate_input("cat -v");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(test::wait_for(cx, [&] { return view().command_log().running() != nullptr; })) << screen();

    auto outcome = TerminalPane::ShellRequest::Sent;
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
        outcome = p.request_directory_change(home.path().string(), pcx);
        p.run_command("touch ran", pcx);
    });
    EXPECT_EQ(outcome, TerminalPane::ShellRequest::Refused);
    EXPECT_TRUE(toasted("cd not done: a command is running in the pane"));
    EXPECT_TRUE(toasted("command not run: a command is running in the pane"));
    window->simulate_input("seen");
    window->simulate_keystrokes("enter");
    window->simulate_keystrokes("ctrl-d");
    ASSERT_TRUE(test::wait_for(cx, [&] { return prompt_after(0); })) << screen();
    EXPECT_EQ(screen().find("[900"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("touch ran"), std::string::npos) << screen();
    EXPECT_FALSE(std::filesystem::exists(home.path() / "ran"));
}

// bash's "Display all?" question reads single keys, so the request's keys are lost in it: the
// request is withdrawn once it has waited 5 s, and a toast says so. zsh takes every request
// through its channel, whatever its line editor is doing.
TEST_P(PaneShell, ARequestTheShellNeverTakesIsWithdrawn)
{
    if (GetParam() != "bash")
        GTEST_SKIP() << "zsh takes requests in every state";
    home.write(".bashrc", "bind 'set completion-query-items 2'\n");
    for (char letter = 'a'; letter <= 'e'; ++letter)
        home.write(std::string("many/") + letter, "");
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    window->simulate_input("ls many/");
    window->simulate_keystrokes("tab tab");
    ASSERT_TRUE(test::wait_for(cx, [&] { return screen().find("Display all") != std::string::npos; })) << screen();
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
        EXPECT_EQ(p.request_directory_change(home.path().string(), pcx), TerminalPane::ShellRequest::Sent);
    });
    // The writer writes the file as it sends the keys, which the question reads as an answer.
    auto const request = home.path() / ".cache/quorvex/cd" / view().session()->session_id();
    ASSERT_TRUE(test::wait_for(cx, [&] { return std::filesystem::exists(request) && !view().awaits_writer(); }));
    cx.advance_clock(5s);
    cx.run_until_parked();
    EXPECT_TRUE(toasted("cd not done: the shell did not take the request"));
    EXPECT_FALSE(std::filesystem::exists(request));
}

// The completed command the root view notifies about is the logged text whole: a here-document
// with its lines, and for `!!` what the shell ran.
TEST_P(PaneShell, CompletedCommandsCarryTheShellsOwnText)
{
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    window->simulate_input("cat > notes.txt <<E");
    window->simulate_keystrokes("enter");
    window->simulate_input("precious data");
    window->simulate_keystrokes("enter");
    run("E");
    run("echo bang");
    run("!!");
    std::vector<std::string> completed;
    for (auto const& e : seen)
        if (auto const* done = std::get_if<pane_event::CommandCompleted>(&e))
            completed.push_back(done->command);
    EXPECT_EQ(completed, (std::vector<std::string> { "cat > notes.txt <<E\nprecious data\nE", "echo bang", "echo bang" }));
    EXPECT_EQ(home.read("notes.txt"), "precious data\n");
    EXPECT_TRUE(view().command_log().entries().front().rerunnable());
}

// Where the shell is when a request comes, and what becomes of each request. At a primary
// prompt the shell announced, every request takes effect and the typed line comes back with its
// cursor (the insert lands there); anywhere else a toast says why at once and nothing is typed:
// the half-entered command runs only when the user ends it, exactly as typed, where it was begun.
struct RequestRow {
    std::string_view name;
    std::string_view only; // "bash" or "zsh"; empty: both
    std::string_view bashrc;
    std::string_view zshrc;
    std::vector<std::string> args;
    // Typed after the first prompt, "$H" standing for HOME; `shown` is on the screen once the
    // shell is in the state.
    std::string_view enter;
    std::string_view shown;
    // The user's own keys after the requests: they end the state and run the line.
    std::string_view finish;
    // The refusal's reason; empty where every request takes effect.
    std::string_view why;
    // What the line made, from HOME, and its content ("" for a created file of any content).
    std::string_view made;
    std::string_view content;
    // The file is there from the start (a redirection of the program in front).
    bool made_early { false };
};

std::string with_home(std::string_view text, std::string const& home)
{
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.substr(at).starts_with("$H")) {
            out += home;
            ++at;
        } else {
            out += text[at];
        }
    }
    return out;
}

RequestRow const request_rows[] = {
    // The cursor one to the left: the insert lands before the "b", the user's X after it.
    { .name = "primary prompt", .enter = "touch $H/line-ab\x1b[D", .shown = "line-ab", .finish = "X\r",
      .made = "line-aINSXb" },
    { .name = "re-sourced rc", .bashrc = "PROMPT_COMMAND='declare -g hooked=1'\n", .zshrc = "precmd() { : }\n",
      .enter = "source ~/.$RC\rtouch $H/rc-ab\x1b[D", .shown = "rc-ab", .finish = "X\r", .made = "rc-aINSXb" },
    { .name = "backslash", .enter = "touch $H/bs-a \\\r$H/bs-b", .shown = "bs-b", .finish = "\r",
      .why = "the shell is at a continuation prompt", .made = "bs-b" },
    { .name = "single quote", .enter = "touch '$H/sq\rrest'", .shown = "rest'", .finish = "\r",
      .why = "the shell is at a continuation prompt", .made = "sq\nrest" },
    { .name = "double quote", .enter = "touch \"$H/dq\rrest\"", .shown = "rest\"", .finish = "\r",
      .why = "the shell is at a continuation prompt", .made = "dq\nrest" },
    { .name = "here-document", .enter = "cat > $H/hd <<E\rline", .shown = "line", .finish = "\rE\r",
      .why = "the shell is at a continuation prompt", .made = "hd", .content = "line\n" },
    { .name = "for do", .enter = "for i in 1 2; do\rtouch $H/for-$i", .shown = "for-$i", .finish = "\rdone\r",
      .why = "the shell is at a continuation prompt", .made = "for-2" },
    { .name = "if then", .enter = "if true; then\rtouch $H/if-x", .shown = "if-x", .finish = "\rfi\r",
      .why = "the shell is at a continuation prompt", .made = "if-x" },
    { .name = "program in front", .enter = "cat > $H/cat-out\r", .shown = "cat > ", .finish = "typed\r\x04",
      .why = "a command is running in the pane", .made = "cat-out", .content = "typed\n", .made_early = true },
    { .name = "exec zsh", .only = "bash", .bashrc = "exec zsh -f\n", .enter = "touch $H/ex-ab\x1b[D",
      .shown = "ex-ab", .finish = "X\r", .why = "the shell's integration has not announced a prompt",
      .made = "ex-aXb" },
    { .name = "--norc", .only = "bash", .args = { "--norc" }, .enter = "touch $H/nr-ab\x1b[D", .shown = "nr-ab",
      .finish = "X\r", .why = "the shell runs without integration", .made = "nr-aXb" },
    { .name = "--posix", .only = "bash", .args = { "--posix" }, .enter = "touch $H/px-ab\x1b[D", .shown = "px-ab",
      .finish = "X\r", .why = "the shell runs without integration", .made = "px-aXb" },
};

TEST_P(PaneShell, RequestsGoOnlyToAnAnnouncedPrompt)
{
    bool const bash = GetParam() == "bash";
    auto const home_text = home.path().string();
    for (auto const& row : request_rows) {
        if (!row.only.empty() && row.only != GetParam())
            continue;
        SCOPED_TRACE(row.name);
        home.write(".bashrc", std::string(row.bashrc));
        home.write(".zshrc", std::string(row.zshrc));
        for (auto const& entry : std::filesystem::directory_iterator(home.path())) {
            if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
                std::filesystem::remove(entry.path());
        }
        shell_args = row.args;
        seen.clear();
        start();
        // A prompt is drawn (marked or not): the shell reads its line.
        ASSERT_TRUE(test::wait_for(cx, [&] { return screen().find_first_not_of(" \n") != std::string::npos; }))
            << screen();
        auto enter = with_home(row.enter, home_text);
        if (auto const rc = enter.find("$RC"); rc != std::string::npos)
            enter.replace(rc, 3, bash ? "bashrc" : "zshrc");
        // Each Enter waits for the shell's answer, so that no key is read before it.
        std::size_t from = 0;
        for (auto at = enter.find('\r'); at != std::string::npos; at = enter.find('\r', from)) {
            window->simulate_input(enter.substr(from, at - from));
            window->simulate_keystrokes("enter");
            from = at + 1;
            cx.run_until_parked();
            std::this_thread::sleep_for(300ms);
            cx.run_until_parked();
        }
        auto const rest = enter.substr(from);
        if (rest.ends_with("\x1b[D")) {
            window->simulate_input(rest.substr(0, rest.size() - 3));
            window->simulate_keystrokes("left");
        } else {
            window->simulate_input(rest);
        }
        auto const shown = with_home(row.shown, home_text);
        ASSERT_TRUE(test::wait_for(cx, [&] { return screen().find(shown) != std::string::npos; })) << screen();
        // The pane has read where the shell is: its prompt, or its word that it left it (a
        // command's C mark, a continuation prompt's mark). The shown text may be the typed
        // line's own echo, ahead of that word.
        ASSERT_TRUE(test::wait_for(cx, [&] { return view().at_announced_prompt() == row.why.empty(); }))
            << screen();
        std::this_thread::sleep_for(200ms);
        cx.run_until_parked();

        auto const target = home.path() / "target";
        std::filesystem::create_directories(target);
        pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
            (void)p.request_directory_change(target.string(), pcx);
        });
        if (row.why.empty())
            ASSERT_TRUE(test::wait_for(cx, [&] {
                return view().cwd() == target.string() && (!row.why.empty() || view().at_announced_prompt());
            }))
                << toasts() << screen();
        // Where it acts, the next request waits for the prompt after its command.
        auto const take_turn = [&](auto request, std::filesystem::path const& made) {
            auto const before = finished();
            pane.update(cx.app(), request);
            if (row.why.empty()) {
                ASSERT_TRUE(test::wait_for(cx, [&] { return prompt_after(before); })) << toasts() << screen();
                EXPECT_TRUE(std::filesystem::exists(made)) << screen();
            }
        };
        take_turn([&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
            p.run_command("touch '" + home_text + "/opened'", pcx, "open");
        }, home.path() / "opened");
        take_turn([&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
            p.run_command("touch '" + home_text + "/rerun'", pcx);
        }, home.path() / "rerun");
        take_turn([&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
            p.set_startup_command(PaneStartupCommand { "touch '" + home_text + "/started'", OnExit::Shell }, pcx);
            p.arm_startup_command(10s, pcx);
            p.send_startup_command(pcx);
        }, home.path() / "started");
        pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) { (void)p.insert_at_prompt("INS", pcx); });
        std::this_thread::sleep_for(300ms);
        cx.run_until_parked();

        if (!row.why.empty()) {
            std::string const why(row.why);
            EXPECT_TRUE(toasted("cd not done: " + why));
            EXPECT_TRUE(toasted("command not run: " + why));
            EXPECT_TRUE(toasted("not inserted: " + why));
            // The file opening goes to a pane of its own, as for a busy pane.
            EXPECT_EQ(std::ranges::count_if(seen, [](TerminalPaneEvent const& e) {
                          auto const* refused = std::get_if<pane_event::CommandRefused>(&e);
                          return refused && refused->label == "open";
                      }),
                      1)
                << toasts();
            for (auto const* name : { "opened", "rerun", "started" })
                EXPECT_FALSE(std::filesystem::exists(home.path() / name)) << name;
            // Options that keep the scripts out: the pane said so as the shell started.
            if (!row.args.empty())
                EXPECT_TRUE(toasted("shell integration is off: bash was started with " + row.args.front())) << toasts();
        }
        // Nothing of the half-entered command ran early, and no request's keys went in as text.
        if (!row.made_early)
            EXPECT_FALSE(std::filesystem::exists(home.path() / std::string(row.made))) << "ran early:\n" << screen();
        EXPECT_EQ(screen().find("900"), std::string::npos) << screen();

        window->simulate_input(row.finish.substr(0, row.finish.find('\r')));
        for (auto rest_keys = row.finish.substr(row.finish.find('\r')); !rest_keys.empty();) {
            window->simulate_keystrokes("enter");
            rest_keys.remove_prefix(1);
            auto const next = rest_keys.find('\r');
            auto const typed = rest_keys.substr(0, next);
            std::this_thread::sleep_for(200ms);
            cx.run_until_parked();
            if (typed == "\x04")
                window->simulate_keystrokes("ctrl-d");
            else
                window->simulate_input(typed);
            rest_keys.remove_prefix(next == std::string_view::npos ? rest_keys.size() : next);
        }
        auto const made = home.path() / std::string(row.made);
        ASSERT_TRUE(test::wait_for(cx, [&] { return std::filesystem::exists(made); })) << "the line as typed:\n" << screen();
        if (!row.content.empty())
            EXPECT_TRUE(test::wait_for_file_content(cx, made, row.content)) << home.read(std::string(row.made));
        if (row.why == "a command is running in the pane")
            EXPECT_TRUE(test::wait_for(cx, [&] { return std::filesystem::exists(home.path() / "started"); }))
                << "the start-up command did not run at the prompt after the command\n" << toasts() << screen();
    }
}

// A command run on request is an accepted command line: a `cd` in it moves the prompt, the tab's
// directory and the tree at once, as a typed one does.
TEST_P(PaneShell, ARerunCdMovesThePromptAtOnce)
{
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    auto const target = home.path() / "moved-here";
    std::filesystem::create_directories(target);
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
        p.run_command("cd '" + target.string() + "'", pcx);
    });
    ASSERT_TRUE(test::wait_for(cx, [&] { return prompt_after(0); })) << screen();
    EXPECT_EQ(view().cwd(), target.string());
    auto const rows = screen();
    auto const last_prompt = rows.rfind("moved-here");
    EXPECT_NE(last_prompt, std::string::npos) << rows;
    EXPECT_GT(last_prompt, rows.rfind("cd '")) << "the prompt after the cd shows the new directory:\n" << rows;
}

// bash with the user's short options starts with the integration: its long options go first,
// and "-il" is "-i" (the script reads the login files itself).
TEST(PaneBashOptions, ShortOptionsStillStartTheIntegration)
{
    for (auto const& args : std::vector<std::vector<std::string>> { { "-O", "dotglob" }, { "-il" }, { "-l", "-i" } }) {
        SCOPED_TRACE(::testing::PrintToString(args));
        quorvex::test::TempHome home;
        ui::test::TestAppContext cx;
        auto settings = std::make_shared<config::Config>();
        settings->shell.program = "/usr/bin/bash";
        settings->shell.args = args;
        settings->shell.integration = true;
        auto pane = TerminalPane::create(cx.app(), { settings, test::theme_for(*settings), home.path().string(),
                                                    std::nullopt, nullptr });
        auto window = test::open_pane_window(cx, pane, test::Frame::Root);
        ASSERT_TRUE(test::wait_for(cx, [&] { return pane.read(cx.app()).command_log().last_prompt_line().has_value(); }))
            << test::screen_text(pane.read(cx.app()));
        EXPECT_TRUE(pane.read(cx.app()).exit_state().running());
        window.simulate_input("shopt -q dotglob && echo ext-on || echo ext-off");
        window.simulate_keystrokes("enter");
        auto const expected = args.front() == "-O" ? "ext-on" : "ext-off";
        EXPECT_TRUE(test::wait_for(cx, [&] { return test::screen_text(pane.read(cx.app())).find(std::string("\n") + expected) != std::string::npos; }))
            << test::screen_text(pane.read(cx.app()));
    }
}

// What the README says of a line over 16 KiB: the shell hands over no text for it. bash's
// screen, too small to hold it whole, gives none either, so the entry has no command to list;
// zsh leaves part of it on the screen, which is listed as screen only.
TEST_P(PaneShell, ALineOverSixteenKibibytesHasNoTextToRun)
{
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    std::string const line = ": " + std::string(20 * 1024, 'x');
    run(line);
    auto const& entry = view().command_log().entries().back();
    EXPECT_FALSE(entry.rerunnable());
    if (GetParam() == "bash")
        EXPECT_FALSE(entry.command) << entry.command->size() << " bytes";
    else
        EXPECT_TRUE(entry.command && entry.command->size() < line.size());
    run(": short");
    EXPECT_EQ(view().command_log().entries().back().command, ": short");
}

// What the README says of the default `args = ["-l"]`: bash with the integration is no login
// shell, so `logout` fails and ~/.bash_logout is not read when it exits.
TEST(PaneBashOptions, TheDefaultLoginArgumentMakesNoLoginShell)
{
    quorvex::test::TempHome home;
    home.write(".bash_logout", "touch \"$HOME/logged-out\"\n");
    ui::test::TestAppContext cx;
    auto settings = std::make_shared<config::Config>();
    settings->shell.program = "/usr/bin/bash";
    settings->shell.args = { "-l" };
    settings->shell.integration = true;
    auto pane = TerminalPane::create(cx.app(), { settings, test::theme_for(*settings), home.path().string(),
                                                std::nullopt, nullptr });
    auto window = test::open_pane_window(cx, pane, test::Frame::Root);
    auto const screen = [&] { return test::screen_text(pane.read(cx.app())); };
    ASSERT_TRUE(test::wait_for(cx, [&] { return pane.read(cx.app()).command_log().last_prompt_line().has_value(); }))
        << screen();
    window.simulate_input("shopt -q login_shell && echo lo''gin || echo no''login; logout");
    window.simulate_keystrokes("enter");
    EXPECT_TRUE(test::wait_for(cx, [&] { return screen().find("\nnologin") != std::string::npos; })) << screen();
    EXPECT_TRUE(test::wait_for(cx, [&] { return screen().find("not login shell") != std::string::npos; })) << screen();
    window.simulate_input("exit");
    window.simulate_keystrokes("enter");
    ASSERT_TRUE(test::wait_for(cx, [&] { return !pane.read(cx.app()).exit_state().running(); })) << screen();
    EXPECT_FALSE(std::filesystem::exists(home.path() / "logged-out"));
}

INSTANTIATE_TEST_SUITE_P(Shells, PaneShell, ::testing::Values("zsh", "bash"));

// bash hands the typed line over only through its history: the log must record the line whole
// (not bash's rewording of its first command) whether or not the history keeps it.
class PaneBash : public PaneShell { };

TEST_P(PaneBash, RecordsTheTypedLineWhole)
{
    struct Case {
        std::string_view typed;
        std::string_view recorded;
        // From the history, so exact; else read off the screen, and never re-run.
        bool exact;
    };
    constexpr Case cases[] = {
        { "ls /nonexistent 2>/dev/null; true", "ls /nonexistent 2>/dev/null; true", true },
        { "echo a|tr a b   && echo c>/dev/null", "echo a|tr a b   && echo c>/dev/null", true },
        { "cat <<<'x  y' 2>&1", "cat <<<'x  y' 2>&1", true },
        // bash keeps a line continued with a backslash as one line, as it runs it.
        { "echo a \\\rb", "echo a b", true },
        { "HISTCONTROL=ignorespace", "HISTCONTROL=ignorespace", true },
        { " echo   spaced>/dev/null", "echo   spaced>/dev/null", false },
        { "HISTCONTROL=ignoredups", "HISTCONTROL=ignoredups", true },
        { "echo dup>/dev/null", "echo dup>/dev/null", true },
        { "echo dup>/dev/null", "echo dup>/dev/null", false },
        { "set +o history", "set +o history", true },
        { "echo off 2>&1|cat; true", "echo off 2>&1|cat; true", false },
    };
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    for (auto const& c : cases) {
        // A carriage return inside the line is an Enter that the shell answers with its PS2.
        auto const enter = c.typed.find('\r');
        if (enter != std::string_view::npos) {
            window->simulate_input(c.typed.substr(0, enter));
            window->simulate_keystrokes("enter");
        }
        run(enter == std::string_view::npos ? c.typed : c.typed.substr(enter + 1));
        auto const& entry = view().command_log().entries().back();
        EXPECT_EQ(entry.command, std::string(c.recorded)) << c.typed;
        EXPECT_EQ(entry.rerunnable(), c.exact) << c.typed;
    }
}

// A pasted line of two commands is one accepted line, but bash saves a history entry for each
// line as its parser reaches it: the C mark has only the first. The entry shows it and is never
// offered for a re-run, which would run "echo pasted-one" alone; the next line is exact again.
// So too where the history keeps one entry for the two (ignoredups): the line ran two commands.
TEST_P(PaneBash, APastedLineOfTwoCommandsIsNotOfferedForARerun)
{
    home.write(".bashrc", "HISTCONTROL=ignoredups\n");
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    ASSERT_TRUE(test::wait_for(cx, [&] {
        auto terminal = view().session()->terminal()->lock();
        return terminal->has_mode(vt::Mode::BracketedPaste);
    })) << "bash asks for bracketed paste, so that the paste stays one line";
    auto const before = finished();
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) { p.paste("echo pasted-one\nfalse", c); });
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(test::wait_for(cx, [&] { return prompt_after(before); })) << screen();
    {
        auto const& entry = view().command_log().entries().back();
        EXPECT_EQ(entry.command, std::string("echo pasted-one"));
        EXPECT_EQ(entry.exit, 1) << "both commands ran as one line";
        EXPECT_FALSE(entry.rerunnable());
    }
    run("echo single");
    EXPECT_EQ(view().command_log().entries().back().command, std::string("echo single"));
    EXPECT_TRUE(view().command_log().entries().back().rerunnable());

    auto const twice = finished();
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) { p.paste("echo twice\necho twice", c); });
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(test::wait_for(cx, [&] { return prompt_after(twice); })) << screen();
    EXPECT_EQ(view().command_log().entries().back().command, std::string("echo twice"));
    EXPECT_FALSE(view().command_log().entries().back().rerunnable()) << "a line of two commands, one history entry";
}

// Without promptvars bash expands none of the integration's prompt parts: no mark tells that a
// command started, so a plain `read` would look like the prompt. No request goes at all.
TEST_P(PaneBash, WithoutPromptvarsNoRequestGoes)
{
    home.write(".bashrc", "shopt -u promptvars\n");
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    window->simulate_input("read answer; echo \"answer=[$answer]\"");
    window->simulate_keystrokes("enter");
    std::this_thread::sleep_for(300ms);
    cx.run_until_parked();
    auto const target = home.path() / "target";
    std::filesystem::create_directories(target);
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
        EXPECT_EQ(p.request_directory_change(target.string(), pcx), TerminalPane::ShellRequest::Refused);
        p.run_command("touch ran", pcx);
    });
    EXPECT_TRUE(toasted("cd not done: the shell cannot tell whether it is at its prompt")) << toasts();
    window->simulate_input("typed");
    window->simulate_keystrokes("enter");
    EXPECT_TRUE(test::wait_for(cx, [&] { return screen().find("answer=[typed]") != std::string::npos; })) << screen();
    EXPECT_FALSE(std::filesystem::exists(home.path() / "ran"));
}

INSTANTIATE_TEST_SUITE_P(Shells, PaneBash, ::testing::Values("bash"));

class PaneZsh : public PaneShell { };

// A request is for the prompt the pane saw. zsh's spelling question comes after the line was
// accepted and before its command runs, with no mark between: a request sent then reaches the
// line editor only at the next prompt, where the shell refuses it at once as meant for another
// (or, when the answer's key reaches the writer before it has looked, the writer refuses it as
// behind a key the shell has not read). A file opening refused so goes to a pane of its own;
// nothing runs in this one.
TEST_P(PaneZsh, ARequestMeantForAnEarlierPromptIsRefused)
{
    home.write(".zshrc", "setopt correct\n");
    start();
    ASSERT_TRUE(test::wait_for(cx, [&] { return at_prompt(); })) << screen();
    auto const attempt = [&](std::string_view typo, auto request) {
        auto const before = finished();
        window->simulate_input(typo);
        window->simulate_keystrokes("enter");
        ASSERT_TRUE(test::wait_for(cx, [&] { return screen().find("[nyae]?") != std::string::npos; })) << screen();
        ASSERT_TRUE(view().at_announced_prompt()) << "no mark says the line was accepted";
        pane.update(cx.app(), request);
        window->simulate_input("n");
        ASSERT_TRUE(test::wait_for(cx, [&] { return prompt_after(before); })) << screen();
        window->simulate_input("clear");
        window->simulate_keystrokes("enter");
        ASSERT_TRUE(test::wait_for(cx, [&] { return prompt_after(before + 1); })) << screen();
        ASSERT_EQ(screen().find("[nyae]?"), std::string::npos) << screen();
    };
    attempt("sl", [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
        p.run_command("touch '" + home.path().string() + "/rerun'", pcx);
    });
    // Refused by the shell as meant for the prompt before, or, where the pane still saw the
    // typed "n" waiting as it wrote, by the pane: either way nothing ran.
    ASSERT_TRUE(test::wait_for(cx, [&] {
        return toasted("command not run: the shell's prompt changed before it could act")
            || toasted("command not run: keys you typed have not been read yet");
    })) << toasts();
    attempt("sl", [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
        p.run_command("touch '" + home.path().string() + "/opened'", pcx, "open notes.txt");
    });
    ASSERT_TRUE(test::wait_for(cx, [&] {
        return std::ranges::any_of(seen, [](TerminalPaneEvent const& e) {
            auto const* refused = std::get_if<pane_event::CommandRefused>(&e);
            return refused && refused->label == "open notes.txt";
        });
    })) << toasts();
    EXPECT_FALSE(std::filesystem::exists(home.path() / "rerun"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "opened"));
    // The next request, for the prompt now shown, is carried out.
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
        p.run_command("touch '" + home.path().string() + "/rerun'", pcx);
    });
    EXPECT_TRUE(test::wait_for(cx, [&] { return std::filesystem::exists(home.path() / "rerun"); })) << screen();
}

INSTANTIATE_TEST_SUITE_P(Shells, PaneZsh, ::testing::Values("zsh"));

// A shell without marks gets the command typed 500 ms after its first output; a zero timeout
// skips it with the toast before that.
TEST(PaneStartupWithoutMarks, TypedAfterOutputOrSkippedByTheTimeout)
{
    for (bool zero_timeout : { false, true }) {
        ui::test::TestAppContext cx;
        auto settings = test::plain_sh_config();
        auto pane = TerminalPane::create(cx.app(), { settings, test::theme_for(*settings), "/tmp", std::nullopt, nullptr });
        std::vector<std::string> toasts;
        auto subscription = cx.app().subscribe_raw<TerminalPaneEvent>(pane.id(), [&](TerminalPaneEvent const& e, ui::App&) {
            if (auto const* t = std::get_if<pane_event::ShowToast>(&e))
                toasts.push_back(t->message);
            return true;
        });
        pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& pcx) {
            p.set_startup_command(PaneStartupCommand { "echo typ''ed", OnExit::Shell }, pcx);
            p.arm_startup_command(zero_timeout ? Clock::duration::zero() : Clock::duration(std::chrono::seconds(10)), pcx);
        });
        if (zero_timeout) {
            cx.run_until_parked();
            ASSERT_EQ(toasts, std::vector<std::string> { "startup command skipped \xe2\x80\x94 the shell wasn't ready after 0ms" });
            std::this_thread::sleep_for(700ms);
            cx.run_until_parked();
            EXPECT_EQ(test::screen_text(pane.read(cx.app())).find("typ''ed"), std::string::npos);
        } else {
            // The test platform's clock moves only when told: let the 500 ms pass once output came.
            EXPECT_TRUE(test::wait_for(cx, [&] {
                cx.advance_clock(100ms);
                return test::screen_text(pane.read(cx.app())).find("\ntyped") != std::string::npos;
            })) << test::screen_text(pane.read(cx.app()));
            EXPECT_NE(test::screen_text(pane.read(cx.app())).find("echo typ''ed"), std::string::npos) << "typed at the prompt";
            EXPECT_EQ(pane.read(cx.app()).startup().state(), StartupState::Done);
            EXPECT_TRUE(toasts.empty());
        }
    }
}

}
}

namespace quorvex::terminal {
namespace {

// A shell the settings or SHELL name that cannot start is replaced by one that can, and a toast
// names it, who named it and why; a shell that starts, or the default, gets no word.
TEST(PaneShellChoice, AnUnrunnableNamedShellIsReplacedWithAToast)
{
    struct Case {
        std::optional<std::string> program;
        std::optional<std::string> environment;
        std::optional<std::string> toast_start;
    };
    Case const cases[] = {
        { "/nonexistent/zsh", "/bin/sh", "shell /nonexistent/zsh ([shell] program) can't start: No such file or directory \xe2\x80\x94 running " },
        { std::nullopt, "/nonexistent/zsh", "shell /nonexistent/zsh (SHELL) can't start: No such file or directory \xe2\x80\x94 running " },
        { "/etc", std::nullopt, "shell /etc ([shell] program) can't start: not a regular file \xe2\x80\x94 running " },
        { "/bin/sh", "/nonexistent/zsh", std::nullopt },
    };
    char const* saved = std::getenv("SHELL");
    std::optional<std::string> const saved_shell = saved ? std::optional<std::string>(saved) : std::nullopt;
    for (auto const& c : cases) {
        if (c.environment)
            ::setenv("SHELL", c.environment->c_str(), 1);
        else
            ::unsetenv("SHELL");
        ui::test::TestAppContext cx;
        auto settings = std::make_shared<config::Config>(*test::plain_sh_config());
        settings->shell.program = c.program;
        std::shared_ptr<config::Config const> config = settings;
        // As the root view does: the pane is made and subscribed to in one update, whose end
        // delivers what the pane emitted as its shell started.
        std::vector<std::string> toasts;
        ui::Subscription subscription;
        auto pane = cx.app().batch([&] {
            auto made = TerminalPane::create(cx.app(), { config, test::theme_for(*config), "/tmp", std::nullopt, nullptr });
            subscription = cx.app().subscribe_raw<TerminalPaneEvent>(made.id(), [&](TerminalPaneEvent const& e, ui::App&) {
                if (auto const* t = std::get_if<pane_event::ShowToast>(&e))
                    toasts.push_back(t->message);
                return true;
            });
            return made;
        });
        auto window = test::open_pane_window(cx, pane, test::Frame::Root);
        cx.run_until_parked();
        auto const label = c.program.value_or("") + " / " + c.environment.value_or("");
        EXPECT_TRUE(pane.read(cx.app()).session()) << label;
        if (c.toast_start) {
            ASSERT_EQ(toasts.size(), 1u) << label;
            EXPECT_TRUE(toasts[0].starts_with(*c.toast_start)) << toasts[0];
            EXPECT_TRUE(toasts[0].ends_with(" instead")) << toasts[0];
        } else {
            EXPECT_TRUE(toasts.empty()) << label;
        }
        // The shell that runs instead answers.
        window.simulate_input("echo ran''here");
        window.simulate_keystrokes("enter");
        EXPECT_TRUE(test::wait_for(cx, [&] {
            return test::screen_text(pane.read(cx.app())).find("ranhere") != std::string::npos;
        })) << label << "\n" << test::screen_text(pane.read(cx.app()));
    }
    if (saved_shell)
        ::setenv("SHELL", saved_shell->c_str(), 1);
    else
        ::unsetenv("SHELL");
}

}
}
