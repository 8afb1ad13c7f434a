// What the shell integration leaves to the user, in real shells on the real pane: bash's history
// (in memory and in ~/.bash_history after `exit`) is what the same typing makes without the
// integration, whatever HISTCONTROL, HISTIGNORE and histappend say, and Quorvex's own commands
// are never in it; the login files are read only when the arguments ask for a login shell; and
// a shell replaced by `exec`, or whose rc file took the hooks away, leaves no running dot and is
// never refused as busy.
#include "shell_pane.hpp"

#include "../app/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct HistoryRow {
    std::string_view name {};
    std::string_view bashrc {};
};

HistoryRow const history_rows[] = {
    { "ignoredups", "HISTCONTROL=ignoredups\n" },
    { "ignoreboth", "HISTCONTROL=ignoreboth\n" },
    { "erasedups", "HISTCONTROL=erasedups\n" },
    { "HISTIGNORE", "HISTIGNORE='ls*:echo ignored*'\n" },
    { "histappend", "shopt -s histappend\n" },
    { "Debian skel", ". /etc/skel/.bashrc\n" },
};

// The history a user starts with: the start-up command below is the same text as its newest
// line, so that a start-up command taken out again after the fact takes the user's line with it.
constexpr std::string_view saved_history = "ls -la\necho dev-server\n";
constexpr std::string_view startup_text = "echo dev-server";

// Lines the user types before and after a re-run they ask of the pane (typed here in the shell
// without the integration): a duplicate, a line with a leading blank, lines HISTIGNORE leaves out.
std::vector<std::string> const typed_first = { "echo one", "echo one", " echo spaced", "ls -la", "echo ignored here",
                                               "echo dev-server" };
constexpr std::string_view rerun_text = "echo rerun-me";
std::vector<std::string> const typed_last = { "echo two", "echo two", "HISTTIMEFORMAT= history > ~/memory" };

struct History {
    std::string memory;
    std::string file;
};

History history_of(HistoryRow const& row, bool integration)
{
    quorvex::test::TempHome home;
    home.write(".bashrc", std::string(row.bashrc));
    home.write(".bash_history", std::string(saved_history));
    home.write("notes.txt", "notes\n");
    ui::test::TestAppContext cx;
    std::optional<PaneStartupCommand> startup;
    if (integration)
        startup = PaneStartupCommand { std::string(startup_text), OnExit::Shell };
    test::ShellPane pane(cx, { .program = "bash", .home = home.path(), .integration = integration, .startup = startup });
    if (integration) {
        EXPECT_TRUE(pane.wait_for([&] { return pane.finished() >= 1 && pane.at_prompt(); }))
            << pane.toast_list() << pane.screen();
        EXPECT_EQ(pane.view().startup().state(), StartupState::Done);
        for (auto const& line : typed_first)
            EXPECT_TRUE(pane.run(line)) << pane.screen();
        // An editor opening, as the file finder asks for one.
        auto const before = pane.finished();
        pane.update([&](TerminalPane& p, auto& pcx) { p.run_command("cat ~/notes.txt", pcx, "open notes.txt"); });
        EXPECT_TRUE(pane.wait_for([&] { return pane.finished() > before && pane.at_prompt(); })) << pane.screen();
        // A re-run the user asked for enters the history as a typed line does.
        pane.update([&](TerminalPane& p, auto& pcx) { p.run_command(rerun_text, pcx); });
        EXPECT_TRUE(pane.wait_for([&] { return pane.finished() > before + 1 && pane.at_prompt(); })) << pane.screen();
        for (auto const& line : typed_last)
            EXPECT_TRUE(pane.run(line)) << pane.screen();
    } else {
        EXPECT_TRUE(pane.wait_for([&] { return pane.screen().find_first_not_of(" \n") != std::string::npos; }));
        EXPECT_TRUE(pane.wait_until_reading()) << pane.screen();
        for (auto const& line : typed_first)
            EXPECT_TRUE(pane.type_unmarked(line + "\r")) << pane.screen();
        EXPECT_TRUE(pane.type_unmarked(std::string(rerun_text) + "\r")) << pane.screen();
        for (auto const& line : typed_last)
            EXPECT_TRUE(pane.type_unmarked(line + "\r")) << pane.screen();
    }
    pane.type("exit\r");
    EXPECT_TRUE(pane.wait_for([&] { return !pane.view().exit_state().running(); })) << pane.screen();
    return { home.read("memory"), home.read(".bash_history") };
}

TEST(UserHistory, IsWhatTheSameTypingMakesWithoutTheIntegration)
{
    for (auto const& row : history_rows) {
        SCOPED_TRACE(row.name);
        auto const without = history_of(row, false);
        ASSERT_FALSE(without.memory.empty());
        auto const with = history_of(row, true);
        EXPECT_EQ(with.memory, without.memory) << "the history in memory";
        EXPECT_EQ(with.file, without.file) << "~/.bash_history after exit";
        // Quorvex's own commands are in neither, except where the user typed the same text.
        EXPECT_EQ(with.file.find("notes.txt"), std::string::npos) << with.file;
        EXPECT_EQ(with.memory.find("notes.txt"), std::string::npos) << with.memory;
        EXPECT_EQ(with.file.find("__quorvex"), std::string::npos) << with.file;
    }
}

// `args = []` and `["--noprofile"]` read no login file; the default (`["-l"]`) reads the profile.
TEST(LoginFiles, AreReadOnlyForALoginShell)
{
    struct Case {
        std::vector<std::string> args;
        bool login;
    };
    Case const cases[] = {
        { {}, false },
        { { "--noprofile" }, false },
        { config::Config {}.shell.args, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        quorvex::test::TempHome home;
        home.write(".bash_profile", "echo read >> ~/profile-marker\n[[ -f ~/.bashrc ]] && . ~/.bashrc\n");
        home.write(".bashrc", "echo read >> ~/rc-marker\n");
        ui::test::TestAppContext cx;
        test::ShellPane pane(cx, { .program = "bash", .home = home.path(), .args = c.args });
        ASSERT_TRUE(pane.wait_for_prompt()) << pane.toast_list() << pane.screen();
        ASSERT_TRUE(pane.run("true")) << pane.screen();
        EXPECT_EQ(fs::exists(home.path() / "profile-marker"), c.login);
        // An interactive shell reads its rc file either way, once.
        EXPECT_EQ(home.read("rc-marker"), "read\n");
    }
}

// The integration stops running (the shell replaced itself, or an rc file sourced again took
// its hooks away): the pane does not take the shell for busy. The tab loses its running dot,
// and a request either acts (the integration came back) or is refused as one to a shell whose
// integration stopped.
TEST(StoppedIntegration, LeavesNoRunningDotAndIsNotCalledBusy)
{
    struct Case {
        std::string_view name;
        std::string_view shell;
        std::string_view rc;
        std::string_view typed;
        // The integration must be back by the next prompt.
        bool comes_back { false };
        // The rc file is so from the start; else it is written once the first prompt came, and
        // sourced again.
        bool at_start { false };
        // Nothing of the integration runs any more and nothing tells the pane: an rc sourced
        // again that empties PROMPT_COMMAND, PS0 and PS1 together. The shell then looks to the
        // pane like a command reading its input (`read -e`), and it stays on the safe side: the
        // command goes on running, and every request is refused as busy.
        bool unseen { false };
    };
    Case const cases[] = {
        { "exec bash from bash", "bash", "", "exec bash" },
        { "exec zsh from bash", "bash", "", "exec zsh" },
        { "exec zsh from zsh", "zsh", "", "exec zsh" },
        { "exec bash from zsh", "zsh", "", "exec bash" },
        { "bash rc removing the hooks", "bash", "unset PROMPT_COMMAND; PS0=; PS1='$ '; trap - DEBUG\n",
          "source ~/.bashrc", false, false, true },
        { "bash rc removing the hooks at start", "bash", "unset PROMPT_COMMAND; PS0=; PS1='$ '; trap - DEBUG\n",
          "", false, true },
        // The usual rc of a prompt tool: its prompt command and its DEBUG trap, set again.
        { "bash rc setting a prompt command and a DEBUG trap", "bash",
          "trap ': debug' DEBUG; PROMPT_COMMAND='tool_prompt=1'\n", "source ~/.bashrc", true },
        { "zsh rc removing the hooks", "zsh", "precmd_functions=(); preexec_functions=()\n", "source ~/.zshrc",
          true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        quorvex::test::TempHome home;
        auto const write_rc = [&](std::string_view rc) {
            home.write(".bashrc", "# the user's\n" + std::string(c.shell == "bash" ? rc : ""));
            home.write(".zshrc", "# the user's\n" + std::string(c.shell == "zsh" ? rc : ""));
        };
        write_rc(c.at_start ? c.rc : "");
        fs::create_directories(home.path() / "target");
        ui::test::TestAppContext cx;
        test::ShellPane pane(cx, { .program = std::string(c.shell), .home = home.path() });
        if (!c.at_start) {
            ASSERT_TRUE(pane.wait_for_prompt()) << pane.toast_list() << pane.screen();
            ASSERT_TRUE(pane.run("echo before")) << pane.screen();
            write_rc(c.rc);
            // An integration that comes back announces the prompt after the line; one that
            // stopped leaves the shell's own answer to wait for.
            if (c.comes_back) {
                ASSERT_TRUE(pane.run(c.typed)) << pane.toast_list() << pane.screen();
            } else {
                EXPECT_TRUE(pane.type_unmarked(std::string(c.typed) + "\r")) << pane.screen();
            }
        } else {
            ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find_first_not_of(" \n") != std::string::npos; }));
            EXPECT_TRUE(pane.wait_until_reading()) << pane.screen();
        }
        auto const finished = pane.finished();
        pane.type("echo alive-$((6*7))\r");
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("alive-42") != std::string::npos; })) << pane.screen();
        EXPECT_TRUE(pane.wait_until_reading()) << pane.screen();
        // An integration that came back announces the prompt after the command: a request made
        // before the pane read that mark would name the prompt before it.
        if (c.comes_back) {
            ASSERT_TRUE(pane.wait_for_prompt_after(finished)) << pane.toast_list() << pane.screen();
        }
        // Time passes for the pane's timers too (its polls after output).
        if (c.unseen) {
            pane.advance_clock(1s);
            pane.settle();
            auto const target = (home.path() / "target").string();
            pane.update([&](TerminalPane& p, auto& pcx) {
                EXPECT_EQ(p.request_directory_change(target, pcx), TerminalPane::ShellRequest::Refused);
            });
            EXPECT_EQ(pane.toasts().back(), "cd not done: a command is running in the pane");
            pane.settle();
            EXPECT_NE(pane.view().cwd(), target);
            continue;
        }
        EXPECT_TRUE(pane.wait_for([&] {
            pane.advance_clock(100ms);
            return pane.view().command_log().running() == nullptr;
        })) << "the running dot stays:\n" << pane.screen();

        auto const toasts = pane.toasts().size();
        auto const target = (home.path() / "target").string();
        auto sent = TerminalPane::ShellRequest::Refused;
        pane.update([&](TerminalPane& p, auto& pcx) { sent = p.request_directory_change(target, pcx); });
        if (c.comes_back) {
            EXPECT_EQ(sent, TerminalPane::ShellRequest::Sent) << pane.toast_list();
        }
        if (sent == TerminalPane::ShellRequest::Sent) {
            EXPECT_TRUE(pane.wait_for([&] { return pane.view().cwd() == target; })) << pane.toast_list() << pane.screen();
        } else {
            ASSERT_GT(pane.toasts().size(), toasts);
            auto const why = pane.toasts().back();
            EXPECT_TRUE(why.starts_with("cd not done: ")) << why;
            EXPECT_TRUE(why.find("integration stopped") != std::string::npos || why.find("not announced") != std::string::npos)
                << why;
        }
        pane.update([&](TerminalPane& p, auto& pcx) { p.run_command("echo re''run", pcx); });
        pane.settle();
        for (auto i = toasts; i < pane.toasts().size(); ++i)
            EXPECT_EQ(pane.toasts()[i].find("running"), std::string::npos) << pane.toasts()[i];
    }
}

// A restricted shell (`set -r`) may neither cd nor redirect: each request is refused with a toast
// that says so, and bash prints none of its errors over the prompt.
TEST(RestrictedShell, RefusesRequestsWithAToast)
{
    quorvex::test::TempHome home;
    home.write(".bashrc", "set -r\n");
    fs::create_directories(home.path() / "target");
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = "bash", .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    auto const cwd = pane.view().cwd();
    pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change((home.path() / "target").string(), pcx); });
    ASSERT_TRUE(pane.wait_for([&] { return pane.toasts_starting("cd not done") > 0; })) << pane.toast_list() << pane.screen();
    pane.update([&](TerminalPane& p, auto& pcx) { (void)p.insert_at_prompt("target", pcx); });
    ASSERT_TRUE(pane.wait_for([&] { return pane.toasts_starting("not inserted") > 0; })) << pane.toast_list() << pane.screen();
    EXPECT_NE(pane.toast_list().find("the shell is restricted"), std::string::npos) << pane.toast_list();
    ASSERT_TRUE(pane.run("echo typed-ok")) << pane.screen();
    EXPECT_EQ(pane.view().cwd(), cwd);
    EXPECT_EQ(pane.screen().find("restricted"), std::string::npos) << pane.screen();
    EXPECT_EQ(pane.screen().find("target"), std::string::npos) << pane.screen();
}

// What history does to a line after the shell saved it for the log. `fc -s` puts the command it
// ran in its own entry's place, and running the line again would run whatever is newest then:
// it is listed without a re-run. erasedups moves a repeated line's entry down: still the line's.
TEST(LoggedText, FollowsWhatHistoryDidWithTheLine)
{
    quorvex::test::TempHome home;
    home.write(".bashrc", "HISTCONTROL=ignoreboth:erasedups\n");
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = "bash", .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    ASSERT_TRUE(pane.run("touch ~/made-by-fc-target")) << pane.screen();
    ASSERT_TRUE(pane.run("fc -s")) << pane.screen();
    EXPECT_FALSE(pane.view().command_log().entries().back().rerunnable());
    for (auto const* line : { "echo a", "echo b", "echo a" })
        ASSERT_TRUE(pane.run(line)) << pane.screen();
    auto const& last = pane.view().command_log().entries().back();
    ASSERT_TRUE(last.rerunnable()) << pane.screen();
    EXPECT_EQ(*last.command, "echo a");
}

// zsh's `r` and `fc` run again what the history holds at that moment: listed with no re-run, as
// in bash. A line that only names them runs again.
TEST(LoggedText, RAndFcLinesHaveNoRerunInZsh)
{
    quorvex::test::TempHome home;
    home.write(".zshrc", "# the user's\n");
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = "zsh", .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    ASSERT_TRUE(pane.run("touch ~/made")) << pane.screen();
    for (std::string_view line : { "r", "fc -e - touch", "true; r touch" }) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(pane.run(line)) << pane.screen();
        EXPECT_FALSE(pane.view().command_log().entries().back().rerunnable()) << pane.screen();
    }
    ASSERT_TRUE(pane.run("echo r fc")) << pane.screen();
    auto const& last = pane.view().command_log().entries().back();
    ASSERT_TRUE(last.rerunnable()) << pane.screen();
    EXPECT_EQ(*last.command, "echo r fc");
}

// A line bash left out of its history (a leading blank under ignoreboth), on a row that a
// background job rewrote to show the newest entry's text where the line was typed: the entry is
// never that older line's.
// With the styled prompt off, and with it on (the prompt command's element, or PS1's own parts
// where the user has a DEBUG trap).
TEST(LoggedText, ALeftOutLineIsNeverAnotherEntry)
{
    struct Case {
        std::string_view name;
        bool styled;
        std::string_view rc;
    };
    Case const cases[] = {
        { "plain prompt", false, "" },
        { "styled prompt", true, "" },
        { "styled prompt with a DEBUG trap", true, "trap ': $((n+=1))' DEBUG\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        quorvex::test::TempHome home;
        home.write(".bashrc", "HISTCONTROL=ignoreboth:erasedups\nPS1='$ '\n" + std::string(c.rc));
        ui::test::TestAppContext cx;
        test::ShellPane pane(cx, { .program = "bash", .home = home.path(), .styled_prompt = c.styled });
        ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
        std::string const older = "echo first-cmd > ~/f1";
        ASSERT_TRUE(pane.run(older)) << pane.screen();
        // The job's own line is left out too (its leading blank): the older line's entry stays
        // the newest.
        ASSERT_TRUE(pane.run(" (while [ ! -e ~/go ]; do sleep 0.05; done; printf '\\033[15D\\033[K" + older
                             + "'; : > ~/forged) &"))
            << pane.screen();
        pane.type(" touch ~/secret");
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find(" touch ~/secret") != std::string::npos; })) << pane.screen();
        home.write("go", "");
        ASSERT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / "forged") && pane.screen().find(" touch ~/secret") == std::string::npos; }))
            << pane.screen();
        auto const before = pane.finished();
        pane.type("\r");
        ASSERT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / "secret") && pane.finished() > before && pane.at_prompt(); }))
            << pane.screen();
        auto const& last = pane.view().command_log().entries().back();
        EXPECT_FALSE(last.rerunnable() && last.command && *last.command == older) << *last.command;
        EXPECT_FALSE(last.rerunnable());
    }
}

// A user's DEBUG trap (the prompt's own parts then do the prompt command's work) and PS0 emptied
// or set by the user's files: the integration's part comes back by the prompt after the next
// command, which is logged, and requests act there.
TEST(PromptStringsWithATrap, ComeBackAfterTheUserResetsThem)
{
    for (std::string_view rc : { "trap ': $((n+=1))' DEBUG\nPS0=\n", "trap ': $((n+=1))' DEBUG\nunset PS0\n",
                                 "trap ': $((n+=1))' DEBUG\nPS0='${PS1:$((t0=SECONDS,0)):0}'\n" }) {
        SCOPED_TRACE(rc);
        quorvex::test::TempHome home;
        home.write(".bashrc", std::string(rc));
        fs::create_directories(home.path() / "target");
        ui::test::TestAppContext cx;
        test::ShellPane pane(cx, { .program = "bash", .home = home.path() });
        ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
        // Its command mark is lost (PS0 has no part of the integration's when it runs): the
        // prompt after it is the one where the shell waits for keys again.
        pane.type("echo fir\"st\"\r");
        ASSERT_TRUE(pane.wait_for([&] {
            return pane.screen().find("\nfirst") != std::string::npos && pane.at_prompt() && pane.shell_waits_for_keys();
        })) << pane.screen();
        ASSERT_TRUE(pane.run("echo second")) << pane.screen();
        EXPECT_EQ(*pane.view().command_log().entries().back().command, "echo second");
        pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change((home.path() / "target").string(), pcx); });
        EXPECT_TRUE(pane.wait_for([&] { return pane.view().cwd() == (home.path() / "target").string(); }))
            << pane.toast_list() << pane.screen();
    }
}

}
}
