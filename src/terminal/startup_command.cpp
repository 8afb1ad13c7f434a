/*
 * Moves a pane's startup command from waiting for a prompt to its end and decides what follows.
 * After `arm`, either `send_typed` goes straight to Done, or `offer`, `written` and
 * `command_executed` lead through Offered and Sent to Running, where `command_finished` closes the
 * pane, shows a toast or asks for a restart. Timers are never cancelled here: each carries a
 * generation, and once that number has moved on the timer finds itself stale. `expect_key` has to
 * follow the first `offer`, which clears the key.
 */
#include "terminal/startup_command.hpp"

#include "terminal/format.hpp"

#include <algorithm>

namespace quorvex::terminal {

// Replaces the command alone: state, generation, key and past exits stay, so a run already under
// way ends by the new command's `on_exit`.
bool StartupCommandMachine::set_command(std::optional<PaneStartupCommand> command)
{
    if (command == m_command)
        return false;
    m_command = std::move(command);
    return true;
}

std::optional<std::uint64_t> StartupCommandMachine::arm()
{
    if (!m_command)
        return std::nullopt;
    m_state = StartupState::WaitingForPrompt;
    m_send_scheduled = false;
    m_held = false;
    m_due_when_released = false;
    // The new number makes timers of an earlier wait stale. Past exits are kept, so arming again
    // does not reset the restart count.
    return ++m_generation;
}

bool StartupCommandMachine::cancel_waiting()
{
    // The hold ends even when no wait is on and the result is false.
    m_held = false;
    m_due_when_released = false;
    if (m_state != StartupState::WaitingForPrompt && m_state != StartupState::Offered)
        return false;
    m_state = StartupState::Done;
    // Without the step, a timeout or delayed send of this wait would still match the generation.
    ++m_generation;
    return true;
}

void StartupCommandMachine::hold()
{
    if (m_state == StartupState::WaitingForPrompt)
        m_held = true;
}

bool StartupCommandMachine::defer_send()
{
    if (!m_held || m_state != StartupState::WaitingForPrompt)
        return false;
    m_due_when_released = true;
    return true;
}

bool StartupCommandMachine::release()
{
    // Worked out before the flags are cleared, as it depends on both.
    bool const due = m_held && m_due_when_released && m_state == StartupState::WaitingForPrompt;
    m_held = false;
    m_due_when_released = false;
    return due;
}

std::optional<std::string> StartupCommandMachine::send_typed(Clock::time_point now)
{
    if (!m_command) {
        m_state = StartupState::None;
        return std::nullopt;
    }
    // No marks will follow, so the run counts as over at once and a later D mark is ignored.
    m_state = StartupState::Done;
    m_sent_at = now;
    m_key.reset();
    return m_command->text;
}

std::optional<std::string> StartupCommandMachine::offer(Clock::time_point now)
{
    if (!m_command) {
        m_state = StartupState::None;
        return std::nullopt;
    }
    // Offered again at a later prompt, it keeps its key: whichever offer the writer sends, the
    // marks of its run carry that key.
    if (m_state != StartupState::Offered)
        m_key.reset();
    m_state = StartupState::Offered;
    m_sent_at = now;
    return m_command->text;
}

bool StartupCommandMachine::written()
{
    if (m_state != StartupState::Offered)
        return false;
    m_state = StartupState::Sent;
    return true;
}

bool StartupCommandMachine::retract_offer()
{
    if (m_state != StartupState::Offered)
        return false;
    // The generation stays, so the timeout started for this wait still applies.
    m_state = StartupState::WaitingForPrompt;
    return true;
}

void StartupCommandMachine::abandon_sent()
{
    if (m_state != StartupState::Sent && m_state != StartupState::Offered)
        return;
    m_state = StartupState::Done;
    m_key.reset();
}

bool StartupCommandMachine::send_again()
{
    if (m_state != StartupState::Sent)
        return false;
    m_state = StartupState::WaitingForPrompt;
    m_key.reset();
    return true;
}

std::optional<std::string> StartupCommandMachine::timeout_expired(std::uint64_t generation,
                                                                  Clock::duration timeout)
{
    if (generation != m_generation
        || (m_state != StartupState::WaitingForPrompt && m_state != StartupState::Offered))
        return std::nullopt;
    // The shell was ready: only the hold keeps the command back, and its release sends it.
    if (m_held && m_due_when_released)
        return std::nullopt;
    // A delayed send of the same generation now fails on the state, so the number need not change.
    m_state = StartupState::Done;
    return "startup command skipped \xe2\x80\x94 the shell wasn't ready after "
        + format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
}

std::optional<std::uint64_t> StartupCommandMachine::output_without_marks()
{
    if (m_state != StartupState::WaitingForPrompt || m_send_scheduled)
        return std::nullopt;
    // One send per wait: further output schedules nothing until `arm` clears the flag.
    m_send_scheduled = true;
    return m_generation;
}

bool StartupCommandMachine::delayed_send_due(std::uint64_t generation, bool shell_running) const
{
    if (generation != m_generation)
        return false;
    if (m_state == StartupState::WaitingForPrompt)
        return true;
    return m_state == StartupState::RestartScheduled && shell_running;
}

bool StartupCommandMachine::command_executed(std::optional<std::string> const& key)
{
    // The test for an expected key matters: two empty optionals compare equal, so a user's unkeyed
    // mark would otherwise pass.
    if (m_state != StartupState::Sent || !m_key || key != m_key)
        return false;
    m_state = StartupState::Running;
    return true;
}

void StartupCommandMachine::expect_key(std::string key)
{
    m_key = std::move(key);
}

StartupExit StartupCommandMachine::command_finished(std::optional<std::int32_t> status,
                                                    std::optional<std::string> const& key, Clock::time_point now)
{
    // The shell may report no start for it (bash has no C mark for a subshell such as
    // `(exit 3)`): its key, which nothing else can send, ends it all the same.
    bool const keyed_end = m_state == StartupState::Sent && m_key && key == m_key;
    if ((m_state != StartupState::Running && !keyed_end) || (m_key && key != m_key))
        return {};
    m_state = StartupState::Done;
    if (!m_command)
        return {};
    switch (m_command->on_exit) {
    case OnExit::Shell:
        return {};
    case OnExit::Close:
        // An unknown status is not equal to 0, so the pane stays open then too.
        if (status == 0)
            return { StartupExit::Kind::ClosePane, {} };
        return { StartupExit::Kind::Toast,
                 "startup command exited with status " + (status ? std::to_string(*status) : std::string("unknown"))
                     + " \xe2\x80\x94 pane kept open" };
    case OnExit::Restart:
        break;
    }
    // Taken out so that one send time serves one exit only. A run of 60 s or more clears the
    // history; after a shorter one, only exits at least 60 s old are dropped.
    auto const sent_at = std::exchange(m_sent_at, std::nullopt);
    if (sent_at && now - *sent_at >= restart_window)
        m_exits.clear();
    else
        std::erase_if(m_exits, [&](Clock::time_point exit) { return exit <= now - restart_window; });
    auto const earlier = m_exits.size();
    m_exits.push_back(now);
    // With four earlier exits in the window this is the fifth, and the state stays Done.
    if (earlier >= restarts_in_window) {
        return { StartupExit::Kind::Toast,
                 "startup command exited " + std::to_string(earlier + 1)
                     + " times in a minute \xe2\x80\x94 stopped restarting" };
    }
    m_state = StartupState::RestartScheduled;
    // The delay doubles with each earlier exit: 0, 1, 2 and 3 of them give 1, 2, 4 and 8 s.
    return { StartupExit::Kind::Restart, {}, std::chrono::seconds(1 << earlier), ++m_generation };
}

}
