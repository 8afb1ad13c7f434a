#pragma once
// Text holding terminal escape sequences, as the markdown renderer writes it for a pager: its
// display width, word wrapping that carries the active styles onto every line, making document
// text safe to print, and removing escape sequences. Pure functions on UTF-8 text.
//
// Escape sequences are recognised the same way by all of them: at ESC, a CSI (ESC [) runs to its
// final byte in 0x40..0x7E, an OSC (ESC ]) to the string terminator ESC \ (BEL does not end it),
// either to the end of the text when unterminated; ESC before anything else is one byte. A
// sequence has no width and is never split.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::markdown {

// Columns the text takes in a terminal: the sum of sys::unicode::char_width over every character
// outside escape sequences (wide 2, combining and controls 0, no grapheme context).
[[nodiscard]] std::size_t display_width(std::string_view text);

enum class WrapMode {
    Words, // break at spaces (paragraphs, table cells); no line starts with a space
    Columns, // cut at the column limit wherever it falls (code-block lines)
};

// Lines of at most `width` columns (a character wider than `width` still gets a line of its own).
// Each line starts with the SGR styles active where it begins and, when styles are active at its
// end, ends with ESC[0m, so it prints correctly on its own. A line feed ends a line. Never empty:
// the empty text gives one empty line.
[[nodiscard]] std::vector<std::string> wrap_ansi(
    std::string_view text, std::size_t width, WrapMode mode);

// ESC becomes the symbol U+241B, TAB four spaces and each C1 control (U+0080..U+009F) U+FFFD,
// so document text cannot emit escape sequences or control functions.
[[nodiscard]] std::string sanitize_text(std::string_view text);

// The text without its escape sequences; every other character, controls included, stays.
[[nodiscard]] std::string strip_ansi(std::string_view text);

// Length in bytes of the escape sequence at the start of `text`, which must begin with ESC.
[[nodiscard]] std::size_t escape_sequence_length(std::string_view text);

}
