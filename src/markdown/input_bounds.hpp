#pragma once
// What of a document reaches cmark-gfm. Two shapes make the parser's work grow with the square of
// its input: block containers nested without end (every later line walks the whole chain of open
// quotes and list items, and every rendered line repeats their bars and indents), and image
// openers "![" that stay open in a paragraph (each link closed after them walks back over every
// one). Table rows cost cmark-gfm more than their length: a row of many cells takes time growing
// faster than its cells, and every row is padded with empty cells to the header's width. A
// document is bounded before parsing: markers past a nesting depth on a line, image openers past
// a count in one paragraph or table row, pipes past a count of cells on a line, and the delimiter
// row of a table whose padding would cost more than its bytes are escaped so that they read as
// text. No document a person writes comes near any of the bounds.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex::markdown {

// Block quote and list markers one line may open; deeper markers are shown as text. At a hundred
// columns this many bars and indents already leave little room for the text.
inline constexpr std::size_t max_container_depth = 32;
// Image openers "![" one paragraph (or one table row) may hold; later ones are shown as text.
// Links after them cost cmark-gfm a step for each, so a paragraph costs at most this many steps
// per link.
inline constexpr std::size_t max_image_openers = 128;

// The document with the markers, openers and pipes past those bounds escaped; none when nothing needed
// escaping, which is the common case, so that a large document is not copied. Lines inside fenced
// code at the left margin are left alone.
// Cells one line may hold; the pipes that would start later cells are escaped, so a table is at
// most this wide and a wider one is left as a paragraph (its delimiter row no longer reads as
// one). Even with one character a cell, a table this wide needs more than 256 terminal columns,
// wider than a preview is drawn.
inline constexpr std::size_t max_table_cells = 128;
// cmark-gfm pads every row to the header's width, some 350 bytes of its memory a cell, so short
// rows under a wide header cost far more than their bytes. A table whose rows (to the next blank
// line) times its width pass the bytes they take, or this many cells in a small table, stays a
// paragraph: its delimiter row is escaped. A table a person writes has a byte or more a cell.
inline constexpr std::size_t min_table_cell_budget = 4096;

[[nodiscard]] std::optional<std::string> bound_document(std::string_view document);

// The opening or closing code fence of a line at the left margin (at most three spaces in): its
// character and length; none when the line has no fence. Shared with the renderer's split into
// pieces, so both read fences alike.
[[nodiscard]] std::optional<std::pair<char, std::size_t>> fence_of(std::string_view line);

}
