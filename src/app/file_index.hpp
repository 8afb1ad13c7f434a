#pragma once
// The file finder's index: the relative paths of the regular files below the drawer's tree root,
// shallowest first, built by a walk on the background pool and installed by the root view. The
// walk never follows a symbolic link (a link to a directory could loop or lead out of the root,
// a link to a file would list a second name for a file outside it) and keeps an entry only when
// its own type is a regular file.

#include "palette/folded_paths.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::app {

// The most paths an index holds; a tree with more is cut short and marked truncated.
inline constexpr std::size_t file_index_limit = 100000;

// An index older than this is rebuilt when the finder opens again.
inline constexpr std::chrono::seconds file_index_lifetime { 30 };

struct FileIndex {
    std::filesystem::path root;
    std::chrono::steady_clock::time_point built;
    // Shared read-only with every filtering pass.
    std::shared_ptr<std::vector<std::string> const> paths;
    bool truncated { false };
    // The same paths folded for ranking, built with the index so no keystroke folds them again.
    std::shared_ptr<palette::FoldedPaths const> folded;
};

struct IndexedFiles {
    std::vector<std::string> paths;
    bool truncated { false };
    std::shared_ptr<palette::FoldedPaths const> folded; // filled by the caller that wants it
};

// Walks `root`: hidden names (a leading ".") are skipped unless `show_hidden`; the ignore files
// (.gitignore, .ignore, .git/info/exclude and the user's global excludes) are honoured only with
// `respect_gitignore`. Unreadable directories are left out. Paths are relative to the root, as
// text (bytes that are not UTF-8 become U+FFFD), ordered by their number of "/" and then byte
// for byte. Stops once a file beyond `limit` qualifies, and says so.
[[nodiscard]] IndexedFiles index_files(std::filesystem::path const& root, bool show_hidden,
                                       bool respect_gitignore, std::size_t limit = file_index_limit);

// Orders index paths: fewer "/" first, then byte-wise.
void order_index_paths(std::vector<std::string>& paths);

}
