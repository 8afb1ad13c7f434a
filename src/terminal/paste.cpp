#include "terminal/paste.hpp"

#include "sys/unicode.hpp"

#include <vector>

namespace quorvex::terminal {

namespace {

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

// The path's non-empty components: "/a//b/" and "/a/b" name the same directory.
std::vector<std::string_view> components(std::string_view path)
{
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

// `path` relative to `directory` when both are absolute and `path` lies inside it, compared by
// whole components, so "/home/ann" does not contain "/home/anna".
std::optional<std::string> relative_inside(std::string_view path, std::string_view directory)
{
    if (path.empty() || directory.empty() || path.front() != '/' || directory.front() != '/')
        return std::nullopt;
    auto const base = components(directory);
    auto const parts = components(path);
    if (parts.size() < base.size())
        return std::nullopt;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (parts[i] != base[i] || parts[i] == "..")
            return std::nullopt;
    if (parts.size() == base.size())
        return std::string(".");
    std::string out;
    for (std::size_t i = base.size(); i < parts.size(); ++i) {
        if (!out.empty())
            out += '/';
        out += parts[i];
    }
    return out;
}

}

std::string paste_bytes(std::string_view text, bool bracketed)
{
    std::string out;
    out.reserve(text.size() + (bracketed ? bracketed_paste_start.size() * 2 : 0));
    if (bracketed)
        out += bracketed_paste_start;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '\x1b')
            continue;
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += '\r';
            ++i;
            continue;
        }
        out += c == '\n' ? '\r' : c;
    }
    if (bracketed)
        out += bracketed_paste_end;
    return out;
}

std::string shell_quote(std::string_view text)
{
    std::string out = "'";
    if (!text.empty() && text.front() == '-')
        out += "./";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::optional<std::string> insertion_text(std::string_view path, PathForm form,
                                          std::optional<std::string_view> cwd)
{
    auto const text = sys::unicode::to_valid_utf8(path);
    for (std::string_view rest = text; !rest.empty();) {
        auto const decoded = sys::unicode::decode_utf8(rest);
        if (is_control(decoded.code_point))
            return std::nullopt;
        rest.remove_prefix(decoded.length);
    }
    std::string chosen = text;
    if (form == PathForm::Relative && cwd) {
        if (auto relative = relative_inside(text, *cwd))
            chosen = std::move(*relative);
    }
    return shell_quote(chosen) + ' ';
}

}
