#pragma once
// Whether a window runs the startup commands of the panes it restores (and of closed tabs it
// reopens). Settled when the window is built from the setting, the --no-startup-commands switch
// and a shift key held at that moment; a shift press within 1.5 s of the window's creation still
// skips them. The decision holds for the life of the window: a settings reload does not change
// it (a window opened with the setting off never runs them, even when it is turned on later), and
// once skipped, always skipped.
//
// A window may not know yet whether shift is held when it is built (on Wayland a client hears of
// the keyboard only once it has the keyboard's focus): then the commands it arms wait to be sent
// until it knows, or until the late shift window has passed without a word of the keyboard.
// Owned by the window model, main thread only.

#include <chrono>

namespace quorvex::app {

struct StartupPolicy {
    using Clock = std::chrono::steady_clock;

    // The late shift press counts up to and including this long after the window was built.
    static constexpr std::chrono::nanoseconds late_shift_window = std::chrono::milliseconds(1500);

    // When the window was built; the late shift window is measured from it.
    Clock::time_point launched_at {};
    // The user asked to skip startup commands for this launch: final.
    bool startup_skipped { false };
    // Startup commands of restored panes and reopened tabs are armed.
    bool startup_pending { true };
    // Pending, while the keyboard's state is not known: commands armed meanwhile are held.
    bool awaiting_keyboard { false };

    enum class Keyboard : bool { Unknown, Known };
    [[nodiscard]] static StartupPolicy at_launch(Clock::time_point now, bool run_startup_commands,
                                                 bool no_startup_commands_switch, bool shift_held,
                                                 Keyboard keyboard = Keyboard::Known);

    // Whether a shift press at `now` skips the commands: only while pending, not yet skipped, and
    // no later than the window after launch (a clock reading before the launch counts as 0).
    [[nodiscard]] bool late_shift_applies(Clock::time_point now) const;

    void skip()
    {
        startup_skipped = true;
        startup_pending = false;
        awaiting_keyboard = false;
    }
};

}
