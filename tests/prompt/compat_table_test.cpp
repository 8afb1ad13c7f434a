// The shell integration beside the shell setups people load: hook libraries, key-binding widgets,
// prompt tools, history sharing, tracing and shell options, each in a real bash or zsh on the
// real pane. For every setup, with its rc file loaded once and then sourced again at the prompt:
// - each command gets one entry with its exact text, and one end;
// - the tool's own hooks run as often as in the same shell with the same rc file and no
//   integration (a log the rc file writes, compared line for line);
// - cd, open, re-run, insert and a start-up command act at the primary prompt while a line is
//   half typed, and the line comes back with its cursor;
// - while `read -e`, `vared`, `select` or a plain `read` waits, and at a continuation prompt,
//   each of them is refused with a toast, nothing is typed and the waiting command's answer is
//   the user's own.
// One shell per row runs every check; CTest runs the rows in a few shards side by side.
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

// Counts the calls of the tool functions it is given, in ~/hooks.log, keeping `$?` for them. A
// function already counted (an rc file sourced again that does not define it again) is left as
// it is, so that its calls are not counted twice.
constexpr std::string_view bash_counter = R"sh(qv_status() { return "$1"; }
qv_count() {
  local f
  for f; do
    declare -F "$f" >/dev/null || continue
    [[ $(declare -f "$f") == *qv_counted_* ]] && continue
    eval "qv_counted_$f() $(declare -f "$f" | tail -n +2)"
    eval "$f() { local qv_s=\$?; printf '%s\n' '$f' >> ~/hooks.log; qv_status \$qv_s; qv_counted_$f \"\$@\"; }"
  done
}
)sh";
constexpr std::string_view zsh_counter = R"sh(qv_status() { return $1 }
qv_count() {
  local f
  for f; do
    (( $+functions[$f] )) || continue
    [[ $functions[$f] == *qv_counted_* ]] && continue
    functions[qv_counted_$f]=$functions[$f]
    eval "$f() { local qv_s=\$?; print -r -- '$f' >> ~/hooks.log; qv_status \$qv_s; qv_counted_$f \"\$@\" }"
  done
}
)sh";

struct CompatRow {
    std::string_view name {};
    std::string_view shell {}; // "bash" or "zsh"
    // The rc file's lines that load the tool; "$FIXTURES" is the folder of the outside fixtures.
    std::string_view rc {};
    // The tool's hook functions whose calls are counted.
    std::string_view counted {};
    // Keys of a key-binding widget typed after "echo ", and the command line they leave.
    std::string_view widget_keys {};
    std::string_view widget_line {};
    // Another pane of the same user runs a command before the requests (shared history).
    bool second_pane { false };
    // Needs the outside fixture bash-preexec copied into HOME.
    bool bash_preexec { false };
    // A line the row's history settings leave out: its entry shows the screen's text and is
    // offered for no re-run.
    std::string_view unsaved_line {};
};

void PrintTo(CompatRow const& row, std::ostream* out)
{
    *out << row.shell << " " << row.name;
}

// zsh-syntax-highlighting goes last, as its documentation asks: it wraps the widgets defined
// before it.
CompatRow const compat_rows[] = {
    { .name = "NoRc", .shell = "bash" },
    { .name = "DebianSkel", .shell = "bash", .rc = ". /etc/skel/.bashrc\n", .unsaved_line = " echo unsaved" },
    { .name = "BashPreexec", .shell = "bash",
      .rc = "source ~/bash-preexec.sh\n"
            "preexec() { printf 'PRE[%s]\\n' \"$1\" >> ~/hooks.log; }\n"
            "precmd() { echo PRECMD >> ~/hooks.log; }\n",
      .bash_preexec = true },
    { .name = "Fzf", .shell = "bash",
      .rc = "export FZF_CTRL_T_COMMAND=\"printf '%s\\\\n' picked\" FZF_DEFAULT_OPTS='--select-1 --exit-0'\n"
            "source /usr/share/doc/fzf/examples/key-bindings.bash\n",
      .counted = "fzf-file-widget __fzf_select__", .widget_keys = "\x14", .widget_line = "echo picked" },
    { .name = "Direnv", .shell = "bash", .rc = "eval \"$(direnv hook bash)\"\n", .counted = "_direnv_hook" },
    { .name = "Liquidprompt", .shell = "bash", .rc = "source /usr/share/liquidprompt/liquidprompt\n",
      .counted = "__lp_set_prompt" },
    { .name = "Powerline", .shell = "bash", .rc = "source /usr/share/powerline/bindings/bash/powerline.sh\n",
      .counted = "_powerline_set_prompt" },
    { .name = "Zoxide", .shell = "bash", .rc = "eval \"$(zoxide init bash)\"\n", .counted = "_zoxide_hook" },
    { .name = "BashCompletion", .shell = "bash", .rc = "source /usr/share/bash-completion/bash_completion\n" },
    // Logs every command it sees, start-up included: it must see nothing more than without
    // the integration.
    { .name = "DebugTrap", .shell = "bash", .rc = "trap 'printf \"DBG %s\\n\" \"$BASH_COMMAND\" >> ~/hooks.log' DEBUG\n" },
    { .name = "Extdebug", .shell = "bash", .rc = "shopt -s extdebug\n" },
    { .name = "Xtrace", .shell = "bash", .rc = "set -x\n" },
    { .name = "ViMode", .shell = "bash", .rc = "set -o vi\n" },
    { .name = "Posix", .shell = "bash", .rc = "set -o posix\n" },
    { .name = "SharedHistory", .shell = "bash", .rc = "PROMPT_COMMAND='history -a; history -n'\n", .second_pane = true },
    // PROMPT_COMMAND assigned whole, at start-up and again at the prompt.
    { .name = "PromptCommandArray", .shell = "bash", .rc = "PROMPT_COMMAND=('history -a')\n" },
    { .name = "PromptCommandEmpty", .shell = "bash", .rc = "PROMPT_COMMAND=()\n" },
    { .name = "PromptCommandUnset", .shell = "bash", .rc = "unset PROMPT_COMMAND\n" },

    { .name = "NoRc", .shell = "zsh" },
    // The user's own hooks, one of which empties the hook array at every prompt.
    { .name = "HooksEmptied", .shell = "zsh",
      .rc = "preexec() { print -r -- \"PRE[$1]\" >> ~/hooks.log }\n"
            "precmd() { echo PRECMD >> ~/hooks.log; preexec_functions=() }\n" },
    { .name = "Fzf", .shell = "zsh",
      .rc = "export FZF_CTRL_T_COMMAND=\"printf '%s\\\\n' picked\" FZF_DEFAULT_OPTS='--select-1 --exit-0'\n"
            "source /usr/share/doc/fzf/examples/key-bindings.zsh\n",
      .counted = "fzf-file-widget __fsel", .widget_keys = "\x14", .widget_line = "echo picked" },
    { .name = "Direnv", .shell = "zsh", .rc = "eval \"$(direnv hook zsh)\"\n", .counted = "_direnv_hook" },
    { .name = "Liquidprompt", .shell = "zsh", .rc = "source /usr/share/liquidprompt/liquidprompt\n",
      .counted = "__lp_set_prompt" },
    { .name = "Powerline", .shell = "zsh", .rc = "source /usr/share/powerline/bindings/zsh/powerline.zsh\n",
      .counted = "_powerline_set_jobnum _powerline_set_main_keymap_name" },
    { .name = "Zoxide", .shell = "zsh", .rc = "eval \"$(zoxide init zsh)\"\n", .counted = "_zoxide_hook" },
    { .name = "AutosuggestionsHighlighting", .shell = "zsh",
      .rc = "source /usr/share/zsh-autosuggestions/zsh-autosuggestions.zsh\n"
            "source /usr/share/zsh-syntax-highlighting/zsh-syntax-highlighting.zsh\n",
      .counted = "_zsh_autosuggest_start _zsh_highlight_preexec_hook" },
    { .name = "ViMode", .shell = "zsh", .rc = "bindkey -v\n" },
    { .name = "Correct", .shell = "zsh", .rc = "setopt correct\n" },
    { .name = "ShareHistory", .shell = "zsh",
      .rc = "HISTFILE=~/.zsh_history\nSAVEHIST=100\nHISTSIZE=100\nsetopt share_history\n", .second_pane = true },
};

// The folder of the fixtures from outside the project (see CMakeLists.txt).
fs::path const fixtures = QV_SHELL_FIXTURES;

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string trimmed(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

using test::read_file;

// A HOME for one row: its rc file, the counter and what the tool needs.
void prepare_home(quorvex::test::TempHome const& home, CompatRow const& row)
{
    bool const bash = row.shell == "bash";
    std::string rc(bash ? bash_counter : zsh_counter);
    rc += replace_all(std::string(row.rc), "$FIXTURES", fixtures.string());
    if (!row.counted.empty())
        rc += "qv_count " + std::string(row.counted) + "\n";
    home.write(bash ? ".bashrc" : ".zshrc", rc);
    if (row.bash_preexec)
        fs::copy_file(fixtures / "bash-preexec/bash-preexec.sh", home.path() / "bash-preexec.sh");
    fs::create_directories(home.path() / "adir");
    fs::create_directories(home.path() / "target");
}

// The command lines typed before the rc file is sourced again, and after it.
std::vector<std::string> first_commands()
{
    return { "echo one", "false", "cd adir", "cd ..", "printf '%s\\n' 'a  b' | cat" };
}
std::vector<std::string> second_commands(CompatRow const& row)
{
    // The screen cleared first: a state before (zsh's spelling question) left "command not found".
    return { "printf '\\033[H\\033[2J'", "source ~/." + std::string(row.shell) + "rc", "echo two", "cd adir", "cd .." };
}

// Types `keys` into a shell that runs without the integration and waits for its answer.
void type_unmarked(test::ShellPane& pane, std::string_view keys)
{
    EXPECT_TRUE(pane.type_unmarked(keys)) << pane.screen();
}

struct HookLogs {
    std::string start;  // up to the first prompt, and the first commands
    std::string resourced; // sourced again, and the commands after it
};

// The hook log of the same shell and rc file without the integration, typed the same lines.
HookLogs logs_without_integration(CompatRow const& row)
{
    quorvex::test::TempHome home;
    prepare_home(home, row);
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = std::string(row.shell), .home = home.path(), .integration = false });
    EXPECT_TRUE(pane.wait_for([&] { return pane.screen().find_first_not_of(" \n") != std::string::npos; }));
    EXPECT_TRUE(pane.wait_until_reading()) << pane.screen();
    for (auto const& command : first_commands())
        type_unmarked(pane, command + "\r");
    if (!row.unsaved_line.empty())
        type_unmarked(pane, std::string(row.unsaved_line) + "\r");
    if (!row.widget_keys.empty()) {
        type_unmarked(pane, "echo ");
        // The widget's program reads the terminal itself: an Enter typed before it ended would
        // be its own, not the line's.
        pane.type(row.widget_keys);
        EXPECT_TRUE(pane.wait_for([&] { return pane.screen().find(row.widget_line) != std::string::npos; }))
            << pane.screen();
        EXPECT_TRUE(pane.wait_until_reading()) << pane.screen();
        type_unmarked(pane, "\r");
    }
    HookLogs logs;
    logs.start = read_file(home.path() / "hooks.log");
    for (auto const& command : second_commands(row))
        type_unmarked(pane, command + "\r");
    // The end of input ends the shell without a command: every hook has written when it is gone.
    pane.type("\x04");
    EXPECT_TRUE(pane.wait_for([&] { return !pane.view().exit_state().running(); })) << pane.screen();
    logs.resourced = read_file(home.path() / "hooks.log").substr(logs.start.size());
    return logs;
}

// The command log, one entry a line, for a failure's message.
std::string logged_commands(test::ShellPane const& pane)
{
    std::string all;
    for (auto const& entry : pane.view().command_log().entries()) {
        all += "entry: " + entry.label.value_or("") + (entry.label ? ": " : "") + entry.command.value_or("(none)");
        all += entry.finished() ? "\n" : " (running)\n";
    }
    return all;
}

class CompatTable : public ::testing::TestWithParam<CompatRow> {
protected:
    void SetUp() override
    {
        row = GetParam();
        if (row.bash_preexec && !fs::exists(fixtures / "bash-preexec/bash-preexec.sh"))
            GTEST_SKIP() << "the bash-preexec fixture is not at " << fixtures;
        bash = row.shell == "bash";
        prepare_home(home, row);
        home_text = home.path().string();
    }

    std::string hooks() const { return read_file(home.path() / "hooks.log"); }

    // Types a command line and checks its one entry: its exact text, one start and one end.
    void run_logged(test::ShellPane& pane, std::string const& keys, std::string const& logged,
                    CommandFidelity fidelity = CommandFidelity::Exact)
    {
        SCOPED_TRACE(logged);
        auto const entries = pane.view().command_log().entries().size();
        auto const completed = pane.count_events<pane_event::CommandCompleted>();
        ASSERT_TRUE(pane.run(keys)) << pane.toast_list() << pane.state() << pane.screen();
        pane.settle(100ms);
        auto const& log = pane.view().command_log().entries();
        ASSERT_EQ(log.size(), entries + 1) << logged_commands(pane);
        EXPECT_EQ(trimmed(log.back().command.value_or("")), logged);
        EXPECT_EQ(log.back().rerunnable(), fidelity == CommandFidelity::Exact) << logged;
        EXPECT_TRUE(log.back().finished());
        EXPECT_EQ(pane.count_events<pane_event::CommandCompleted>(), completed + 1);
        EXPECT_EQ(pane.screen().find("command not found"), std::string::npos) << pane.screen();
    }

    // At the primary prompt with a half-typed line, its cursor one to the left: every request
    // acts, no toast is shown, and the insert lands at the cursor.
    void requests_at_prompt(test::ShellPane& pane, std::string_view tag)
    {
        SCOPED_TRACE("at the primary prompt");
        auto const toasts = pane.toasts().size();
        auto const path = [&](std::string_view name) { return home.path() / (std::string(name) + std::string(tag)); };
        // The line's file is made only when the user ends the line: "line1-aINSXb".
        auto const line = "line" + std::string(tag) + "-a";
        pane.type("touch " + (home.path() / line).string() + "b\x1b[D");
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find(line + "b") != std::string::npos; })) << pane.screen();
        pane.settle(200ms);
        auto const target = home.path() / "target";
        auto sent = TerminalPane::ShellRequest::Refused;
        pane.update([&](TerminalPane& p, auto& pcx) { sent = p.request_directory_change(target.string(), pcx); });
        ASSERT_EQ(sent, TerminalPane::ShellRequest::Sent) << pane.toast_list();
        ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == target.string() && pane.view().at_announced_prompt(); }))
            << pane.toast_list() << pane.screen();
        // Each request's command ran whole, and the prompt after it is the one the next names.
        auto const acts = [&](std::string_view what, auto request, fs::path const& made) {
            SCOPED_TRACE(what);
            auto const before = pane.finished();
            pane.update(request);
            ASSERT_TRUE(pane.wait_for_prompt_after(before)) << pane.toast_list() << pane.state() << pane.screen();
            EXPECT_TRUE(fs::exists(made)) << pane.screen();
        };
        acts("open", [&](TerminalPane& p, auto& pcx) { p.run_command("touch '" + path("opened").string() + "'", pcx, "open"); },
             path("opened"));
        if (HasFatalFailure())
            return;
        acts("re-run", [&](TerminalPane& p, auto& pcx) { p.run_command("touch '" + path("rerun").string() + "'", pcx); },
             path("rerun"));
        if (HasFatalFailure())
            return;
        acts("start-up command", [&](TerminalPane& p, auto& pcx) {
            p.set_startup_command(PaneStartupCommand { "touch '" + path("started").string() + "'", OnExit::Shell }, pcx);
            p.arm_startup_command(10s, pcx);
            p.send_startup_command(pcx);
        }, path("started"));
        if (HasFatalFailure())
            return;
        pane.update([&](TerminalPane& p, auto& pcx) { sent = p.insert_at_prompt("INS", pcx); });
        ASSERT_EQ(sent, TerminalPane::ShellRequest::Sent) << pane.toast_list();
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("INSb") != std::string::npos; })) << pane.screen();
        auto const before = pane.finished();
        pane.type("X\r");
        ASSERT_TRUE(pane.wait_for_prompt_after(before)) << pane.screen();
        EXPECT_TRUE(fs::exists(home.path() / (line + "INSXb")))
            << "the line as typed, the insert at its cursor:\n" << pane.screen();
        EXPECT_EQ(pane.toasts().size(), toasts) << pane.toast_list();
        // Back where the typed commands ran, for the states below and the hooks that follow $PWD.
        pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change(home_text, pcx); });
        ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == home_text && pane.view().at_announced_prompt(); }))
            << pane.toast_list() << pane.screen();
    }

    // A command that waits for the user, or a half-entered one: every request is refused with a
    // toast, nothing is typed, and the answer the user then gives is the one the command gets.
    struct Waiting {
        std::string_view name {};
        std::string_view only {}; // "bash" or "zsh"; empty: both
        std::string_view enter {};
        std::string_view shown {};
        std::string_view answer {};
        std::string_view answered {}; // ~/ANS afterwards, "$H" standing for HOME
        // The waiting command's logged text where it is not the line typed: bash keeps a
        // command of several lines as one line in its history.
        std::string_view logged_bash {};
        std::string_view logged_zsh {};
        // The shell reads a key without its line editor before the command runs (zsh's
        // spelling question): a widget only sees the requests at the next prompt, stale.
        bool late { false };
    };

    void requests_refused_while(test::ShellPane& pane, Waiting const& state)
    {
        SCOPED_TRACE(state.name);
        for (auto const* name : { "ANS", "opened-w", "rerun-w", "started-w" })
            fs::remove(home.path() / name);
        auto const toasts = pane.toasts().size();
        auto const cd = pane.toasts_starting("cd not done: ");
        // A refused file opening goes to a pane of its own (CommandRefused) instead of a toast.
        auto const refused_runs = [&] {
            return pane.toasts_starting("command not run: ") + pane.count_events<pane_event::CommandRefused>();
        };
        auto const run = refused_runs();
        auto const insert = pane.toasts_starting("not inserted: ");
        auto const entries = pane.view().command_log().entries().size();
        auto const finished = pane.finished();
        auto const enter = replace_all(std::string(state.enter), "$H", home_text);
        for (std::size_t from = 0; from < enter.size();) {
            auto const end = enter.find('\r', from);
            pane.type(enter.substr(from, end == std::string::npos ? end : end - from + 1));
            pane.settle(100ms);
            from = end == std::string::npos ? enter.size() : end + 1;
        }
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find(state.shown) != std::string::npos; })) << pane.screen();
        // The pane has read the shell's word that it left its primary prompt (the command's C
        // mark, a continuation prompt's own mark); the spelling question comes with none.
        if (!state.late) {
            ASSERT_TRUE(pane.wait_for([&] { return !pane.view().at_announced_prompt(); })) << pane.screen();
        }
        // Its prompt drawn whole (a prompt tool's PS2 or PS3 may take a while), then the screen
        // to compare with once the requests were made.
        ASSERT_TRUE(pane.wait_until_reading()) << pane.screen();
        pane.settle(100ms);
        auto const waiting_screen = pane.screen();

        pane.update([&](TerminalPane& p, auto& pcx) {
            (void)p.request_directory_change((home.path() / "target").string(), pcx);
            p.run_command("touch '" + (home.path() / "opened-w").string() + "'", pcx, "open");
            p.run_command("touch '" + (home.path() / "rerun-w").string() + "'", pcx);
            p.set_startup_command(PaneStartupCommand { "touch '" + (home.path() / "started-w").string() + "'", OnExit::Shell }, pcx);
            p.arm_startup_command(10s, pcx);
            p.send_startup_command(pcx);
            (void)p.insert_at_prompt("INS", pcx);
        });
        auto const all_refused = [&] {
            return pane.toasts_starting("cd not done: ") > cd && refused_runs() >= run + 3
                && pane.toasts_starting("not inserted: ") > insert;
        };
        // At once: the pane's clock never moves, so no toast of a request left unanswered can come.
        // A request that acted instead ends the wait at once.
        auto const acted = [&] {
            return pane.view().cwd() != home_text || fs::exists(home.path() / "opened-w") || fs::exists(home.path() / "rerun-w")
                || fs::exists(home.path() / "started-w");
        };
        if (!state.late) {
            EXPECT_TRUE(pane.wait_for([&] { return all_refused() || acted(); }) && all_refused()) << pane.toast_list();
        }
        EXPECT_TRUE(pane.wait_until_reading()) << pane.screen();
        pane.settle(200ms);
        EXPECT_EQ(pane.screen(), waiting_screen) << "typed into the waiting command";
        EXPECT_FALSE(fs::exists(home.path() / "ANS")) << read_file(home.path() / "ANS");

        pane.type(state.answer);
        auto const answered = replace_all(std::string(state.answered), "$H", home_text);
        auto const lines = [](std::string const& text) { return std::ranges::count(text, '\n'); };
        ASSERT_TRUE(pane.wait_for([&] { return lines(read_file(home.path() / "ANS")) >= lines(answered); })) << pane.screen();
        ASSERT_EQ(read_file(home.path() / "ANS"), answered) << pane.screen();
        ASSERT_TRUE(pane.wait_for_prompt_after(finished)) << pane.screen();
        if (state.late) {
            EXPECT_TRUE(pane.wait_for(all_refused)) << pane.toast_list();
        }
        pane.settle(150ms);
        for (auto const* name : { "opened-w", "rerun-w", "started-w" })
            EXPECT_FALSE(fs::exists(home.path() / name)) << name;
        EXPECT_EQ(pane.view().cwd(), home_text);
        for (auto i = toasts; i < pane.toasts().size(); ++i)
            EXPECT_EQ(pane.toasts()[i].find("did not take"), std::string::npos) << pane.toasts()[i];
        // The waiting command was one command, whatever it was told meanwhile.
        ASSERT_EQ(pane.view().command_log().entries().size(), entries + 1) << logged_commands(pane);
        auto logged = std::string(bash ? state.logged_bash : state.logged_zsh);
        if (logged.empty())
            logged = enter.substr(0, enter.size() - 1);
        EXPECT_EQ(trimmed(pane.view().command_log().entries().back().command.value_or("")), logged);
    }

    // `all`: every state; else those where only the shell itself can tell (its line editor
    // serving something else, a continuation prompt).
    void refusals(test::ShellPane& pane, bool all)
    {
        static constexpr Waiting states[] = {
            { .name = "read -e", .only = "bash", .enter = "read -e -p 'Proceed? ' a; echo \"a=[$a] $PWD\" > ~/ANS\r",
              .shown = "Proceed? ", .answer = "yes\r", .answered = "a=[yes] $H\n" },
            { .name = "vared", .only = "zsh", .enter = "a=; vared -p 'Proceed? ' a; echo \"a=[$a] $PWD\" > ~/ANS\r",
              .shown = "Proceed? ", .answer = "yes\r", .answered = "a=[yes] $H\n" },
            { .name = "select", .enter = "select a in yes no; do echo \"a=[$a] $PWD\" > ~/ANS; break; done\r",
              .shown = "2) no", .answer = "1\r", .answered = "a=[yes] $H\n" },
            { .name = "read", .enter = "read a; echo \"a=[$a] $PWD\" > ~/ANS\r", .shown = "read a",
              .answer = "yes\r", .answered = "a=[yes] $H\n" },
            { .name = "continuation", .enter = "for a in k1 k2; do\r", .shown = "k2; do",
              .answer = "echo \"a=[$a] $PWD\" >> ~/ANS; done\r", .answered = "a=[k1] $H\na=[k2] $H\n",
              .logged_bash = "for a in k1 k2; do echo \"a=[$a] $PWD\" >> ~/ANS; done",
              .logged_zsh = "for a in k1 k2; do\necho \"a=[$a] $PWD\" >> ~/ANS; done" },
            { .name = "spelling question", .only = "zsh", .enter = "sl; echo \"a=[$?] $PWD\" > ~/ANS\r",
              .shown = "[nyae]", .answer = "n", .answered = "a=[127] $H\n", .late = true },
        };
        for (auto const& state : states) {
            if (!state.only.empty() && state.only != row.shell)
                continue;
            if (state.name == "spelling question" && row.name != "Correct")
                continue;
            if (!all && (state.name == "select" || state.name == "read"))
                continue;
            requests_refused_while(pane, state);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }

    CompatRow row;
    bool bash { true };
    quorvex::test::TempHome home;
    std::string home_text;
};

TEST_P(CompatTable, MarksHooksAndRequests)
{
    // In a HOME of its own, whose end sets this one's again.
    auto const without = logs_without_integration(row);

    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = std::string(row.shell), .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.toast_list() << pane.state() << pane.screen();
    for (auto const& command : first_commands()) {
        run_logged(pane, command, command);
        if (HasFatalFailure())
            return;
    }
    if (!row.unsaved_line.empty()) {
        run_logged(pane, std::string(row.unsaved_line), trimmed(row.unsaved_line), CommandFidelity::ShownOnly);
        if (HasFatalFailure())
            return;
    }
    if (!row.widget_keys.empty()) {
        pane.type("echo ");
        pane.type(row.widget_keys);
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find(row.widget_line) != std::string::npos; })) << pane.screen();
        pane.settle(200ms);
        // A widget of the user's is no command: no entry opens and the tab shows no running dot.
        EXPECT_TRUE(pane.at_prompt()) << "the widget opened an entry";
        run_logged(pane, "", std::string(row.widget_line));
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(pane.wait_for([&] { return hooks().size() >= without.start.size(); }));
    pane.settle(300ms);
    EXPECT_EQ(hooks(), without.start) << "the tool's hooks up to here, as without the integration";

    if (row.second_pane) {
        test::ShellPane other(cx, { .program = std::string(row.shell), .home = home.path() });
        ASSERT_TRUE(other.wait_for_prompt()) << other.screen();
        ASSERT_TRUE(other.run("echo from-the-other-pane")) << other.screen();
        ASSERT_TRUE(pane.run("echo after-the-other-pane")) << pane.screen();
    }

    requests_at_prompt(pane, "1");
    if (HasFatalFailure())
        return;
    refusals(pane, true);
    if (HasFatalFailure())
        return;

    // The rc file again, at the prompt, then the same again.
    auto const before = hooks();
    for (auto const& command : second_commands(row)) {
        run_logged(pane, command, command);
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(pane.wait_for([&] { return hooks().size() >= before.size() + without.resourced.size(); }));
    pane.settle(300ms);
    EXPECT_EQ(hooks().substr(before.size()), without.resourced) << "the tool's hooks after the rc file was sourced again";
    requests_at_prompt(pane, "2");
    if (HasFatalFailure())
        return;
    // Where the rc file reset PROMPT_COMMAND, the commands after it have their marks again: a
    // plain `read` is seen running too.
    refusals(pane, row.name.starts_with("PromptCommand"));
}

std::string row_name(::testing::TestParamInfo<CompatRow> const& info)
{
    return std::string(info.param.name);
}

std::vector<CompatRow> rows_of(std::string_view shell)
{
    std::vector<CompatRow> rows;
    for (auto const& row : compat_rows) {
        if (row.shell == shell)
            rows.push_back(row);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Bash, CompatTable, ::testing::ValuesIn(rows_of("bash")), row_name);
INSTANTIATE_TEST_SUITE_P(Zsh, CompatTable, ::testing::ValuesIn(rows_of("zsh")), row_name);

}
}
