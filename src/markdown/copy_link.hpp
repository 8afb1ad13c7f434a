#pragma once
// The address of a code block's copy link in a rendered markdown document ("quorvex-copy:N", N
// the block's index). The renderer writes it as an OSC 8 hyperlink and the pane reads it back
// from the cell under the pointer; both go through this header so the two cannot drift apart.
// Header-only: the pane uses it without linking the markdown renderer.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::markdown {

inline constexpr std::string_view copy_link_scheme = "quorvex-copy:";

[[nodiscard]] inline std::string copy_link_uri(std::size_t block_index)
{
    return std::string(copy_link_scheme) + std::to_string(block_index);
}

// The block index a copy link names. The link comes from the grid, where any program can have
// written one: only the scheme followed by decimal digits (one leading "+" allowed) that fit in
// 64 bits is an index; a lone sign, a "-", anything else or overflow is not.
[[nodiscard]] inline std::optional<std::size_t> parse_copy_link(std::string_view uri)
{
    if (!uri.starts_with(copy_link_scheme))
        return std::nullopt;
    auto digits = uri.substr(copy_link_scheme.size());
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto const digit = std::uint64_t(c - '0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (value > std::numeric_limits<std::size_t>::max())
        return std::nullopt;
    return static_cast<std::size_t>(value);
}

}
