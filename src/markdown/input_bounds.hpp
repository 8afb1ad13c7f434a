#pragma once
// What of a document reaches cmark-gfm. Two shapes make the parser's work grow with the square of
// its input: block containers nested without end (every later line walks the whole chain of open
// quotes and list items, and every rendered line repeats their bars and indents), and image
// openers "![" that stay open in a paragraph (each link closed after them walks back over every
// one). A document is bounded before parsing: markers past a nesting depth on a line, and image
// openers past a count in one paragraph or table row, are escaped so that they read as text.
// No document a person writes comes near either bound.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::markdown {

// Block quote and list markers one line may open; deeper markers are shown as text. At a hundred
// columns this many bars and indents already leave little room for the text.
inline constexpr std::size_t max_container_depth = 32;
// Image openers "![" one paragraph (or one table row) may hold; later ones are shown as text.
// Links after them cost cmark-gfm a step for each, so a paragraph costs at most this many steps
// per link.
inline constexpr std::size_t max_image_openers = 128;

// The document with the markers and openers past those bounds escaped; none when nothing needed
// escaping, which is the common case, so that a large document is not copied. Lines inside fenced
// code at the left margin are left alone.
[[nodiscard]] std::optional<std::string> bound_document(std::string_view document);

}
