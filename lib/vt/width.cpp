#include "vt/width.hpp"

#include "sys/unicode.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vt {

namespace {

// Two-stage table: the code space in blocks of 256, identical blocks stored once. Most of the
// 4352 blocks are unassigned or uniform, so the whole table stays well under 100 KiB.
struct WidthTable {
    static constexpr std::size_t block_bits = 8;
    static constexpr std::size_t block_size = 1u << block_bits;
    static constexpr std::size_t block_count = 0x110000 >> block_bits;

    std::array<std::uint16_t, block_count> index {};
    std::vector<std::int8_t> blocks;

    WidthTable()
    {
        std::string block(block_size, '\0');
        std::unordered_map<std::string, std::uint16_t> seen;
        for (std::size_t b = 0; b < block_count; ++b) {
            for (std::size_t i = 0; i < block_size; ++i) {
                auto c = static_cast<char32_t>((b << block_bits) | i);
                block[i] = static_cast<char>(width_of(c));
            }
            auto [it, inserted] = seen.try_emplace(block, static_cast<std::uint16_t>(seen.size()));
            if (inserted)
                blocks.insert(blocks.end(), block.begin(), block.end());
            index[b] = it->second;
        }
    }

    static int width_of(char32_t c)
    {
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            return 0;
        // The image placeholder must take exactly one cell, whatever the Unicode data says about
        // the private-use plane.
        if (c == 0x10EEEE)
            return 1;
        if (c >= 0xD800 && c <= 0xDFFF)
            return 1;
        int width = sys::unicode::char_width(c);
        return width < 0 ? 1 : width;
    }

    int lookup(char32_t c) const
    {
        if (c >= 0x110000)
            return 1;
        return blocks[index[c >> block_bits] * block_size + (c & (block_size - 1))];
    }
};

WidthTable const& table()
{
    static WidthTable const instance;
    return instance;
}

// Built at start-up so that the lookup on the hot path has no initialisation guard to check.
WidthTable const* const g_table = &table();

}

int char_width(char32_t character)
{
    if (character < 0x7f)
        return character < 0x20 ? 0 : 1;
    return g_table->lookup(character);
}

}
