/*
 * Converts bytes to padded Base64 text and back. Both directions share one alphabet: encoding
 * indexes it directly, and decoding uses a reverse table built from it at compile time. Decoding
 * accepts text with or without padding, and gives nullopt instead of partial output when a
 * character or the length is invalid.
 */
#include "sys/base64.hpp"

#include <array>

namespace sys::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Has an entry for each byte value, so no input character can index outside it; -1 marks those
// outside the alphabet, '=' and whitespace included.
constexpr std::array<std::int8_t, 256> decoding_table = [] {
    std::array<std::int8_t, 256> table {};
    table.fill(-1);
    for (int index = 0; index < 64; ++index)
        table[static_cast<unsigned char>(alphabet[index])] = static_cast<std::int8_t>(index);
    return table;
}();

}

std::string encode(std::span<std::uint8_t const> bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    // Adding to the index avoids the unsigned wrap that size() - 3 would have on short input.
    for (; index + 3 <= bytes.size(); index += 3) {
        std::uint32_t const group = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    std::size_t const rest = bytes.size() - index;
    if (rest == 1) {
        // The missing low bits are zero: the single byte 65 gives indices 16 and 16, so "QQ==".
        std::uint32_t const group = bytes[index] << 16;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t const group = (bytes[index] << 16) | (bytes[index + 1] << 8);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string encode(std::string_view bytes)
{
    return encode(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text)
{
    std::size_t padding = 0;
    // At most two are removed; a third stays in the text and fails the table lookup.
    while (!text.empty() && text.back() == '=' && padding < 2) {
        text.remove_suffix(1);
        ++padding;
    }
    // Padding only ever completes a group, so with it the unpadded length has a remainder.
    if (padding > 0 && text.size() % 4 == 0)
        return std::nullopt;
    // One leftover character carries six bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char const character : text) {
        auto const value = decoding_table[static_cast<unsigned char>(character)];
        if (value < 0)
            return std::nullopt;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            // Dropping the bits already written keeps the next shifted value within a byte. For
            // "QQ", 1040 >> 4 gives 65 and leaves four zero bits.
            accumulator &= (1u << bits) - 1;
        }
    }
    // Whatever bits remain are the unused tail of the last character; they are ignored.
    return out;
}

}
