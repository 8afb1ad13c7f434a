#pragma once
// The cache directory under its name in the model (the lookup itself lives in lib/sys, where the
// shell integration reaches it too), and the display name of a path.

#include "sys/cache_dir.hpp"

#include <filesystem>
#include <string>

namespace quorvex::app {

using sys::cache_dir;

// The path's last normal component as text (invalid UTF-8 becomes U+FFFD); a trailing "/" or "."
// is skipped; empty for "", "/" and paths ending in "..".
[[nodiscard]] std::string file_name_string(std::filesystem::path const& path);

}
