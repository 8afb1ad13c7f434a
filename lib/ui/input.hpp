#pragma once
// Input events as a platform back end delivers them to the framework and as element listeners
// receive them. Positions are logical pixels in the window's content area.
//
// Key names are lower-case and layout-independent where a name exists: letters and digits as
// themselves ("a", "1"), punctuation as the unshifted character ("-", "["), and the named keys
// "enter", "tab", "space", "backspace", "escape", "delete", "insert", "home", "end", "pageup",
// "pagedown", "up", "down", "left", "right", "begin" (the keypad's middle key), "f1".."f24",
// "menu". The back end puts the text the key produces (after the keyboard layout, shift and
// compose) into `key_char`.
//
// Keys of the numeric keypad are named like their main-keyboard twins ("enter", "7", "+", "home"
// for 7 with NumLock off) so that bindings match either; `keypad` tells them apart for those,
// such as terminals, that encode them differently.

#include "ui/geometry.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ui {

struct Modifiers {
    bool control { false };
    bool alt { false };
    bool shift { false };
    bool super { false }; // the "logo" / Windows key
    bool function { false };
    friend bool operator==(Modifiers, Modifiers) = default;

    [[nodiscard]] bool any() const { return control || alt || shift || super || function; }
};

// One key press with its modifiers. `key_char` is the produced text, absent for keys that
// produce none (arrows, function keys, ctrl chords).
struct Keystroke {
    Modifiers modifiers;
    std::string key;
    std::optional<std::string> key_char;
    // The key is on the numeric keypad, and NumLock was on when it was pressed. Neither takes
    // part in comparing or matching keystrokes.
    bool keypad { false };
    bool num_lock { false };

    // Parses "ctrl-shift-t", "alt-enter", "g", "super-k"; modifier names: ctrl, alt, shift,
    // super (also "cmd", "win"), fn. A lone "-" names the minus key. Returns nullopt on an
    // unknown modifier or an empty key.
    static std::optional<Keystroke> parse(std::string_view text);
    // Parses space-separated keystrokes ("ctrl-w v"); nullopt when any of them does not parse.
    // Blank text gives an empty sequence.
    static std::optional<std::vector<Keystroke>> parse_sequence(std::string_view text);

    // The canonical form used by parse: "ctrl-alt-shift-super-fn-key".
    [[nodiscard]] std::string to_string() const;

    // Whether this press (from the platform) fulfils `binding` (from a key map). Bindings name
    // the unshifted key; a press of shift with a printable key also matches a binding written with
    // the produced character and no shift ("?" for shift-/).
    [[nodiscard]] bool matches(Keystroke const& binding) const;

    friend bool operator==(Keystroke const& a, Keystroke const& b)
    {
        return a.modifiers == b.modifiers && a.key == b.key;
    }
};

enum class MouseButton { Left, Right, Middle, Back, Forward };

struct KeyDownEvent {
    Keystroke keystroke;
    bool is_held { false }; // auto-repeat
};

struct KeyUpEvent {
    Keystroke keystroke;
};

struct ModifiersChangedEvent {
    Modifiers modifiers;
};

struct MouseDownEvent {
    MouseButton button { MouseButton::Left };
    Point position;
    Modifiers modifiers;
    // Filled by the framework from time (500 ms) and distance (4 px) between presses; back ends
    // may leave it at 1.
    int click_count { 1 };
    bool first_mouse { false }; // the press that activated the window
};

struct MouseUpEvent {
    MouseButton button { MouseButton::Left };
    Point position;
    Modifiers modifiers;
    int click_count { 1 };
};

struct MouseMoveEvent {
    Point position;
    std::optional<MouseButton> pressed_button;
    Modifiers modifiers;
};

// The pointer left the window.
struct MouseExitEvent {
    Point position;
    std::optional<MouseButton> pressed_button;
    Modifiers modifiers;
};

// A wheel step or a touchpad scroll. Lines: positive y scrolls the content down (wheel towards
// the user gives negative values as on every desktop); pixels: smooth deltas, same sign rule.
struct ScrollDelta {
    enum class Unit { Lines, Pixels };
    Unit unit { Unit::Lines };
    Point delta;
    // The delta in pixels, given the height of one line.
    [[nodiscard]] Point pixels(float line_height) const
    {
        return unit == Unit::Pixels ? delta : Point { delta.x * line_height, delta.y * line_height };
    }
};

// One notch of a wheel moves three lines, as desktop users expect from every other program;
// devices that report pixels (touchpads on Wayland) keep their own distances.
inline constexpr float lines_per_wheel_step = 3;

// The delta of `steps` wheel notches (fractions from high-resolution wheels and touchpads).
[[nodiscard]] inline ScrollDelta wheel_steps(Point steps)
{
    return { ScrollDelta::Unit::Lines, { steps.x * lines_per_wheel_step, steps.y * lines_per_wheel_step } };
}

enum class TouchPhase { Started, Moved, Ended };

struct ScrollWheelEvent {
    Point position;
    ScrollDelta delta;
    Modifiers modifiers;
    TouchPhase phase { TouchPhase::Moved };
};

// Files dragged in from another program (XDND, wl_data_device). Entered carries the paths;
// Pending follows the pointer; Submit drops at a position; Exited cancels.
struct FileDropEvent {
    enum class Kind { Entered, Pending, Submit, Exited };
    Kind kind { Kind::Entered };
    Point position;
    std::vector<std::filesystem::path> paths; // only on Entered
};

using PlatformInput = std::variant<KeyDownEvent, KeyUpEvent, ModifiersChangedEvent, MouseDownEvent,
                                   MouseUpEvent, MouseMoveEvent, MouseExitEvent, ScrollWheelEvent,
                                   FileDropEvent>;

// The paths carried by an external drop; the payload type for drop listeners.
struct ExternalPaths {
    std::vector<std::filesystem::path> paths;
};

}
