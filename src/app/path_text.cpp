/*
 * Path text works on component lists rather than raw strings: `same_directory` and
 * `home_relative_text` both go through `components`, so they agree on what counts as the same
 * directory.
 */
#include "app/path_text.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <vector>

namespace quorvex::app {

namespace {

std::vector<std::string> components(std::filesystem::path const& path)
{
    std::vector<std::string> parts;
    for (auto const& part : path) {
        // A trailing slash yields an empty last element. ".." is kept, so nothing is resolved.
        if (!part.empty() && part != ".")
            parts.push_back(part.string());
    }
    return parts;
}

}

bool same_directory(std::filesystem::path const& a, std::filesystem::path const& b)
{
    return components(a) == components(b);
}

std::string home_relative_text(std::filesystem::path const& path,
                               std::optional<std::filesystem::path> const& home)
{
    if (home) {
        auto const parts = components(path);
        auto const home_parts = components(*home);
        // The size test comes first because `std::equal` would otherwise read past the end of a
        // shorter `parts`.
        if (parts.size() >= home_parts.size()
            && std::equal(home_parts.begin(), home_parts.end(), parts.begin())) {
            std::string text = "~";
            for (std::size_t i = home_parts.size(); i < parts.size(); ++i) {
                text += '/';
                text += parts[i];
            }
            return sys::unicode::to_visible_text(text);
        }
    }
    return sys::unicode::to_visible_text(path.string());
}

}
