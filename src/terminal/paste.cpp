/*
 * Pasted text is decoded one code point at a time and rebuilt with line ends and controls
 * replaced. A file name is instead shortened against a directory where possible, then quoted for
 * the shell. No state is kept between calls.
 */
#include "terminal/paste.hpp"

#include "terminal/path_text.hpp"

#include "sys/shell_word.hpp"
#include "sys/unicode.hpp"

namespace quorvex::terminal {

namespace {

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

}

std::string paste_bytes(std::string_view text, bool bracketed)
{
    std::string out;
    // Both markers are six bytes long, so twice the first covers the pair.
    out.reserve(text.size() + (bracketed ? bracketed_paste_start.size() * 2 : 0));
    if (bracketed)
        out += bracketed_paste_start;
    while (!text.empty()) {
        auto const decoded = sys::unicode::decode_utf8(text);
        char32_t const c = decoded.code_point;
        // The pair is taken before the single cases below, so "a\r\nb" gives one CR, not two
        // Enters.
        if (c == U'\r' && text.size() > 1 && text[1] == '\n') {
            out += '\r';
            text.remove_prefix(2);
            continue;
        }
        if (c == U'\n' || c == U'\r')
            out += '\r';
        else if (c == U'\t')
            out += '\t';
        else if (c == 0x1b)
            ; // removed, as it always was: the text can neither end the paste nor start a sequence
        else if (is_control(c))
            out += ' ';
        else if (c == 0xfffd && text.substr(0, decoded.length) != "\xef\xbf\xbd")
            sys::unicode::append_utf8(out, c); // ill-formed bytes, such as an 8-bit C1 control
        else
            out.append(text.substr(0, decoded.length));
        text.remove_prefix(decoded.length);
    }
    if (bracketed)
        out += bracketed_paste_end;
    return out;
}

std::string shell_quote(std::string_view text, sys::ShellDialect dialect)
{
    if (text.starts_with('-'))
        return sys::shell_word("./" + std::string(text), dialect);
    return sys::shell_word(text, dialect);
}

std::string insertion_text(std::string_view path, PathForm form, std::optional<std::string_view> cwd,
                           sys::ShellDialect dialect)
{
    std::string chosen(path);
    if (form == PathForm::Relative && cwd) {
        // A path outside `cwd` has no relative form and stays as given.
        if (auto relative = relative_inside(path, *cwd))
            chosen = std::move(*relative);
    }
    // The dash check must see the shortened name: /w/-x under /w becomes -x, then ./-x.
    return shell_quote(chosen, dialect) + ' ';
}

}
