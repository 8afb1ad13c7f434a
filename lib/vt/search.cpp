#include "vt/search.hpp"

#include <re2/re2.h>

namespace vt {

std::string translate_pattern(std::string_view pattern)
{
    // RE2 knows (?i) and (?-i) but not the `u` flag; its \b and \B are ASCII-only already, so
    // "(?-u:\b)" is plain "\b". Escapes and character classes are copied untouched so that a
    // literal "\(?-u:" is never rewritten.
    std::string out;
    out.reserve(pattern.size());
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char ch = pattern[i];
        if (ch == '\\' && i + 1 < pattern.size()) {
            out += ch;
            out += pattern[++i];
            continue;
        }
        if (in_class) {
            if (ch == ']')
                in_class = false;
            out += ch;
            continue;
        }
        if (ch == '[') {
            in_class = true;
            out += ch;
            // A ']' right after '[' or '[^' is a member, not the end.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^')
                out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == ']')
                out += pattern[++i];
            continue;
        }
        std::string_view rest = pattern.substr(i);
        if (rest.starts_with("(?-u:\\b)")) {
            out += "\\b";
            i += 7;
            continue;
        }
        if (rest.starts_with("(?-u:\\B)")) {
            out += "\\B";
            i += 7;
            continue;
        }
        if (rest.starts_with("(?-u:")) {
            out += "(?:";
            i += 4;
            continue;
        }
        out += ch;
    }
    return out;
}

std::optional<RegexSearch> RegexSearch::create(std::string_view pattern)
{
    RE2::Options options;
    options.set_log_errors(false);
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_max_mem(64 << 20);
    auto regex = std::make_unique<re2::RE2>(translate_pattern(pattern), options);
    if (!regex->ok())
        return std::nullopt;
    return RegexSearch(std::move(regex));
}

RegexSearch::RegexSearch(std::unique_ptr<re2::RE2> regex)
    : m_regex(std::move(regex))
{
}

RegexSearch::RegexSearch(RegexSearch&&) noexcept = default;
RegexSearch& RegexSearch::operator=(RegexSearch&&) noexcept = default;
RegexSearch::~RegexSearch() = default;

}
