#pragma once
// Text that names or runs something (a command in the history list, the status bar or a
// notification; a file's name in the tree or the finder) as one line that shows every character
// it holds, so that two different texts never look the same.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// Each line break is "↵" (CR LF as one); a tab, a run of more than `shown_space_run` spaces and
// every character that may draw as nothing or a blank (controls, zero-width and bidirectional
// format characters, other spaces, tags; sys::unicode::may_show_blank) get a bracketed form
// ("⟨tab⟩", "⟨400 spaces⟩", "⟨U+200B⟩"), as do the literal "↵", "⟨" and "…" so that no text reads
// as one of these forms. Each byte of an ill-formed sequence is "⟨0xFF⟩", so that it never reads
// as a real U+FFFD, which shows as itself. Past `max_characters` the text is cut and ends in "…".
inline constexpr std::string_view shown_line_break = "\u21B5";
inline constexpr std::size_t shown_space_run = 3;
[[nodiscard]] std::string shown_text(std::string_view bytes, std::size_t max_characters = SIZE_MAX);

// A shown form cut to `max_characters`, ending in "…" where it was cut.
[[nodiscard]] std::string cut_shown(std::string shown, std::size_t max_characters);

// A list row has no room for more than this many characters; a row cuts its shown form to it
// before laying it out, so that a name of hidden characters costs no more to draw than a plain
// one.
inline constexpr std::size_t shown_row_characters = 200;

// The shown form with where each character of the bytes went (characters as
// sys::unicode::decode_utf8 steps through them): `spans[i]` is the range of shown characters that
// character i became. The spaces of a counted run all map to the whole "⟨n spaces⟩".
struct ShownText {
    struct Span {
        std::size_t begin { 0 };
        std::size_t end { 0 };
    };
    std::string text;
    std::vector<Span> spans;
};
[[nodiscard]] ShownText shown_text_mapped(std::string_view bytes);

// Character positions in the bytes (a fuzzy match's, increasing) as the increasing positions of
// the shown characters they became.
[[nodiscard]] std::vector<std::size_t> shown_positions(ShownText const& shown, std::span<std::size_t const> positions);

}
