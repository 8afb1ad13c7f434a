/*
 * Turns the absolute lines of prompts into display offsets and picks the nearest one above or
 * below the view. Both searches stop at the first match, so prompt_lines must run from oldest to
 * newest.
 */
#include "terminal/prompt_jump.hpp"

#include <algorithm>

namespace quorvex::terminal {

namespace {

// None for a prompt that the full scrollback dropped.
std::optional<std::size_t> target_offset(std::uint64_t line, std::size_t history, std::uint64_t dropped)
{
    // Must come before the unsigned subtraction, which would wrap.
    if (line < dropped)
        return std::nullopt;
    auto const held = line - dropped;
    return held > history ? 0 : history - static_cast<std::size_t>(held);
}

}

std::optional<std::size_t> prompt_up_offset(std::span<std::uint64_t const> prompt_lines,
                                            std::size_t history, std::size_t offset, std::uint64_t dropped)
{
    for (auto it = prompt_lines.rbegin(); it != prompt_lines.rend(); ++it) {
        auto const target = target_offset(*it, history, dropped);
        if (!target)
            break; // older prompts are gone too
        // Strictly greater, so a prompt already at the top is passed over and repeated jumps
        // advance.
        if (*target > offset)
            return std::min(*target, history);
    }
    return std::nullopt;
}

std::optional<std::size_t> prompt_down_offset(std::span<std::uint64_t const> prompt_lines,
                                              std::size_t history, std::size_t offset, std::uint64_t dropped)
{
    if (offset == 0)
        return std::nullopt;
    for (auto const line : prompt_lines) {
        auto const target = target_offset(line, history, dropped);
        if (target && *target < offset)
            return std::min(*target, history);
    }
    return 0;
}

}
