#pragma once
// Unicode classes shared by the terminal library and the program, so that a string measures and
// trims the same in a pane, an overlay and a settings file. Backed by utf8proc.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sys::unicode {

inline constexpr char32_t replacement_character = U'\uFFFD';

// One decoded code point and the number of bytes it took. Malformed input yields U+FFFD for each
// maximal subpart of an ill-formed sequence (Unicode's recommended practice), so `length` is
// always at least 1 for a non-empty input.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

[[nodiscard]] Decoded decode_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point`; surrogates and values past U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// Replaces every ill-formed sequence by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The White_Space property (25 code points).
[[nodiscard]] bool is_white_space(char32_t code_point);

// Removes White_Space from both ends.
[[nodiscard]] std::string_view trim(std::string_view text);

// Display width in terminal cells: 0 for combining and zero-width characters and controls,
// 2 for East Asian wide and fullwidth characters (emoji presentation included), else 1.
[[nodiscard]] int char_width(char32_t code_point);

}
