#pragma once
// Git for the file tree, the status bar, the pane and the prompt: the one way the program runs
// git, the parse of `git status --porcelain=v1 -z` into states folded into the directories above a
// change, and the status bar's branch, ahead/behind and dirty query. A module below all of them,
// without the framework, so that none of its callers includes another for it.
//
// Every function here blocks on a child process and runs on the background pool only.
//
// A repository is outside content: one unpacked from an archive brings its own `.git/config`, and
// git runs programs that config names. Every git command the program starts on its own (here, the
// pane's repository lookup, and the prompt's segment through `shell_git_functions`) is built so
// that none of them runs:
// - `-c core.fsmonitor=false`: a command-line setting beats the repository's `core.fsmonitor`
//   hook, and no monitor daemon is started on the user's behalf;
// - GIT_OPTIONAL_LOCKS=0: status never writes the index, so it neither takes the lock the user's
//   own git needs nor runs the `post-index-change` hook;
// - GIT_ALLOW_PROTOCOL empty: no transport at all, so a partial clone's lazy fetch of a missing
//   object (which `status` and `rev-list` start) never runs the repository's `core.sshCommand`,
//   `remote.*.uploadpack` or credential helper. Unlike `-c protocol.allow=never`, the variable
//   beats a `protocol.<name>.allow` in the repository's config;
// - `git status` runs the clean filter of every file whose stat data changed, so it runs only
//   where `repository_defines_filters` says no, and always with `--ignore-submodules=all`: a
//   submodule's own config is never read, so its filters never matter.
// The other hooks, `diff.external`, textconv drivers and pagers are never reached by the commands
// used (status, config, rev-parse, symbolic-ref, rev-list; their output is never a terminal).

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvex::git {

// Ordered: where states meet in a directory the higher one wins.
enum class GitState : std::uint8_t {
    Untracked = 0,
    Added = 1,
    Renamed = 2,
    Modified = 3,
    Deleted = 4,
    Conflicted = 5,
};

// Full path (as the tree spells it, see `git_status`) to state: every changed file and every
// directory between such a file and the tree's root.
using GitStatusMap = std::unordered_map<std::string, GitState>;

// More changed files than this makes the whole result a failure: it bounds one refresh.
inline constexpr std::size_t max_git_entries = 20000;

// Whether `git` can be run; probed once per process (`command -v git` through /bin/sh).
[[nodiscard]] bool git_available();

// Runs git -C dir -c core.fsmonitor=false args... with empty input and waits. None when git cannot
// start or does not exit with status 0; otherwise its output, invalid UTF-8 replaced by U+FFFD and
// surrounding white space trimmed.
[[nodiscard]] std::optional<std::string> git_command(
    std::filesystem::path const& dir, std::vector<std::string> const& args);

// How long one git of the program's runs may take before it is stopped and its query fails
// (30 s). Process-wide; tests that make git wait on a FIFO shorten it.
void set_git_time_limit(std::chrono::milliseconds limit);

// The filter rule, read from the exit code and output of
// `git config --show-scope --name-only --includes --get-regexp '^filter\.'` (one "scope<TAB>name"
// a line): true when a filter driver is set in a scope the repository controls (local, worktree,
// and files included from either, which git reports under the including file's scope), or when
// git failed, say on a config it cannot read. The user's own scopes (system, global, command) are
// allowed: a driver there, such as git-lfs's, is one the user installed.
[[nodiscard]] bool filters_from_repository(int exit_code, std::string_view probe_output);

// Runs that probe in `dir`: true when `git status` must not run there (or the probe could not).
[[nodiscard]] bool repository_defines_filters(std::filesystem::path const& dir);

// The same rules as shell functions for the generated prompt (bash and zsh alike), so that the
// two cannot drift: `__quorvex_git ARGS...` runs git as `git_command` does;
// `__quorvex_git_no_filters [-C DIR]` succeeds where `repository_defines_filters` would let status
// run; `__quorvex_repo_find` finds the work tree of $PWD in the shell, as git would, running no
// git outside a repository (the shell's walk only ever decides that there is none: it reads
// git's files, each up to a small cap and never a FIFO, only to give up where git would be held);
// `__quorvex_repo_status DIRTY COUNTS` then takes the branch, the counts against the upstream and
// the dirty mark from one `git status --porcelain=v2 --branch`, after the filter probe when DIRTY
// is 1. Both are git's answer for the repository git finds there; where the probe finds a driver,
// the status looks at no file of the work tree, from its top. They set the prompt's `__quorvex_repo_*` variables, which the caller declares. Each git
// run ends after `$__quorvex_git_limit` seconds (set by the same code where timeout(1) can do
// it). `preamble` is each function's first line (the shell's own option reset).
[[nodiscard]] std::string shell_git_functions(std::string_view preamble);

// The state of one porcelain record's two status letters; none when the record carries no state.
[[nodiscard]] std::optional<GitState> git_state_of(char index, char worktree);

// Parses the raw output of `git status --porcelain=v1 -z` run for `root`, whose repository's top
// level is `toplevel`, and folds the states into the directories up to (not including) `root`.
// Records under the canonical `toplevel` are keyed in `root`'s own spelling, so a root reached
// through a symbolic link finds its states. None when more than `max_git_entries` records have a
// state.
[[nodiscard]] std::optional<GitStatusMap> parse_porcelain_status(std::string_view output,
    std::filesystem::path const& toplevel, std::filesystem::path const& root);

// Runs the status query for `root`; none when git is missing, `root` is not in a repository,
// the repository defines its own filter drivers, or the query fails. Submodules get no colours.
[[nodiscard]] std::optional<GitStatusMap> git_status(std::filesystem::path const& root);

// The status bar's git record.
struct StatusGitInfo {
    std::string branch; // short branch name, or the short commit id on a detached head
    std::uint32_t ahead { 0 };
    std::uint32_t behind { 0 };
    bool dirty { false }; // tracked files have changes; never set where the repository has filters

    bool operator==(StatusGitInfo const&) const = default;
};

// Reads `rev-list --left-right --count` output: "ahead<TAB>behind"; 0 and 0 when malformed.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> parse_ahead_behind(std::string_view text);

// The status bar's query for `dir` on its own (four git runs); none when git is missing or no
// branch or commit is found. Without `ask_dirty` the dirty mark is not looked for.
[[nodiscard]] std::optional<StatusGitInfo> status_git_info(std::filesystem::path const& dir, bool ask_dirty = true);

// The `## ` record that `git status --porcelain -z --branch` writes first.
struct BranchHeader {
    std::string branch; // empty on a detached head
    std::uint32_t ahead { 0 };
    std::uint32_t behind { 0 };
    bool detached { false };
};
// None when `record` is no branch header this reader knows.
[[nodiscard]] std::optional<BranchHeader> parse_branch_header(std::string_view record);

// Whether a porcelain v1 -z output holds a change of a tracked file (untracked ones left out).
[[nodiscard]] bool has_tracked_changes(std::string_view output);

// One git run for everything the status bar and the tree show of a repository, taken from any
// directory of its work tree: the filter probe, a status with the branch header and untracked
// files, and the top level its paths are relative to (three git processes; four on a detached
// head). Where the repository defines filters, or the status fails, the status bar's facts come
// from its own query and the tree gets none.
struct RepositoryStatus {
    std::optional<StatusGitInfo> info;
    std::optional<std::string> status; // the raw porcelain output
    std::filesystem::path toplevel;    // empty when unknown
    bool untracked { true };           // whether the status lists untracked files (the tree needs them)
};
[[nodiscard]] RepositoryStatus repository_status(std::filesystem::path const& dir, bool untracked = true);

// The tree's colours for `root` (a directory of the answer's work tree); none without a status.
[[nodiscard]] std::optional<GitStatusMap> status_map(RepositoryStatus const& answer, std::filesystem::path const& root);

}

namespace quorvex::app {
// The status bar and the pane use these under the app's names.
using git::git_available;
using git::status_git_info;
using git::StatusGitInfo;
}
