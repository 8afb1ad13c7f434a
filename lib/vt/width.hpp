#pragma once
// Character widths in cells, from a table generated at build time from utf8proc's data
// (sys::unicode, see width_table_gen.cpp) so that the hot path is two loads and nothing is built
// at start-up. U+10EEEE, the image placeholder, is one cell wide.

#include <cstddef>
#include <cstdint>

namespace vt {

namespace detail {
// Two-stage table: index by the code point's block of 256, then by its low byte.
extern std::uint16_t const width_index[0x110000 >> 8];
extern std::int8_t const width_blocks[];
}

// 0 for combining and zero-width characters and controls, 2 for wide ones, else 1.
inline int char_width(char32_t character)
{
    if (character < 0x7f)
        return character < 0x20 ? 0 : 1;
    if (character >= 0x110000)
        return 1;
    return detail::width_blocks[(static_cast<std::size_t>(detail::width_index[character >> 8]) << 8) | (character & 0xff)];
}

}
