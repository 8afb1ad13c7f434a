#pragma once
// workspaces.json: the pinned workspaces of the window that saved last, with their tabs, split
// layouts, working directories and startup commands. Written whole through a temporary file and
// a rename after every change; read once when a window restores. A file that cannot be
// understood is moved aside, never overwritten; one from another format version is backed up
// once before it is replaced.

#include "panes/saved_layout.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct RawTab {
    Node layout;
    std::size_t active { 0 }; // the focused pane's position among the layout's leaves
    std::optional<std::string> title;

    bool operator==(RawTab const&) const = default;
};

struct RawWorkspace {
    std::string name;
    std::size_t active_tab { 0 };
    std::vector<RawTab> tabs;

    bool operator==(RawWorkspace const&) const = default;
};

struct RawFile {
    std::uint32_t version { 3 };
    std::vector<RawWorkspace> workspaces;

    bool operator==(RawFile const&) const = default;
};

}

namespace quorvex::app {

inline constexpr std::uint32_t workspaces_file_version = 3;

// The file's text: two-space indented JSON, keys in declaration order, optional keys omitted,
// ratios in their shortest round-trip form with ".0" on whole numbers, no final line break.
// Every string must be valid UTF-8.
[[nodiscard]] std::string serialize_workspaces(RawFile const& file);

// Reads the current form, an object (or an array of its fields) with version and workspaces;
// falls back to the first version's bare array of workspaces (reported as version 1).
[[nodiscard]] std::optional<RawFile> parse_workspaces(std::string_view text);

// Writes the pinned workspaces, or removes the file when there are none. Working directories
// that are not valid UTF-8 are saved as the home directory so the rest of the file still saves.
// Failures leave the previous file as it was and are not reported.
void save_workspaces_file(std::filesystem::path const& cache_dir,
                          std::vector<RawWorkspace> workspaces);

// Reads, checks and repairs the file for restoring: unparsable or non-UTF-8 files are renamed
// to workspaces.json.corrupt; files of another version are copied once to
// workspaces.json.v{N}.bak; ratios are repaired and splits without children or with one child
// are collapsed; workspaces without tabs or with a tab without panes are dropped.
[[nodiscard]] std::vector<RawWorkspace> read_workspaces_file(std::filesystem::path const& cache_dir);

// What `read_workspaces_file` gives, and why nothing was read where another account owns the
// file or the cache directory: that path. Such a file is not read, and none of its startup
// commands run.
struct WorkspacesRead {
    std::vector<RawWorkspace> workspaces;
    std::optional<std::filesystem::path> foreign;
};
[[nodiscard]] WorkspacesRead read_workspaces(std::filesystem::path const& cache_dir);

}
