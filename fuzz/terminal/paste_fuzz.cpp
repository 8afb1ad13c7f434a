// Pasted and dropped text comes from other programs through the clipboard and drag and drop.
// What a pasted text sends must hold no ESC but the paste markers, no control that the line
// discipline or the shell acts on (only TAB and CR), and stay valid UTF-8; a dropped name must be
// typed as one shell word, in either dialect, that reads back as the name's very bytes, in valid
// UTF-8 that holds no control character (a line feed inside quotes in the plain-sh dialect).

#include "../check.hpp"
#include "terminal/paste.hpp"
#include "terminal/path_text.hpp"

#include "sys/unicode.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using namespace quorvex::terminal;

namespace {


void check_pasted(std::string_view text, bool bracketed)
{
    std::string const pasted = paste_bytes(text, bracketed);
    std::string_view bytes = pasted;
    if (bracketed) {
        fuzz::check(bytes.starts_with(bracketed_paste_start), "the opening marker is missing");
        bytes.remove_prefix(bracketed_paste_start.size());
        fuzz::check(bytes.ends_with(bracketed_paste_end), "the closing marker is missing");
        bytes.remove_suffix(bracketed_paste_end.size());
    }
    fuzz::check(sys::unicode::is_valid_utf8(bytes), "the pasted bytes are not UTF-8");
    for (std::string_view rest = bytes; !rest.empty();) {
        auto const decoded = sys::unicode::decode_utf8(rest);
        char32_t const c = decoded.code_point;
        bool const control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
        fuzz::check(!control || c == U'\t' || c == U'\r', "a control character is pasted");
        rest.remove_prefix(decoded.length);
    }
}

int digit_value(char c, int base)
{
    int const value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    return value < base ? value : -1;
}

// Reads a word as a shell does, made only of the pieces the quoting writes: single-quoted text,
// \' escapes, $'…' with \\, \' and \xHH, and "$(printf '\ooo…')". Anything else is refused.
std::optional<std::string> unquote(std::string_view word)
{
    std::string out;
    while (!word.empty()) {
        if (word.starts_with("\\'")) {
            out += '\'';
            word.remove_prefix(2);
        } else if (word.starts_with("$'")) {
            word.remove_prefix(2);
            while (true) {
                if (word.empty())
                    return std::nullopt;
                if (word.front() == '\'') {
                    word.remove_prefix(1);
                    break;
                }
                if (word.front() != '\\') {
                    out += word.front();
                    word.remove_prefix(1);
                } else if (word.size() >= 2 && (word[1] == '\\' || word[1] == '\'')) {
                    out += word[1];
                    word.remove_prefix(2);
                } else if (word.size() >= 4 && word[1] == 'x' && digit_value(word[2], 16) >= 0
                           && digit_value(word[3], 16) >= 0) {
                    out += static_cast<char>(digit_value(word[2], 16) * 16 + digit_value(word[3], 16));
                    word.remove_prefix(4);
                } else {
                    return std::nullopt;
                }
            }
        } else if (word.starts_with("\"$(printf '")) {
            word.remove_prefix(11);
            while (word.size() >= 4 && word[0] == '\\' && digit_value(word[1], 4) >= 0 && digit_value(word[2], 8) >= 0
                   && digit_value(word[3], 8) >= 0) {
                out += static_cast<char>(digit_value(word[1], 4) * 64 + digit_value(word[2], 8) * 8 + digit_value(word[3], 8));
                word.remove_prefix(4);
            }
            if (!word.starts_with("')\""))
                return std::nullopt;
            word.remove_prefix(3);
        } else {
            if (word.front() != '\'')
                return std::nullopt;
            auto const end = word.find('\'', 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            out += word.substr(1, end - 1);
            word.remove_prefix(end + 1);
        }
    }
    return out;
}

void check_inserted(std::string_view path, PathForm form, std::optional<std::string_view> cwd,
                    sys::ShellDialect dialect)
{
    auto const typed = insertion_text(path, form, cwd, dialect);
    fuzz::check(typed.ends_with(' '), "the name is not followed by a blank");
    std::string_view const word = std::string_view(typed).substr(0, typed.size() - 1);
    fuzz::check(sys::unicode::is_valid_utf8(word), "the typed word is not UTF-8");
    for (std::string_view rest = word; !rest.empty();) {
        auto const decoded = sys::unicode::decode_utf8(rest);
        char32_t const c = decoded.code_point;
        bool const control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
        bool const allowed = dialect == sys::ShellDialect::Posix && c == U'\n';
        fuzz::check(!control || allowed, "a control character is typed");
        rest.remove_prefix(decoded.length);
    }
    auto const read = unquote(word);
    fuzz::check(read.has_value(), "the name is not one quoted word");

    std::string expected(path);
    if (form == PathForm::Relative && cwd) {
        if (auto relative = relative_inside(expected, *cwd))
            expected = std::move(*relative);
    }
    if (expected.starts_with('-'))
        expected = "./" + expected;
    fuzz::check(*read == expected, "the quoted word reads back as another name");
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    check_pasted(input, false);
    check_pasted(input, true);

    // The first byte picks the form and the dialect; up to the first NUL after it is the
    // directory, if any.
    if (input.empty())
        return 0;
    auto const form = (input[0] & 1) ? PathForm::Relative : PathForm::Absolute;
    std::string_view rest = input.substr(1);
    std::optional<std::string_view> cwd;
    if (auto const nul = rest.find('\0'); (input[0] & 2) && nul != std::string_view::npos) {
        cwd = rest.substr(0, nul);
        rest.remove_prefix(nul + 1);
    }
    auto const dialect = (input[0] & 4) ? sys::ShellDialect::Posix : sys::ShellDialect::DollarQuotes;
    check_inserted(rest, form, cwd, dialect);
    return 0;
}
