#pragma once

// Helpers the file tree's source files share: a path's parent, whether a path leads to a
// directory, the line that reports a failed file operation on stderr, a path as copied, and a
// name as drawn.

#include "sys/shell_word.hpp"
#include "sys/shown_text.hpp"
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

// A name as the tree draws it (a row, the header, a question, a prompt's title): every character
// it holds in a visible form, so that two names never look alike, cut where no row has room (a
// row's own cut marks it too). What acts on an entry uses its path's bytes, never this.
inline std::string shown_name(fs::path const& path)
{
    fs::path const normal(path_key(path));
    return sys::shown_text(normal.has_filename() ? normal.filename().native() : normal.native(),
                           sys::shown_row_characters);
}

}
