#include "sys/cache_dir.hpp"

#include "sys/file.hpp"

namespace sys {

namespace fs = std::filesystem;

namespace {

// The largest of the files copied from the legacy cache (the pinned workspaces); a file past it
// is left behind rather than read whole.
constexpr std::size_t max_legacy_file_bytes = 16u << 20;

}

fs::path cache_dir()
{
    fs::path const home = home_dir_or_root();
    fs::path const cache = home / ".cache" / "quorvex";
    fs::path const legacy = home / ".cache" / "tarnu";

    std::error_code error;
    bool const cache_known = fs::exists(fs::symlink_status(cache, error)) && !error;
    if (cache_known)
        return cache;
    if (!fs::is_directory(legacy, error))
        return cache;
    if (!ensure_private_directory(cache))
        return cache;
    for (char const* name : { "workspaces.json", "last_version.txt", "window.txt" }) {
        auto const text = read_regular_file(legacy / name, max_legacy_file_bytes);
        if (text)
            (void)write_private_file(cache / name, *text);
    }
    return cache;
}

}
