#pragma once

// Helpers the file tree's source files share: a path's parent, whether a path leads to a
// directory, and the line that reports a failed file operation on stderr.

#include "tree/entries.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvex::tree {

namespace fs = std::filesystem;

inline void report(std::string const& line)
{
    std::fprintf(stderr, "quorvex: %s\n", line.c_str());
}

inline bool is_dir_followed(fs::path const& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

inline std::optional<fs::path> parent_of(fs::path const& path)
{
    fs::path const normal(path_key(path));
    if (!normal.has_parent_path() || normal.parent_path() == normal)
        return std::nullopt;
    return normal.parent_path();
}

}
