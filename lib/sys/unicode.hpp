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
// Bytes that name something (a file name, a title) as one line of text that shows every byte:
// each ill-formed sequence becomes U+FFFD, as in to_valid_utf8; each C0 control its symbol from
// the Control Pictures block (U+2400 + the code, so a line feed shows as U+240A), DEL U+2421,
// and the C1 controls, the line and paragraph separators and the bidirectional embedding,
// override and isolate controls (U+202A..U+202E, U+2066..U+2069) U+FFFD. One character out for each
// character that decode_utf8 reads, so character positions in the bytes hold in the text.
[[nodiscard]] std::string to_visible_text(std::string_view bytes);

// The White_Space property (25 code points).
[[nodiscard]] bool is_white_space(char32_t code_point);

// Whether a code point may draw as nothing, or as a blank, where text is shown for checking what
// it holds: controls, format characters (zero-width spaces and joiners, bidirectional controls,
// tags), every space but U+0020, line and paragraph separators, surrogates, private-use and
// unassigned code points, variation selectors and the other default-ignorable code points (the
// Hangul fillers, the combining grapheme joiner), and the braille blank.
[[nodiscard]] bool may_show_blank(char32_t code_point);

// Removes White_Space from both ends.
[[nodiscard]] std::string_view trim(std::string_view text);

// The bytes C's isspace takes in the "C" locale: space, TAB, LF, VT, FF and CR. For formats
// that define their blanks in ASCII (markdown, a version file, a shell's command line).
[[nodiscard]] constexpr bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Removes is_ascii_space bytes from both ends.
[[nodiscard]] constexpr std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    return text;
}

// Display width in terminal cells: 0 for combining and zero-width characters and controls,
// 2 for East Asian wide and fullwidth characters (emoji presentation included), else 1.
[[nodiscard]] int char_width(char32_t code_point);

// Simple (one-to-one) lowercase mapping; a character without one maps to itself. Used where a
// character must fold to exactly one character so that positions stay character indices.
[[nodiscard]] char32_t to_lowercase(char32_t code_point);

// Appends the full lowercase mapping: the simple mapping, except U+0130 (capital I with dot
// above), whose lowercase is two characters, i followed by U+0307. The conditional and
// language-specific mappings (final sigma, Turkish, Lithuanian) are not applied.
void append_lowercase(std::u32string& out, char32_t code_point);

// The Alphabetic property: letters, letter numbers and the marks of Other_Alphabetic.
[[nodiscard]] bool is_alphabetic(char32_t code_point);

// A numeric character: general category Nd, Nl or No. (The few CJK ideographs that also carry a
// numeric value are Alphabetic, so is_alphabetic || is_numeric is the full alphanumeric class.)
[[nodiscard]] bool is_numeric(char32_t code_point);

// Characters of UTF-8 text as decode_utf8 steps through it, so that a malformed sequence counts
// as many characters as it yields U+FFFD.
[[nodiscard]] std::size_t code_point_count(std::string_view text);

// Byte offset where character `index` starts; the byte length of the text when `index` is at or
// beyond its character count.
[[nodiscard]] std::size_t byte_offset(std::string_view text, std::size_t index);

}
