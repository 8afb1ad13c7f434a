/*
 * Settles at launch whether startup commands are armed, and later whether a shift press can still
 * call them off.
 */
#include "app/startup_policy.hpp"

namespace quorvex::app {

StartupPolicy StartupPolicy::at_launch(Clock::time_point now, bool run_startup_commands,
                                       bool no_startup_commands_switch, bool shift_held, Keyboard keyboard)
{
    StartupPolicy policy;
    policy.launched_at = now;
    policy.startup_skipped = no_startup_commands_switch || shift_held;
    policy.startup_pending = run_startup_commands && !policy.startup_skipped;
    policy.awaiting_keyboard = policy.startup_pending && keyboard == Keyboard::Unknown;
    return policy;
}

bool StartupPolicy::late_shift_applies(Clock::time_point now) const
{
    if (startup_skipped || !startup_pending)
        return false;
    // With a launch at 10.0 s, a press at 11.5 s still counts and one at 11.6 s does not.
    auto const elapsed = now < launched_at ? Clock::duration::zero() : now - launched_at;
    return elapsed <= late_shift_window;
}

}
