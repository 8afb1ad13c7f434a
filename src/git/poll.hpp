#pragma once
// The one "stamp, then ask git" step of every poller of a repository's facts (the status bar's
// every 3 s, the file tree's every 10 s). Each poll first takes the stamp of the directory's
// repository (git/stamp.hpp): equal to the stamp behind what the poller shows, it ends without
// git. Otherwise the poll takes the repository's last answer when it was made at the same stamp
// less than `trust` ago, whichever poller asked for it, and runs git (git/query.hpp's
// `repository_status`) only when there is none. The tree's run, which lists untracked files,
// serves the status bar too; the status bar's own run leaves them out (a work tree's every file
// need not be walked for a dirty mark), so it serves only the status bar. A change the tree sees
// first runs git once for both.
//
// At most one git runs for a repository at a time: a poll that finds one running waits for its
// answer. Blocking file-system reads and child processes: background pool only.

#include "git/query.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace quorvex::git {

// Which stamp decides: the status bar's facts depend on tracked files only, the tree's colours
// on untracked ones too.
enum class PollScope : std::uint8_t { Tracked, WorkTree };

struct RepositoryPoll {
    bool outside { false };   // no repository: git was not asked
    bool unchanged { false }; // the stamp is the one the poller knows: no answer
    // The stamp of the polled directory, taken before the answer was: the one to pass back.
    std::optional<std::uint64_t> stamp;
    std::shared_ptr<RepositoryStatus const> answer;
    // When git ran for `answer`: earlier than `now` when another poll's answer served.
    std::chrono::steady_clock::time_point answered_at;
};

// Polls `dir`: `known` is the stamp behind what the caller shows (none: it needs an answer),
// `now` the caller's clock, and `trust` how long an answer stands for its stamp (a change the
// stamp cannot see, such as an included configuration file, shows within it).
[[nodiscard]] RepositoryPoll poll_repository(std::filesystem::path const& dir, PollScope scope,
    std::optional<std::uint64_t> known, std::chrono::steady_clock::time_point now,
    std::chrono::steady_clock::duration trust);

// Drops every shared answer, so that the next poll of each repository runs git.
void forget_repository_answers();

}
