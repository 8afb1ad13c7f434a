#include "app/cache_dir.hpp"

#include "sys/unicode.hpp"

#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace quorvex::app {

namespace fs = std::filesystem;

fs::path home_dir_or_root()
{
    if (char const* home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result
        && result->pw_dir && *result->pw_dir)
        return result->pw_dir;
    return "/";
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
