#pragma once
// Mouse reports written to a program that asked for the mouse: the xterm classic form
// (ESC [ M and three bytes, cells up to 223) and the SGR form (ESC [ < code ; column ; row M/m).
// Pure.

#include "terminal/keys.hpp"

#include <cstdint>
#include <string>

namespace quorvex::terminal {

enum class MouseFormat : std::uint8_t { Classic, Sgr };
enum class MouseAction : std::uint8_t { Press, Release };

// Buttons as reported: 0 left, 1 middle, 32 left with motion, 64 and 65 the wheel up and down.
inline constexpr std::uint8_t wheel_up_button = 64;
inline constexpr std::uint8_t wheel_down_button = 65;

// The report of `button` at a cell (0-based). The code adds 4 for shift, 8 for alt and 16 for
// control. A classic report of a column or row past 222 cannot be encoded and is empty; its
// release carries 35 whatever the button and modifiers.
[[nodiscard]] std::string mouse_report(std::uint8_t button, std::uint64_t column, std::uint64_t row,
                                       MouseAction action, KeyModifiers modifiers, MouseFormat format);

}
