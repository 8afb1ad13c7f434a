#pragma once
// Git for the file tree and the status bar: the one way the program runs git, the parse of
// `git status --porcelain=v1 -z` into states folded into the directories above a change, and the
// status bar's branch, ahead/behind and dirty query.
//
// Every function here blocks on a child process and runs on the background pool only. Every git
// command carries `-c core.fsmonitor=false` and GIT_OPTIONAL_LOCKS=0, so a background query never
// starts a file-system monitor daemon nor takes the index lock the user's own git commands need.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvex::tree {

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

// The state of one porcelain record's two status letters; none when the record carries no state.
[[nodiscard]] std::optional<GitState> git_state_of(char index, char worktree);

// Parses the raw output of `git status --porcelain=v1 -z` run for `root`, whose repository's top
// level is `toplevel`, and folds the states into the directories up to (not including) `root`.
// Records under the canonical `toplevel` are keyed in `root`'s own spelling, so a root reached
// through a symbolic link finds its states. None when more than `max_git_entries` records have a
// state.
[[nodiscard]] std::optional<GitStatusMap> parse_porcelain_status(std::string_view output,
    std::filesystem::path const& toplevel, std::filesystem::path const& root);

// Runs the status query for `root`; none when git is missing, `root` is not in a repository or
// the query fails.
[[nodiscard]] std::optional<GitStatusMap> git_status(std::filesystem::path const& root);

// The status bar's git record.
struct StatusGitInfo {
    std::string branch; // short branch name, or the short commit id on a detached head
    std::uint32_t ahead { 0 };
    std::uint32_t behind { 0 };
    bool dirty { false }; // tracked files have changes

    bool operator==(StatusGitInfo const&) const = default;
};

// Reads `rev-list --left-right --count` output: "ahead<TAB>behind"; 0 and 0 when malformed.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> parse_ahead_behind(std::string_view text);

// The status bar's query for `dir`; none when git is missing or no branch or commit is found.
[[nodiscard]] std::optional<StatusGitInfo> status_git_info(std::filesystem::path const& dir);

}

namespace quorvex::app {
// The status bar and the pane use the tree's git under their own names.
using tree::git_available;
using tree::status_git_info;
using tree::StatusGitInfo;
}
