#include "terminal/paste.hpp"

#include "terminal/path_text.hpp"

#include "sys/unicode.hpp"

namespace quorvex::terminal {

namespace {

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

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
