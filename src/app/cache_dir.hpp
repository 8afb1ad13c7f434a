#pragma once
// Where the program keeps its state between runs: `.cache/quorvex` under the home directory
// (XDG_CACHE_HOME is deliberately not followed). The first call that finds no cache directory but
// a legacy `.cache/tarnu` copies the saved state across once.

#include <filesystem>
#include <string>

namespace quorvex::app {

// Never fails; does not create the directory unless it performs the legacy copy.
[[nodiscard]] std::filesystem::path cache_dir();

// The path's last normal component as text (invalid UTF-8 becomes U+FFFD); a trailing "/" or "."
// is skipped; empty for "", "/" and paths ending in "..".
[[nodiscard]] std::string file_name_string(std::filesystem::path const& path);

}
