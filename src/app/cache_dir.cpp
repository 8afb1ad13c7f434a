/*
 * Finds a path's display name by walking its text backwards, slash by slash, until a piece names
 * something.
 */
#include "app/cache_dir.hpp"

#include "sys/unicode.hpp"

#include <string_view>

namespace quorvex::app {

namespace fs = std::filesystem;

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
    // ".." was kept as a piece, so "a/.." ends here as empty instead of falling back to "a".
    if (last.empty() || last == "..")
        return {};
    return sys::unicode::to_valid_utf8(last);
}

}
