// The integration beside the shell setups people load: hook libraries, key-binding widgets,
// prompt tools, history sharing, tracing and shell options, each in a real bash or zsh on the
// real pane. For every setup, with its rc file loaded once and then sourced again at the prompt:
// - each command gets one entry with its exact text, and one end; where the shell cannot vouch
//   for a text (its history off, a copy of old marks shown by a command), the entry shows the
//   screen's and offers no re-run;
// - the tool's own hooks run as often as in the same shell with the same rc file and no
//   integration (a log the rc file writes, compared line for line);
// - cd, open, re-run, insert and a start-up command act at the primary prompt while a line is
//   half typed, and the line comes back with its cursor;
// - while `read -e`, `vared`, `select` or a plain `read` waits, and at a continuation prompt,
//   each of them is refused with a toast, nothing is typed and the waiting command's answer is
//   the user's own.
// Then the readers of the terminal other than the line editor at the prompt a request names,
// one row for each way of getting one (a picker a key binding opened, a command the line editor
// ran itself, a line typed ahead, a prompt command an rc file took away): every request is
// refused, nothing reaches that reader, and the typed line and the answer stay the user's. And
// the prompts that only look like such a state (after a picker, a completion menu, ctrl-C, with
// an asynchronous suggestion in flight), where every request acts; and a vi command that waits
// for the rest of its keys, where what would take the line or the key is refused.
// One shell per row runs every check; CTest runs the rows in a few shards side by side.
#include "shell_pane.hpp"

#include "../app/temp_home.hpp"

#include "terminal/pty.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <thread>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sstream>
#include <string_view>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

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
    // The rc file's lines that load the tool; "$FIXTURES" is the folder of the outside fixtures,
    // "$EDIT_OUT" makes $EDITOR a script that writes `echo edited-out` into the file it is given.
    std::string_view rc {};
    // The tool's hook functions whose calls are counted.
    std::string_view counted {};
    // Keys of a key-binding widget typed after "echo ", and the command line they leave.
    std::string_view widget_keys {};
    std::string_view widget_line {};
    // Another pane of the same user runs a command before the requests (shared history), and
    // the next command here keeps its exact text.
    bool second_pane { false };
    // Needs the outside fixture bash-preexec copied into HOME.
    bool bash_preexec { false };
    // A line the row's history settings leave out: its entry shows the screen's text and is
    // offered for no re-run.
    std::string_view unsaved_line {};
    // The pane starts with a start-up command, which runs at the first prompt.
    bool startup { false };
    // Sourced again, the rc file takes the integration's part of PS1 and its prompt command at
    // once: the prompt after that is not announced and refuses every request, and the next
    // command's own prompt is announced again.
    bool takes_the_prompt { false };
    // The lines of a log case (log_cases, by name), typed once everything else was checked.
    std::string_view log_case {};
    // A fault still open, in words: the row is skipped with them until it is mended.
    std::string_view open_fault {};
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
    // The other pane's line comes into this one's history at the next prompt, after the entry of
    // the command between, which keeps its text and its re-run.
    { .name = "SharedHistory", .shell = "bash",
      .rc = "HISTFILE=~/.bash_history\nshopt -s histappend\nPROMPT_COMMAND='history -a; history -n'\n", .second_pane = true },
    // The history cleared and read again whole at every prompt.
    { .name = "HistoryReloaded", .shell = "bash",
      .rc = "HISTFILE=~/.bash_history\nshopt -s histappend\nPROMPT_COMMAND='history -a; history -c; history -r'\n",
      .second_pane = true },
    { .name = "HistoryOffFromEntryOne", .shell = "bash", .log_case = "history off from entry 1" },
    { .name = "EditAndExecute", .shell = "bash", .rc = "$EDIT_OUT", .log_case = "C-x C-e" },
    // Where bash may have left the line after it out of its history.
    { .name = "EditAndExecuteIgnoreboth", .shell = "bash", .rc = "HISTCONTROL=ignoreboth\n$EDIT_OUT",
      .log_case = "C-x C-e, ignorespace" },
    { .name = "ReplayedLog", .shell = "bash", .log_case = "replay" },
    // PROMPT_COMMAND assigned whole, at start-up and sourced again: the integration's element is
    // back for every prompt, the first one included.
    { .name = "PromptCommandArray", .shell = "bash", .rc = "PROMPT_COMMAND=('history -a')\n", .startup = true },
    { .name = "PromptCommandEmpty", .shell = "bash", .rc = "PROMPT_COMMAND=()\n", .startup = true },
    { .name = "PromptCommandUnset", .shell = "bash", .rc = "unset PROMPT_COMMAND\n", .startup = true },
    { .name = "PromptCommandAndPs1", .shell = "bash", .rc = "PS1='\\u:\\w\\$ '\nPROMPT_COMMAND=('history -a')\n",
      .startup = true, .takes_the_prompt = true },
    // A prompt tool that puts its prompt command last at every prompt, after the integration's,
    // and rewrites PS1 there (as starship's does, from a command substitution).
    { .name = "StarshipLike", .shell = "bash",
      .rc = "my_prompt() {\n"
            "  local s=$? i\n"
            "  PS1=\"$(printf '[%s]' \"$s\") \\w \\$ \"\n"
            "  for i in \"${!PROMPT_COMMAND[@]}\"; do [[ ${PROMPT_COMMAND[i]} == my_prompt ]] && unset 'PROMPT_COMMAND[i]'; done\n"
            "  PROMPT_COMMAND+=(my_prompt)\n"
            "}\n"
            "PROMPT_COMMAND+=(my_prompt)\n",
      .counted = "my_prompt" },
    // Jobs the rc file starts stay in the shell's process group for good; they read nothing.
    { .name = "RcStartsJob", .shell = "bash", .rc = "sleep 300 &\necho $! >> ~/job.pid\n", .startup = true },
    { .name = "RcStartsDisownedJob", .shell = "bash", .rc = "sleep 300 & disown\necho $! >> ~/job.pid\n", .startup = true },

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
    { .name = "ReplayedLog", .shell = "zsh", .log_case = "replay" },
    { .name = "StarshipLike", .shell = "zsh",
      .rc = "my_prompt() {\n"
            "  PROMPT=\"$(printf '[%s]' $?) %~ %# \"\n"
            "  precmd_functions=(${precmd_functions:#my_prompt} my_prompt)\n"
            "}\n"
            "precmd_functions+=(my_prompt)\n",
      .counted = "my_prompt" },
};

// A line of a log case, typed with Enter, and the text its one entry shows.
struct LoggedLine {
    std::string_view keys {};
    std::string_view logged {};
    // Offered for a re-run; else the entry shows the screen's text.
    bool exact { true };
    // Typed as it is, the line runs from inside the line editor with no prompt after it, and
    // opens no entry (the text C-x C-e runs: bash gives it no mark): what shows it ran.
    std::string_view shown {};
};

// Lines whose entries keep the text the shell ran, as exact as the shell can vouch for.
struct LogCase {
    std::string_view name {};
    std::array<LoggedLine, 6> lines {};
    // Then ~/replay.log, a copy of the pane's own marks with the live token (a log of its output
    // shown with `cat`: numbered prompts older than the one in front, one with no number, a
    // continuation line), is shown while a command runs: the entries it opens are listed as the
    // screen shows them, and none is offered for a re-run (ctrl-Enter runs nothing).
    bool replay { false };
};

LogCase const log_cases[] = {
    // With history off bash saves nothing and HISTCMD reads 1: entry 1 is no line's own.
    { .name = "history off from entry 1",
      .lines = { { { "history -c", "history -c" },
                   { "set +o history", "set +o history" },
                   { "echo off-one", "echo off-one", false },
                   { "echo off-two", "echo off-two", false },
                   { "set -o history", "set -o history", false },
                   { "echo on-again", "echo on-again" } } } },
    // The edited text runs with no prompt after it, its lines saved in the history before the
    // next line's.
    { .name = "C-x C-e",
      .lines = { { { .keys = "echo orig\x18\x05", .shown = "\nedited-out" },
                   { "echo after-edit", "echo after-edit" },
                   { "echo after-that", "echo after-that" } } } },
    // The newest entry is the line's only where the screen shows the line as that text: a line
    // left out shows as the screen has it.
    { .name = "C-x C-e, ignorespace",
      .lines = { { { .keys = "echo orig\x18\x05", .shown = "\nedited-out" },
                   { "echo after-edit", "echo after-edit" },
                   { .keys = "echo orig\x18\x05", .shown = "\nedited-out" },
                   { " echo spaced-after-edit", "echo spaced-after-edit", false },
                   { "echo after-that", "echo after-that" } } } },
    { .name = "replay",
      .lines = { { { "sed \"s/@T@/$__quorvex_token/g\" ~/replay.tmpl > ~/replay.log",
                     "sed \"s/@T@/$__quorvex_token/g\" ~/replay.tmpl > ~/replay.log" } } },
      .replay = true },
};

// The marks of three commands as the scripts print them, "@T@" standing for the token.
constexpr std::string_view replay_template
    = "\x1b]133;A;prompt=1;token=@T@\x1b\\$ \x1b]133;B;token=@T@\x1b\\touch ~/replayed-1 \\\r\n"
      "\x1b]133;A;k=s;token=@T@\x1b\\> && true\r\n"
      "\x1b]133;C;token=@T@;cmdline_url=touch%20~/replayed-1%20%5C%0A%26%26%20true\x1b\\\x1b]133;D;0;token=@T@\x1b\\"
      "\x1b]133;A;token=@T@\x1b\\$ \x1b]133;B;token=@T@\x1b\\touch ~/replayed-2\r\n"
      "\x1b]133;C;token=@T@;cmdline_url=touch%20~/replayed-2\x1b\\\x1b]133;D;0;token=@T@\x1b\\"
      "\x1b]133;A;prompt=1;token=@T@\x1b\\$ \x1b]133;B;token=@T@\x1b\\touch ~/replayed-3\r\n"
      "\x1b]133;C;token=@T@;cmdline_url=touch%20~/replayed-3\x1b\\\x1b]133;D;0;token=@T@\x1b\\";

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

std::string read_file(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Ends the jobs an rc file started and named in ~/job.pid, one a line: they outlive the shell.
void end_rc_jobs(fs::path const& home)
{
    std::ifstream file(home / "job.pid");
    for (std::string pid; std::getline(file, pid);) {
        if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos)
            ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    }
}

// A HOME for one row: its rc file, the counter and what the tool needs.
void prepare_home(quorvex::test::TempHome const& home, CompatRow const& row)
{
    bool const bash = row.shell == "bash";
    std::string rc(bash ? bash_counter : zsh_counter);
    rc += replace_all(replace_all(std::string(row.rc), "$FIXTURES", fixtures.string()), "$EDIT_OUT",
                      "printf '#!/bin/sh\\nprintf \"echo edited-out\\\\n\" > \"$1\"\\n' > ~/edit-out\n"
                      "chmod +x ~/edit-out\nexport EDITOR=~/edit-out VISUAL=~/edit-out\n");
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

// The shell without marks has answered what it was typed and waits for the next line.
void wait_for_next_line(test::ShellPane& pane)
{
    EXPECT_TRUE(pane.wait_until_reading()) << pane.screen();
}

// Types `line` into a shell that runs without the integration and waits for its answer.
void type_unmarked(test::ShellPane& pane, std::string_view keys)
{
    pane.type(keys);
    wait_for_next_line(pane);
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
    wait_for_next_line(pane);
    for (auto const& command : first_commands())
        type_unmarked(pane, command + "\r");
    if (!row.unsaved_line.empty())
        type_unmarked(pane, std::string(row.unsaved_line) + "\r");
    if (!row.widget_keys.empty()) {
        type_unmarked(pane, "echo ");
        type_unmarked(pane, row.widget_keys);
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
    end_rc_jobs(home.path());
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

// One step of bringing a state about: keys as the keyboard sends them, then what shows they were
// taken. Each wait is for the state itself: text drawn from the cursor's row on, a program of
// the shell's running, text gone from the screen; with none of them, any change of the screen.
// Then every process of the session sleeps and the screen stays the same.
struct Step {
    std::string_view keys {};
    std::string_view shown {};
    std::string_view runs {};
    std::string_view gone {};
};

// A state in which something other than the line editor at the prompt a request names would
// read the request's keys: a command waiting for the user, a half-entered command, a picker a
// key binding opened, a line typed and entered ahead. Every request is refused (a start-up
// command may wait for the next prompt that passes instead, and run then), nothing is typed,
// and the answer the user then gives is the one the command gets.
struct Waiting {
    std::string_view name {};
    std::string_view only {}; // "bash" or "zsh"; empty: both
    // The keys that bring the state about, step by step ("$H" stands for HOME).
    std::array<Step, 3> open {};
    // The requests go in the same turn as the last step's keys, before the shell can have read
    // them.
    bool ahead { false };
    // The start-up command is the one the pane started with, still to run: the state is the
    // first prompt's, and no other start-up command is sent. It must run once the state ends.
    bool startup_pending { false };
    // What ends the other reader before the answer (a picker's Escape), leaving the typed line.
    Step close {};
    std::string_view answer {};
    std::string_view answered {}; // ~/ANS afterwards, "$H" standing for HOME
    // Typed once the answer is in, for a prompt that announces itself: after C-x C-e's text,
    // bash draws the line editor's prompt again as the text's `read -e` prompted, without the
    // prompt strings or their marks, until the next line.
    std::string_view then {};
    // The entries the state's lines open in the command log, the start-up command's aside: its
    // last one is the waiting command's. Negative: not checked (the line editor ran the text
    // itself, with no prompt strings of its own).
    int entries { 1 };
    // The waiting command's logged text where it is not the last step's line: bash keeps a
    // command of several lines as one line in its history.
    std::string_view logged_bash {};
    std::string_view logged_zsh {};
    // The shell reads a key without its line editor before the command runs (zsh's spelling
    // question): a widget only sees the requests at the next prompt, stale.
    bool late { false };
    // The reason every refusal gives, where only one is right; empty: any.
    std::string_view why {};
};

// A primary prompt that only looks like a state above (after a picker closed, a completion
// menu, ctrl-C): every request acts.
struct Idle {
    std::string_view name {};
    std::string_view only {};
    std::array<Step, 4> open {};
    // Typed after the steps, before the requests' own half line.
    std::string_view then {};
    // Each request comes right after a key the line editor has just drawn, while what that key
    // started in the background (an asynchronous suggestion) may still run.
    bool typing { false };
};

// The waiting commands every setup row is checked with.
constexpr Waiting setup_states[] = {
    { .name = "read -e", .only = "bash",
      .open = { { { "read -e -p 'Proceed? ' a; echo \"a=[$a] $PWD\" > ~/ANS\r", "\nProceed?" } } },
      .answer = "yes\r", .answered = "a=[yes] $H\n" },
    { .name = "vared", .only = "zsh",
      .open = { { { "a=; vared -p 'Proceed? ' a; echo \"a=[$a] $PWD\" > ~/ANS\r", "\nProceed?" } } },
      .answer = "yes\r", .answered = "a=[yes] $H\n" },
    { .name = "select", .open = { { { "select a in yes no; do echo \"a=[$a] $PWD\" > ~/ANS; break; done\r", "2) no" } } },
      .answer = "1\r", .answered = "a=[yes] $H\n" },
    { .name = "read", .open = { { { "read a; echo \"a=[$a] $PWD\" > ~/ANS\r", "read a" } } },
      .answer = "yes\r", .answered = "a=[yes] $H\n" },
    { .name = "continuation", .open = { { { "for a in k1 k2; do\r", "k2; do" } } },
      .answer = "echo \"a=[$a] $PWD\" >> ~/ANS; done\r", .answered = "a=[k1] $H\na=[k2] $H\n",
      .logged_bash = "for a in k1 k2; do echo \"a=[$a] $PWD\" >> ~/ANS; done",
      .logged_zsh = "for a in k1 k2; do\necho \"a=[$a] $PWD\" >> ~/ANS; done" },
    { .name = "spelling question", .only = "zsh", .open = { { { "sl; echo \"a=[$?] $PWD\" > ~/ANS\r", "[nyae]" } } },
      .answer = "n", .answered = "a=[127] $H\n", .late = true },
};

// The readers the rows below open. The typed line `echo "a=[typed] $PWD"` under a picker comes
// back as it was, and the answer ends it.
constexpr std::string_view program_reason = "a program started from the prompt is reading the terminal";
constexpr std::string_view mode_reason = "the terminal is not in the line editor's mode";
constexpr std::string_view nested_reason = "the shell is reading input for a command, not its prompt";
constexpr std::string_view widget_reason = "a key binding of the line editor is reading keys";
constexpr Waiting reader_states[] = {
    { .name = "fzf ctrl-r", .open = { { { "echo \"a=[typed] $PWD\"\x12", "history> echo \"a=[typed] $PWD\"" } } },
      .close = { .keys = "\x1b", .gone = "history>" }, .answer = " > ~/ANS\r", .answered = "a=[typed] $H\n",
      .logged_bash = "echo \"a=[typed] $PWD\" > ~/ANS", .logged_zsh = "echo \"a=[typed] $PWD\" > ~/ANS",
      .why = program_reason },
    { .name = "fzf ctrl-t", .open = { { { "echo \"a=[typed] $PWD\" \x14", "2/2" } } },
      .close = { .keys = "\x1b", .gone = "files>" }, .answer = "> ~/ANS\r", .answered = "a=[typed] $H\n",
      .logged_bash = "echo \"a=[typed] $PWD\" > ~/ANS", .logged_zsh = "echo \"a=[typed] $PWD\" > ~/ANS",
      .why = program_reason },
    // An editor a key binding runs: the request's keys would change its text.
    { .name = "full-screen widget", .open = { { { "echo \"a=[typed] $PWD\"\x18v", "keep these notes" } } },
      .close = { .keys = "\x1b:q!\r", .gone = "keep these notes" }, .answer = " > ~/ANS\r",
      .answered = "a=[typed] $H\n", .logged_bash = "echo \"a=[typed] $PWD\" > ~/ANS",
      .logged_zsh = "echo \"a=[typed] $PWD\" > ~/ANS" },
    // C-x C-e runs the edited text from inside the line editor, with no PS0 and no prompt of its
    // own: only the shell can tell that its line editor serves that text's `read -e`.
    { .name = "C-x C-e read -e", .only = "bash",
      .open = { { { "read -e -p 'Proceed? ' a; echo \"a=[$a] $PWD\" > ~/ANS\x18\x05", "\nProceed?" } } },
      .answer = "kept\r", .answered = "a=[kept] $H\n", .then = "\r", .entries = -1, .why = nested_reason },
    { .name = "C-x C-e read", .only = "bash",
      .open = { { { "read -p 'name? ' n; echo \"n=[$n] $PWD\" > ~/ANS\x18\x05", "\nname?" } } },
      .answer = "bob\r", .answered = "n=[bob] $H\n", .then = "\r", .entries = -1, .why = mode_reason },
    // A read of one key without echo sets the line editor's modes itself: only where bash sleeps
    // (in a read, not in readline's select) tells it from the prompt.
    { .name = "C-x C-e read -s -n1", .only = "bash",
      .open = { { { "read -s -n1 -p 'key? ' k; echo \"k=[$k] $PWD\" > ~/ANS\x18\x05", "\nkey?" } } },
      .answer = "y", .answered = "k=[y] $H\n", .then = "\r", .entries = -1, .why = program_reason },
    // The user's own bind -x widgets (see the row's rc file).
    // (An answer that would do no harm as a command: bash has run it as one.)
    { .name = "widget read -e", .only = "bash", .open = { { { "\x18" "a", "Proceed?" } } }, .answer = "kept\r",
      .answered = "a=[kept] $H\n", .entries = 0, .why = nested_reason },
    // bash runs a bind -x command in its line editor's terminal mode: Enter is a CR there, and a
    // plain `read` ends its line at ctrl-J. bash sleeps in a read of the terminal, not in
    // readline's select.
    { .name = "widget read", .only = "bash", .open = { { { "\x18" "b", "name?" } } }, .answer = "bob\n",
      .answered = "n=[bob] $H\n", .entries = 0, .why = program_reason },
    // A typed `unset PROMPT_COMMAND` (or an rc file sourced again that does the same): the
    // next command still gets its C mark, and its `read` is no prompt.
    { .name = "read -e after reset", .only = "bash",
      .open = { { { "unset PROMPT_COMMAND\r" },
                  { "read -e -p 'Proceed? ' a; echo \"a=[$a] $PWD\" > ~/ANS\r", "\nProceed?" } } },
      .answer = "yes\r", .answered = "a=[yes] $H\n", .entries = 2 },
    { .name = "read after reset", .only = "bash",
      .open = { { { "unset PROMPT_COMMAND\r" }, { "read -p 'name? ' n; echo \"n=[$n] $PWD\" > ~/ANS\r", "\nname?" } } },
      .answer = "bob\r", .answered = "n=[bob] $H\n", .entries = 2 },
    // A line typed and entered while the rc file ran: the shell reads it at the first prompt,
    // before the start-up command, and runs it; cat gets nothing of Quorvex's.
    { .name = "cat typed ahead", .open = { { { .runs = "cat" } } }, .startup_pending = true, .answer = "typed\r\x04",
      .answered = "typed\n", .logged_bash = "cat -v > ~/ANS", .logged_zsh = "cat -v > ~/ANS" },
    // A line typed and entered at the prompt, with the requests right behind it.
    { .name = "line typed ahead", .only = "bash", .open = { { { .keys = "sleep 1; cat -v > ~/ANS\r", .runs = "cat" } } },
      .ahead = true, .answer = "typed\r\x04", .answered = "typed\n" },
    // ctrl-r typed while the rc file ran: the picker is open at the first prompt.
    { .name = "fzf ctrl-r at the first prompt", .open = { { { .shown = "history>" } } }, .startup_pending = true,
      .close = { .keys = "\x1b", .gone = "history>" }, .answer = "echo \"a=[$PWD]\" > ~/ANS\r", .answered = "a=[$H]\n",
      .logged_bash = "echo \"a=[$PWD]\" > ~/ANS", .logged_zsh = "echo \"a=[$PWD]\" > ~/ANS", .why = program_reason },
    // zsh key bindings that read keys themselves while the typed line waits (see the rows' rc
    // files): what each reads is its own, and the line comes back as it was.
    { .name = "replace-string", .only = "zsh",
      .open = { { { "echo \"a=[typed] $PWD\"\x18r", "Replace:" }, { "typed", "Replace: typed" } } },
      .answer = "\rkept\r\x05 > ~/ANS\r", .answered = "a=[kept] $H\n", .logged_zsh = "echo \"a=[kept] $PWD\" > ~/ANS",
      .why = widget_reason },
    { .name = "minibuffer", .only = "zsh",
      .open = { { { "echo \"a=[typed] $PWD\"\x18" "a", "Proceed?" }, { "yes", "Proceed? yes" } } },
      .answer = "\r > ~/ANS\r", .answered = "a=[typed] $H yes\n", .logged_zsh = "echo \"a=[typed] $PWD\" yes > ~/ANS",
      .why = widget_reason },
    { .name = "widget read -k", .only = "zsh", .open = { { { "echo \"a=[typed] $PWD\"\x18" "b", "Sure?" } } },
      .answer = "y > ~/ANS\r", .answered = "a=[typed] $H y\n", .logged_zsh = "echo \"a=[typed] $PWD\" y > ~/ANS",
      .why = widget_reason },
    { .name = "widget read -q", .only = "zsh", .open = { { { "echo \"a=[typed] $PWD\"\x18" "d", "Sure?" } } },
      .answer = "y > ~/ANS\r", .answered = "a=[typed] $H y\n", .logged_zsh = "echo \"a=[typed] $PWD\" y > ~/ANS",
      .why = widget_reason },
    { .name = "recursive-edit", .only = "zsh", .open = { { { "echo \"a=[typed] $PWD\"\x18" "c", "editing again" } } },
      .answer = "\r > ~/ANS\r", .answered = "a=[typed] $H edited\n",
      .logged_zsh = "echo \"a=[typed] $PWD\" edited > ~/ANS", .why = widget_reason },
    // zsh's own ctrl-r, and the pattern search bound by the row: given up, it leaves the typed line.
    { .name = "isearch", .only = "zsh",
      .open = { { { ": found-it\r", "found-it" }, { "echo \"a=[typed] $PWD\"", "a=[typed]" }, { "\x12" "found", "i-search: found" } } },
      .close = { .keys = "\x07", .gone = "i-search" }, .answer = " > ~/ANS\r", .answered = "a=[typed] $H\n", .entries = 2,
      .logged_zsh = "echo \"a=[typed] $PWD\" > ~/ANS", .why = widget_reason },
    { .name = "pattern isearch", .only = "zsh",
      .open = { { { ": found-it\r", "found-it" }, { "echo \"a=[typed] $PWD\"", "a=[typed]" }, { "\x18s" "found", "i-search: found" } } },
      .close = { .keys = "\x07", .gone = "i-search" }, .answer = " > ~/ANS\r", .answered = "a=[typed] $H\n", .entries = 2,
      .logged_zsh = "echo \"a=[typed] $PWD\" > ~/ANS", .why = widget_reason },
    // vi's `/` in command mode: Escape takes the match it found.
    { .name = "vi search", .only = "zsh", .open = { { { ": found-it\r", "found-it" }, { "\x1b/found", "found" } } },
      .close = { .keys = "\x1b", .gone = "?found" }, .answer = "A; echo \"a=[searched] $PWD\" > ~/ANS\r",
      .answered = "a=[searched] $H\n", .entries = 2, .logged_zsh = ": found-it; echo \"a=[searched] $PWD\" > ~/ANS",
      .why = widget_reason },
    // ctrl-v waits for the key it inserts as it is.
    { .name = "quoted-insert", .only = "zsh", .open = { { { "echo \"a=[typed] $PWD\"\x16", "a=[typed]" } } },
      .answer = "x > ~/ANS\r", .answered = "a=[typed] $Hx\n", .logged_zsh = "echo \"a=[typed] $PWD\"x > ~/ANS",
      .why = widget_reason },
    // Guards: what the shell already tells apart from its prompt.
    { .name = "typed fc", .only = "bash",
      .open = { { { "read -e -p 'Proceed? ' a; echo \"a=[$a] $PWD\" > ~/ANS\r", "\nProceed?" }, { "\x03" },
                  { "fc\r", "\nProceed?" } } },
      .answer = "yes\r", .answered = "a=[yes] $H\n", .entries = -1 },
    { .name = "typed fc", .only = "zsh",
      .open = { { { "a=; vared -p 'Proceed? ' a; echo \"a=[$a] $PWD\" > ~/ANS\r", "\nProceed?" }, { "\x03" },
                  { "fc\r", "\nProceed?" } } },
      .answer = "yes\r", .answered = "a=[yes] $H\n", .entries = -1 },
    { .name = "function read -e", .only = "bash",
      .open = { { { "f() { read -e -p 'Proceed? ' a; echo \"a=[$a] $PWD\" > ~/ANS; }; f\r", "\nProceed?" } } },
      .answer = "yes\r", .answered = "a=[yes] $H\n" },
    { .name = "function read -e", .only = "zsh",
      .open = { { { "f() { a=; vared -p 'Proceed? ' a; echo \"a=[$a] $PWD\" > ~/ANS }; f\r", "\nProceed?" } } },
      .answer = "yes\r", .answered = "a=[yes] $H\n" },
    { .name = "typed cat", .open = { { { .keys = "cat > ~/ANS\r", .runs = "cat" } } }, .answer = "yes\r\x04", .answered = "yes\n" },
};

constexpr Idle idle_states[] = {
    // The pick is a line of the history: `: picked;`, which the requests' own line follows.
    { .name = "fzf ctrl-r picked",
      .open = { { { ": picked;\r" }, { "\x12", "history>" }, { "picked", "history> picked" }, { .keys = "\r", .gone = "history>" } } } },
    { .name = "completion pager", .only = "bash",
      .open = { { { ": ~/pagerdir/p\t\t", "Display all 300 possibilities" }, { "y", "--More--" }, { "q" } } },
      .then = "; " },
    { .name = "menu select", .only = "zsh",
      .open = { { { ": ~/menudir/menu-\t", "menu-c.txt" }, { "\t" }, { "\t" }, { "\r" } } }, .then = "; " },
    { .name = "after ctrl-C", .open = { { { "echo abandoned", "echo abandoned" }, { "\x03" } } } },
    { .name = "after a search", .only = "zsh", .open = { { { "\x12", "i-search" }, { .keys = "\x07", .gone = "i-search" } } } },
    // ctrl-D on an empty line under ignoreeof: zsh says so and reads the same prompt's line again.
    { .name = "after an ignored ctrl-D", .only = "zsh", .open = { { { "\x04", "use 'exit' to exit" } } } },
    { .name = "after an empty Enter", .open = { { { "\r" } } } },
    { .name = "typing", .typing = true },
};

// A vi command at the primary prompt that waits for the rest of its keys: an operator (`d`) for
// its motion or for the rest of its name (`g~`), a find (`f`) for its character. A request that would take the typed line or the
// key the command waits for (open, re-run, a start-up command) is refused, and so is an insert
// the operator would drop; cd acts, and an insert the command keeps acts at the cursor. Then
// the rest of the keys does what it would have done without the requests, from the same
// cursor, and the line that runs is the user's.
struct Pending {
    std::string_view name {};
    std::string_view only {};
    // The line typed, and the command's first keys.
    Step open {};
    // The insert's text where it acts, as the line shows it then; empty: it is refused.
    std::string_view inserted {};
    // The rest of the command's keys, and what the line then does once entered.
    std::string_view rest {};
    std::string_view answered {}; // ~/ANS afterwards, "$H" standing for HOME
    std::string_view logged {};
};

constexpr std::string_view pending_reason = "the line editor waits for the rest of a key command";
constexpr Pending pending_states[] = {
    // `dw` then takes the "xx " off.
    { .name = "vi d", .only = "zsh", .open = { "xx echo \"a=[$PWD]\" > ~/ANS\x1b" "0d", "> ~/ANS" }, .rest = "w\r",
      .answered = "a=[$H/target]\n", .logged = "echo \"a=[$PWD]\" > ~/ANS" },
    // The cursor on "a" (`Fa`), then `g~` waits for the "~" of a `g~~`; `w` swaps the case of
    // "abc", after the insert.
    { .name = "vi g~", .only = "zsh", .open = { "echo \"a=[$PWD]-abc\" > ~/ANS\x1b" "Fag~", "> ~/ANS" },
      .inserted = "]-INSabc\" > ~/ANS", .rest = "w\r", .answered = "a=[$H/target]-INSABC\n",
      .logged = "echo \"a=[$PWD]-INSABC\" > ~/ANS" },
    // The cursor on "-" (`F-`), then `f` waits; `x` finds the "x" and `de` (an operator, which
    // checks the line against the one it knew) takes "xyz" off, after the insert.
    { .name = "vi f", .only = "zsh", .open = { "echo \"a=[$PWD]-xyz\" > ~/ANS\x1b" "F-f", "> ~/ANS" },
      .inserted = "]INS-xyz\" > ~/ANS", .rest = "xde\r", .answered = "a=[$H/target]INS-\n",
      .logged = "echo \"a=[$PWD]INS-\" > ~/ANS" },
};

template<typename State, std::size_t N>
State const* state_named(State const (&states)[N], std::string_view name, std::string_view shell)
{
    for (auto const& state : states) {
        if (state.name == name && (state.only.empty() || state.only == shell))
            return &state;
    }
    return nullptr;
}

// What the checks of every table share: a HOME with its rc file, and the requests.
class ShellRows : public ::testing::Test {
protected:
    std::string hooks() const { return read_file(home.path() / "hooks.log"); }
    std::string touch_command(std::string_view name) const { return "touch '" + (home.path() / name).string() + "'"; }

    // Types a command line and checks its one entry: its exact text, one start and one end.
    void run_logged(test::ShellPane& pane, std::string const& keys, std::string const& logged,
                    CommandFidelity fidelity = CommandFidelity::Exact)
    {
        SCOPED_TRACE(logged);
        auto const entries = pane.view().command_log().entries().size();
        auto const completed = pane.count_events<pane_event::CommandCompleted>();
        ASSERT_TRUE(pane.run(keys)) << pane.toast_list() << pane.screen();
        pane.settle(100ms);
        auto const& log = pane.view().command_log().entries();
        ASSERT_EQ(log.size(), entries + 1) << logged_commands(pane);
        EXPECT_EQ(trimmed(log.back().command.value_or("")), logged);
        EXPECT_EQ(log.back().rerunnable(), fidelity == CommandFidelity::Exact) << logged;
        EXPECT_TRUE(log.back().finished()) << logged_commands(pane) << pane.toast_list();
        EXPECT_EQ(pane.count_events<pane_event::CommandCompleted>(), completed + 1) << logged_commands(pane);
        EXPECT_EQ(pane.screen().find("command not found"), std::string::npos) << pane.screen();
    }

    // Types a step's keys and waits for what shows they were taken; `with_keys` runs in the
    // same turn as the keys, before the shell can have read them.
    template<typename F>
    void take_step(test::ShellPane& pane, Step const& step, F with_keys)
    {
        auto const from = pane.mark();
        auto const before = pane.screen();
        auto const keys = replace_all(std::string(step.keys), "$H", home_text);
        if (!keys.empty())
            pane.type(keys);
        with_keys();
        if (!step.shown.empty()) {
            ASSERT_TRUE(pane.wait_for([&] { return pane.text_from(from).find(step.shown) != std::string::npos; }))
                << "waiting for " << step.shown << "\n" << pane.toast_list() << pane.screen();
        }
        if (!step.runs.empty()) {
            ASSERT_TRUE(pane.wait_for([&] { return pane.runs(step.runs); })) << "waiting for " << step.runs << "\n"
                                                                             << pane.screen();
        }
        if (!step.gone.empty()) {
            ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find(step.gone) == std::string::npos; }))
                << "waiting for " << step.gone << " to go\n" << pane.screen();
        }
        if (step.shown.empty() && step.runs.empty() && step.gone.empty() && !keys.empty()) {
            ASSERT_TRUE(pane.wait_for([&] { return pane.screen() != before; })) << pane.screen();
        }
        ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    }
    void take_step(test::ShellPane& pane, Step const& step)
    {
        take_step(pane, step, [] { });
    }

    // At the primary prompt with a half-typed line, its cursor one to the left: every request
    // acts, no toast is shown, and the insert lands at the cursor. `typing`: each request comes
    // right after a key the line editor has drawn.
    void requests_at_prompt(test::ShellPane& pane, std::string_view tag, bool typing = false)
    {
        SCOPED_TRACE("at the primary prompt");
        auto const toasts = pane.toasts().size();
        auto const path = [&](std::string_view name) { return home.path() / (std::string(name) + std::string(tag)); };
        // The line's file is made only when the user ends the line: "line1-aINSXb".
        auto line = "line" + std::string(tag) + "-a";
        pane.type("touch " + (home.path() / line).string() + "b\x1b[D");
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find(line + "b") != std::string::npos; })) << pane.screen();
        pane.settle(200ms);
        // A key, drawn, and the request right behind it.
        auto const key = [&] {
            if (!typing)
                return;
            pane.type("z");
            line += "z";
            ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find(line + "b") != std::string::npos; })) << pane.screen();
        };
        auto const target = home.path() / "target";
        auto sent = TerminalPane::ShellRequest::Refused;
        key();
        pane.update([&](TerminalPane& p, auto& pcx) { sent = p.request_directory_change(target.string(), pcx); });
        ASSERT_EQ(sent, TerminalPane::ShellRequest::Sent) << pane.toast_list();
        ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == target.string() && pane.view().at_announced_prompt(); }))
            << pane.toast_list() << pane.screen();
        // Each request at a prompt drawn whole: the one before may have the prompt drawn again
        // (a slow prompt tool's command substitutions run after the directory is reported).
        ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
        auto const acts = [&](std::string_view what, auto request, fs::path const& made) {
            SCOPED_TRACE(what);
            key();
            pane.update(request);
            ASSERT_TRUE(pane.wait_for([&] { return fs::exists(made) && pane.view().at_announced_prompt(); }))
                << pane.toast_list() << "openings refused: " << pane.count_events<pane_event::CommandRefused>() << "\n"
                << pane.screen();
            ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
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
        key();
        pane.update([&](TerminalPane& p, auto& pcx) { sent = p.insert_at_prompt("INS", pcx); });
        ASSERT_EQ(sent, TerminalPane::ShellRequest::Sent) << pane.toast_list();
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("INSb") != std::string::npos; })) << pane.screen();
        auto const finished = pane.finished();
        pane.type("X\r");
        ASSERT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / (line + "INSXb")); }))
            << "the line as typed, the insert at its cursor:\n" << pane.screen();
        // The prompt after that line, drawn whole (a prompt tool's prompt command may still run
        // after the integration's marks).
        ASSERT_TRUE(pane.wait_for_prompt_after(finished)) << pane.screen();
        ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
        EXPECT_EQ(pane.toasts().size(), toasts) << pane.toast_list();
        // Back where the typed commands ran, for the states below and the hooks that follow $PWD.
        pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change(home_text, pcx); });
        ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == home_text && pane.view().at_announced_prompt(); }))
            << pane.toast_list() << pane.screen();
    }

    // The prompt an Idle state leaves: every request acts there.
    void requests_after(test::ShellPane& pane, Idle const& state, std::string_view tag)
    {
        SCOPED_TRACE(state.name);
        for (auto const& step : state.open) {
            if (step.keys.empty() && step.shown.empty() && step.runs.empty() && step.gone.empty())
                continue;
            take_step(pane, step);
            if (HasFatalFailure())
                return;
        }
        pane.type(state.then);
        requests_at_prompt(pane, tag, state.typing);
    }

    // Counts of what the requests below were answered with.
    struct Answers {
        std::size_t toasts { 0 };
        std::size_t cd { 0 };
        std::size_t runs { 0 };
        std::size_t inserts { 0 };
    };
    // A refused file opening goes to a pane of its own (CommandRefused) instead of a toast.
    static std::size_t refused_runs(test::ShellPane const& pane)
    {
        return pane.toasts_starting("command not run: ") + pane.count_events<pane_event::CommandRefused>();
    }
    static Answers answers(test::ShellPane const& pane)
    {
        return { pane.toasts().size(), pane.toasts_starting("cd not done: "), refused_runs(pane),
                 pane.toasts_starting("not inserted: ") };
    }

    // cd, open, re-run, insert and a start-up command (unless one is pending). `together`: in
    // one turn; else each once the one before was answered (a start-up command may wait for a
    // prompt that passes instead), so that each answer gives its own reason.
    enum class Together : bool { No, Yes };
    enum class WithStartup : bool { No, Yes };
    void make_requests(test::ShellPane& pane, WithStartup startup, Together together = Together::No)
    {
        auto const before = answers(pane);
        // Once one is left unanswered, the rest go together: the failure is told once.
        auto const answered = [&](auto count) {
            if (together == Together::No) {
                EXPECT_TRUE(pane.wait_for([&] { return count(answers(pane)) || acted(pane); })) << pane.toast_list();
                if (HasFailure() && !count(answers(pane)))
                    together = Together::Yes;
            }
        };
        // (Nothing runs the loop between updates: together, the pane sees them all before any
        // output of the shell's.)
        pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change((home.path() / "target").string(), pcx); });
        answered([&](Answers const& now) { return now.cd > before.cd; });
        pane.update([&](TerminalPane& p, auto& pcx) { p.run_command(touch_command("opened-w"), pcx, "open"); });
        answered([&](Answers const& now) { return now.runs > before.runs; });
        pane.update([&](TerminalPane& p, auto& pcx) { p.run_command(touch_command("rerun-w"), pcx); });
        answered([&](Answers const& now) { return now.runs > before.runs + 1; });
        pane.update([&](TerminalPane& p, auto& pcx) { (void)p.insert_at_prompt("INS", pcx); });
        answered([&](Answers const& now) { return now.inserts > before.inserts; });
        if (startup == WithStartup::Yes) {
            pane.update([&](TerminalPane& p, auto& pcx) {
                p.set_startup_command(PaneStartupCommand { touch_command("started-w"), OnExit::Shell }, pcx);
                p.arm_startup_command(10s, pcx);
                p.send_startup_command(pcx);
            });
        }
    }
    bool acted(test::ShellPane const& pane) const
    {
        return pane.view().cwd() != home_text || fs::exists(home.path() / "opened-w") || fs::exists(home.path() / "rerun-w")
            || fs::exists(home.path() / "started-w");
    }
    // cd, open, re-run and insert were refused, each with its toast.
    static bool all_refused(test::ShellPane const& pane, Answers const& before)
    {
        auto const now = answers(pane);
        return now.cd > before.cd && now.runs >= before.runs + 2 && now.inserts > before.inserts;
    }
    // Each refusal since `before` gave `why`, where only one reason is right, and none was left
    // unanswered.
    static void expect_reasons(test::ShellPane const& pane, Answers const& before, std::string_view why)
    {
        auto const toasts = pane.toasts();
        for (auto i = before.toasts; i < toasts.size(); ++i) {
            auto const& toast = toasts[i];
            EXPECT_EQ(toast.find("did not take"), std::string::npos) << toast;
            if (!why.empty()
                && (toast.starts_with("cd not done: ") || toast.starts_with("command not run: ") || toast.starts_with("not inserted: "))) {
                EXPECT_TRUE(toast.ends_with(why)) << toast << "\nnot: " << why;
            }
        }
    }

    // The entries opened since `before`, the start-up command's aside.
    std::vector<CommandEntry> entries_since(test::ShellPane const& pane, std::size_t before) const
    {
        std::vector<CommandEntry> since;
        auto const& log = pane.view().command_log().entries();
        for (auto i = before; i < log.size(); ++i) {
            if (log[i].command.value_or("").find("started-w") == std::string::npos)
                since.push_back(log[i]);
        }
        return since;
    }

    // The start-up command sent with the requests was refused, or ran once a prompt passed: its
    // one entry since `entries`, ended, before the answer or after it.
    void startup_refused_or_ran_once(test::ShellPane& pane, Answers const& before, std::size_t entries) const
    {
        auto const started = home.path() / "started-w";
        EXPECT_TRUE(pane.wait_for([&] { return fs::exists(started) || refused_runs(pane) >= before.runs + 3; }))
            << pane.toast_list() << pane.screen() << logged_commands(pane);
        if (fs::exists(started)) {
            EXPECT_TRUE(pane.wait_for([&] {
                auto const& log = pane.view().command_log().entries();
                return pane.at_prompt() && std::ranges::count_if(log.begin() + static_cast<std::ptrdiff_t>(entries), log.end(), [](CommandEntry const& e) {
                           return e.finished() && e.command.value_or("").find("started-w") != std::string::npos;
                       }) == 1;
            })) << logged_commands(pane);
        }
    }

    void requests_refused_while(test::ShellPane& pane, Waiting const& state)
    {
        SCOPED_TRACE(state.name);
        for (auto const* name : { "ANS", "opened-w", "rerun-w", "started-w" })
            fs::remove(home.path() / name);
        auto const before = answers(pane);
        auto const entries = pane.view().command_log().entries().size();
        auto const startup = state.startup_pending ? WithStartup::No : WithStartup::Yes;
        std::size_t last = 0;
        for (std::size_t i = 0; i < state.open.size(); ++i) {
            if (!state.open[i].keys.empty() || !state.open[i].shown.empty() || !state.open[i].runs.empty())
                last = i;
        }
        for (std::size_t i = 0; i <= last; ++i) {
            take_step(pane, state.open[i], [&] {
                if (i == last && state.ahead)
                    make_requests(pane, startup, Together::Yes);
            });
            if (HasFatalFailure())
                return;
        }
        auto const waiting_screen = pane.screen();
        // The shell answers a late state's requests only at its next prompt.
        if (!state.ahead)
            make_requests(pane, startup, state.late ? Together::Yes : Together::No);
        // At once: the pane's clock never moves, so no toast of a request left unanswered can come.
        // A request that acted instead ends the wait at once.
        if (!state.late) {
            EXPECT_TRUE(pane.wait_for([&] { return all_refused(pane, before) || acted(pane); }) && all_refused(pane, before))
                << pane.toast_list();
        }
        EXPECT_TRUE(pane.wait_until_still()) << pane.screen();
        EXPECT_EQ(pane.screen(), waiting_screen) << "typed into the waiting command";
        // (A redirection may have made the file already; the command has not written to it.)
        EXPECT_EQ(read_file(home.path() / "ANS"), "") << "the waiting command was answered";
        EXPECT_FALSE(fs::exists(home.path() / "started-w")) << "the start-up command ran while the state held";

        if (!state.close.keys.empty()) {
            take_step(pane, state.close);
            if (HasFatalFailure())
                return;
        }
        pane.type(state.answer);
        auto const answered = replace_all(std::string(state.answered), "$H", home_text);
        auto const lines = [](std::string const& text) { return std::ranges::count(text, '\n'); };
        ASSERT_TRUE(pane.wait_for([&] { return lines(read_file(home.path() / "ANS")) >= lines(answered); })) << pane.screen();
        ASSERT_EQ(read_file(home.path() / "ANS"), answered) << pane.screen();
        if (!state.then.empty()) {
            take_step(pane, { .keys = state.then });
            if (HasFatalFailure())
                return;
        }
        ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
        if (state.late) {
            EXPECT_TRUE(pane.wait_for([&] { return all_refused(pane, before); })) << pane.toast_list();
        }
        // The start-up command was refused, or ran once a prompt passed; the pane's own one runs.
        if (state.startup_pending) {
            EXPECT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / "started-w"); })) << pane.toast_list() << pane.screen();
        }
        startup_refused_or_ran_once(pane, before, entries);
        pane.settle(150ms);
        for (auto const* name : { "opened-w", "rerun-w" })
            EXPECT_FALSE(fs::exists(home.path() / name)) << name;
        EXPECT_EQ(pane.view().cwd(), home_text);
        expect_reasons(pane, before, state.why);
        // The waiting command was one command, whatever it was told meanwhile.
        if (state.entries >= 0) {
            auto const since = entries_since(pane, entries);
            EXPECT_EQ(since.size(), static_cast<std::size_t>(state.entries)) << logged_commands(pane);
            if (state.entries > 0 && !since.empty()) {
                auto logged = std::string(bash ? state.logged_bash : state.logged_zsh);
                if (logged.empty()) {
                    auto const& keys = state.open[last].keys;
                    logged = keys.substr(0, keys.size() - 1);
                }
                EXPECT_EQ(trimmed(since.back().command.value_or("")), logged);
            }
        }
    }

    void requests_while_pending(test::ShellPane& pane, Pending const& state)
    {
        SCOPED_TRACE(state.name);
        for (auto const* name : { "ANS", "opened-w", "rerun-w", "started-w" })
            fs::remove(home.path() / name);
        auto const entries = pane.view().command_log().entries().size();
        take_step(pane, state.open);
        if (HasFatalFailure())
            return;
        auto const waiting_screen = pane.screen();
        auto const before = answers(pane);
        // Each once the one before was answered, so that each gives its own reason.
        auto const refused = [&](auto request, auto count) {
            pane.update(request);
            EXPECT_TRUE(pane.wait_for([&] { return count(answers(pane)) || acted(pane); })) << pane.toast_list();
        };
        refused([&](TerminalPane& p, auto& pcx) { p.run_command(touch_command("opened-w"), pcx, "open"); },
                [&](Answers const& now) { return now.runs > before.runs; });
        refused([&](TerminalPane& p, auto& pcx) { p.run_command(touch_command("rerun-w"), pcx); },
                [&](Answers const& now) { return now.runs > before.runs + 1; });
        // A start-up command is not refused: once the shell declines it, it waits for a prompt that
        // passes it. The next request goes after that answer, not beside a run still in flight.
        pane.update([&](TerminalPane& p, auto& pcx) {
            p.set_startup_command(PaneStartupCommand { touch_command("started-w"), OnExit::Shell }, pcx);
            p.arm_startup_command(10s, pcx);
            p.send_startup_command(pcx);
        });
        EXPECT_TRUE(pane.wait_for([&] {
            return pane.view().startup().state() == StartupState::WaitingForPrompt || acted(pane);
        })) << pane.toast_list();
        auto const insert = [&](TerminalPane& p, auto& pcx) { (void)p.insert_at_prompt("INS", pcx); };
        if (state.inserted.empty())
            refused(insert, [&](Answers const& now) { return now.inserts > before.inserts; });
        EXPECT_TRUE(pane.wait_until_still()) << pane.screen();
        EXPECT_EQ(pane.screen(), waiting_screen) << "the typed line changed";
        EXPECT_FALSE(acted(pane)) << pane.screen();
        expect_reasons(pane, before, pending_reason);
        if (!state.inserted.empty()) {
            pane.update(insert);
            EXPECT_TRUE(pane.wait_for([&] { return pane.screen().find(state.inserted) != std::string::npos; }))
                << pane.toast_list() << pane.screen();
        }
        auto const target = home.path() / "target";
        pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change(target.string(), pcx); });
        ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == target.string() && pane.view().at_announced_prompt(); }))
            << pane.toast_list() << pane.screen();
        ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
        EXPECT_EQ(read_file(home.path() / "ANS"), "") << "a line ran";
        EXPECT_EQ(entries_since(pane, entries).size(), 0U) << logged_commands(pane);

        pane.type(state.rest);
        auto const answered = replace_all(std::string(state.answered), "$H", home_text);
        ASSERT_TRUE(pane.wait_for([&] { return read_file(home.path() / "ANS").size() >= answered.size(); })) << pane.screen();
        EXPECT_EQ(read_file(home.path() / "ANS"), answered) << pane.screen();
        ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
        startup_refused_or_ran_once(pane, before, entries);
        pane.settle(150ms);
        for (auto const* name : { "opened-w", "rerun-w" })
            EXPECT_FALSE(fs::exists(home.path() / name)) << name;
        auto const since = entries_since(pane, entries);
        ASSERT_EQ(since.size(), 1U) << logged_commands(pane);
        EXPECT_EQ(trimmed(since.back().command.value_or("")), state.logged);
        // Back where the states began.
        pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change(home_text, pcx); });
        ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == home_text && pane.view().at_announced_prompt(); }))
            << pane.toast_list() << pane.screen();
    }

    bool bash { true };
    quorvex::test::TempHome home;
    std::string home_text;
};

class CompatTable : public ShellRows, public ::testing::WithParamInterface<CompatRow> {
protected:
    void SetUp() override
    {
        row = GetParam();
        if (!row.open_fault.empty())
            GTEST_SKIP() << row.open_fault;
        if (row.bash_preexec && !fs::exists(fixtures / "bash-preexec/bash-preexec.sh"))
            GTEST_SKIP() << "the bash-preexec fixture is not at " << fixtures;
        bash = row.shell == "bash";
        prepare_home(home, row);
        home_text = home.path().string();
    }
    void TearDown() override { end_rc_jobs(home.path()); }

    // `all`: every state; else those where only the shell itself can tell (its line editor
    // serving something else, a continuation prompt).
    void refusals(test::ShellPane& pane, bool all)
    {
        for (auto const& state : setup_states) {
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

    void lines_logged(test::ShellPane& pane, LogCase const& log_case)
    {
        SCOPED_TRACE(log_case.name);
        if (log_case.replay)
            home.write("replay.tmpl", std::string(replay_template));
        for (auto const& line : log_case.lines) {
            if (line.keys.empty())
                continue;
            if (line.shown.empty()) {
                run_logged(pane, std::string(line.keys), std::string(line.logged),
                           line.exact ? CommandFidelity::Exact : CommandFidelity::ShownOnly);
            } else {
                auto const entries = pane.view().command_log().entries().size();
                take_step(pane, { .keys = line.keys, .shown = line.shown });
                if (HasFatalFailure())
                    return;
                EXPECT_EQ(pane.view().command_log().entries().size(), entries) << logged_commands(pane);
            }
            if (HasFatalFailure())
                return;
        }
        if (!log_case.replay)
            return;
        auto const before = pane.view().command_log().entries().size();
        auto const from = pane.mark();
        pane.type("cat ~/replay.log; echo replay-shown\r");
        ASSERT_TRUE(pane.wait_for([&] {
            return pane.text_from(from).find("\nreplay-shown") != std::string::npos && pane.at_prompt();
        })) << logged_commands(pane) << pane.screen();
        pane.settle(100ms);
        auto const& log = pane.view().command_log().entries();
        std::size_t copies = 0;
        for (auto i = before; i < log.size(); ++i) {
            if (log[i].command.value_or("").starts_with("cat ~/replay.log")) {
                EXPECT_TRUE(log[i].rerunnable()) << logged_commands(pane);
                continue;
            }
            ++copies;
            EXPECT_FALSE(log[i].rerunnable()) << log[i].command.value_or("(none)") << "\n" << logged_commands(pane);
        }
        EXPECT_EQ(copies, 3u) << logged_commands(pane);
        for (auto const* name : { "replayed-1", "replayed-2", "replayed-3" })
            EXPECT_FALSE(fs::exists(home.path() / name)) << name;
    }

    // The rc file sourced again took PS1 and the prompt command: the prompt after it is not
    // announced, and every request there is refused with a toast.
    void requests_refused_at_unannounced_prompt(test::ShellPane& pane, std::string const& command)
    {
        SCOPED_TRACE("the prompt after " + command);
        take_step(pane, { .keys = command + "\r" });
        if (HasFatalFailure())
            return;
        auto const before = answers(pane);
        auto const waiting_screen = pane.screen();
        make_requests(pane, WithStartup::No);
        EXPECT_TRUE(pane.wait_for([&] { return all_refused(pane, before) || acted(pane); }) && all_refused(pane, before))
            << pane.toast_list();
        EXPECT_TRUE(pane.wait_until_still()) << pane.screen();
        EXPECT_EQ(pane.screen(), waiting_screen) << "typed into the line";
        EXPECT_FALSE(acted(pane)) << pane.screen();
        expect_reasons(pane, before, {});
    }

    CompatRow row;
};

TEST_P(CompatTable, MarksHooksAndRequests)
{
    // In a HOME of its own, whose end sets this one's again.
    auto const without = logs_without_integration(row);

    ui::test::TestAppContext cx;
    std::optional<PaneStartupCommand> startup;
    if (row.startup)
        startup = PaneStartupCommand { touch_command("started-0"), OnExit::Shell };
    test::ShellPane pane(cx, { .program = std::string(row.shell), .home = home.path(), .startup = startup });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.toast_list() << pane.screen();
    if (row.startup) {
        ASSERT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / "started-0") && pane.finished() >= 1 && pane.at_prompt(); }))
            << "the start-up command at the first prompt\n" << pane.toast_list() << pane.screen();
    }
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
        run_logged(pane, "echo after-the-other-pane", "echo after-the-other-pane");
        if (HasFatalFailure())
            return;
    }

    requests_at_prompt(pane, "1");
    if (HasFatalFailure())
        return;
    refusals(pane, true);
    if (HasFatalFailure())
        return;

    // The rc file again, at the prompt, then the same again.
    auto const before = hooks();
    bool prompt_taken = false;
    for (auto const& command : second_commands(row)) {
        if (row.takes_the_prompt && command.starts_with("source ")) {
            requests_refused_at_unannounced_prompt(pane, command);
            if (HasFatalFailure())
                return;
            prompt_taken = true;
            continue;
        }
        if (prompt_taken) {
            // Its C mark from PS0, and its prompt announced again.
            prompt_taken = false;
            pane.type(command + "\r");
            ASSERT_TRUE(pane.wait_for([&] {
                auto const& log = pane.view().command_log().entries();
                return pane.view().at_announced_prompt() && !log.empty() && log.back().finished()
                    && log.back().command == command;
            })) << logged_commands(pane) << pane.toast_list() << pane.screen();
            continue;
        }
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
    if (HasFatalFailure() || row.log_case.empty())
        return;
    auto const* log_case = std::ranges::find(log_cases, row.log_case, &LogCase::name);
    ASSERT_NE(log_case, std::end(log_cases)) << "no log case " << row.log_case;
    lines_logged(pane, *log_case);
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

// A shell on a bare pseudo-terminal, as in a plain terminal with none of the integration: the
// comparison for the rows below. Its environment is the least a shell needs, and `extra`.
class PlainShell {
public:
    PlainShell(std::string_view program, fs::path const& home, std::vector<std::string> arguments,
               std::vector<std::string> const& extra = {})
        : m_home(home)
    {
        terminal::PtyCommand command;
        command.program = "/usr/bin/" + std::string(program);
        command.arguments = std::move(arguments);
        command.working_directory = home;
        command.environment = { "PATH=/usr/bin:/bin", "HOME=" + home.string(), "USER=tester", "TERM=xterm-256color",
                                "LANG=C.UTF-8" };
        command.environment.insert(command.environment.end(), extra.begin(), extra.end());
        command.size = terminal::initial_window_size(120, 40, 8, 16, 1);
        auto pty = terminal::Pty::spawn(command);
        EXPECT_TRUE(pty) << (pty ? "" : pty.error().message());
        if (pty)
            m_pty = std::move(*pty);
    }

    // Types a command line that writes `name` in HOME (through a file renamed to it, so that it
    // appears whole), and returns that file's content once it is there; empty after the limit.
    std::string run_for_file(std::string const& command, std::string_view name)
    {
        if (!m_pty)
            return {};
        auto const keys = command + "\r";
        std::string_view bytes = keys;
        while (!bytes.empty()) {
            auto const count = ::write(m_pty->leader(), bytes.data(), bytes.size());
            if (count > 0)
                bytes.remove_prefix(static_cast<std::size_t>(count));
            else if (count < 0 && errno != EAGAIN && errno != EINTR)
                return {};
        }
        auto const path = m_home / name;
        auto const deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
            // Its output is read and dropped: a shell whose output nobody reads stops.
            pollfd poll_fd { m_pty->leader(), POLLIN, 0 };
            if (::poll(&poll_fd, 1, 20) > 0) {
                char buffer[4096];
                (void)::read(m_pty->leader(), buffer, sizeof buffer);
            }
        }
        return read_file(path);
    }

private:
    fs::path m_home;
    std::unique_ptr<terminal::Pty> m_pty;
};

// An environment variable of the test process for the length of one check: the pane's shell
// inherits it. (As TempHome does with HOME.)
class ScopedVariable {
public:
    ScopedVariable(std::string name, std::string const& value)
        : m_name(std::move(name))
    {
        ::setenv(m_name.c_str(), value.c_str(), 1);
    }
    ~ScopedVariable() { ::unsetenv(m_name.c_str()); }
    ScopedVariable(ScopedVariable const&) = delete;
    ScopedVariable& operator=(ScopedVariable const&) = delete;

private:
    std::string m_name;
};

// What the integration may leave in a child's environment: its own variables and functions, and
// the shell variables it changes (history and prompt settings), one "NAME=value" a line.
std::string integration_environment(std::string const& env)
{
    std::string kept;
    std::istringstream lines(env);
    for (std::string line; std::getline(lines, line);) {
        auto const name = line.substr(0, line.find('='));
        // The pane's own variables, which every program in it gets, are not the integration's.
        if (name == "QUORVEX_SESSION" || name == "QUORVEX_VERSION")
            continue;
        if (name.find("quorvex") != std::string::npos || name.find("QUORVEX") != std::string::npos || name.starts_with("HIST")
            || name == "PS0" || name == "PS1" || name == "PS2" || name == "PROMPT_COMMAND" || name == "PSVAR"
            || name == "ZDOTDIR")
            kept += line + "\n";
    }
    return kept;
}

std::string without_line_starting(std::string const& text, std::string_view start)
{
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(start))
            kept += line + "\n";
    }
    return kept;
}

// The user's setup beside the integration, each compared with the same rc file in a plain
// terminal: what a child process finds in its environment, what bash-preexec's `preexec` is
// handed, how often the login files run, and the look of the first prompt.
enum class SetupCheck : std::uint8_t {
    // A command typed after a request and a prompt sees what it sees in a plain terminal; one
    // Quorvex runs (a file opening, a start-up command) the same, but never its HISTIGNORE,
    // which bash needs as '*' until the command's last line is read: it sees none.
    Environment,
    // preexec is handed the typed command's text, and is not called for Quorvex's own (a file
    // opening, a start-up command at launch): never an older line of the history.
    Preexec,
    // A login pane reads /etc/bash.bashrc as often as `bash -l`.
    LoginFiles,
    // A prompt tool in the rc file draws no prompt of its own: the first prompt and the later
    // ones are the styled prompt of a shell with no rc file.
    FirstPrompt,
    // The prompt strings the rc file exports print nothing and run nothing in a child bash, one
    // with no rc file and one whose rc file has a command_not_found_handle.
    ExportedPrompts,
    // The user's precmd hooks run after a cd from the tree as after Enter on an empty line.
    PrecmdAfterCd,
};

struct SetupRow {
    std::string_view name {};
    std::string_view shell { "bash" };
    std::string_view rc {};
    SetupCheck check {};
    std::string_view open_fault {};
};

void PrintTo(SetupRow const& row, std::ostream* out)
{
    *out << row.shell << " " << row.name;
}

SetupRow const setup_rows[] = {
    { .name = "ExportedHistignore", .rc = "export HISTIGNORE='ls'\n", .check = SetupCheck::Environment },
    { .name = "Allexport", .rc = "set -a\n", .check = SetupCheck::Environment },
    { .name = "AllexportHistignore", .rc = "set -a\nHISTIGNORE='ls*'\n", .check = SetupCheck::Environment },
    { .name = "BashPreexec", .rc = "source ~/bash-preexec.sh\npreexec() { printf 'PRE[%s]\\n' \"$1\" >> ~/hooks.log; }\n",
      .check = SetupCheck::Preexec },
    { .name = "LoginFiles", .rc = "echo profile >> ~/reads\n", .check = SetupCheck::LoginFiles },
    { .name = "LiquidpromptFirstPrompt", .rc = "source /usr/share/liquidprompt/liquidprompt\n", .check = SetupCheck::FirstPrompt },
    { .name = "StarshipLikeFirstPrompt",
      .rc = "my_prompt() { PS1=\"$(printf '[%s]' $?) \\w \\$ \"; }\nPROMPT_COMMAND+=(my_prompt)\n",
      .check = SetupCheck::FirstPrompt },
    { .name = "ExportedPrompts", .rc = "export PS0 PS1 PS2\n", .check = SetupCheck::ExportedPrompts },
    { .name = "ExportedPromptsWithATrap", .rc = "export PS0 PS1 PS2\ntrap ': $((n+=1))' DEBUG\n",
      .check = SetupCheck::ExportedPrompts },
    { .name = "BashPreexecPrecmd",
      .rc = "source ~/bash-preexec.sh\nprecmd() { echo PRECMD >> ~/hooks.log; }\n", .check = SetupCheck::PrecmdAfterCd },
    // zsh keeps nothing of its own in the environment (its hooks set no HISTIGNORE, ZDOTDIR is
    // the user's or none): guards.
    { .name = "Allexport", .shell = "zsh", .rc = "setopt allexport\n", .check = SetupCheck::Environment },
    { .name = "NoZdotdir", .shell = "zsh", .rc = "# the user's\n", .check = SetupCheck::Environment },
    { .name = "PrecmdFunctions", .shell = "zsh",
      .rc = "count() { echo PRECMD >> ~/hooks.log }\nprecmd_functions+=(count)\nprecmd() { echo PLAIN >> ~/hooks.log }\n",
      .check = SetupCheck::PrecmdAfterCd },
    // Every hook of the array under the user's ksh_arrays; and all of them, with the directory
    // reported and the prompt drawn, under their err_return when a hook returns non-zero.
    { .name = "PrecmdFunctionsKshArrays", .shell = "zsh",
      .rc = "setopt ksh_arrays\ncount() { echo PRECMD >> ~/hooks.log }\nother() { echo OTHER >> ~/hooks.log }\n"
            "precmd_functions+=(count other)\nprecmd() { echo PLAIN >> ~/hooks.log }\n",
      .check = SetupCheck::PrecmdAfterCd },
    { .name = "PrecmdFailsUnderErrReturn", .shell = "zsh",
      .rc = "count() { echo PRECMD >> ~/hooks.log; return 1 }\nother() { echo OTHER >> ~/hooks.log }\n"
            "precmd_functions+=(count other)\nprecmd() { echo PLAIN >> ~/hooks.log }\nsetopt err_return\n",
      .check = SetupCheck::PrecmdAfterCd },
    { .name = "LiquidpromptFirstPrompt", .shell = "zsh", .rc = "source /usr/share/liquidprompt/liquidprompt\n",
      .check = SetupCheck::FirstPrompt },
    { .name = "StarshipLikeFirstPrompt", .shell = "zsh",
      .rc = "my_prompt() { PROMPT=\"$(printf '[%s]' $?) %~ %# \"; }\nprecmd_functions+=(my_prompt)\n",
      .check = SetupCheck::FirstPrompt },
};

class SetupTable : public ::testing::TestWithParam<SetupRow> {
protected:
    void SetUp() override
    {
        row = GetParam();
        if (!row.open_fault.empty())
            GTEST_SKIP() << row.open_fault;
    }

    static std::string cursor_line(test::ShellPane const& pane)
    {
        auto text = pane.text_from(pane.mark());
        text = text.substr(0, text.find('\n'));
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    // Runs `command` as a start-up command at the prompt, as a restored pane does.
    static void start(test::ShellPane& pane, std::string const& command)
    {
        pane.update([&](TerminalPane& p, auto& pcx) {
            p.set_startup_command(PaneStartupCommand { command, OnExit::Shell }, pcx);
            p.arm_startup_command(10s, pcx);
            p.send_startup_command(pcx);
        });
    }
    // The command line that writes the environment into ~/<name>, whole.
    static std::string env_into(std::string_view name)
    {
        return "env > ~/env.tmp; mv ~/env.tmp ~/" + std::string(name);
    }

    void environment();
    void preexec();
    void login_files();
    void first_prompt();
    void exported_prompts();
    void precmd_after_cd();

    SetupRow row;
    quorvex::test::TempHome home;
};

void SetupTable::environment()
{
    bool const bash = row.shell == "bash";
    home.write(bash ? ".bashrc" : ".zshrc", std::string(row.rc));
    fs::create_directories(home.path() / "target");
    std::string plain, plain_options;
    {
        PlainShell shell(row.shell, home.path(),
                         bash ? std::vector<std::string> { "--rcfile", (home.path() / ".bashrc").string(), "-i" }
                              : std::vector<std::string> { "-i" });
        plain = integration_environment(shell.run_for_file(env_into("env-plain"), "env-plain"));
        if (!bash)
            plain_options = shell.run_for_file("setopt > ~/opts.tmp; mv ~/opts.tmp ~/opts-plain", "opts-plain");
    }
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = std::string(row.shell), .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.toast_list() << pane.screen();
    auto const target = (home.path() / "target").string();
    pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change(target, pcx); });
    ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == target && pane.at_prompt(); })) << pane.screen();
    // Each command's file whole, and the prompt after it.
    auto const ran = [&](std::string_view name, auto request) {
        auto const before = pane.finished();
        request();
        return pane.wait_for([&] { return fs::exists(home.path() / name) && pane.finished() > before && pane.at_prompt(); });
    };
    ASSERT_TRUE(ran("env-typed", [&] { pane.type(env_into("env-typed") + "\r"); })) << pane.screen();
    EXPECT_EQ(integration_environment(home.read("env-typed")), plain) << "a typed command's";
    ASSERT_TRUE(ran("env-opened", [&] {
        pane.update([&](TerminalPane& p, auto& pcx) { p.run_command(env_into("env-opened"), pcx, "open"); });
    })) << pane.toast_list() << pane.screen();
    ASSERT_TRUE(ran("env-started", [&] { start(pane, env_into("env-started")); })) << pane.toast_list() << pane.screen();
    auto const own = without_line_starting(plain, "HISTIGNORE=");
    EXPECT_EQ(integration_environment(home.read("env-opened")), own) << "an opened file's";
    EXPECT_EQ(integration_environment(home.read("env-started")), own) << "a start-up command's";
    // And what the prompt after them left for the next command.
    ASSERT_TRUE(ran("env-after", [&] { pane.type(env_into("env-after") + "\r"); })) << pane.screen();
    EXPECT_EQ(integration_environment(home.read("env-after")), plain) << "a typed command's after them";
    if (bash)
        return;
    // The shell's options are the user's: none the integration set for itself is left on.
    ASSERT_TRUE(ran("opts-with", [&] { pane.type("setopt > ~/opts.tmp; mv ~/opts.tmp ~/opts-with\r"); })) << pane.screen();
    EXPECT_EQ(home.read("opts-with"), plain_options);
    // A zsh started with another HOME reads that HOME's files.
    home.write("other/.zshrc", ": > ~/read-here\n");
    ASSERT_TRUE(ran("child-done", [&] {
        pane.type("HOME=~/other zsh -i -c true; : > ~/child-done\r");
    })) << pane.screen();
    EXPECT_TRUE(fs::exists(home.path() / "other/read-here")) << pane.screen();
}

void SetupTable::exported_prompts()
{
    home.write(".bashrc", std::string(row.rc));
    home.write("cnf-rc", "command_not_found_handle() { echo \"$1\" >> ~/not-found; return 127; }\n");
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = "bash", .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.toast_list() << pane.screen();
    for (std::string_view child : { "bash --norc -i", "bash --rcfile ~/cnf-rc -i" }) {
        SCOPED_TRACE(child);
        auto const before = pane.finished();
        auto const from = pane.mark();
        pane.type(std::string(child) + "\r");
        ASSERT_TRUE(pane.wait_for([&] { return pane.view().command_log().running(); })) << pane.screen();
        // Read by the child once it reads its first line.
        pane.type("echo child-$((6*7))\r");
        ASSERT_TRUE(pane.wait_for([&] { return pane.text_from(from).find("child-42") != std::string::npos; })) << pane.screen();
        pane.type("exit\r");
        ASSERT_TRUE(pane.wait_for_prompt_after(before)) << pane.screen();
        EXPECT_EQ(pane.text_from(from).find("not found"), std::string::npos) << pane.text_from(from);
        EXPECT_FALSE(fs::exists(home.path() / "not-found")) << home.read("not-found");
    }
}

void SetupTable::precmd_after_cd()
{
    bool const bash = row.shell == "bash";
    if (bash)
        fs::copy_file(fixtures / "bash-preexec/bash-preexec.sh", home.path() / "bash-preexec.sh");
    home.write(bash ? ".bashrc" : ".zshrc", std::string(row.rc));
    fs::create_directories(home.path() / "target");
    // The hooks' lines as a command sees them, after a first command and Enter on an empty line
    // in a plain terminal, after the same command and a cd from the tree in the pane.
    auto const snapshot = std::string("cp ~/hooks.log ~/snap.tmp; mv ~/snap.tmp ~/snap");
    std::string plain;
    {
        PlainShell shell(row.shell, home.path(),
                         bash ? std::vector<std::string> { "--rcfile", (home.path() / ".bashrc").string(), "-i" }
                              : std::vector<std::string> { "-i" });
        (void)shell.run_for_file(": > ~/ready", "ready");
        plain = shell.run_for_file("\r" + snapshot, "snap");
    }
    ASSERT_FALSE(plain.empty());
    fs::remove(home.path() / "hooks.log");
    fs::remove(home.path() / "snap");
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = std::string(row.shell), .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.toast_list() << pane.screen();
    ASSERT_TRUE(pane.run(": > ~/ready")) << pane.screen();
    auto const target = (home.path() / "target").string();
    pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change(target, pcx); });
    ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == target && pane.at_prompt(); })) << pane.screen();
    ASSERT_TRUE(pane.run(snapshot)) << pane.screen();
    EXPECT_EQ(read_file(home.path() / "snap"), plain) << "a cd, then a command";
}

void SetupTable::preexec()
{
    fs::copy_file(fixtures / "bash-preexec/bash-preexec.sh", home.path() / "bash-preexec.sh");
    home.write(".bashrc", std::string(row.rc));
    // The newest line of the saved history is no command of this session.
    home.write(".bash_history", "git push --force\n");
    auto const typed = std::string("echo marker-cmd; : > ~/ran");
    // In a plain terminal: the first command typed, with its own text.
    std::string plain;
    {
        PlainShell shell("bash", home.path(), { "--rcfile", (home.path() / ".bashrc").string(), "-i" });
        (void)shell.run_for_file(typed, "ran");
        plain = read_file(home.path() / "hooks.log");
    }
    ASSERT_EQ(plain, "PRE[" + typed + "]\n");
    {
        // The first command typed, then a file opening.
        fs::remove(home.path() / "hooks.log");
        ui::test::TestAppContext cx;
        test::ShellPane pane(cx, { .program = "bash", .home = home.path() });
        ASSERT_TRUE(pane.wait_for_prompt()) << pane.toast_list() << pane.screen();
        ASSERT_TRUE(pane.run(typed)) << pane.screen();
        EXPECT_EQ(read_file(home.path() / "hooks.log"), plain) << "the first command typed";
        auto const before = pane.finished();
        pane.update([&](TerminalPane& p, auto& pcx) { p.run_command("touch ~/opened", pcx, "open"); });
        ASSERT_TRUE(pane.wait_for_prompt_after(before)) << pane.toast_list() << pane.screen();
        EXPECT_TRUE(fs::exists(home.path() / "opened"));
        EXPECT_EQ(read_file(home.path() / "hooks.log"), plain) << "a file opening after a typed command";
    }
    // A start-up command at launch, then the command typed.
    fs::remove(home.path() / "hooks.log");
    home.write(".bash_history", "git push --force\n");
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = "bash", .home = home.path(),
                               .startup = PaneStartupCommand { "touch ~/started", OnExit::Shell } });
    ASSERT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / "started") && pane.finished() >= 1 && pane.at_prompt(); }))
        << pane.toast_list() << pane.screen();
    ASSERT_TRUE(pane.run(typed)) << pane.screen();
    EXPECT_EQ(read_file(home.path() / "hooks.log"), plain) << "a start-up command at launch";
}

void SetupTable::login_files()
{
    // Each read of /etc/bash.bashrc shows as its `shopt -s checkwinsize`, through a function
    // bash takes from the environment before it reads any file.
    ScopedVariable counter("BASH_FUNC_shopt%%",
                           "() { [[ \"$*\" == '-s checkwinsize' ]] && echo bash.bashrc >> ~/reads; builtin shopt \"$@\"; }");
    home.write(".bash_profile", std::string(row.rc));
    std::string plain;
    {
        PlainShell shell("bash", home.path(), { "-l" }, { "BASH_FUNC_shopt%%=" + std::string(std::getenv("BASH_FUNC_shopt%%")) });
        (void)shell.run_for_file(": > ~/ran", "ran");
        plain = read_file(home.path() / "reads");
        fs::remove(home.path() / "reads");
    }
    if (plain.find("bash.bashrc") == std::string::npos)
        GTEST_SKIP() << "this system's bash -l reads no /etc/bash.bashrc that sets checkwinsize: " << plain;
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = "bash", .home = home.path(), .args = { "-l" } });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.toast_list() << pane.screen();
    EXPECT_EQ(home.read("reads"), plain);
}

void SetupTable::first_prompt()
{
    // The styled prompt of a shell without an rc file, in the same directory.
    std::string styled;
    {
        quorvex::test::TempHome bare;
        ui::test::TestAppContext cx;
        test::ShellPane pane(cx, { .program = std::string(row.shell), .home = bare.path() });
        ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
        ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
        styled = cursor_line(pane);
    }
    ASSERT_FALSE(styled.empty());
    home.write(row.shell == "bash" ? ".bashrc" : ".zshrc", std::string(row.rc));
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = std::string(row.shell), .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    EXPECT_EQ(cursor_line(pane), styled) << "the first prompt\n" << pane.screen();
    ASSERT_TRUE(pane.run("true")) << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    EXPECT_EQ(cursor_line(pane), styled) << "the prompt after a command\n" << pane.screen();
}

TEST_P(SetupTable, IsAsInAPlainTerminal)
{
    switch (row.check) {
    case SetupCheck::Environment:
        environment();
        break;
    case SetupCheck::Preexec:
        if (!fs::exists(fixtures / "bash-preexec/bash-preexec.sh"))
            GTEST_SKIP() << "the bash-preexec fixture is not at " << fixtures;
        preexec();
        break;
    case SetupCheck::LoginFiles:
        login_files();
        break;
    case SetupCheck::FirstPrompt:
        first_prompt();
        break;
    case SetupCheck::ExportedPrompts:
        exported_prompts();
        break;
    case SetupCheck::PrecmdAfterCd:
        if (row.shell == "bash" && !fs::exists(fixtures / "bash-preexec/bash-preexec.sh"))
            GTEST_SKIP() << "the bash-preexec fixture is not at " << fixtures;
        precmd_after_cd();
        break;
    }
}

std::string setup_row_name(::testing::TestParamInfo<SetupRow> const& info)
{
    return std::string(info.param.name);
}

std::vector<SetupRow> setup_rows_of(std::string_view shell)
{
    std::vector<SetupRow> rows;
    for (auto const& row : setup_rows) {
        if (row.shell == shell)
            rows.push_back(row);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Bash, SetupTable, ::testing::ValuesIn(setup_rows_of("bash")), setup_row_name);
INSTANTIATE_TEST_SUITE_P(Zsh, SetupTable, ::testing::ValuesIn(setup_rows_of("zsh")), setup_row_name);

// A setup in which one of the states above comes about, in a real shell on the real pane. The rc
// file's "$HOLD" says it is there (~/held) and waits until the keys typed meanwhile have shown
// (~/go); "$ZLE_WIDGETS" defines the user's zle widgets that ask, "$PLUGINS" loads
// zsh-autosuggestions and zsh-syntax-highlighting (last, as it asks); "$FZF" loads fzf's key
// bindings from the Debian package, with pickers that stay open and prompts of their own;
// "$KEEP_EDITOR" makes EDITOR a script that leaves the file as it was.
struct ReaderRow {
    std::string_view name {};
    std::string_view shell {};
    std::string_view rc {};
    // The pane starts with a start-up command (touch ~/started-w), due at the first prompt.
    bool startup { false };
    // Typed while the rc file runs, and the echo that shows the terminal holds them.
    Step typed_early {};
    // The states checked in turn, by name: setup_states, reader_states, idle_states, pending_states.
    std::array<std::string_view, 4> states {};
    // A fault still open, in words: the row is skipped with them until it is mended.
    std::string_view open_fault {};
};

void PrintTo(ReaderRow const& row, std::ostream* out)
{
    *out << row.shell << " " << row.name;
}

// A search that runs a full-screen program and takes what it prints, as atuin's does: from a
// command substitution, so that the program stays in the shell's process group.
constexpr std::string_view full_screen_widget_bash = "printf 'keep these notes\\n' > ~/notes.txt\n"
                                                     "notes() { local out; out=$(vim -u NONE -N ~/notes.txt </dev/tty >/dev/tty); }\n"
                                                     "bind -x '\"\\C-xv\": notes'\n";
constexpr std::string_view full_screen_widget_zsh = "printf 'keep these notes\\n' > ~/notes.txt\n"
                                                    "notes() { local out=$(vim -u NONE -N ~/notes.txt </dev/tty >/dev/tty); zle reset-prompt }\n"
                                                    "zle -N notes\n"
                                                    "bindkey '^Xv' notes\n";
// The user's own bind -x widgets: one asks with `read -e`, one with a plain `read`.
constexpr std::string_view user_widgets = "ask-e() { read -e -p 'Proceed? ' a; echo \"a=[$a] $PWD\" > ~/ANS; }\n"
                                          "ask() { read -p 'name? ' n; echo \"n=[$n] $PWD\" > ~/ANS; }\n"
                                          "bind -x '\"\\C-xa\": ask-e'\n"
                                          "bind -x '\"\\C-xb\": ask'\n";
// Jobs a bash rc file leaves running stay in the shell's group (zsh's go to groups of their
// own): its A marks list them all, some 70 bytes of pids and more, and none counts as reading.
constexpr std::string_view many_rc_jobs = "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do sleep 300 & echo $! >> ~/job.pid; done\n";
// The user's zle widgets that ask (read-from-minibuffer, read -k, read -q, recursive-edit), and
// zle's replace-string.
constexpr std::string_view zle_widgets = "autoload -Uz read-from-minibuffer replace-string\n"
                                         "zle -N replace-string; bindkey '^Xr' replace-string\n"
                                         "ask-mb() { read-from-minibuffer 'Proceed? ' && LBUFFER+=\" $REPLY\" }\n"
                                         "zle -N ask-mb; bindkey '^Xa' ask-mb\n"
                                         "ask-k() { zle -R 'Sure? [y/n]'; local k; read -k k; LBUFFER+=\" $k\" }\n"
                                         "zle -N ask-k; bindkey '^Xb' ask-k\n"
                                         "ask-q() { zle -R 'Sure? [y/n]'; read -q && LBUFFER+=\" $REPLY\" }\n"
                                         "zle -N ask-q; bindkey '^Xd' ask-q\n"
                                         "edit-again() { zle -M 'editing again'; zle recursive-edit && LBUFFER+=' edited' }\n"
                                         "zle -N edit-again; bindkey '^Xc' edit-again\n";
// ctrl-r typed while the rc file runs reaches the shell only where the line discipline does not
// take it as its reprint key, which it is by default.
constexpr std::string_view ctrl_r_early_rc = "stty rprnt undef\n$HOLD\n$FZF";

ReaderRow const reader_rows[] = {
    // Requests reach the other reader, or nothing.
    { .name = "FzfHistoryOpen", .shell = "bash", .rc = "$FZF", .states = { "fzf ctrl-r" } },
    { .name = "FzfFilesOpen", .shell = "bash", .rc = "$FZF", .states = { "fzf ctrl-t" } },
    { .name = "FullScreenWidget", .shell = "bash", .rc = full_screen_widget_bash, .states = { "full-screen widget" } },
    { .name = "EditAndExecute", .shell = "bash", .rc = "$KEEP_EDITOR", .states = { "C-x C-e read", "C-x C-e read -s -n1" } },
    { .name = "EditAndExecuteReadLine", .shell = "bash", .rc = "$KEEP_EDITOR", .states = { "C-x C-e read -e" } },
    { .name = "WidgetReadLine", .shell = "bash", .rc = user_widgets, .states = { "widget read -e" },
      .open_fault = "bash runs the answer of a read -e in a bind -x widget as a command once any key binding ran inside it" },
    { .name = "WidgetRead", .shell = "bash", .rc = user_widgets, .states = { "widget read" } },
    { .name = "PromptCommandReset", .shell = "bash", .states = { "read -e after reset", "read after reset" } },
    { .name = "TypedAheadAtStart", .shell = "bash", .rc = "$HOLD", .startup = true,
      .typed_early = { "cat -v > ~/ANS\r", "cat -v > ~/ANS" }, .states = { "cat typed ahead" } },
    { .name = "TypedAheadAtPrompt", .shell = "bash", .states = { "line typed ahead" } },
    { .name = "CtrlRBeforeFirstPrompt", .shell = "bash", .rc = ctrl_r_early_rc, .startup = true,
      .typed_early = { "\x12", "^R" }, .states = { "fzf ctrl-r at the first prompt" } },
    { .name = "FzfHistoryOpen", .shell = "zsh", .rc = "$FZF", .states = { "fzf ctrl-r" } },
    { .name = "FzfFilesOpen", .shell = "zsh", .rc = "$FZF", .states = { "fzf ctrl-t" } },
    { .name = "FullScreenWidget", .shell = "zsh", .rc = full_screen_widget_zsh, .states = { "full-screen widget" } },
    { .name = "TypedAheadAtStart", .shell = "zsh", .rc = "$HOLD", .startup = true,
      .typed_early = { "cat -v > ~/ANS\r", "cat -v > ~/ANS" }, .states = { "cat typed ahead" } },
    { .name = "CtrlRBeforeFirstPrompt", .shell = "zsh", .rc = ctrl_r_early_rc, .startup = true,
      .typed_early = { "\x12", "^R" }, .states = { "fzf ctrl-r at the first prompt" } },
    { .name = "Minibuffer", .shell = "zsh", .rc = "$ZLE_WIDGETS", .states = { "replace-string", "minibuffer" } },
    { .name = "WidgetReadKey", .shell = "zsh", .rc = "$ZLE_WIDGETS", .states = { "widget read -k", "widget read -q", "recursive-edit" } },
    { .name = "Isearch", .shell = "zsh", .rc = "bindkey '^Xs' history-incremental-pattern-search-backward\n",
      .states = { "isearch", "pattern isearch", "quoted-insert", "after a search" } },
    { .name = "ViSearch", .shell = "zsh", .rc = "bindkey -v\n", .states = { "vi search", "after ctrl-C" } },
    // Plugins that wrap every widget in functions of their own, around the readers and at the
    // prompt alike.
    { .name = "ReadersWithPlugins", .shell = "zsh", .rc = "$ZLE_WIDGETS$PLUGINS",
      .states = { "widget read -k", "isearch", "typing", "after ctrl-C" } },

    // Every request acts.
    { .name = "FzfHistoryPicked", .shell = "bash", .rc = "$FZF", .states = { "fzf ctrl-r picked" } },
    { .name = "CompletionPager", .shell = "bash", .rc = "mkdir -p ~/pagerdir && touch ~/pagerdir/p{100..399}\n",
      .states = { "completion pager" } },
    { .name = "CtrlCAndEmptyEnter", .shell = "bash", .states = { "after ctrl-C", "after an empty Enter" } },
    { .name = "RcStartsManyJobs", .shell = "bash", .rc = many_rc_jobs, .states = { "after an empty Enter" } },
    { .name = "FzfHistoryPicked", .shell = "zsh", .rc = "$FZF", .states = { "fzf ctrl-r picked" } },
    { .name = "MenuSelect", .shell = "zsh",
      .rc = "mkdir -p ~/menudir && touch ~/menudir/menu-{a,b,c}.txt\n"
            "autoload -Uz compinit && compinit -u\n"
            "zstyle ':completion:*' menu select\n",
      .states = { "menu select" } },
    { .name = "CtrlCAndEmptyEnter", .shell = "zsh", .states = { "after ctrl-C", "after an empty Enter" } },
    { .name = "IgnoreEof", .shell = "zsh", .rc = "setopt ignoreeof\n", .states = { "after an ignored ctrl-D" } },
    { .name = "AutosuggestionsAsync", .shell = "zsh",
      .rc = "ZSH_AUTOSUGGEST_USE_ASYNC=1\nsource /usr/share/zsh-autosuggestions/zsh-autosuggestions.zsh\n",
      .states = { "typing" } },

    // A vi command waits for the rest of its keys: what would take the line or the key is
    // refused, the rest acts.
    { .name = "ViOperatorPending", .shell = "zsh", .rc = "bindkey -v\n", .states = { "vi d", "vi g~" } },
    { .name = "ViCharPending", .shell = "zsh", .rc = "bindkey -v\n", .states = { "vi f" } },

    // What was refused before any of the above, and still is.
    { .name = "Guards", .shell = "bash", .rc = "$KEEP_EDITOR", .states = { "typed fc", "function read -e", "read", "typed cat" } },
    { .name = "Guards", .shell = "zsh", .rc = "$KEEP_EDITOR", .states = { "typed fc", "function read -e", "read", "typed cat" } },
};

class ReaderTable : public ShellRows, public ::testing::WithParamInterface<ReaderRow> {
protected:
    void SetUp() override
    {
        row = GetParam();
        if (!row.open_fault.empty())
            GTEST_SKIP() << row.open_fault;
        bash = row.shell == "bash";
        auto rc = replace_all(std::string(row.rc), "$HOLD", ": > ~/held\nuntil [ -e ~/go ]; do sleep 0.05; done\n");
        rc = replace_all(rc, "$FZF",
                         "export FZF_DEFAULT_OPTS= FZF_CTRL_R_OPTS=\"--prompt='history> '\" "
                         "FZF_CTRL_T_OPTS=\"--prompt='files> '\" FZF_CTRL_T_COMMAND=\"printf '%s\\\\n' picked-one picked-two\"\n"
                         "source /usr/share/doc/fzf/examples/key-bindings." + std::string(row.shell) + "\n");
        rc = replace_all(rc, "$ZLE_WIDGETS", zle_widgets);
        rc = replace_all(rc, "$PLUGINS",
                         "source /usr/share/zsh-autosuggestions/zsh-autosuggestions.zsh\n"
                         "source /usr/share/zsh-syntax-highlighting/zsh-syntax-highlighting.zsh\n");
        rc = replace_all(rc, "$KEEP_EDITOR",
                         "printf '#!/bin/sh\\nexit 0\\n' > ~/keep-editor\nchmod +x ~/keep-editor\n"
                         "export EDITOR=~/keep-editor VISUAL=~/keep-editor\n");
        home.write(bash ? ".bashrc" : ".zshrc", rc);
        fs::create_directories(home.path() / "target");
        home_text = home.path().string();
    }
    void TearDown() override { end_rc_jobs(home.path()); }

    ReaderRow row;
};

TEST_P(ReaderTable, RequestsReachOnlyTheLineEditor)
{
    ui::test::TestAppContext cx;
    std::optional<PaneStartupCommand> startup;
    if (row.startup)
        startup = PaneStartupCommand { touch_command("started-w"), OnExit::Shell };
    test::ShellPane pane(cx, { .program = std::string(row.shell), .home = home.path(), .startup = startup });
    if (!row.typed_early.keys.empty()) {
        // Typed once the rc file waits, after what it ran first; the keys are the terminal's once
        // their echo shows.
        ASSERT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / "held"); })) << pane.screen();
        auto const from = pane.mark();
        pane.type(row.typed_early.keys);
        ASSERT_TRUE(pane.wait_for([&] { return pane.text_from(from).find(row.typed_early.shown) != std::string::npos; }))
            << pane.screen();
        home.write("go", "");
    } else {
        ASSERT_TRUE(pane.wait_for_prompt()) << pane.toast_list() << pane.screen();
        ASSERT_TRUE(pane.run(": ready")) << pane.screen();
    }
    int index = 0;
    for (auto const name : row.states) {
        if (name.empty())
            continue;
        auto const tag = "r" + std::to_string(++index);
        if (auto const* state = state_named(setup_states, name, row.shell))
            requests_refused_while(pane, *state);
        else if (auto const* reader = state_named(reader_states, name, row.shell))
            requests_refused_while(pane, *reader);
        else if (auto const* idle = state_named(idle_states, name, row.shell))
            requests_after(pane, *idle, tag);
        else if (auto const* pending = state_named(pending_states, name, row.shell))
            requests_while_pending(pane, *pending);
        else
            FAIL() << "no state " << name;
        if (HasFatalFailure())
            return;
    }
}

// A user's DEBUG trap beside the integration: what it sees is what it sees in a plain terminal
// with the same rc file (a pane that loads no script at all), line for line in the log the rc
// file's trap and prompt command write. Timers read a clock the test moves (~/clock), so that a
// prompt's idle time shows without waiting for it, or SECONDS, whose whole seconds the two
// shells may round apart by one.
struct TrapStep {
    std::string_view clock {}; // written to ~/clock at the prompt, before the keys
    std::chrono::milliseconds idle { 0 }; // real time at the prompt, before the keys
    std::string_view keys {};
};

struct TrapRow {
    std::string_view name {};
    std::string_view rc {};
    std::string_view log {};
    std::array<TrapStep, 4> steps {};
    // What a number in the log may differ by (a SECONDS timer).
    int tolerance { 0 };
    // Then a cd and a re-run from the pane: each adds its widget's one line to the log, and the
    // re-run its command's own.
    bool requests { false };
    // The integration's styled prompt; off, a prompt tool's own prompt (and its timer) is shown.
    bool styled { true };
    // Then each request kind (cd, open, re-run, insert, start-up command), each followed by a
    // command typed after the clock moved on: the timer shows for that command what it shows for
    // a command typed after the same wait in a plain terminal (`quick`), as for its first.
    std::string_view quick {};
};

// s_pre/s_cmd time commands as a starship-like prompt does: the trap starts the timer at the
// first command after the prompt command. bash 5.1's array PROMPT_COMMAND, assigned as a string.
constexpr std::string_view clocked_timer = R"sh(s_pre() { [ "$READY" = 1 ] && { READY=0; read -r START < ~/clock; }; }
s_cmd() { local now; read -r now < ~/clock; [ -n "$START" ] && echo "DUR $((now-START))" >> ~/trap.log; unset START; READY=1; }
echo 0 > ~/clock
trap 's_pre "$_"' DEBUG
PROMPT_COMMAND=s_cmd
)sh";

// The same under functrace (`set -T`): the trap runs inside functions too.
constexpr std::string_view clocked_functrace_timer = R"sh(set -T
echo 0 > ~/clock
trap '[[ -z $t0 ]] && read -r t0 < ~/clock' DEBUG
PROMPT_COMMAND='read -r now < ~/clock; echo "took $((now-t0))" >> ~/trap.log; unset t0'
)sh";

TrapRow const trap_rows[] = {
    // The first prompt's command runs the integration's prompt element once more (the rc file's
    // prompt command might rewrite PS1); from the next prompt on, PS1 does its work. The wait
    // at the first prompt is no part of the first command.
    { .name = "StarshipLikeTimer", .rc = clocked_timer, .log = "trap.log",
      .steps = { { { .clock = "3", .keys = "true" }, { .clock = "5", .keys = "true" },
                   { .clock = "10", .keys = "echo 12 > ~/clock" }, { .clock = "20", .keys = "true" } } },
      .quick = "DUR 0" },
    { .name = "FunctraceTimer", .rc = clocked_functrace_timer, .log = "trap.log",
      .steps = { { { .clock = "3", .keys = "true" }, { .clock = "5", .keys = "true" },
                   { .clock = "10", .keys = "echo 12 > ~/clock" }, { .clock = "20", .keys = "true" } } },
      .quick = "took 0" },
    // Every command it sees, per command, per prompt and per request.
    { .name = "CountingTrap", .rc = "trap 'printf \"%s\\n\" \"$BASH_COMMAND\" >> ~/trap.log' DEBUG\n", .log = "trap.log",
      .steps = { { { .keys = "true" }, { .keys = "echo one; false" }, { .keys = "cd /" } } },
      .requests = true },
    // liquidprompt's run time, as its prompt shows it from one second on, logged when it is taken.
    { .name = "LiquidpromptRuntime",
      .rc = "LP_RUNTIME_THRESHOLD=1\nsource /usr/share/liquidprompt/liquidprompt\n"
            "eval \"qv_$(declare -f __lp_runtime_after)\"\n"
            "__lp_runtime_after() { qv___lp_runtime_after; echo \"RT ${_LP_RUNTIME_SECONDS-}\" >> ~/trap.log; }\n",
      .log = "trap.log",
      .steps = { { { .keys = "true" }, { .idle = 2500ms, .keys = "true" }, { .keys = "sleep 2" } } },
      .tolerance = 1, .styled = false },
};

void PrintTo(TrapRow const& row, std::ostream* out)
{
    *out << row.name;
}

// The log's lines, each number allowed `tolerance` off.
bool same_log(std::string const& with, std::string const& without, int tolerance)
{
    if (tolerance == 0)
        return with == without;
    std::istringstream a(with), b(without);
    for (std::string x, y;;) {
        bool const more_a = static_cast<bool>(a >> x);
        bool const more_b = static_cast<bool>(b >> y);
        if (more_a != more_b)
            return false;
        if (!more_a)
            return true;
        if (x == y)
            continue;
        if (x.find_first_not_of("-0123456789") != std::string::npos || y.find_first_not_of("-0123456789") != std::string::npos
            || std::abs(std::stoi(x) - std::stoi(y)) > tolerance)
            return false;
    }
}

class TrapTable : public ShellRows, public ::testing::WithParamInterface<TrapRow> {
protected:
    void SetUp() override
    {
        row = GetParam();
        home.write(".bashrc", std::string(row.rc));
        fs::create_directories(home.path() / "target");
        home_text = home.path().string();
    }

    // Runs the row's steps in a pane, plain or with the integration, and returns the log.
    std::string steps_in(test::ShellPane& pane, bool integrated)
    {
        for (auto const& step : row.steps) {
            if (step.keys.empty())
                continue;
            if (!step.clock.empty())
                home.write("clock", std::string(step.clock) + "\n");
            if (step.idle > 0ms)
                std::this_thread::sleep_for(step.idle);
            if (integrated)
                EXPECT_TRUE(pane.run(step.keys)) << pane.screen();
            else
                EXPECT_TRUE(pane.type_unmarked(std::string(step.keys) + "\r")) << pane.screen();
        }
        return read_file(home.path() / row.log);
    }

    // Each request kind, then the clock moved on and `true` typed: the timer's line for it.
    void timer_after_requests(test::ShellPane& pane)
    {
        int clock = 100;
        auto const typed_after = [&](std::string_view kind) {
            SCOPED_TRACE(kind);
            ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
            clock += 10;
            home.write("clock", std::to_string(clock) + "\n");
            ASSERT_TRUE(pane.run("true")) << pane.screen();
            auto const log = read_file(home.path() / row.log);
            auto const last = log.substr(log.rfind('\n', log.size() - 2) + 1);
            EXPECT_EQ(last, std::string(row.quick) + "\n") << log;
        };
        auto const target = (home.path() / "target").string();
        pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change(target, pcx); });
        ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == target && pane.at_prompt(); })) << pane.screen();
        typed_after("cd");
        auto ran = [&](std::string_view name, auto request) {
            auto const before = pane.finished();
            request();
            ASSERT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / name) && pane.finished() > before && pane.at_prompt(); }))
                << pane.toast_list() << pane.screen();
            typed_after(name);
        };
        ran("opened-t", [&] { pane.update([&](TerminalPane& p, auto& pcx) { p.run_command(touch_command("opened-t"), pcx, "open"); }); });
        ran("rerun-t", [&] { pane.update([&](TerminalPane& p, auto& pcx) { p.run_command(touch_command("rerun-t"), pcx); }); });
        ran("started-t", [&] {
            pane.update([&](TerminalPane& p, auto& pcx) {
                p.set_startup_command(PaneStartupCommand { touch_command("started-t"), OnExit::Shell }, pcx);
                p.arm_startup_command(10s, pcx);
                p.send_startup_command(pcx);
            });
        });
        // An insert runs the trap once, as a key binding of the user's does: the line it went
        // into, entered at once, and the command after it.
        pane.update([&](TerminalPane& p, auto& pcx) { (void)p.insert_at_prompt("touch ~/inserted-t", pcx); });
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("touch ~/inserted-t") != std::string::npos; })) << pane.screen();
        ASSERT_TRUE(pane.run("")) << pane.screen();
        EXPECT_TRUE(fs::exists(home.path() / "inserted-t"));
        typed_after("insert");
    }

    TrapRow row;
};

TEST_P(TrapTable, TrapSeesTheUserCommandsOnly)
{
    std::string without;
    {
        ui::test::TestAppContext cx;
        test::ShellPane pane(cx, { .program = "bash", .home = home.path(), .plain = true });
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find_first_not_of(" \n") != std::string::npos; }));
        ASSERT_TRUE(pane.wait_until_reading());
        without = steps_in(pane, false);
        pane.type("exit\r");
        EXPECT_TRUE(pane.wait_for([&] { return !pane.view().exit_state().running(); })) << pane.screen();
    }
    fs::remove(home.path() / row.log);
    fs::remove(home.path() / "clock");

    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = "bash", .home = home.path(), .styled_prompt = row.styled });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    auto with = steps_in(pane, true);
    // One command of the integration's follows the rc file's, before the first prompt.
    constexpr std::string_view after_rc = "__quorvex_after_rc ";
    if (with.starts_with(after_rc))
        with.erase(0, with.find('\n') + 1);
    EXPECT_TRUE(same_log(with, without, row.tolerance)) << "with the integration:\n" << with << "plain:\n" << without;
    if (!row.quick.empty())
        timer_after_requests(pane);
    if (!row.requests)
        return;

    auto const before = read_file(home.path() / row.log);
    pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change((home.path() / "target").string(), pcx); });
    ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == (home.path() / "target").string() && pane.view().at_announced_prompt(); }))
        << pane.toast_list() << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    EXPECT_EQ(read_file(home.path() / row.log), before + "__quorvex_request_widget cd\n");
    auto const made = home.path() / "rerun-t";
    pane.update([&](TerminalPane& p, auto& pcx) { p.run_command(touch_command("rerun-t"), pcx); });
    ASSERT_TRUE(pane.wait_for([&] { return fs::exists(made) && pane.view().at_announced_prompt(); })) << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    EXPECT_EQ(read_file(home.path() / row.log), before + "__quorvex_request_widget cd\n__quorvex_request_widget run\n"
                                                    + touch_command("rerun-t") + "\n");
}

// How the rc files leave zle's line-init widget, which the integration's must join: as Debian's
// global zshrc defines it, not at all, or as zsh's dispatcher for several; and where the trap is
// set. At start-up the trap runs twice after the file that sets it (and five times for each file
// read while it is set) and twice for the integration's script.
struct LineInitRow {
    char const* name;
    char const* rc;
    long line_init_runs;
    char const* trap_file = ".zshrc";
    long startup_runs = 2 + 2;
};

LineInitRow const line_init_rows[] = {
    { "DebiansWidget", "", 2 },
    { "NoWidget", "zle -D zle-line-init zle-line-finish 2>/dev/null\n", 1 },
    { "Dispatcher", "autoload -Uz add-zle-hook-widget\nmine() { : }\nzle -N mine\nadd-zle-hook-widget line-init mine\n", 4 },
    { "SetInZshenv", "", 2, ".zshenv", 2 + 5 + 2 },
};

class ZshDebugTrap : public ::testing::TestWithParam<LineInitRow> { };

// zsh runs a user's DEBUG trap before every command, in functions too: the integration's hooks
// and calls from the line editor turn it off first thing, so that it runs as often as in a plain
// terminal with the same rc file, and once more for each of them (the README lists them).
TEST_P(ZshDebugTrap, RunsOnceForEachOfTheIntegrationsCalls)
{
    auto const& row = GetParam();
    quorvex::test::TempHome home;
    std::string const trap = "trap 'echo \"DBG $ZSH_DEBUG_CMD\" >> ~/dbg.log' DEBUG\n";
    home.write(".zshrc", std::string(row.rc) + (row.trap_file == std::string_view(".zshrc") ? trap : ""));
    if (row.trap_file != std::string_view(".zshrc"))
        home.write(row.trap_file, trap);
    fs::create_directories(home.path() / "target");
    // The third line's Tab runs a completion widget, which the integration wraps.
    std::vector<std::string> const typed = { "true", "echo one; false", "true tar\t", "cd /" };
    // Counts the trap's lines: the first prompt's, then those of each command with its prompt.
    // (A command's text may take several lines: each run's line starts with "DBG ".)
    auto const count = [&] {
        auto const log = "\n" + read_file(home.path() / "dbg.log");
        long runs = 0;
        for (auto at = log.find("\nDBG "); at != std::string::npos; at = log.find("\nDBG ", at + 1))
            ++runs;
        return runs;
    };
    std::vector<long> plain;
    {
        ui::test::TestAppContext cx;
        test::ShellPane pane(cx, { .program = "zsh", .home = home.path(), .plain = true });
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find_first_not_of(" \n") != std::string::npos; }));
        ASSERT_TRUE(pane.wait_until_reading());
        plain.push_back(count());
        for (auto const& line : typed) {
            EXPECT_TRUE(pane.type_unmarked(line + "\r")) << pane.screen();
            plain.push_back(count());
        }
    }
    auto const plain_log = read_file(home.path() / "dbg.log");
    fs::remove(home.path() / "dbg.log");
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = "zsh", .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    std::vector<long> with { count() };
    for (auto const& line : typed) {
        EXPECT_TRUE(pane.run(line)) << pane.screen();
        EXPECT_TRUE(pane.wait_until_still()) << pane.screen();
        with.push_back(count());
    }
    // At each prompt: precmd (one) and line-init (one; two where the rc files' widget runs from
    // the integration's chain; the dispatcher's commands for one more widget besides), for each
    // command zshaddhistory and preexec (one each), and the completion widget's wrapper for a Tab.
    // At start-up as the row says, and the first prompt's.
    long const prompt_runs = 1 + row.line_init_runs;
    constexpr long command_runs = 2;
    EXPECT_EQ(with[0] - plain[0], row.startup_runs + prompt_runs) << read_file(home.path() / "dbg.log") << "plain:\n" << plain_log;
    for (std::size_t i = 1; i < with.size(); ++i)
        EXPECT_EQ((with[i] - with[i - 1]) - (plain[i] - plain[i - 1]),
                  prompt_runs + command_runs + (typed[i - 1].find('\t') != std::string::npos ? 1 : 0))
            << typed[i - 1] << "\n" << read_file(home.path() / "dbg.log") << "plain:\n" << plain_log;
    auto const before = count();
    pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change((home.path() / "target").string(), pcx); });
    ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == (home.path() / "target").string() && pane.at_prompt(); }))
        << pane.toast_list() << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    // The wake call: one.
    EXPECT_EQ(count() - before, 1) << "a cd\n" << read_file(home.path() / "dbg.log");
    // A run of the first line typed: as typed, and the wake call and the widget the terminal's
    // answer to the run's status query is bound to.
    auto const before_run = count();
    auto const finished = pane.finished();
    pane.update([&](TerminalPane& p, auto& pcx) { p.run_command(typed[0], pcx); });
    ASSERT_TRUE(pane.wait_for_prompt_after(finished)) << pane.toast_list() << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    EXPECT_EQ(count() - before_run, (with[1] - with[0]) + 2) << "a run\n" << read_file(home.path() / "dbg.log");
}

INSTANTIATE_TEST_SUITE_P(Zsh, ZshDebugTrap, ::testing::ValuesIn(line_init_rows),
                         [](::testing::TestParamInfo<LineInitRow> const& info) { return std::string(info.param.name); });

// A line-init widget of the user's runs once at each prompt, as in a plain terminal with the same
// rc file and the same lines typed, with zle-line-init in $WIDGET, however and whenever it came:
// from the start-up files (`mine`, in every row), wrapped by a plugin that wraps every widget
// (zsh-syntax-highlighting, the integration's own among them) sourced again or loaded at the
// prompt, defined at the prompt, wrapped by a precmd at the first prompt (as plugins that load
// late do), or joined by zsh's dispatcher at the prompt. Then a run request puts the typed line
// aside and brings it back at the next prompt, whose widgets run once too.
struct UserLineInitRow {
    char const* name;
    char const* rc;
    std::array<char const*, 2> typed;
};

UserLineInitRow const user_line_init_rows[] = {
    { "HighlightingSourcedAgain", "source /usr/share/zsh-syntax-highlighting/zsh-syntax-highlighting.zsh\n",
      { "source ~/.zshrc", "true" } },
    { "HighlightingLoadedAtThePrompt", "", { "source /usr/share/zsh-syntax-highlighting/zsh-syntax-highlighting.zsh", "true" } },
    { "DefinedAtThePrompt", "other() { print -r -- \"other $WIDGET\" >> ~/init.log }\n", { "zle -N zle-line-init other", "true" } },
    { "WrappedInAFirstPrecmd",
      "late() {\n"
      "  precmd_functions=(${precmd_functions:#late})\n"
      "  zle -A zle-line-init before-late\n"
      "  wrap() { zle before-late; print -r -- \"wrap $WIDGET\" >> ~/init.log }\n"
      "  zle -N zle-line-init wrap\n"
      "}\n"
      "precmd_functions+=(late)\n",
      { "true", "true" } },
    { "DispatcherAtThePrompt", "other() { print -r -- \"other $WIDGET\" >> ~/init.log }\nzle -N other\n",
      { "autoload -Uz add-zle-hook-widget; add-zle-hook-widget line-init other", "true" } },
};

void PrintTo(UserLineInitRow const& row, std::ostream* out)
{
    *out << row.name;
}

class ZshUserLineInit : public ::testing::TestWithParam<UserLineInitRow> { };

TEST_P(ZshUserLineInit, RunsOnceAtEachPrompt)
{
    auto const& row = GetParam();
    quorvex::test::TempHome home;
    // Defined once: `source ~/.zshrc` leaves it as it is, as it does Debian's global zshrc's.
    home.write("mine.zsh", "mine() { print -r -- \"mine $WIDGET\" >> ~/init.log }\nzle -N zle-line-init mine\n");
    home.write(".zshrc", std::string("(( ${+functions[mine]} )) || source ~/mine.zsh\n") + row.rc);
    auto const log = [&] { return read_file(home.path() / "init.log"); };
    std::string plain, last_prompt;
    {
        ui::test::TestAppContext cx;
        test::ShellPane pane(cx, { .program = "zsh", .home = home.path(), .plain = true });
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find_first_not_of(" \n") != std::string::npos; }));
        ASSERT_TRUE(pane.wait_until_reading());
        for (auto const* line : row.typed) {
            auto const before = log();
            EXPECT_TRUE(pane.type_unmarked(std::string(line) + "\r")) << pane.screen();
            last_prompt = log().substr(before.size());
        }
        plain = log();
    }
    ASSERT_FALSE(last_prompt.empty()) << plain;
    fs::remove(home.path() / "init.log");

    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = "zsh", .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    for (auto const* line : row.typed) {
        EXPECT_TRUE(pane.run(line)) << pane.screen();
        ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    }
    EXPECT_EQ(log(), plain) << pane.screen();
    EXPECT_EQ(pane.screen().find("FUNCNEST"), std::string::npos) << pane.screen();

    pane.type("touch ~/typed-ab\x1b[D");
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("typed-ab") != std::string::npos; })) << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    auto const finished = pane.finished();
    pane.update([&](TerminalPane& p, auto& pcx) { p.run_command("touch ~/ran", pcx); });
    ASSERT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / "ran") && test::at_prompt_after(pane.view(), finished); }))
        << pane.toast_list() << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    pane.type("X\r");
    ASSERT_TRUE(pane.wait_for([&] { return fs::exists(home.path() / "typed-aXb"); })) << pane.screen();
    ASSERT_TRUE(pane.wait_for_prompt_after(finished + 1)) << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    EXPECT_EQ(log(), plain + last_prompt + last_prompt) << pane.screen();
}

INSTANTIATE_TEST_SUITE_P(Zsh, ZshUserLineInit, ::testing::ValuesIn(user_line_init_rows),
                         [](::testing::TestParamInfo<UserLineInitRow> const& info) { return std::string(info.param.name); });

// What the shell writes to its stderr under options of the user's that make it tell more, as in
// a plain terminal with the same rc file: under xtrace the trace shows the user's commands only
// (and a run request's, as typed), nothing of the start-up files' functions, the integration's
// script, its hooks or its requests; the warnings about parameters a function creates or sets
// outside its own scope are about the user's, none about the integration's; a ZERR trap runs for
// the user's failing commands only, and err_exit ends the shell for none of the integration's;
// and options that change how zsh parses a file change nothing of the integration's.
struct StderrRow {
    char const* name;
    char const* options;
    // The end of the trace line of the command the run request runs (after the shell's name and
    // the line's number), or nothing.
    char const* run_writes;
    // The last line typed, which fails (not as a command under err_exit, which would end the shell).
    char const* failing = "false";
};

StderrRow const stderr_rows[] = {
    { "Xtrace", "setopt xtrace\n", "> true ran\n" },
    { "WarnOnParameters", "setopt warn_create_global warn_nested_var\n", "" },
    { "ZerrTrap", "trap 'print -u2 -r -- \"ZERR $?\"' ZERR\n", "" },
    { "ErrExit", "setopt err_exit\n", "", "! true" },
    // Options that change how a file is parsed: the integration's script reads as zsh's.
    { "ShGlobIgnoreBraces", "setopt sh_glob ignore_braces\n", "" },
};

void PrintTo(StderrRow const& row, std::ostream* out)
{
    *out << row.name;
}

class ZshStderr : public ::testing::TestWithParam<StderrRow> { };

TEST_P(ZshStderr, TellsOfTheUserCommandsOnly)
{
    auto const& row = GetParam();
    quorvex::test::TempHome home;
    home.write(".zshrc", std::string("exec 2>> ~/stderr.log\n") + row.options);
    fs::create_directories(home.path() / "target");
    std::vector<std::string> const typed = { "true", "echo one", row.failing };
    std::string plain;
    {
        ui::test::TestAppContext cx;
        test::ShellPane pane(cx, { .program = "zsh", .home = home.path(), .plain = true });
        ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find_first_not_of(" \n") != std::string::npos; }));
        ASSERT_TRUE(pane.wait_until_reading());
        for (auto const& line : typed)
            EXPECT_TRUE(pane.type_unmarked(line + "\r")) << pane.screen();
        plain = read_file(home.path() / "stderr.log");
    }
    fs::remove(home.path() / "stderr.log");
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = "zsh", .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    for (auto const& line : typed)
        EXPECT_TRUE(pane.run(line)) << pane.screen();
    EXPECT_EQ(read_file(home.path() / "stderr.log"), plain);
    auto const target = (home.path() / "target").string();
    pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change(target, pcx); });
    ASSERT_TRUE(pane.wait_for([&] { return pane.view().cwd() == target && pane.at_prompt(); })) << pane.screen();
    // The run puts the typed line aside, and the next prompt's line-init brings it back.
    pane.type("echo typed");
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("echo typed") != std::string::npos; })) << pane.screen();
    auto const finished = pane.finished();
    pane.update([&](TerminalPane& p, auto& pcx) { p.run_command("true ran", pcx); });
    ASSERT_TRUE(pane.wait_for_prompt_after(finished)) << pane.toast_list() << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    auto const written = read_file(home.path() / "stderr.log");
    ASSERT_TRUE(written.starts_with(plain)) << written;
    auto const rest = written.substr(plain.size());
    std::string_view const run_writes = row.run_writes;
    EXPECT_TRUE(run_writes.empty() ? rest.empty() : rest.ends_with(run_writes) && std::ranges::count(rest, '\n') == 1) << rest;
    // A search given up (ctrl-R, ctrl-G) fails as zle's own widget, not as a command: the shell
    // reads on under err_exit, and nothing is told of it.
    pane.type("\x12zz");
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("i-search: zz") != std::string::npos; })) << pane.screen();
    pane.type("\x07");
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("i-search") == std::string::npos; })) << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    EXPECT_EQ(read_file(home.path() / "stderr.log"), written);
    ASSERT_TRUE(pane.run("true")) << pane.screen();
}

INSTANTIATE_TEST_SUITE_P(Zsh, ZshStderr, ::testing::ValuesIn(stderr_rows),
                         [](::testing::TestParamInfo<StderrRow> const& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Bash, TrapTable, ::testing::ValuesIn(trap_rows),
                         [](::testing::TestParamInfo<TrapRow> const& info) { return std::string(info.param.name); });

std::string reader_row_name(::testing::TestParamInfo<ReaderRow> const& info)
{
    return std::string(info.param.name);
}

std::vector<ReaderRow> reader_rows_of(std::string_view shell)
{
    std::vector<ReaderRow> rows;
    for (auto const& row : reader_rows) {
        if (row.shell == shell)
            rows.push_back(row);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Bash, ReaderTable, ::testing::ValuesIn(reader_rows_of("bash")), reader_row_name);
INSTANTIATE_TEST_SUITE_P(Zsh, ReaderTable, ::testing::ValuesIn(reader_rows_of("zsh")), reader_row_name);

}
}
