#include "app/cache_dir.hpp"

#include "sys/file.hpp"
#include "sys/unicode.hpp"

#include <string_view>

namespace quorvex::app {

namespace fs = std::filesystem;

fs::path cache_dir()
{
    fs::path const home = sys::home_dir_or_root();
    fs::path const cache = home / ".cache" / "quorvex";
    fs::path const legacy = home / ".cache" / "tarnu";

    std::error_code error;
    bool const cache_known = fs::exists(fs::symlink_status(cache, error)) && !error;
    if (cache_known)
        return cache;
    if (!fs::is_directory(legacy, error))
        return cache;
    fs::create_directories(cache, error);
    if (error)
        return cache;
    for (char const* name : { "workspaces.json", "last_version.txt", "window.txt" }) {
        if (!fs::is_regular_file(legacy / name, error))
            continue;
        fs::copy_file(legacy / name, cache / name, fs::copy_options::overwrite_existing, error);
    }
    return cache;
}

std::string file_name_string(fs::path const& path)
{
    std::string_view text = path.native();
    std::string_view last;
    while (!text.empty()) {
        auto const slash = text.rfind('/');
        std::string_view const piece
            = slash == std::string_view::npos ? text : text.substr(slash + 1);
        text = slash == std::string_view::npos ? std::string_view {} : text.substr(0, slash);
        if (piece.empty() || piece == ".")
            continue;
        last = piece;
        break;
    }
    if (last.empty() || last == "..")
        return {};
    return sys::unicode::to_valid_utf8(last);
}

}
