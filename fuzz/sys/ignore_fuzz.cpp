// Ignore files and the excludes setting as a cloned repository may hold them: the input up to
// the first NUL is an ignore file (and a git configuration), the rest are paths, one a line.
// Every path is matched against the patterns; every pattern line is matched as a glob against
// every path and, when it uses only "*", "?" and escapes, compared with a plain dynamic-programming
// matcher, which also bounds how far the real one may go wrong. A path escaped into a glob must
// match itself.

#include "../check.hpp"
#include "sys/ignore.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {


std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The reference: "*" any run without "/", "?" one byte but "/", "\x" the byte x (a backslash
// at the end stands for itself). None for globs it does not cover ("**", brackets).
std::optional<bool> reference_match(std::string_view glob, std::string_view text)
{
    struct Token {
        enum { Star, Any, Byte } kind;
        char byte;
    };
    std::vector<Token> tokens;
    for (std::size_t g = 0; g < glob.size(); ++g) {
        char c = glob[g];
        if (c == '[' || (c == '*' && g + 1 < glob.size() && glob[g + 1] == '*'))
            return std::nullopt;
        if (c == '*')
            tokens.push_back({ Token::Star, 0 });
        else if (c == '?')
            tokens.push_back({ Token::Any, 0 });
        else {
            if (c == '\\' && g + 1 < glob.size())
                c = glob[++g];
            tokens.push_back({ Token::Byte, c });
        }
    }
    // matched[k]: the text read so far is matched by the first k tokens.
    std::vector<char> matched(tokens.size() + 1, 0);
    matched[0] = 1;
    for (std::size_t k = 1; k <= tokens.size(); ++k)
        matched[k] = matched[k - 1] && tokens[k - 1].kind == Token::Star;
    for (char const c : text) {
        std::vector<char> next(tokens.size() + 1, 0);
        for (std::size_t k = 1; k <= tokens.size(); ++k) {
            auto const& token = tokens[k - 1];
            if (token.kind == Token::Star)
                next[k] = next[k - 1] || (matched[k] && c != '/');
            else if (token.kind == Token::Any)
                next[k] = matched[k - 1] && c != '/';
            else
                next[k] = matched[k - 1] && c == token.byte;
        }
        matched = std::move(next);
    }
    return matched[tokens.size()] != 0;
}

std::string escaped(std::string_view text)
{
    std::string glob;
    for (char const c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\')
            glob += '\\';
        glob += c;
    }
    return glob;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto const split = input.find('\0');
    auto const file = input.substr(0, split);
    auto const paths = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    auto const patterns = sys::IgnorePatterns::parse(file);
    std::optional<std::filesystem::path> excludes;
    sys::apply_excludes_setting(file, excludes);
    fuzz::check(!excludes || !excludes->empty(), "an empty excludes file was kept");

    auto const globs = lines_of(file);
    auto const texts = lines_of(paths);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < texts.size() && i < 16; ++i) {
        auto const text = texts[i];
        (void)patterns.match(text, i % 2 == 1);
        fuzz::check(sys::glob_match(escaped(text), text), "an escaped path does not match itself");
        fuzz::check(sys::glob_match("*", text) == (text.find('/') == std::string_view::npos), "\"*\" crossed a slash");
        for (auto const glob : globs) {
            if (++compared > 64)
                break;
            bool const matched = sys::glob_match(glob, text);
            if (glob.size() <= 64 && text.size() <= 256)
                if (auto const expected = reference_match(glob, text))
                    fuzz::check(matched == *expected, "glob_match differs from the reference matcher");
        }
    }
    return 0;
}
