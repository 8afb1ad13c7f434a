#pragma once

// Helpers the file tree's source files share: a path's parent, whether a path leads to a
// directory, the line that reports a failed file operation on stderr, and a path as copied.

#include "sys/shell_word.hpp"
#include "sys/unicode.hpp"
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

// A path as the clipboard takes it, which is text: the path itself when it is UTF-8, else the
// shell word that stands for its very bytes ($'…'), since its U+FFFD twin names another file or
// none.
inline std::string clipboard_path(fs::path const& path)
{
    if (sys::unicode::is_valid_utf8(path.native()))
        return path.native();
    return sys::shell_word(path.native());
}

}
