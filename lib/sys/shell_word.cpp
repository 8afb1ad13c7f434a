#include "sys/shell_word.hpp"

#include "sys/unicode.hpp"

#include <array>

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
    length = decoded.length;
    if (decoded.code_point == 0xfffd)
        return bytes.substr(0, length) == replacement;
    return !is_control(decoded.code_point);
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

std::string shell_word(std::string_view bytes)
{
    std::string out;
    if (is_plain_text(bytes)) {
        out = "'";
        for (char c : bytes) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        out += '\'';
        return out;
    }
    static constexpr char digits[] = "0123456789abcdef";
    out = "$'";
    while (!bytes.empty()) {
        std::size_t length = 0;
        if (next_is_text(bytes, length)) {
            auto const character = bytes.substr(0, length);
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
    auto const slash = program.rfind('/');
    auto const name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    static constexpr std::array<std::string_view, 4> shells { "bash", "zsh", "ksh", "mksh" };
    for (auto shell : shells) {
        if (name == shell || (name.size() > shell.size() && name.starts_with(shell) && name[shell.size()] == '-'))
            return true;
    }
    return false;
}

}
