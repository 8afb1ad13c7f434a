#pragma once
// FrameTiming: how long a window's frame took and when it ended, for views that pace their own
// repaints by it.

#include <chrono>

namespace ui {

struct FrameTiming {
    using Clock = std::chrono::steady_clock;
    // From the start of building the frame to its hand-over to the platform.
    Clock::duration wall {};
    // What the process's threads spent in that time, at most `wall`: unlike the wall time it does
    // not stretch while other programs hold the cores, and a thread busy beside the frame (a
    // reader in a flood) brings it up to the wall time, never above.
    Clock::duration cpu {};
    // On the steady clock itself, not the loop's (a test's loop may run on a manual clock), so
    // it compares with stamps taken on other threads.
    Clock::time_point end {};
};

}
