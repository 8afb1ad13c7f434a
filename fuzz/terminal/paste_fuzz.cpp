// Pasted and dropped text comes from other programs through the clipboard and drag and drop.
// What a pasted text sends must hold no ESC but the paste markers, no control that the line
// discipline or the shell acts on (only TAB and CR), and stay valid UTF-8; a dropped name must be
// refused or typed as one quoted shell word that reads back as the name itself.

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

// Reads a word made only of single-quoted pieces and \' escapes, as a POSIX shell does.
std::optional<std::string> unquote(std::string_view word)
{
    std::string out;
    while (!word.empty()) {
        if (word.starts_with("\\'")) {
            out += '\'';
            word.remove_prefix(2);
            continue;
        }
        if (word.front() != '\'')
            return std::nullopt;
        auto const end = word.find('\'', 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        out += word.substr(1, end - 1);
        word.remove_prefix(end + 1);
    }
    return out;
}

void check_inserted(std::string_view path, PathForm form, std::optional<std::string_view> cwd)
{
    auto const typed = insertion_text(path, form, cwd);
    if (!typed)
        return;
    fuzz::check(typed->ends_with(' '), "the name is not followed by a blank");
    std::string_view const word = std::string_view(*typed).substr(0, typed->size() - 1);
    for (char const c : word)
        fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a control character is typed");
    auto const read = unquote(word);
    fuzz::check(read.has_value(), "the name is not one quoted word");

    std::string expected = sys::unicode::to_valid_utf8(path);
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

    // The first byte picks the form; up to the first NUL after it is the directory, if any.
    if (input.empty())
        return 0;
    auto const form = (input[0] & 1) ? PathForm::Relative : PathForm::Absolute;
    std::string_view rest = input.substr(1);
    std::optional<std::string_view> cwd;
    if (auto const nul = rest.find('\0'); (input[0] & 2) && nul != std::string_view::npos) {
        cwd = rest.substr(0, nul);
        rest.remove_prefix(nul + 1);
    }
    check_inserted(rest, form, cwd);
    return 0;
}
