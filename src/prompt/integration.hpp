#pragma once
// Shell integration: the generated zsh and bash start-up scripts and the one-shot request files
// through which a pane's shell receives a directory to change to or a command to run.
//
// prepare_shell writes the scripts into the cache directory at every spawn of a zsh or bash shell
// and says how to start the shell so that it reads them. The scripts draw the segmented prompt,
// report prompt and command marks (OSC 133) and the working directory (OSC 7), and carry out the
// requests written by write_target: bash when it reads the keys ESC [9001~ (cd), ESC [9002~ (run)
// or ESC [9003~ (insert), zsh when a byte arrives on the session's wake channel (a FIFO its line
// editor watches). A command run on request is an accepted command line of the shell, as if
// typed; the typed line waits for the next prompt.

#include "config/schema.hpp"
#include "sys/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::prompt::integration {

// Which integration scripts a shell was started with.
enum class IntegratedShell : std::uint8_t {
    None,
    Zsh,
    Bash,
};

struct ShellLaunch {
    // When present, replaces [shell] args on the shell's command line.
    std::optional<std::vector<std::string>> args;
    // Added to the child's environment.
    std::map<std::string, std::string> env;
    // None for the empty launch (no scripts written): such a shell must never be sent a widget
    // trigger, it would only see a stray key sequence.
    IntegratedShell shell { IntegratedShell::None };
    // Why the scripts cannot load although the shell is one they know ("--norc"): the shell
    // starts without them, and the pane says so.
    std::optional<std::string> integration_off;
};

enum class ScriptShell : std::uint8_t {
    Zsh,
    Bash,
};

// Writes the scripts for `program` (a zsh or bash path) under `app::cache_dir`. Never fails:
// every failure, and a shell that is neither, gives the empty launch.
[[nodiscard]] ShellLaunch prepare_shell(config::Config const& config, std::string_view program);

// The same with the cache directory, and this program's own ZDOTDIR and PS1, given.
[[nodiscard]] ShellLaunch prepare_shell_in(config::Config const& config, std::string_view program,
                                           std::filesystem::path const& cache,
                                           std::optional<std::string> const& user_zdotdir,
                                           std::optional<std::string> const& user_ps1 = std::nullopt);

// The file contents prepare_shell writes.
[[nodiscard]] std::string zsh_script(config::Config const& config);
[[nodiscard]] std::string bash_script(config::Config const& config);
[[nodiscard]] std::string zdotdir_shim(std::string_view file_name);
[[nodiscard]] std::string zshrc_shim(std::filesystem::path const& init_script);

// The code of one [[prompt.segments]] entry (not yet indented); `index` counts from 0. A cwd
// segment that shortens to the repository and a git segment read the `__quorvex_repo_*` facts
// that the script takes once before the segments.
[[nodiscard]] std::string segment_code(config::SegmentConfig const& segment, std::size_t index,
                                       ScriptShell shell);

// bash's command line with the init script: "--init-file" and the script first (bash takes long
// options only before short ones), then the user's long options, then the rest. "-l" and
// "--login" go, as does the "l" of a group of short options ("-il" is "-i"): the script runs
// the login files itself. `integration_off` names an option that keeps bash from reading the
// script ("--norc", "--posix", "-o posix", the user's own "--rcfile"), none when it loads.
// `login`: the arguments asked for a login shell and did not say `--noprofile`; the script then
// reads /etc/profile and the user's profile as a login bash would, else only ~/.bashrc.
struct BashArguments {
    std::vector<std::string> arguments;
    std::optional<std::string> integration_off;
    bool login { false };
};
[[nodiscard]] BashArguments bash_arguments(std::vector<std::string> const& user_arguments,
                                           std::string const& init_script);

// Backslashes doubled, then a backslash before every double quote, dollar and backquote.
[[nodiscard]] std::string escape_double_quoted(std::string_view text);

// Two spaces before every non-empty line ("\r\n" counts as "\n"), lines joined by "\n", and a
// final "\n".
[[nodiscard]] std::string indent_lines(std::string_view text);

// Removes request files in the cache's "cd", "run", "insert", "token" and "wake" directories last modified more
// than 60 seconds ago (a symbolic link's own time counts), and the two fixed files "cd_target" and
// "run_target". Every error is ignored.
void sweep_stale_requests(std::filesystem::path const& cache_dir);

enum class Request : std::uint8_t {
    Cd,
    Run,
    // Text to put in at the line editor's cursor, as text.
    Insert,
    // The session's mark token, which the scripts read and delete as they start. Not a widget
    // request: no trigger runs it.
    Token,
};

// Writes <cache>/cd/<key>, <cache>/run/<key>, <cache>/insert/<key> or <cache>/token/<key> with
// exactly `content`; the scripts read it whole, trailing newlines included. The directory is made
// 0700 and must be a directory of ours (not a link), the file 0600 and never followed through a
// link, because a shell evaluates what it reads there. False when anything fails, or when the key
// is not a plain file name.
[[nodiscard]] bool write_target(Request request, std::string_view key, std::string_view content);
[[nodiscard]] bool write_target_in(std::filesystem::path const& cache, Request request,
                                   std::string_view key, std::string_view content);

// 128 random bits as 32 lower-case hex digits, for a run request's key or a session's mark token:
// what no program can guess. Empty when the system has no randomness to give.
[[nodiscard]] std::string random_key();

// Removes a request file of <cache>; true when it was still there, that is when the
// shell never took the request (it deletes the file as it reads it).
[[nodiscard]] bool withdraw_request(Request request, std::string_view key);
// Removes <cache>/token/<session_id>: a shell that failed to start never reads its token.
void remove_token(std::string_view session_id);

// Whether a command run on request enters the shell's history: a command the user ran before
// does; Quorvex's own (an editor opening, a start-up command) does not.
enum class History : std::uint8_t {
    Keep,
    Skip,
};

// What a run request's header and body hold: "key=<hex>" for the key the D mark of the command's
// end hands back (none without a key), "forget" with History::Skip, then a line feed and the
// command line exactly.
[[nodiscard]] std::string run_request(std::string_view mark_key, std::string_view command,
                                      History history = History::Keep);

// A request file's whole content: a first line of words that starts with "prompt=<serial>", the
// primary prompt the request is meant for (a run's own header words follow it), then the body
// (a directory, a command line, text to insert), exactly. The shell refuses the request at
// any other prompt.
[[nodiscard]] std::string with_prompt(std::uint64_t prompt_serial, Request request, std::string_view content);

// The keys that make a bash started with the scripts act on a request: ESC [9001~, ESC [9002~ or
// ESC [9003~,
// never followed by a carriage return (a return that reaches the line editor on its own runs
// the user's line). None for other shells: zsh is woken through its wake channel.
[[nodiscard]] std::optional<std::string_view> widget_trigger(IntegratedShell shell, Request request);

// Makes <cache>/wake/<session_id>, a FIFO only this user can open, and returns the terminal's
// end of it (read and write, non-blocking, close-on-exec). The zsh script opens it as it starts
// and removes the name. An empty descriptor when anything fails.
[[nodiscard]] sys::UniqueFd open_wake_channel(std::string_view session_id);
[[nodiscard]] sys::UniqueFd open_wake_channel_in(std::filesystem::path const& cache, std::string_view session_id);
// Removes <cache>/wake/<session_id>, for a shell that never started.
void remove_wake_channel(std::string_view session_id);
// Writes one byte to the channel; a full channel already has a wake-up waiting. False when the
// byte could not be queued.
[[nodiscard]] bool wake_shell(int wake_fd);

}
