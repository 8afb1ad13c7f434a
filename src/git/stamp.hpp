#pragma once
// A cheap stamp of everything git's answer about a directory's work tree depends on, so that a
// poll can skip git when nothing changed: an idle repository then costs a few dozen stat calls
// instead of several git processes every few seconds.
//
// The stamp hashes the metadata (inode, size, modification and change times) of the repository's
// own files (HEAD, index, config, packed refs, every directory of loose refs, whose times move
// whenever git renames a new ref or index into place) and of every file the index tracks (an
// edit changes its times or size; no program can set the change time back), with the place of
// the nearest `.git` above the queried directory and the configuration git reads beside the
// repository's (the system's, the user's, and every file a configuration includes). Submodules
// are stamped the same way. When the stamp cannot be trusted (an unreadable or
// unknown index, a reftable repository, GIT_DIR in the environment, more entries than the
// budget) it is none and the caller asks git every time, as without stamps.
//
// The index is read again only once its size, times or inode changed since the last read (a few
// indexes are kept, at most max_stamped_files paths each), by one thread at a time and only as
// far as its entries run; one whose header cannot head a file of its size is refused after its
// first twelve bytes. A sparse index of 100 GB costs nothing at each poll.
//
// Blocking file-system reads: background pool only; safe from several threads at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvex::git {

// More tracked files than this (over the repository and its submodules) make the stamp none:
// stat-ing them would cost about as much as git itself.
inline constexpr std::size_t max_stamped_files = 200000;
// More directories than this in a work tree make its untracked-files stamp none.
inline constexpr std::size_t max_stamped_directories = 20000;

// The stamp of `dir` for the status bar's query (branch, ahead/behind, tracked changes). Equal
// stamps mean git would answer the same; none means "ask git".
[[nodiscard]] std::optional<std::uint64_t> tracked_state_stamp(std::filesystem::path const& dir);

// The same for the tree's query, which also lists untracked files: every directory of the work
// tree (an entry added or removed changes its directory's times), its ignore files and the
// repository's and the user's exclude files (the one `core.excludesFile` names in any
// configuration, and the default `$XDG_CONFIG_HOME/git/ignore`) are stamped too.
[[nodiscard]] std::optional<std::uint64_t> work_tree_stamp(std::filesystem::path const& dir);

// The stamp of the repository that answers for `dir`, the same whichever directory of its work
// tree `dir` is, so that queries for two directories of one repository can share git's answer.
// `work_tree` is empty outside any repository; `value` is none where the stamp cannot be trusted.
struct RepositoryStamp {
    std::filesystem::path work_tree;
    std::optional<std::uint64_t> value;
};
[[nodiscard]] RepositoryStamp repository_stamp(std::filesystem::path const& dir, bool untracked);

// Whether git would find a repository for `dir`, judged from the file system alone (a few stat
// calls, no git process): a `.git` directory or file in `dir` or a directory above it, a directory
// on the way that is itself a repository's git directory (a bare repository, or the inside of a
// `.git`), or any of the variables that point git elsewhere (GIT_DIR and its kin) in the
// environment. A poll that only matters inside a repository asks this first.
[[nodiscard]] bool inside_repository(std::filesystem::path const& dir);

// Reads the entries of a git index file (versions 2 to 4, object ids of `hash_size` bytes) in
// order, handing each path and mode to `visit`, which returns false to stop. False when the bytes
// are not an index this reader knows for sure, or when `visit` stopped.
[[nodiscard]] bool read_index_entries(std::string_view index, std::size_t hash_size,
                                      std::function<bool(std::string_view path, std::uint32_t mode)> const& visit);

}
