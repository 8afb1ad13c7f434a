#pragma once
// Mouse reports written to a program that asked for the mouse: the xterm classic form
// (ESC [ M and three bytes, cells up to 223), the SGR form (ESC [ < code ; column ; row M/m), its
// pixel variant and the urxvt form (ESC [ code ; column ; row M). Pure.

#include "terminal/keys.hpp"

#include <cstdint>
#include <string>

namespace quorvex::terminal {

enum class MouseFormat : std::uint8_t { Classic, Sgr, SgrPixels, Urxvt };
enum class MouseAction : std::uint8_t { Press, Release };
// X10 tracking (mode 9) reports presses alone, without modifiers; Normal covers modes 1000 to 1003.
enum class MouseTracking : std::uint8_t { Normal, X10 };

// Buttons as reported: 0 left, 1 middle, 32 left with motion, 64 and 65 the wheel up and down.
inline constexpr std::uint8_t wheel_up_button = 64;
inline constexpr std::uint8_t wheel_down_button = 65;

// Where the pointer is: its cell (0-based) and, for the pixel format, its offset in device pixels
// from the top left of the text area (0-based).
struct MousePoint {
    std::uint64_t column { 0 };
    std::uint64_t row { 0 };
    std::uint64_t x { 0 };
    std::uint64_t y { 0 };
};

// The report of `button` at `point`. The code adds 4 for shift, 8 for alt and 16 for control. A
// classic report of a column or row past 222 cannot be encoded and is empty; its release
// carries 35 whatever the button and modifiers. Under X10 tracking a release or a motion gives
// nothing and the modifiers are left out.
[[nodiscard]] std::string mouse_report(std::uint8_t button, MousePoint point, MouseAction action,
                                       KeyModifiers modifiers, MouseFormat format,
                                       MouseTracking tracking = MouseTracking::Normal);

}
