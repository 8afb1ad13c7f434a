#pragma once
// Character widths in cells, from a table built once from utf8proc's data (sys::unicode) so that
// the hot path is one lookup. U+10EEEE, the image placeholder, is one cell wide.

#include <cstdint>

namespace vt {

// 0 for combining and zero-width characters, 2 for wide ones, else 1; controls are 0.
int char_width(char32_t character);

}
