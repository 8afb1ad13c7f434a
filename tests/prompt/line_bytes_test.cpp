// The line the user had typed, after a request that acts: it comes back byte for byte, with its
// cursor, whatever bytes it holds (every byte from 0x01 to 0xFF, UTF-8 that is not valid, the
// integration's own key sequences), after a cd, a re-run, a file opening, a start-up command and
// an insert, in bash and zsh, in emacs, vi insert and vi command mode; and a character typed next
// goes in whole at the cursor. The line is loaded, and read back, by key bindings of the rc file
// (typing such bytes would run them as keys). In bash, the same for a line that a `read -e` of the
// user's prompt command was waiting behind: that read gets nothing of it.
#include "shell_pane.hpp"

#include "../app/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Mode { Emacs, ViInsert, ViCommand };

struct Row {
    std::string_view shell;
    Mode mode;
    // A DEBUG trap of the user's (bash): the integration's prompt command is then left out.
    bool debug_trap { false };
};

Row const rows[] = {
    { "bash", Mode::Emacs },       { "bash", Mode::ViInsert }, { "bash", Mode::ViCommand },
    { "bash", Mode::Emacs, true }, { "bash", Mode::ViCommand, true },
    { "zsh", Mode::Emacs },        { "zsh", Mode::ViInsert },  { "zsh", Mode::ViCommand },
};

std::string row_name(::testing::TestParamInfo<Row> const& info)
{
    auto const& row = info.param;
    std::string const mode = row.mode == Mode::Emacs ? "Emacs" : row.mode == Mode::ViInsert ? "ViInsert" : "ViCommand";
    return std::string(row.shell) + mode + (row.debug_trap ? "DebugTrap" : "");
}

// C-x C-l loads ~/line with its cursor at ~/point (in characters), C-x C-d writes the line to
// ~/out and the part before the cursor to ~/before, then makes ~/dumped. Builtins alone: a
// program they started could still be the terminal's foreground as the next request goes.
constexpr std::string_view bash_rc = R"sh(
load() { READLINE_LINE=$(<~/line); READLINE_POINT=$(<~/point); }
dump() {
  printf %s "${READLINE_LINE:0:READLINE_POINT}" > ~/before
  printf %s "$READLINE_LINE" > ~/out
  : > ~/dumped
}
for m in emacs vi-insert vi-command; do
  bind -m $m -x '"\C-x\C-l": load'
  bind -m $m -x '"\C-x\C-d": dump'
done
# A question the prompt command asks once ~/ask is there.
ask() { if [[ -e ~/ask ]]; then rm ~/ask; read -e -p "name? " n; printf %s "$n" > ~/answer; : > ~/answered; fi; }
PROMPT_COMMAND=ask
)sh";

constexpr std::string_view zsh_rc = R"sh(
load() { BUFFER=$(<~/line); CURSOR=$(<~/point) }
dump() {
  print -rn -- "$LBUFFER" > ~/before
  print -rn -- "$BUFFER" > ~/out
  : > ~/dumped
}
zle -N load
zle -N dump
for m in emacs viins vicmd; do
  bindkey -M $m '^X^L' load
  bindkey -M $m '^X^D' dump
done
)sh";

struct Line {
    std::string_view name;
    std::string text;
    int point;
};

std::vector<Line> lines()
{
    std::string every;
    for (int byte = 1; byte <= 0xff; ++byte)
        every += char(byte);
    return {
        { "every byte", every, 100 },
        { "invalid UTF-8 and the integration's keys",
          "echo \xc3\xa9\xe2\x82\xac \xff\xfe \xc3( \xe2\x82 \xf0\x90\x80 \xc0\xaf|\x1b[9101~\x1b[201~\x1b[200~\x1b[9001~\x1b[9109~\x1b]133;A\x07 "
          "\r\n\\\"' end",
          12 },
    };
}

class LineBytes : public ::testing::TestWithParam<Row> {
protected:
    quorvex::test::TempHome home;

    struct Dump {
        std::string line;
        std::string before;
    };

    // The line and the part before the cursor, as the shell's line editor holds them now.
    Dump dump(test::ShellPane& pane)
    {
        fs::remove(home.path() / "dumped");
        pane.type("\x18\x04");
        EXPECT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / "dumped"); })) << pane.screen();
        return { home.read("out"), home.read("before") };
    }

    // The line loaded, in the row's mode.
    Dump load(test::ShellPane& pane, Line const& line)
    {
        home.write("line", line.text);
        home.write("point", std::to_string(line.point));
        pane.type("\x18\x0c");
        if (GetParam().mode == Mode::ViCommand)
            pane.type("\x1b");
        EXPECT_TRUE(pane.wait_until_still()) << pane.screen();
        return dump(pane);
    }
};

TEST_P(LineBytes, ComeBackExactWithTheirCursor)
{
    auto const& row = GetParam();
    bool const bash = row.shell == "bash";
    std::string rc(bash ? bash_rc : zsh_rc);
    if (row.mode != Mode::Emacs)
        rc += bash ? "set -o vi\n" : "bindkey -v\n";
    if (row.debug_trap)
        rc += "trap 'printf \"%s\\\\n\" \"$BASH_COMMAND\" >> ~/trap.log' DEBUG\n";
    home.write(bash ? ".bashrc" : ".zshrc", rc);
    fs::create_directories(home.path() / "d0");
    fs::create_directories(home.path() / "d1");
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = std::string(row.shell), .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    // The element leaves PROMPT_COMMAND once the user's prompt commands were seen to leave PS1.
    if (row.debug_trap) {
        ASSERT_TRUE(pane.run("true")) << pane.screen();
        ASSERT_TRUE(pane.run("true")) << pane.screen();
    }
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();

    int turn = 0;
    auto const made = [&](std::string_view kind) { return home.path() / (std::string(kind) + std::to_string(turn)); };
    struct Kind {
        std::string_view name;
        std::function<void(TerminalPane&, ui::Context<TerminalPane>&)> request;
        std::function<bool()> acted;
        std::string inserted {};
    };
    std::vector<Kind> const kinds = {
        { "cd",
          [&](TerminalPane& p, auto& pcx) {
              EXPECT_EQ(p.request_directory_change((home.path() / ("d" + std::to_string(turn % 2))).string(), pcx),
                        TerminalPane::ShellRequest::Sent);
          },
          [&] { return pane.view().cwd() == (home.path() / ("d" + std::to_string(turn % 2))).string(); } },
        { "re-run", [&](TerminalPane& p, auto& pcx) { p.run_command("touch '" + made("rerun").string() + "'", pcx); },
          [&] { return fs::exists(made("rerun")); } },
        { "open",
          [&](TerminalPane& p, auto& pcx) { p.run_command("touch '" + made("opened").string() + "'", pcx, "open"); },
          [&] { return fs::exists(made("opened")); } },
        { "start-up command",
          [&](TerminalPane& p, auto& pcx) {
              p.set_startup_command(PaneStartupCommand { "touch '" + made("started").string() + "'", OnExit::Shell }, pcx);
              p.arm_startup_command(10s, pcx);
              p.send_startup_command(pcx);
          },
          [&] { return fs::exists(made("started")); } },
        { "insert",
          [&](TerminalPane& p, auto& pcx) {
              EXPECT_EQ(p.insert_at_prompt("INS", pcx), TerminalPane::ShellRequest::Sent);
          },
          [] { return true; }, "INS" },
    };
    auto const toasts = pane.toasts().size();
    for (auto const& line : lines()) {
        SCOPED_TRACE(line.name);
        for (auto const& kind : kinds) {
            SCOPED_TRACE(kind.name);
            ++turn;
            auto const typed = load(pane, line);
            ASSERT_EQ(typed.line, line.text) << "the rc file's binding did not load the line";
            auto const after_cursor = typed.line.substr(typed.before.size());
            fs::remove(home.path() / "trap.log");
            pane.update(kind.request);
            if (kind.inserted.empty()) {
                ASSERT_TRUE(pane.wait_for([&] { return kind.acted() && pane.view().at_announced_prompt(); }))
                    << pane.toast_list() << pane.screen();
            }
            ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
            auto const back = dump(pane);
            // The user's DEBUG trap ran for the request's key binding alone of the integration's
            // commands: nothing of the put-back runs a command at the new prompt. (A command kept
            // out of the history, an opening or a start-up command, has the prompt command's
            // element back for a prompt, to give the user's HISTIGNORE back.)
            if (row.debug_trap && (kind.name == "cd" || kind.name == "re-run")) {
                std::istringstream trapped(home.read("trap.log"));
                for (std::string command; std::getline(trapped, command);) {
                    if (command.starts_with("__quorvex_"))
                        EXPECT_TRUE(command.starts_with("__quorvex_request_widget")) << command;
                }
            }
            EXPECT_EQ(back.line, typed.before + kind.inserted + after_cursor) << "the line came back changed";
            EXPECT_EQ(back.before, typed.before + kind.inserted) << "the cursor moved";
            // A character typed next, at the cursor (vi's command mode inserts before it).
            pane.type(row.mode == Mode::ViCommand ? "i\xc3\xa9" : "\xc3\xa9");
            EXPECT_TRUE(pane.wait_until_still()) << pane.screen();
            auto const typed_next = dump(pane);
            EXPECT_EQ(typed_next.line, typed.before + kind.inserted + "\xc3\xa9" + after_cursor);
            if (HasFailure())
                return;
        }
    }
    EXPECT_EQ(pane.toasts().size(), toasts) << pane.toast_list();

    // A question the user's prompt command asks after a cd or a re-run: it gets nothing of the
    // line, and the answer is the user's; the line comes back at the prompt after it.
    if (!bash)
        return;
    for (auto const* kind : { &kinds[0], &kinds[1] }) {
        SCOPED_TRACE(std::string("a question after a ") + std::string(kind->name));
        auto const& line = lines()[1];
        auto const typed = load(pane, line);
        home.write("ask", "");
        fs::remove(home.path() / "answered");
        ++turn;
        pane.update(kind->request);
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("name?") != std::string::npos; })) << pane.screen();
        ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
        pane.type("answer\r");
        ASSERT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / "answered"); })) << pane.screen();
        EXPECT_EQ(home.read("answer"), "answer");
        ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
        auto const back = dump(pane);
        EXPECT_EQ(back.line, typed.line) << "the line did not come back at the prompt";
        EXPECT_EQ(back.before, typed.before) << "the cursor moved";
        EXPECT_EQ(pane.screen().find("[0n"), std::string::npos) << "the terminal's answer was shown\n" << pane.screen();
        // The next question starts from a clear screen.
        pane.type("\x0c");
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("name?") == std::string::npos; })) << pane.screen();
        ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, LineBytes, ::testing::ValuesIn(rows), row_name);

}
}
