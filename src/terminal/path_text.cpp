/*
 * Paths are compared as text, component by component, without asking the file system. Both
 * comparisons share one splitter that drops empty and "." parts, so doubled or trailing slashes
 * make no difference. Symbolic links are not followed.
 */
#include "terminal/path_text.hpp"

namespace quorvex::terminal {

std::vector<std::string_view> path_components(std::string_view path)
{
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start) {
            auto const part = path.substr(start, end - start);
            if (part != ".")
                out.push_back(part);
        }
        start = end + 1;
    }
    return out;
}

bool same_path(std::string_view a, std::string_view b)
{
    bool const a_absolute = !a.empty() && a.front() == '/';
    bool const b_absolute = !b.empty() && b.front() == '/';
    return a_absolute == b_absolute && path_components(a) == path_components(b);
}

std::optional<std::string> relative_inside(std::string_view path, std::string_view directory)
{
    if (path.empty() || directory.empty() || path.front() != '/' || directory.front() != '/')
        return std::nullopt;
    auto const base = path_components(directory);
    auto const parts = path_components(path);
    if (parts.size() < base.size())
        return std::nullopt;
    // Whole components must match, so /a/bc is not inside /a/b; a ".." within the shared prefix
    // rules the path out.
    for (std::size_t i = 0; i < base.size(); ++i)
        if (parts[i] != base[i] || parts[i] == "..")
            return std::nullopt;
    if (parts.size() == base.size())
        return std::string(".");
    // With /a/b as the directory, /a/b//c/./d gives c/d.
    std::string out;
    for (std::size_t i = base.size(); i < parts.size(); ++i) {
        if (!out.empty())
            out += '/';
        out += parts[i];
    }
    return out;
}

}
