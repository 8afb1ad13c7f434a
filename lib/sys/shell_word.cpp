/*
 * Turns bytes into one shell word, using plain single quotes where they suffice and a dialect's
 * escapes where they don't. is_plain_text, posix_word and shell_word all walk the input through
 * next_is_text, which judges the front character and reports its length; they then drop that many
 * bytes. The two tests at the end sort shells by file name, which lets a caller pick the dialect.
 */
#include "sys/shell_word.hpp"

#include "sys/process.hpp"
#include "sys/unicode.hpp"

#include <initializer_list>

namespace sys {

namespace {

constexpr std::string_view replacement = "\xef\xbf\xbd";

bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// The next character of `bytes` as text, or none where it is a control character or an
// ill-formed sequence (which decode_utf8 reads as U+FFFD, told from a real one by its bytes).
bool next_is_text(std::string_view bytes, std::size_t& length)
{
    auto const decoded = unicode::decode_utf8(bytes);
    // Set whatever the answer is, because callers also step over what is not text; their loops end
    // only if it is at least 1.
    length = decoded.length;
    if (decoded.code_point == 0xfffd)
        return bytes.substr(0, length) == replacement;
    return !is_control(decoded.code_point);
}

// The Posix dialect's word for bytes that are not plain text.
std::string posix_word(std::string_view bytes)
{
    std::string out;
    bool quoted = false;
    bool in_printf = false;
    // Ends whichever piece is open; at most one of the two flags is ever set. Pieces touch without
    // a blank, so the shell joins them: a, ESC, b becomes 'a'"$(printf '\033')"'b'.
    auto close = [&] {
        if (quoted)
            out += '\'';
        if (in_printf)
            out += "')\"";
        quoted = in_printf = false;
    };
    while (!bytes.empty()) {
        std::size_t length = 0;
        // A line feed must go into the single quotes, since command substitution strips trailing
        // line feeds from its output.
        bool const text = next_is_text(bytes, length) || bytes.front() == '\n';
        if (text) {
            if (!quoted) {
                close();
                out += '\'';
                quoted = true;
            }
            for (char c : bytes.substr(0, length))
                out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        } else {
            if (!in_printf) {
                close();
                // The outer double quotes keep the shell from splitting the output into fields or
                // expanding it as a pattern.
                out += "\"$(printf '";
                in_printf = true;
            }
            // Three octal digits always, the most printf reads.
            for (unsigned char byte : bytes.substr(0, length)) {
                out += '\\';
                // The byte splits into 2, 3 and 3 bits: 0x1B gives \033, 0xFF gives \377.
                out += static_cast<char>('0' + (byte >> 6));
                out += static_cast<char>('0' + ((byte >> 3) & 7));
                out += static_cast<char>('0' + (byte & 7));
            }
        }
        bytes.remove_prefix(length);
    }
    close();
    return out;
}

bool named_one_of(std::string_view program, std::initializer_list<std::string_view> shells)
{
    auto const slash = program.rfind('/');
    // "/usr/bin/bash" and "-bash" both come down to "bash". After the name only a "-" may follow,
    // so "bash-5" matches and "bashful" does not.
    auto name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    while (name.starts_with('-'))
        name.remove_prefix(1);
    for (auto shell : shells) {
        if (name == shell || (name.size() > shell.size() && name.starts_with(shell) && name[shell.size()] == '-'))
            return true;
    }
    return false;
}

}

bool is_plain_text(std::string_view bytes)
{
    while (!bytes.empty()) {
        std::size_t length = 0;
        if (!next_is_text(bytes, length))
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string shell_word(std::string_view bytes, ShellDialect dialect)
{
    // Empty input counts as plain, so it takes this path in both dialects.
    if (is_plain_text(bytes))
        return shell_quote_word(bytes);
    if (dialect == ShellDialect::Posix)
        return posix_word(bytes);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "$'";
    while (!bytes.empty()) {
        std::size_t length = 0;
        if (next_is_text(bytes, length)) {
            auto const character = bytes.substr(0, length);
            // Inside $'…' a bare backslash would start an escape and a bare quote would end the
            // word.
            if (character == "\\" || character == "'")
                out += '\\';
            out += character;
        } else {
            // Always two digits: the shells read at most two, so a letter after stays a letter.
            for (unsigned char byte : bytes.substr(0, length)) {
                out += "\\x";
                out += digits[byte >> 4];
                out += digits[byte & 15];
            }
        }
        bytes.remove_prefix(length);
    }
    out += '\'';
    return out;
}

bool reads_dollar_quotes(std::string_view program)
{
    return named_one_of(program, { "bash", "zsh", "ksh", "mksh" });
}

bool is_plain_sh(std::string_view program)
{
    // Names are compared from their start, so "bash" is not taken for "sh". A shell in neither
    // list gets false from both tests.
    return named_one_of(program, { "sh", "dash", "ash", "posh" });
}

}
