/*
 * Clamps the blink setting and works out the next cursor phase from the time since the last key,
 * keeping no state of its own.
 */
#include "terminal/cursor_blink.hpp"

#include <algorithm>

namespace quorvex::terminal {

std::chrono::milliseconds blink_interval(std::uint64_t setting_ms)
{
    return std::chrono::milliseconds(std::clamp<std::uint64_t>(setting_ms, 100, 5000));
}

BlinkTick blink_tick(std::chrono::nanoseconds since_key, std::chrono::milliseconds interval,
                     bool visible)
{
    since_key = std::max(since_key, std::chrono::nanoseconds::zero());
    if (since_key >= interval)
        return { !visible, true };
    // A recent key shows a hidden cursor, which needs a repaint.
    if (!visible)
        return { true, true };
    return { true, false };
}

}
