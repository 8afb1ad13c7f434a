#pragma once
// Cursor blink timing: the pane's blink task wakes once per interval and flips the phase, except
// while the user is typing, when the cursor stays shown.

#include <chrono>
#include <cstdint>

namespace quorvex::terminal {

// [cursor] blink_interval in milliseconds, kept to 100 ms .. 5 s so a bad setting can neither
// spin the task nor freeze the cursor.
[[nodiscard]] std::chrono::milliseconds blink_interval(std::uint64_t setting_ms);

struct BlinkTick {
    bool visible;
    bool repaint;
};

// One wake-up of the blink task, `since_key` after the last key press (negative counts as 0):
// a whole interval without keys flips the phase; a key within it shows the cursor.
[[nodiscard]] BlinkTick blink_tick(std::chrono::nanoseconds since_key,
                                   std::chrono::milliseconds interval, bool visible);

}
