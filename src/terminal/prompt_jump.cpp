#include "terminal/prompt_jump.hpp"

#include <algorithm>

namespace quorvex::terminal {

namespace {

std::size_t target_offset(std::uint64_t line, std::size_t history)
{
    return line > history ? 0 : history - static_cast<std::size_t>(line);
}

}

std::optional<std::size_t> prompt_up_offset(std::span<std::uint64_t const> prompt_lines,
                                            std::size_t history, std::size_t offset)
{
    for (auto it = prompt_lines.rbegin(); it != prompt_lines.rend(); ++it) {
        auto const target = target_offset(*it, history);
        if (target > offset)
            return std::min(target, history);
    }
    return std::nullopt;
}

std::optional<std::size_t> prompt_down_offset(std::span<std::uint64_t const> prompt_lines,
                                              std::size_t history, std::size_t offset)
{
    if (offset == 0)
        return std::nullopt;
    for (auto const line : prompt_lines) {
        auto const target = target_offset(line, history);
        if (target < offset)
            return std::min(target, history);
    }
    return 0;
}

}
