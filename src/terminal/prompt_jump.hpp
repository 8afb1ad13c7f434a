#pragma once
// Where the prompt-jump actions move the view. A prompt at absolute line L is at the top of the
// view at display offset T(L) = H + D - L, H being the history size and D the lines the full
// scrollback has dropped (0 when L lies below the history). Prompts that were dropped are gone and
// never a target. Pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvex::terminal {

// The offset that shows the newest prompt above the top of the current view (offset `offset`);
// none when no prompt lies above it.
[[nodiscard]] std::optional<std::size_t> prompt_up_offset(std::span<std::uint64_t const> prompt_lines,
                                                          std::size_t history, std::size_t offset,
                                                          std::uint64_t dropped = 0);

// The offset that shows the oldest prompt below the top of the view, or 0 (the bottom) when none
// does; none when the view is at the bottom already.
[[nodiscard]] std::optional<std::size_t> prompt_down_offset(std::span<std::uint64_t const> prompt_lines,
                                                            std::size_t history, std::size_t offset,
                                                            std::uint64_t dropped = 0);

}
